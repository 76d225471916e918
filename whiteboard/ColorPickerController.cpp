/*
 * Lets the user choose a colour through number fields, a hue and saturation square and a
 * brightness bar, all showing one selected colour. Touches and finished edits are converted to a
 * Color and go through setSelectedColor, which stores it, derives hsv_ from it and refreshes
 * fields, square, bar and markers. loadView must have built the views before setColorValues or
 * moveSelectors runs. Save and Cancel only tell the delegate.
 */
#include "whiteboard/ColorPickerController.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Bundle.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

int nearest(float x) { return static_cast<int>(std::lround(x)); }

// strchr also finds the terminating zero of the set, so a zero character has to be refused
// separately. An empty string passes, which lets a field be cleared while editing.
bool allOf(const std::string& s, const char* set) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return c != 0 && std::strchr(set, c) != nullptr; });
}

// Upper case only, matching what hexValueFromRgbColor writes; "ff0000" is refused.
constexpr const char* kHexDigits = "0123456789ABCDEF";
constexpr const char* kDigits = "0123456789";

}  // namespace

// --- Conversions ----------------------------------------------------------------------

RGBColor ColorPickerController::rgbColorFromColor(const Color& c) {
  RGBColor rgb;
  rgb.red = static_cast<float>(c.r);
  rgb.green = static_cast<float>(c.g);
  rgb.blue = static_cast<float>(c.b);
  // The integer parts are cut off, not rounded: 0.5 gives 127.5 and so 127.
  rgb.redValue = static_cast<int>(rgb.red * 255);
  rgb.greenValue = static_cast<int>(rgb.green * 255);
  rgb.blueValue = static_cast<int>(rgb.blue * 255);
  return rgb;
}

// The largest channel picks the third of the colour circle and the other two the offset within it.
// For 0.2, 0.4, 0.6 blue is largest: hue is (0.2 - 0.4) * 60 / 0.4 + 240 = 210, saturation (1 -
// 0.2 / 0.6) * 100 = 67 after rounding, brightness 60.
HSVColor ColorPickerController::hsvColorFromRgbColor(const RGBColor& c) {
  float r = c.red, g = c.green, b = c.blue;
  float max = std::max({r, g, b}), min = std::min({r, g, b});
  HSVColor hsv;
  // Greys have no hue; taking 0 also avoids dividing by max - min, which is zero here.
  if (max == min) {
    hsv.hueValue = 0;
  } else if (max == r) {
    hsv.hueValue = nearest((g - b) * 60.0f / (max - min));
    // Reds leaning to blue come out negative: 1, 0, 0.5 gives -30, which becomes 330.
    if (hsv.hueValue < 0) hsv.hueValue += 360;
  } else if (max == g) {
    hsv.hueValue = nearest((b - r) * 60.0f / (max - min) + 120.0f);
  } else {
    hsv.hueValue = nearest((r - g) * 60.0f / (max - min) + 240.0f);
  }
  // Black has max 0, which must not become the divisor.
  hsv.saturationValue = max == 0 ? 0 : nearest((1.0f - min / max) * 100.0f);
  hsv.brightnessValue = nearest(max * 100.0f);
  // The fractions come from the rounded whole numbers, so the markers stand exactly where the
  // numbers in the fields say.
  hsv.hue = hsv.hueValue / 360.0f;
  hsv.saturation = hsv.saturationValue / 100.0f;
  hsv.brightness = hsv.brightnessValue / 100.0f;
  return hsv;
}

std::string ColorPickerController::hexValueFromRgbColor(const RGBColor& rgb) {
  char text[16];
  // The mask keeps each channel to two digits, so the result is six characters long whatever the
  // values.
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb.redValue & 0xFF, rgb.greenValue & 0xFF, rgb.blueValue & 0xFF);
  return text;
}

// Reads two digits per channel at 0, 2 and 4. A pair the text is too short for counts as 0, so
// "FF80" gives full red, 128 / 255 green and no blue.
Color ColorPickerController::colorFromHexValue(const std::string& hex) {
  auto part = [&](size_t at) {
    return at + 2 <= hex.size() ? std::strtol(hex.substr(at, 2).c_str(), nullptr, 16) / 255.0 : 0.0;
  };
  return Color::rgb(part(0), part(2), part(4));
}

// Blanks at either end do not count; what remains must be exactly six upper-case hex digits, so an
// empty or blank text is invalid.
bool ColorPickerController::isValidHexValue(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n");
  size_t b = text.find_last_not_of(" \t\r\n");
  std::string trimmed = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  return trimmed.size() == 6 && allOf(trimmed, kHexDigits);
}

