#include "engine/services/impl/NgnHistoryService.h"

#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

#include "engine/services/impl/NgnStorageService.h"
#include "messaging/NgnSMS.h"
#include "tests/engine/storage/StorageTestSupport.h"

namespace {

using storage_test::Posted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class NgnHistoryServiceTest : public storage_test::Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    ASSERT_TRUE(storage_.start());
    // Made now (as by a first use): some cases write their rows straight into it.
    ASSERT_TRUE(storage_.database());
    history_service_.setStorageService(&storage_);
    ASSERT_TRUE(history_service_.start());
    historyEvents();
  }
  void TearDown() override {
    history_service_.stop();
    storage_.stop();
    Env::TearDown();
  }

  std::shared_ptr<NgnHistorySMSEvent> chat(const std::string& party, int status = HistoryEventStatus_Incoming,
                                           const std::string& body = "hi") {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(status, party, body);
    EXPECT_TRUE(history_service_.addEvent(e));
    return e;
  }
  std::shared_ptr<NgnHistoryAVCallEvent> call(const std::string& party, int status, bool video = false) {
    auto e = NgnHistoryEvent::createAudioVideoEventWithRemoteParty(party, video);
    e->setStatus(status);
    EXPECT_TRUE(history_service_.addEvent(e));
    return e;
  }
  std::filesystem::path file() const { return storage_.databasePath(); }

  NgnStorageService storage_;
  NgnHistoryService history_service_;
};

TEST_F(NgnHistoryServiceTest, AddUpdateDeletePostTheirEventsAndSurviveARestart) {
  auto c = call("0123", HistoryEventStatus_Outgoing, true);
  auto m = chat("0456", HistoryEventStatus_Incoming, "hello there");
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{c->id(), 0, 3}, Posted{m->id(), 0, 4}));
  EXPECT_NE(c->id(), m->id());

  m->setStatus(HistoryEventStatus_Read);
  m->setSender("0789");
  m->setSenderDisplay("Bob");
  ASSERT_TRUE(history_service_.updateEvent(m));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{m->id(), 2, 4}));

  // A restart reads back exactly what was written.
  history_service_.stop();
  storage_.stop();
  ASSERT_TRUE(storage_.start());
  ASSERT_TRUE(history_service_.start());
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 0}));
  auto events = history_service_.events();
  ASSERT_EQ(events.size(), 2u);
  auto loaded = std::dynamic_pointer_cast<NgnHistorySMSEvent>(events.at(m->id()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->content(), "hello there");
  EXPECT_EQ(loaded->getSMSParser()->text(), "hello there");
  EXPECT_EQ(loaded->status(), HistoryEventStatus_Read);
  EXPECT_EQ(loaded->sender(), "0789");
  EXPECT_EQ(loaded->senderDisplay(), "Bob");
  EXPECT_EQ(loaded->msgId(), m->msgId());
  EXPECT_DOUBLE_EQ(loaded->start(), m->start());
  auto loadedCall = events.at(c->id());
  EXPECT_TRUE(std::dynamic_pointer_cast<NgnHistoryAVCallEvent>(loadedCall));
  EXPECT_EQ(loadedCall->remoteParty(), "0123");

  ASSERT_TRUE(history_service_.deleteEventWithId(c->id()));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{c->id(), 1, 3}));
  // Not in memory: false, and the table is not touched.
  EXPECT_FALSE(history_service_.deleteEventWithId(c->id()));
  EXPECT_FALSE(history_service_.deleteEvent(nullptr));
  EXPECT_FALSE(history_service_.addEvent(nullptr));
  EXPECT_THAT(historyEvents(), IsEmpty());
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 1);
}

