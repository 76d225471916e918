// A check box: a button showing "checkbox_ticked.png" or
// "checkbox_not_ticked.png" that turns on each tap and tells its delegate
// first, so the delegate still reads the state before the tap.
//
// Threads: main thread only. Ownership: the box lives in its superview; the
// delegate is not owned and must outlive the box or be cleared first.
#pragma once

#include "platform/ui/Controls.h"

class CheckBoxDelegate {
 public:
  virtual ~CheckBoxDelegate() = default;
  // A box with this tag was tapped (before its state turns).
  virtual void checkInsite(int tag) = 0;
};

class CustomCheckBox : public platform::ui::Button {
 public:
  static constexpr const char* kTickedImage = "checkbox_ticked.png";
  static constexpr const char* kNotTickedImage = "checkbox_not_ticked.png";

  // Content aligned left, not ticked; a tap runs checkBoxClick.
  explicit CustomCheckBox(platform::ui::Rect frame = {});
  static std::shared_ptr<CustomCheckBox> initWithFrame(platform::ui::Rect frame) {
    return std::make_shared<CustomCheckBox>(frame);
  }
  const char* className() const override { return "CustomCheckBox"; }
  std::string describe() const override;
  void layoutSubviews() override;

  // Tells the delegate, then turns the state and shows its image.
  void checkBoxClick();
  // Sets the state and its image; the delegate is not told.
  void setCheck(bool checked);
  bool isChecked() const { return isChecked_; }
  // The plain state: the image stays as it is.
  void setIsChecked(bool checked) { isChecked_ = checked; }
  CheckBoxDelegate* checkDelegate() const { return checkDelegate_; }
  void setCheckDelegate(CheckBoxDelegate* d) { checkDelegate_ = d; }

 private:
  void showImageFor(bool checked);
  bool isChecked_ = false;
  CheckBoxDelegate* checkDelegate_ = nullptr;
};