// Takes all three as fractions. The hue circle is cut into six sectors, with i the sector and f
// the position inside it; a hue of 1 wraps to 0, both being red. For 210 / 360, 0.67, 0.6: hh is
// 3.5, so sector 3 with f 0.5, p = 0.198 and q = 0.399, giving red 0.198, green 0.399, blue 0.6.
Color ColorPickerController::colorFromHSV(float h, float s, float v) {
  float hh = std::fmod(std::max(0.0f, h), 1.0f) * 6.0f;
  int i = static_cast<int>(hh);
  float f = hh - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return Color::rgb(v, t, p);
    case 1:
      return Color::rgb(q, v, p);
    case 2:
      return Color::rgb(p, v, t);
    case 3:
      return Color::rgb(p, q, v);
    case 4:
      return Color::rgb(t, p, v);
    default:
      return Color::rgb(v, p, q);
  }
}

// --- The gradient bar ----------------------------------------------------------------------

void GradientView::setColors(const std::vector<Color>& colors) {
  // Two colours are the least a gradient needs, since draw divides by the count minus one. Equal
  // colours are skipped to save a redraw.
  if (colors.size() < 2 || colors == colors_) return;
  colors_ = colors;
  setNeedsDisplay();
}

void GradientView::draw(platform::ui::GraphicsContext& g, const Rect& bounds) const {
  if (colors_.size() < 2) return;
  cairo_t* cr = g.cairo();
  cairo_pattern_t* p = cairo_pattern_create_linear(bounds.x(), 0, bounds.x() + bounds.width(), 0);
  for (size_t i = 0; i < colors_.size(); ++i)
    cairo_pattern_add_color_stop_rgba(p, double(i) / double(colors_.size() - 1), colors_[i].r, colors_[i].g,
                                      colors_[i].b, 1);
  cairo_rectangle(cr, bounds.x(), bounds.y(), bounds.width(), bounds.height());
  cairo_set_source(cr, p);
  cairo_fill(cr);
  // Cairo's context holds its own reference to the source, so this gives back only the one from
  // the create call.
  cairo_pattern_destroy(p);
}

// --- The screen ------------------------------------------------------------------------------

ColorPickerController::ColorPickerController(const Color& color, const std::string& title)
    : ViewController("ColorPickerController"), selected_(color) {
  setTitle(title);
  // Keeps hsv_ in step with selected_ from the start, before there is a view.
  hsv_ = hsvColorFromColor(color);
}

