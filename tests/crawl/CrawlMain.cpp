// The crawl through every screen of the window client (support/Crawler.h):
// Alice at her client, signed in against the peers of tools/run-peers, and
// Bob at his, answering her calls and writing back. It prints the table of
// its findings, the screen classes it did not reach with their reasons
// (unreached.txt), and last "crawl: screens S of T, controls C, findings F".
// It exits 1 when the program ended or a sanitizer reported; with --strict
// also when any finding is left (not mended, nor allowed with its reason in
// allowed.txt) or it reached under 95 % of the program's screen classes.
// 77 when Xvfb, xdotool or the peers' servers are missing. Its pictures and a map of what led where stay in
// build/<preset>/crawl/every-screen/.
//
// Options: --depth N (taps after the tab, 4), --seeds "1 2 3" (one crawl
// each, 1), --rows N (rows tried in each long list, 2), --minutes N (each
// crawl's time, 7), --tap-turned (tap every control in landscape too),
// --only "WAY IN" (only what lies behind that way in, not the tabs; may be
// given more than once).
// tools/crawl runs a deeper crawl with them.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/crawl/support/Answerer.h"
#include "tests/crawl/support/Crawler.h"
#include "tests/crawl/support/ScreenClasses.h"
#include "tests/crawl/support/WaysInChat.h"
#include "tests/crawl/support/WaysInBoard.h"
#include "tests/crawl/support/WaysInContacts.h"
#include "tests/crawl/support/WaysInSettings.h"
#include "tests/crawl/support/WaysInMeetingsReports.h"
#include "tests/journeys/support/Peers.h"
#include "tests/journeys/support/Person.h"
#include "tests/journeys/support/Steps.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSkipped = 77;
const std::string kBobsCard = "Bob's card";
const std::string kBoard = "the board of a call", kDocuments = "the documents of a call";
// A call reaches the other client within this, on a loaded machine too.
constexpr auto kRingBound = 15000ms;
// The peers' start: prosody and the room server take a few seconds alone,
// longer beside other tests.
constexpr int kPeersBoundSeconds = 120;

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// "Class: reason" lines; '#' starts a comment.
std::map<std::string, std::string> readReasons(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return out;
}

// Alice, started again on her home when her client ended or stuck.
class Alice : public crawl::Target {
 public:
  Alice(const journey::Peers& peers, journey::Album& album, std::string work, std::string logs, crawl::Answerer& other)
      : peers_(peers), album_(album), work_(std::move(work)), logs_(std::move(logs)), other_(other) {
    start();
  }
  journey::Person& person() override { return *alice_; }
  void restart() override {
    alice_.reset();
    try {
      start();
    } catch (const journey::Stop& stop) {
      // The crawl may have set the sign-in's network settings to what the
      // peers do not speak (signal compression, the operator's defaults
      // after a reset): the client then cannot sign in as it starts. Its
      // settings forgotten, it starts with the peers' again.
      std::printf("crawl: %.200s; starting again without the settings the crawl made\n", stop.what());
      std::error_code ignored;
      std::filesystem::remove_all(work_ + "/alice/Library/Preferences", ignored);
      start();
    }
  }
  void between() override {
    // A call of Alice's that rings: Bob answers it before the crawl looks
    // at the call's page, so the page is crawled with both in the call.
    journey::Screen s = alice_->screen();
    bool ringing = s.find(journey::Match::containing("ringing").evenCovered()) ||
                   s.find(journey::Match::containing("Calling").evenCovered());
    other_.turn(ringing ? kRingBound : std::chrono::milliseconds(0));
  }
  // Bob's card: his calls ring at Bob's client, where the other side
  // answers; his chat is where he writes back.
  std::vector<std::string> entries() const override {
    std::vector<std::string> all{kBobsCard,
                                 kBoard,
                                 kDocuments,
                                 crawl::kMeetingPopUp,
                                 crawl::kRecentParticipants,
                                 crawl::kMeetingDuration,
                                 crawl::kFacebookPlaces,
                                 crawl::kVideoQuality};
    for (const auto& e : crawl::contactWaysIn()) all.push_back(e);
    for (const auto& e : crawl::settingsWaysIn()) all.push_back(e);
    for (const auto& way : crawl::chatWaysIn()) all.push_back(way);
    return all;
  }
  bool enter(const std::string& entry) override {
    if (crawl::takeChatWayIn(entry, *alice_)) return true;
    if (crawl::enterContacts(*alice_, entry)) return true;
    if (crawl::enterSettings(*alice_, entry)) return true;
    if (crawl::takeWayIn(entry, *alice_, other_.person())) return true;
    if (entry == kBoard) return enter(kBobsCard) && crawl::openBoardInACall(*alice_, other_);
    if (entry == kDocuments) return enter(kBobsCard) && crawl::openDocumentsInACall(*alice_, other_);
    if (entry != kBobsCard) return false;
    if (!openCardQuickly("Bob Baker")) {
      // The Contacts tab keeps the last of its views (a grid, a search):
      // from a new start it shows the list with the company group.
      restart();
      journey::openCard(*alice_, "Bob Baker");
    }
    return true;
  }
  std::vector<std::string> traces() const override { return {alice_->home() + "/itulvex.log", logs_}; }

