// The whiteboard screen's text tool and pictures: the text panel and its
// pickers, a picked picture placed with the movable box, the commit that
// adds the element and sends it to the group, and saving the page.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/ReadyMade.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardText.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

namespace {

std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }

std::shared_ptr<Label> makeLabel(Rect frame, const std::string& text, double size) {
  auto label = std::make_shared<Label>(frame);
  label->setText(text);
  label->setFont(platform::ui::Font::system(size));
  label->setBackgroundColor(Color::clear());
  return label;
}

}  // namespace

// --- Text ---------------------------------------------------------------------------------------

void WhiteBoardViewController::textInput() {
  textInputView_->setHidden(false);
  view()->bringSubviewToFront(textInputView_.get());
}

// Closes the text panel and shows the typed text in the movable box. Nothing reaches the page yet:
// the text stays in textField_, where endImageEditing reads it again for the commit.
void WhiteBoardViewController::textSave() {
  textInputView_->setHidden(true);
  // The box shows the text as every member's board will draw it.
  std::string text = textField_->text();
  if (text.empty()) return;
  auto* slider = static_cast<platform::ui::Slider*>(textInputView_->viewWithTag(311));
  // The slider's fraction is dropped, so 17.8 becomes 17. endImageEditing truncates the same way,
  // which keeps the preview and the committed element at one size.
  double size = static_cast<int>(slider->value());
  auto measured = platform::ui::measureText(text, platform::ui::Font::named("Arial", size));
  // Drops a picture an earlier use may have left in the box.
  box_->setImageContent(nullptr);
  box_->setFrameAndLayout({50, 100, measured.width + 50, measured.height + 40});
  auto content = std::make_shared<View>(Rect{});
  content->setBackgroundColor(Color{0, 0, 0, 0.3});
  auto label = makeLabel({5, 5, measured.width + 20, measured.height + 10}, text, size);
  label->setTextColor(textColor_.toColor());
  label->setTextAlignment(platform::ui::TextAlignment::Center);
  content->addSubview(label);
  box_->setContentView(content);
  box_->movingModeOnly = true;
  box_->setHidden(false);
  view()->bringSubviewToFront(box_.get());
  // Edit mode and the scroll lock last until endImageEditing reaches its end. With scrolling off,
  // the page cannot slide away under the box while it is being placed.
  mainCanvas_->setIsEditImageMode(true);
  scrollView_->setScrollEnabled(false);
}

// Puts the picked picture into the movable box and keeps it in currentImage_, which
// endImageEditing needs to encode and send it.
void WhiteBoardViewController::imagePickerController(platform::ui::ImagePtr picture) {
  currentImage_ = std::move(picture);
  box_->setImageContent(currentImage_);
  auto holder = std::make_shared<View>(Rect{});
  box_->setContentView(holder);
  box_->setFrameAndLayout(box_->frame());
  Rect f = box_->frame();
  // Walks a copy of the list, so that removing views cannot disturb the loop.
  for (const auto& sub : std::vector<platform::ui::ViewPtr>(holder->subviews())) sub->removeFromSuperview();
  // The picture is inset within the box: a 200 by 200 box shows it at 180 by 175.
  auto shown = std::make_shared<platform::ui::ImageView>(Rect{5, 5, f.width() - 20, f.height() - 25});
  shown->setImage(currentImage_);
  holder->addSubview(shown);
  box_->movingModeOnly = false;
  box_->setHidden(false);
  view()->bringSubviewToFront(box_.get());
  mainCanvas_->setIsEditImageMode(true);
  dismissPopover();
  scrollView_->setScrollEnabled(false);
}

void WhiteBoardViewController::userResizableViewDidEndEditing(MovingEditTextView& box) {
  if (box.contentView()) imageFrame = box.contentView()->frame();
}

// Encodes the picture in steps, each tried only when the result so far is too large. A PNG of up
// to 50000 bytes is kept as it is. One of 200000 bytes becomes a JPEG at 0.3; if that has 90000
// bytes, it is encoded again at 0.1, and 60000 bytes would then be returned.
std::string WhiteBoardViewController::pictureData(const platform::ui::Image& picture) {
  auto bytes = picture.pngData();
  if (bytes.size() > 50000) bytes = picture.jpegData(0.3);
  if (bytes.size() > 75000) bytes = picture.jpegData(0.1);
  if (bytes.size() > 75000) {
    // When no scaled copy can be made, the JPEG at 0.1 stays the result.
    if (auto small = picture.scaledTo({480, 800})) bytes = small->jpegData(0.3);
  }
  return std::string(bytes.begin(), bytes.end());
}

