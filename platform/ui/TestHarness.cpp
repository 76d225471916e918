/*
 * Drives a user interface from inside the process the way a person would and reads back what it
 * shows. A gesture typically checks that its view is visible, turns a point of it into a screen
 * point, hit-tests that point, and only then feeds presses, moves or wheel notches to the shared
 * `input_`. The main run loop is drained and the windows laid out before control returns, so a
 * caller can read the outcome at once. Refused actions come back as false or null. Application,
 * dialogs and caches are process-wide, so they are reset when a harness is built and again when it
 * is destroyed.
 */
#include "platform/ui/TestHarness.h"

#include <algorithm>
#include <cmath>

#include "platform/RunLoop.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Renderer.h"

namespace platform::ui::testing {

namespace {

// Alerts and sheets are closed through their cancel button, without animation. Everything touched
// here outlives a single harness, so whatever is left out would carry over into the next one.
void resetScreenLayer() {
  for (auto* a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(a->cancelButtonIndex(), false);
  for (auto* s : ActionSheet::visibleSheets()) s->dismissWithClickedButtonIndex(s->cancelButtonIndex(), false);
  for (auto* p : PopoverController::visiblePopovers()) p->dismiss(false);
  for (auto* o : PopupOverlay::visibleOverlays()) o->dismiss();
  ProgressOverlay::reset();
  Toast::reset();
  Banner::reset();
  if (Window* k = ui::keyWindow()) (void)k;
  resetKeyboard();
  resetKeyFocus();
  View::clearAnimationLog();
  // This is a static setting: a test that switched animations off would otherwise leave them off
  // for its successor.
  View::setAnimationsEnabled(true);
  Image::clearCache();
  Application::shared().reset();
}

// Texts come out in tree order, a parent before its children. A hidden view cuts off its whole
// subtree; transparency is not looked at here, unlike in findIn().
void collectLabels(View* v, std::vector<std::string>& out) {
  if (v->isHidden()) return;
  if (auto* l = dynamic_cast<Label*>(v); l && !l->text().empty()) out.push_back(l->text());
  for (auto& s : v->subviews()) collectLabels(s.get(), out);
}

// A filled text label wins, and then no other label inside the cell is read: "Name" with the
// detail "42" gives "Name | 42". Otherwise the visible non-empty labels are joined in tree order
// with the same separator, and a cell without any gives an empty string.
std::string cellText(TableViewCell* c) {
  if (c->hasTextLabel() && !c->textLabel()->text().empty()) {
    std::string s = c->textLabel()->text();
    auto* d = c->detailTextLabel();
    if (!d->text().empty()) s += " | " + d->text();
    return s;
  }
  std::vector<std::string> parts;
  collectLabels(c, parts);
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? " | " : "") + parts[i];
  return s;
}

// One hidden or nearly transparent ancestor is enough to hide the view. Each alpha is compared by
// itself, not multiplied up the chain: 0.1 inside 0.05 still counts as visible.
bool visibleInTree(const View* v) {
  for (; v; v = v->superview())
    if (v->isHidden() || v->alpha() < 0.01) return false;
  return true;
}

template <class Pred>
View* findIn(View* v, const Pred& pred) {
  // Children are tried before the view itself and the last subview first, so the deepest match of
  // the last matching branch is returned. Leaving here skips the whole subtree, which is why a
  // match is never inside something hidden.
  if (v->isHidden() || v->alpha() < 0.01) return nullptr;
  for (auto it = v->subviews().rbegin(); it != v->subviews().rend(); ++it)
    if (View* f = findIn(it->get(), pred)) return f;
  return pred(v) ? v : nullptr;
}

template <class Pred>
View* findOnScreen(const Pred& pred) {
  // The list is held in a local so that both iterators belong to the same container. Walking it
  // backwards gives later windows precedence over earlier ones.
  auto wins = visibleWindows();
  for (auto it = wins.rbegin(); it != wins.rend(); ++it)
    if (View* f = findIn(*it, pred)) return f;
  return nullptr;
}

}  // namespace

UiHarness::UiHarness() { resetScreenLayer(); }

UiHarness::~UiHarness() { resetScreenLayer(); }

// ---- lifecycle and time -----------------------------------------------------------------

bool UiHarness::launch(ApplicationDelegate* delegate, const platform::Dictionary& options) {
  // The delegate has to be in place before launch() runs. The result is kept aside because
  // settle() still has to run the work that launching queued.
  app().setDelegate(delegate);
  bool ok = app().launch(options);
  settle();
  return ok;
}

// The lifecycle calls from here on share one shape: forward to the application, then settle, so
// that queued reactions have run and layout is current when they return.
void UiHarness::becomeActive() {
  app().becomeActive();
  settle();
}
void UiHarness::resignActive() {
  app().resignActive();
  settle();
}
void UiHarness::enterBackground() {
  app().enterBackground();
  settle();
}
void UiHarness::enterForeground() {
  app().enterForeground();
  settle();
}
void UiHarness::terminate() {
  app().terminate();
  settle();
}
void UiHarness::memoryWarning() {
  app().memoryWarning();
  settle();
}

void UiHarness::receiveRemoteNotification(const platform::Dictionary& payload) {
  app().deliverRemoteNotification(payload);
  settle();
}

void UiHarness::receiveLocalNotification(const LocalNotification& n) {
  app().deliverLocalNotification(n);
  settle();
}

bool UiHarness::openURLFromOutside(const std::string& url, const std::string& source) {
  bool ok = app().deliverURL(url, source);
  settle();
  return ok;
}

bool UiHarness::tapBanner() {
  // Only the last banner in the list is considered; if that one cannot be tapped, no earlier one
  // is tried.
  auto b = banners();
  if (b.empty()) return false;
  Banner* top = b.back();
  return isOnScreen(top) && tap(top);
}

// Turns the device. The overload that takes a view and angles performs a turning gesture instead.
void UiHarness::rotate(Orientation o) {
  app().setDeviceOrientation(int(o));
  settle();
}

// Draining comes first because queued work may change views or open windows; the window list is
// fetched afterwards and so includes those. Work queued by the layout itself waits for the next
// run of the loop.
void UiHarness::settle() {
  RunLoop::main().runUntilIdle();
  for (Window* w : visibleWindows()) w->layoutIfNeeded();
}

// The parameter hides the function of the same name, so the call needs its `platform::` qualifier.
void UiHarness::advance(double seconds) {
  RunLoop::main().advance(platform::seconds(seconds));
  settle();
}

bool UiHarness::runUntil(const std::function<bool()>& done, double seconds) {
  // The condition settles before each check, so `done` sees finished layout. That enters the main
  // run loop again from inside its own runUntil(), a nesting RunLoop has to allow.
  return RunLoop::main().runUntil(
      [&] {
        settle();
        return done();
      },
      platform::seconds(seconds));
}

// ---- touches ------------------------------------------------------------------------------

Point UiHarness::center(View* v) {
  // In the view's own coordinates. The bounds may start away from zero, so the midpoint is taken
  // rather than half the size.
  Rect b = v->bounds();
  return {b.midX(), b.midY()};
}

Window* UiHarness::windowAt(Point p, View** hit) const { return windowUnder(p, hit); }

// Where a point of `v` lies on the screen: a menu or a pop-over is a window
// of its own away from the origin, and the input path takes screen points.
static Point screenPoint(const View* v, Point local) {
  // For example, the local point (5, 5) of a view at (10, 20), in a window at (100, 50), becomes
  // (15, 25) in the window and (115, 75) on the screen. Without a window the offset is left out.
  Point p = v->convertPoint(local, nullptr);
  if (const Window* w = v->window()) p = {p.x + w->frame().x(), p.y + w->frame().y()};
  return p;
}

// The touch reaches the target itself, or a view inside it; a target that
// takes no touches (a label) counts when the touch lands on what holds it.
static bool landsOn(View* hit, View* target) {
  if (!hit || !target) return false;
  // A label with touches off inside a cell passes when the cell is hit, since the label descends
  // from it. A sibling lying over the target fails both tests.
  return hit->isDescendantOf(target) || (!target->isUserInteractionEnabled() && target->isDescendantOf(hit));
}

// Fails only where no window lies under the point; which view takes the touch is for the caller to
// check. The click number rises with each tap, so two taps send press 1, release 1, press 2,
// release 2, with the loop drained in between. With more than one finger `taps` is ignored.
bool UiHarness::tapAt(Point p, int taps, int fingers) {
  if (!windowAt(p, nullptr)) return false;
  if (fingers > 1) {
    // Ctrl-click, the desktop's two fingers.
    input_.press(p, 1, KeyModifier::Ctrl);
    RunLoop::main().runUntilIdle();
    input_.release(p, 1);
  } else {
    for (int k = 1; k <= taps; ++k) {
      input_.press(p, k);
      RunLoop::main().runUntilIdle();
      input_.release(p, k);
      RunLoop::main().runUntilIdle();
    }
  }
  settle();
  return true;
}

// The hit test comes before any input, so a covered view gives false and nothing has been clicked.
// True means that the click was delivered, not that the view reacted to it.
bool UiHarness::tap(View* v, int taps) {
  if (!v || !isOnScreen(v)) return false;
  Point p = screenPoint(v, center(v));
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  return tapAt(p, taps);
}

bool UiHarness::twoFingerTap(View* v) {
  if (!v || !isOnScreen(v)) return false;
  Point p = screenPoint(v, center(v));
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  return tapAt(p, 1, 2);
}

bool UiHarness::tapButton(const std::string& title) {
  Button* b = findButton(title);
  return b && tap(b);
}

bool UiHarness::tapBarButton(const BarButtonItemPtr& item) {
  if (!item) return false;
  if (View* v = item->view(); v && isOnScreen(v)) return tap(v);
  return false;
}

bool UiHarness::longPress(View* v, double seconds) {
  if (!v || !isOnScreen(v)) return false;
  Point p = screenPoint(v, center(v));
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  input_.press(p);
  // The clock moves while the press is held, which lets time-based recognisers fire before the
  // release. The point was fixed beforehand and `v` is not read again after the press.
  advance(seconds);
  input_.release(p);
  settle();
  return true;
}

// Zero seconds means that the clock is not advanced between the moves.
bool UiHarness::pan(View* v, Point from, Point to, int steps) { return fling(v, from, to, 0, steps); }

bool UiHarness::fling(View* v, Point from, Point to, double seconds, int steps) {
  if (!v || !isOnScreen(v)) return false;
  // Both ends are fixed on the screen before the press, so content that scrolls under the drag
  // does not bend the path. Only the start has to land on `v`; the end may lie outside it.
  Point a = screenPoint(v, from), b = screenPoint(v, to);
  View* hit = nullptr;
  if (!windowAt(a, &hit) || !landsOn(hit, v)) return false;
  // Keeps the divisions below away from zero and guarantees at least one move. With 4 steps over
  // 0.2 seconds, a drag of 100 points moves 25 points every 0.05 seconds.
  steps = std::max(1, steps);
  input_.press(a);
  RunLoop::main().runUntilIdle();
  // Time passes between the moves only; the lift follows the last move.
  for (int i = 1; i <= steps; ++i) {
    if (seconds > 0) RunLoop::main().advance(platform::seconds(seconds / steps));
    input_.move({a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps});
    RunLoop::main().runUntilIdle();
  }
  input_.release(b);
  settle();
  return true;
}

// Pinches and turns are the desktop's: a drag with Ctrl (upwards grows,
// InputRouter::kPinchDoubling points a doubling) or Shift (rightwards turns
// clockwise, kQuarterTurnDrag points a quarter turn) from the view's middle.
template <typename T>
static bool hasRecognizer(View* v) {
  // Only recognisers attached to the view itself count, not those of its ancestors. The cast also
  // accepts derived recognisers.
  for (auto& g : v->gestureRecognizers())
    if (dynamic_cast<T*>(g.get()) && g->isEnabled()) return true;
  return false;
}

bool UiHarness::pinch(View* v, const std::vector<double>& scales) {
  if (!v || !isOnScreen(v) || scales.empty() || !hasRecognizer<PinchGestureRecognizer>(v)) return false;
  Point p = screenPoint(v, center(v));
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  input_.press(p, 1, KeyModifier::Ctrl);
  Point last = p;
  for (double s : scales) {
    // Each scale is the total since the press, not a factor on the previous one, because it is
    // measured from `p`: 2 lies one doubling distance above the start, 0.5 the same distance
    // below, and 1 is the start again. The lower limit keeps zero and negative scales out of the
    // logarithm.
    last = {p.x, p.y - std::log2(std::max(s, 1e-6)) * InputRouter::kPinchDoubling};
    input_.move(last);
    RunLoop::main().runUntilIdle();
  }
  input_.release(last);
  settle();
  return true;
}

bool UiHarness::rotate(View* v, const std::vector<double>& radians) {
  if (!v || !isOnScreen(v) || radians.empty() || !hasRecognizer<RotationGestureRecognizer>(v)) return false;
  Point p = screenPoint(v, center(v));
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  input_.press(p, 1, KeyModifier::Shift);
  Point last = p;
  for (double r : radians) {
    // Angles are totals from the start as well: a quarter of pi lies half of kQuarterTurnDrag to
    // the right, and a negative angle lies to the left.
    last = {p.x + r / (M_PI / 2) * InputRouter::kQuarterTurnDrag, p.y};
    input_.move(last);
    RunLoop::main().runUntilIdle();
  }
  input_.release(last);
  settle();
  return true;
}

// ---- controls ---------------------------------------------------------------------------------

// Typing goes where a person's keys go: into the field that has the focus.
// One without it is clicked first, as a person would, and the caret taken to
// the end of what it holds; a field that cannot be clicked takes no text.
View* UiHarness::focusForTyping(View* input) {
  // A search bar stands for the text field inside it. A field that already has the focus is not
  // clicked, so its caret stays where it was.
  View* target = input;
  if (auto* s = dynamic_cast<SearchBar*>(input)) target = s->textField();
  if (!target) return nullptr;
  if (!target->isFirstResponder()) {
    // Two refusals meet here: the click cannot reach the field, or it lands and the field still
    // does not take the focus.
    if (!tap(target) || !target->isFirstResponder()) return nullptr;
    bool multiline = dynamic_cast<TextView*>(target) != nullptr;
    // In a multi-line view End alone goes to the end of the clicked line; Ctrl takes the caret to
    // the end of the text.
    pressKey(Key::End, multiline ? KeyModifier::Ctrl : KeyModifier::None);
  }
  return target;
}

// What the field already holds is not cleared first. After a fresh click the new text follows it.
bool UiHarness::typeText(View* input, const std::string& text) {
  if (!focusForTyping(input)) return false;
  bool ok = input_.text(text);
  settle();
  return ok;
}

bool UiHarness::pressReturn(View* input) {
  if (!focusForTyping(input)) return false;
  return pressKey(Key::Return);
}

bool UiHarness::deleteBackward(View* input) {
  if (!focusForTyping(input)) return false;
  return pressKey(Key::Backspace);
}

// No view is named: the key goes wherever `input_` sends it, so the focus has to be right
// beforehand.
bool UiHarness::pressKey(Key key, unsigned modifiers) {
  KeyPress k;
  k.key = key;
  k.modifiers = modifiers;
  bool ok = input_.key(k);
  settle();
  return ok;
}

// Sends a letter as a key press that can carry modifiers, where typeKeys() sends plain text.
bool UiHarness::pressLetter(char letter, unsigned modifiers) {
  KeyPress k;
  k.key = Key::Letter;
  k.modifiers = modifiers;
  k.letter = letter;
  bool ok = input_.key(k);
  settle();
  return ok;
}

bool UiHarness::typeKeys(const std::string& utf8) {
  bool ok = input_.text(utf8);
  settle();
  return ok;
}

bool UiHarness::tapScope(SearchBar* bar, int index) {
  // The scope bar is a segmented control under the field: the click goes
  // where the title is drawn.
  if (!bar || !isOnScreen(bar) || index < 0 || index >= int(bar->scopeButtonTitles().size())) return false;
  SegmentedControl* scope = bar->scopeBar();
  return scope && isOnScreen(scope) && selectSegment(scope, index);
}

bool UiHarness::setSliderValue(Slider* s, double value) {
  if (!s || !s->isEnabled() || !isOnScreen(s)) return false;
  // A click where the value lies along the track puts the knob there.
  double range = s->maximumValue() - s->minimumValue();
  // With a range of 0 to 10, the value 4 and a width of 200, the click goes to x = 80. Values
  // outside the range are held to its ends, and an empty range counts as the start.
  double fraction = range > 0 ? std::clamp((value - s->minimumValue()) / range, 0.0, 1.0) : 0.0;
  // The track's far end is its last point inside: the click there gives
  // the slider the keys and End takes the knob to the end.
  bool toEnd = fraction >= 1.0;
  double x = toEnd ? s->bounds().width() - 1 : fraction * s->bounds().width();
  Point p = screenPoint(s, {x, s->bounds().midY()});
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, s)) return false;
  if (!tapAt(p)) return false;
  // Short of the far end, a delivered click is enough for true. At the end the End key must be
  // taken, or the knob must already stand at the maximum.
  return !toEnd || pressKey(Key::End) || s->value() == s->maximumValue();
}

