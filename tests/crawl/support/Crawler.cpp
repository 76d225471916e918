#include "tests/crawl/support/Crawler.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/crawl/support/Facts.h"

namespace crawl {

namespace {

using journey::Screen;
using journey::Shown;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A screen is still once its list stays the same this long.
constexpr auto kStill = 350ms;
// A screen that moves for good is settled once what it shows stays this long.
constexpr auto kStillShape = 1500ms;
// A step's effects (a page that comes after a server's answer) show within this.
constexpr auto kSettleBound = 8s;
// A tap's frame (a button's highlight) is drawn within this, or the tap
// drew nothing; settling finds what it did either way.
constexpr auto kDrawn = 1500ms;
// A page that closes by itself (a call's, once ended) goes within this.
constexpr auto kClosing = 6s;
// A page with no way out is waited for this long before the program is
// started again: an ended call's that was not ended from it.
constexpr auto kClosingSoon = 3s;
// The ways to a place kept beside the first: another may work when the
// first no longer does (a number called from the recents, since cleared).
constexpr size_t kMostPaths = 3;
// Controls of a screen without a way out tapped to find one before the
// program is started again (each costs a step; a new start, several).
constexpr size_t kMostProbes = 4;
// A screen's own view is at least this share of the window; less is a part
// of a screen (a cell's drop-down, a tool box).
constexpr double kScreenShare = 0.05;
// A view laid over a whole screen (a menu, a pop-over's backdrop).
constexpr double kOverlayShare = 0.5;
// A list this short is a menu (settings, a group's options): each row leads
// somewhere else, so each is tried. Longer lists hold alike rows (people,
// calls), of which the seed picks a few.
constexpr size_t kShortList = 12;

// What a person taps to leave a screen, the likeliest first; Login last:
// the sign-in screen after a sign-out, whose remembered password leads back
// to the tab bar.
const std::vector<std::string> kLeaving = {"Cancel", "Close",   "Done", "Got it",  "Back",           "OK",
                                           "No",     "Dismiss", "End",  "Hang Up", "Return To Call", "Leave",
                                           "Exit",   "Quit",    "X",    "Login"};
// What a person taps to get an alert out of the way, the most harmless first.
const std::vector<std::string> kDismissing = {"Cancel", "No", "OK", "Close", "Done", "Later", "Not Now", "Dismiss"};

bool isAlertView(const Shown& v) {
  return v.kind == "AlertView" || v.kind == "ActionSheet" || bare(v, "screen") == "AlertController";
}

// What a control says to a person: its title, or the label of an icon
// button (a tool bar's Back).
std::string wordOf(const Shown& v) {
  std::string title = v.fact("title").value_or("");
  return title.empty() ? v.fact("label").value_or("") : title;
}

int area(const Shown& v) { return v.width * v.height; }

int windowArea(const Screen& s) {
  int a = 0;
  for (const auto& v : s.views) a = std::max(a, area(v));
  return std::max(a, 1);
}

bool candidate(const Shown& v) {
  return !v.covered && v.kind != "TabBar" && (flag(v, "taps") || flag(v, "edits") || flag(v, "row"));
}

// The words of a menu that takes its touches itself.
bool menuWord(const Shown& v) { return v.kind == "Label" && !v.fact("text").value_or("").empty(); }

// The list without what changes by itself between two readings of the same
// screen: the frame count.
std::string normalized(const Screen& s) {
  size_t line = s.text.find('\n');
  std::string head = s.text.substr(0, line);
  if (size_t frame = head.find(" frame "); frame != std::string::npos) head.erase(frame);
  return head + (line == std::string::npos ? std::string() : s.text.substr(line));
}

// The list without its numbers: what shows, not where it moves to.
std::string shapeOf(const Screen& s) {
  std::string shape;
  size_t line = s.text.find('\n');
  for (size_t i = line == std::string::npos ? s.text.size() : line; i < s.text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s.text[i]))) shape += s.text[i];
  return shape;
}

uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    uintmax_t total = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_regular_file(error)) total += it->file_size(error);
    return total;
  }
  uintmax_t n = std::filesystem::file_size(path, error);
  return error ? 0 : n;
}

template <typename T>
bool startsWith(const std::vector<T>& whole, const std::vector<T>& start) {
  return !start.empty() && start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

// A way in not yet taken is queued under this and its name: what it leads
// to is known once it is taken.
const std::string kWayIn = "way in: ";

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// The tabs' titles from the tab bar's facts ("Chats | *Contacts (2) | ...").
std::vector<std::string> tabTitles(const Shown& bar) {
  std::vector<std::string> titles;
  std::string facts = bar.facts;
  // The facts the list adds after the titles.
  if (size_t font = facts.find(" font="); font != std::string::npos) facts.erase(font);
  std::istringstream in(facts);
  std::string piece;
  while (std::getline(in, piece, '|')) {
    piece = trim(piece);
    piece.erase(0, piece.find_first_not_of('*'));
    if (size_t badge = piece.find(" ("); badge != std::string::npos) piece.erase(badge);
    titles.push_back(trim(piece));
  }
  return titles;
}

const char* const kSanitizerMarks[] = {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                       "runtime error: "};

// CRAWL_TRACE=1 prints each step with its time, for finding where a crawl
// spends it.
bool tracing() {
  static const bool on = std::getenv("CRAWL_TRACE") && *std::getenv("CRAWL_TRACE") == '1';
  return on;
}

}  // namespace