TEST_F(NgnHistoryServiceTest, AnAccountsFileIsMadeByItsFirstEventNotBySwitchingToIt) {
  auto m = chat("0456");
  storage_.setProfile(std::string("0200@realm.example"));
  ASSERT_TRUE(history_service_.load());
  EXPECT_THAT(history_service_.events(), IsEmpty());
  EXPECT_EQ(history_service_.getUnSeenCount(0xFF, std::nullopt), 0);
  EXPECT_FALSE(history_service_.eventWithMsgId(m->msgId()));
  EXPECT_FALSE(std::filesystem::exists(file()));  // switching and reading made nothing

  auto first = chat("0789", HistoryEventStatus_Incoming, "first");
  EXPECT_TRUE(std::filesystem::exists(file()));
  ASSERT_TRUE(history_service_.load());
  ASSERT_EQ(history_service_.events().size(), 1u);
  EXPECT_EQ(history_service_.events().begin()->second->id(), first->id());

  // Back to the first account: its event is still there.
  storage_.setProfile(std::nullopt);
  ASSERT_TRUE(history_service_.load());
  ASSERT_EQ(history_service_.events().size(), 1u);
  EXPECT_EQ(history_service_.events().begin()->second->remoteParty(), "0456");
}

TEST_F(NgnHistoryServiceTest, RowIdsAbove32BitsSurviveAReload) {
  const int64_t big = (int64_t{1} << 31) + 12345;
  sql(file(),
      "INSERT INTO hist_event(id,seen,status,mediaType,remoteParty,start,end,content,msgId,schedule)"
      " VALUES(" +
          std::to_string(big) + ",0,2,4,'0123',10,10,'x','',0)");
  ASSERT_TRUE(history_service_.reload());
  ASSERT_TRUE(history_service_.eventWithId(big));
  // The next insert continues above it.
  auto next = chat("0123");
  EXPECT_GT(next->id(), big);
  ASSERT_TRUE(history_service_.reload());
  EXPECT_TRUE(history_service_.eventWithId(next->id()));
  EXPECT_EQ(history_service_.eventWithMsgId(next->msgId()), history_service_.eventWithId(next->id()));
  ASSERT_TRUE(history_service_.deleteEventWithId(big));
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where id=" + std::to_string(big)), 0);
}

// A meeting's call is written as the meeting's ("<mcu>#<meeting>") from its
// first row on, while the call itself still shows the MCU: a client that
// dies in the call (no end written) leaves a row that names the meeting.
TEST_F(NgnHistoryServiceTest, AMeetingsCallIsStoredAsTheMeetingsBeforeItEnds) {
  const struct {
    const char* party;
    const char* meeting;  // the call's meeting party; "" none
    const char* stored;
  } cases[] = {
      {"800", "800#5000", "800#5000"},
      {"0102", "", "0102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.party);
    auto e = NgnHistoryEvent::createAudioVideoEventWithRemoteParty(c.party, false);
    e->setStatus(HistoryEventStatus_Outgoing);
    e->setMcuRemoteParty(c.meeting);
    ASSERT_TRUE(history_service_.addEvent(e));
    // Answered: the start is written, the end never is.
    e->setStart(1000);
    e->setEnd(1000);
    ASSERT_TRUE(history_service_.updateEvent(e));
    EXPECT_EQ(e->remoteParty(), c.party) << "the call in progress keeps its party";
    ASSERT_TRUE(history_service_.reload());
    auto back = history_service_.eventWithId(e->id());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->remoteParty(), c.stored);
    EXPECT_EQ(back->mcuRemoteParty(), "");
  }
}