bool UiHarness::selectSegment(SegmentedControl* c, int index) {
  if (!c || index < 0 || index >= c->numberOfSegments() || !isOnScreen(c)) return false;
  Rect f = c->segmentFrame(index);
  Point p = screenPoint(c, f.center());
  View* hit = nullptr;
  // Stricter than landsOn(): the control itself has to take the touch, not a view inside it.
  if (!windowAt(p, &hit) || hit != c) return false;
  return tapAt(p);
}

bool UiHarness::selectTab(TabBarController* tabs, int index) {
  if (!tabs) return false;
  TabBar* bar = tabs->tabBar();
  int n = int(tabs->viewControllers().size());
  // This also turns away a controller without tabs, so the division by `n` below never sees zero.
  if (index < 0 || index >= n) return false;
  if (!isOnScreen(bar)) return false;
  // Tabs are at most 120 wide and centred as a group. Three tabs on a bar 800 wide take 120 each
  // and start at 400 - 180 = 220, so index 1 is tapped at x = 400. On a bar 300 wide they take 100
  // each and start at 0. The sums have to agree with the bar's own layout, or the wrong tab is
  // hit.
  double w = std::min(bar->bounds().width() / n, 120.0);
  double x0 = bar->bounds().midX() - w * n / 2;
  return tapAt(screenPoint(bar, {x0 + w * (index + 0.5), bar->bounds().midY()}));
}