// The text panel's picker: the fonts (type 2) or the sizes "10" ... "28"
// (type 1), chosen from a sheet.
void WhiteBoardViewController::showTextPicker() {
  std::vector<std::string> rows;
  if (pickerType == 2) {
    rows = fonts_;
  } else {
    for (const auto& w : pickeyData_) rows.push_back(std::to_string(std::atoi(w.c_str()) + 8));
  }
  auto sheet = std::make_shared<platform::ui::ActionSheet>("", nullptr, localized("Cancel"), "", rows);
  // Sheet indexes are shifted so that the first row is 0. An index before the first row turns
  // negative, and pickTextRow ignores it.
  sheet->setCallback(
      [this](platform::ui::ActionSheet& s, int index) { pickTextRow(index - s.firstOtherButtonIndex()); });
  sheet->showInView(view());
}

void WhiteBoardViewController::pickTextRow(int row) {
  if (row < 0) return;
  if (pickerType == 2 && row < static_cast<int>(fonts_.size())) {
    fontName = fonts_[row];
    static_cast<Button*>(textInputView_->viewWithTag(301))->setTitle(fontName);
  } else if (pickerType == 1 && row < static_cast<int>(pickeyData_.size())) {
    char text[32];
    // Row 0 reads "10pt" and row 3 reads "16pt".
    std::snprintf(text, sizeof text, "%dpt", 10 + 2 * row);
    static_cast<Button*>(textInputView_->viewWithTag(302))->setTitle(text);
  }
}

void WhiteBoardViewController::fontChange() {
  pickerType = 2;
  showTextPicker();
}

void WhiteBoardViewController::textSizeChange() {
  pickerType = 1;
  showTextPicker();
}

void WhiteBoardViewController::textCancel() {
  textInputView_->setHidden(true);
  textField_->setText("");
}

// Leaves the text tool, committing a text still being placed. The field is cleared last because
// endImageEditing reads the text from it; a box without text is left alone.
void WhiteBoardViewController::hideTextInput() {
  if (!textInputView_) return;
  textInputView_->setHidden(true);
  if (!box_->isHidden() && !textField_->text().empty()) endImageEditing();
  textField_->setText("");
}

// Ends the placing of the movable box: its text or picture becomes an
// element of the page and goes to the group.
void WhiteBoardViewController::endImageEditing() {
  // Scrolling is given back at the end only if the scroll or zoom tool is selected; with other
  // tools it stays off.
  bool tool = mainCanvas_->getPaintMode() == wb::kScroll || mainCanvas_->getPaintMode() == wb::kZoom;
  // Drawn here as typed, which is what the other members receive.
  std::string text = textField_->text();
  Point offset = scrollView_->contentOffset();
  Rect f = box_->frame();
  // The text field decides what is committed: any text means the box holds text, an empty field
  // means a picture.
  if (!text.empty()) {
    if (box_->isHidden()) return;
    box_->setHidden(true);
    auto* slider = static_cast<platform::ui::Slider*>(textInputView_->viewWithTag(311));
    float size = static_cast<float>(static_cast<int>(slider->value()));
    // The box lies in the screen's view, so the scroll offset is added to get page coordinates. A
    // box at (50, 100) with the page scrolled down by 300 puts the text at (73, 400).
    float x = static_cast<float>(f.x() + 23 + offset.x), y = static_cast<float>(f.y() + offset.y);
    int font = fontName == fonts_[0] ? 0 : 1;
    mainCanvas_->addTextFloat(text, textColor_, x, y, size, font);
    send(wbcmd::synDrawText(place(), text, textColor_, x, y, size));
    textField_->setText("");
  } else {
    // Without a visible box and a picture there is nothing to commit, and edit mode and scrolling
    // stay as they are.
    if (box_->isHidden() || !currentImage_) return;
    box_->setHidden(true);
    // Page coordinates again, less the box's margin: a box at (50, 50) of 200 by 200, scrolled
    // down by 300, gives (60, 340) and 180 by 180.
    imageFrame = {f.x() + offset.x + 10, f.y() + offset.y - 10, f.width() - 20, f.height() - 20};
    std::string data = pictureData(*currentImage_);
    // The page gets the same encoded bytes and the same frame that are sent to the group, not the
    // picture as picked.
    mainCanvas_->addImagePath(std::make_shared<WBPicture>(WBPicture{data}), imageFrame, false, 0);
    std::string command =
        wbcmd::img(place(), false, static_cast<float>(imageFrame.x()), static_cast<float>(imageFrame.y()),
                   static_cast<float>(imageFrame.width()), static_cast<float>(imageFrame.height()));
    session_->sendMessageWithData(command, data);
    currentImage_.reset();
    box_->setImageContent(nullptr);
  }
  // Back to the default place and size, which the next picked picture starts from.
  box_->setFrameAndLayout({50, 50, 200, 200});
  mainCanvas_->setIsEditImageMode(false);
  scrollView_->setScrollEnabled(tool);
}

void WhiteBoardViewController::endImageEdit() { endImageEditing(); }
