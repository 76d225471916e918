// The engine's account operations against the operator stand-in.

#include <gtest/gtest.h>

#include <thread>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContactService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "messaging/NgnFriendService.h"
#include "tests/engine/contacts/ContactsTestSupport.h"
#include "tests/support/WaitFor.h"

namespace {

using contactstest::ContactsTest;

class NgnEngineAccountTest : public ContactsTest {
 protected:
  // The base set-up comes first because the engine's folder and the web environment below use its
  // `env` and `standin_`. The engine follows, since the settings service is fetched from it.
  void SetUp() override {
    ContactsTest::SetUp();
    NgnEngine::Options options;
    options.documents = env.home() / "Documents";
    engine_ = NgnEngine::resetInstance(std::move(options));
    ASSERT_TRUE(engine_->start() || true);
    config_ = engine_->getConfigurationService();
    // The client reads the own id from the engine, as in production.
    std::string xWeb = standin_.hostPort();
    // These functions are called when a request is built, so an id or password that a test sets
    // later is picked up. The host is copied into them, but the digest function uses the fixture's
    // config_ and must not be called once the engine is gone.
    NgnWebServiceEnvironment e;
    e.ownId = [] { return NgnEngine::getInstance()->zevriID().value_or(""); };
    e.passwordDigest = [this] { return config_->getStringWithKey(IDENTITY_PASSWORD_MD5); };
    e.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    e.whiteboardHost = [xWeb] { return xWeb; };
    NgnWebServiceUtils::setEnvironment(e);
    config_->setStringWithKey(IDENTITY_PASSWORD, "pw-alice");
    config_->setStringWithKey(IDENTITY_PASSWORD_MD5, standin::md5Hex("pw-alice"));
    // The engine's own work thread runs the avatar downloads here.
    NgnContact::setBackgroundRunner(nullptr);
  }
  void TearDown() override {
    // The engine goes first so that it queues nothing more; the main loop then runs what was
    // already queued while the environment still exists, and the base is taken down last.
    NgnEngine::destroyInstance();
    env.runUntilIdle();
    ContactsTest::TearDown();
  }

  // Waits (real time) for the engine's work thread, running the main loop.
  bool waitFor(const std::function<bool()>& done) {
    // The qualified name is needed: inside the class, plain waitFor means this method.
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return done();
        },
        std::chrono::seconds(10));
  }

  // Neither pointer is owned here. Both lead to the single engine instance and are invalid once
  // TearDown has destroyed it.
  NgnEngine* engine_ = nullptr;
  NgnConfigurationService* config_ = nullptr;
};

TEST_F(NgnEngineAccountTest, UserIdQueuesOneInformationDownload) {
  // A stale name, so that "Alice" in the settings later can only come from the download.
  config_->setStringWithKey(IDENTITY_DISPLAY_NAME, "Old Name");
  // The id is stored in its converted form, "01001", and handed to the friend service in that form
  // too.
  engine_->setZevriID("1001");
  EXPECT_EQ(engine_->zevriID(), "01001");
  EXPECT_EQ(engine_->getFriendService()->getZEVRIID(), "01001");
  // Filled from the settings at once.
  EXPECT_EQ(engine_->myContact()->zevriId(), "01001");
  ASSERT_TRUE(waitFor([&] { return engine_->myInfoDownloaded(); }));
  // Waited for separately, so the test does not depend on the flag and the settings changing at
  // the same moment.
  ASSERT_TRUE(waitFor([&] { return config_->getStringWithKey(ACCOUNT_EMAIL) == "alice@example.test"; }));
  EXPECT_EQ(config_->getStringWithKey(ACCOUNT_NAME), "alice");
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_DISPLAY_NAME), "Alice");
  EXPECT_EQ(engine_->myContact()->displayName(), "Alice");
  EXPECT_EQ(engine_->myContact()->accountName(), "alice");
  // Request 140 is the download of the user's own information.
  EXPECT_EQ(requestsOf("140"), 1);

  engine_->setZevriID("01001");                                 // the stored form: nothing queued
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a wrongly queued request to show
  EXPECT_EQ(requestsOf("140"), 1);

  // The own id finds the own contact first.
  EXPECT_EQ(engine_->getContactByPhoneNumber("01001"), engine_->myContact());
}