void Crawler::trace(const std::string& what) const {
  if (!tracing()) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  std::printf("crawl: %7.1f s %s\n", double(ms) / 1000, what.c_str());
  std::fflush(stdout);
}

std::vector<Allowed> readAllowList(const std::string& path, std::string* error) {
  std::vector<Allowed> out;
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return out;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    if (trim(line).empty()) continue;
    std::vector<std::string> parts;
    std::istringstream fields(line);
    std::string part;
    while (std::getline(fields, part, '|')) parts.push_back(trim(part));
    if (parts.size() != 4 || parts[3].empty()) {
      if (error) *error = path + ":" + std::to_string(number) + ": want kind | screen | subject | reason";
      return {};
    }
    out.push_back({parts[0], parts[1], parts[2], parts[3]});
  }
  return out;
}

Crawler::Crawler(Target& target, journey::Album& album, Options options, std::vector<Allowed> allowed)
    : target_(target), album_(album), options_(std::move(options)), allowed_(std::move(allowed)) {}

bool Crawler::timeUp() {
  if (Clock::now() - started_ > options_.budget) outOfTime_ = true;
  return outOfTime_;
}

std::string Crawler::picture(const std::string& step) {
  std::string name;
  for (char c : step) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  if (name.size() > 60) name.resize(60);
  return target_.person().save(name);
}

Screen Crawler::settle() {
  journey::Person& p = target_.person();
  auto end = Clock::now() + kSettleBound;
  std::string last, lastShape;
  auto since = Clock::now(), shapeSince = since;
  Screen s;
  for (;;) {
    s = p.screen();
    // Nothing drawn since the last still screen: it is still.
    if (s.valid && s.still && s.frame == settledFrame_) return s;
    // A screen that moves for good (a scanner's line on a timer, a talker's
    // glow) is settled once only its views' places change.
    if (s.valid) {
      std::string shape = shapeOf(s);
      if (shape != lastShape) {
        lastShape = shape;
        shapeSince = Clock::now();
      } else if (Clock::now() - shapeSince >= kStillShape) {
        trace("settled while moving at frame " + std::to_string(s.frame));
        return s;
      }
    }
    if (s.valid && s.still) {
      std::string now = normalized(s);
      if (now != last) {
        last = now;
        since = Clock::now();
      } else if (Clock::now() - since >= kStill) {
        settledFrame_ = s.frame;
        trace("settled at frame " + std::to_string(s.frame));
        return s;
      }
    }
    if (Clock::now() > end) {
      trace("never still");
      return s;
    }
    std::this_thread::sleep_for(50ms);
  }
}

Crawler::Place Crawler::placeOf(const Screen& s) const {
  Place p;
  const int n = int(s.views.size());
  auto parents = parentsOf(s);
  int whole = windowArea(s);
  for (int i = n - 1; i >= 0; --i) {
    const Shown& v = s.views[size_t(i)];
    if (!isAlertView(v)) continue;
    std::string title = v.fact("title").value_or("");
    if (bare(v, "screen") == "AlertController")
      for (int j = i + 1; j < n && holds(parents, i, j) && title.empty(); ++j)
        if (s.views[size_t(j)].kind == "Label") title = s.views[size_t(j)].fact("text").value_or("");
    p.name = "alert \"" + title + "\"";
    p.alert = true;
    for (int j = i + 1; j < n && holds(parents, i, j); ++j)
      if (candidate(s.views[size_t(j)])) p.controls.push_back(j);
    return p;
  }
  int top = -1;
  for (int i = n - 1; i >= 0 && top < 0; --i) {
    auto screen = bare(s.views[size_t(i)], "screen");
    if (screen && area(s.views[size_t(i)]) >= kScreenShare * whole) top = i;
  }
  p.name = top >= 0 ? *bare(s.views[size_t(top)], "screen") : "no screen";
  // Something laid over the whole screen after it: a menu, a backdrop.
  int over = -1;
  for (int i = std::max(top, 0); i < n; ++i) {
    const Shown& v = s.views[size_t(i)];
    if (parents[size_t(i)] >= 0 || (top >= 0 && holds(parents, i, top))) continue;
    if (area(v) >= kOverlayShare * whole && i > top) over = i;
  }
  if (over >= 0) p.name += " > " + s.views[size_t(over)].kind;
  p.over = over;
  // A screen shown in a pop-over or a pop-up: the backdrop beside it puts it
  // away, as a person taps beside a pop-over, also when the screen offers no
  // control.
  if (over < 0 && top >= 0)
    for (int a = parents[size_t(top)]; a >= 0 && p.over < 0; a = parents[size_t(a)])
      if (s.views[size_t(a)].kind == "PopoverBackdrop" || s.views[size_t(a)].kind == "PopupOverlay") p.over = a;
  for (int i = 0; i < n; ++i) {
    const Shown& v = s.views[size_t(i)];
    if (v.kind == "TabBar" && !v.covered) p.tabBar = true;
    if (!candidate(v)) continue;
    if (p.over >= 0 && !holds(parents, p.over, i)) continue;
    p.controls.push_back(i);
  }
  // A menu laid over the screen that takes its touches itself (no control
  // listed in it): a person taps its words.
  if (over >= 0 && p.controls.empty())
    for (int i = over + 1; i < n && holds(parents, over, i); ++i)
      if (menuWord(s.views[size_t(i)])) p.controls.push_back(i);
  return p;
}