 private:
  // The card as a person opens it from the Contacts tab's list; false at
  // once when the tab shows something else, where the journeys' step would
  // wait its full time for the list.
  bool openCardQuickly(const std::string& name) {
    using journey::Match;
    journey::Person& p = *alice_;
    try {
      p.tapTab("Contacts");
      for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
        p.tap(Match::containing("title=\"< "));
      auto row = p.lookFor(Match::label(name), 1s);
      if (!row) {
        auto group = p.lookFor(journey::kCompanyGroup, 1s);
        if (!group) return false;
        p.tapAt(group->middleX(), group->middleY());
        row = p.lookFor(Match::label(name), 5s);
      }
      if (!row) return false;
      p.tapAt(row->middleX(), row->middleY());
      return p.lookFor(Match::button("Message"), 5s).has_value();
    } catch (const journey::Stop&) {
      return false;
    }
  }
  void start() {
    journey::Person::Options options;
    options.user = "alice";
    options.home = work_ + "/alice";
    // The Share tab's Facebook stand-in answers, so the crawl reaches its pickers.
    options.environment.push_back("ITULVEX_SOCIAL_STANDIN=1");
    crawl::lendQRCodePicture(options, work_ + "/alice-pictures");
    alice_ = std::make_unique<journey::Person>("alice", peers_, album_, work_, options);
  }
  const journey::Peers& peers_;
  journey::Album& album_;
  std::string work_, logs_;
  crawl::Answerer& other_;
  std::unique_ptr<journey::Person> alice_;
};

struct Arguments {
  crawl::Options options;
  std::vector<unsigned> seeds{1};
  bool strict = false;
};