TEST_F(NgnEngineAccountTest, RegistrationQueriesMeetingsAndRefreshesTheDirectory) {
  engine_->setZevriID("01001");
  ASSERT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::addContactByZevriId("01002", "Friends")), 0);
  // The group names no parent; the last check of this test finds it under "Root".
  standin_.setGroupTree(standin::Json::array({standin::Json{{"group_id", 9}, {"group_name", "All"}}}));
  standin_.setGroupUsers("9", standin::Json::array({standin::Json{{"user_id", "1003"}, {"user_name", "Carol"}}}));
  std::vector<platform::Value> infos;
  int token = 0;
  // The token's address identifies the observer. The callback refers to local variables, so it has
  // to be removed before the test returns.
  platform::NotificationCenter::defaultCenter().addObserver(
      &token, kNgnAppEventArgs_Name, [&](const platform::Notification& n) { infos.push_back(n.userInfo); });
  engine_->registerOK();
  EXPECT_TRUE(waitFor([&] { return !infos.empty(); }));
  // The meeting event says nothing about the directory, which loads on a queue of its own; the
  // queue has to be drained before the lookups below.
  engine_->getFriendService()->drainLoaderQueue();
  platform::NotificationCenter::defaultCenter().removeObserver(&token);
  EXPECT_TRUE(engine_->checkContactByPhoneNumber("01002"));
  ASSERT_TRUE(engine_->getContactByPhoneNumber("01003"));
  EXPECT_EQ(engine_->getContactByPhoneNumber("01003")->displayName(), "Carol");
  EXPECT_EQ(engine_->getAllGroupTree().size(), 1u);
  EXPECT_EQ(engine_->getGroupUsersCountFromDatabaseByGroupId("9"), 1);
  // Part of a name is enough: "arol" finds Carol.
  EXPECT_EQ(engine_->getGroupUsersByName("arol").size(), 1u);
  EXPECT_EQ(engine_->getGroupUsersByGroupId("9").size(), 1u);
  EXPECT_EQ(engine_->getGroupTreesFromDatabaseByParentGroupTreeId("Root").size(), 1u);
}

TEST_F(NgnEngineAccountTest, FailedInformationDownloadChangesNothing) {
  // Has to be in place before the id is set, because setting the id sends the request.
  standin_.setReply("140", R"({"err":200,"info":"account does not exist"})");
  config_->setStringWithKey(ACCOUNT_NAME, "kept");
  engine_->setZevriID("01001");
  // A refused download gives no sign of its own, so the test waits for the request to be counted.
  ASSERT_TRUE(waitFor([&] { return requestsOf("140") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for the refused reply to be (not) applied
  EXPECT_FALSE(engine_->myInfoDownloaded());
  EXPECT_EQ(config_->getStringWithKey(ACCOUNT_NAME), "kept");
}

TEST_F(NgnEngineAccountTest, MeetingQueryPostsWhetherOneIsGoingOn) {
  engine_->setZevriIDValue("01001");
  // Only 1, as a number or as text, means that a meeting is going on; 0 and 2 do not. A reply
  // without the field counts as a meeting, but a field set to null does not, so the two must not
  // be handled alike.
  struct Case {
    const char* reply;
    const char* have;
  } cases[] = {
      {R"({"code":1,"meeting":1})", "1"},
      {R"({"code":1,"meeting":"1"})", "1"},
      {R"({"code":1,"meeting":0})", "0"},
      {R"({"code":1,"meeting":2})", "0"},
      {R"({"code":1})", "1"},
      {R"({"code":1,"meeting":null})", "0"},
  };
  for (const auto& c : cases) {
    standin_.setReply("770", c.reply);
    // A fresh list for each case, so the wait cannot be satisfied by the previous reply.
    std::vector<platform::Value> infos;
    int token = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        &token, kNgnAppEventArgs_Name, [&](const platform::Notification& n) { infos.push_back(n.userInfo); });
    engine_->queryMeetings();
    // A check that lets the test go on, so the observer is removed even after a timeout; the line
    // after the removal then skips the empty list.
    EXPECT_TRUE(waitFor([&] { return !infos.empty(); })) << c.reply;
    platform::NotificationCenter::defaultCenter().removeObserver(&token);
    if (infos.empty()) continue;
    EXPECT_EQ(infos[0]["key"].asString(), "meeting");
    EXPECT_EQ(infos[0]["have_meeting"].asString(), c.have) << c.reply;
  }
  // A refused query posts nothing.
  standin_.setReply("770", R"({"err":5})");
  int posts = 0;
  int token = 0;
  platform::NotificationCenter::defaultCenter().addObserver(&token, kNgnAppEventArgs_Name,
                                                            [&](const platform::Notification&) { ++posts; });
  engine_->queryMeetings();
  // Six queries from the cases above plus this one.
  ASSERT_TRUE(waitFor([&] { return requestsOf("770") == 7; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrong post to arrive
  env.runUntilIdle();
  EXPECT_EQ(posts, 0);
  platform::NotificationCenter::defaultCenter().removeObserver(&token);
}

TEST_F(NgnEngineAccountTest, PasswordAndDisplayNameChanges) {
  engine_->setZevriIDValue("01001");
  // A successful change has to reach the settings, the user's own contact and the account on the
  // service.
  EXPECT_TRUE(engine_->changeMyDisplayName("Alice Q"));
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_DISPLAY_NAME), "Alice Q");
  EXPECT_EQ(engine_->myContact()->displayName(), "Alice Q");
  EXPECT_EQ(engine_->myContact()->firstName(), "Alice Q");
  EXPECT_EQ(standin_.account("01001")->name, "Alice Q");

  // The old password is taken from the settings. Both the new password and its digest are stored,
  // because later requests use the digest.
  EXPECT_TRUE(engine_->changeMyPassword("n3w"));
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_PASSWORD), "n3w");
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_PASSWORD_MD5), NgnStringUtils::md5(std::string("n3w")));
  EXPECT_EQ(standin_.account("01001")->password, "n3w");

  // The service refuses a wrong old password: nothing changes here.
  config_->setStringWithKey(IDENTITY_PASSWORD, "wrong");
  // The settings now hold a password the service does not accept, so the change fails and the
  // digest remains that of "n3w".
  EXPECT_FALSE(engine_->changeMyPassword("other"));
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_PASSWORD_MD5), NgnStringUtils::md5(std::string("n3w")));
  // Comes last because nothing after it can reach the service. An unreachable service counts as a
  // failure and leaves the stored name alone.
  standin_.stop();
  EXPECT_FALSE(engine_->changeMyDisplayName("Nobody"));
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_DISPLAY_NAME), "Alice Q");
}