std::string Crawler::keyOf(const Screen& s, int view) const {
  const Shown& v = s.views[size_t(view)];
  bool word = !candidate(v);
  std::string name = nameOf(v);
  int nth = 0;
  for (int i = 0; i < view; ++i)
    if ((word ? menuWord(s.views[size_t(i)]) : candidate(s.views[size_t(i)])) && nameOf(s.views[size_t(i)]) == name)
      ++nth;
  return nth ? name + " #" + std::to_string(nth + 1) : name;
}

std::optional<int> Crawler::findControl(const Screen& s, const std::string& key) const {
  for (int i = 0; i < int(s.views.size()); ++i)
    if (candidate(s.views[size_t(i)]) && keyOf(s, i) == key) return i;
  for (int i : placeOf(s).controls)
    if (keyOf(s, i) == key) return i;
  return std::nullopt;
}

std::optional<int> Crawler::findShown(Screen& s, const std::string& key) {
  if (auto at = findControl(s, key)) return at;
  if (!reveal(s, key)) return std::nullopt;
  return findControl(s, key);
}

bool Crawler::reveal(Screen& s, const std::string& why) {
  // A page whose controls hide after a while (a video call's) shows them
  // again on a tap on its picture, as a person does.
  for (const auto& v : s.views) {
    if (v.kind != "ImageScrollView" || !candidate(v)) continue;
    trace("touch the picture for " + why);
    try {
      target_.person().tapAt(v.middleX(), v.middleY(), kDrawn);
    } catch (const journey::Stop&) {
      return false;
    }
    s = settle();
    return true;
  }
  return false;
}

bool Crawler::wayIn(const Node& n) { return n.name.rfind(kWayIn, 0) == 0; }

Crawler::Node* Crawler::next() {
  // Screens before alerts (an alert's words are read as it shows; its
  // buttons seldom lead anywhere new), shallowest first, what lies behind a
  // way in (calls, chats) before what the tabs lead to, and what lies behind
  // the place on show before what needs the way from the tab bar again (a
  // new call each time).
  const std::vector<Step>* here = nullptr;
  if (auto at = nodes_.find(placeOf(settle()).name); at != nodes_.end()) here = &at->second.path;
  auto rank = [&](const Node& n) {
    return std::make_tuple(n.name.rfind("alert ", 0) == 0, n.path.size(), n.path.front().entry.empty(),
                           !(here && startsWith(n.path, *here)));
  };
  Node* best = nullptr;
  for (const auto& name : queue_) {
    Node& n = nodes_[name];
    if (n.crawled || n.tried) continue;
    if (!best || rank(n) < rank(*best)) best = &n;
  }
  return best;
}

void Crawler::addPlace(const Place& q, std::vector<Step> path) {
  if (auto known = nodes_.find(q.name); known != nodes_.end()) {
    Node& n = known->second;
    if (n.otherPaths.size() < kMostPaths && path.size() <= size_t(options_.depth) + 1) n.otherPaths.push_back(path);
    return;
  }
  Node next;
  next.name = q.name;
  next.path = std::move(path);
  next.tabBar = q.tabBar;
  next.noControls = q.controls.empty();
  nodes_[q.name] = next;
  if (int(next.path.size()) <= options_.depth) queue_.push_back(q.name);
}

std::vector<int> Crawler::chooseControls(const Screen& s, const Place& p) const {
  auto parents = parentsOf(s);
  std::mt19937 random(options_.seed + unsigned(std::hash<std::string>()(p.name)));
  std::vector<int> staying, leaving;
  std::map<int, std::vector<int>> rows;  // list -> its rows
  for (int i : p.controls) {
    const Shown& v = s.views[size_t(i)];
    if (flag(v, "row")) {
      int list = parents[size_t(i)];
      while (list >= 0 && s.views[size_t(list)].kind.find("View") == std::string::npos) list = parents[size_t(list)];
      rows[list].push_back(i);
      continue;
    }
    std::string title = wordOf(v);
    bool leaves = title.rfind("< ", 0) == 0 || std::find(kLeaving.begin(), kLeaving.end(), title) != kLeaving.end();
    (leaves ? leaving : staying).push_back(i);
  }
  for (auto& [list, items] : rows) {
    std::shuffle(items.begin(), items.end(), random);
    if (items.size() > kShortList && int(items.size()) > options_.rowsPerList)
      items.resize(size_t(options_.rowsPerList));
    staying.insert(staying.end(), items.begin(), items.end());
  }
  std::shuffle(staying.begin(), staying.end(), random);
  staying.insert(staying.end(), leaving.begin(), leaving.end());
  return staying;
}

