// The application's home is the user's only: what a fresh engine makes
// there (folders, the history database and its write-ahead log, settings)
// and what an earlier run left readable to others.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "platform/UserDefaults.h"
#include "platform/addressbook/AddressBook.h"
#include "tests/engine/storage/StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Every folder and file under `root` (itself included) whose mode lets
// anyone but the owner in, as "path mode" lines.
std::vector<std::string> openToOthers(const fs::path& root) {
  std::vector<std::string> found;
  auto check = [&](const fs::path& p) {
    if (fs::is_symlink(p)) return;
    unsigned mode = modeOf(p);
    unsigned wanted = fs::is_directory(p) ? 0700u : 0600u;
    if (mode != wanted) {
      char text[8];
      std::snprintf(text, sizeof text, "%o", mode);
      found.push_back(p.string() + " " + text);
    }
  };
  check(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  return found;
}

class EngineHomeModesTest : public storage_test::Env {};

TEST_F(EngineHomeModesTest, AFreshHomeIsTheUsersOnly) {
  NgnEngine engine{NgnEngine::Options{}};
  ASSERT_TRUE(engine.start());
  ASSERT_TRUE(engine.getHistoryService()->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "0123", "hello")));
  platform::UserDefaults::standard().set("IDENTITY_PASSWORD", "secret");
  ASSERT_TRUE(platform::UserDefaults::standard().synchronize());

  fs::path database = engine.getStorageService()->databasePath();
  fs::path wal = database;
  wal += "-wal";
  // The files this test is about exist, so the walk below covers them.
  ASSERT_TRUE(fs::exists(database));
  ASSERT_TRUE(fs::exists(wal));
  ASSERT_TRUE(fs::is_directory(documents() / "Vantrelmore" / "root" / "media"));
  ASSERT_TRUE(fs::is_directory(documents() / "avatar"));
  ASSERT_TRUE(fs::is_directory(home_ / "Library" / "Preferences"));
  // The address book's folder, as the contacts service opens it.
  ASSERT_TRUE(platform::addressbook::AddressBook::create());
  ASSERT_TRUE(fs::is_directory(home_ / "Library" / "AddressBook"));
  EXPECT_EQ(openToOthers(home_), std::vector<std::string>{});

  // A database made while running (another account signs in) is private
  // from the start, its write-ahead log too.
  engine.setProfile(std::string("0456@realm.example"));
  ASSERT_TRUE(engine.getHistoryService()->addEvent(NgnHistoryEvent::createSMSEventWithStatus(2, "0789", "hi")));
  fs::path second = engine.getStorageService()->databasePath();
  ASSERT_NE(second, database);
  fs::path secondWal = second;
  secondWal += "-wal";
  ASSERT_TRUE(fs::exists(secondWal));
  EXPECT_EQ(modeOf(second), 0600u);
  EXPECT_EQ(modeOf(secondWal), 0600u);
  EXPECT_EQ(openToOthers(home_), std::vector<std::string>{});
  engine.stop();
}

TEST_F(EngineHomeModesTest, AnExistingHomeIsTightenedAtStart) {
  // As an earlier version left it: folders 0755, files 0644.
  const fs::path media = documents() / "Vantrelmore" / "root" / "media";
  fs::create_directories(media);
  fs::create_directories(documents() / "avatar");
  fs::create_directories(home_ / "Library" / "Preferences");
  fs::create_directories(home_ / "Library" / "Caches" / "thumbs");
  const fs::path files[] = {media / "holiday.png", documents() / "avatar" / "0042.7",
                            home_ / "Library" / "Preferences" / "standard.plist",
                            home_ / "Library" / "Caches" / "thumbs" / "a.jpg"};
  for (const fs::path& file : files) {
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms(0644));
  }
  for (const fs::path& folder : {home_, documents(), media, home_ / "Library" / "Caches"}) {
    fs::permissions(folder, fs::perms(0755));
  }
  // A link to a file outside the home is neither followed nor changed.
  const fs::path outside = env_.root() / "outside.txt";
  std::ofstream(outside) << "not ours";
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, documents() / "link");

  NgnEngine engine{NgnEngine::Options{}};
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(openToOthers(home_), std::vector<std::string>{});
  for (const fs::path& file : files) EXPECT_EQ(modeOf(file), 0600u) << file;
  EXPECT_EQ(modeOf(outside), 0644u);
  EXPECT_EQ(std::ifstream(media / "holiday.png").get(), 'x');  // tightened, not rewritten
  engine.stop();
}

// The documents folder of the home is walked once, with the home; one kept
// elsewhere is still tightened on its own.
TEST_F(EngineHomeModesTest, ADocumentsFolderOutsideTheHomeIsTightenedToo) {
  const fs::path outsideDocuments = env_.root() / "documents-elsewhere";
  const fs::path attachment = outsideDocuments / "avatar" / "0042.7";
  fs::create_directories(attachment.parent_path());
  std::ofstream(attachment) << "x";
  fs::permissions(attachment, fs::perms(0644));
  fs::permissions(outsideDocuments, fs::perms(0755));

  NgnEngine::Options options;
  options.documents = outsideDocuments;
  NgnEngine engine{options};
  ASSERT_TRUE(engine.start());
  EXPECT_EQ(openToOthers(outsideDocuments), std::vector<std::string>{});
  EXPECT_EQ(modeOf(attachment), 0600u);
  engine.stop();
}

}  // namespace