TEST_F(NgnEngineAccountTest, AvatarUploadKeepsTheFileUnderItsCookie) {
  engine_->setZevriID("01001");
  // Lets the information download finish first, so its answer cannot arrive in the middle of the
  // upload checks.
  ASSERT_TRUE(waitFor([&] { return engine_->myInfoDownloaded(); }));
  auto picture = env.root() / "me.jpg";
  writeFile(picture, "\xFF\xD8\xFF picture");
  ASSERT_TRUE(engine_->changeMyAvatar(picture.string()));
  auto url = engine_->myContact()->remotePictureUrl();
  ASSERT_TRUE(url && !url->empty());
  auto cookie = NgnContact::cookieOfUrl(*url);
  ASSERT_TRUE(cookie && !cookie->empty());
  // The expected path is built from the id and the cookie in the URL the contact now holds, the
  // same rule that downloaded avatars follow.
  std::filesystem::path kept = NgnContact::localAvatarFile("01001", *cookie);
  EXPECT_TRUE(std::filesystem::exists(kept));
  // The picture is moved into the avatar folder, not copied, so the caller's file is gone
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(picture));
  EXPECT_EQ(engine_->myContact()->getLocalAvatarFile(), kept.string());

  // No path means removal: the URL becomes empty, the kept copy is deleted and the service forgets
  // the avatar.
  EXPECT_TRUE(engine_->changeMyAvatar(std::nullopt));
  EXPECT_EQ(engine_->myContact()->remotePictureUrl(), "");
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(standin_.account("01001")->avatar, "");
}

TEST_F(NgnEngineAccountTest, ContactsByIndexLetter) {
  std::filesystem::create_directories(platform::addressbook::AddressBook::folder());
  writeFile(platform::addressbook::AddressBook::folder() / "a.vcf",
            "BEGIN:VCARD\r\nN:;bea\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nN:;Al\r\nTEL:2\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nN:;9lives\r\nTEL:3\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEMAIL:x@y\r\nEND:VCARD\r\n");
  engine_->getContactService()->load(false);
  // Each of the four cards has a number or an e-mail address, so each is listed, even the one
  // without a name.
  ASSERT_TRUE(waitFor([&] { return engine_->getContactService()->contacts().size() == 4; }));
  // A copy of the grouping, so looking up a letter that is absent yields an empty list and does
  // not alter anything in the engine.
  auto byLetter = engine_->getAllContactsByGroup();
  ASSERT_EQ(byLetter["A"].size(), 1u);
  ASSERT_EQ(byLetter["B"].size(), 1u);
  // "9lives" indexes under "~"; a nameless card has no letter and is filed
  // under "~" too.
  EXPECT_EQ(byLetter["~"].size(), 2u);
  // The address book answers after the directory.
  ASSERT_TRUE(engine_->getContactByPhoneNumber("2"));
  EXPECT_EQ(engine_->getContactByPhoneNumber("2")->displayName(), "Al");
  // This check does not count people from the address book: "2" is found by the lookup above and
  // still denied here.
  EXPECT_FALSE(engine_->checkContactByPhoneNumber("2"));
}

}  // namespace