// ---- tables -------------------------------------------------------------------------------------

bool UiHarness::tapRow(TableView* t, IndexPath p) {
  // An empty rectangle is taken to mean that there is no such row. A row without a cell is
  // scrolled to without animation, and the cell is then looked up afresh; the accessory and swipe
  // methods start the same way.
  if (!t || t->rectForRow(p).isEmpty()) return false;
  if (!t->cellForRow(p)) t->scrollToRow(p, TableView::ScrollPosition::None, false);
  TableViewCell* c = t->cellForRow(p);
  if (!c || !isOnScreen(c)) return false;
  // A person clicks the row where nothing else takes the click: its start,
  // else along its middle (past a tick box or a button at its left).
  double w = c->bounds().width();
  // In a cell 300 wide the tries are 8, 90, 150 and 210. In one 10 wide the first is 5, which
  // keeps it inside. A point is used only if a view of this cell takes it and that view is not a
  // control.
  for (double x : {std::min(8.0, w / 2), w * 0.3, w * 0.5, w * 0.7}) {
    Point at = screenPoint(c, {x, c->bounds().midY()});
    View* hit = nullptr;
    if (windowAt(at, &hit) && hit && hit->isDescendantOf(c) && !dynamic_cast<Control*>(hit)) return tapAt(at);
  }
  return false;
}

