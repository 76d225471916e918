// Ready-made views the screens use: a progress overlay (status until
// dismissed, success, error, timed), toasts, banners with a tap delegate,
// badges and a pop-up overlay. Timed ones go away on the main run loop.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/Controls.h"

namespace platform::ui {

class Window;

// One overlay for the whole application, over every window.
class ProgressOverlay {
 public:
  enum class Kind { None, Status, Success, Error };
  // Posted (default centre, no object) when the user taps a masked overlay.
  static constexpr const char* kDidReceiveTouchEventNotification = "ProgressOverlayDidReceiveTouchEventNotification";
  // A spinner with the text, until dismiss(); touches go to the screens.
  static void show(const std::string& status = {});
  // The same over a mask that dims and blocks the screens: their touches
  // stop, and a tap posts kDidReceiveTouchEventNotification.
  static void showMasked(const std::string& status = {});
  static bool isMasked();
  static void showSuccess(const std::string& status, double seconds = 1.5);
  static void showError(const std::string& status, double seconds = 1.5);
  // The text alone, gone after `seconds`.
  static void showStatus(const std::string& status, double seconds);
  static void dismiss();
  static bool isVisible();
  static Kind kind();
  static std::string status();
  // How many times something was shown (tests count flashes).
  static int showCount();
  static void reset();
};

class Toast {
 public:
  // Shows `text` at the bottom of `in` (the key window when null) for
  // `seconds`.
  static void show(const std::string& text, double seconds = 2.0, View* in = nullptr);
  static std::vector<std::string> visibleToasts();
  // Every toast shown since the last reset, in order.
  static std::vector<std::string> history();
  static void reset();
};

class Banner;
class BannerDelegate {
 public:
  virtual ~BannerDelegate() = default;
  virtual void bannerTapped(Banner&) {}
};

class Banner : public View {
 public:
  enum class Type { Info, Message, Success, Error, Call };
  Banner(std::string title, std::string subtitle, ImagePtr image, Type type);
  const char* className() const override { return "Banner"; }
  std::string describe() const override;

  const std::string& title() const { return title_; }
  const std::string& subtitle() const { return subtitle_; }
  Type type() const { return type_; }
  BannerDelegate* delegate() const { return delegate_; }
  void setDelegate(BannerDelegate* d) { delegate_ = d; }
  std::function<void(Banner&)> onTap;

  // Shows at the top of `in` (the default host of BannerHost.h when null)
  // for `seconds`.
  void show(View* in = nullptr, double seconds = 3.0);
  void dismiss();
  // A tap: the delegate and onTap, then the banner goes.
  void userTap();
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override { userTap(); }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

  static std::vector<Banner*> visibleBanners();
  static void reset();

 private:
  std::string title_, subtitle_;
  ImagePtr image_;
  Type type_;
  BannerDelegate* delegate_ = nullptr;
};

// A red rounded count ("3", "99+").
class BadgeView : public View {
 public:
  explicit BadgeView(std::string text = {});
  const char* className() const override { return "BadgeView"; }
  std::string describe() const override { return "badge=\"" + text_ + "\""; }
  const std::string& text() const { return text_; }
  void setText(std::string t);
  Size sizeThatFits(Size s) const override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  std::string text_;
};

// A content view centred over a dimmed screen; a tap on the dimmed part
// closes it when allowed.
class PopupOverlay : public View {
 public:
  explicit PopupOverlay(ViewPtr content);
  ~PopupOverlay() override;
  const char* className() const override { return "PopupOverlay"; }
  View* content() const { return content_.get(); }
  bool dismissOnOutsideTap = true;
  std::function<void()> onDismiss;
  void show(View* in = nullptr);
  void dismiss();
  bool isShown() const { return superview() != nullptr; }
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override;
  void layoutSubviews() override;
  static std::vector<PopupOverlay*> visibleOverlays();

 private:
  ViewPtr content_;
};

}  // namespace platform::ui

