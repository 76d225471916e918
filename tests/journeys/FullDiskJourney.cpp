// Alice starts her client on a full disk (a small file system over her
// documents folder, where the databases live, filled up): her contacts and
// the company directory show as they were stored, the Contacts tab says the
// disk has no room for them, and the contacts database is still in her
// home afterwards. Once there is room again the note goes by itself.
// Mounting the small file system needs root (CI runs as root); elsewhere
// the journey is skipped.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/SmallDisk.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

constexpr char kStorageFull[] = "Not enough storage space: the contacts cannot be saved.";

// The contacts databases in the documents folder, with their sizes.
std::vector<std::pair<std::string, uintmax_t>> contactDatabases(const fs::path& documents) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(documents, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("contact", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == ".db")
      out.emplace_back(name, entry.file_size(ec));
  }
  return out;
}

TEST_F(Journey, ContactsKeptOnAFullDisk) {
  const std::string home = work() + "/alice";
  itulvex::test::SmallDisk disk(home + "/Documents", "8m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Person::Options options;
  options.user = "alice";
  options.home = home;
  Person* alice = &person("alice", options);
  alice->tapTab("Contacts");
  alice->waitFor(kCompanyGroup.evenCovered(), 60s);
  ASSERT_EQ(alice->quit(), 0);
  const auto stored = contactDatabases(disk.folder());
  ASSERT_EQ(stored.size(), 1u) << "one contacts database after the first start";
  ASSERT_GT(stored[0].second, 0u);

  ASSERT_TRUE(disk.fill());
  alice = &restart(*alice);
  alice->tapTab("Contacts");
  alice->waitFor(Match::text(kStorageFull).evenCovered(), 30s);
  alice->waitFor(kCompanyGroup.evenCovered(), 10s);
  alice->tap(kCompanyGroup);
  alice->waitFor(Match::label("Bob Baker"));
  alice->picture("directory-on-a-full-disk");
  ASSERT_EQ(alice->quit(), 0);
  const auto kept = contactDatabases(disk.folder());
  ASSERT_EQ(kept.size(), 1u) << "the contacts database is kept";
  EXPECT_EQ(kept[0].first, stored[0].first);
  EXPECT_GT(kept[0].second, 0u);

  // Room again: the note goes once the directory is stored again.
  alice = &restart(*alice);
  alice->tapTab("Contacts");
  alice->waitFor(Match::text(kStorageFull).evenCovered(), 30s);
  disk.release();
  alice->waitGone(Match::text(kStorageFull).evenCovered(), 60s);
  alice->waitFor(kCompanyGroup.evenCovered(), 10s);
  alice->picture("directory-with-room-again");
}

}  // namespace
}  // namespace journey