bool UiHarness::tapAccessory(TableView* t, IndexPath p) {
  if (!t || t->rectForRow(p).isEmpty()) return false;
  if (!t->cellForRow(p)) t->scrollToRow(p, TableView::ScrollPosition::None, false);
  if (TableViewCell* c = t->cellForRow(p)) {
    // A custom accessory view takes precedence over the built-in button. One that is not a control
    // is not tapped and gives false.
    View* accessory = c->accessoryView() ? c->accessoryView().get() : c->accessoryButton().get();
    if (auto* b = dynamic_cast<Control*>(accessory); b && isOnScreen(b)) return tap(b);
  }
  return false;
}

bool UiHarness::swipeDelete(TableView* t, IndexPath p) {
  if (!t || t->rectForRow(p).isEmpty()) return false;
  if (!t->cellForRow(p)) t->scrollToRow(p, TableView::ScrollPosition::None, false);
  settle();
  // The finger goes down in the row's middle, whatever is drawn there, and
  // drags leftwards; the shown Delete is then tapped.
  Rect row = t->rectForRow(p);
  Point from{row.midX(), row.midY()};
  if (!pan(t, from, {from.x - 150, from.y})) return false;
  // The cell is looked up again after the drag instead of keeping an earlier pointer, as the table
  // may have replaced it.
  auto* cell = t->cellForRow(p);
  if (!cell || !cell->showingDeleteConfirmation()) return false;
  bool ok = tapAt(screenPoint(t, t->rectForDeleteConfirmation(p).center()));
  settle();
  // Success means that the tap was delivered and no row is left waiting for confirmation.
  return ok && !t->rowConfirmingDelete();
}