TEST_F(NgnHistoryServiceTest, LoadingFollowsTheStoredRows) {
  sql(file(),
      "INSERT INTO "
      "hist_event(id,seen,status,mediaType,remoteParty,start,end,content,msgId,schedule,sender,sender_display)"
      " VALUES (1,0,4,2,'a',100,100,NULL,'m1',0,NULL,NULL),"  // old video call: loads as 3
      " (2,0,2,8,'b',101,101,'x','m2',0,NULL,NULL),"          // media type 8: skipped
      " (3,0,1,4,'c',102.5,102.5,'sent','',0,NULL,NULL),"     // status 1: seen; empty msgId
      " (4,0,2,32,'d',103,103,'p','m4',7.5,'s','S'),"         // presentation
      " (5,1,2,99,'e',104,104,'x','m5',0,NULL,NULL)");        // unknown type: skipped
  ASSERT_TRUE(history_service_.reload());
  auto events = history_service_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.at(1)->mediaType(), 3);
  EXPECT_TRUE(std::dynamic_pointer_cast<NgnHistoryAVCallEvent>(events.at(1)));
  EXPECT_FALSE(events.at(1)->seen());
  EXPECT_TRUE(events.at(3)->seen());
  EXPECT_EQ(events.at(3)->msgId(), "102.50");
  EXPECT_EQ(events.at(4)->mediaType(), 32);
  EXPECT_DOUBLE_EQ(events.at(4)->schedule(), 7.5);
  EXPECT_EQ(events.at(4)->senderDisplay(), "S");
  EXPECT_EQ(events.at(1)->sender(), "");
}

TEST_F(NgnHistoryServiceTest, UnseenCountsFollowTheMasks) {
  call("0123", HistoryEventStatus_Missed);
  call("0123", HistoryEventStatus_Missed, true);
  call("0123", HistoryEventStatus_Incoming);  // answered: not counted
  chat("0123");
  chat("0456");
  chat("0456", HistoryEventStatus_Outgoing);  // sent: not counted
  auto wb = NgnHistoryEvent::createSMSEventWithStatus(
      HistoryEventStatus_Incoming, "0456", NgnSMS::initWithString("<?xml version=\"1.0\"?><conference value=\"v\" />"));
  ASSERT_EQ(wb->mediaType(), MediaType_WhiteBoard);
  ASSERT_TRUE(history_service_.addEvent(wb));

  EXPECT_EQ(history_service_.getUnSeenCount(3), 2);
  EXPECT_EQ(history_service_.getUnSeenCount(132), 3);
  EXPECT_EQ(history_service_.getUnSeenCount(4), 2);
  EXPECT_EQ(history_service_.getUnSeenCount(132, std::string("0456")), 2);
  EXPECT_EQ(history_service_.getUnSeenCount(4, std::string("O'Brien' or '1'='1")), 0);
  historyEvents();

  ASSERT_TRUE(history_service_.setSeen(4, std::string("0456")));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 0}));
  EXPECT_EQ(history_service_.getUnSeenCount(132), 2);
  // Memory agrees with the table, so writing an entry back keeps it seen.
  for (auto& [id, e] : history_service_.partyEvents("0456")) {
    if (e->mediaType() == MediaType_SMS) {
      EXPECT_TRUE(e->seen());
      ASSERT_TRUE(history_service_.updateEvent(e));
    }
  }
  EXPECT_EQ(history_service_.getUnSeenCount(132), 2);
  ASSERT_TRUE(history_service_.setSeen(3, std::nullopt));
  EXPECT_EQ(history_service_.getUnSeenCount(3), 0);
}

TEST_F(NgnHistoryServiceTest, DeletingOnePartysChatsRemovesOnlyThose) {
  const std::string tricky = "O'Brien\"; DELETE FROM hist_event; --";
  auto keepCall = call(tricky, HistoryEventStatus_Missed);
  chat(tricky);
  chat(tricky, HistoryEventStatus_Outgoing);
  auto other = chat("0456");
  auto similar = chat("O'Brien");
  historyEvents();

  ASSERT_TRUE(history_service_.deleteEvents(4, tricky));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 4}));
  auto left = history_service_.events();
  EXPECT_EQ(left.size(), 3u);
  EXPECT_TRUE(left.count(keepCall->id()));
  EXPECT_TRUE(left.count(other->id()));
  EXPECT_TRUE(left.count(similar->id()));
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 3);
  EXPECT_EQ(history_service_.partyEvents(tricky).size(), 1u);

  // Mask 0 with a party: every type of that party, in the table and memory.
  ASSERT_TRUE(history_service_.deleteEvents(0, tricky));
  EXPECT_EQ(history_service_.events().size(), 2u);
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 2);
  // Mask 0 without a party would empty the history: refused.
  EXPECT_FALSE(history_service_.deleteEvents(0, std::nullopt));
  EXPECT_FALSE(history_service_.deleteEvents(0));
  EXPECT_EQ(history_service_.events().size(), 2u);
  historyEvents();
  // Nothing selected: success, no event.
  ASSERT_TRUE(history_service_.deleteEvents(3));
  EXPECT_THAT(historyEvents(), IsEmpty());
}

