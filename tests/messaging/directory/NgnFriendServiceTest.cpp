#include "messaging/NgnFriendService.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnSqlite.h"
#include "messaging/NgnPresenceService.h"
#include "tests/engine/contacts/ContactsTestSupport.h"
#include "tests/support/SmallDisk.h"

namespace {

using contactstest::ContactEvents;
using contactstest::ContactsTest;
using standin::Json;
namespace fs = std::filesystem;

Json member(const std::string& id, const std::string& name) {
  return Json{{"user_id", id},       {"user_name", name}, {"user_email", name + "@corp.test"},
              {"accountName", name}, {"age", "30"},       {"avatar", ""},
              {"city", "Oslo"},      {"country", "NO"},   {"dob", ""},
              {"email", ""},         {"gender", 1},       {"name", name},
              {"role_id", "2"},      {"state", ""}};
}

std::vector<std::string> names(const NgnFriendService::GroupUserList& users) {
  std::vector<std::string> out;
  for (const auto& u : users) out.push_back(u->userName());
  return out;
}

std::vector<std::string> ids(const NgnFriendService::ContactList& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c->zevriId().value_or(""));
  return out;
}

class NgnFriendServiceTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    runDownloads_ = false;
    // Alice's personal list on the server: bob in "Friends", carol loose.
    ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId("01002", "Friends")), 0);
    ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId("01003", "")), 0);
    // The company: Sales > East > Boston, and Admin.
    standin_.setGroupTree(Json::array(
        {Json{{"group_id", 1},
              {"group_name", "Sales"},
              {"sub_group",
               Json::array({Json{{"group_id", 2},
                                 {"group_name", "East"},
                                 {"sub_group", Json::array({Json{{"group_id", "3"}, {"group_name", "Boston"}}})}}})}},
         Json{{"group_id", 4}, {"group_name", "Admin"}, {"sub_group", nullptr}}}));
    standin_.setGroupUsers("1", Json::array({member("1005", "dave")}));
    standin_.setGroupUsers("3", Json::array({member("1006", "Erin"), member("1005", "dave")}));
    standin_.clearRequests();
  }

  std::unique_ptr<NgnFriendService> makeService(const std::optional<std::string>& profile = "01001@r1") {
    auto s = std::make_unique<NgnFriendService>();
    s->setDocumentsFolder(documents());
    s->setProfile(profile);
    s->setZEVRIID("01001");  // starts it
    return s;
  }
  fs::path documents() const { return env.root() / "docs"; }
  void refresh(NgnFriendService& s) {
    s.serverRegistered();
    s.drainLoaderQueue();
    env.runUntilIdle();
  }
};

TEST_F(NgnFriendServiceTest, CacheFileIsNamedByTheProfile) {
  NgnFriendService s;
  s.setDocumentsFolder(documents());
  EXPECT_EQ(s.databasePath(), documents() / "contact.db");
  s.setProfile(std::string(""));
  EXPECT_EQ(s.databasePath(), documents() / "contact.db");
  s.setProfile(std::string("P"));
  EXPECT_EQ(s.databasePath(), documents() / "contact3_P.db");
  s.setProfile(std::string("../x"));
  EXPECT_EQ(s.databasePath().parent_path(), documents());
}