void ColorPickerController::loadView() {
  ViewController::loadView();
  auto* root = view();
  root->setFrame({0, 0, 700, 800});
  root->setBackgroundColor(Color::white(0.93));
  auto bar = std::make_shared<platform::ui::View>(Rect{0, 0, 700, 44});
  bar->setBackgroundColor(Color::white(0.97));
  root->addSubview(bar);
  toolbar_ = bar;
  auto cancel = std::make_shared<platform::ui::Button>(Rect{10, 5, 90, 34});
  cancel->setTitle(platform::Bundle::main().localizedString("Cancel"));
  cancel->setTitleColor(Color::rgb(0, 0.48, 1));
  cancel->addTarget(platform::ui::ControlEvent::TouchUpInside,
                    [this](platform::ui::Control&) { cancelButtonPressed(); });
  bar->addSubview(cancel);
  auto save = std::make_shared<platform::ui::Button>(Rect{600, 5, 90, 34});
  save->setTitle(platform::Bundle::main().localizedString("Save"));
  save->setTitleColor(Color::rgb(0, 0.48, 1));
  save->addTarget(platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control&) { saveButtonPressed(); });
  bar->addSubview(save);
  saveButton_ = save;
  auto titleLabel = std::make_shared<platform::ui::Label>(Rect{200, 5, 300, 34});
  titleLabel->setText(title());
  titleLabel->setTextAlignment(platform::ui::TextAlignment::Center);
  titleLabel->setFont(platform::ui::Font::boldSystem(17));
  bar->addSubview(titleLabel);
  titleLabel_ = titleLabel;

  // The rows fill fields_ in a fixed order that the editing code relies on: 0 to 2 hue,
  // saturation, brightness; 3 to 5 red, green, blue; 6 hex. A new row or a changed order needs the
  // indices there changed too.
  const char* rows[] = {"HueSaturationValueLabelText", "RedGreenBlueLabelText", "HexadecimalLabelText"};
  for (int row = 0; row < 3; ++row) {
    auto label = std::make_shared<platform::ui::Label>(Rect{20, 60.0 + row * 46, 220, 34});
    std::string text = platform::Bundle::main().localizedString(rows[row]);
    // A text equal to its key is taken as a missing translation and replaced by an English one.
    if (text == rows[row]) text = row == 0 ? "Hue / Sat / Bright" : row == 1 ? "Red / Green / Blue" : "Hex";
    label->setText(text);
    root->addSubview(label);
    int count = row == 2 ? 1 : 3;
    for (int i = 0; i < count; ++i) {
      auto field = std::make_shared<platform::ui::TextField>(
          Rect{250.0 + i * 110, 60.0 + row * 46, row == 2 ? 140.0 : 100.0, 34});
      field->setBackgroundColor(Color::whiteColor());
      field->setBorderStyle(platform::ui::BorderStyle::Line);
      field->setDelegate(this);
      root->addSubview(field);
      fields_.push_back(field);
    }
  }
  colorView_ = std::make_shared<platform::ui::View>(Rect{600, 60, 80, 126});
  colorView_->layer().cornerRadius = 5;
  root->addSubview(colorView_);

  squareContainer_ = std::make_shared<platform::ui::View>(Rect{20, 210, 660, 500});
  // The black shows through the square as its alpha falls, which is how setColorValues darkens the
  // square for lower brightness.
  squareContainer_->setBackgroundColor(Color::black());
  root->addSubview(squareContainer_);
  square_ = std::make_shared<platform::ui::ImageView>(squareContainer_->bounds());
  static_cast<platform::ui::ImageView*>(square_.get())
      ->setImage(platform::ui::Image::named("HueSaturationGradient.png"));
  squareContainer_->addSubview(square_);
  // Without the picture, the square is drawn: hue across, saturation down.
  if (!platform::ui::Image::named("HueSaturationGradient.png")) {
    struct HueSquare : platform::ui::View {
      using View::View;
      void draw(platform::ui::GraphicsContext& g, const Rect& b) const override {
        cairo_t* cr = g.cairo();
        cairo_pattern_t* hue = cairo_pattern_create_linear(0, 0, b.width(), 0);
        // Seven stops, one per sector edge, are enough: between neighbours only one channel
        // changes, and linearly, so the blend gives the true hues. The last stop wraps to red
        // again.
        for (int i = 0; i <= 6; ++i) {
          Color c = colorFromHSV(i / 6.0f, 1, 1);
          cairo_pattern_add_color_stop_rgb(hue, i / 6.0, c.r, c.g, c.b);
        }
        cairo_rectangle(cr, 0, 0, b.width(), b.height());
        cairo_set_source(cr, hue);
        cairo_fill(cr);
        cairo_pattern_destroy(hue);
        // White grows from transparent at the top to opaque at the bottom. Over a pure hue this
        // gives saturation 1 - y at full brightness, the same scale moveSelectors and touchAt use.
        cairo_pattern_t* white = cairo_pattern_create_linear(0, 0, 0, b.height());
        cairo_pattern_add_color_stop_rgba(white, 0, 1, 1, 1, 0);
        cairo_pattern_add_color_stop_rgba(white, 1, 1, 1, 1, 1);
        cairo_rectangle(cr, 0, 0, b.width(), b.height());
        cairo_set_source(cr, white);
        cairo_fill(cr);
        cairo_pattern_destroy(white);
      }
    };
    square_->removeFromSuperview();
    square_ = std::make_shared<HueSquare>(squareContainer_->bounds());
    squareContainer_->addSubview(square_);
  }
  crosshair_ = std::make_shared<platform::ui::View>(Rect{0, 0, 20, 20});
  crosshair_->layer().cornerRadius = 10;
  crosshair_->layer().borderWidth = 2;
  crosshair_->layer().borderColor = Color::whiteColor();
  // Touches are matched against the square's frame in touchesBegan, so the marker lying on top
  // needs none of its own.
  crosshair_->setUserInteractionEnabled(false);
  squareContainer_->addSubview(crosshair_);
  bar_ = std::make_shared<GradientView>(Rect{10, 740, 680, 37});
  root->addSubview(bar_);
  barMarker_ = std::make_shared<platform::ui::View>(Rect{0, 730, 6, 57});
  barMarker_->setBackgroundColor(Color::whiteColor());
  barMarker_->layer().borderWidth = 1;
  barMarker_->setUserInteractionEnabled(false);
  root->addSubview(barMarker_);
}

void ColorPickerController::viewDidLoad() {
  setColorValues();
  moveSelectors();
}

