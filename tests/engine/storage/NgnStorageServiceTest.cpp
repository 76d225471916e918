/*
 * Runs the storage service against real SQLite files in a documents folder private to each test.
 * Most tests prepare a file with sql() or through the service, start the service, act on it, and
 * then read the file back with scalar() over a separate connection, so the checks don't rely on
 * the service's own view. Favourite notifications are gathered by favoriteEvents(), which runs the
 * main loop and empties the record, so an expectation sees just what was posted since the previous
 * call.
 */
#include "engine/services/impl/NgnStorageService.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>

#include "platform/Files.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactLookup.h"
#include "tests/engine/storage/StorageTestSupport.h"

namespace {

using storage_test::Posted;
namespace fs = std::filesystem;

class NgnStorageServiceTest : public storage_test::Env {};

// Lists the files the service has set aside for one database. rfind with position 0 can match only
// at the start of the name, so "NgnDataBase.db.bad-1" counts for the prefix "NgnDataBase.db" while
// the database itself does not. The folder must exist, as directory_iterator throws otherwise.
std::vector<fs::path> asideFiles(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix + ".bad-", 0) == 0) out.push_back(entry.path());
  }
  return out;
}

TEST_F(NgnStorageServiceTest, EachProfileHasItsOwnFileAndTheOtherStaysUntouched) {
  NgnStorageService storage;
  ASSERT_TRUE(storage.start());
  EXPECT_EQ(storage.databasePath(), documents() / "NgnDataBase.db");
  ASSERT_TRUE(storage.addFavorite(NgnFavorite::initWithNumber("0100", 4)));
  storage.stop();
  // Taken after stop(), with the favourite already in the file, as the baseline for the check that
  // another profile's writes leave this file alone.
  auto before = fs::last_write_time(documents() / "NgnDataBase.db");
  auto sizeBefore = fs::file_size(documents() / "NgnDataBase.db");

  ASSERT_TRUE(storage.start());
  storage.setProfile(std::string("0200@realm.example"));
  EXPECT_EQ(storage.databasePath(), documents() / "NgnDataBase_0200@realm.example.db");
  // The new profile's file is made by its first use, not by the switch.
  EXPECT_FALSE(fs::exists(documents() / "NgnDataBase_0200@realm.example.db"));
  // The 0100 entry belongs to the file without a profile and must not follow the service into the
  // new one.
  EXPECT_TRUE(storage.favorites().empty());
  ASSERT_TRUE(storage.addFavorite(NgnFavorite::initWithNumber("0300", 4)));
  EXPECT_TRUE(fs::exists(documents() / "NgnDataBase_0200@realm.example.db"));

  EXPECT_EQ(fs::last_write_time(documents() / "NgnDataBase.db"), before);
  EXPECT_EQ(fs::file_size(documents() / "NgnDataBase.db"), sizeBefore);
  EXPECT_EQ(scalar(documents() / "NgnDataBase.db", "select count(*) from favorites where number='0100'"), 1);
  // scalar() gives -1 when a query cannot run, so 0 means the table is there and holds no such
  // row. It also opens the file read-only, so the check changes nothing.
  EXPECT_EQ(scalar(documents() / "NgnDataBase.db", "select count(*) from favorites where number='0300'"), 0);

  // Back to no profile: the first file again, with its favourite.
  storage.setProfile(std::nullopt);
  ASSERT_TRUE(storage.favoriteWithNumber("0100", 4));
  EXPECT_FALSE(storage.favoriteWithNumber("0300"));
  // A profile cannot name a file outside the documents folder.
  storage.setProfile(std::string("../../escape"));
  // If the separators were kept, the name would become "NgnDataBase_../../escape.db", whose parent
  // is no longer the documents folder.
  EXPECT_EQ(storage.databasePath().parent_path(), documents());
  storage.stop();
}

