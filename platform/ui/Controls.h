// Controls: target-action events and the simple controls (Button, Label,
// ImageView, Switch, Slider, SegmentedControl, PageControl, ProgressView,
// ActivityIndicator). Text input is in TextInput.h, pickers in Picker.h.
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/Input.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace ControlEvent {
enum : unsigned {
  TouchDown = 1u << 0,
  TouchDownRepeat = 1u << 1,
  TouchDragInside = 1u << 2,
  TouchDragOutside = 1u << 3,
  TouchDragEnter = 1u << 4,
  TouchDragExit = 1u << 5,
  TouchUpInside = 1u << 6,
  TouchUpOutside = 1u << 7,
  TouchCancel = 1u << 8,
  ValueChanged = 1u << 12,
  EditingDidBegin = 1u << 16,
  EditingChanged = 1u << 17,
  EditingDidEnd = 1u << 18,
  EditingDidEndOnExit = 1u << 19,
  AllTouchEvents = 0xfffu,
  AllEditingEvents = 0xf0000u,
  AllEvents = 0xffffffffu
};
}

namespace ControlState {
enum : unsigned { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };
}

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;
  const char* className() const override { return "Control"; }

  // `owner` identifies the target for removeTarget; it is never dereferenced.
  void addTarget(unsigned events, Action action, const void* owner = nullptr);
  void removeTarget(const void* owner, unsigned events = ControlEvent::AllEvents);
  bool hasTargets(unsigned events) const;
  // Calls every target registered for any of `events`, in registration order.
  void sendActions(unsigned events);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e) {
    enabled_ = e;
    setNeedsDisplay();
  }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) {
    selected_ = s;
    setNeedsDisplay();
  }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) {
    highlighted_ = h;
    setNeedsDisplay();
  }
  bool isTracking() const { return tracking_; }
  unsigned state() const;

  View* hitTest(Point p) override;
  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;

 protected:
  // Hooks for controls that change value on touches (switch, slider...).
  virtual void tapped(Point) {}
  virtual void dragged(Point) {}

 private:
  struct Target {
    unsigned events;
    Action action;
    const void* owner;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  bool inside_ = false;
};

class Label : public View {
 public:
  explicit Label(Rect frame = {});
  const char* className() const override { return "Label"; }
  std::string describe() const override;

  const std::string& text() const { return text_; }
  void setText(std::string t) {
    text_ = std::move(t);
    setNeedsDisplay();
  }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f); }
  const Color& textColor() const { return textColor_; }
  void setTextColor(Color c) {
    textColor_ = c;
    setNeedsDisplay();
  }
  const Color& highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(Color c) { highlightedTextColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; }
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode m) { lineBreak_ = m; }
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void setAdjustsFontSizeToFitWidth(bool a) { adjusts_ = a; }
  double minimumScaleFactor() const { return minScale_; }
  void setMinimumScaleFactor(double s) { minScale_ = s; }
  const Color& shadowColor() const { return shadowColor_; }
  void setShadowColor(Color c) { shadowColor_ = c; }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size s) { shadowOffset_ = s; }
  // The font actually used: shrunk to fit the width when allowed.
  Font effectiveFont() const;

  Size sizeThatFits(Size s) const override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  Color highlightedTextColor_ = Color::whiteColor();
  Color shadowColor_ = Color::clear();
  Size shadowOffset_{0, -1};
  TextAlignment alignment_ = TextAlignment::Left;
  LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
  double minScale_ = 0;
  int lines_ = 1;
  bool highlighted_ = false;
  bool adjusts_ = false;
};

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {});
  explicit ImageView(ImagePtr image);
  const char* className() const override { return "ImageView"; }
  std::string describe() const override;

  const ImagePtr& image() const { return image_; }
  void setImage(ImagePtr i) {
    image_ = std::move(i);
    setNeedsDisplay();
  }
  const ImagePtr& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(ImagePtr i) { highlightedImage_ = std::move(i); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  void setAnimationImages(std::vector<ImagePtr> images) { animationImages_ = std::move(images); }
  const std::vector<ImagePtr>& animationImages() const { return animationImages_; }
  void setAnimationDuration(double d) { animationDuration_ = d; }
  void startAnimating() { animating_ = true; }
  void stopAnimating() { animating_ = false; }
  bool isAnimating() const { return animating_; }

  // The picture fades from `top` opacity at the view's top edge to `bottom`
  // at its bottom edge (a gradient mask; reflections fade out with it).
  void setVerticalFade(double top, double bottom);
  void clearVerticalFade();
  bool hasVerticalFade() const { return fade_; }

  Size sizeThatFits(Size s) const override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  bool fade_ = false;
  double fadeTop_ = 1, fadeBottom_ = 1;
  ImagePtr image_, highlightedImage_;
  std::vector<ImagePtr> animationImages_;
  double animationDuration_ = 0;
  bool highlighted_ = false;
  bool animating_ = false;
};