TEST_F(NgnFriendServiceTest, RegistrationFillsListsTreeAndCache) {
  ContactEvents events;
  auto s = makeService();
  refresh(*s);
  EXPECT_EQ(events.count(0), 1);
  EXPECT_EQ(events.count(3), 2);  // at once, and when the directory is done

  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});
  EXPECT_EQ(ids(s->contactsInGroup("")), std::vector<std::string>{"01003"});
  EXPECT_EQ(s->contactsInGroup("Friends")[0]->groupName(), "Friends");
  // Directory members are friends, but not personal ones.
  EXPECT_TRUE(s->isMyFriendByUri("sip:01006@r1"));
  EXPECT_FALSE(s->isMyPrivateFriendByUri("sip:01006@r1"));
  EXPECT_TRUE(s->isMyPrivateFriendByUri("sip:01002@r1"));
  EXPECT_TRUE(s->isMyFriendByZevriid("1002"));
  ASSERT_TRUE(s->getContactByUri("01005"));
  EXPECT_EQ(s->getContactByUri("01005")->displayName(), "dave");
  EXPECT_EQ(s->contacts().size(), 4u);

  // The tree follows the nesting; top groups hang under "Root".
  auto top = s->loadGroupTreesFromDatabaseByParentGroupTreeId("Root");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]->groupName, "Admin");
  EXPECT_EQ(top[1]->groupName, "Sales");
  auto east = s->loadGroupTreesFromDatabaseByParentGroupTreeId("1");
  ASSERT_EQ(east.size(), 1u);
  EXPECT_EQ(east[0]->groupId, "2");
  auto boston = s->loadGroupTreesFromDatabaseByParentGroupTreeId("2");
  ASSERT_EQ(boston.size(), 1u);
  EXPECT_EQ(boston[0]->groupName, "Boston");
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);
  EXPECT_EQ(s->getGroupUsersCountFromDatabaseByGroupId("3"), 2);
  EXPECT_EQ(s->getGroupUsersCountFromDatabaseByGroupId("4"), 0);
  EXPECT_EQ(names(s->loadGroupUsersFromDatabaseByGroupId("3")), (std::vector<std::string>{"dave", "Erin"}));
  auto dave = s->loadGroupUsersFromDatabaseByGroupId("1");
  ASSERT_EQ(dave.size(), 1u);
  EXPECT_EQ(dave[0]->fields().city, "Oslo");
  EXPECT_EQ(dave[0]->fields().gender, 1);
}

// A group with many sub-groups, some with sub-groups of their own: every
// group keeps its own parent however long the walk's list grows meanwhile.
TEST_F(NgnFriendServiceTest, EverySubGroupOfAWideTreeKeepsItsParent) {
  Json subs = Json::array();
  for (int i = 0; i < 40; ++i) {
    Json g{{"group_id", 100 + i}, {"group_name", "Team " + std::to_string(100 + i)}};
    if (i % 3 == 0) {
      g["sub_group"] = Json::array({Json{{"group_id", 1000 + i}, {"group_name", "Crew " + std::to_string(1000 + i)}},
                                    Json{{"group_id", 2000 + i}, {"group_name", "Unit " + std::to_string(2000 + i)}}});
    }
    subs.push_back(g);
  }
  standin_.setGroupTree(Json::array({Json{{"group_id", 9}, {"group_name", "Company"}, {"sub_group", subs}},
                                     Json{{"group_id", 8}, {"group_name", "Board"}}}));
  auto s = makeService();
  refresh(*s);
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 2u + 40u + 2u * 14u);
  auto top = s->loadGroupTreesFromDatabaseByParentGroupTreeId("Root");
  ASSERT_EQ(top.size(), 2u);
  auto teams = s->loadGroupTreesFromDatabaseByParentGroupTreeId("9");
  ASSERT_EQ(teams.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    const std::string id = std::to_string(100 + i);
    auto below = s->loadGroupTreesFromDatabaseByParentGroupTreeId(id);
    if (i % 3 == 0) {
      ASSERT_EQ(below.size(), 2u) << "under " << id;
      EXPECT_EQ(below[0]->groupId, std::to_string(1000 + i));
      EXPECT_EQ(below[1]->groupId, std::to_string(2000 + i));
    } else {
      EXPECT_TRUE(below.empty()) << "under " << id;
    }
  }
  for (const auto& g : s->loadAllGroupTreeFromDatabase()) EXPECT_FALSE(g->parentGroupId.empty()) << g->groupId;
}