bool UiHarness::tapDeleteControl(TableView* t, IndexPath p) {
  // Two taps are needed: the control at the row's edge opens the confirmation, and the
  // confirmation is tapped next. The table must already be in editing mode and the row in view,
  // since nothing is scrolled here.
  if (!t || !t->isEditing() || !isOnScreen(t)) return false;
  t->layoutIfNeeded();
  if (!tapAt(screenPoint(t, t->rectForDeleteControl(p).center()))) return false;
  settle();
  if (!t->cellForRow(p) || !t->cellForRow(p)->showingDeleteConfirmation()) return false;
  bool ok = tapAt(screenPoint(t, t->rectForDeleteConfirmation(p).center()));
  settle();
  return ok;
}

bool UiHarness::tapSectionIndex(TableView* t, const std::string& title) {
  if (!t) return false;
  t->layoutIfNeeded();
  // On screen the finger goes where the title is drawn, and must land on the
  // strip; a table in no window is told directly.
  if (View* strip = t->sectionIndexView(); strip && isOnScreen(t)) {
    auto r = t->rectForSectionIndexTitle(title);
    if (!r) return false;
    Point at = screenPoint(t, r->center());
    View* hit = nullptr;
    if (!windowAt(at, &hit) || hit != strip) return false;
    bool ok = tapAt(at);
    settle();
    return ok;
  }
  return false;
}