class Button : public Control {
 public:
  enum class Type { Custom, System, DetailDisclosure, InfoLight, InfoDark, ContactAdd };
  explicit Button(Rect frame = {}, Type type = Type::Custom);
  static std::shared_ptr<Button> withType(Type t);
  const char* className() const override { return "Button"; }
  std::string describe() const override;

  Type buttonType() const { return type_; }
  // Per-state values; a state without its own value shows the Normal one.
  void setTitle(const std::string& title, unsigned state = ControlState::Normal);
  void setTitleColor(Color c, unsigned state = ControlState::Normal);
  void setImage(ImagePtr image, unsigned state = ControlState::Normal);
  void setBackgroundImage(ImagePtr image, unsigned state = ControlState::Normal);
  std::string titleForState(unsigned state) const;
  Color titleColorForState(unsigned state) const;
  ImagePtr imageForState(unsigned state) const;
  ImagePtr backgroundImageForState(unsigned state) const;
  std::string currentTitle() const { return titleForState(state()); }
  ImagePtr currentImage() const { return imageForState(state()); }

  Label* titleLabel() const { return titleLabel_.get(); }
  ImageView* imageView() const { return imageView_.get(); }
  void setContentEdgeInsets(EdgeInsets i) {
    contentInsets_ = i;
    setNeedsLayout();
  }
  void setTitleEdgeInsets(EdgeInsets i) {
    titleInsets_ = i;
    setNeedsLayout();
  }
  void setImageEdgeInsets(EdgeInsets i) {
    imageInsets_ = i;
    setNeedsLayout();
  }

  void setEnabled(bool e) override;
  void setSelected(bool s) override;
  void setHighlighted(bool h) override;
  void layoutSubviews() override;
  Size sizeThatFits(Size s) const override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  void refresh();
  Type type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, ImagePtr> images_, backgrounds_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
  EdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

class Switch : public Control {
 public:
  explicit Switch(Rect frame = {});
  const char* className() const override { return "Switch"; }
  std::string describe() const override;
  bool isOn() const { return on_; }
  // Programmatic: sends no event.
  void setOn(bool on, bool animated = false);
  void setOnTintColor(Color c) { onTint_ = c; }
  // A click flips it; with the focus a press gave it, Space flips it and
  // Left and Right turn it off and on.
  bool acceptsKeyFocus() const override { return isEnabled(); }
  bool keyDown(const KeyPress& k) override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 protected:
  void tapped(Point) override;