bool Crawler::alive() { return target_.person().running(); }

void Crawler::crashed(const std::string& screen, const std::string& control) {
  journey::Person& p = target_.person();
  std::string out = p.output();
  std::string tail = out.size() > 1500 ? out.substr(out.size() - 1500) : out;
  record({"crash", screen, control, "the program ended (status " + std::to_string(p.exitStatus()) + "): " + tail, ""},
         false);
  target_.restart();
  outputSeen_ = target_.person().output().size();
}

void Crawler::record(Finding f, bool takePicture) {
  std::string id = f.kind + "|" + f.screen + "|" + f.control;
  if (!seenFindings_.insert(id).second) return;
  if (allowedFinding(f)) return;
  if (takePicture) f.picture = picture(f.kind + "-" + f.screen);
  std::printf("crawl: finding: %s on %s: %s: %s\n", f.kind.c_str(), f.screen.c_str(), f.control.c_str(),
              f.detail.c_str());
  std::fflush(stdout);
  findings_.push_back(std::move(f));
}

bool allows(const Allowed& a, const Finding& f) {
  if (a.kind != f.kind || (a.screen != "*" && a.screen != f.screen)) return false;
  if (a.subject == "*" || a.subject == f.control) return true;
  // A subject ending in '*' names every control whose name starts so.
  if (!a.subject.empty() && a.subject.back() == '*')
    return f.control.compare(0, a.subject.size() - 1, a.subject, 0, a.subject.size() - 1) == 0;
  // One '*' inside stands for any text there (a list's letter in a pair).
  if (size_t star = a.subject.find('*'); star != std::string::npos) {
    const std::string head = a.subject.substr(0, star), tail = a.subject.substr(star + 1);
    return f.control.size() >= head.size() + tail.size() && f.control.compare(0, head.size(), head) == 0 &&
           f.control.compare(f.control.size() - tail.size(), tail.size(), tail) == 0;
  }
  // The second and later controls of one name ("Row #2", a list's rows of
  // one title) are allowed with the first.
  size_t mark = f.control.rfind(" #");
  if (mark == std::string::npos || mark + 2 == f.control.size()) return false;
  for (size_t i = mark + 2; i < f.control.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(f.control[i]))) return false;
  return a.subject == f.control.substr(0, mark);
}

bool Crawler::allowedFinding(const Finding& f) const {
  return std::any_of(allowed_.begin(), allowed_.end(), [&](const Allowed& a) { return allows(a, f); });
}

void Crawler::look(const Screen& s, const Place& p, const std::string& control) {
  // When each class was first reached shows how much of the time the reach
  // needed.
  auto reach = [&](const std::string& name) {
    if (!reached_.insert(name).second) return;
    std::printf(
        "crawl: first reached %s (%lld s)\n", name.c_str(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count()));
  };
  for (const auto& v : s.views)
    if (auto screen = bare(v, "screen")) reach(*screen);
  // A screen that closed as it appeared (a composer handing its message to
  // the desktop's mail program) was reached too: the window's own record.
  for (const auto& name : s.appeared) reach(name);
  // An alert or sheet in any of the platform's forms counts as the alert
  // controller's screen: the form is the program's choice, the screen the
  // same to a person.
  if (p.alert) reach("AlertController");
  for (const Flaw& flaw : checkScreen(s))
    record({flaw.kind, p.name, flaw.subject,
            flaw.detail + (control.empty() ? "" : " (after " + control + ")") + (s.landscape ? " in landscape" : ""),
            ""});
}

void Crawler::lookTurned(const Place& p) {
  trace("turn");
  journey::Person& person = target_.person();
  try {
    person.rotate();
    Screen turned = settle();
    look(turned, placeOf(turned), "");
    person.rotate();
    settle();
  } catch (const journey::Stop& stop) {
    record({"stuck", p.name, "turning", stop.what(), ""});
  }
}

bool Crawler::home(const std::string& tab) {
  trace("tab " + tab);
  journey::Person& p = target_.person();
  try {
    p.tapTab(tab);
    Screen s = settle();
    // The tab again takes its navigation back to its first screen.
    if (s.find(journey::Match::containing("title=\"< "))) {
      p.tapTab(tab);
      settle();
    }
    target_.between();
    return true;
  } catch (const journey::Stop&) {
    return false;
  }
}

