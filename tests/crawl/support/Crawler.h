// A crawler through every screen of a program in its window, as a person
// taps through it: from the tab bar, breadth first to a depth bound, it
// reaches each screen by tapping, taps each of its controls once (types a
// text into each field; one that an earlier tap put away after taking the
// screen's way again), looks at what every tap did, and goes back. The
// order of a screen's controls, and which rows of a long list it tries,
// come from a fixed seed, so a run can be repeated.
//
// After every step it reads the window's list (ViewList.h) and records a
// finding for: the program ending or a sanitizer's report; controls drawn
// over each other, off the window or out of a tap's reach; text cut, too
// small or drawn as missing-glyph boxes; an alert or sheet that says
// nothing (Checks.h); a tap that changed nothing (not the window, not the
// program's output or log, not what the peers logged); and, at the end, a
// screen from which no control led back to the tab bar. Each screen is
// looked at in portrait and in landscape. A short allow-list names what may
// be so on purpose, each with its reason.
//
// Test thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/crawl/support/Checks.h"
#include "tests/journeys/support/Person.h"

namespace crawl {

// What the crawler drives: a person at the program, who may have to start
// it again after it ended, and the other side's turn (someone answering
// calls) between the crawler's steps.
class Target {
 public:
  virtual ~Target() = default;
  virtual journey::Person& person() = 0;
  // The program again on the same home, after it ended or stuck.
  virtual void restart() = 0;
  // Called after each step; the other side acts on what it sees.
  virtual void between() {}
  // Files whose growth means something happened: the program's log, the
  // peers' logs (the wire).
  virtual std::vector<std::string> traces() const { return {}; }
  // Ways in besides the tabs, each a few taps a person takes from the tab
  // bar to a place the tabs alone reach only by chance (someone's card,
  // whose calls the other side answers). Crawled from like a tab, and taken
  // again to reach what lies behind them (a new call for each).
  virtual std::vector<std::string> entries() const { return {}; }
  // Takes the way in from the tab bar; false when it could not.
  virtual bool enter(const std::string& /*entry*/) { return false; }
};

struct Options {
  int depth = 4;  // taps after the tab
  unsigned seed = 1;
  int rowsPerList = 2;     // rows or items tried in each long list (a short one: all)
  bool tapTurned = false;  // tap the controls in landscape too, not only look
  std::chrono::seconds budget{480};
  std::string typed = "crawl 42";
  std::string typedAddress = "crawl@example.org";  // in an e-mail field
  // Crawl only behind these ways in, not the tabs (a developer looking at one
  // place); empty: the tabs and every way in.
  std::vector<std::string> only;
};

struct Finding {
  std::string kind;     // Checks.h's kinds, "crash", "inert", "no-way-back"
  std::string screen;   // the screen's class, or "alert ..." over it
  std::string control;  // what was tapped, or the view the finding is about
  std::string detail;
  std::string picture;
};

// An entry of the allow-list: `kind` on `screen` about `subject` (a control
// or view as findings name it; "*" any; ending in "*", every one whose name
// starts with what comes before it, as the rows of a list) is so on
// purpose, for `reason`.
struct Allowed {
  std::string kind, screen, subject, reason;
};
// Whether `a` allows the finding `f`.
bool allows(const Allowed& a, const Finding& f);
// Reads "kind | screen | subject | reason" lines ('#' starts a comment).
std::vector<Allowed> readAllowList(const std::string& path, std::string* error);
// Whether the entry allows the finding; a subject names the same control
// numbered after its first ("Row \"A\" #2") too.
bool allows(const Allowed& a, const Finding& f);

class Crawler {
 public:
  Crawler(Target& target, journey::Album& album, Options options, std::vector<Allowed> allowed);

  // Crawls until every screen within the depth bound is done or the time
  // is up.
  void run();

  const std::vector<Finding>& findings() const { return findings_; }
  // The screen classes seen on screen.
  const std::set<std::string>& reached() const { return reached_; }
  int controlsTapped() const { return tapped_; }
  bool ranOutOfTime() const { return outOfTime_; }
  // The table of findings (screen, control, kind, what, picture), one row
  // each.
  std::string table() const;
  // Every place visited and what each of its controls led to.
  std::string map() const;