// Fits the views to the current size, with top_ moving the upper ones when the own toolbar is
// gone. At height 800 and top_ 0 the square is 500 high from 210 and the bar sits at 740, as in
// loadView. With top_ -44 the square starts at 166 and is 544 high, so its lower edge stays at
// 710.
void ColorPickerController::viewDidLayoutSubviews() {
  if (!bar_) return;
  Rect b = view()->bounds();
  double w = std::max(b.width(), 400.0), h = b.height();
  toolbar_->setFrame({0, 0, w, 44});
  saveButton_->setFrame({w - 100, 5, 90, 34});
  titleLabel_->setFrame({(w - 300) / 2, 5, 300, 34});
  colorView_->setFrame({w - 100, 60 + top_, 80, 126});
  // The fields take the top 200 points, the bar the bottom 70.
  squareContainer_->setFrame({20, 210 + top_, w - 40, std::max(40.0, h - 300 - top_)});
  square_->setFrame(squareContainer_->bounds());
  bar_->setFrame({10, std::max(260.0, h - 60), w - 20, 37});
  // The x of 0 is provisional; moveSelectors centres the marker afterwards, and needs the new
  // frames of square and bar for that.
  barMarker_->setFrame({0, bar_->frame().y() - 10, 6, 57});
  moveSelectors();
}

void ColorPickerController::viewWillAppear(bool) {
  // Inside a navigation controller the navigation bar takes over Cancel and Save. The hidden
  // toolbar marks this as done: on a later appearance the method returns here, otherwise the
  // labels and fields would move up again.
  if (!navigationController() || !toolbar_ || toolbar_->isHidden()) return;
  using platform::ui::BarButtonItem;
  toolbar_->setHidden(true);
  navigationItem().setLeftBarButtonItem(
      BarButtonItem::system(BarButtonItem::SystemItem::Cancel, [this](BarButtonItem&) { cancelButtonPressed(); }));
  navigationItem().setRightBarButtonItem(
      BarButtonItem::system(BarButtonItem::SystemItem::Save, [this](BarButtonItem&) { saveButtonPressed(); }));
  top_ = -toolbar_->frame().height();
  for (const auto& v : view()->subviews()) {
    // These are left out because viewDidLayoutSubviews places them itself; only the row labels and
    // the fields have to be shifted here.
    if (v == toolbar_ || v == squareContainer_ || v == colorView_ || v == bar_ || v == barMarker_) continue;
    Rect f = v->frame();
    f.origin.y += top_;
    v->setFrame(f);
  }
  view()->setNeedsLayout();
}

// May be called before the view is loaded; the colour is then just stored and viewDidLoad shows
// it.
void ColorPickerController::setSelectedColor(const Color& c) {
  selected_ = c;
  hsv_ = hsvColorFromColor(c);
  if (isViewLoaded()) {
    setColorValues();
    moveSelectors();
  }
}

// Writes selected_ into every view but the two markers. It needs the views from loadView, with all
// seven fields present.
void ColorPickerController::setColorValues() {
  RGBColor rgb = rgbColorFromColor(selected_);
  hsv_ = hsvColorFromRgbColor(rgb);
  colorView_->setBackgroundColor(selected_);
  int values[] = {hsv_.hueValue, hsv_.saturationValue, hsv_.brightnessValue,
                  rgb.redValue,  rgb.greenValue,       rgb.blueValue};
  for (int i = 0; i < 6; ++i) fields_[i]->setText(std::to_string(values[i]));
  fields_[6]->setText(hexValueFromRgbColor(rgb));
  // Full brightness on the left, black on the right, so positions on the bar run against the
  // brightness value.
  bar_->setColors({colorFromHSV(hsv_.hue, hsv_.saturation, 1), Color::black()});
  square_->setAlpha(hsv_.brightness);
}

// Inverse of touchAt. With hue 210, saturation 67, brightness 60 and the sizes from loadView, the
// crosshair goes to 660 * 0.583 = 385 across and 500 * 0.33 = 165 down, the marker to 10 + 680 *
// 0.4 = 282. The crosshair is placed in the square's container, the marker in the root view, hence
// bounds for one and frame for the other.
void ColorPickerController::moveSelectors() {
  Rect s = square_->bounds();
  crosshair_->setCenter({s.width() * hsv_.hue, s.height() * (1 - hsv_.saturation)});
  Rect b = bar_->frame();
  barMarker_->setCenter({b.x() + b.width() * (1 - hsv_.brightness), b.y() + b.height() / 2});
}

void ColorPickerController::cancelButtonPressed() {
  if (delegate_) delegate_->colorPickerCancelled(*this);
}

