// The chat screen against a real prosody on loopback: the shell's chat
// service signed in as 0911 with the chat of 0922 open, and 0922 as a second
// chat client. Typing states go both ways through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"

namespace {

constexpr char kMe[] = "0911";
constexpr char kPeer[] = "0922";

class ChatProsodyTest : public chattest::ChatTest {
 protected:
  ChatProsodyTest() : ChatTest(platform::test::PlatformTestEnv::MainClock::Real) {}

  void SetUp() override {
    ChatTest::SetUp();
    if (!prosody_.started()) GTEST_SKIP() << "prosody did not start";
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, kMe);
    me_ = shell_->xmppService();
    signIn(me_, kMe, "pw-one");
    peer_ = XMPPService::create();
    signIn(peer_, kPeer, "pw-two");
    // What the second client receives, as its service sorts it.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, xmppnotif::kGroupMessageIncoming,
        [this](const platform::Notification& n) {
          if (auto m = n.objectAs<XMPPElement>()) {
            std::lock_guard<std::mutex> lock(receivedMutex_);
            received_.push_back(m);
          }
        },
        peer_.get());
  }

  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    for (auto& s : {me_, peer_})
      if (s) s->logout();
    env_.runUntil([] { return false; }, platform::seconds(0.2));
    platform::dispatch::drainGlobal();
    peer_.reset();
    me_.reset();
    ChatTest::TearDown();
  }

  void signIn(const std::shared_ptr<XMPPService>& s, const std::string& user, const std::string& password) {
    s->setCertificateAuthorityFile(prosody_.caFile());
    ASSERT_TRUE(s->login("127.0.0.1", prosody_.port(), user, password));
    ASSERT_TRUE(waitFor([&] { return s->connected(); })) << prosody_.serverLog();
  }

  bool waitFor(const std::function<bool()>& done, double seconds = 20) {
    return env_.runUntil(done, platform::seconds(seconds));
  }

  // The typing states the second client received from us, in order.
  std::vector<std::string> peerStates() {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    std::vector<std::string> out;
    for (const auto& m : received_) {
      auto from = XMPPJID::parse(m->attributeString("from"));
      if (!from || from->user != kMe) continue;
      if (XMPPMessageManager::isComposingState(*m)) out.push_back("composing");
      if (XMPPMessageManager::isPausedState(*m)) out.push_back("paused");
    }
    return out;
  }

  // The typing states the second client received from us in `room`.
  std::vector<std::string> peerRoomStates(const std::string& room) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    std::vector<std::string> out;
    for (const auto& m : received_) {
      if (XMPPMessageManager::getGroupID(*m) != room || XMPPMessageManager::getSenderID(*m) != kMe) continue;
      if (XMPPMessageManager::isComposingState(*m)) out.push_back("composing");
      if (XMPPMessageManager::isPausedState(*m)) out.push_back("paused");
    }
    return out;
  }

  // The read receipts the second client received from us for message `id`.
  int displayedReceiptsFor(const std::string& id) {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    int n = 0;
    for (const auto& m : received_) {
      auto from = XMPPJID::parse(m->attributeString("from"));
      if (from && from->user == kMe && XMPPMessageManager::isDisplayedReceipt(*m) && m->attributeString("id") == id)
        ++n;
    }
    return n;
  }

  xmpptest::ProsodyPeer prosody_{{"0911:pw-one", "0922:pw-two"}};
  std::shared_ptr<XMPPService> me_, peer_;
  std::mutex receivedMutex_;
  std::vector<XMPPElementPtr> received_;
};

TEST_F(ChatProsodyTest, TypingStatesReachTheOtherClientAndComeBack) {
  auto& chat = open(kPeer);
  ui_.typeText(chat.textView, "hel");
  ASSERT_TRUE(waitFor([&] { return peerStates() == std::vector<std::string>{"composing"}; }))
      << "the other client sees us typing";
  ui_.typeText(chat.textView, "lo");
  for (int i = 0; i < 5; ++i) ui_.deleteBackward(chat.textView);
  ASSERT_TRUE(waitFor([&] { return !peerStates().empty() && peerStates().back() == "paused"; }))
      << "emptying the field says we stopped";
  // A slow first round trip may let "lo" announce typing once more; the
  // counts on the virtual clock are the unit tests'.
  auto states = peerStates();
  EXPECT_EQ(std::count(states.begin(), states.end(), "paused"), 1);

  ASSERT_TRUE(chat.lbChatState->isHidden());
  ASSERT_TRUE(peer_->sendChatState("composing", kMe));
  ASSERT_TRUE(waitFor([&] { return !chat.lbChatState->isHidden(); })) << "their typing shows on our chat";
  EXPECT_EQ(chat.lbChatState->text(), std::string(kPeer) + " is typing.");
  ASSERT_TRUE(waitFor([&] { return chat.lbChatState->isHidden(); }, 6)) << "and goes by itself";
}

TEST_F(ChatProsodyTest, ShowingAMessageSendsOneReadReceiptToItsSender) {
  auto& chat = open(kPeer);
  const std::string id = "chat-read-1";
  peer_->sendPTPTextMessage("did you read this?", std::string(kMe) + "@sip", id);
  ASSERT_TRUE(waitFor([&] { return chat.getMessageCount() == 1; })) << "the message reaches the open chat";
  ASSERT_TRUE(waitFor([&] { return displayedReceiptsFor(id) == 1; })) << "the sender learns it was read";
  EXPECT_TRUE(chat.messages().front()->seen());

  chat.refreshDataAndReload();
  // A receipt sent by the redraw would reach the sender before the receipt
  // of a later message.
  peer_->sendPTPTextMessage("and this?", std::string(kMe) + "@sip", "chat-read-2");
  ASSERT_TRUE(waitFor([&] { return displayedReceiptsFor("chat-read-2") == 1; }));
  EXPECT_EQ(displayedReceiptsFor(id), 1) << "redrawing reads nothing again";
}

TEST_F(ChatProsodyTest, InARoomOnlyTheOthersTypingShows) {
  const std::string room = XMPPService::genRandGroupId(kMe);
  me_->addWillInviteList(room, {std::string(kPeer) + "@sip"}, "0911,Alice;0922,Bob");
  me_->xmppCreateOrJoinRoom(room);
  ASSERT_TRUE(waitFor([&] { return me_->searchRoomFromId(room) && peer_->searchRoomFromId(room); }))
      << "both are in the room\n" << prosody_.serverLog();
  auto& chat = open(room);
  ASSERT_TRUE(chat.isGroupChat());

  ui_.typeText(chat.textView, "hi all");
  ASSERT_TRUE(waitFor([&] { return peerRoomStates(room) == std::vector<std::string>{"composing"}; }))
      << "the room hands our typing on";
  EXPECT_TRUE(chat.lbChatState->isHidden()) << "our own typing, echoed by the room, does not show";

  ASSERT_TRUE(peer_->sendChatState("composing", room));
  ASSERT_TRUE(waitFor([&] { return !chat.lbChatState->isHidden(); }));
  EXPECT_EQ(chat.lbChatState->text(), std::string(kPeer) + " is typing.");
}

}  // namespace
