// Drives screens the way a user and the platform would, and reads what
// they show. Touches, the wheel and keys go through the window's input path
// (InputRouter, as the desktop window's do): lifecycle events, rotation,
// virtual time, taps (on views,
// buttons by title, rows, accessories, alert and sheet buttons, outside a
// pop-over), typing and Return, toggles, swipe-delete, long presses, pans,
// pinches and rotations; visible alerts, sheets, pop-overs, overlays, toasts and
// banners, recorded notifications and URLs, navigation stacks, tabs and
// badges, table rows as text, a text dump of the windows and pictures.
//
// Build it after the platform's test environment (which puts a virtual
// clock under the main run loop); it resets the screen layer's global state
// on construction and destruction. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Input.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

namespace platform::ui::testing {

class UiHarness {
 public:
  UiHarness();
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  Application& app() { return Application::shared(); }

  // Lifecycle.
  bool launch(ApplicationDelegate* delegate, const platform::Dictionary& options = {});
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();
  void memoryWarning();
  void receiveRemoteNotification(const platform::Dictionary& payload);
  void receiveLocalNotification(const LocalNotification& n);
  bool openURLFromOutside(const std::string& url, const std::string& sourceApplication = {});
  // Turns the device; the interface follows when the root allows it.
  void rotate(Orientation o);

  // Time: runs what is ready, or moves the virtual clock (animation
  // completions, timers, delayed jobs) and lays the windows out.
  void settle();
  void advance(double seconds);
  // Turns the main loop, laying the windows out, until `done` holds (true)
  // or `seconds` of the main loop's clock pass (false).
  bool runUntil(const std::function<bool()>& done, double seconds);

  // Touches. Each returns whether the touch landed on the target.
  bool tap(View* v, int taps = 1);
  bool tapAt(Point inScreen, int taps = 1, int fingers = 1);
  bool doubleTap(View* v) { return tap(v, 2); }
  // One tap of two fingers at the view's centre.
  bool twoFingerTap(View* v);
  // The top-most visible button (or bar item) with the title.
  bool tapButton(const std::string& title);
  bool tapBarButton(const BarButtonItemPtr& item);
  bool longPress(View* v, double seconds);
  // A drag from `from` to `to` in `v`'s space, in `steps` moves.
  bool pan(View* v, Point from, Point to, int steps = 5);
  // The same drag taking `seconds` of virtual time, so it ends with a speed
  // (a quick one is a fling).
  bool fling(View* v, Point from, Point to, double seconds, int steps = 5);
  bool swipe(View* v, double dx, double dy) { return pan(v, center(v), {center(v).x + dx, center(v).y + dy}); }
  bool pinch(View* v, const std::vector<double>& scales);
  bool rotate(View* v, const std::vector<double>& radians);

  // Controls.
  bool typeText(View* input, const std::string& text);  // TextField, TextView or SearchBar
  bool pressReturn(View* input);
  bool deleteBackward(View* input);
  // The field that takes the keys once `input` was clicked; null when it cannot be.
  View* focusForTyping(View* input);
  // A key as the keyboard gives it, through the window's input path (to a
  // dialog, the focused control, the field being typed into).
  bool pressKey(Key key, unsigned modifiers = KeyModifier::None);
  // A letter key with modifiers (Ctrl+C), the same way.
  bool pressLetter(char letter, unsigned modifiers = KeyModifier::Ctrl);
  // Text typed on the keyboard, through the window's input path (to the
  // field being typed into, while it is in sight); whether a field took it.
  bool typeKeys(const std::string& utf8);
  bool toggle(Switch* s) { return tap(s); }
  bool setSliderValue(Slider* s, double value);
  bool selectSegment(SegmentedControl* c, int index);
  bool selectTab(TabBarController* tabs, int index);
  // A tap on a title of a search bar's shown scope bar.
  bool tapScope(SearchBar* bar, int index);

