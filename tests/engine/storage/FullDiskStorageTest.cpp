// The account database on a real full disk (a small tmpfs as the documents
// folder): messages are never dropped, a sent one that could not be stored
// is not shown as sent, the file is never damaged or moved aside, and all
// of it is written once there is room again.
#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "tests/engine/storage/StorageTestSupport.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/WaitFor.h"

namespace {

namespace fs = std::filesystem;
using storage_test::Posted;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr int kAdded = HISTORY_EVENT_ITEM_ADDED;
constexpr int kRemoved = HISTORY_EVENT_ITEM_REMOVED;
constexpr int kChat = MediaType_SMS;

class FullDiskStorageTest : public storage_test::Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    disk_ = std::make_unique<itulvex::test::SmallDisk>(documents(), "512k");
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
  }
  void TearDown() override {
    history_.stop();
    storage_.stop();
    disk_.reset();
    Env::TearDown();
  }
  void start() {
    ASSERT_TRUE(storage_.start());
    ASSERT_TRUE(storage_.database());
    history_.setStorageService(&storage_);
    ASSERT_TRUE(history_.start());
    historyEvents();
  }
  std::shared_ptr<NgnHistorySMSEvent> message(int status, const std::string& text) {
    return NgnHistoryEvent::createSMSEventWithStatus(status, "0123", text);
  }
  // Fills the disk, then adds received messages until it refuses one: that
  // one (kept in memory only), or null when none was refused. `stored`
  // counts the ones written meanwhile.
  std::shared_ptr<NgnHistorySMSEvent> fillUntilRefused(int* stored = nullptr) {
    if (!disk_->fill()) return nullptr;
    // The write-ahead log may still have room of its own: messages go on
    // being stored until it needs a block the disk has not got.
    const std::string body(2000, 'b');
    for (int i = 0; i < 400; ++i) {
      auto m = message(HistoryEventStatus_Incoming, body + std::to_string(i));
      if (!history_.addEvent(m)) return m;
      if (stored) ++*stored;
    }
    return nullptr;
  }
  fs::path file() const { return storage_.databasePath(); }
  int64_t rows() { return scalar(file(), "select count(*) from hist_event"); }
  std::string integrity() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out = "<none>";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  std::unique_ptr<itulvex::test::SmallDisk> disk_;
  NgnStorageService storage_;
  NgnHistoryService history_;
};