TEST_F(NgnStorageServiceTest, EightColumnFileIsUpgradedInPlaceAndKeepsItsRows) {
  fs::create_directories(documents());
  auto file = documents() / "NgnDataBase.db";
  // The history table lacks the last four columns expected below. The favourite's id 3000000000 is
  // above 2147483647, so passing it through a signed 32-bit integer would change it.
  sql(file,
      "CREATE TABLE hist_event (id INTEGER PRIMARY KEY, seen INTEGER, status INTEGER, mediaType INTEGER,"
      " remoteParty TEXT, start DOUBLE, end DOUBLE, content BLOB);"
      "CREATE TABLE favorites (id INTEGER PRIMARY KEY, number TEXT, mediaType INTEGER);"
      "INSERT INTO hist_event VALUES (5, 0, 2, 4, '0123', 100.0, 100.0, 'hello');"
      "INSERT INTO hist_event VALUES (6, 1, 1, 3, '0456', 200.0, 260.0, NULL);"
      "INSERT INTO favorites VALUES (3000000000, 'fav', 1);");

  NgnStorageService storage;
  ASSERT_TRUE(storage.start());
  auto db = storage.database();
  ASSERT_TRUE(db);
  {
    // A statement holds the connection: let it go before calling the service.
    NgnSqlStatement st(*db, "select * from hist_event order by id");
    ASSERT_TRUE(st.ok());
    ASSERT_EQ(st.step(), SQLITE_ROW);
    std::vector<std::string> columns;
    for (int i = 0; i < st.columnCount(); ++i) columns.push_back(st.columnName(i));
    // The order counts: the new columns come after the eight old ones, so positions 0 to 7 keep
    // their meaning for the old rows.
    EXPECT_THAT(columns, ::testing::ElementsAre("id", "seen", "status", "mediaType", "remoteParty", "start", "end",
                                                "content", "msgId", "schedule", "sender", "sender_display"));
    EXPECT_EQ(st.int64(0), 5);
    EXPECT_EQ(st.blob(7), "hello");
    // The second row is id 6, with NULL content; SQLITE_DONE after it shows that no row was lost
    // or doubled.
    EXPECT_EQ(st.step(), SQLITE_ROW);
    EXPECT_EQ(st.step(), SQLITE_DONE);
  }
  // A favourite id beyond 32 bits survives.
  ASSERT_EQ(storage.favorites().count(3000000000LL), 1u);
  // An old layout is no failure, so the upgrade must not go by way of setting the file aside.
  EXPECT_TRUE(asideFiles(documents(), "NgnDataBase.db").empty());
}

// Room messages' seen flags were kept only on screen before: a file of that
// time has every room message unseen. Opened once, those read seen, and from
// then on what is stored stays as stored (the next open changes nothing).
TEST_F(NgnStorageServiceTest, RoomMessagesOfAnOlderFileReadSeenOnceAndThenAsStored) {
  fs::create_directories(documents());
  auto file = documents() / "NgnDataBase.db";
  // All twelve columns are present already, so the change to the seen flags cannot hang on a
  // column being missing. Row 1 is a room message and row 2 a one-to-one message, both unseen.
  sql(file,
      "CREATE TABLE hist_event (id INTEGER PRIMARY KEY, seen INTEGER, status INTEGER, mediaType INTEGER,"
      " remoteParty TEXT, start DOUBLE, end DOUBLE, content BLOB, msgId VARCHAR(128), schedule DOUBLE,"
      " sender TEXT, sender_display TEXT);"
      "CREATE TABLE favorites (id INTEGER PRIMARY KEY, number TEXT, mediaType INTEGER);"
      "INSERT INTO hist_event (id, seen, status, mediaType, remoteParty, start, end, content)"
      " VALUES (1, 0, 2, 4, 'r1@conference.sip', 100.0, 100.0, 'old room'),"
      " (2, 0, 2, 4, '0123', 110.0, 110.0, 'unread one-to-one');");
  const std::string unseenRoom = "select count(*) from hist_event where seen=0 and remoteParty like '%@conference.sip'";
  {
    NgnStorageService storage;
    ASSERT_TRUE(storage.start());
    // Stored once start() has returned, so this unseen room message comes after the upgrade and
    // must keep its flag.
    ASSERT_TRUE(
        storage.execSQL("INSERT INTO hist_event (seen, status, mediaType, remoteParty, start, end, content)"
                        " VALUES (0, 2, 4, 'r1@conference.sip', 200.0, 200.0, 'new room')"));
    storage.stop();
  }
  EXPECT_EQ(scalar(file, unseenRoom), 1) << "only the message stored after the upgrade is unseen";
  EXPECT_EQ(scalar(file, "select count(*) from hist_event where seen=0 and remoteParty='0123'"), 1)
      << "one-to-one messages keep their flags";
  {
    // A new service object remembers nothing of the first run, so what keeps the change from being
    // repeated has to come from disk.
    NgnStorageService storage;
    ASSERT_TRUE(storage.start());
    storage.stop();
  }
  EXPECT_EQ(scalar(file, unseenRoom), 1) << "the upgrade runs once";
  EXPECT_TRUE(asideFiles(documents(), "NgnDataBase.db").empty());
}