 private:
  struct Step {
    std::string entry;    // a way in of the target's, or:
    std::string tab;      // a tab of the tab bar, or:
    std::string control;  // a control's key on the place before
    bool type = false;    // tap, then type the text
    bool operator==(const Step&) const = default;
  };
  struct Place {
    std::string name;  // the screen's class, or "alert \"Title\""
    bool alert = false;
    bool tabBar = false;        // the tab bar takes taps here
    std::vector<int> controls;  // the views to try, in the list
    int over = -1;              // a view laid over the screen (a menu's backdrop)
  };
  struct Node {
    std::string name;
    std::vector<Step> path;
    std::vector<std::vector<Step>> otherPaths;  // other ways found to it
    bool crawled = false;
    bool tried = false;
    bool tabBar = false;
    bool noControls = false;
    std::map<std::string, std::string> leadsTo;  // control key -> place name
  };

  Place placeOf(const journey::Screen& s) const;
  std::string keyOf(const journey::Screen& s, int view) const;
  std::optional<int> findControl(const journey::Screen& s, const std::string& key) const;
  std::vector<int> chooseControls(const journey::Screen& s, const Place& p) const;

  // The screen once nothing moves (a bound for a slow machine).
  journey::Screen settle();
  bool alive();
  void crashed(const std::string& screen, const std::string& control);
  void look(const journey::Screen& s, const Place& p, const std::string& control);
  void lookTurned(const Place& p);
  void record(Finding f, bool takePicture = true);
  bool allowedFinding(const Finding& f) const;
  std::string picture(const std::string& step);
  bool timeUp();
  void trace(const std::string& what) const;

  // Taps the tab (twice: back to its first screen).
  bool home(const std::string& tab);
  // Out of whatever shows to the tab bar; a restart when nothing leads there.
  void toTabBar();
  // To `n` by its path from the tab bar, unless it shows already (or
  // `afresh`: also then, as the path shows it).
  bool reach(const Node& n, bool afresh = false);
  bool act(const Step& step, const journey::Screen& s);
  std::string textFor(const journey::Shown& field) const;
  // Waits for `place` to go by itself; false when it stays.
  bool closesBySelf(const std::string& place, std::chrono::milliseconds bound);
  // A tap on an overlay's backdrop beside what it shows; whether the
  // overlay went.
  bool tapBeside(const journey::Screen& s, const Place& p);
  std::optional<int> wayOutAnywhere(const journey::Screen& s) const;
  // On a paged screen (a page control shows), swipes page by page to its
  // last page, then back to its first, until a way out shows; whether one
  // did.
  bool swipePages(const journey::Screen& s, const Place& p);
  // Back to `target` from where a tap led; false when it could not.
  bool backTo(const std::string& target, const Node& node);
  void crawl(Node& n);
  // The next place to crawl: the shallowest, screens before alerts.
  Node* next();
  // A way in queued before it was taken.
  static bool wayIn(const Node& n);
  // A control hidden until the screen is touched (a video page's buttons).
  std::optional<int> findShown(journey::Screen& s, const std::string& key);
  // Touches the picture of a page whose controls hide; false when it has none.
  bool reveal(journey::Screen& s, const std::string& why);
  void addPlace(const Place& q, std::vector<Step> path);
  void wayBack();

  Target& target_;
  journey::Album& album_;
  Options options_;
  std::vector<Allowed> allowed_;
  std::chrono::steady_clock::time_point started_;
  std::vector<Finding> findings_;
  std::set<std::string> seenFindings_;
  std::set<std::string> reached_;
  std::map<std::string, Node> nodes_;
  // Where the ways out tried on a place led (back, cancel...).
  std::map<std::string, std::set<std::string>> returns_;
  std::vector<std::string> queue_;
  // Controls ("key@box") whose tap led where only a new start of the
  // program leads back (signing out); the same control shown on the next
  // screen too (a status bar's switch) is not tapped again.
  std::set<std::string> restarting_;
  bool restarted_ = false;  // toTabBar() started the program again
  std::string leftBy_;      // the place whose way out (End) the crawl tapped last
  // The control tapped last, where, and the controls its tap brought: what
  // put the way out away (a tool bar's collapse) is undone by what it
  // brought (the expand button), or by a toggle tapped again.
  std::string lastPlace_, lastKey_;
  std::vector<std::string> lastBrought_;
  std::set<std::string> tabs_;
  int tapped_ = 0;
  bool outOfTime_ = false;
  size_t outputSeen_ = 0;
  unsigned long long settledFrame_ = ~0ull;  // the frame of the last still screen
};

}  // namespace crawl