TEST_F(FullDiskStorageTest, MessagesTheDiskRefusesStayOnScreenAndAreWrittenOnceThereIsRoom) {
  start();
  ASSERT_TRUE(history_.addEvent(message(HistoryEventStatus_Incoming, "stored before")));
  int stored = 1;
  std::shared_ptr<NgnHistorySMSEvent> received = fillUntilRefused(&stored);
  ASSERT_TRUE(received) << "the full disk never refused a message";
  EXPECT_TRUE(history_.isOutOfSpace()) << history_.lastWriteError();
  // The received message is in the history, announced like any other.
  EXPECT_LT(received->id(), 0);
  EXPECT_EQ(history_.eventWithId(received->id()), received);
  EXPECT_THAT(historyEvents(), Contains(Posted{received->id(), kAdded, kChat}));
  EXPECT_EQ(history_.getUnSeenCount(MediaType_SMS, std::string("0123")), stored + 1);

  // A sent one is kept too, but marked failed: it is not recorded as sent.
  auto sent = message(HistoryEventStatus_Outgoing, "sent while full");
  sent->setMessageStatus(MessageStatus_UploadWaiting);  // an attachment: not uploaded either
  EXPECT_FALSE(history_.addEvent(sent));
  EXPECT_EQ(sent->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(sent->messageStatus(), MessageStatus_UploadFailed);
  EXPECT_EQ(history_.unsavedCount(), 2u);
  historyEvents();

  // Nothing the table already held was damaged.
  EXPECT_EQ(integrity(), "ok");

  disk_->release();
  int64_t receivedId = received->id(), sentId = sent->id();
  auto later = message(HistoryEventStatus_Incoming, "after");
  ASSERT_TRUE(history_.addEvent(later));
  EXPECT_EQ(history_.unsavedCount(), 0u);
  EXPECT_TRUE(history_.lastWriteError().empty());
  EXPECT_GT(received->id(), 0);
  EXPECT_GT(sent->id(), 0);
  EXPECT_LT(received->id(), later->id());  // written in the order they came
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{receivedId, kRemoved, kChat}, Posted{received->id(), kAdded, kChat},
                                           Posted{sentId, kRemoved, kChat}, Posted{sent->id(), kAdded, kChat},
                                           Posted{later->id(), kAdded, kChat}));

  // A new start reads all of them back, the sent one still failed.
  history_.stop();
  storage_.stop();
  ASSERT_TRUE(storage_.start());
  ASSERT_TRUE(history_.start());
  EXPECT_EQ(rows(), stored + 3);
  auto events = history_.events();
  ASSERT_TRUE(events.count(sent->id()));
  EXPECT_EQ(events.at(sent->id())->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(FullDiskStorageTest, KeptMessagesOutliveASwitchToAnAccountWithoutAFileYet) {
  start();
  std::shared_ptr<NgnHistorySMSEvent> kept = fillUntilRefused();
  ASSERT_TRUE(kept) << "the full disk never refused a message";
  const int64_t keptId = kept->id();

  // An account whose file is not made yet: reading its history makes none,
  // and what waits in memory stays there.
  storage_.setProfile(std::string("0999@realm"));
  ASSERT_TRUE(history_.reload());
  EXPECT_EQ(history_.eventWithId(keptId), kept);
  EXPECT_EQ(history_.unsavedCount(), 1u);

  disk_->release();
  storage_.setProfile(std::nullopt);
  ASSERT_TRUE(history_.reload());
  auto later = message(HistoryEventStatus_Incoming, "after");
  ASSERT_TRUE(history_.addEvent(later));
  EXPECT_EQ(history_.unsavedCount(), 0u);
  EXPECT_GT(kept->id(), 0);
  EXPECT_LT(kept->id(), later->id());
}

TEST_F(FullDiskStorageTest, UnsavedMessagesCanBeReadDeletedAndFoundByTheirMessageId) {
  start();
  std::shared_ptr<NgnHistorySMSEvent> kept = fillUntilRefused();
  ASSERT_TRUE(kept) << "the full disk never refused a message";
  auto other = message(HistoryEventStatus_Incoming, "second");
  EXPECT_FALSE(history_.addEvent(other));
  EXPECT_EQ(history_.eventWithMsgId(kept->msgId()), kept);  // a repeated delivery is recognised
  kept->setStatus(HistoryEventStatus_Read);
  EXPECT_TRUE(history_.updateEvent(kept));  // in memory until it is written
  history_.reload();
  EXPECT_EQ(history_.eventWithId(kept->id()), kept);  // a reload keeps what the table has not got
  historyEvents();
  int64_t otherId = other->id();
  EXPECT_TRUE(history_.deleteEventWithId(otherId));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{otherId, kRemoved, kChat}));
  EXPECT_EQ(history_.unsavedCount(), 1u);

  disk_->release();
  ASSERT_TRUE(history_.addEvent(message(HistoryEventStatus_Incoming, "after")));
  EXPECT_EQ(scalar(file(), "select status from hist_event where id=" + std::to_string(kept->id())),
            HistoryEventStatus_Read);
  // Bodies are blobs: compared as text, the deleted one is gone and the
  // last one is there.
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where cast(content as text)='second'"), 0);
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where cast(content as text)='after'"), 1);
}

// An outgoing message the disk refuses keeps its status when it already
// left (sent before it was stored, like a received one); one that has not
// left waits as failed. Each is written as it was kept, in the order they
// came.
TEST_F(FullDiskStorageTest, AnOutgoingMessageThatLeftIsKeptAsSent) {
  start();
  ASSERT_TRUE(fillUntilRefused()) << "the full disk never refused a message";

  struct Case {
    const char* what;
    int messageStatus;
    int status, messageStatusAfter;
  };
  const std::vector<Case> cases = {
      {"a text sent to the peer", MessageStatus_Done, HistoryEventStatus_Outgoing, MessageStatus_Done},
      {"a room text handed to the server", MessageStatus_SentToServer, HistoryEventStatus_Outgoing,
       MessageStatus_SentToServer},
      {"a text not sent yet", MessageStatus_None, HistoryEventStatus_Failed, MessageStatus_None},
      {"an attachment before its upload", MessageStatus_UploadWaiting, HistoryEventStatus_Failed,
       MessageStatus_UploadFailed},
  };
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = message(HistoryEventStatus_Outgoing, c.what);
    m->setMessageStatus(c.messageStatus);
    EXPECT_FALSE(history_.addEvent(m));
    EXPECT_LT(m->id(), 0);
    EXPECT_EQ(m->status(), c.status);
    EXPECT_EQ(m->messageStatus(), c.messageStatusAfter);
    if (!kept.empty()) {
      EXPECT_TRUE(NgnHistoryService::arrivedBefore(kept.back()->id(), m->id()));
    }
    kept.push_back(m);
  }

  disk_->release();
  ASSERT_TRUE(history_.addEvent(message(HistoryEventStatus_Incoming, "after")));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_GT(kept[i]->id(), 0);
    if (i > 0) {
      EXPECT_GT(kept[i]->id(), kept[i - 1]->id()) << "written in the order they came";
    }
    EXPECT_EQ(scalar(file(), "select status from hist_event where id=" + std::to_string(kept[i]->id())),
              cases[i].status);
  }
}

