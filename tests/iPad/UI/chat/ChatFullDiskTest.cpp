// The chat screen while the disk is full (a small tmpfs as the documents
// folder, where the history lives): received messages still show, the user
// is told once, a text typed meanwhile is not sent but shown as failed, and
// everything is stored once there is room again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/sip/NgnSipEventArgs.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStorageService.h"
#include "platform/ui/AlertController.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"
#include "tests/support/SmallDisk.h"

using namespace platform::ui;

namespace {

constexpr char kStorageFull[] =
    "Not enough storage space, messages cannot be saved. Please free some space; messages that fail can be sent again";

class ChatFullDiskTest : public chattest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    if (HasFatalFailure()) return;
    disk_ = std::make_unique<itulvex::test::SmallDisk>(env_.home() / "Documents", "512k");
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
    // The history's file is made on the small disk from now on.
    auto* storage = engine_->getStorageService();
    storage->stop();
    ASSERT_TRUE(storage->start());
    ASSERT_TRUE(history_->load());
    ui_.settle();
  }
  void TearDown() override {
    if (engine_) engine_->getStorageService()->stop();
    disk_.reset();
    ChatTest::TearDown();
  }

  // An incoming message as the SIP bridge posts it.
  void deliver(const std::string& body, const std::string& party) {
    auto args = std::make_shared<NgnMessagingEventArgs>(1, MESSAGING_EVENT_INCOMING, "Incoming Request.", body);
    args->putExtraWithKey("contentType", "text/plain");
    args->putExtraWithKey("username", party);
    args->putExtraWithKey("from", party);
    NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
    ui_.settle();
  }
  bool listed(ChatViewController& chat, const std::string& text) {
    for (const auto& e : chat.showListLoadMore())
      if (e->getContentAsString() == text) return true;
    return false;
  }
  int storageAlerts() {
    int n = 0;
    for (auto* a : ui_.alerts()) n += a->message() == kStorageFull;
    return n;
  }
  void keep(const std::string& name) {
    std::filesystem::path png = env_.root() / (name + ".png");
    ui_.screenshot(png);
    EXPECT_TRUE(std::filesystem::exists(png)) << png;
    if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(pictures) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  std::unique_ptr<itulvex::test::SmallDisk> disk_;
};

TEST_F(ChatFullDiskTest, ReceivedMessagesShowTheUserIsToldAndNothingIsLost) {
  ui_.rotate(Orientation::LandscapeLeft);
  auto& chat = open("bob");
  deliver("before the disk filled", "bob");
  ASSERT_TRUE(listed(chat, "before the disk filled"));
  ASSERT_TRUE(disk_->fill());

  // Messages come until the history's log needs a block the disk has not got.
  std::string last;
  for (int i = 0; i < 300 && history_->unsavedCount() == 0; ++i) {
    last = "message " + std::to_string(i) + " " + std::string(1500, 'm');
    ui_.advance(0.1);  // messages a moment apart, as they come
    deliver(last, "bob");
  }
  ASSERT_EQ(history_->unsavedCount(), 1u) << "the full disk never refused a message";
  EXPECT_TRUE(listed(chat, last)) << "the refused message still reaches the conversation";
  EXPECT_EQ(storageAlerts(), 1);
  keep("chat-alert-landscape");
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  ui_.rotate(Orientation::Portrait);

  // A text typed now is not sent: it shows as failed, to be sent again.
  clearSent();
  ui_.typeText(chat.textView, "typed while full");
  ui_.tap(chat.buttonSend);
  ui_.settle();
  EXPECT_TRUE(sipSent().empty());
  ASSERT_TRUE(chat.currentEvent());
  EXPECT_EQ(chat.currentEvent()->status(), HistoryEventStatus_Failed);
  EXPECT_TRUE(listed(chat, "typed while full"));
  keep("chat-failed-portrait");
  EXPECT_EQ(storageAlerts(), 0) << "told once while the disk stays full";
  deliver("another while full", "bob");
  EXPECT_EQ(history_->unsavedCount(), 3u);
  EXPECT_EQ(storageAlerts(), 0);

  // Room again: the next message writes every kept one, the screen keeps them
  // all, once each, and sending works.
  disk_->release();
  deliver("after", "bob");
  EXPECT_EQ(history_->unsavedCount(), 0u);
  for (const char* text : {"typed while full", "another while full", "after"}) EXPECT_TRUE(listed(chat, text)) << text;
  size_t copies = 0;
  for (const auto& e : chat.showListLoadMore()) copies += e->getContentAsString() == "typed while full";
  EXPECT_EQ(copies, 1u);
  for (const auto& [id, e] : history_->events()) EXPECT_GT(id, 0);
  ui_.typeText(chat.textView, "sent again");
  ui_.tap(chat.buttonSend);
  ui_.settle();
  EXPECT_EQ(sipSent().size(), 1u);
  EXPECT_EQ(chat.currentEvent()->status(), HistoryEventStatus_Outgoing);
  EXPECT_EQ(storageAlerts(), 0);
}

}  // namespace
