// Pickers as a person works them in the window: a drag turns a wheel and it
// settles on a row, a quick flick carries it further, a tap above or below
// the middle row brings that row to the middle, the mouse wheel turns it a
// row a notch, and once a press gave it the focus the arrow keys step it.
// The date picker does the same in the person's local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/Input.h"
#include "platform/ui/Picker.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (saved_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_.c_str(), 1);
    tzset();
  }

 private:
  std::string saved_;
};

struct Rows : PickerViewDataSource, PickerViewDelegate {
  int components = 1;
  int count = 20;
  std::vector<std::pair<int, int>> picked;  // row, component
  int numberOfComponents(PickerView&) override { return components; }
  int numberOfRows(PickerView&, int) override { return count; }
  std::string titleForRow(PickerView&, int r, int c) override {
    return "row " + std::to_string(r) + (c ? "/" + std::to_string(c) : "");
  }
  void didSelectRow(PickerView&, int r, int c) override { picked.emplace_back(r, c); }
};

class PickerTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    picker = make<PickerView>(Rect(0, 100, 320, 216));
    picker->setDelegate(&rows);
    picker->setDataSource(&rows);
    window->addSubview(picker);
    ui.settle();
  }
  // A point of the picker in the window: `rows` rows below its middle line.
  Point atRow(double rowsDown, double x = 160) { return {x, 100 + 108 + rowsDown * 44}; }

  testing::UiHarness ui;
  InputRouter hand;  // the person's mouse and keys, as the window gets them
  Rows rows;
  std::shared_ptr<Window> window;
  std::shared_ptr<PickerView> picker;
};

TEST_F(PickerTest, ADragTurnsTheWheelAndItSettlesOnTheNearestRow) {
  struct Case {
    double rowsUp;  // how far the finger goes up, in rows
    int from, settles;
  } cases[] = {{2.4, 0, 2}, {2.6, 0, 3}, {-1.3, 5, 4}, {0.4, 5, 5}, {30, 3, 19}, {-30, 3, 0}};
  for (const auto& c : cases) {
    picker->selectRow(c.from, 0);
    rows.picked.clear();
    ASSERT_TRUE(ui.pan(picker.get(), {160, 108}, {160, 108 - c.rowsUp * 44}, 6)) << c.rowsUp;
    EXPECT_EQ(picker->selectedRow(0), c.settles) << c.rowsUp;
    if (c.settles == c.from)
      EXPECT_TRUE(rows.picked.empty()) << "resting where it was, it tells nobody";
    else
      EXPECT_EQ(rows.picked, (std::vector<std::pair<int, int>>{{c.settles, 0}})) << "told once, where it rests";
  }
}

TEST_F(PickerTest, AQuickFlickCarriesTheWheelFurtherThanASlowDrag) {
  ASSERT_TRUE(ui.fling(picker.get(), {160, 150}, {160, 62}, 2.0));  // two rows in two seconds
  int slow = picker->selectedRow(0);
  EXPECT_EQ(slow, 2);
  picker->selectRow(0, 0);
  ASSERT_TRUE(ui.fling(picker.get(), {160, 150}, {160, 62}, 0.05));
  EXPECT_GT(picker->selectedRow(0), slow + 2);
}

TEST_F(PickerTest, ATapAboveOrBelowBringsThatRowToTheMiddle) {
  picker->selectRow(5, 0);
  ASSERT_TRUE(ui.tapAt(atRow(-1)));
  EXPECT_EQ(picker->selectedRow(0), 4);
  ASSERT_TRUE(ui.tapAt(atRow(2)));
  EXPECT_EQ(picker->selectedRow(0), 6);
  rows.picked.clear();
  ASSERT_TRUE(ui.tapAt(atRow(0)));
  EXPECT_EQ(picker->selectedRow(0), 6);
  EXPECT_TRUE(rows.picked.empty()) << "the middle row is already chosen";
  picker->selectRow(0, 0);
  ASSERT_TRUE(ui.tapAt(atRow(-1)));
  EXPECT_EQ(picker->selectedRow(0), 0) << "nothing is drawn above the first row";
}