TEST_F(NgnFriendServiceTest, SearchByNameOrIdWithBoundText) {
  auto s = makeService();
  refresh(*s);
  struct Case {
    const char* text;
    std::vector<std::string> found;
  } cases[] = {
      {"1006", {"Erin"}},   // stored without its "0"
      {"01006", {"Erin"}},  // and with it
      {"RI", {"Erin"}},     // any case position
      {"a", {"dave"}},     {"", {"dave", "Erin"}}, {"' OR 1=1 --", {}}, {"%", {}}, {"_", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(s->loadGroupUsersByName(c.text)), c.found) << c.text;
}

// A search folds case and accents in every script, as a person expects.
TEST_F(NgnFriendServiceTest, SearchFoldsCaseAndAccents) {
  standin_.setGroupUsers("3", Json::array({member("1007", "Jos\u00e9"), member("1008", "\u00c5sa \u00d6berg")}));
  auto s = makeService();
  refresh(*s);
  struct Case {
    const char* text;
    std::vector<std::string> found;
  } cases[] = {
      {"jose", {"Jos\u00e9"}},
      {"JOS\u00c9", {"Jos\u00e9"}},
      {"asa ob", {"\u00c5sa \u00d6berg"}},
      {"\u00f6BERG", {"\u00c5sa \u00d6berg"}},
      {"\u00f6", {"Jos\u00e9", "\u00c5sa \u00d6berg"}},  // an accent folded away: any "o"
      {"01008", {"\u00c5sa \u00d6berg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(s->loadGroupUsersByName(c.text)), c.found) << c.text;
}

// After a registration every id the service knows is on the presence
// list, the directory's members too, so their statuses are asked for; a
// contact added later joins it.
TEST_F(NgnFriendServiceTest, TheKnownIdsAreWatchedForPresence) {
  auto* presence = NgnEngine::getInstance()->getPresenceService();
  ASSERT_TRUE(presence);
  presence->removeAll();
  auto s = makeService();
  refresh(*s);
  auto watched = presence->contacts();
  for (const char* id : {"01002", "01005", "01006"})
    EXPECT_NE(std::find(watched.begin(), watched.end(), id), watched.end()) << id;
  s->AddContact("1009", std::string("ivan"), std::string("Ivan"), std::string(""), std::string(""), std::string(""));
  watched = presence->contacts();
  EXPECT_NE(std::find(watched.begin(), watched.end(), "01009"), watched.end());
  presence->removeAll();
}

TEST_F(NgnFriendServiceTest, MemberRemovedOnTheServerLosesOnlyThatMembership) {
  auto s = makeService();
  refresh(*s);
  standin_.setGroupUsers("3", Json::array({member("1006", "Erin")}));
  env.clearLog();
  refresh(*s);
  EXPECT_EQ(names(s->loadGroupUsersFromDatabaseByGroupId("3")), std::vector<std::string>{"Erin"});
  EXPECT_EQ(names(s->loadGroupUsersFromDatabaseByGroupId("1")), std::vector<std::string>{"dave"});
  EXPECT_EQ(s->loadAllGroupUsersFromDatabase().size(), 2u);
  // Unchanged members are not rewritten.
  EXPECT_FALSE(env.logContains("OK to update user_id="));

  auto changed = member("1006", "Erin");
  changed["city"] = "Bergen";
  standin_.setGroupUsers("3", Json::array({changed}));
  refresh(*s);
  EXPECT_TRUE(env.logContains("OK to update user_id=1006 and group_id=3!"));
  EXPECT_EQ(s->loadGroupUsersFromDatabaseByGroupId("3")[0]->fields().city, "Bergen");
}

TEST_F(NgnFriendServiceTest, RestartWithTheServerDownLoadsFromTheCache) {
  {
    auto s = makeService();
    refresh(*s);
  }
  standin_.stop();
  ContactEvents events;
  auto s = makeService();
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});
  EXPECT_EQ(ids(s->contactsInGroup("")), std::vector<std::string>{"01003"});
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);
  EXPECT_EQ(s->loadGroupUsersByName("1005").size(), 1u);

  refresh(*s);  // every request fails: nothing changes, only the first event
  EXPECT_EQ(events.count(0), 0);
  EXPECT_EQ(events.count(3), 1);
  EXPECT_EQ(s->contactsInGroup("Friends").size(), 1u);
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);
  EXPECT_EQ(s->getGroupUsersCountFromDatabaseByGroupId("3"), 2);
}