std::vector<std::string> UiHarness::tableRows(TableView* t, int section) {
  std::vector<std::string> rows;
  if (!t) return rows;
  t->layoutIfNeeded();
  // Reading scrolls the table to rows that have no cell yet, so the offset is saved and put back
  // at the end.
  Point saved = t->contentOffset();
  for (int r = 0; r < t->numberOfRows(section); ++r) {
    IndexPath p{section, r};
    if (!t->cellForRow(p)) t->scrollToRow(p, TableView::ScrollPosition::None, false);
    TableViewCell* c = t->cellForRow(p);
    // A row that still has no cell adds an empty string, which keeps position and row number
    // equal.
    rows.push_back(c ? cellText(c) : std::string());
  }
  t->setContentOffset(saved);
  return rows;
}

std::vector<std::string> UiHarness::tableRows(TableView* t) {
  std::vector<std::string> rows;
  if (!t) return rows;
  t->layoutIfNeeded();
  // Section borders are lost in the flat list: after a first section of two rows, row 0 of the
  // next is at index 2.
  for (int s = 0; s < t->numberOfSections(); ++s) {
    auto part = tableRows(t, s);
    rows.insert(rows.end(), part.begin(), part.end());
  }
  return rows;
}

// ---- collections and pickers -------------------------------------------------------------------

bool UiHarness::tapItem(CollectionView* c, IndexPath p) {
  if (!c || c->frameForItem(p).isEmpty()) return false;
  if (!c->cellForItem(p)) c->scrollToItem(p, false);
  CollectionViewCell* cell = c->cellForItem(p);
  if (!cell || !isOnScreen(cell)) return false;
  // Where the item itself takes the click; a tile that is all button is
  // clicked on its button, as a person would.
  Rect b = cell->bounds();
  std::optional<Point> onControl;
  // The middle, two opposite corners and the bottom middle are tried in turn; in a tile of 100 by
  // 80 these are (50, 40), (4, 4), (96, 76) and (50, 76). The first point not taken by a control
  // is clicked at once. The first one on a control is only remembered, and used when all four
  // fail.
  for (Point q : {Point{b.midX(), b.midY()}, Point{b.minX() + 4, b.minY() + 4}, Point{b.maxX() - 4, b.maxY() - 4},
                  Point{b.midX(), b.maxY() - 4}}) {
    Point at = screenPoint(cell, q);
    View* hit = nullptr;
    if (!windowAt(at, &hit) || !hit || !hit->isDescendantOf(cell)) continue;
    if (!dynamic_cast<Control*>(hit)) return tapAt(at);
    if (!onControl) onControl = at;
  }
  return onControl && tapAt(*onControl);
}

