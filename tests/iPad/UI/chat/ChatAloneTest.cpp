// The chat screens built and run without the shell: what the chat screen
// asks of the navigation (the calls, the contact's card or form, the
// push-to-talk call) when its buttons are tapped, through the screen harness
// on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"

namespace {

class ChatAloneTest : public screentest::ScreenAloneTest {
 protected:
  // The chat with `party` in a navigation, its option panel open.
  std::shared_ptr<ChatViewController> chatWith(const std::string& party) {
    auto chat = std::make_shared<ChatViewController>();
    chat->setRemoteParty(party);
    show(chat);
    EXPECT_TRUE(ui_.tap(chat->btnExpand));
    ui_.settle();
    return chat;
  }
};

// The call buttons ask for a call of their kind to the chat's party.
TEST_F(ChatAloneTest, TheCallButtonsAskForACallToTheParty) {
  auto chat = chatWith("1001");
  const std::string party = NgnUriUtils::makeValidSipUri("1001");
  ASSERT_TRUE(ui_.tap(chat->buttonAudioCall));
  ASSERT_TRUE(ui_.tap(chat->buttonVideoCall));
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"call " + party + " audio", "call " + party + " video"}));
}

// A party without a contact: the contact button asks for the form adding
// it, and the form is pushed over the chat.
TEST_F(ChatAloneTest, AnUnknownPartysContactButtonPushesTheAddForm) {
  auto chat = chatWith("1001");
  ASSERT_EQ(chat->buttonContactInfo->tag(), ChatViewController::kAddContactTag);
  ASSERT_TRUE(ui_.tap(chat->buttonContactInfo));
  ui_.settle();
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"add 1001"}));
  ASSERT_TRUE(chat->navigationController());
  EXPECT_NE(chat->navigationController()->topViewController(), chat.get()) << "the form is on top";
}

// A room's push-to-talk: with no call it asks to join the room's; with the
// room's call under way it shows that call; with another room's it asks
// for nothing (the user is told to leave that call first).
TEST_F(ChatAloneTest, PushToTalkJoinsOrShowsTheRoomsCallOnly) {
  auto* sip = NgnEngine::getInstance()->getSipService();
  ASSERT_TRUE(sip);
  const std::string server = sip->getPTTServer();
  auto chat = chatWith("4711@conference.sip");
  chat->onPTT();
  navigation_.pushToTalk = navigation::PushToTalkCall{"4711", 2};
  chat->onPTT();
  navigation_.pushToTalk = navigation::PushToTalkCall{"4712", 2};
  chat->onPTT();
  ui_.settle();
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"push-to-talk 4711 on " + server, "show push-to-talk"}));
}

}  // namespace