TEST_F(PickerTest, TheMouseWheelTurnsARowANotchAndLeavesTheRestToTheListAround) {
  auto scroll = make<ScrollView>(Rect(0, 400, 320, 300));
  scroll->setContentSize({320, 1000});
  auto inner = make<PickerView>(Rect(0, 100, 320, 216));
  inner->setDelegate(&rows);
  inner->setDataSource(&rows);
  scroll->addSubview(inner);
  window->addSubview(scroll);
  ui.settle();
  Point onPicker = inner->convertPoint({160, 108}, nullptr);
  EXPECT_TRUE(hand.wheel(onPicker, 0, 3));
  EXPECT_EQ(inner->selectedRow(0), 3);
  EXPECT_TRUE(hand.wheel(onPicker, 0, -1));
  EXPECT_EQ(inner->selectedRow(0), 2);
  EXPECT_EQ(scroll->contentOffset().y, 0) << "the picker took the notches";
  // Half notches (a touch pad's) add up.
  EXPECT_TRUE(hand.wheel(onPicker, 0, 0.5));
  EXPECT_EQ(inner->selectedRow(0), 2);
  EXPECT_TRUE(hand.wheel(onPicker, 0, 0.5));
  EXPECT_EQ(inner->selectedRow(0), 3);
  // At its first row, a notch upwards is the list's.
  inner->selectRow(0, 0);
  scroll->setContentOffset({0, 200});
  onPicker = inner->convertPoint({160, 108}, nullptr);
  EXPECT_TRUE(hand.wheel(onPicker, 0, -1));
  EXPECT_EQ(inner->selectedRow(0), 0);
  EXPECT_EQ(scroll->contentOffset().y, 200 - InputRouter::kWheelStep);
  // A drag on the picker turns it; the list around it stays.
  ASSERT_TRUE(ui.pan(inner.get(), {160, 150}, {160, 62}));
  EXPECT_EQ(inner->selectedRow(0), 2);
  EXPECT_EQ(scroll->contentOffset().y, 200 - InputRouter::kWheelStep);
}

TEST_F(PickerTest, ArrowKeysStepTheWheelAPressChose) {
  rows.components = 2;
  picker->reloadAllComponents();
  EXPECT_FALSE(hand.key({Key::Down})) << "no focus before a press";
  EXPECT_EQ(picker->selectedRow(0), 0);
  // A press on the second wheel (its middle row: nothing turns) gives it the keys.
  hand.press(atRow(0, 240));
  hand.release(atRow(0, 240));
  ui.settle();
  EXPECT_TRUE(picker->hasKeyFocus());
  EXPECT_TRUE(hand.key({Key::Down}));
  EXPECT_TRUE(hand.key({Key::Down}));
  EXPECT_TRUE(hand.key({Key::Up}));
  EXPECT_EQ(picker->selectedRow(1), 1);
  EXPECT_EQ(picker->selectedRow(0), 0);
  EXPECT_TRUE(hand.key({Key::Left}));
  EXPECT_FALSE(hand.key({Key::Left})) << "no wheel further left";
  EXPECT_TRUE(hand.key({Key::PageDown}));
  EXPECT_EQ(picker->selectedRow(0), 5);
  EXPECT_TRUE(hand.key({Key::End}));
  EXPECT_EQ(picker->selectedRow(0), 19);
  EXPECT_EQ(rows.picked.back(), (std::pair<int, int>{19, 0}));
  // A press elsewhere takes the focus away.
  hand.press({600, 900});
  hand.release({600, 900});
  EXPECT_FALSE(hand.key({Key::Up}));
  EXPECT_EQ(picker->selectedRow(0), 19);
}

TEST_F(PickerTest, TheHarnessPicksARowThroughTheWindowsInput) {
  EXPECT_TRUE(ui.pickRow(picker.get(), 1));   // a tap on the row below
  EXPECT_TRUE(ui.pickRow(picker.get(), 12));  // the wheel
  EXPECT_FALSE(ui.pickRow(picker.get(), 20));
  EXPECT_EQ(rows.picked, (std::vector<std::pair<int, int>>{{1, 0}, {12, 0}}));
  picker->removeFromSuperview();
  EXPECT_FALSE(ui.pickRow(picker.get(), 3)) << "a picker nobody sees cannot be turned";
  EXPECT_EQ(picker->selectedRow(0), 12);
}