bool UiHarness::moveItem(CollectionView* c, IndexPath from, IndexPath to) {
  // This asks the collection directly instead of going through `input_`, so visibility is not
  // checked.
  bool ok = c && c->userMoveItem(from, to);
  settle();
  return ok;
}

bool UiHarness::turnWheel(View* v, Point at, int notches) {
  if (!v || !isOnScreen(v)) return false;
  // `at` is in the view's own coordinates. The notches are vertical only, and pickRow() relies on
  // positive ones leading to higher rows.
  Point p = screenPoint(v, at);
  View* hit = nullptr;
  if (!windowAt(p, &hit) || !landsOn(hit, v)) return false;
  bool moved = input_.wheel(p, 0, notches);
  settle();
  return moved;
}

bool UiHarness::pickRow(PickerView* p, int row, int component) {
  if (!p || component < 0 || component >= p->numberOfComponents() || row < 0 || row >= p->numberOfRows(component))
    return false;
  int from = p->selectedRow(component);
  // Nothing has to be turned, but a picker that cannot be seen still counts as a failure.
  if (from == row) return isOnScreen(p);
  Rect column = p->columnFrame(component);
  // A neighbouring row is in view: the person taps it; one further away is
  // turned to with the mouse wheel, a notch a row.
  if (std::abs(row - from) == 1) {
    // The selected row rests at the picker's middle, so a neighbour lies one row height away: with
    // the middle at 100 and rows of 40, the next row is tapped at y = 140.
    Point at{column.midX(), p->bounds().midY() + (row - from) * p->rowHeight(component)};
    if (!isOnScreen(p)) return false;
    Point onScreen = screenPoint(p, at);
    View* hit = nullptr;
    if (!windowAt(onScreen, &hit) || !landsOn(hit, p)) return false;
    tapAt(onScreen);
  } else {
    turnWheel(p, column.center(), row - from);
  }
  // The picker's own selection decides, so the results of the tap and the wheel are not needed
  // above.
  return p->selectedRow(component) == row;
}

bool UiHarness::pickDate(DatePicker* p, double secondsSince1970) {
  if (!p || !p->isEnabled() || !isOnScreen(p)) return false;
  // Wheel by wheel, day first: a bound may move the later wheels as the day
  // turns, so each is turned from where it then rests, twice at most.
  for (int pass = 0; pass < 2; ++pass) {
    // The target rows are asked for again on each pass, as are the wheels' positions below,
    // because turning one wheel can change the others.
    auto target = p->rowsFor(secondsSince1970);
    bool turned = false;
    for (int w = 0; w < p->numberOfWheels() && w < int(target.size()); ++w) {
      int from = p->wheelRow(w), rows = p->wheelRows(w);
      int by = target[size_t(w)] - from;
      // A wheel that turns round goes the short way.
      if (p->wheelLoops(w) && rows > 0) {
        by = ((by % rows) + rows) % rows;
        if (by > rows / 2) by -= rows;
      }
      if (by == 0) continue;
      if (!turnWheel(p, p->wheelFrame(w).center(), by)) return false;
      turned = true;
    }
    // A pass that turned nothing found each wheel it checked already on its target.
    if (!turned) return true;
  }
  return true;
}

// ---- alerts, sheets, pop-overs ------------------------------------------------------------------

AlertView* UiHarness::topAlert() const {
  auto a = alerts();
  return a.empty() ? nullptr : a.back();
}