namespace platform::ui {

// A one-line label whose text scrolls sideways when it is wider than the
// label (call-history rows, grid cells' names): after a pause at rest the
// text moves by scrollSpeed until its repeat stands where it began, then
// pauses again. A timer on the main run loop drives it only while the label
// is in a window, shown, and its text does not fit; otherwise it rests at
// offset 0 and nothing runs.
class ScrollingLabel : public Label {
 public:
  enum class Direction { Left, Right };
  explicit ScrollingLabel(Rect frame = {}) : Label(frame) {}
  ~ScrollingLabel() override;
  const char* className() const override { return "ScrollingLabel"; }
  double scrollSpeed = 30;     // points per second
  double labelSpacing = 20;    // between the end of the text and its repeat
  double pauseInterval = 1.5;  // seconds at rest before each pass
  double fadeLength = 0;
  Direction direction = Direction::Left;
  // Whether the text is too wide for the label, so it would scroll.
  bool scrolls() const;
  // Seconds one pass takes (0 when it does not scroll).
  double passDuration() const;
  // How far the text has moved in the current pass (0 at rest).
  double scrollOffset() const { return offset_; }
  // Whether a pass or the pause before one is pending on the run loop.
  bool isAnimating() const { return animating_; }
  // A new text, font or size starts or stops the scrolling as needed.
  void setText(std::string t);
  void setFont(Font f);
  // Starts or stops the scrolling for the label's current state (a label
  // hidden directly or through a superview stops at its next step).
  void updateScrolling();

  void draw(GraphicsContext& g, const Rect& bounds) const override;
  void didMoveToWindow() override { updateScrolling(); }

 protected:
  void boundsSizeChanged(Size old) override;

 private:
  bool wantsScrolling() const;
  void rest();
  void beginPass();
  void step();
  void stopScrolling();

  double offset_ = 0;
  bool animating_ = false;
  TimePoint passStart_{};
  DelayedHandle pause_;
  std::shared_ptr<Timer> tick_;
};

// A dialog with a custom content view and a row of buttons; the callback
// gets the button's index.
class CustomDialog : public View {
 public:
  using Callback = std::function<void(CustomDialog&, int index)>;
  CustomDialog(ViewPtr content, std::vector<std::string> buttons, Callback callback);
  const char* className() const override { return "CustomDialog"; }
  View* contentView() const { return content_.get(); }
  const std::vector<std::string>& buttonTitles() const { return titles_; }
  // Over a dimmed screen in a window of its own.
  void show();
  void close();
  bool isShown() const { return window_ != nullptr; }
  void userTapButton(int index);
  void layoutSubviews() override;
  void touchesBegan(const Touch&) override {}
  void touchesEnded(const Touch&) override {}

 private:
  ViewPtr content_;
  std::vector<std::string> titles_;
  std::vector<std::shared_ptr<Button>> buttons_;
  Callback callback_;
  std::shared_ptr<Window> window_;
};

// Stands in for an embedded web page: records what it was asked to load,
// keeps the history of loaded addresses (back and forward move in it, each
// move a load), and draws the address it shows.
class WebView : public View {
 public:
  using View::View;
  const char* className() const override { return "WebView"; }
  std::string describe() const override {
    static const char* const kHandover[] = {"", " browser=opening", " browser=opened", " browser=refused"};
    return "url=\"" + url_ + "\"" + kHandover[int(handover_)];
  }
  // A new address drops the pages ahead of the current one.
  void loadURL(const std::string& url);
  void loadHTML(const std::string& html, const std::string& baseURL = {}) {
    html_ = html;
    url_ = baseURL;
    handover_ = Handover::None;
    ++loads_;
    setNeedsDisplay();
  }
  bool canGoBack() const { return current_ > 0; }
  bool canGoForward() const { return current_ + 1 < history_.size(); }
  // Nothing at either end of the history.
  void goBack();
  void goForward();
  const std::vector<std::string>& history() const { return history_; }
  const std::string& url() const { return url_; }
  const std::string& html() const { return html_; }
  int loads() const { return loads_; }
  // Called after each page the view loads (a new address, back, forward),
  // as the platform's did-finish-load delegate call.
  void setDidLoad(std::function<void()> didLoad) { didLoad_ = std::move(didLoad); }
  bool scalesPageToFit = false;
  void draw(GraphicsContext& g, const Rect& bounds) const override;
  // What became of the last hand-over of the shown address to the browser.
  enum class Handover { None, Pending, Opened, Refused };
  Handover handover() const { return handover_; }

 private:
  void show(size_t index);
  Handover handover_ = Handover::None;
  std::string url_, html_;
  std::vector<std::string> history_;
  size_t current_ = 0;
  int loads_ = 0;
  std::function<void()> didLoad_;
};

}  // namespace platform::ui