 private:
  bool on_ = false;
  Color onTint_ = Color::rgb(0.3, 0.85, 0.39);
};

class Slider : public Control {
 public:
  explicit Slider(Rect frame = {});
  const char* className() const override { return "Slider"; }
  std::string describe() const override;
  double value() const { return value_; }
  void setValue(double v, bool animated = false);  // clamped; no event
  double minimumValue() const { return min_; }
  double maximumValue() const { return max_; }
  void setMinimumValue(double v);
  void setMaximumValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool c) { continuous_ = c; }
  // A drag moves the knob with the pointer, a click puts it there; the
  // mouse wheel over it and, once a press gave it the focus, the arrow keys
  // move it a tenth of its range (Page Up and Down a quarter, Home and End
  // to its ends). Every change a person makes sends ValueChanged.
  bool wheel(Point p, double notchesRight, double notchesDown) override;
  bool acceptsKeyFocus() const override { return isEnabled(); }
  bool keyDown(const KeyPress& k) override;
  bool tracksDragsItself() const override { return true; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 protected:
  void tapped(Point p) override;
  void dragged(Point p) override;

 private:
  double valueAt(Point p) const;
  // A person's change by `fraction` of the range; false when at the end.
  bool stepBy(double fraction);
  double value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
};

class SegmentedControl : public Control {
 public:
  explicit SegmentedControl(std::vector<std::string> titles = {}, Rect frame = {});
  const char* className() const override { return "SegmentedControl"; }
  std::string describe() const override;
  static constexpr int kNoSegment = -1;

  int numberOfSegments() const { return int(segments_.size()); }
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int i);  // no event
  std::string titleForSegment(int i) const;
  void setTitle(const std::string& t, int segment);
  void setImage(ImagePtr image, int segment);
  void insertSegment(const std::string& title, int at, bool animated = false);
  void removeSegment(int at, bool animated = false);
  void removeAllSegments();
  void setWidth(double w, int segment);
  using Control::isEnabled;
  using Control::setEnabled;
  void setEnabled(bool e, int segment);
  bool isEnabled(int segment) const;
  bool isMomentary() const { return momentary_; }
  void setMomentary(bool m) { momentary_ = m; }
  // The segment under a point of the control (-1 outside).
  int segmentAt(Point p) const;
  Rect segmentFrame(int i) const;
  // A click chooses a segment; with the focus a press gave it, Left and
  // Right choose the one beside (a momentary control keeps no choice and
  // takes no keys).
  bool acceptsKeyFocus() const override { return isEnabled() && !momentary_; }
  bool keyDown(const KeyPress& k) override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 protected:
  void tapped(Point p) override;

 private:
  struct Segment {
    std::string title;
    ImagePtr image;
    double width = 0;  // 0: share the rest equally
    bool enabled = true;
  };
  std::vector<Segment> segments_;
  int selected_ = kNoSegment;
  bool momentary_ = false;
};

class PageControl : public Control {
 public:
  explicit PageControl(Rect frame = {});
  const char* className() const override { return "PageControl"; }
  std::string describe() const override;
  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  void setCurrentPage(int p);  // clamped; no event
  bool hidesForSinglePage() const { return hidesSingle_; }
  void setHidesForSinglePage(bool h) { hidesSingle_ = h; }
  void setPageIndicatorTintColor(Color c) { dot_ = c; }
  void setCurrentPageIndicatorTintColor(Color c) { currentDot_ = c; }
  const Color& currentPageIndicatorTintColor() const { return currentDot_; }
  // A click left or right of the dots pages back or on; with the focus a
  // press gave it, Left and Right do.
  bool acceptsKeyFocus() const override { return isEnabled() && pages_ > 1; }
  bool keyDown(const KeyPress& k) override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 protected:
  void tapped(Point p) override;

 private:
  int pages_ = 0, current_ = 0;
  bool hidesSingle_ = false;
  Color dot_ = Color::white(1, 0.5), currentDot_ = Color::whiteColor();
};

class ProgressView : public View {
 public:
  explicit ProgressView(Rect frame = {});
  const char* className() const override { return "ProgressView"; }
  std::string describe() const override;
  double progress() const { return progress_; }
  void setProgress(double p, bool animated = false);
  void setProgressTintColor(Color c) { tint_ = c; }
  void setTrackTintColor(Color c) { track_ = c; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  double progress_ = 0;
  Color tint_ = Color::systemBlue(), track_ = Color::white(0.85);
};

class ActivityIndicator : public View {
 public:
  enum class Style { WhiteLarge, White, Gray };
  explicit ActivityIndicator(Style style = Style::White);
  const char* className() const override { return "ActivityIndicator"; }
  std::string describe() const override;
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  void setColor(Color c) { color_ = c; }
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  Color color_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace platform::ui
