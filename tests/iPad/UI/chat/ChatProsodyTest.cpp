// The chat screen against a real prosody on loopback: the shell's chat
// service signed in as 0911 with the chat of 0922 open, and 0922 as a second
// chat client. Typing states go both ways through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/EmotionTextView.h"
#include "messaging/NgnSMS.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"
#include "tests/messaging/xmpp/ProsodyPeer.h"
#include "tests/support/ThreadCpuTime.h"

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

  // Waits as waitFor does and keeps the most CPU time the main thread spent
  // in one turn of its loop (a turn that waits costs no CPU).
  bool waitTimingTurns(const std::function<bool()>& done, std::chrono::nanoseconds* longest, double seconds = 30) {
    auto last = testsupport::threadCpuTime();
    return env_.runUntil(
        [&] {
          const auto now = testsupport::threadCpuTime();
          *longest = std::max<std::chrono::nanoseconds>(*longest, now - last);
          const bool ok = done();
          last = testsupport::threadCpuTime();
          return ok;
        },
        platform::seconds(seconds));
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

// Bodies any user can send (under the server's stanza limit): one emoticon
// code repeated over 200 KB, and a code before 200,000 letters. Each reaches
// the open chat whole, shown as plain text, and no turn of the main loop
// (the bubble's layout and a drawing of the screen included) takes long.
TEST_F(ChatProsodyTest, HugeBodiesReachTheChatWithoutHoldingTheMainThread) {
  auto& chat = open(kPeer);
  const auto codes = chat::emotion::storedCodes();
  ASSERT_FALSE(codes.empty()) << "the chat screen stored the emoticon list";
  std::string repeated;
  while (repeated.size() + codes.back().size() <= 200000) repeated += codes.back();
  const std::vector<std::string> bodies = {repeated, codes.front() + std::string(200000, 'a')};
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(i);
    std::chrono::nanoseconds longest{0};
    peer_->sendPTPTextMessage(bodies[i], std::string(kMe) + "@sip", "huge-" + std::to_string(i));
    ASSERT_TRUE(waitTimingTurns([&] { return chat.getMessageCount() == int(i + 1); }, &longest))
        << prosody_.serverLog();
    ui_.settle();
    auto* cell = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, int(i)}));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->hasEmotion());
    EXPECT_EQ(cell->labelContent()->text(), chat::baloon::shownText(bodies[i]));
    EXPECT_EQ(chat.messages()[i]->getSMSParser()->text(), bodies[i]) << "the message arrived whole";
    const auto drawStart = testsupport::threadCpuTime();
    ui_.screenshot(env_.root() / "huge.png");
    const auto drawn = testsupport::threadCpuTime() - drawStart;
    EXPECT_LT(longest, std::chrono::seconds(1));
    EXPECT_LT(drawn, std::chrono::seconds(1));
    std::printf("body %zu: longest main-loop turn %lld ms, drawn in %lld ms\n", i,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(),
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(drawn).count());
  }
}

}  // namespace
