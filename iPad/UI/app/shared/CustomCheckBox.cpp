/*
 * Turns a button into a check box: a tap runs checkBoxClick, which tells the delegate and then
 * flips the state and swaps the picture through setCheck.
 */
#include "iPad/UI/app/shared/CustomCheckBox.h"

#include "platform/ui/Image.h"

using namespace platform::ui;

CustomCheckBox::CustomCheckBox(Rect frame) : Button(frame, Type::Custom) {
  showImageFor(false);
  addTarget(
      ControlEvent::TouchUpInside, [this](Control&) { checkBoxClick(); }, this);
}

std::string CustomCheckBox::describe() const { return Button::describe() + (isChecked_ ? " checked" : " unchecked"); }

void CustomCheckBox::layoutSubviews() {
  // The picture at the left edge, the title (when any) beside it.
  Button::layoutSubviews();
  // Picture and title move by one shift, which keeps the gap between them: with bounds from 0, a
  // picture at 30 and a title at 60 land at 0 and 30.
  double shift = imageView()->frame().x() - bounds().x();
  if (!imageView()->image()) shift = titleLabel()->frame().x() - bounds().x();
  imageView()->setFrame(imageView()->frame().offsetBy(-shift, 0));
  titleLabel()->setFrame(titleLabel()->frame().offsetBy(-shift, 0));
}

void CustomCheckBox::checkBoxClick() {
  if (checkDelegate_) checkDelegate_->checkInsite(tag());
  setCheck(!isChecked_);
}

void CustomCheckBox::setCheck(bool checked) {
  isChecked_ = checked;
  showImageFor(checked);
}

void CustomCheckBox::showImageFor(bool checked) {
  setImage(Image::named(checked ? kTickedImage : kNotTickedImage), ControlState::Normal);
}