bool parse(int argc, char** argv, Arguments& a) {
  a.options.depth = 4;
  a.options.rowsPerList = 2;
  a.options.budget = std::chrono::minutes(7);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--strict") {
      a.strict = true;
    } else if (arg == "--tap-turned") {
      a.options.tapTurned = true;
    } else if (arg == "--depth" && value) {
      a.options.depth = std::atoi(argv[++i]);
    } else if (arg == "--rows" && value) {
      a.options.rowsPerList = std::atoi(argv[++i]);
    } else if (arg == "--minutes" && value) {
      a.options.budget = std::chrono::minutes(std::atoi(argv[++i]));
    } else if (arg == "--only" && value) {
      a.options.only.push_back(argv[++i]);
    } else if (arg == "--seeds" && value) {
      a.seeds.clear();
      std::istringstream words(argv[++i]);
      for (unsigned seed; words >> seed;) a.seeds.push_back(seed);
    } else {
      std::fprintf(stderr, "crawl: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  return !a.seeds.empty() && a.options.depth > 0 && a.options.rowsPerList > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fprintf(
        stderr,
        "usage: crawl [--depth N] [--seeds \"1 2\"] [--rows N] [--minutes N] [--tap-turned] [--only \"WAY IN\"] "
        "[--strict]\n");
    return 2;
  }
  for (const char* program : {"Xvfb", "xdotool", "kamailio", "prosody"})
    if (!have(program)) {
      std::printf("crawl: %s is not installed (tools/setup installs it): skipped\n", program);
      return kSkipped;
    }
  const std::string source = ITULVEX_SOURCE_DIR;
  std::string why;
  auto allowed = crawl::readAllowList(source + "/tests/crawl/allowed.txt", &why);
  if (!why.empty()) {
    std::fprintf(stderr, "crawl: %s\n", why.c_str());
    return 2;
  }
  std::string folder = std::string(ITULVEX_BINARY_DIR) + "/crawl/every-screen";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  char pattern[] = "/tmp/itulvex-crawl-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  std::string work = pattern;
  std::printf("crawl: pictures in %s\n", folder.c_str());

  std::vector<crawl::Finding> findings;
  std::set<std::string> reached;
  int controls = 0;
  int status = 0;
  auto started = std::chrono::steady_clock::now();
  try {
    std::string bin = std::filesystem::path(ITULVEX_BINARY).parent_path().string();
    auto peers = journey::Peers::start(bin, folder + "/peers.out", kPeersBoundSeconds, &why);
    if (!peers) throw journey::Stop("the peers did not start: " + why);
    journey::Album album(folder);
    journey::Album bobsAlbum(folder + "/bob");
    std::filesystem::create_directories(bobsAlbum.folder());
    journey::Person::Options bobsOptions;
    bobsOptions.user = "bob";
    auto bobsDesktop = crawl::bobsDesktop(work + "/bob-desktop");
    bobsOptions.environment = bobsDesktop->environment();
    journey::Person bob("bob", *peers, bobsAlbum, work, bobsOptions);
    crawl::Answerer answerer(bob, "Alice Archer");
    Alice alice(*peers, album, work, folder + "/peers", answerer);
    answerer.greet();
    crawl::shareWithAlice(bob, alice.person());
    std::string maps;
    for (unsigned seed : arguments.seeds) {
      crawl::Options options = arguments.options;
      options.seed = seed;
      crawl::Crawler crawler(alice, album, options, allowed);
      crawler.run();
      for (const auto& f : crawler.findings()) {
        bool known = false;
        for (const auto& g : findings)
          known = known || (g.kind == f.kind && g.screen == f.screen && g.control == f.control);
        if (!known) findings.push_back(f);
      }
      reached.insert(crawler.reached().begin(), crawler.reached().end());
      controls += crawler.controlsTapped();
      maps += crawler.map();
      if (crawler.ranOutOfTime()) std::printf("crawl: seed %u ran out of its time\n", seed);
    }
    std::ofstream(folder + "/map.txt") << maps;
  } catch (const journey::Stop& stop) {
    std::printf("crawl: stopped: %s\n", stop.what());
    findings.push_back({"crash", "(crawl)", "-", stop.what(), ""});
  }
  std::filesystem::remove_all(work, ignored);

  auto classes = crawl::screenClasses(source);
  auto reasons = readReasons(source + "/tests/crawl/unreached.txt");
  int shown = 0;
  std::string unreached;
  for (const auto& [name, where] : classes) {
    if (reached.count(name)) {
      ++shown;
      continue;
    }
    auto reason = reasons.find(name);
    unreached += "  " + name + " (" + where.header +
                 "): " + (reason == reasons.end() ? std::string("no reason given") : reason->second) + "\n";
  }
  std::printf("crawl: %zu findings (screen | control | kind | what | picture)\n", findings.size());
  for (const auto& f : findings)
    std::printf("  %s | %s | %s | %.400s | %s\n", f.screen.c_str(), f.control.c_str(), f.kind.c_str(), f.detail.c_str(),
                f.picture.empty() ? "-" : f.picture.c_str());
  std::printf("crawl: screens not reached\n%s", unreached.c_str());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::printf("crawl: %lld s\n", static_cast<long long>(seconds.count()));
  for (const auto& f : findings)
    if (f.kind == "crash") status = 1;
  if (arguments.strict && (!findings.empty() || shown * 100 < int(classes.size()) * 95)) status = 1;
  std::printf("crawl: screens %d of %zu, controls %d, findings %zu\n", shown, classes.size(), controls,
              findings.size());
  std::fflush(stdout);
  return status;
}
