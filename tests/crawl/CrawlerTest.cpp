// The crawler's own test. Its checks on screens as the window lists them
// (a table of lists, each with the faults it must give), then a whole crawl
// through a small program (fixture/CrawlFixture.cpp) whose screens hold one
// planted fault each beside screens that are sound: each fault is found, on
// its screen, and nothing is found on the sound ones.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/crawl/support/Checks.h"
#include "tests/crawl/support/Crawler.h"
#include "tests/crawl/support/ScreenClasses.h"

namespace {

using namespace std::chrono_literals;

// Builds a Screen from text alone, with no window open. The two header lines are the same for
// every case, a 768x1024 portrait screen and one key window, so `views` holds only the indented
// view lines, each ended by a newline. Every call writes the same file over, so a list is read
// back before the next is made.
journey::Screen listed(const std::string& views) {
  std::string path = testing::TempDir() + "/crawler-test-list.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(("screen 768x1024 scale 1 origin 0,0 portrait still frame 3\nwindow level 0 key\n" + views).c_str(), f);
  // Closing writes out what stdio still buffers; a read before it could find the file empty or cut
  // short.
  std::fclose(f);
  return journey::Screen::read(path);
}

// Keeps the order of the flaws and drops everything but kind and subject, so a case can state its
// faults as plain strings such as "small-text Label "tiny"".
std::vector<std::string> kinds(const std::vector<crawl::Flaw>& flaws) {
  std::vector<std::string> out;
  for (const auto& f : flaws) out.push_back(f.kind + " " + f.subject);
  return out;
}

TEST(CrawlerAllowList, AnEntryCoversItsControlAndTheSameNamesNumberedAfterIt) {
  const crawl::Allowed entry{"inert", "Home", "Row \"Review\"", "why"};
  struct Case {
    std::string screen, control;
    bool allowed;
  };
  // The number after the name must be " #" with digits up to the end: "#12" passes, a bare "#" and
  // "#2b" do not. "Reviews" shows that sharing a beginning is not enough without a star.
  const Case cases[] = {
      {"Home", "Row \"Review\"", true},
      {"Home", "Row \"Review\" #2", true},
      {"Home", "Row \"Review\" #12", true},
      {"Home", "Row \"Review\" #", false},
      {"Home", "Row \"Review\" #2b", false},
      {"Home", "Row \"Reviews\"", false},
      {"Other", "Row \"Review\" #2", false},
  };
  // The kind stays "inert" here, so these rows vary only the screen and the control; the line
  // after the loop varies the kind.
  for (const auto& c : cases)
    EXPECT_EQ(crawl::allows(entry, {"inert", c.screen, c.control, "", ""}), c.allowed) << c.screen << " " << c.control;
  EXPECT_FALSE(crawl::allows(entry, {"cut", "Home", "Row \"Review\"", "", ""})) << "another kind";
  EXPECT_TRUE(crawl::allows({"inert", "*", "*", "why"}, {"inert", "Any", "Button \"X\"", "", ""}));
}

TEST(CrawlerChecks, FindTheFaultsAListShowsAndNoneOnASoundOne) {
  // An empty `found` means the list must give no flaw at all, so a sound layout is tested as
  // strictly as a faulty one.
  struct Case {
    const char* what;
    std::string views;
    std::vector<std::string> found;
  };
  const std::string screen = "  View 0,0 768x1024 screen=Home\n";
  // Several cases turn on a few pixels. Button A spans x 10 to 110 and B starts at 60, so they
  // overlap by 50. The label "Wide" has a frame reaching x 310, over button B at 200, but its ink
  // ends at 50 and nothing is reported; the ink of "Long" runs to 260, past button C's left edge
  // at 200, and is. A covered button is no fault under a view as large as the screen, yet is one
  // under a strip 44 high.
  const std::vector<Case> cases = {
      {"sound", screen + "    Button 10,10 100x40 title=\"A\" taps font=15 ink=40,24 20x12\n"
                         "    Label 10,60 300x20 text=\"Name\" font=17 ink=10,62 50x15\n",
       {}},
      {"buttons over each other",
       screen + "    Button 10,10 100x40 title=\"A\" taps\n    Button 60,10 100x40 title=\"B\" taps\n",
       {"overlap Button \"A\" and Button \"B\""}},
      {"a label's frame under a button is no fault, its ink is",
       screen + "    Label 10,10 300x40 text=\"Wide\" font=17 ink=10,20 40x15\n    Button 200,10 100x40 title=\"B\" taps\n"
                "    Label 10,60 300x40 text=\"Long\" font=17 ink=10,70 250x15\n    Button 200,60 100x40 title=\"C\" taps\n",
       {"overlap Label \"Long\" and Button \"C\""}},
      {"a pop-over's backdrop over the screen",
       screen + "    Button 10,10 100x40 covered under=3 title=\"A\" taps\n"
                "  View 0,0 768x1024\n    Button 20,20 300x300 title=\"In the pop-over\" taps\n",
       {}},
      {"a strip over a bar's button",
       screen + "    Button 680,7 76x30 covered under=2 title=\"Create\" taps\n  View 0,0 768x44\n",
       {"covered Button \"Create\""}},
      {"a cell's view takes the tap for its button",
       screen + "    Cell 0,100 768x30 taps\n      View 0,100 768x30\n      Button 0,100 30x30 covered under=3 title=\"\" taps\n",
       {}},
      {"text cut, too small, boxes", screen + "    Label 10,10 50x20 text=\"Alice Archer\" font=17 ink=10,12 48x15 cut\n"
                                              "    Label 10,40 300x20 text=\"tiny\" font=6 ink=10,42 20x5\n"
                                              "    Label 10,70 300x20 text=\"x\" font=17 ink=10,72 20x15 missing-glyphs=1\n",
       {"cut Label \"Alice Archer\"", "small-text Label \"tiny\"", "missing-glyph Label \"x\""}},
      {"a video picture under its page's controls is no fault; a titled button wholly under another is",
       screen + "    ImageScrollView 0,0 768x1024 taps\n      ImageView 0,0 768x1024\n"
                "    Button 20,200 60x40 title=\"Snap\" taps\n    Label 170,50 300x30 text=\"Bob Baker\" font=24 ink=170,52 150x26\n"
                "    Button 300,500 200x100 title=\"Big\" taps\n    Button 320,520 60x40 title=\"Small\" taps\n",
       {"overlap Button \"Big\" and Button \"Small\""}},
      {"a message's banner slides over the bar's title; its own words and picture still must not meet",
       screen + "    Label 367,8 35x20 text=\"Info\" font=17 ink=367,10 35x18\n"
                "    Banner 0,0 768x28 title=\"0102(Bob Baker) :\" taps\n"
                "      Label 50,2 300x20 text=\"0102(Bob Baker) :\" font=15 ink=50,4 150x14\n"
                "      Label 60,2 300x20 text=\"Hello\" font=15 ink=60,4 40x14\n",
       {"overlap Label \"0102(Bob Baker) :\" and Label \"Hello\""}},
      {"off the window", screen + "    Button 700,10 68x40 outside title=\"Far\" taps\n", {"outside Button \"Far\""}},
      {"alerts that say nothing, and one that does",
       "  AlertView 200,400 300x150 title=\"\" message=\"\" buttons=[\"OK\"]\n"
       "  ActionSheet 200,600 300x150 title=\"\" buttons=[\"Delete\"]\n"
       "  AlertView 200,100 300x150 title=\"Saved\" message=\"\" buttons=[\"OK\"]\n",
       {"empty-alert AlertView", "empty-alert ActionSheet"}},
  };
  for (const Case& c : cases) {
    journey::Screen s = listed(c.views);
    // A list that does not parse ends the whole test here, since its flaws would say nothing about
    // the checks; a wrong result below only fails its own case and the loop goes on.
    ASSERT_TRUE(s.valid) << c.what;
    // The lists are compared in order, so a case with several faults must name them in the order
    // checkScreen gives them.
    auto found = kinds(crawl::checkScreen(s));
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST(CrawlerChecks, ScreenClassesAreTheProgramsViewControllersThatItMakes) {
  auto classes = crawl::screenClasses(ITULVEX_SOURCE_DIR);
  // A screen of each folder, a container of the screen layer, and none of
  // the bases only ever derived from.
  for (const char* made : {"ChatViewController", "WhiteBoardViewController", "NavigationController", "LoginViewController"})
    EXPECT_TRUE(classes.count(made)) << made;
  // The full crawl measures its share of reached screens against this same list, so a base class
  // in it would count as a screen not reached.
  for (const char* base : {"ViewController", "CallPage", "ChatMediaViewer"}) EXPECT_FALSE(classes.count(base)) << base;
  EXPECT_GT(classes.size(), 40u);
}

// An allow-list entry names its subject whole, any ("*"), or by the start of
// its name ("BaloonCell*": every row of a message list); the kind and the
// screen must match too.
TEST(CrawlerChecks, AllowListEntriesMatchTheirSubjectWholeByItsStartOrAroundAStar) {
  // Detail and picture stay empty: an allow-list entry has no field to match them against.
  const crawl::Finding row{"inert", "ChatViewController", "BaloonCell tag 3", "", ""};
  // With a star in the middle, the text before it and the text after it must both fit without
  // sharing characters. "BaloonCell * 3" fits "BaloonCell tag 3", but "BaloonCell tag 3* 3" needs
  // 16 characters before the star and 2 after it, 18 in all, while the subject has only 16.
  struct Case {
    crawl::Allowed entry;
    bool allows;
  } cases[] = {
      {{"inert", "ChatViewController", "BaloonCell tag 3", ""}, true},
      {{"inert", "ChatViewController", "BaloonCell tag 1", ""}, false},
      {{"inert", "ChatViewController", "BaloonCell*", ""}, true},
      {{"inert", "ChatViewController", "BaloonCell tag 3 and more*", ""}, false},
      {{"inert", "ChatViewController", "Baloon", ""}, false},
      {{"inert", "*", "*", ""}, true},
      {{"inert", "MessagesViewController", "BaloonCell*", ""}, false},
      {{"overlap", "ChatViewController", "BaloonCell*", ""}, false},
      {{"inert", "ChatViewController", "BaloonCell * 3", ""}, true},
      {{"inert", "ChatViewController", "BaloonCell * 4", ""}, false},
      {{"inert", "ChatViewController", "Bubble * 3", ""}, false},
      {{"inert", "ChatViewController", "BaloonCell tag 3* 3", ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(crawl::allows(c.entry, row), c.allows)
        << c.entry.kind << " | " << c.entry.screen << " | " << c.entry.subject;
}

// The fixture program at a private X server, started again after it ended.
class FixtureTarget : public crawl::Target {
 public:
  FixtureTarget(journey::Album& album, std::string work) : album_(album), work_(std::move(work)) { start(); }
  // The reference lasts only until restart(), which destroys this person and makes another.
  journey::Person& person() override { return *person_; }
  // The screens are read first, while the old program is still there to list them. The name starts
  // 7 characters after the match, the length of "screen=", and runs to the next space:
  // "screen=Home taps" gives "Home". With no space after it, the length is larger than what is
  // left and substr stops at the end of the text.
  void restart() override {
    // The screens shown when the crawl gave up on a way out.
    for (const auto& v : person_->screen().views)
      if (auto at = v.facts.find("screen="); at != std::string::npos)
        stuckOn.insert(v.facts.substr(at + 7, v.facts.find(' ', at) - at - 7));
    // The old person goes before the new one is made. Assigning in start() alone would construct
    // the second while the first still lived, both with the same home folder.
    person_.reset();
    start();
  }
  // Gathers names over all restarts and is never cleared; the test reads it once the crawl is
  // over.
  std::set<std::string> stuckOn;

 private:
  void start() {
    journey::Person::Options options;
    options.program = CRAWL_FIXTURE;
    options.ready = "crawl fixture: ready";
    // The same folder at every start, so whatever the program keeps there is met again after a
    // restart.
    options.home = work_ + "/fixture";
    person_ = std::make_unique<journey::Person>("fixture", album_, work_, options);
  }
  journey::Album& album_;
  std::string work_;
  std::unique_ptr<journey::Person> person_;
};

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(Crawler, FindsEachPlantedFaultAndNothingOnSoundScreens) {
  for (const char* program : {"Xvfb", "xdotool"})
    if (!have(program)) GTEST_SKIP() << program << " is not installed (tools/setup installs it)";
  std::string folder = std::string(ITULVEX_BINARY_DIR) + "/crawl/fixture";
  std::error_code ignored;
  // Pictures of an earlier run must go, or the check below that each finding's picture exists
  // could pass on an old one.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  // An array and not a pointer to a literal, because mkdtemp writes the name it made over the X's;
  // from then on `pattern` is the folder's path.
  char pattern[] = "/tmp/itulvex-crawler-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  journey::Album album(folder);
  crawl::Options options;
  options.depth = 3;
  options.budget = 240s;
  std::vector<crawl::Finding> findings;
  std::set<std::string> reached;
  {
    // The inner block ends the fixture program before its work folder is removed; findings and
    // reached screens are copied out because the crawler ends with it.
    FixtureTarget target(album, pattern);
    // The allow list is empty, so no finding can be excused.
    crawl::Crawler crawler(target, album, options, {});
    crawler.run();
    findings = crawler.findings();
    reached = crawler.reached();
    // The trap takes a new start; the folding screen is left by unfolding
    // it again, as a person would.
    EXPECT_TRUE(target.stuckOn.count("TrapScreen"));
    EXPECT_FALSE(target.stuckOn.count("FoldingScreen"));
    std::printf("%s%s", crawler.table().c_str(), crawler.map().c_str());
    // A crawl cut off by its budget could miss faults merely for lack of time.
    EXPECT_FALSE(crawler.ranOutOfTime());
  }
  std::filesystem::remove_all(pattern, ignored);

  std::vector<std::string> got;
  for (const auto& f : findings) got.push_back(f.kind + " on " + f.screen);
  // The order of discovery depends on the crawl's path, so the findings are sorted, and `want` has
  // to be written in sorted order too. Comparing whole vectors also makes a fault reported twice
  // on one screen fail.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {"empty-alert on alert \"\"", "inert on DeadScreen", "missing-glyph on GlyphScreen",
                                   "no-way-back on TrapScreen", "overlap on OverlapScreen"};
  EXPECT_EQ(got, want);
  for (const auto& f : findings) {
    if (f.kind == "inert") {
      EXPECT_EQ(f.control, "Button \"Nothing\"");
    }
    if (f.kind == "overlap") {
      EXPECT_EQ(f.control, "Button \"Left\" and Button \"Right\"");
    }
    // A missing way back is the one kind not required to have a picture on disk.
    if (f.kind != "no-way-back") {
      EXPECT_TRUE(std::filesystem::exists(f.picture)) << f.kind << ": " << f.picture;
    }
  }
  // The sound screens are listed as well: finding nothing on them proves something only if the
  // crawl got there.
  for (const char* screen : {"FaultsScreen", "CleanScreen", "OverlapScreen", "GlyphScreen", "DeadScreen", "TrapScreen",
                             "CalmScreen", "FolderScreen", "FileScreen", "FoldingScreen"})
    EXPECT_TRUE(reached.count(screen)) << screen;
}

}  // namespace
