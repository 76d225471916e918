// The chat screen while the disk is full (a small tmpfs as the documents
// folder, where the history lives): received messages still show, the user
// is told once, a text typed meanwhile is not sent but shown as failed, and
// everything is stored once there is room again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/sip/NgnSipEventArgs.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStorageService.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/MessagesViewController.h"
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

  // The texts of the conversation's last `n` rows, in list order.
  std::vector<std::string> lastRows(ChatViewController& chat, size_t n) {
    std::vector<std::string> out;
    const auto rows = chat.showListLoadMore();
    for (size_t i = rows.size() > n ? rows.size() - n : 0; i < rows.size(); ++i)
      out.push_back(rows[i]->getContentAsString());
    return out;
  }
  // How many times the peer was sent exactly `text`.
  size_t sentCount(const std::string& text) {
    size_t n = 0;
    for (const auto& s : sipSent())
      n += s.size() >= text.size() && s.compare(s.size() - text.size(), text.size(), text) == 0;
    return n;
  }
  // The bubble of the conversation's last row, scrolled into view.
  chat::BaloonCell* lastBubble(ChatViewController& chat) {
    const int rows = chat.tableView->numberOfRows(0);
    if (rows == 0) return nullptr;
    chat.tableView->scrollToRow({0, rows - 1}, TableView::ScrollPosition::Bottom, false);
    ui_.settle();
    return dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, rows - 1}));
  }

  std::unique_ptr<itulvex::test::SmallDisk> disk_;
};

// The text that first meets the full disk has already gone to the peer: it
// shows as sent (no failure, no retry that would send it twice) and is
// written as sent once there is room; only a text that did not leave is
// "Send failed".
TEST_F(ChatFullDiskTest, ATextThatLeftShowsSentAndIsWrittenAsSent) {
  ui_.rotate(Orientation::Portrait);
  auto& chat = open("bob");
  deliver("before the disk filled", "bob");
  ASSERT_TRUE(disk_->fill());
  clearSent();
  std::string first;
  for (int i = 0; i < 300 && history_->unsavedCount() == 0; ++i) {
    first = "typed " + std::to_string(i) + " " + std::string(1500, 't');
    ui_.advance(0.1);
    // Pasted rather than typed key by key: only the sending is under test.
    chat.textView->setText(first);
    ui_.tap(chat.buttonSend);
    ui_.settle();
  }
  ASSERT_EQ(history_->unsavedCount(), 1u) << "the full disk never refused a text";
  auto kept = chat.currentEvent();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->getContentAsString(), first);
  EXPECT_LT(kept->id(), 0);
  EXPECT_EQ(sentCount(first), 1u);
  EXPECT_EQ(kept->status(), HistoryEventStatus_Delivered) << "a text that left and was taken is not failed";
  EXPECT_EQ(storageAlerts(), 1);
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  chat::BaloonCell* bubble = lastBubble(chat);
  ASSERT_TRUE(bubble);
  EXPECT_EQ(bubble->smsEvent(), kept);
  EXPECT_FALSE(bubble->btnFailed()) << "a retry would send it again";
  EXPECT_FALSE(ui_.findLabel("Send failed"));
  keep("chat-left-while-full-portrait");

  // The next text does not leave while nothing can be kept: it alone fails.
  ui_.typeText(chat.textView, "not sent");
  ui_.tap(chat.buttonSend);
  ui_.settle();
  EXPECT_EQ(sentCount("not sent"), 0u);
  EXPECT_EQ(chat.currentEvent()->status(), HistoryEventStatus_Failed);
  bubble = lastBubble(chat);
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(bubble->btnFailed());
  EXPECT_EQ(kept->status(), HistoryEventStatus_Delivered);
  ui_.rotate(Orientation::LandscapeLeft);
  ui_.settle();
  keep("chat-left-and-failed-landscape");

  // Room again: written with the status it had, the peer got it once.
  disk_->release();
  deliver("after", "bob");
  EXPECT_EQ(history_->unsavedCount(), 0u);
  EXPECT_GT(kept->id(), 0);
  EXPECT_EQ(sentCount(first), 1u);
  const int64_t id = kept->id();
  ASSERT_TRUE(history_->load());
  ui_.settle();
  auto stored = std::dynamic_pointer_cast<NgnHistorySMSEvent>(history_->eventWithId(id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->getContentAsString(), first);
  EXPECT_EQ(stored->status(), HistoryEventStatus_Delivered);
}

// Messages of one second list in the order they came, stored or kept in
// memory alike, when the conversation is opened again and after the kept
// ones are written; the conversation list shows the last one.
TEST_F(ChatFullDiskTest, MessagesOfOneSecondListInTheOrderTheyCame) {
  open("bob");
  leave();
  // All in the same second: the clock does not move.
  std::vector<std::string> came = {"stored one", "stored two", "stored three"};
  for (const auto& text : came) deliver(text, "bob");
  ASSERT_TRUE(disk_->fill());
  for (int i = 0; i < 300 && history_->unsavedCount() == 0; ++i) {
    came.push_back("m" + std::to_string(i) + " " + std::string(1500, 'm'));
    deliver(came.back(), "bob");
  }
  ASSERT_EQ(history_->unsavedCount(), 1u) << "the full disk never refused a message";
  for (const char* text : {"kept two", "kept three", "kept four"}) {
    came.push_back(text);
    deliver(text, "bob");
  }
  ASSERT_EQ(history_->unsavedCount(), 4u);
  // The conversation's page: its last 20 messages.
  auto tail = [&] { return std::vector<std::string>(came.end() - std::min<ptrdiff_t>(20, came.size()), came.end()); };
  EXPECT_EQ(lastRows(open("bob"), 20), tail()) << "opened while kept in memory";
  auto entry = shell_->messagesViewController()->entryFor("bob");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->content, "kept four");
  leave();

  disk_->release();
  came.push_back("after");
  deliver("after", "bob");
  ASSERT_EQ(history_->unsavedCount(), 0u);
  EXPECT_EQ(lastRows(open("bob"), 20), tail()) << "opened after they were written";
  leave();
  ASSERT_TRUE(history_->load());
  ui_.settle();
  EXPECT_EQ(lastRows(open("bob"), 20), tail()) << "read back from the table";
  entry = shell_->messagesViewController()->entryFor("bob");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->content, "after");
}

}  // namespace
