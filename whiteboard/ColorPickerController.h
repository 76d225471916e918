// The colour picker: a hue/saturation square, a brightness bar and typed
// HSV, RGB and hexadecimal values; the delegate reads the colour on Save and
// closes the screen. The class operations convert between colours, RGB and
// HSV records and hexadecimal text.
//
// Threads: main thread only (the class operations on any thread).
// Ownership: created by the screen that opens it; the delegate is not owned.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "whiteboard/FileUtils.h"

struct HSVColor {
  int hueValue = 0, saturationValue = 0, brightnessValue = 0;
  float hue = 0, saturation = 0, brightness = 0;
};

struct RGBColor {
  int redValue = 0, greenValue = 0, blueValue = 0;
  float red = 0, green = 0, blue = 0;
};

class ColorPickerController;

class ColorPickerDelegate {
 public:
  virtual ~ColorPickerDelegate() = default;
  virtual void colorPickerSaved(ColorPickerController& picker) = 0;
  virtual void colorPickerCancelled(ColorPickerController& picker) = 0;
};

// The horizontal gradient of the brightness bar.
class GradientView : public platform::ui::View {
 public:
  using View::View;
  const char* className() const override { return "GradientView"; }
  // Ignored for fewer than two colours.
  void setColors(const std::vector<platform::ui::Color>& colors);
  const std::vector<platform::ui::Color>& colors() const { return colors_; }
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;

 private:
  std::vector<platform::ui::Color> colors_;
};

class ColorPickerController : public platform::ui::ViewController, public platform::ui::TextFieldDelegate {
 public:
  ColorPickerController(const platform::ui::Color& color, const std::string& title);
  const char* className() const override { return "ColorPickerController"; }

  static RGBColor rgbColorFromColor(const platform::ui::Color& c);
  static HSVColor hsvColorFromRgbColor(const RGBColor& rgb);
  static HSVColor hsvColorFromColor(const platform::ui::Color& c) { return hsvColorFromRgbColor(rgbColorFromColor(c)); }
  static std::string hexValueFromRgbColor(const RGBColor& rgb);
  static std::string hexValueFromColor(const platform::ui::Color& c) {
    return hexValueFromRgbColor(rgbColorFromColor(c));
  }
  static platform::ui::Color colorFromHexValue(const std::string& hex);
  static bool isValidHexValue(const std::string& text);
  static platform::ui::Color colorFromHSV(float h, float s, float v);

  void setSelectedColor(const platform::ui::Color& c);
  const platform::ui::Color& selectedColor() const { return selected_; }
  const HSVColor& hsvColor() const { return hsv_; }
  void setDelegate(ColorPickerDelegate* d) { delegate_ = d; }
  void cancelButtonPressed();
  void saveButtonPressed();

  void loadView() override;
  void viewDidLoad() override;
  // The square and the bar take the room the screen gives (a pop-over may be
  // shorter than the picker's 800 points).
  void viewDidLayoutSubviews() override;
  // Inside a navigation controller Cancel and Save go to its bar, in place
  // of the picker's own tool bar.
  void viewWillAppear(bool animated) override;
  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;
  bool shouldChangeCharacters(platform::ui::TextField& f, size_t location, size_t length,
                              const std::string& replacement) override;
  void textFieldDidEndEditing(platform::ui::TextField& f) override;
  bool textFieldShouldReturn(platform::ui::TextField& f) override;

  platform::ui::TextField* hueField() const { return fields_[0].get(); }
  platform::ui::TextField* saturationField() const { return fields_[1].get(); }
  platform::ui::TextField* brightnessField() const { return fields_[2].get(); }
  platform::ui::TextField* redField() const { return fields_[3].get(); }
  platform::ui::TextField* greenField() const { return fields_[4].get(); }
  platform::ui::TextField* blueField() const { return fields_[5].get(); }
  platform::ui::TextField* hexField() const { return fields_[6].get(); }
  platform::ui::View* hueSaturationView() const { return square_.get(); }
  GradientView* brightnessView() const { return bar_.get(); }

 private:
  void setColorValues();
  void moveSelectors();
  void touchAt(platform::ui::Point inView);

  platform::ui::Color selected_;
  HSVColor hsv_;
  ColorPickerDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<platform::ui::TextField>> fields_;
  std::shared_ptr<platform::ui::View> colorView_, square_, squareContainer_, crosshair_, barMarker_, toolbar_;
  std::shared_ptr<platform::ui::View> saveButton_, titleLabel_;
  std::shared_ptr<GradientView> bar_;
  platform::ui::View* movingView_ = nullptr;
  double top_ = 0;  // moved up when the own tool bar is not shown
};