TEST_F(NgnHistoryServiceTest, DeleteByListAndClear) {
  auto a = call("1", HistoryEventStatus_Missed);
  auto b = chat("2");
  auto c = chat("3");
  historyEvents();
  EXPECT_TRUE(history_service_.deleteEventsArray({}));
  EXPECT_THAT(historyEvents(), IsEmpty());
  ASSERT_TRUE(history_service_.deleteEventsArray({a, b}));
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 1 | 4}));
  EXPECT_EQ(history_service_.events().size(), 1u);
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 1);
  ASSERT_TRUE(history_service_.deleteEventAtIndex(0));
  EXPECT_FALSE(history_service_.deleteEventAtIndex(0));
  chat("4");
  historyEvents();
  ASSERT_TRUE(history_service_.clear());
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 511}));
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event"), 0);
}

TEST_F(NgnHistoryServiceTest, FailedStatementsChangeNothingAndPostNothing) {
  auto m = chat("0123");
  historyEvents();
  // Break the table under the service: every statement now fails.
  sql(file(), "ALTER TABLE hist_event RENAME TO hist_event_gone");
  EXPECT_FALSE(history_service_.setSeen(4, std::nullopt));
  EXPECT_FALSE(history_service_.updateEvent(m));
  EXPECT_FALSE(history_service_.addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "x", "y")));
  EXPECT_FALSE(history_service_.deleteEventWithId(m->id()));
  EXPECT_FALSE(history_service_.deleteEvents(4, std::string("0123")));
  EXPECT_FALSE(history_service_.deleteEventsArray({m}));
  EXPECT_FALSE(history_service_.clear());
  EXPECT_EQ(history_service_.getUnSeenCount(4), 0);
  EXPECT_THAT(historyEvents(), IsEmpty());
  EXPECT_EQ(history_service_.events().size(), 1u);
  sql(file(), "ALTER TABLE hist_event_gone RENAME TO hist_event");
}