void Crawler::toTabBar() {
  std::string lastOut;  // the place whose way out was tapped last
  bool revealed = false, waited = false, toggled = false, swiped = false;
  std::set<std::string> probed;  // controls tapped in search of a way out
  // A tap in search of a way out, not one itself; false when it failed.
  auto tapFor = [&](const Shown& v, const std::string& why) {
    trace(why + ": " + nameOf(v));
    try {
      target_.person().tapAt(v.middleX(), v.middleY(), kDrawn);
    } catch (const journey::Stop&) {
      return false;
    }
    return true;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!alive()) crashed("(going back)", "");
    Screen s = settle();
    Place p = placeOf(s);
    if (p.tabBar) return;
    // A way out a person would take, the likeliest first.
    std::optional<int> out;
    const auto& words = p.alert ? kDismissing : kLeaving;
    for (const auto& word : words) {
      for (int i : p.controls) {
        std::string title = wordOf(s.views[size_t(i)]);
        if (title == word || (!p.alert && title.rfind("< ", 0) == 0)) out = i;
        if (out) break;
      }
      if (out) break;
    }
    if (!out && p.alert && !p.controls.empty()) out = p.controls.back();
    if (!out && p.over >= 0) {
      if (tapBeside(s, p)) {
        returns_[p.name].insert(placeOf(settle()).name);
        continue;
      }
      out = wayOutAnywhere(s);
    }
    if (!out && !toggled && p.name == lastPlace_) {
      // The last tap here may have put the way out away (a tool bar slid
      // out): what that tap brought (an expand button), or the same toggle
      // again, brings it back.
      toggled = true;
      std::optional<int> again;
      for (const auto& key : lastBrought_)
        if ((again = findControl(s, key))) break;
      if (!again) again = findControl(s, lastKey_);
      if (again) {
        if (!tapFor(s.views[size_t(*again)], "undo the last tap")) break;
        --attempt;  // not a way out tried
        continue;
      }
    }
    // A paged screen's way out may be on another page (an introduction's
    // last, a call's own page beside its chat): a person swipes to it.
    if (!out && !p.alert && !swiped) {
      swiped = true;
      if (swipePages(s, p)) {
        --attempt;
        continue;
      }
    }
    if (!out) {
      // A page closing by itself after its way out (an ended call's, also
      // when the crawl tapped its End) goes within a few seconds.
      if ((p.name == lastOut || p.name == leftBy_) && closesBySelf(p.name, kClosing)) continue;
      // Its way out hidden until the picture is touched.
      if (!revealed && (revealed = reveal(s, "a way out"))) {
        --attempt;  // not a way out tried
        continue;
      }
      // A call page that ended by itself (a number nobody has) goes soon.
      if (!waited) {
        waited = true;
        if (closesBySelf(p.name, kClosingSoon)) continue;
      }
      // Last, as a person does who finds no way out, each of a few of the
      // screen's controls once (a board whose tool bar slid out shows its
      // tool, whose tap brings the bar back).
      if (!p.alert && probed.size() < kMostProbes) {
        std::optional<int> probe;
        for (int i : p.controls)
          if (!flag(s.views[size_t(i)], "edits") && probed.insert(p.name + " " + keyOf(s, i)).second) {
            probe = i;
            break;
          }
        if (probe) {
          if (!tapFor(s.views[size_t(*probe)], "probe for a way out")) break;
          --attempt;
          continue;
        }
      }
      break;
    }
    const Shown& v = s.views[size_t(*out)];
    try {
      trace("way out: " + nameOf(v));
      lastOut = p.name;
      target_.person().tapAt(v.middleX(), v.middleY(), kDrawn);
    } catch (const journey::Stop&) {
      break;
    }
    Screen after = settle();
    returns_[p.name].insert(placeOf(after).name);
  }
  Screen s = settle();
  if (placeOf(s).tabBar) return;
  // Nothing leads to the tab bar from here: the program again, after a
  // picture of where it stuck.
  std::printf("crawl: no way to the tab bar from %s: starting the program again (%s)\n", placeOf(s).name.c_str(),
              picture("stuck-" + placeOf(s).name).c_str());
  restarted_ = true;
  target_.restart();
  outputSeen_ = target_.person().output().size();
  settle();
}

bool Crawler::swipePages(const Screen& s, const Place& p) {
  // The dots lie under the pages' scroller, which takes the touches.
  auto dots = s.find(journey::Match::kindOf("PageControl").evenCovered());
  if (!dots) return false;
  int pages = 0;
  if (auto said = bare(*dots, "page"); said && said->find('/') != std::string::npos)
    pages = std::atoi(said->c_str() + said->find('/') + 1);
  if (pages < 2) return false;
  int width = 0, height = 0;
  for (const auto& v : s.views) {
    width = std::max(width, v.x + v.width);
    height = std::max(height, v.y + v.height);
  }
  const int y = height / 2;
  auto leads = [&](const Screen& now) {
    Place q = placeOf(now);
    if (q.name != p.name || q.tabBar) return true;
    for (int i : q.controls) {
      std::string word = wordOf(now.views[size_t(i)]);
      if (word.rfind("< ", 0) == 0 || std::find(kLeaving.begin(), kLeaving.end(), word) != kLeaving.end()) return true;
    }
    return false;
  };
  for (int toLast : {1, 0})
    for (int i = 0; i < pages; ++i) {
      int from = toLast ? width * 4 / 5 : width / 5, to = toLast ? width / 5 : width * 4 / 5;
      trace(std::string("swipe ") + (toLast ? "left" : "right") + " for a way out");
      try {
        target_.person().swipe({from, y}, {to, y});
      } catch (const journey::Stop&) {
        return false;
      }
      if (leads(settle())) return true;
    }
  return false;
}