  // Tables.
  bool tapRow(TableView* t, IndexPath p);
  bool tapAccessory(TableView* t, IndexPath p);
  bool swipeDelete(TableView* t, IndexPath p);
  // In editing mode: taps the row's delete control, then the confirmation.
  bool tapDeleteControl(TableView* t, IndexPath p);
  // A tap on the title where the section index draws it.
  bool tapSectionIndex(TableView* t, const std::string& title);
  // Every row's text ("text" or "text | detail"; scrolled through the table
  // and back), and the rows of one section.
  std::vector<std::string> tableRows(TableView* t);
  std::vector<std::string> tableRows(TableView* t, int section);

  // Collections and pickers.
  bool tapItem(CollectionView* c, IndexPath p);
  bool moveItem(CollectionView* c, IndexPath from, IndexPath to);
  // A person's turn of a picker's wheel to `row`: a tap on a neighbouring
  // row, the mouse wheel further. True when the wheel rests there.
  bool pickRow(PickerView* p, int row, int component = 0);
  // The date picker's wheels turned with the mouse wheel, one by one, to
  // show `secondsSince1970` (the picker keeps it to its bounds). False when
  // the picker cannot be reached.
  bool pickDate(DatePicker* p, double secondsSince1970);
  // Mouse wheel notches (rows, or 40 points each) over `at` in `v`'s space,
  // downwards positive; true when something moved.
  bool turnWheel(View* v, Point at, int notches);

  // Alerts, sheets, pop-overs.
  std::vector<AlertView*> alerts() const { return AlertView::visibleAlerts(); }
  AlertView* topAlert() const;
  bool tapAlertButton(const std::string& title);
  std::vector<ActionSheet*> sheets() const { return ActionSheet::visibleSheets(); }
  ActionSheet* topSheet() const;
  bool tapSheetButton(const std::string& title);
  std::vector<PopoverController*> popovers() const { return PopoverController::visiblePopovers(); }
  bool tapOutsidePopover();

  // Overlays, toasts, banners and pop-ups on screen.
  bool overlayVisible() const { return ProgressOverlay::isVisible(); }
  std::string overlayStatus() const { return ProgressOverlay::status(); }
  ProgressOverlay::Kind overlayKind() const { return ProgressOverlay::kind(); }
  std::vector<std::string> toasts() const { return Toast::visibleToasts(); }
  std::vector<Banner*> banners() const { return Banner::visibleBanners(); }
  bool tapBanner();
  std::vector<PopupOverlay*> popups() const { return PopupOverlay::visibleOverlays(); }

  // What the application recorded.
  const std::vector<std::string>& openedURLs() { return app().openedURLs(); }
  const std::vector<LocalNotification>& scheduledNotifications() { return app().scheduledLocalNotifications(); }
  const std::vector<LocalNotification>& presentedNotifications() { return app().presentedLocalNotifications(); }
  Window* keyWindow() const { return ui::keyWindow(); }
  // Titles (or class names) of a navigation stack, bottom first.
  std::vector<std::string> navigationStack(NavigationController* nav) const;
  // The screen on top of the key window.
  ViewController* topScreen() const;
  std::optional<std::string> badge(TabBarController* tabs, int index) const { return tabs->badgeValue(index); }

  // Finding views in the visible windows (top-most window first).
  Button* findButton(const std::string& title) const;
  Label* findLabel(const std::string& text) const;
  View* findByAccessibilityLabel(const std::string& label) const;
  bool isOnScreen(const View* v) const;

  // Text dump of every visible window (or of one view).
  std::string dump() const;
  std::string dump(View* v) const { return v ? v->dump() : std::string(); }
  // Draws the screen (every visible window) into a PNG; returns the picture.
  ImagePtr screenshot(const std::filesystem::path& png = {});

 private:
  static Point center(View* v);
  // The person's pointer, wheel and keys, as the window gets them.
  InputRouter input_;
  Window* windowAt(Point inScreen, View** hit) const;
};

}  // namespace platform::ui::testing