// Received messages are confirmed to their senders only once their rows are
// committed: what arrives together is written in one transaction on the main
// loop's next turn, and every confirmation runs after it (another connection
// to the file already sees every row of the batch). A hold-back delay keeps
// them unconfirmed for its length. A second copy of a message is confirmed
// with the first.
TEST_F(NgnHistoryServiceTest, ReceivedMessagesAreConfirmedOnlyOnceCommitted) {
  struct Confirmed {
    std::string body;
    int64_t rowsSeen;  // rows of the batch another connection saw then
  };
  std::vector<Confirmed> confirmed;
  std::vector<std::string> refused;
  auto rowsOf = [&](const std::string& tag) {
    return scalar(file(), "select count(*) from hist_event where cast(content as text) like '" + tag + "%'");
  };
  auto receive = [&](const std::string& body, bool senderWaits) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0123", body);
    e->setMsgId("id-" + body);
    std::string tag = body.substr(0, body.find(' '));
    auto c = NgnDeliveryConfirmation::make([&, body, tag] { confirmed.push_back({body, rowsOf(tag)}); },
                                           [&, body] { refused.push_back(body); }, senderWaits);
    history_service_.addReceivedEvent(e, c);
    return std::make_pair(e, c);
  };

  auto [sip, sipConfirmation] = receive("batch sip", true);
  auto [chat1, chat1Confirmation] = receive("batch chat one", false);
  auto [chat2, chat2Confirmation] = receive("batch chat two", false);
  // Not yet written: nothing confirmed, but a copy arriving now is known.
  EXPECT_TRUE(confirmed.empty());
  EXPECT_EQ(rowsOf("batch"), 0);
  EXPECT_EQ(history_service_.eventWithMsgId("id-batch chat one"), chat1);
  bool copyConfirmed = false;
  history_service_.confirmWith(chat1, NgnDeliveryConfirmation::make([&] { copyConfirmed = true; }, nullptr, false));

  auto posted = historyEvents();
  ASSERT_EQ(confirmed.size(), 3u);
  EXPECT_TRUE(refused.empty());
  for (const auto& c : confirmed) EXPECT_EQ(c.rowsSeen, 3) << c.body << " was confirmed before its batch was stored";
  EXPECT_TRUE(copyConfirmed);
  EXPECT_TRUE(sipConfirmation->settled() && chat1Confirmation->settled() && chat2Confirmation->settled());
  ASSERT_GT(sip->id(), 0);
  EXPECT_EQ(chat1->id(), sip->id() + 1);  // in the order they came
  EXPECT_EQ(chat2->id(), sip->id() + 2);
  EXPECT_THAT(posted, ElementsAre(Posted{sip->id(), 0, 4}, Posted{chat1->id(), 0, 4}, Posted{chat2->id(), 0, 4}));
  // A copy of a stored message is confirmed at once.
  copyConfirmed = false;
  history_service_.confirmWith(chat2, NgnDeliveryConfirmation::make([&] { copyConfirmed = true; }, nullptr, false));
  EXPECT_TRUE(copyConfirmed);

  // Held back: unconfirmed and unwritten until the delay has passed.
  confirmed.clear();
  history_service_.setReceivedCommitDelay(platform::seconds(1.5));
  receive("held one", false);
  receive("held two", true);
  historyEvents();
  env_.advance(platform::seconds(1.4));
  EXPECT_TRUE(confirmed.empty());
  EXPECT_EQ(rowsOf("held"), 0);
  env_.advance(platform::seconds(0.2));
  historyEvents();
  ASSERT_EQ(confirmed.size(), 2u);
  for (const auto& c : confirmed) EXPECT_EQ(c.rowsSeen, 2) << c.body;
}

TEST_F(NgnHistoryServiceTest, WithoutDatabaseLoadFailsButStillPostsReset) {
  NgnHistoryService orphan;
  EXPECT_FALSE(orphan.start());
  EXPECT_THAT(historyEvents(), ElementsAre(Posted{0, 4, 0}));
  EXPECT_FALSE(orphan.addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "x", "y")));
  EXPECT_EQ(orphan.getUnSeenCount(132), 0);
  EXPECT_FALSE(orphan.eventWithMsgId("1.00"));
}

TEST_F(NgnHistoryServiceTest, ConcurrentWritersGetDistinctIdsAndLoseNothing) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<int64_t> ids;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::shared_ptr<NgnHistoryEvent> e;
        if (i % 2) {
          e = NgnHistoryEvent::createSMSEventWithStatus(2, "p" + std::to_string(t), "m" + std::to_string(i));
        } else {
          e = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("p" + std::to_string(t), false);
        }
        ASSERT_TRUE(history_service_.addEvent(e));
        e->setStatus(HistoryEventStatus_Outgoing);
        ASSERT_TRUE(history_service_.updateEvent(e));
        history_service_.getUnSeenCount(132);
        std::lock_guard lock(mutex);
        ids.insert(e->id());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), size_t(kThreads * kEach));
  EXPECT_EQ(history_service_.events().size(), size_t(kThreads * kEach));
  ASSERT_TRUE(history_service_.reload());
  for (int64_t id : ids) ASSERT_TRUE(history_service_.eventWithId(id)) << id;
  EXPECT_EQ(scalar(file(), "select count(*) from hist_event where status=1"), kThreads * kEach);
}