void ColorPickerController::saveButtonPressed() {
  if (delegate_) delegate_->colorPickerSaved(*this);
}

// Turns a point in the root view's coordinates into a colour, changing only what the held marker
// stands for. Clamping keeps a drag that leaves the square or bar at its edge. On a bar 680 wide,
// x = 170 gives brightness (680 - 170) / 680 = 0.75. Does nothing when no marker is held.
void ColorPickerController::touchAt(Point inView) {
  if (movingView_ == crosshair_.get()) {
    Point p = square_->convertPointFrom(inView, view());
    Rect s = square_->bounds();
    float h = static_cast<float>(std::clamp(p.x / s.width(), 0.0, 1.0));
    float sat = static_cast<float>(std::clamp((s.height() - p.y) / s.height(), 0.0, 1.0));
    setSelectedColor(colorFromHSV(h, sat, hsv_.brightness));
  } else if (movingView_ == barMarker_.get()) {
    Point p = bar_->convertPointFrom(inView, view());
    double w = bar_->bounds().width();
    float v = static_cast<float>(std::clamp((w - p.x) / w, 0.0, 1.0));
    setSelectedColor(colorFromHSV(hsv_.hue, hsv_.saturation, v));
  }
}

void ColorPickerController::touchesBegan(const platform::ui::Touch& t) {
  Point p = t.locationInView(view());
  for (const auto& f : fields_)
    if (f->isFirstResponder()) {
      // While a field is being edited, a touch outside it only ends the editing and picks no
      // colour.
      if (!f->frame().contains(p)) f->resignFirstResponder();
      return;
    }
  // The marker chosen here stays held until touchesEnded, so a drag that starts on the square
  // never changes over to the bar.
  movingView_ = nullptr;
  if (squareContainer_->frame().contains(p))
    movingView_ = crosshair_.get();
  else if (bar_->frame().contains(p))
    movingView_ = barMarker_.get();
  touchAt(p);
}

void ColorPickerController::touchesMoved(const platform::ui::Touch& t) { touchAt(t.locationInView(view())); }

void ColorPickerController::touchesEnded(const platform::ui::Touch& t) {
  touchAt(t.locationInView(view()));
  movingView_ = nullptr;
}

// Judges the text as it would be after the edit and refuses it whole if it does not fit. In the
// hue field, adding 5 to "36" would give 365, over 360, so the edit is refused.
bool ColorPickerController::shouldChangeCharacters(platform::ui::TextField& f, size_t location, size_t length,
                                                   const std::string& replacement) {
  std::string text = f.text();
  // std::string::replace throws when the position lies beyond the end.
  if (location > text.size()) return false;
  text.replace(location, std::min(length, text.size() - location), replacement);
  if (&f == fields_[6].get()) return text.size() <= 6 && allOf(text, kHexDigits);
  // Three digits at most, checked before the conversion, so the number cannot overflow.
  if (text.size() > 3 || !allOf(text, kDigits)) return false;
  int value = text.empty() ? 0 : std::atoi(text.c_str());
  // Hue goes up to 360, saturation and brightness to 100, the colour channels to 255.
  int limit = &f == fields_[0].get() ? 360 : (&f == fields_[1].get() || &f == fields_[2].get()) ? 100 : 255;
  return value <= limit;
}

bool ColorPickerController::textFieldShouldReturn(platform::ui::TextField& f) {
  f.resignFirstResponder();
  return true;
}

// The group the field belongs to decides how the colour is read: hex alone, or all three numbers
// of its row. Entering 210, 67, 60 in the first row leads to 50, 101, 153 in the second and 326599
// in the third.
void ColorPickerController::textFieldDidEndEditing(platform::ui::TextField& f) {
  auto number = [&](int i) { return std::atoi(fields_[i]->text().c_str()); };
  if (f.text().empty()) {
    // An emptied field, like an incomplete hex value further down, leaves the colour alone and
    // gets its last text back.
    setColorValues();
  } else if (&f == fields_[6].get()) {
    if (isValidHexValue(f.text()))
      setSelectedColor(colorFromHexValue(f.text()));
    else
      setColorValues();
  } else if (&f == fields_[3].get() || &f == fields_[4].get() || &f == fields_[5].get()) {
    setSelectedColor(Color::rgb(number(3) / 255.0, number(4) / 255.0, number(5) / 255.0));
  } else {
    setSelectedColor(colorFromHSV(number(0) / 360.0f, number(1) / 100.0f, number(2) / 100.0f));
  }
  moveSelectors();
}