TEST_F(PickerTest, SelectingFromCodeTellsNobodyAndAReloadKeepsWhatStillExists) {
  picker->selectRow(7, 0);
  EXPECT_TRUE(rows.picked.empty());
  rows.count = 3;
  picker->reloadAllComponents();
  EXPECT_EQ(picker->selectedRow(0), 2) << "a vanished row falls back into range";
  rows.count = 0;
  picker->reloadAllComponents();
  EXPECT_EQ(picker->selectedRow(0), -1);
  EXPECT_FALSE(hand.wheel(atRow(0), 0, 1));
}

// ---- the date picker ------------------------------------------------------------------------

class DatePickerTest : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    picker->removeFromSuperview();
    date = make<DatePicker>(Rect(0, 100, 320, 216));
    date->addTarget(ControlEvent::ValueChanged, [this](Control& c) {
      changes.push_back(static_cast<DatePicker&>(c).date());
    });
    window->addSubview(date);
    ui.settle();
  }
  // The middle of wheel `w`, `rowsDown` rows below the line, in the window.
  Point onWheel(int w, double rowsDown = 0) {
    Rect f = date->wheelFrame(w);
    return date->convertPoint({f.midX(), f.midY() + rowsDown * DatePicker::kRowHeight}, nullptr);
  }
  void drag(int w, double rowsUp) {
    Rect f = date->wheelFrame(w);
    ASSERT_TRUE(ui.pan(date.get(), {f.midX(), 150}, {f.midX(), 150 - rowsUp * DatePicker::kRowHeight}, 6));
  }
  std::string shown() {
    std::string d = date->describe();
    return d.substr(0, d.find(" disabled"));
  }

  Zone berlin{"Europe/Berlin"};
  std::shared_ptr<DatePicker> date;
  std::vector<double> changes;
};

// 2026-12-16 15:57 UTC, 16:57 in Berlin; the virtual clock's today is
// 2026-01-01.
constexpr double kWinterAfternoon = 1797436620;

TEST_F(DatePickerTest, ItShowsAndTakesTheLocalTime) {
  date->setDate(kWinterAfternoon);
  EXPECT_EQ(shown(), "date=\"2026-12-16 16:57\" wheels=\"Wed Dec 16|16|57\"");
  EXPECT_TRUE(changes.empty()) << "set from code: no event";
  // A day later by a drag, the same wall clock.
  drag(0, 1);
  EXPECT_EQ(shown(), "date=\"2026-12-17 16:57\" wheels=\"Thu Dec 17|16|57\"");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], kWinterAfternoon + 86400);
  // The hour turns round at midnight and keeps the day.
  drag(1, 8);
  EXPECT_EQ(shown(), "date=\"2026-12-17 00:57\" wheels=\"Thu Dec 17|00|57\"");
  // Today reads as such.
  date->setDate(1767225600 + 3600 * 9);
  EXPECT_EQ(date->wheelText(0), "Today");
  EXPECT_EQ(date->wheelText(1), "10");
}

TEST_F(DatePickerTest, TheWheelTapsAndKeysTurnItLikeAnyPicker) {
  date->setDate(kWinterAfternoon);
  // The mouse wheel: three notches down on the minutes.
  EXPECT_TRUE(hand.wheel(onWheel(2), 0, 3));
  EXPECT_EQ(date->wheelText(2), "00");
  EXPECT_EQ(date->wheelText(1), "16") << "the minutes turn round alone";
  // A tap on the hour below.
  ASSERT_TRUE(ui.tapAt(onWheel(1, 1)));
  EXPECT_EQ(date->wheelText(1), "17");
  EXPECT_TRUE(date->hasKeyFocus());
  // Keys step the wheel the press chose, Left moves to the day.
  EXPECT_TRUE(hand.key({Key::Up}));
  EXPECT_EQ(date->wheelText(1), "16");
  EXPECT_TRUE(hand.key({Key::Left}));
  EXPECT_TRUE(hand.key({Key::Down}));
  EXPECT_EQ(shown(), "date=\"2026-12-17 16:00\" wheels=\"Thu Dec 17|16|00\"");
  EXPECT_EQ(changes.size(), 4u);
  date->setEnabled(false);
  EXPECT_FALSE(hand.wheel(onWheel(2), 0, 1));
  EXPECT_EQ(changes.size(), 4u);
}