TEST_F(NgnFriendServiceTest, UnusableCacheKeepsTheListsAndTheRefreshStillCloses) {
  ContactEvents events;
  auto s = makeService();
  refresh(*s);
  ASSERT_EQ(events.count(3), 2);
  // The cache path becomes a folder that cannot be replaced by a file.
  fs::path path = s->databasePath();
  fs::remove(path);
  fs::create_directories(path / "occupied");
  ASSERT_TRUE(standin_.account("01001"));
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId("01001", "Self")), 0);

  EXPECT_FALSE(s->getAllZEVRIContactsFromServer());
  EXPECT_EQ(s->contactsInGroup("Friends").size(), 1u);
  EXPECT_TRUE(s->contactsInGroup("Self").empty());
  EXPECT_FALSE(s->isMyFriendPersonalByZevriid("01002"));
  // A good tree reply answers YES even though nothing could be stored.
  EXPECT_TRUE(s->getGroupTreeFromServer());
  EXPECT_TRUE(s->loadAllGroupTreeFromDatabase().empty());
  EXPECT_TRUE(s->isMyFriendByZevriid("01006"));

  // The whole refresh still ends with the directory's closing event, with
  // no member request (the cache gives no groups).
  standin_.clearRequests();
  s->asyncGetCUGUserGroupTree();
  s->drainLoaderQueue();
  env.runUntilIdle();
  EXPECT_EQ(events.count(3), 3);
  EXPECT_TRUE(env.logContains("======= GET GROUP USERS FROM SERVER DONE ======="));
  EXPECT_EQ(requestsOf("3100"), 1);
  EXPECT_EQ(requestsOf("3105"), 0);
}

TEST_F(NgnFriendServiceTest, PersonalListChanges) {
  ContactEvents events;
  auto s = makeService();
  refresh(*s);

  // Adding a known contact moves it.
  s->AddContact("1002", "bob", "Bob", "", "", std::string("Work"));
  EXPECT_TRUE(s->contactsInGroup("Friends").empty());
  EXPECT_EQ(ids(s->contactsInGroup("Work")), std::vector<std::string>{"01002"});
  // A company member becomes a personal contact too.
  s->AddContact("01006", "erin", "Erin", "", "", std::string("Work"));
  EXPECT_EQ(ids(s->contactsInGroup("Work")), (std::vector<std::string>{"01002", "01006"}));
  EXPECT_TRUE(s->isMyFriendPersonalByZevriid("01006"));

  // Moving into a group that already holds the contact drops it from the
  // source only.
  s->AddContact("01002", "bob", "Bob", "", "", std::string("Friends"));
  s->AddContact("01002", "bob", "Bob", "", "", std::string("Work"));
  EXPECT_EQ(s->groupsIncludeContact("1002"), std::vector<std::string>{"Work"});

  // A group with members cannot be deleted; an empty one can.
  EXPECT_FALSE(s->DeleteGroup("Work"));
  EXPECT_TRUE(s->DeleteGroup("Friends"));
  auto groups = s->groups();
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "Friends"), 0);

  // Renaming onto an existing group merges.
  s->AddContact("01003", "carol", "Carol", "", "", std::string("Team"));
  s->ChangeGroupName("Work", "Team");
  EXPECT_EQ(s->contactsInGroup("Team").size(), 3u);
  EXPECT_TRUE(s->contactsInGroup("Work").empty());

  // Deleting without the leading 0 works; DeleteContacts takes ids as held.
  s->DeleteContact("1002");
  EXPECT_FALSE(s->isMyFriendByZevriid("01002"));
  s->DeleteContacts({"1003"});
  EXPECT_TRUE(s->isMyFriendByZevriid("01003"));
  s->DeleteContacts({"01003"});
  EXPECT_FALSE(s->isMyFriendByZevriid("01003"));
  // Erin leaves the personal list but stays a company member.
  s->DeleteContact("01006", "Team");
  EXPECT_TRUE(s->isMyFriendByZevriid("01006"));
  EXPECT_FALSE(s->isMyFriendPersonalByZevriid("01006"));
  env.runUntilIdle();
  EXPECT_GE(events.count(0), 10);

  // The cache agrees with memory after a restart.
  s.reset();
  standin_.stop();
  auto again = makeService();
  auto cached = again->loadContactFromDatabase();
  size_t people = 0;
  for (const auto& [group, list] : cached) people += list.size();
  EXPECT_EQ(people, 0u);
  auto names = again->groups();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Team"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Friends"), 0);
}