// A copy of a received message is looked up in the table while other
// threads store entries: neither waits on the other for good, and the
// lookup finds the stored message every time.
TEST_F(NgnHistoryServiceTest, ReceivedCopiesAreFoundWhileOthersWrite) {
  auto received = chat("0456", HistoryEventStatus_Incoming, "once");
  received->setSender("0456");
  received->setMsgId("copy-1");
  ASSERT_TRUE(history_service_.updateEvent(received));
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i)
        history_service_.addEvent(
            NgnHistoryEvent::createSMSEventWithStatus(2, "w" + std::to_string(t), std::to_string(i)));
      done = true;
    });
  }
  int lookups = 0, found = 0;
  while (!done || lookups < 150) {
    ++lookups;
    auto e = history_service_.receivedEventWithMsgId("0456", "0456", "copy-1");
    if (e && e->id() == received->id()) ++found;
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(found, lookups);
}

TEST_F(NgnHistoryServiceTest, WritesDuringAnAccountSwitchLandInOneOfTheFiles) {
  std::atomic<bool> done{false};
  std::atomic<int> stored{0};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      if (history_service_.addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "w", std::to_string(i)))) ++stored;
    }
    done = true;
  });
  for (int round = 0; !done; ++round) {
    storage_.setProfile(round % 2 ? std::optional<std::string>("other@realm") : std::nullopt);
    history_service_.reload();
  }
  writer.join();
  // Counted with every connection of ours closed: a connection opened while
  // one of ours still held the last rows in its write-ahead log could miss
  // them. The other account's file is made by its first entry only.
  storage_.setProfile(std::nullopt);
  storage_.stop();
  const auto inDefault = scalar(storage_.databasePath(), "select count(*) from hist_event");
  storage_.setProfile(std::string("other@realm"));
  const auto other = storage_.databasePath();
  const auto inOther = std::filesystem::exists(other) ? scalar(other, "select count(*) from hist_event") : 0;
  EXPECT_EQ(inDefault + inOther, stored.load());
}

// Read after each switch while another thread writes: every stored entry the
// history shows is a row of the account switched to, never one the
// previous account's connection (or its write-ahead log) still held.
TEST_F(NgnHistoryServiceTest, AfterASwitchTheHistoryShowsOnlyThatAccountsRows) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 150; ++i)
      history_service_.addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "w", "w" + std::to_string(i)));
    done = true;
  });
  int checked = 0;
  for (int round = 0; !done || round < 4; ++round) {
    storage_.setProfile(round % 2 ? std::optional<std::string>("other@realm") : std::nullopt);
    ASSERT_TRUE(history_service_.reload());
    const auto shown = history_service_.events();
    const auto path = file();
    for (const auto& [id, e] : shown) {
      if (id < 0) continue;  // waiting in memory for room on the disk
      auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e);
      ASSERT_TRUE(sms);
      ASSERT_TRUE(std::filesystem::exists(path)) << "round " << round;
      // The body is stored as a blob.
      EXPECT_EQ(scalar(path, "select count(*) from hist_event where id=" + std::to_string(id) +
                                 " and cast(content as text)='" + sms->content() + "'"),
                1)
          << "round " << round << ": entry " << id << " is not in " << path;
      ++checked;
    }
  }
  writer.join();
  EXPECT_GT(checked, 0);
}

TEST_F(NgnHistoryServiceTest, SwitchingAccountsSwitchesTheHistory) {
  chat("0123");
  storage_.setProfile(std::string("0999@realm"));
  ASSERT_TRUE(history_service_.reload());
  EXPECT_THAT(history_service_.events(), IsEmpty());
  chat("0777");
  storage_.setProfile(std::nullopt);
  ASSERT_TRUE(history_service_.reload());
  auto events = history_service_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.begin()->second->remoteParty(), "0123");
}

}  // namespace
