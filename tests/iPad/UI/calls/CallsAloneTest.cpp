// The call screens built and run without the shell: what the dial pad and a
// call's page ask of the navigation (the chat, the conversation list, the
// chat page the call embeds), through the screen harness on the virtual
// clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/NumpadViewController.h"
#include "platform/ui/Controls.h"
#include "stack/binding/SipCallback.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"

namespace {

using platform::ui::Button;
using platform::ui::View;

// A chat page that records what the call's page tells it.
class RecordingCallChat : public navigation::CallChat {
 public:
  std::shared_ptr<platform::ui::ViewController> screen = std::make_shared<platform::ui::ViewController>();
  std::string party;
  std::vector<bool> shown;  // each handleViewAppearEvent

  std::shared_ptr<platform::ui::ViewController> chatScreen() override { return screen; }
  void setRemoteParty(const std::string& p) override { party = p; }
  const std::string& remoteParty() const override { return party; }
  void setIsNeedScrollToBottom(bool) override {}
  void handleViewAppearEvent(bool showing) override { shown.push_back(showing); }
  void scrollToBottom(bool) override {}
};

class CallsAloneTest : public screentest::ScreenAloneTest {
 protected:
  static Button* keyTitled(View* pad, const std::string& title) {
    for (auto& v : pad->subviews())
      if (auto* b = dynamic_cast<Button*>(v.get()); b && b->titleLabel()->text() == title) return b;
    return nullptr;
  }

  std::shared_ptr<NgnAVSession> call(const std::string& party) {
    stack_ = NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    auto session = NgnAVSession::makeAudioCallWithRemoteParty(party, stack_);
    if (session) calls_.push_back(session);
    return session;
  }

  void TearDown() override {
    for (auto& c : calls_) c->keepAlive(false);
    ScreenAloneTest::TearDown();
  }

  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_;
  std::vector<std::shared_ptr<NgnAVSession>> calls_;
};

// The dial pad's Chat key opens the chat with the number typed (it is off
// without one); its Messages key asks for the conversation list.
TEST_F(CallsAloneTest, TheDialPadAsksForTheChatOfTheNumberAndForTheMessages) {
  auto pad = show(std::make_shared<NumpadViewController>());
  View* keys = pad->numView;
  ASSERT_TRUE(keys);
  ASSERT_TRUE(keyTitled(keys, "Chat") && keyTitled(keys, "Messages"));
  // With no number the keys that act on it are off: a tap on Chat asks
  // nothing, and Call and Video show they cannot be used.
  ui_.tap(keyTitled(keys, "Chat"));
  EXPECT_TRUE(navigation_.asked.empty()) << "no number, no chat";
  for (const char* key : {"Chat", "Call", "Video"}) EXPECT_FALSE(keyTitled(keys, key)->isEnabled()) << key;
  for (const char* digit : {"1", "0", "0", "2"}) ASSERT_TRUE(ui_.tap(keyTitled(keys, digit)));
  for (const char* key : {"Chat", "Call", "Video"}) EXPECT_TRUE(keyTitled(keys, key)->isEnabled()) << key;
  ASSERT_TRUE(ui_.tap(keyTitled(keys, "Chat")));
  ASSERT_TRUE(ui_.tap(keyTitled(keys, "Messages")));
  ui_.settle();
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"chat 1002", "messages"}));
}

// A call's page asks the navigation for its chat page, addressed to the
// party; paging to it and back tells the chat, and the chat's way back
// brings the call's page to the front.
TEST_F(CallsAloneTest, ACallsPageEmbedsTheChatTheNavigationMakes) {
  auto chat = std::make_shared<RecordingCallChat>();
  navigation_.callChat = chat;
  auto session = call("bob");
  ASSERT_TRUE(session);
  auto page = ConferencePageViewManager::conferencePageView(session);
  ASSERT_TRUE(page);
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"call chat"}));
  EXPECT_EQ(chat->party, "bob");
  ASSERT_EQ(page->contentVCs().size(), 2u) << "the call and its chat";
  EXPECT_EQ(page->contentVCs()[1], chat->screen);

  page->show();
  ui_.settle();
  page->enableScroll();
  page->changeIndexPage(1);
  ui_.settle();
  ASSERT_FALSE(chat->shown.empty());
  EXPECT_TRUE(chat->shown.back()) << "the chat is told it is in sight";
  ASSERT_TRUE(navigation_.returnToCall);
  navigation_.returnToCall();
  ui_.settle();
  EXPECT_EQ(page->mlkPageControl()->currentPage(), 0);
  EXPECT_FALSE(chat->shown.back()) << "and that it went out of it";
  page->hide();
  ui_.advance(1.0);
}

// Without a chat to embed (no shell), a call's page is its call alone.
TEST_F(CallsAloneTest, WithoutAChatACallsPageHoldsItsCallAlone) {
  auto session = call("carol");
  ASSERT_TRUE(session);
  auto page = ConferencePageViewManager::conferencePageView(session);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->contentVCs().size(), 1u);
  EXPECT_FALSE(page->chatViewController());
}

}  // namespace