// Home and End move a wheel the press chose to its first and last rows, as
// on any picker; the day wheel stops at the date's bounds.
TEST_F(DatePickerTest, HomeAndEndTakeAWheelToItsEnds) {
  date->minimumDate = kWinterAfternoon - 2 * 86400;
  date->maximumDate = kWinterAfternoon + 3 * 86400;
  date->setDate(kWinterAfternoon);
  const struct {
    int wheel;
    Key key;
    const char* shown;
  } cases[] = {
      {2, Key::End, "date=\"2026-12-16 16:59\" wheels=\"Wed Dec 16|16|59\""},
      {2, Key::Home, "date=\"2026-12-16 16:00\" wheels=\"Wed Dec 16|16|00\""},
      {1, Key::End, "date=\"2026-12-16 23:00\" wheels=\"Wed Dec 16|23|00\""},
      {1, Key::Home, "date=\"2026-12-16 00:00\" wheels=\"Wed Dec 16|00|00\""},
      {0, Key::End, "date=\"2026-12-19 00:00\" wheels=\"Sat Dec 19|00|00\""},
      {0, Key::Home, "date=\"2026-12-14 16:57\" wheels=\"Mon Dec 14|16|57\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.wheel) + (c.key == Key::Home ? " Home" : " End"));
    ASSERT_TRUE(ui.tapAt(onWheel(c.wheel)));  // the press chooses the wheel
    EXPECT_TRUE(hand.key({c.key}));
    EXPECT_EQ(shown(), c.shown);
  }
}

TEST_F(DatePickerTest, ATurnPastABoundComesBackToItOnTheWheelsSteps) {
  date->minuteInterval = 15;
  date->minimumDate = kWinterAfternoon;  // 16:57
  date->setDate(kWinterAfternoon);
  EXPECT_EQ(date->wheelText(2), "45") << "the step the minute lies in";
  drag(1, -2);  // 14:57 would be before the bound
  EXPECT_EQ(shown(), "date=\"2026-12-16 17:00\" wheels=\"Wed Dec 16|17|00\"");
  ASSERT_EQ(changes.size(), 1u);
  drag(0, -3);  // no day before the bound's
  EXPECT_EQ(date->wheelText(0), "Wed Dec 16");
  ASSERT_TRUE(ui.pickDate(date.get(), kWinterAfternoon + 2 * 86400 + 3 * 3600 + 600));
  EXPECT_EQ(shown(), "date=\"2026-12-18 20:00\" wheels=\"Fri Dec 18|20|00\"") << "20:07 is not a step";
  date->maximumDate = kWinterAfternoon + 86400;
  ASSERT_TRUE(ui.pickDate(date.get(), kWinterAfternoon + 30 * 86400));
  EXPECT_EQ(shown(), "date=\"2026-12-17 16:45\" wheels=\"Thu Dec 17|16|45\"");
}

TEST_F(DatePickerTest, SummerTimeKeepsTheWallClockAcrossTheChange) {
  // Saturday 2026-03-28 12:00 in Berlin (winter time); a day later it is
  // summer time, and 12:00 is 23 hours on.
  constexpr double kSaturdayNoon = 1774695600;
  date->setDate(kSaturdayNoon);
  EXPECT_EQ(date->wheelText(1), "12");
  drag(0, 1);
  EXPECT_EQ(shown(), "date=\"2026-03-29 12:00\" wheels=\"Sun Mar 29|12|00\"");
  EXPECT_EQ(date->date(), kSaturdayNoon + 23 * 3600);
}

TEST_F(DatePickerTest, ACountDownTurnsHoursAndMinutes) {
  date->mode = DatePicker::Mode::CountDownTimer;
  date->minuteInterval = 5;
  date->setDate(0);
  ASSERT_TRUE(ui.pickDate(date.get(), 5400));
  EXPECT_EQ(date->date(), 5400);
  EXPECT_EQ(date->countDownDuration, 5400);
  EXPECT_EQ(shown(), "duration=\"1:30\" wheels=\"1 hour|30 min\"");
  // Back to nothing at all: a count-down lasts a step.
  drag(0, -1);
  drag(1, -6);
  EXPECT_EQ(date->date(), 300);
}

}  // namespace
}  // namespace platform::ui