// A contact moved between personal groups the way the contact screen moves
// it (the service's add with the new group, then the cache's move) is in the
// new group only, and stays so after a restart: from the cache and from the
// server's list alike. The group it left stays, empty.
TEST_F(NgnFriendServiceTest, AContactMovedBetweenGroupsStaysMovedAfterARestart) {
  const std::string lunch = "Lunch crew \U0001F355";
  auto s = makeService();
  refresh(*s);
  auto moveTo = [](NgnFriendService& service, const std::string& id, const std::string& to) {
    ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId(id, to)), 0) << to;
    auto groups = service.groupsIncludeContact(id);
    service.MoveContact(id, groups.empty() ? std::string() : groups.front(), to);
  };
  moveTo(*s, "01002", lunch);
  moveTo(*s, "01002", "");
  auto expectMoved = [&](NgnFriendService& service, const char* when) {
    EXPECT_EQ(service.groupsIncludeContact("01002"), std::vector<std::string>{""}) << when;
    auto loose = ids(service.contactsInGroup(""));
    std::sort(loose.begin(), loose.end());
    EXPECT_EQ(loose, (std::vector<std::string>{"01002", "01003"})) << when;
    EXPECT_TRUE(service.contactsInGroup(lunch).empty()) << when;
    EXPECT_TRUE(service.contactsInGroup("Friends").empty()) << when;
    auto names = service.groups();
    EXPECT_EQ(std::count(names.begin(), names.end(), lunch), 1) << when;
  };
  expectMoved(*s, "before the restart");

  s.reset();
  auto again = makeService();
  expectMoved(*again, "from the cache");
  refresh(*again);
  expectMoved(*again, "from the server's list");
}

TEST_F(NgnFriendServiceTest, OutdatedCacheIsReplaced) {
  fs::create_directories(documents());
  fs::path path = documents() / "contact3_01001@r1.db";
  {
    auto db = NgnDatabase::open(path, true);
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TABLE groupUser (a,b,c,d,e,f,g,h,i,j,k,l,m);"
                 "CREATE TABLE dbSettings (version INTEGER, versionString TEXT, description TEXT);"
                 "INSERT INTO dbSettings VALUES (2, '2', ' ');"));
  }
  auto s = makeService();
  EXPECT_TRUE(s->databaseCheckAndCopy());
  auto db = NgnDatabase::open(path, false);
  ASSERT_TRUE(db);
  NgnSqlStatement st(*db, "SELECT COUNT(*) FROM dbSettings WHERE version = 2");
  ASSERT_EQ(st.step(), SQLITE_ROW);
  EXPECT_EQ(st.int64(0), 1);
  NgnSqlStatement cols(*db, "SELECT * FROM groupUser");
  EXPECT_EQ(cols.columnCount(), 14);
}

TEST_F(NgnFriendServiceTest, ServerGroupMinusOneIsSkipped) {
  standin_.setReply("3040", R"({"code":1,"group_contacts":[
      {"group_id":-1,"group":"Hidden","contacts":[{"user_id":"1002","name":"Bob"}]},
      {"group_id":7,"group":"Seen","contacts":[{"user_id":1003,"name":null,"email":null}]},
      {"group_id":8,"contacts":[{"user_id":"1002"}]}]})");
  auto s = makeService();
  EXPECT_TRUE(s->getAllZEVRIContactsFromServer());
  EXPECT_TRUE(s->contactsInGroup("Hidden").empty());
  EXPECT_FALSE(s->isMyFriendByZevriid("01002"));
  ASSERT_EQ(s->contactsInGroup("Seen").size(), 1u);
  EXPECT_EQ(s->contactsInGroup("Seen")[0]->displayName(), "01003");
  auto groups = s->groups();
  EXPECT_EQ(groups, (std::vector<std::string>{"", "Seen"}));
}

TEST_F(NgnFriendServiceTest, NothingWithoutAnOwnId) {
  NgnFriendService s;
  s.setDocumentsFolder(documents());
  s.start();
  EXPECT_FALSE(s.getAllZEVRIContactsFromServer());
  EXPECT_TRUE(s.loadAllGroupTreeFromDatabase().empty());
  EXPECT_EQ(s.getGroupUsersCountFromDatabaseByGroupId("1"), 0);
  EXPECT_FALSE(s.isMyFriendPersonalByZevriid(std::string("")));
  EXPECT_TRUE(standin_.requests().empty());
}

