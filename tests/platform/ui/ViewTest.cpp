/*
 * Exercises the view layer the way an application uses it: views are built, driven by direct calls
 * or by the harness's simulated input, and then checked for their state and for the events their
 * handlers and delegates recorded. Most tests share the fixture's key window and its harness.
 * Layout waits for the run loop, so tests that look at it let the loop go idle first, while
 * animations, long presses and tap counts depend on the harness moving the clock. Delegates and
 * recording vectors are locals that handlers reach by reference, and observers on the shared
 * notification centre are removed before the test ends. The last test stands apart with an
 * environment of its own, because it expects the process to die.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Registry.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class ViewTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
};

// In the panel's coordinates the tested point {35, 35} is {25, 25}, which lies inside both a (0 to
// 50) and b (20 to 70). The two overlap there, so which one is hit depends on order, interaction
// and visibility alone.
TEST_F(ViewTest, HierarchyTagsAndHitTesting) {
  auto panel = make<View>(Rect(10, 10, 200, 200));
  auto a = make<View>(Rect(0, 0, 50, 50));
  auto b = make<Label>(Rect(20, 20, 50, 50));
  a->setTag(3);
  b->setTag(4);
  window->addSubview(panel);
  panel->addSubview(a);
  panel->addSubview(b);
  EXPECT_EQ(window->viewWithTag(4), b.get());
  EXPECT_EQ(panel->viewWithTag(99), nullptr);
  EXPECT_EQ(b->window(), window.get());
  // Labels take no touches: the hit goes to the view below.
  EXPECT_EQ(window->hitTest({35, 35}), a.get());
  b->setUserInteractionEnabled(true);
  EXPECT_EQ(window->hitTest({35, 35}), b.get());
  b->setHidden(true);
  EXPECT_EQ(window->hitTest({35, 35}), a.get());
  // Subviews are kept from back to front, so the front one is the last in the list.
  panel->bringSubviewToFront(a.get());
  EXPECT_EQ(panel->subviews().back(), a);
  b->removeFromSuperview();
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(b->window(), nullptr);
  // A view cannot become its own ancestor's child.
  a->addSubview(panel);
  // The panel is already a's superview, so adding it to a would close a loop. The call is ignored
  // and the panel stays where it was.
  EXPECT_EQ(panel->superview(), window.get());
}

// The parent grows by 100 across and 50 down. The filling view takes both into its size: 80 + 100
// = 180 and 80 + 50 = 130. The pinned view takes the 100 into its left margin, 70 + 100 = 170, and
// keeps its size; with nothing flexible vertically, its y stays at 10.
TEST_F(ViewTest, AutoresizingSpreadsTheChange) {
  auto parent = make<View>(Rect(0, 0, 100, 100));
  auto fill = make<View>(Rect(10, 10, 80, 80));
  fill->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  auto pinned = make<View>(Rect(70, 10, 20, 20));
  pinned->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  parent->addSubview(fill);
  parent->addSubview(pinned);
  parent->setFrame(Rect(0, 0, 200, 150));
  EXPECT_EQ(fill->frame(), Rect(10, 10, 180, 130));
  EXPECT_EQ(pinned->frame(), Rect(170, 10, 20, 20));
}

TEST_F(ViewTest, LayoutRunsOnTheNextTurnOfTheRunLoop) {
  struct Counting : View {
    using View::View;
    void layoutSubviews() override { ++passes; }
    int passes = 0;
  };
  auto v = make<Counting>(Rect(0, 0, 10, 10));
  window->addSubview(v);
  // Being added to the window may already ask for layout. Letting that run first gives a steady
  // count to compare with.
  env.runUntilIdle();
  int before = v->passes;
  v->setFrame(Rect(0, 0, 20, 20));
  v->setNeedsLayout();
  // Neither the new frame nor the explicit mark lays out on the spot; both only leave work for the
  // loop.
  EXPECT_EQ(v->passes, before);
  env.runUntilIdle();
  EXPECT_EQ(v->passes, before + 1) << "one pass for both marks";
}

// A watcher that follows its superview's layout runs after each of the
// superview's passes (seeing what that pass placed), and only then.
TEST_F(ViewTest, AViewFollowingItsSuperviewsLayoutRunsAfterEachOfItsPasses) {
  // Stands for a superview whose layout places things: it notes the width it had during the pass,
  // so a follower can show whether it ran after that pass or before it.
  struct Placing : View {
    using View::View;
    void layoutSubviews() override { placed = bounds().width(); }
    double placed = 0;
  };
  struct Watching : View {
    using View::View;
    void layoutSubviews() override { seen.push_back(parent->placed); }
    Placing* parent = nullptr;
    std::vector<double> seen;
  };
  auto parent = make<Placing>(Rect(0, 0, 100, 40));
  auto watcher = make<Watching>(Rect());
  auto bystander = make<Watching>(Rect());
  // Set before the loop runs, because layoutSubviews reads through this pointer without checking
  // it.
  watcher->parent = bystander->parent = parent.get();
  watcher->setLayoutFollowsSuperview(true);
  parent->addSubview(watcher);
  parent->addSubview(bystander);
  window->addSubview(parent);
  env.runUntilIdle();
  // A single entry of 100 shows that the watcher ran once, and after the parent: had it run first,
  // it would have recorded the initial 0.
  ASSERT_EQ(watcher->seen, (std::vector<double>{100}));
  env.runUntilIdle();
  EXPECT_EQ(watcher->seen.size(), 1u) << "nothing laid out, nothing followed";
  parent->setFrame(Rect(0, 0, 300, 40));
  env.runUntilIdle();
  EXPECT_EQ(watcher->seen, (std::vector<double>{100, 300}));
  // The bystander's own frame did not change with the parent's, so nothing marked it for a second
  // pass.
  EXPECT_EQ(bystander->seen, (std::vector<double>{100})) << "the others keep their own marks";
  EXPECT_FALSE(watcher->needsLayout());
}

TEST_F(ViewTest, AnimationsApplyAtOnceAndCompleteAfterTheirDuration) {
  auto v = make<View>(Rect(0, 0, 10, 10));
  int done = 0;
  // The completion is due after the delay and the duration together, 0.1 + 0.2 = 0.3 s. Hence
  // nothing at 0.25 s and one call 0.05 s later. Adding the flag to the counter counts the call
  // only if the animation is reported as finished.
  View::animate(
      0.2, [&] { v->setAlpha(0); }, [&](bool finished) { done += finished; }, 0.1, "fade");
  EXPECT_EQ(v->alpha(), 0);  // the end state at once
  ui.advance(0.25);
  EXPECT_EQ(done, 0);
  ui.advance(0.05);
  EXPECT_EQ(done, 1);
  // The older begin and commit form: the duration and the stop handler set in between belong to
  // this block, and the change to the centre is what it animates.
  View::beginAnimations("slide");
  View::setAnimationDuration(0.3);
  View::setAnimationDidStop([&](bool) { ++done; });
  v->setCenter({50, 50});
  View::commitAnimations();
  ui.advance(0.3);
  EXPECT_EQ(done, 2);
  // The log keeps both animations in the order they were made, whichever form started them.
  auto log = View::animationLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "fade");
  EXPECT_EQ(log[0].delay, 0.1);
  EXPECT_EQ(log[1].name, "slide");
  EXPECT_EQ(log[1].duration, 0.3);
}

TEST_F(ViewTest, ButtonTargetsAndControlEvents) {
  auto b = make<Button>(Rect(10, 10, 100, 40));
  b->setTitle("Go");
  b->setTitle("Busy", ControlState::Disabled);
  window->addSubview(b);
  std::vector<std::string> events;
  // Only the address of this variable matters. It is the key under which both targets are
  // registered, so that one removeTarget call can drop them together.
  int owner = 0;
  b->addTarget(
      ControlEvent::TouchDown, [&](Control&) { events.push_back("down"); }, &owner);
  b->addTarget(
      ControlEvent::TouchUpInside,
      [&](Control& sender) { events.push_back(std::string("up ") + (&sender == b.get() ? "self" : "other")); }, &owner);
  EXPECT_TRUE(ui.tapButton("Go"));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up self"}));
  b->setEnabled(false);
  EXPECT_EQ(b->currentTitle(), "Busy");
  EXPECT_FALSE(ui.tapButton("Busy"));  // a disabled button takes no taps
  b->setEnabled(true);
  b->removeTarget(&owner);
  // The tap still reaches the button and counts as delivered, but with its targets gone the two
  // earlier events stay the only ones.
  EXPECT_TRUE(ui.tap(b.get()));
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(ViewTest, SwitchSliderAndSegmentsChangeOnUserInput) {
  auto sw = make<Switch>(Rect(10, 10, 0, 0));
  auto seg = make<SegmentedControl>(std::vector<std::string>{"Favorites", "Tulvex", "All"}, Rect(10, 60, 180, 30));
  window->addSubview(sw);
  window->addSubview(seg);
  int changes = 0;
  sw->addTarget(ControlEvent::ValueChanged, [&](Control&) { ++changes; });
  seg->addTarget(ControlEvent::ValueChanged, [&](Control&) { ++changes; });
  sw->setOn(true);  // by code: no event
  EXPECT_EQ(changes, 0);
  // The switch was turned on by code just before, so the user's toggle turns it off.
  EXPECT_TRUE(ui.toggle(sw.get()));
  EXPECT_FALSE(sw->isOn());
  EXPECT_TRUE(ui.selectSegment(seg.get(), 2));
  EXPECT_EQ(seg->selectedSegmentIndex(), 2);
  // One event from the switch and one from the segments; the change made by code added none.
  EXPECT_EQ(changes, 2);
  // A fixed width for segment 0 leaves 180 - 100 = 80 points for the other two, 40 each, so
  // segment 1 starts at x = 100.
  seg->setWidth(100, 0);
  EXPECT_EQ(seg->segmentFrame(1), Rect(100, 0, 40, 30));
}

TEST_F(ViewTest, TextFieldTypingReturnAndKeyboardNotifications) {
  struct Delegate : TextFieldDelegate {
    // Typed text arrives one character at a time, so refusing "x" drops that character alone and
    // "4x2" becomes "42".
    bool shouldChangeCharacters(TextField&, size_t, size_t, const std::string& r) override { return r != "x"; }
    bool textFieldShouldReturn(TextField&) override {
      ++returns;
      return true;
    }
    int returns = 0;
  } delegate;
  auto a = make<TextField>(Rect(0, 0, 100, 30));
  auto b = make<TextField>(Rect(0, 40, 100, 30));
  window->addSubview(a);
  window->addSubview(b);
  a->setDelegate(&delegate);
  std::vector<std::string> seen;
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* n : {kKeyboardWillShowNotification, kKeyboardWillHideNotification})
    nc.addObserver(this, n, [&](const platform::Notification& note) {
      seen.push_back(note.name + " " + toString(keyboardFrameEnd(note)));
    });
  EXPECT_TRUE(ui.typeText(a.get(), "4x2"));
  EXPECT_EQ(a->text(), "42");
  EXPECT_TRUE(a->isFirstResponder());
  EXPECT_TRUE(b->becomeFirstResponder());  // the keyboard stays up between fields
  EXPECT_FALSE(a->isFirstResponder());
  EXPECT_TRUE(b->resignFirstResponder());
  // One show and one hide, although the focus moved from one field to the other in between. The
  // keyboard is 264 points high on a screen of 1024, so it is shown with its top at 760 and ends
  // its hiding at 1024, just below the screen.
  EXPECT_EQ(seen, (std::vector<std::string>{"UIKeyboardWillShowNotification {{0, 760}, {768, 264}}",
                                            "UIKeyboardWillHideNotification {{0, 1024}, {768, 264}}"}));
  // Return ends editing only when something listens to "did end on exit".
  ui.pressReturn(a.get());
  // The delegate agreed to the Return, yet the field keeps the focus, because no target is
  // registered for the exit event so far.
  EXPECT_EQ(delegate.returns, 1);
  EXPECT_TRUE(a->isFirstResponder());
  // The handler may be empty: that a target exists for this event is enough to make Return end the
  // editing.
  a->addTarget(ControlEvent::EditingDidEndOnExit, [](Control&) {});
  ui.pressReturn(a.get());
  EXPECT_FALSE(a->isFirstResponder());
  EXPECT_FALSE(isKeyboardVisible());
  // The notification centre outlives this test, and its observer writes to a local vector.
  nc.removeObserver(this);
}

// A field taken out of the window while it is being edited, or let go by
// force while its delegate would keep it, takes the keyboard with it: a
// screen laid out above the keyboard must hear that it went.
TEST_F(ViewTest, TheKeyboardGoesWithAFieldThatLeavesTheWindowOrIsLetGoByForce) {
  // Refuses to end editing when asked, which tells a polite request from a forced one.
  struct Stubborn : TextFieldDelegate {
    bool textFieldShouldEndEditing(TextField&) override { return false; }
  } stubborn;
  std::vector<std::string> seen;
  auto& nc = platform::NotificationCenter::defaultCenter();
  for (const char* n : {kKeyboardWillShowNotification, kKeyboardWillHideNotification})
    nc.addObserver(this, n, [&](const platform::Notification& note) { seen.push_back(note.name); });
  const std::vector<std::string> upAndDown = {"UIKeyboardWillShowNotification", "UIKeyboardWillHideNotification"};
  auto panel = make<View>(Rect(0, 0, 300, 100));
  auto field = make<TextField>(Rect(0, 0, 100, 30));
  panel->addSubview(field);
  window->addSubview(panel);
  ASSERT_TRUE(ui.typeText(field.get(), "hi"));
  // It is the field's superview that leaves, not the field itself, so the keyboard has to go for
  // anything being edited further down as well.
  panel->removeFromSuperview();
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(isKeyboardVisible());
  EXPECT_EQ(seen, upAndDown) << "taken out of the window";
  // Starts the record afresh, so the second comparison covers only the forced case.
  seen.clear();
  window->addSubview(panel);
  field->setDelegate(&stubborn);
  ASSERT_TRUE(field->becomeFirstResponder());
  // Without force the delegate is asked and its refusal holds, so the keyboard stays. With force
  // the same field lets go in spite of it.
  EXPECT_FALSE(window->endEditing(false));
  EXPECT_TRUE(isKeyboardVisible());
  EXPECT_TRUE(window->endEditing(true));
  EXPECT_FALSE(isKeyboardVisible());
  EXPECT_EQ(seen, upAndDown) << "let go by force";
  nc.removeObserver(this);
}

TEST_F(ViewTest, SearchBarAndTextViewTellTheirDelegates) {
  struct Delegate : SearchBarDelegate, TextViewDelegate {
    void searchBarTextDidChange(SearchBar&, const std::string& t) override { events.push_back("change " + t); }
    void searchBarSearchButtonClicked(SearchBar&) override { events.push_back("search"); }
    void searchBarCancelButtonClicked(SearchBar&) override { events.push_back("cancel"); }
    // Return reaches a text view as a change that inserts a newline. Refusing that change while
    // noting "send" is how the text stays "hi" after Return.
    bool shouldChangeText(TextView&, size_t, size_t, const std::string& r) override {
      if (r == "\n") events.push_back("send");
      return r != "\n";
    }
    std::vector<std::string> events;
  } delegate;
  auto bar = make<SearchBar>(Rect(0, 0, 400, 44));
  bar->setDelegate(&delegate);
  bar->setShowsCancelButton(true);
  window->addSubview(bar);
  ui.typeText(bar.get(), "ab");
  ui.pressReturn(bar.get());
  EXPECT_TRUE(ui.tapButton("Cancel"));
  // The search bar reports its whole text after each character, not just the character typed.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"change a", "change ab", "search", "cancel"}));
  auto text = make<TextView>(Rect(0, 100, 300, 100));
  text->setDelegate(&delegate);
  window->addSubview(text);
  delegate.events.clear();
  ui.typeText(text.get(), "hi");
  ui.pressReturn(text.get());  // the chat screen sends on Return and keeps the text clean
  EXPECT_EQ(text->text(), "hi");
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"send"}));
  EXPECT_GT(text->contentSize().height, 16);
}

TEST_F(ViewTest, TheSearchBarsScopeBarSelectsAndTellsItsDelegate) {
  struct Recorder : SearchBarDelegate {
    std::vector<int> chosen;
    void selectedScopeButtonIndexDidChange(SearchBar&, int index) override { chosen.push_back(index); }
  } recorder;
  auto bar = make<SearchBar>(Rect(0, 0, 400, 44));
  bar->setDelegate(&recorder);
  bar->setScopeButtonTitles({"All", "People", "Rooms"});
  window->addSubview(bar);
  ui.settle();
  EXPECT_EQ(bar->selectedScopeButtonIndex(), 0);
  EXPECT_FALSE(ui.tapScope(bar.get(), 1)) << "the scope bar is hidden";
  bar->setShowsScopeBar(true);
  bar->sizeToFit();
  // The bar's own 44 points and another 44 for the row of titles.
  EXPECT_EQ(bar->bounds().height(), 88) << "the titles take a row under the field";
  // The field and the scope row get their frames in layout, so it has to run before the two are
  // compared.
  ui.settle();
  EXPECT_LT(bar->textField()->frame().maxY(), bar->scopeBar()->frame().y());
  EXPECT_TRUE(ui.tapScope(bar.get(), 2));
  EXPECT_TRUE(ui.tapScope(bar.get(), 2));
  // Three titles have the indexes 0 to 2, so there is no title 3 to tap.
  EXPECT_FALSE(ui.tapScope(bar.get(), 3));
  EXPECT_EQ(bar->selectedScopeButtonIndex(), 2);
  EXPECT_EQ(recorder.chosen, std::vector<int>{2}) << "a tap on the selected title changes nothing";
  bar->setSelectedScopeButtonIndex(0);
  EXPECT_EQ(bar->selectedScopeButtonIndex(), 0);
  EXPECT_EQ(recorder.chosen.size(), 1u) << "code selects without telling";
  bar->setShowsScopeBar(false);
  bar->sizeToFit();
  EXPECT_EQ(bar->bounds().height(), 44);
  EXPECT_TRUE(bar->scopeBar()->isHidden());
}

TEST_F(ViewTest, GesturesTapCountLongPressAndShouldReceive) {
  struct Filter : GestureRecognizerDelegate {
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch& t) override { return t.location.y < 100; }
  } filter;
  auto v = make<View>(Rect(0, 0, 200, 200));
  window->addSubview(v);
  std::vector<std::string> events;
  auto single = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { events.push_back("single"); });
  auto twice = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { events.push_back("double"); });
  twice->numberOfTapsRequired = 2;
  // Makes the single tap wait until a second tap can no longer come; otherwise a double tap would
  // report "single" as well.
  single->requireToFail(twice);
  auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& g) {
    events.push_back(g.state() == GestureRecognizer::State::Began ? "press began" : "press other");
  });
  press->minimumPressDuration = 1.0;
  v->addGestureRecognizer(single);
  v->addGestureRecognizer(twice);
  v->addGestureRecognizer(press);

  ui.doubleTap(v.get());
  EXPECT_EQ(events, (std::vector<std::string>{"double"}));
  events.clear();
  ui.tap(v.get());
  EXPECT_TRUE(events.empty()) << "the single tap waits for the double tap to fail";
  // After 0.4 s without a second tap the double tap has failed, and the waiting single tap is let
  // through.
  ui.advance(0.4);
  EXPECT_EQ(events, (std::vector<std::string>{"single"}));
  events.clear();
  ui.longPress(v.get(), 0.5);  // too short
  ui.advance(1);
  // Only the long press is checked here, since a hold this short may still count as a tap for the
  // other recognisers. The second that passes before it also lets any waiting tap finish, so that
  // it cannot leak into the next part.
  EXPECT_EQ(std::count(events.begin(), events.end(), "press began"), 0);
  events.clear();
  ui.longPress(v.get(), 1.2);
  EXPECT_EQ(events.front(), "press began");
  events.clear();

  // The should-receive hook filters by where the touch is.
  auto tapTop = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { events.push_back("top"); });
  tapTop->setDelegate(&filter);
  auto area = make<View>(Rect(0, 300, 200, 200));
  window->addSubview(area);
  area->addGestureRecognizer(tapTop);
  ui.tap(area.get());  // centre at y 400: filtered
  EXPECT_TRUE(events.empty());
}

TEST_F(ViewTest, PanReportsTranslationAndMovementSpoilsALongPress) {
  auto v = make<View>(Rect(0, 0, 300, 300));
  window->addSubview(v);
  std::vector<Point> moves;
  auto pan = std::make_shared<PanGestureRecognizer>();
  pan->addTarget(
      [&](GestureRecognizer& g) { moves.push_back(static_cast<PanGestureRecognizer&>(g).translationInView(v.get())); });
  v->addGestureRecognizer(pan);
  EXPECT_TRUE(ui.pan(v.get(), {50, 50}, {150, 90}, 4));
  ASSERT_GE(moves.size(), 2u);
  // The translation is measured from where the drag began: {150, 90} less {50, 50}.
  EXPECT_EQ(moves.back(), (Point{100, 40}));
  EXPECT_EQ(pan->state(), GestureRecognizer::State::Possible) << "ready for the next gesture";
  // The pan would otherwise take part in the movement below, and the long press is to be judged by
  // itself.
  v->removeGestureRecognizer(pan.get());

  int began = 0;
  auto press = std::make_shared<LongPressGestureRecognizer>(
      [&](GestureRecognizer& g) { began += g.state() == GestureRecognizer::State::Began; });
  press->minimumPressDuration = 1.0;
  press->allowableMovement = 100;
  v->addGestureRecognizer(press);
  // These touches are sent by hand because the finger has to go down, move and then stay down
  // while the clock runs.
  Touch t;
  t.location = t.previousLocation = {150, 150};
  window->sendTouch(t);
  t.phase = Touch::Phase::Moved;
  t.location = {150, 270};  // 120 points: more than allowed
  window->sendTouch(t);
  // Longer than the 1 s minimum with the finger still down, so only the movement can be what kept
  // the press from beginning.
  ui.advance(1.5);
  t.phase = Touch::Phase::Ended;
  window->sendTouch(t);
  EXPECT_EQ(began, 0);
  // Holding for exactly the minimum duration is enough.
  EXPECT_TRUE(ui.longPress(v.get(), 1.0));
  EXPECT_EQ(began, 1);
}

TEST_F(ViewTest, ScrollViewPagesByDragging) {
  struct Delegate : ScrollViewDelegate {
    // Each page is as wide as the view, 300 points, so the offset divided by 300 is the page's
    // index.
    void scrollViewDidEndDecelerating(ScrollView& s) override { pages.push_back(int(s.contentOffset().x / 300)); }
    std::vector<int> pages;
  } delegate;
  auto s = make<ScrollView>(Rect(0, 0, 300, 200));
  s->setContentSize({600, 200});
  s->setPagingEnabled(true);
  s->setDelegate(&delegate);
  window->addSubview(s);
  // The finger moves 100 points to the left, which moves the content on to the right. With paging
  // on, the offset does not stay at 100 but settles on the next whole page, 300.
  EXPECT_TRUE(ui.pan(s.get(), {250, 100}, {150, 100}));  // points in the content's space
  EXPECT_EQ(s->contentOffset().x, 300);
  EXPECT_EQ(delegate.pages, (std::vector<int>{1}));
  EXPECT_TRUE(ui.swipe(s.get(), 150, 0));
  EXPECT_EQ(s->contentOffset().x, 0);
  EXPECT_EQ(delegate.pages, (std::vector<int>{1, 0}));
  s->setScrollEnabled(false);
  // Swiping this way would lead to page 1 if scrolling were still enabled.
  ui.swipe(s.get(), -200, 0);
  EXPECT_EQ(s->contentOffset().x, 0);
}

// Content that only moves across (a board wider than a portrait screen):
// the wheel turned down moves it across, as a mouse without a sideways wheel
// needs, but the arrow keys keep their directions: Down moves nothing.
TEST_F(ViewTest, ArrowKeysKeepTheirDirectionsWhereTheWheelTurnsAcross) {
  auto s = make<ScrollView>(Rect(0, 0, 300, 200));
  s->setContentSize({600, 200});
  window->addSubview(s);
  ASSERT_TRUE(ui.tap(s.get()));  // the keys go to what was clicked
  // The content is exactly as tall as the view, 200 points, so there is no room to move vertically
  // and the key reports that it did nothing.
  EXPECT_FALSE(ui.pressKey(Key::Down));
  EXPECT_FALSE(ui.pressKey(Key::Up));
  EXPECT_EQ(s->contentOffset(), (Point{0, 0}));
  EXPECT_TRUE(ui.pressKey(Key::Right));
  // The step is measured instead of written down, so the test holds for whatever distance a key
  // press covers. The wheel's single turn must then cover the same distance again.
  const double step = s->contentOffset().x;
  EXPECT_GT(step, 0);
  EXPECT_EQ(s->contentOffset().y, 0);
  EXPECT_TRUE(ui.turnWheel(s.get(), {150, 100}, 1));
  EXPECT_EQ(s->contentOffset(), (Point{2 * step, 0}));
}

TEST_F(ViewTest, ScrollViewZoomsItsViewByPinching) {
  struct Delegate : ScrollViewDelegate {
    // The scroll view asks its delegate which view to scale; the pinch acts on the image inside,
    // although it is made over the scroll view.
    View* viewForZooming(ScrollView&) override { return image; }
    void scrollViewDidEndZooming(ScrollView&, View*, double s) override { scales.push_back(s); }
    View* image = nullptr;
    std::vector<double> scales;
  } delegate;
  auto s = make<ScrollView>(Rect(0, 0, 300, 200));
  auto image = make<ImageView>(Rect(0, 0, 300, 200));
  s->addSubview(image);
  delegate.image = image.get();
  s->setDelegate(&delegate);
  window->addSubview(s);
  // The pinch itself is delivered and returns true, even though the scale does not move from 1.
  EXPECT_TRUE(ui.pinch(s.get(), {1.5, 2.0}));
  EXPECT_EQ(s->zoomScale(), 1) << "no zoom range: pinching does nothing";
  s->setMaximumZoomScale(3);
  EXPECT_TRUE(ui.pinch(s.get(), {1.5, 2.0, 4.0}));
  EXPECT_EQ(s->zoomScale(), 3);  // clamped to the range
  // The last step asks for 4 but the maximum is 3, so the 300 by 200 picture becomes 900 by 600,
  // and the content size grows with it.
  EXPECT_EQ(s->contentSize(), (Size{900, 600}));
  EXPECT_EQ(image->frame(), Rect(0, 0, 900, 600));
  EXPECT_EQ(delegate.scales.back(), 3);
  s->setZoomScale(1);
  EXPECT_EQ(image->frame(), Rect(0, 0, 300, 200));
}

TEST_F(ViewTest, RegistryBuildsViewsAndBindsOutlets) {
  struct Owner : ViewController {
    Owner() : ViewController("OwnerView") {}
    std::shared_ptr<Label> title;
  };
  // The name must match the one Owner hands to its base class, because that is how the controller
  // finds its builder when its view is first asked for.
  InterfaceRegistry::shared().add("OwnerView", [](platform::Object* o) {
    // Gives null for an owner of another type. The views are then still built and only the outlet
    // is left unset.
    auto* owner = dynamic_cast<Owner*>(o);
    auto root = make<View>(Rect(0, 0, 300, 300));
    auto title = make<Label>(Rect(10, 10, 200, 20));
    title->setText("from the interface");
    root->addSubview(title);
    if (owner) owner->title = title;
    return std::vector<ViewPtr>{root};
  });
  auto vc = std::make_shared<Owner>();
  EXPECT_FALSE(vc->isViewLoaded());
  EXPECT_EQ(vc->view()->bounds().size, (Size{300, 300}));
  ASSERT_NE(vc->title, nullptr);
  EXPECT_EQ(vc->title->text(), "from the interface");
  EXPECT_TRUE(InterfaceRegistry::shared().load("Missing").empty());
  // The registry is shared by the whole process, so the entry is taken out again for the tests
  // that follow.
  InterfaceRegistry::shared().remove("OwnerView");
}

TEST_F(ViewTest, ApplicationRecordsAndRunsLifecycle) {
  struct Delegate : ApplicationDelegate {
    void didBecomeActive(Application&) override { events.push_back("active"); }
    void didEnterBackground(Application&) override { events.push_back("background"); }
    void willEnterForeground(Application&) override { events.push_back("foreground"); }
    void willResignActive(Application&) override { events.push_back("resign"); }
    std::vector<std::string> events;
  } delegate;
  ui.launch(&delegate);
  ui.enterBackground();
  ui.enterForeground();
  // Launching gives the first "active". Going to the background resigns before it enters, and
  // coming back enters the foreground before becoming active again.
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"active", "resign", "background", "foreground", "active"}));
  int expired = 0;
  int task = ui.app().beginBackgroundTask([&] { ++expired; });
  ui.app().expireBackgroundTasks();
  EXPECT_EQ(expired, 1);
  // The handler here only counts and does not end the task, so the test ends it itself before
  // expecting the list to be empty.
  ui.app().endBackgroundTask(task);
  EXPECT_TRUE(ui.app().runningBackgroundTasks().empty());
  EXPECT_FALSE(ui.app().setKeepAliveTimeout(100, [] {}));  // below the platform's minimum
  EXPECT_TRUE(ui.app().openURL("itulvex://call?Peer=042"));
  EXPECT_EQ(ui.openedURLs(), (std::vector<std::string>{"itulvex://call?Peer=042"}));
  EXPECT_EQ(ui.app().systemVersion(), "17.0");
  platform::Device::current().setSystemVersion("6.1");
  // The version is read from the device when asked for, so a change after launch shows at once.
  EXPECT_EQ(ui.app().systemVersionNumber(), 6.1);
}

#ifndef NDEBUG
// EXPECT_DEATH runs its statement in a child process, so the abort ends that child and not the
// test run, and the message is matched against what the child wrote to stderr. The view is made on
// this thread, which leaves setFrame as the only call made off the main one.
TEST(ViewDeathTest, TouchingViewsOffTheMainThreadAborts) {
  platform::test::PlatformTestEnv env;
  auto v = make<View>();
  EXPECT_DEATH(std::thread([&] { v->setFrame(Rect(0, 0, 1, 1)); }).join(), "off the main thread");
}
#endif

}  // namespace
}  // namespace platform::ui
