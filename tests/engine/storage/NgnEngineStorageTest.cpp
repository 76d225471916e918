// The account database and the history as the engine wires them: its
// documents folder, the account switch, and the contact names.
#include <gmock/gmock.h>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "tests/engine/storage/StorageTestSupport.h"

namespace {

using storage_test::Posted;

class NgnEngineStorageTest : public storage_test::Env {};

// Signs in and out again on one running engine, and checks that each profile has its own file and
// that the in-memory history follows the file in use.
TEST_F(NgnEngineStorageTest, AccountSwitchReopensTheDatabaseAndReloadsTheHistory) {
  NgnEngine::Options options;
  options.documents = home_ / "engine-documents";
  NgnEngine engine(std::move(options));
  engine.start();
  NgnHistoryService* history = engine.getHistoryService();
  NgnStorageService* storage = engine.getStorageService();
  EXPECT_EQ(storage->databasePath(), home_ / "engine-documents" / "NgnDataBase.db");
  auto first = NgnHistoryEvent::createSMSEventWithStatus(2, "0123", "before sign-in");
  ASSERT_TRUE(history->addEvent(first));
  // Empties the collected posts, so the check after the switch sees only what the switch itself
  // announces.
  historyEvents();

  engine.setProfile(std::string("0456@realm.example"));
  EXPECT_EQ(storage->databasePath(), home_ / "engine-documents" / "NgnDataBase_0456@realm.example.db");
  EXPECT_TRUE(history->events().empty());
  // The switch is announced by one post for the whole list; the message that left it gets no
  // removal post of its own.
  EXPECT_THAT(historyEvents(), ::testing::ElementsAre(Posted{0, 4, 0}));
  ASSERT_TRUE(history->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "0789", "signed in")));

  engine.setProfile(std::nullopt);
  // Exactly one event shows that the 0789 message stayed in the other account's file.
  auto events = history->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.begin()->second->remoteParty(), "0123");
  engine.stop();
  EXPECT_FALSE(storage->database());
}

}  // namespace