// The user switches account while the personal list is being asked for: the
// reply belongs to the account that asked and reaches neither the new
// account's lists nor its cache; the new account's own refresh fills them.
TEST_F(NgnFriendServiceTest, AReplyForThePreviousAccountIsDroppedAfterASwitch) {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false, switched = false;
  standin_.setOperation("3040", [&](const standin::RecordedRequest&, standin::OperatorStandin&) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return switched; });
    return Json::parse(R"({"code":1,"contacts":[{"user_id":"1002","name":"Bob"}]})");
  });
  auto s = makeService();
  s->asyncGetAllZEVRIContactsFromServer();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
  }
  const fs::path first = s->databasePath();
  s->setProfile(std::string("01003@r1"));
  s->setZEVRIID("01003");
  {
    std::lock_guard lock(mutex);
    switched = true;
  }
  changed.notify_all();
  s->drainLoaderQueue();
  ASSERT_NE(s->databasePath(), first);
  EXPECT_FALSE(s->isMyFriendByZevriid("01002"));
  EXPECT_FALSE(s->isMyFriendPersonalByZevriid("01002"));
  EXPECT_TRUE(s->loadContactFromDatabase().empty());

  standin_.setReply("3040", R"({"code":1,"contacts":[{"user_id":"1004","name":"Dan"}]})");
  EXPECT_TRUE(s->getAllZEVRIContactsFromServer());
  EXPECT_TRUE(s->isMyFriendPersonalByZevriid("01004"));
  EXPECT_FALSE(s->isMyFriendPersonalByZevriid("01002"));
}

// A company directory of a thousand people synced at sign-in, and the same
// people added one by one: both stay quick and land in the cache.
TEST_F(NgnFriendServiceTest, AThousandPeopleAreQuickToStore) {
  constexpr int kPeople = 1000;
  Json users = Json::array();
  for (int i = 0; i < kPeople; ++i) users.push_back(member(std::to_string(20000 + i), "user" + std::to_string(i)));
  standin_.setGroupUsers("4", users);
  auto s = makeService();

  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(s->getGroupUsersFromServerByGroupId("4"));
  auto synced = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(s->getGroupUsersCountFromDatabaseByGroupId("4"), kPeople);

  started = std::chrono::steady_clock::now();
  for (int i = 0; i < kPeople; ++i) {
    std::string id = std::to_string(30000 + i);
    s->AddContact(id, "acc" + id, "Name " + id, "", "", std::string("Many"));
  }
  auto added = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(s->contactsInGroup("Many").size(), size_t(kPeople));
  size_t cached = 0;
  for (const auto& [group, list] : s->loadContactFromDatabase()) cached += list.size();
  EXPECT_EQ(cached, size_t(kPeople));
  s.reset();
  EXPECT_EQ(makeService()->contactsInGroup("Many").size(), size_t(kPeople));  // read back by a new connection

  // Typically well under a second each (sanitized build, loaded machine);
  // opening the cache and syncing the disk for each add took 20 s and more.
  using std::chrono::milliseconds;
  EXPECT_LT(synced, std::chrono::seconds(10)) << std::chrono::duration_cast<milliseconds>(synced).count() << " ms";
  EXPECT_LT(added, std::chrono::seconds(10)) << std::chrono::duration_cast<milliseconds>(added).count() << " ms";
}

// The web service gives no usable answer at sign-in: the lists stay what
// the cache held (nothing here), the service says the directory could not
// be loaded (type 4 at each refresh's end) and asks again after 5, 10 and
// 20 s, then every 30 s; once it is answered, everything is loaded and
// nothing more is asked.
TEST_F(NgnFriendServiceTest, AnUnansweredRefreshIsTriedAgainUntilTheServiceAnswers) {
  std::vector<int> delays;
  for (int failures = 1; failures <= 6; ++failures) delays.push_back(NgnFriendService::retryDelaySeconds(failures));
  EXPECT_EQ(delays, (std::vector<int>{5, 10, 20, 30, 30, 30}));

  standin_.setPathReply("/service/syncx.php", standin::Reply{503, "down for maintenance"});
  ContactEvents events;
  auto s = makeService();
  refresh(*s);
  EXPECT_TRUE(s->directoryUnavailable());
  EXPECT_EQ(events.count(4), 1);
  EXPECT_TRUE(s->contacts().empty());
  auto asked = [&] { return standin_.requestsTo("/service/syncx.php").size(); };
  auto after = [&](int seconds) {
    env.advance(platform::seconds(seconds));
    s->drainLoaderQueue();
    env.runUntilIdle();
  };
  size_t before = asked();
  after(4);
  EXPECT_EQ(asked(), before) << "not before 5 s";
  after(1);
  EXPECT_GT(asked(), before);
  EXPECT_EQ(events.count(4), 2);
  after(10);
  EXPECT_EQ(events.count(4), 3);
  EXPECT_TRUE(s->directoryUnavailable());

  // Back: the next retry, 20 s later, loads the lists and the directory.
  standin_.setPathReply("/service/syncx.php", std::nullopt);
  after(19);
  EXPECT_TRUE(s->directoryUnavailable());
  after(1);
  EXPECT_FALSE(s->directoryUnavailable());
  EXPECT_EQ(events.count(4), 4);
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);
  EXPECT_TRUE(s->isMyFriendByZevriid("01006"));
  standin_.clearRequests();
  after(120);
  EXPECT_EQ(asked(), 0u);
}