std::optional<int> Crawler::wayOutAnywhere(const Screen& s) const {
  // A dialog laid over its screen that a tap beside does not put away, whose
  // buttons the list does not hold under it: any way out a tap reaches.
  for (const auto& word : kLeaving)
    for (int i = 0; i < int(s.views.size()); ++i)
      if (candidate(s.views[size_t(i)]) && wordOf(s.views[size_t(i)]) == word) return i;
  return std::nullopt;
}

bool Crawler::tapBeside(const Screen& s, const Place& p) {
  // Where the overlay shows none of its own views: its backdrop, which a
  // person taps to put a pop-over or a menu away.
  const Shown& over = s.views[size_t(p.over)];
  auto parents = parentsOf(s);
  const int n = int(s.views.size());
  const int step = 24;
  for (int y = over.y + 4; y < over.y + over.height; y += step)
    for (int x = over.x + 4; x < over.x + over.width; x += step) {
      bool free = true;
      for (int i = p.over + 1; i < n && holds(parents, p.over, i) && free; ++i) {
        const Shown& v = s.views[size_t(i)];
        free = !(x >= v.x - 8 && x < v.x + v.width + 8 && y >= v.y - 8 && y < v.y + v.height + 8);
      }
      if (!free) continue;
      trace("tap beside the overlay at " + std::to_string(x) + "," + std::to_string(y));
      try {
        target_.person().tapAt(x, y, kDrawn);
      } catch (const journey::Stop&) {
        return false;
      }
      return placeOf(settle()).name != p.name;
    }
  return false;
}

bool Crawler::closesBySelf(const std::string& place, std::chrono::milliseconds bound) {
  auto end = Clock::now() + bound;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(250ms);
    if (!alive()) return false;
    std::string now = placeOf(settle()).name;
    if (now == place) continue;
    returns_[place].insert(now);
    return true;
  }
  return false;
}

// Text that fits the field: a form that checks an address gets one, so
// what lies behind it (a signed-in sheet) is reached too.
std::string Crawler::textFor(const Shown& field) const {
  for (const char* key : {"placeholder", "label", "text"}) {
    std::string said = field.fact(key).value_or("");
    std::transform(said.begin(), said.end(), said.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (said.find("e-mail") != std::string::npos || said.find("email") != std::string::npos)
      return options_.typedAddress;
  }
  return options_.typed;
}

bool Crawler::act(const Step& step, const Screen& s) {
  journey::Person& p = target_.person();
  if (!step.tab.empty()) return home(step.tab);
  if (!step.entry.empty()) {
    trace("entry " + step.entry);
    try {
      return target_.enter(step.entry);
    } catch (const journey::Stop& stop) {
      trace(std::string("entry failed: ") + stop.what());
      return false;
    }
  }
  Screen shown = s;
  auto at = findShown(shown, step.control);
  if (!at) return false;
  const Shown& v = shown.views[size_t(*at)];
  trace("tap " + step.control);
  try {
    p.tapAt(v.middleX(), v.middleY(), kDrawn);
    if (step.type) p.type(textFor(v));
  } catch (const journey::Stop&) {
    return false;
  }
  return true;
}

bool Crawler::reach(const Node& n, bool afresh) {
  std::string here = placeOf(settle()).name;
  if (!afresh && here == n.name) return true;
  Node& node = nodes_[n.name];
  // From a place on its way: only the rest of the way.
  if (auto at = nodes_.find(here); !afresh && at != nodes_.end() && startsWith(node.path, at->second.path)) {
    bool done = true;
    for (size_t i = at->second.path.size(); i < node.path.size() && done; ++i)
      if ((done = act(node.path[i], settle()))) target_.between();
    if (done && (wayIn(n) || placeOf(settle()).name == n.name)) return true;
  }
  for (size_t attempt = 0; attempt < std::max<size_t>(2, 1 + node.otherPaths.size()); ++attempt) {
    // The first way, then the others; one that works becomes the first.
    if (attempt > 0 && attempt <= node.otherPaths.size()) std::swap(node.path, node.otherPaths[attempt - 1]);
    toTabBar();
    bool done = true;
    for (const Step& step : node.path) {
      Screen s = settle();
      if (!act(step, s)) {
        done = false;
        break;
      }
      target_.between();
    }
    if (!done) continue;
    if (wayIn(n) || placeOf(settle()).name == n.name) return true;
  }
  return false;
}

bool Crawler::backTo(const std::string& want, const Node& node) {
  std::string lastOut;
  // Three ways out (a panel's Cancel, a board's Back, a call's End) and the
  // wait for a page that then closes by itself.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (!alive()) return false;
    Screen s = settle();
    Place p = placeOf(s);
    if (p.name == want) return true;
    // A control here that led there before takes one tap (a board's tool
    // back to its chooser, after a row of the chooser chose).
    std::optional<int> via;
    if (auto known = nodes_.find(p.name); known != nodes_.end() && !p.alert)
      for (const auto& [control, to] : known->second.leadsTo)
        if (to == want && (via = findControl(s, control))) break;
    if (via) {
      const Shown& v = s.views[size_t(*via)];
      trace("back by: " + nameOf(v));
      try {
        target_.person().tapAt(v.middleX(), v.middleY(), kDrawn);
      } catch (const journey::Stop&) {
        break;
      }
      target_.between();
      continue;
    }
    std::optional<int> out;
    const auto& words = p.alert ? kDismissing : kLeaving;
    for (const auto& word : words) {
      for (int i : p.controls) {
        std::string title = wordOf(s.views[size_t(i)]);
        if (title == word || (!p.alert && title.rfind("< ", 0) == 0)) out = i;
        if (out) break;
      }
      if (out) break;
    }
    if (!out && p.alert && !p.controls.empty()) out = p.controls.back();
    if (!out && p.over >= 0) {
      if (tapBeside(s, p)) {
        target_.between();
        returns_[p.name].insert(placeOf(settle()).name);
        continue;
      }
      out = wayOutAnywhere(s);
    }
    if (!out) {
      if (p.name == lastOut && closesBySelf(p.name, kClosing)) continue;
      break;
    }
    const Shown& v = s.views[size_t(*out)];
    try {
      trace("back: " + nameOf(v));
      lastOut = p.name;
      target_.person().tapAt(v.middleX(), v.middleY(), kDrawn);
    } catch (const journey::Stop&) {
      break;
    }
    target_.between();
    Screen after = settle();
    returns_[p.name].insert(placeOf(after).name);
  }
  if (placeOf(settle()).name == want) return true;
  return reach(node);
}