// Missing later columns are added in place, but a file with a higher version, without the history
// table, without one of its base columns, or with no SQLite content is replaced by an empty
// database. The old bytes must survive under another name.
TEST_F(NgnStorageServiceTest, FailingFilesAreMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"newer version",
       [](const fs::path& f) { sql(f, "CREATE TABLE hist_event (id INTEGER); PRAGMA user_version = 1;"); }},
      {"no history table", [](const fs::path& f) { sql(f, "CREATE TABLE other (x);"); }},
      {"missing base column",
       [](const fs::path& f) { sql(f, "CREATE TABLE hist_event (id INTEGER PRIMARY KEY, seen);"); }},
      {"not a database", [](const fs::path& f) { std::ofstream(f) << std::string(4096, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with an empty folder, otherwise files set aside by earlier cases would
    // break the count of one below.
    fs::remove_all(documents());
    fs::create_directories(documents());
    auto file = documents() / "NgnDataBase.db";
    c.make(file);
    // Read before the service starts, so the comparison at the end shows that the file was set
    // aside byte for byte.
    auto original = platform::files::readAll(file);

    NgnStorageService storage;
    ASSERT_TRUE(storage.start());
    ASSERT_TRUE(storage.database());
    // A count of 0 rather than -1 shows that the replacement has a history table and that it is
    // empty.
    EXPECT_EQ(scalar(file, "select count(*) from hist_event"), 0);
    EXPECT_EQ(scalar(file, "PRAGMA user_version"), 0);
    auto aside = asideFiles(documents(), "NgnDataBase.db");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(platform::files::readAll(aside[0]), original);
    storage.stop();
  }
}

TEST_F(NgnStorageServiceTest, AFileLockedByAnotherProcessIsLeftAlone) {
  fs::create_directories(documents());
  auto file = documents() / "NgnDataBase.db";
  sql(file,
      "CREATE TABLE hist_event (id INTEGER PRIMARY KEY, seen INTEGER, status INTEGER, mediaType INTEGER,"
      " remoteParty TEXT, start DOUBLE, end DOUBLE, content BLOB);"
      "INSERT INTO hist_event VALUES (5, 0, 2, 4, '0123', 100.0, 100.0, 'hello');");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // EXCLUSIVE takes the lock at once instead of at the first write, and in SQLite's default
  // journal mode it keeps other connections from reading too. The service therefore meets the lock
  // at its first look into the file.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  NgnStorageService storage;
  // start() reports success even though no database is available; callers have to check database()
  // as well.
  EXPECT_TRUE(storage.start());
  EXPECT_FALSE(storage.database());
  EXPECT_TRUE(env_.logContains("database is locked by another user"));
  // A lock says nothing about the file's content. Setting the file aside here would take the
  // user's history away because of a passing condition.
  EXPECT_TRUE(asideFiles(documents(), "NgnDataBase.db").empty());

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The service is stopped and started again so that it opens the file anew now that the lock is
  // gone.
  storage.stop();
  ASSERT_TRUE(storage.start());
  ASSERT_TRUE(storage.database());
  EXPECT_EQ(scalar(file, "select count(*) from hist_event where id=5"), 1);
  EXPECT_TRUE(asideFiles(documents(), "NgnDataBase.db").empty());
}

TEST_F(NgnStorageServiceTest, FavouritesAddDeleteClearAndReload) {
  NgnStorageService storage;
  ASSERT_TRUE(storage.start());
  auto audio = NgnFavorite::initWithNumber("0123", 1);
  ASSERT_TRUE(storage.addFavorite(audio));
  EXPECT_GT(audio->id1(), 0);
  // The middle value is the event type: 0 after this add, 1 after the delete and 4 after the clear
  // further down.
  EXPECT_THAT(favoriteEvents(), ::testing::ElementsAre(Posted{audio->id1(), 0, 1}));

  // The same number and media type again: refused, nothing posted.
  EXPECT_FALSE(storage.addFavorite(NgnFavorite::initWithNumber("0123", 1)));
  EXPECT_FALSE(storage.addFavorite(nullptr));
  EXPECT_TRUE(favoriteEvents().empty());
  // The same number for chat is another favourite.
  auto chat = NgnFavorite::initWithNumber("0123", 4);
  ASSERT_TRUE(storage.addFavorite(chat));
  EXPECT_EQ(storage.favoriteWithNumber("0123", 4), chat);
  // Called only to drop the event of this add, so that it doesn't turn up in a later expectation.
  favoriteEvents();

  // Numbers with quotes and SQL syntax are stored and matched exactly.
  const std::string tricky[] = {"O'Brien", "x'); DROP TABLE favorites; --", "\"quoted\"", "100%_", "a\\b"};
  for (const auto& number : tricky) ASSERT_TRUE(storage.addFavorite(NgnFavorite::initWithNumber(number, 4))) << number;
  // "O'Brie" would be found by a prefix match, and "100%" used as a LIKE pattern would match the
  // stored "100%_". Neither may be found.
  EXPECT_FALSE(storage.favoriteWithNumber("O'Brie"));
  EXPECT_FALSE(storage.favoriteWithNumber("100%"));

  // A restart reloads the same entries.
  storage.stop();
  ASSERT_TRUE(storage.start());
  // Two entries for 0123, audio and chat, plus the five tricky numbers.
  EXPECT_EQ(storage.favorites().size(), 7u);
  for (const auto& number : tricky) EXPECT_TRUE(storage.favoriteWithNumber(number, 4)) << number;
  ASSERT_TRUE(storage.favoriteWithNumber("0123", 1));
  EXPECT_EQ(storage.favoriteWithNumber("0123", 1)->id1(), audio->id1());
  favoriteEvents();

  ASSERT_TRUE(storage.deleteFavoriteWithId(audio->id1()));
  EXPECT_THAT(favoriteEvents(), ::testing::ElementsAre(Posted{audio->id1(), 1, 1}));
  // The id is already gone, so a second delete reports failure instead of passing as done.
  EXPECT_FALSE(storage.deleteFavoriteWithId(audio->id1()));
  EXPECT_FALSE(storage.deleteFavorite(nullptr));

  ASSERT_TRUE(storage.clearFavorites());
  // Six favourites are left at this point, yet a single event with id 0 is posted for all of them,
  // not one for each.
  EXPECT_THAT(favoriteEvents(), ::testing::ElementsAre(Posted{0, 4, 511}));
  EXPECT_TRUE(storage.favorites().empty());
  // The restart shows that the clear reached the file and not just the list in memory.
  storage.stop();
  ASSERT_TRUE(storage.start());
  EXPECT_TRUE(storage.favorites().empty());
}

TEST_F(NgnStorageServiceTest, WithoutDatabaseEveryOperationFailsAndPostsNothing) {
  // A documents "folder" that is a file: nothing can be created there.
  fs::create_directories(home_);
  std::ofstream(home_ / "blocked") << "x";
  NgnStorageService storage;
  // Set before start(), so the first attempt to open a database already meets the blocked path.
  storage.setDocumentsFolder(home_ / "blocked");
  EXPECT_TRUE(storage.start());  // a failed check still starts the service
  EXPECT_FALSE(storage.database());
  EXPECT_FALSE(storage.execSQL("delete from favorites"));
  EXPECT_FALSE(storage.addFavorite(NgnFavorite::initWithNumber("1", 1)));
  EXPECT_FALSE(storage.clearFavorites());
  EXPECT_TRUE(favoriteEvents().empty());
}

TEST_F(NgnStorageServiceTest, FavouriteDisplayNameIsLookedUpOnceUntilReload) {
  int lookups = 0;
  std::string known;
  // Counts each call and finds a contact only for 0123, and only once known is filled in. It holds
  // references to this test's local variables.
  NgnContactLookup::install([&](const std::string& number) -> std::shared_ptr<NgnContact> {
    ++lookups;
    if (number == "0123" && !known.empty()) return NgnContact::initWithZEVRIUser(number, "acc", known, "", "");
    return nullptr;
  });
  auto favorite = NgnFavorite::initWithNumber("0123", 1);
  EXPECT_EQ(favorite->displayName(), "0123");
  EXPECT_EQ(favorite->displayName(), "0123");
  // Two reads cost one lookup although it found nothing, so a miss is remembered as well.
  EXPECT_EQ(lookups, 1);
  known = "Ann";
  EXPECT_EQ(favorite->displayName(), "0123");
  favorite->reload();
  // The count has risen before the name is read again: reload() does the lookup itself.
  EXPECT_EQ(lookups, 2);
  EXPECT_EQ(favorite->displayName(), "Ann");
  ASSERT_TRUE(favorite->contact());
  EXPECT_EQ(favorite->contact()->zevriId(), "0123");
  EXPECT_EQ(lookups, 2);
  auto other = NgnFavorite::initWithNumber("0999", 1);
  // No contact is found for 0999, so it goes by its number, and "0999" sorts before "Ann".
  EXPECT_EQ(NgnFavorite::compareFavoriteByDisplayName(*other, *favorite), -1);
  // The installed function refers to local variables, so it must be gone before they are.
  NgnContactLookup::install(nullptr);
}

}  // namespace