// The person pulls the list down (or comes back to it): asked at once, not
// at the next retry; a stopped service asks nothing, now or later.
TEST_F(NgnFriendServiceTest, APersonAsksAgainAtOnceAndAStopEndsTheRetries) {
  standin_.setPathReply("/service/syncx.php", standin::Reply{503, "down"});
  ContactEvents events;
  auto s = makeService();
  refresh(*s);
  ASSERT_TRUE(s->directoryUnavailable());
  standin_.setPathReply("/service/syncx.php", std::nullopt);
  EXPECT_TRUE(s->refreshFromServer());
  s->drainLoaderQueue();
  env.runUntilIdle();
  EXPECT_FALSE(s->directoryUnavailable());
  EXPECT_EQ(events.count(4), 2);
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});

  standin_.setPathReply("/service/syncx.php", standin::Reply{503, "down"});
  refresh(*s);
  ASSERT_TRUE(s->directoryUnavailable());
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"}) << "the lists stay";
  s->stop();
  standin_.clearRequests();
  env.advance(platform::seconds(120));
  s->drainLoaderQueue();
  env.runUntilIdle();
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_FALSE(s->refreshFromServer());
}

// Started on a full disk: the cache is read as it is, never thrown away,
// and the service says the disk has no room; a refresh the disk cannot take
// keeps the lists and is tried again, and stored once there is room.
TEST_F(NgnFriendServiceTest, AFullDiskKeepsTheCacheAndStoresOnceThereIsRoom) {
  itulvex::test::SmallDisk disk(documents(), "2m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  fs::path path;
  {
    auto s = makeService();
    refresh(*s);
    ASSERT_FALSE(s->storageFull());
    path = s->databasePath();
  }
  ASSERT_TRUE(fs::exists(path));
  ASSERT_TRUE(disk.fill());

  ContactEvents events;
  auto s = makeService();
  EXPECT_TRUE(s->storageFull());
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);
  EXPECT_EQ(s->getGroupUsersCountFromDatabaseByGroupId("3"), 2);
  EXPECT_TRUE(s->isMyFriendPersonalByZevriid("01002"));

  // Gina joins Friends on the server; the disk has no room for her.
  standin_.addAccount(contactstest::account("01007", "gina", "Gina"));
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId("01007", "Friends")), 0);
  refresh(*s);
  EXPECT_TRUE(s->storageFull());
  EXPECT_FALSE(s->directoryUnavailable());
  EXPECT_EQ(events.count(4), 1);
  EXPECT_EQ(ids(s->contactsInGroup("Friends")), std::vector<std::string>{"01002"});
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(s->loadAllGroupTreeFromDatabase().size(), 4u);

  // Room again: the retry stores the new list.
  disk.release();
  env.advance(platform::seconds(5));
  s->drainLoaderQueue();
  env.runUntilIdle();
  EXPECT_FALSE(s->storageFull());
  EXPECT_EQ(events.count(4), 2);
  auto friends = ids(s->contactsInGroup("Friends"));
  std::sort(friends.begin(), friends.end());
  EXPECT_EQ(friends, (std::vector<std::string>{"01002", "01007"}));
  EXPECT_TRUE(s->isMyFriendPersonalByZevriid("01007"));
}

}  // namespace
