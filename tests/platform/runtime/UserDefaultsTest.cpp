/*
 * Exercises the settings store down to its file. A typical case sets values, throws the loaded
 * state away with resetAll() and reads again through the same reference, so the answer has to come
 * from disk. Other checks parse the file directly at the path prefsFile() gives. The cases rely on
 * starting with nothing stored, and later steps in a case build on what earlier ones left.
 */
#include "platform/UserDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test::PlatformTest;

// Holds for names that need no encoding, such as the two used here. For "a/b" this would point
// into a subfolder, while the store writes a%2Fb.plist.
fs::path prefsFile(const std::string& domain) { return paths::library() / "Preferences" / (domain + ".plist"); }

TEST_F(PlatformTest, TypedValuesSurviveARestart) {
  UserDefaults& d = UserDefaults::standard();
  d.set("NETWORK_REALM", "example.org");
  d.set("NETWORK_PCSCF_PORT", 5088);
  d.set("NATT_USE_STUN", true);
  d.set("RATIO", 0.25);
  d.set("BLOB", Data{0, 1, 2, 255});
  d.set("LIST", Array{"a", 1, false});
  d.set("MAP", Dictionary{{"inner", "x"}});

  // d stays in use after this call, so resetAll() has to empty the object in place and let a later
  // read load the file.
  UserDefaults::resetAll();  // what a new process would see
  EXPECT_EQ(d.stringForKey("NETWORK_REALM"), "example.org");
  EXPECT_EQ(d.integerForKey("NETWORK_PCSCF_PORT"), 5088);
  EXPECT_TRUE(d.boolForKey("NATT_USE_STUN"));
  EXPECT_DOUBLE_EQ(d.doubleForKey("RATIO"), 0.25);
  EXPECT_EQ(d.dataForKey("BLOB"), (Data{0, 1, 2, 255}));
  EXPECT_EQ(d.arrayForKey("LIST"), (Array{"a", 1, false}));
  EXPECT_EQ((*d.dictionaryForKey("MAP"))["inner"], Value("x"));
  // The file is an XML property list libplist-readers understand.
  auto onDisk = plist::readFile(prefsFile("standard"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ((*onDisk)["NETWORK_PCSCF_PORT"], Value(5088));
}

TEST_F(PlatformTest, RegisteredDefaultsAreReadButNeverPersisted) {
  UserDefaults& d = UserDefaults::standard();
  d.registerDefaults({{"NETWORK_TRANSPORT", "tcp"}, {"MEDIA_CODECS", -1}});
  EXPECT_EQ(d.stringForKey("NETWORK_TRANSPORT"), "tcp");
  EXPECT_FALSE(d.hasStoredValue("NETWORK_TRANSPORT"));
  d.set("NETWORK_TRANSPORT", "udp");
  EXPECT_EQ(d.stringForKey("NETWORK_TRANSPORT"), "udp");
  d.removeObjectForKey("NETWORK_TRANSPORT");
  EXPECT_EQ(d.stringForKey("NETWORK_TRANSPORT"), "tcp");  // the default shows again
  // This write happens while registered defaults are in force for the other two keys, so neither
  // may slip into the file with it.
  d.set("OTHER", 1);
  auto onDisk = plist::readFile(prefsFile("standard"));
  ASSERT_TRUE(onDisk);
  EXPECT_FALSE(onDisk->contains("MEDIA_CODECS"));
  EXPECT_FALSE(onDisk->contains("NETWORK_TRANSPORT"));
  EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);
  UserDefaults::resetAll();
  EXPECT_TRUE(d.objectForKey("MEDIA_CODECS").isNull());  // registration is per process
  // Unset keys read as null, 0 and false.
  EXPECT_FALSE(d.stringForKey("MISSING"));
  EXPECT_EQ(d.integerForKey("MISSING"), 0);
  EXPECT_FALSE(d.boolForKey("MISSING"));
}

TEST_F(PlatformTest, SuitesAreSeparateFilesAndOneObjectPerName) {
  auto a = UserDefaults::suite("alice@example.org");
  auto again = UserDefaults::suite("alice@example.org");
  EXPECT_EQ(a.get(), again.get());
  a->set("K", "alice");
  UserDefaults::standard().set("K", "global");
  EXPECT_TRUE(fs::exists(prefsFile("alice@example.org")));
  UserDefaults::resetAll();
  EXPECT_EQ(a->stringForKey("K"), "alice");
  EXPECT_EQ(UserDefaults::standard().stringForKey("K"), "global");
  // Must clear both the file and the loaded values, else K would still read as alice from memory.
  a->removePersistentDomain();
  EXPECT_FALSE(fs::exists(prefsFile("alice@example.org")));
  EXPECT_FALSE(a->stringForKey("K"));
}

TEST_F(PlatformTest, ChangeHandlerRunsAfterEachStoredChange) {
  UserDefaults& d = UserDefaults::standard();
  std::vector<std::string> changed;
  d.setChangeHandler([&](const std::string& key) {
    changed.push_back(key);
    // B is exempt because its second notice follows the removal, when nothing is stored under it
    // any more.
    EXPECT_TRUE(d.hasStoredValue(key) || key == "B");  // called outside the lock
  });
  d.set("A", 1);
  d.set("B", 2);
  d.set("A", 1);  // same value: nothing changed
  d.removeObjectForKey("B");
  d.removeObjectForKey("NEVER_SET");  // nothing changed
  d.set("A", "1");                    // another type is a change
  // Four notices for six calls: A set, B set, B removed, then A changed from 1 to the string "1".
  EXPECT_EQ(changed, (std::vector<std::string>{"A", "B", "B", "A"}));
}

TEST_F(PlatformTest, WriteBatchWritesOnceAndOnlyANetChange) {
  UserDefaults& d = UserDefaults::standard();
  d.set("NETWORK_REALM", "example.org");
  auto onDisk = [] {
    auto file = plist::readFile(prefsFile("standard"));
    return file ? (*file)["NETWORK_REALM"] : Value();
  };
  {
    // Reset and set again (what start-up does): the file is left alone.
    UserDefaults::WriteBatch batch(d);
    d.set("NETWORK_REALM", "default.example");
    {
      UserDefaults::WriteBatch inner(d);
      d.set("NETWORK_REALM", "nested.example");
    }
    EXPECT_EQ(onDisk(), Value("example.org"));  // nothing written until the outermost ends
    // Back at the value from before the batch, so the net change is nothing and the end of the
    // batch owes no write.
    d.set("NETWORK_REALM", "example.org");
    // Acts as a marker: a write when the batch closes would replace this text with a readable
    // list. The temporary stream closes with this statement, before the batch's destructor runs.
    std::ofstream(prefsFile("standard")) << "not a property list";
  }
  EXPECT_FALSE(plist::readFile(prefsFile("standard")));  // untouched: no write was due
  {
    UserDefaults::WriteBatch batch(d);
    d.set("NETWORK_REALM", "other.example");
    d.set("NETWORK_PCSCF_PORT", 5088);
  }
  EXPECT_EQ(onDisk(), Value("other.example"));
  UserDefaults::resetAll();
  EXPECT_EQ(d.integerForKey("NETWORK_PCSCF_PORT"), 5088);
}

TEST_F(PlatformTest, KilledBetweenWriteAndRenameLeavesTheOldFile) {
  UserDefaults& d = UserDefaults::standard();
  d.set("IDENTITY_IMPI", "old");
  // The child gets its own copy of the store and of the hook setting, so the hook set below does
  // not touch the parent's later write.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new content is fully written aside; the process dies before the
    // rename puts it in place.
    files::setBeforeRenameHookForTesting([](const fs::path&) { ::kill(::getpid(), SIGKILL); });
    d.set("IDENTITY_IMPI", "new");
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // SIGKILL shows the hook was reached; had the write skipped it, the child would have left
  // through _exit(0).
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // The parent still holds "old" in memory, so without this the next check would say nothing about
  // the file.
  UserDefaults::resetAll();
  EXPECT_EQ(d.stringForKey("IDENTITY_IMPI"), "old");
  // The next write succeeds beside the stray temporary.
  d.set("IDENTITY_IMPI", "newer");
  UserDefaults::resetAll();
  EXPECT_EQ(d.stringForKey("IDENTITY_IMPI"), "newer");
}

TEST_F(PlatformTest, UnreadableFileIsSetAsideNotOverwritten) {
  fs::create_directories(prefsFile("standard").parent_path());
  const std::string torn = "<?xml version=\"1.0\"?><plist><dict><key>A</key><str";
  { std::ofstream(prefsFile("standard")) << torn; }
  UserDefaults::resetAll();
  UserDefaults& d = UserDefaults::standard();
  EXPECT_TRUE(d.dictionaryRepresentation().empty());
  EXPECT_TRUE(env.logContains("cannot read"));
  // Saving now replaces standard.plist, so the torn bytes must survive, unchanged, in
  // standard.plist.corrupt.
  d.set("A", "fresh");
  auto kept = files::readAll(fs::path(prefsFile("standard")).concat(".corrupt"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, torn);
  UserDefaults::resetAll();
  EXPECT_EQ(d.stringForKey("A"), "fresh");
}

TEST_F(PlatformTest, ValuesWithoutAPropertyListFormAreRefused) {
  UserDefaults& d = UserDefaults::standard();
  d.set("GOOD", 1);
  d.set("BAD", Array{1, Value(), 3});  // a null inside
  EXPECT_FALSE(d.hasStoredValue("BAD"));
  EXPECT_TRUE(env.logContains("refusing value"));
  UserDefaults::resetAll();
  EXPECT_EQ(d.integerForKey("GOOD"), 1);
}

TEST_F(PlatformTest, WriteFailureIsReportedNotFatal) {
  // A plain file where the folder should be: the write fails, the values
  // stay in memory and synchronize reports false.
  std::ofstream(env.home() / "not-a-folder") << "x";
  UserDefaults d("blocked", env.home() / "not-a-folder" / "blocked.plist");
  d.set("K", "v");
  EXPECT_EQ(d.stringForKey("K"), "v");
  EXPECT_FALSE(d.synchronize());
  EXPECT_TRUE(env.logContains("cannot save"));
}

TEST_F(PlatformTest, PreferencesFilesArePrivateAndKeepAChangedMode) {
  UserDefaults& d = UserDefaults::standard();
  d.set("IDENTITY_PASSWORD", "secret");
  const fs::path file = prefsFile("standard");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A save renames a new file into place, so the mode has to be carried over from the old one:
  // 0640 must not fall back to the 0600 of a first save.
  d.set("IDENTITY_PASSWORD", "other");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(PlatformTest, DomainNamesStayInsideThePreferencesFolder) {
  struct Case {
    const char* domain;
    const char* file;
  };
  // Slashes become %2F and a leading dot %2E, so "../../escape" is one file name and its remaining
  // dots cannot climb. An empty name becomes a lone "%" rather than a bare ".plist".
  const Case cases[] = {
      {"alice@example.org", "alice@example.org.plist"},
      {"../../escape", "%2E.%2F..%2Fescape.plist"},
      {"a/b", "a%2Fb.plist"},
      {"", "%.plist"},
  };
  for (const Case& c : cases) {
    auto d = UserDefaults::suite(c.domain);
    d->set("K", 1);
    EXPECT_TRUE(fs::exists(paths::library() / "Preferences" / c.file)) << c.domain;
  }
  // Unencoded, the two steps up from Library/Preferences would have ended here.
  EXPECT_FALSE(fs::exists(env.home() / "escape.plist"));
}

}  // namespace
}  // namespace platform
