/*
 * Sets up and clears away what one journey stands on: a folder for its pictures, a temporary work
 * folder, the peers, and the people made against those three. SetUp fills them in that order,
 * since the peers log into the picture folder and a person needs them all; TearDown goes the other
 * way. The two helpers at the end compare pictures and count their colours.
 */
#include "tests/journeys/support/Journey.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace journey {

namespace {

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The peers' start: prosody and the room server take a few seconds alone,
// longer beside other journeys.
constexpr int kPeersBoundSeconds = 120;

}  // namespace

void Journey::SetUp() {
  for (const char* program : {"Xvfb", "xdotool", "kamailio", "prosody"})
    if (!have(program)) GTEST_SKIP() << program << " is not installed (tools/setup installs it)";
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string(JOURNEY_PICTURES_DIR) + "/" + info->name();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  album_ = std::make_unique<Album>(folder);
  char pattern[] = "/tmp/itulvex-journey-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  work_ = pattern;
  std::string why;
  std::string bin = std::filesystem::path(ITULVEX_BINARY).parent_path().string();
  peers_ = Peers::start(bin, folder + "/peers.out", kPeersBoundSeconds, &why);
  ASSERT_TRUE(peers_) << why;
  std::printf("journey pictures: %s\n", folder.c_str());
}

// The people go first: a Person keeps a pointer to the peers and a reference to the album, and as
// it ends it copies the log out of its home, which by default lies under work_.
void Journey::TearDown() {
  people_.clear();
  peers_.reset();
  if (!work_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }
}

Person& Journey::person(const std::string& name, const std::string& user, std::vector<std::string> extraArgs) {
  Person::Options options;
  options.user = user;
  options.extraArgs = std::move(extraArgs);
  return person(name, std::move(options));
}

Person& Journey::person(const std::string& name, Person::Options options) {
  people_.push_back(std::make_unique<Person>(name, *peers_, *album_, work_, std::move(options)));
  return *people_.back();
}

// What the new client needs is copied out of p before kept.reset() destroys it, and the old client
// has ended before the new one opens the same home. The old reference dangles afterwards, so
// callers go on with the returned one. Extra arguments are not carried over.
Person& Journey::restart(Person& p) {
  for (auto& kept : people_) {
    if (kept.get() != &p) continue;
    Person::Options options;
    options.home = p.home();
    std::string name = p.name();
    // The same account again: its user is in the home's settings, but the
    // start signs in as a person would.
    options.user = p.user();
    options.environment = p.environment();
    kept.reset();
    kept = std::make_unique<Person>(name, *peers_, *album_, work_, options);
    return *kept;
  }
  throw Stop("no such person");
}

bool differ(const displaytest::Pixels& a, const displaytest::Pixels& b, size_t pixels) {
  if (a.width != b.width || a.height != b.height) return true;
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    if (a.rgb[i] != b.rgb[i] && ++n > pixels) return true;
  return false;
}

// The region is clipped to the picture; one wholly outside it gives 0.
size_t coloursIn(const displaytest::Pixels& p, int x, int y, int w, int h) {
  std::set<unsigned> colours;
  for (int j = std::max(0, y); j < std::min(p.height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(p.width, x + w); ++i) colours.insert(p.at(i, j));
  return colours.size();
}

}  // namespace journey