void Crawler::crawl(Node& n) {
  if (timeUp()) return;
  n.tried = true;
  if (!reach(n)) {
    std::printf("crawl: could not reach %s again\n", n.name.c_str());
    return;
  }
  Screen s = settle();
  Place p = placeOf(s);
  if (wayIn(n)) {
    // The way in taken: the place it leads to, crawled now unless crawled
    // already. A place another way found first but not yet crawled is
    // crawled now, by this way (made for it: a chat with what its bubbles
    // open, not a call's chat page).
    n.crawled = true;
    std::vector<Step> path = n.path;
    if (!nodes_.count(p.name)) {
      addPlace(p, std::move(path));
    } else if (Node& known = nodes_[p.name]; !known.tried) {
      known.otherPaths.insert(known.otherPaths.begin(), known.path);
      known.path = std::move(path);
    }
    Node& there = nodes_[p.name];
    if (!there.tried) crawl(there);
    return;
  }
  n.crawled = true;
  n.tabBar = p.tabBar;
  std::printf(
      "crawl: %s (depth %zu, %lld s)\n", n.name.c_str(), n.path.size(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count()));
  std::fflush(stdout);
  picture("screen-" + n.name + (s.landscape ? "-landscape" : "-portrait"));
  look(s, p, "");
  lookTurned(p);
  std::vector<std::string> keys;
  for (int i : chooseControls(s, p)) keys.push_back(keyOf(s, i));
  n.noControls = keys.empty();
  bool afresh = true;  // taking the place's way again may bring back what a tap put away
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    if (timeUp()) return;
    Screen before = settle();
    if (placeOf(before).name != n.name) {
      if (!reach(n)) return;
      before = settle();
    }
    auto at = findShown(before, key);
    if (!at && afresh) {
      // A tap here put it away (a tool bar slid out, a panel closed): the
      // place again as its way shows it. When that does not bring it back,
      // neither will it for the next one.
      trace("afresh for " + key);
      if (!reach(n, true)) return;
      before = settle();
      at = findShown(before, key);
      afresh = at.has_value();
    }
    if (!at) continue;
    const Shown& tapped = before.views[size_t(*at)];
    const std::string same = key + "@" + std::to_string(tapped.x) + "," + std::to_string(tapped.y) + " " +
                             std::to_string(tapped.width) + "x" + std::to_string(tapped.height);
    if (restarting_.count(same)) {
      trace("skip " + key + ": it led where only a new start leads back");
      continue;
    }
    Step step{"", "", key, flag(tapped, "edits")};
    journey::Person& person = target_.person();
    size_t outputBefore = person.output().size();
    uintmax_t tracesBefore = 0;
    for (const auto& t : target_.traces()) tracesBefore += sizeOf(t);
    if (!act(step, before)) continue;
    ++tapped_;
    lastPlace_ = n.name;
    lastKey_ = key;
    lastBrought_.clear();
    const std::string title = tapped.fact("title").value_or("");
    if (std::find(kLeaving.begin(), kLeaving.end(), title) != kLeaving.end()) leftBy_ = n.name;
    target_.between();
    Screen after = settle();
    // A screen with nothing to tap is mostly one on its way in (a dialog
    // whose list is still being filled, its dimmed backdrop up first):
    // looked at once more before it is taken for what it shows.
    if (Place shown = placeOf(after); shown.controls.empty() && !shown.tabBar && alive()) {
      std::this_thread::sleep_for(kDrawn);
      after = settle();
    }
    if (!alive()) {
      crashed(n.name, key);
      continue;
    }
    std::string out = person.output();
    for (const char* mark : kSanitizerMarks) {
      size_t found = out.find(mark, outputSeen_);
      if (found == std::string::npos) continue;
      record({"crash", n.name, key, out.substr(found, 1500), ""});
      break;
    }
    outputSeen_ = out.size();
    Place q = placeOf(after);
    n.leadsTo[key] = q.name;
    look(after, q, key);
    if (q.name != n.name) {
      std::vector<Step> path = n.path;
      path.push_back(step);
      addPlace(q, std::move(path));
      // The next control is on this screen; after the last one the crawl
      // goes on from wherever it is.
      restarted_ = false;
      if (k + 1 < keys.size()) backTo(n.name, n);
      if (restarted_) restarting_.insert(same);
      continue;
    }
    std::set<std::string> had;
    for (int i : placeOf(before).controls) had.insert(keyOf(before, i));
    for (int i : q.controls)
      if (!had.count(keyOf(after, i))) lastBrought_.push_back(keyOf(after, i));
    uintmax_t tracesAfter = 0;
    for (const auto& t : target_.traces()) tracesAfter += sizeOf(t);
    if (normalized(after) == normalized(before) && out.size() == outputBefore && tracesAfter == tracesBefore)
      record({"inert", n.name, key, "a tap changed nothing: not the window, the output, the log or the wire", ""});
  }
}

