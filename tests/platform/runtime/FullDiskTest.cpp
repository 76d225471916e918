// The platform's writers on a real full disk (a small tmpfs as the home):
// a refused write is reported, what was there before stays whole, nothing
// is left half-written, and writing works again once there is room.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/SmallDisk.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.echoLog(false);
    disk_ = std::make_unique<itulvex::test::SmallDisk>(env_.home());
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
    UserDefaults::resetAll();  // the domains' files are on the small disk now
  }
  void TearDown() override {
    log::setSink({});
    UserDefaults::resetAll();
    disk_.reset();
  }

  // Files in `folder` whose name starts with ".", the writers' temporaries.
  static int temporaries(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().filename().string().rfind(".", 0) == 0 && entry.path().filename() != ".filler") ++n;
    }
    return n;
  }

  test::PlatformTestEnv env_;
  std::unique_ptr<itulvex::test::SmallDisk> disk_;
};

// One store: writes `value` to its file (false when refused) and the file it
// keeps.
struct Store {
  const char* name;
  std::function<bool(const std::string& value)> write;
  std::function<fs::path()> file;
  std::function<std::string()> stored;  // what a fresh reader of the file sees
};

TEST_F(FullDisk, EveryStoreReportsTheRefusalKeepsItsFileAndRecovers) {
  const std::string small = "before";
  const std::string big(64 * 1024, 'x');  // needs blocks the full disk has not got
  auto plistValue = [](const fs::path& file) {
    auto v = plist::readFile(file);
    return v && v->isDictionary() ? (*v)["K"].asString() : std::string("<unreadable>");
  };
  const Store stores[] = {
      {"user defaults", [](const std::string& v) { return UserDefaults::standard().set("K", v); },
       [] { return paths::library() / "Preferences" / "standard.plist"; },
       [&] { return plistValue(paths::library() / "Preferences" / "standard.plist"); }},
      {"property list",
       [](const std::string& v) { return plist::writeFile(paths::documents() / "servers.plist", Dictionary{{"K", v}}); },
       [] { return paths::documents() / "servers.plist"; },
       [&] { return plistValue(paths::documents() / "servers.plist"); }},
      {"file", [](const std::string& v) { return files::writeAtomically(paths::documents() / "note.txt", v); },
       [] { return paths::documents() / "note.txt"; },
       [] { return files::readAll(paths::documents() / "note.txt").value_or("<unreadable>"); }},
  };
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    ASSERT_TRUE(store.write(small));
    ASSERT_TRUE(disk_->fill());
    EXPECT_FALSE(store.write(big));
    EXPECT_EQ(store.stored(), small);  // the old file, whole
    EXPECT_EQ(temporaries(store.file().parent_path()), 0);
    disk_->release();
    EXPECT_TRUE(store.write(big));
    EXPECT_EQ(store.stored(), big);
    ASSERT_TRUE(store.write(small));  // room again for the next store
  }
}

TEST_F(FullDisk, SettingsKeepARefusedValueAndSaveItWithTheNextWrite) {
  UserDefaults& d = UserDefaults::standard();
  ASSERT_TRUE(d.set("NETWORK_REALM", "old.example.org"));
  ASSERT_TRUE(disk_->fill());
  EXPECT_FALSE(d.set("NETWORK_REALM", std::string(32 * 1024, 'n')));
  EXPECT_NE(d.lastWriteError().find("No space left on device"), std::string::npos) << d.lastWriteError();
  EXPECT_FALSE(d.synchronize());
  // Setting the same value again tries the write again, and still says so.
  EXPECT_FALSE(d.set("NETWORK_REALM", std::string(32 * 1024, 'n')));
  EXPECT_EQ(d.stringForKey("NETWORK_REALM")->size(), 32u * 1024);  // the caller's value is kept meanwhile

  disk_->release();
  EXPECT_TRUE(d.set("OTHER", 1));  // any later write saves the kept value too
  EXPECT_TRUE(d.lastWriteError().empty());
  UserDefaults::resetAll();  // a new start reads the file
  EXPECT_EQ(d.stringForKey("NETWORK_REALM")->size(), 32u * 1024);
  EXPECT_EQ(d.integerForKey("OTHER"), 1);
}

TEST_F(FullDisk, ASettingsFileThatCannotBeReadIsNeitherMovedAsideNorOverwritten) {
  // A folder where the file should be reads as an I/O failure, not as bad
  // contents: it stays, and values set meanwhile stay in memory.
  fs::path file = paths::library() / "Preferences" / "standard.plist";
  fs::create_directories(file);
  UserDefaults::resetAll();
  UserDefaults& d = UserDefaults::standard();
  EXPECT_FALSE(d.set("K", "v"));
  EXPECT_EQ(d.stringForKey("K"), "v");
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
}

TEST_F(FullDisk, APictureTheAlbumCannotTakeLeavesNoPartOfItBehind) {
  // The album is the pictures folder: put it on the small disk too.
  ::setenv("XDG_PICTURES_DIR", (env_.home() / "Pictures").c_str(), 1);
  fs::path picture = env_.root() / "picture.png";  // off the small disk
  ASSERT_TRUE(files::writeAtomically(picture, std::string(96 * 1024, 'p')));
  ASSERT_TRUE(disk_->fill());
  EXPECT_FALSE(album::saveImage(picture));
  EXPECT_TRUE(album::contents().empty());
  disk_->release();
  EXPECT_TRUE(album::saveImage(picture));
  ASSERT_EQ(album::contents().size(), 1u);
  EXPECT_EQ(fs::file_size(album::contents()[0]), 96u * 1024);
}

TEST_F(FullDisk, TheLogFileDropsLinesWithoutBlockingAndSaysSoOnceThereIsRoom) {
  fs::path file = env_.home() / "itulvex.log";
  ASSERT_TRUE(log::appendToFile(file.string()));
  log::line("first line");
  ASSERT_TRUE(disk_->fill());
  const std::string filler(200, 'l');
  for (int i = 0; i < 200; ++i) log::line(filler);  // about 40 kB: more than the page it has
  disk_->release();
  log::line("back again");
  std::string text = files::readAll(file).value_or("");
  EXPECT_EQ(text.rfind("first line\n", 0), 0u);
  // The last lines: the note naming the dropped lines, then the new line.
  const std::string tail = " log lines dropped: No space left on device)\nback again\n";
  ASSERT_GT(text.size(), tail.size());
  ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
  size_t open = text.rfind("\n(");
  ASSERT_NE(open, std::string::npos);
  int dropped = std::stoi(text.substr(open + 2));
  EXPECT_GT(dropped, 100);
  EXPECT_LE(dropped, 200);
  // Every line in the file is whole but at most the one cut short when the
  // disk filled, which is ended before the note.
  size_t start = 0, torn = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string one = text.substr(start, nl - start);
    bool whole = one == "first line" || one == filler || one == "back again" ||
                 (one.rfind("(", 0) == 0 && one.find(" log lines dropped: ") != std::string::npos);
    if (!whole) ++torn;
    start = nl + 1;
  }
  EXPECT_LE(torn, 1u);
}

}  // namespace
}  // namespace platform
