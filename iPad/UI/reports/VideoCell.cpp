/*
 * Builds the row for a stored video and fills it from a record. The two halves meet through the
 * tags: make gives each view its tag, and show finds the views again by tag, so a row must come
 * from make before show gets it.
 */
#include "iPad/UI/reports/VideoCell.h"

#include "platform/Bundle.h"

using namespace platform::ui;

namespace videocell {

TableViewCellPtr make(const Color& background) {
  auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
  View* content = cell->contentView();
  content->setBackgroundColor(background);
  auto name = make<Label>(Rect(170, 45, 400, 20));
  name->setTag(kName);
  auto info = make<Label>(Rect(170, 70, 400, 20));
  info->setTag(kInfo);
  info->setTextColor(Color::darkGray());
  auto thumb = make<ImageView>(Rect(5, 5, 150, 100));
  thumb->setTag(kThumb);
  thumb->setContentMode(ContentMode::ScaleAspectFill);
  thumb->setClipsToBounds(true);
  thumb->setBackgroundColor(Color::white(0.2));
  auto icon = make<ImageView>(Rect(500, 20, 70, 70));
  icon->setImage(Image::named("upload.png"));
  icon->setTag(kIcon);
  // Covers the same spot as the upload icon, from x 500, so it starts hidden.
  auto cancel = make<UICancelUploadButton>(Rect(500, 30, 85, 50));
  cancel->setTag(kCancel);
  cancel->setBackgroundImage(Image::named("menu_btn1_n.png"));
  cancel->setBackgroundImage(Image::named("menu_btn1_p.png"), ControlState::Highlighted);
  cancel->setTitle(platform::Bundle::main().localizedString("Cancel"));
  cancel->setTitleColor(Color::whiteColor());
  cancel->setHidden(true);
  auto progress = make<Label>(Rect(70, 40, 80, 37));
  progress->setTag(kProgress);
  // White on a dark backing: readable over any thumbnail (a red one among them).
  progress->setTextColor(Color::whiteColor());
  progress->setBackgroundColor(Color::white(0, 0.6));
  progress->layer().cornerRadius = 8;
  progress->setFont(Font::boldSystem(24));
  progress->setTextAlignment(TextAlignment::Center);
  // Order matters: later subviews lie on top, and the progress label (x 70 to 150, y 40 to 77)
  // sits inside the thumbnail's frame.
  for (ViewPtr v : std::initializer_list<ViewPtr>{thumb, name, info, icon, cancel, progress}) content->addSubview(v);
  return cell;
}

std::string information(const MVideoInfo& info) { return info._duration + "  " + info._size + " MB"; }

void show(TableViewCell& cell, const std::shared_ptr<MVideoInfo>& info) {
  // The casts are unchecked, so each tag must stay on the view type that make gave it.
  auto* name = static_cast<Label*>(cell.viewWithTag(kName));
  auto* text = static_cast<Label*>(cell.viewWithTag(kInfo));
  auto* thumb = static_cast<ImageView*>(cell.viewWithTag(kThumb));
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(info->lock());
    name->setText(info->_name);
    if (info->status == MVideoInfo::kNotDescribed) {
      text->setText("N/A");
      thumb->setImage(nullptr);
      start = true;
    } else if (info->status == MVideoInfo::kDescribed) {
      thumb->setImage(info->_thumb);
      text->setText(information(*info));
    }
  }
  // Runs after the guard's scope has closed, so start() isn't called with the record's lock held.
  if (start) info->start();
}

}  // namespace videocell