void Crawler::wayBack() {
  // A place leads back when the tab bar takes taps there, or a control there
  // led to a place that does.
  std::map<std::string, bool> back;
  for (const auto& [name, node] : nodes_) back[name] = node.tabBar;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [name, node] : nodes_) {
      if (back[name]) continue;
      std::set<std::string> next;
      for (const auto& [control, to] : node.leadsTo) next.insert(to);
      if (auto r = returns_.find(name); r != returns_.end()) next.insert(r->second.begin(), r->second.end());
      for (const auto& to : next)
        if (to != name && (back.count(to) ? back[to] : true)) {
          back[name] = changed = true;
          break;
        }
    }
  }
  for (const auto& [name, node] : nodes_) {
    if (back[name] || wayIn(node)) continue;
    // A place not crawled may lead back through controls never tried,
    // unless it has none.
    if (!node.crawled && !node.noControls) continue;
    record({"no-way-back", name, "*", "no control here led back to the tab bar", ""}, false);
  }
}

void Crawler::run() {
  started_ = Clock::now();
  outputSeen_ = target_.person().output().size();
  toTabBar();
  Screen s = settle();
  std::vector<std::string> titles;
  for (const auto& v : s.views)
    if (v.kind == "TabBar") titles = tabTitles(v);
  for (const auto& tab : titles) {
    if (timeUp() || !options_.only.empty()) break;
    if (!home(tab)) continue;
    Screen shown = settle();
    Place p = placeOf(shown);
    if (nodes_.count(p.name)) continue;
    Node n;
    n.name = p.name;
    n.path = {Step{"", tab, "", false}};
    n.tabBar = p.tabBar;
    n.noControls = p.controls.empty();
    nodes_[p.name] = n;
    queue_.push_back(p.name);
  }
  for (const auto& entry : target_.entries()) {
    if (timeUp()) break;
    if (!options_.only.empty() && std::find(options_.only.begin(), options_.only.end(), entry) == options_.only.end())
      continue;
    // Taken when its turn comes: what it leads to is named then.
    Node n;
    n.name = kWayIn + entry;
    n.path = {Step{entry, "", "", false}};
    nodes_[n.name] = n;
    queue_.push_back(n.name);
  }
  for (Node* n = next(); n && !timeUp(); n = next()) crawl(*n);
  wayBack();
}

std::string Crawler::table() const {
  std::string out = "crawl: findings\n";
  char line[2048];
  for (const auto& f : findings_) {
    std::snprintf(line, sizeof line, "  %-28s | %-36s | %-12s | %s | %s\n", f.screen.c_str(), f.control.c_str(),
                  f.kind.c_str(), f.detail.substr(0, 300).c_str(), f.picture.empty() ? "-" : f.picture.c_str());
    out += line;
  }
  return out;
}

std::string Crawler::map() const {
  std::string out;
  for (const auto& [name, node] : nodes_) {
    out += "crawl: place " + name + (node.crawled ? "" : " (not crawled)") + (node.tabBar ? " [tab bar]" : "") + "\n";
    for (const auto& [control, to] : node.leadsTo) out += "    " + control + " -> " + to + "\n";
  }
  return out;
}

}  // namespace crawl