TEST_F(FullDiskStorageTest, ArrivalOrderPutsKeptEntriesAfterRowsInTheOrderTheyCame) {
  struct Case {
    int64_t a, b;
    bool before;
  };
  for (const Case& c : std::vector<Case>{{1, 2, true},
                                         {2, 1, false},
                                         {5, -1, true},
                                         {-1, 5, false},
                                         {-1, -2, true},
                                         {-3, -2, false},
                                         {-4, -4, false},
                                         {7, 7, false}}) {
    SCOPED_TRACE(std::to_string(c.a) + " before " + std::to_string(c.b));
    EXPECT_EQ(NgnHistoryService::arrivedBefore(c.a, c.b), c.before);
  }
}

// A received message the full disk refuses is not confirmed. One whose
// sender waits for the answer (a SIP MESSAGE) is refused at once and not
// kept; a chat message waits in memory, shown, and is written and confirmed
// by itself once there is room. The storage event says which.
TEST_F(FullDiskStorageTest, ReceivedMessagesTheDiskRefusesAreNotConfirmedUntilStored) {
  std::vector<std::shared_ptr<NgnHistoryStorageEventArgs>> storage;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnHistoryStorageEventArgs_Name, [&](const platform::Notification& n) {
        if (auto args = n.objectAs<NgnHistoryStorageEventArgs>()) storage.push_back(args);
      });
  start();
  ASSERT_TRUE(fillUntilRefused()) << "the full disk never refused a message";
  historyEvents();

  std::vector<std::string> confirmed, refused;
  auto receive = [&](const std::string& body, bool senderWaits) {
    auto e = message(HistoryEventStatus_Incoming, body);
    history_.addReceivedEvent(e, NgnDeliveryConfirmation::make([&, body] { confirmed.push_back(body); },
                                                               [&, body] { refused.push_back(body); }, senderWaits));
    return e;
  };
  auto sip = receive("over sip", true);
  auto chat = receive("over chat", false);
  auto posted = historyEvents();
  EXPECT_TRUE(confirmed.empty());
  EXPECT_THAT(refused, ElementsAre("over sip"));
  EXPECT_EQ(sip->id(), 0);  // not taken: its sender knows it did not arrive
  EXPECT_LT(chat->id(), 0);
  EXPECT_EQ(history_.eventWithId(chat->id()), chat);
  EXPECT_THAT(posted, ElementsAre(Posted{chat->id(), kAdded, kChat}));
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_FALSE(storage[0]->writable());
  EXPECT_EQ(storage[0]->waiting(), 1u);
  EXPECT_EQ(storage[0]->refused(), 1u);

  // Still full: tried again, still not confirmed.
  env_.advance(platform::seconds(2.5));
  historyEvents();
  EXPECT_TRUE(confirmed.empty());

  disk_->release();
  env_.advance(platform::seconds(2.5));
  historyEvents();
  EXPECT_THAT(confirmed, ElementsAre("over chat"));
  EXPECT_GT(chat->id(), 0);
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where cast(content as text)='over chat'"), 1);
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where cast(content as text)='over sip'"), 0);
  ASSERT_EQ(storage.size(), 2u);
  EXPECT_TRUE(storage[1]->writable());
}

TEST_F(FullDiskStorageTest, AStartOnAFullDiskLeavesTheDatabaseInPlaceAndUsesItOnceThereIsRoom) {
  start();
  ASSERT_TRUE(history_.addEvent(message(HistoryEventStatus_Incoming, "kept")));
  history_.stop();
  storage_.stop();  // the last connection ends the log: the next open must make it again
  ASSERT_TRUE(disk_->fill());

  ASSERT_TRUE(storage_.start());
  history_.start();
  // Whatever could be read, the file is where it was, whole, not moved aside.
  EXPECT_TRUE(fs::exists(file()));
  for (const auto& entry : fs::directory_iterator(documents()))
    EXPECT_EQ(entry.path().filename().string().find(".bad-"), std::string::npos) << entry.path();
  auto received = message(HistoryEventStatus_Incoming, "while full");
  history_.addEvent(received);
  EXPECT_TRUE(history_.eventWithId(received->id()));  // still reaches the screens
  EXPECT_TRUE(history_.isOutOfSpace()) << history_.lastWriteError();

  disk_->release();
  // Opening is tried again (spaced out) when the history next needs it.
  ASSERT_TRUE(testsupport::waitFor([&] { return storage_.database() != nullptr; }, std::chrono::seconds(10),
                                   std::chrono::milliseconds(50)));
  ASSERT_TRUE(history_.addEvent(message(HistoryEventStatus_Incoming, "after")));
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 3);
  EXPECT_EQ(integrity(), "ok");
}

}  // namespace