// The first button of a dialog with the title, where the person sees it.
static Button* dialogButton(View* dialog, const std::string& title) {
  if (!dialog) return nullptr;
  // The static_cast holds because the predicate lets only buttons through.
  return static_cast<Button*>(findIn(dialog, [&](View* v) {
    auto* b = dynamic_cast<Button*>(v);
    return b && b->currentTitle() == title;
  }));
}

bool UiHarness::tapAlertButton(const std::string& title) {
  AlertView* a = topAlert();
  // Layout runs before the search so that the tap uses current frames. Searching inside the alert
  // alone keeps a button of the same title elsewhere from being tapped, which tapButton() does not
  // rule out.
  if (a) a->layoutIfNeeded();
  Button* b = dialogButton(a, title);
  return b && tap(b);
}

ActionSheet* UiHarness::topSheet() const {
  auto s = sheets();
  return s.empty() ? nullptr : s.back();
}

bool UiHarness::tapSheetButton(const std::string& title) {
  ActionSheet* s = topSheet();
  if (s) s->layoutIfNeeded();
  Button* b = dialogButton(s, title);
  return b && tap(b);
}

bool UiHarness::tapOutsidePopover() {
  auto p = popovers();
  if (p.empty()) return false;
  PopoverController* top = p.back();
  // A point of the window outside the pop-over: a corner away from it.
  Rect f = top->contentFrame();
  Rect s = Screen::bounds();
  // Each corner is taken 2 points inside the screen, and one covered by the pop-over is passed
  // over.
  Point candidates[] = {{2, 2}, {s.width() - 2, 2}, {2, s.height() - 2}, {s.width() - 2, s.height() - 2}};
  for (Point c : candidates)
    if (!f.contains(c)) {
      View* hit = nullptr;
      // The backdrop is recognised by its class name as text, so renaming that class means
      // changing this string too.
      if (windowAt(c, &hit) && hit && std::string(hit->className()) == "PopoverBackdrop") return tapAt(c);
    }
  return false;
}

// ---- reading ------------------------------------------------------------------------------------

std::vector<std::string> UiHarness::navigationStack(NavigationController* nav) const {
  std::vector<std::string> out;
  if (!nav) return out;
  // A controller without a title is listed under its class name, so the entries still match the
  // stack one for one.
  for (auto& vc : nav->viewControllers()) out.push_back(vc->title().empty() ? vc->className() : vc->title());
  return out;
}

ViewController* UiHarness::topScreen() const {
  Window* k = keyWindow();
  return k ? topViewController(k->rootViewController()) : nullptr;
}

// Being found means visible, not tappable: something may still cover the button, which tap()
// checks. With equal titles, a button in a later window wins.
Button* UiHarness::findButton(const std::string& title) const {
  return static_cast<Button*>(findOnScreen([&](View* v) {
    auto* b = dynamic_cast<Button*>(v);
    return b && b->currentTitle() == title;
  }));
}

Label* UiHarness::findLabel(const std::string& text) const {
  return static_cast<Label*>(findOnScreen([&](View* v) {
    auto* l = dynamic_cast<Label*>(v);
    return l && l->text() == text;
  }));
}

View* UiHarness::findByAccessibilityLabel(const std::string& label) const {
  // Any kind of view can match. If a container and its child carry the same label, the child is
  // returned.
  return findOnScreen([&](View* v) { return v->accessibilityLabel() == label; });
}

// Tests the window and the hidden and alpha state only, not the position. A view scrolled out of
// sight passes here and is stopped by the hit test in tap().
bool UiHarness::isOnScreen(const View* v) const {
  if (!v) return false;
  Window* w = v->window();
  return w && !w->isHidden() && visibleInTree(v);
}

std::string UiHarness::dump() const {
  std::string out;
  for (Window* w : visibleWindows()) {
    out += "== window level " + std::to_string(int(w->windowLevel())) + (w->isKeyWindow() ? " (key)" : "");
    if (auto* r = w->rootViewController()) out += " root " + r->describe();
    out += "\n" + w->dump();
  }
  return out;
}

ImagePtr UiHarness::screenshot(const std::filesystem::path& png) {
  // Settling first makes the picture show finished layout. An empty path gives the image without
  // writing a file.
  settle();
  ImagePtr img = snapshotScreen();
  if (img && !png.empty()) writePng(*img, png);
  return img;
}

}  // namespace platform::ui::testing
