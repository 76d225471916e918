/*
 * Builds the table, the cells and the control positions the settings screens have in common. A
 * screen gets its table from interface, takes its cells from labelCell, and calls clearReusedCell
 * before filling one, since a reused cell still carries the controls of its last row.
 */
#include "iPad/UI/app/settings/SettingsTable.h"

#include "iPad/UI/app/shared/CellLabell.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace settingstable {

std::vector<ViewPtr> interface(TableView** slot, TableViewDataSource* source, TableViewDelegate* delegate,
                               std::optional<Color> background) {
  Rect frame = Screen::applicationFrame();
  auto root = std::make_shared<View>(Rect(Point{}, frame.size));
  if (background) root->setBackgroundColor(*background);
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  auto table = std::make_shared<TableView>(Rect(Point{}, frame.size), TableView::Style::Grouped);
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->addSubview(table);
  if (slot) {
    *slot = table.get();
    table->setDataSource(source);
    table->setDelegate(delegate);
  }
  return {root};
}

Label* clearReusedCell(TableViewCell& cell, bool images) {
  auto* shared = dynamic_cast<CellLabell*>(&cell);
  Label* title = shared && shared->label ? shared->label.get() : cell.textLabel();
  // Collected first and removed afterwards, because removing a view changes the very list being
  // walked.
  std::vector<View*> stale;
  for (auto& sub : cell.contentView()->subviews()) {
    View* v = sub.get();
    if (dynamic_cast<Switch*>(v) || dynamic_cast<TextField*>(v) || dynamic_cast<Button*>(v) ||
        (images && dynamic_cast<ImageView*>(v)) || (dynamic_cast<Label*>(v) && v != title))
      stale.push_back(v);
  }
  for (auto* v : stale) v->removeFromSuperview();
  return title;
}

Rect trailingFrame(const View& content, Size size) {
  const Size row = content.bounds().size;
  // For a row 700 x 44 and a control 80 x 28 this gives x = 700 - 15 - 80 = 605 and y = 8.
  return Rect(row.width - kRowInset - size.width, (row.height - size.height) / 2, size.width, size.height);
}

TableViewCellPtr labelCell(TableView& table) {
  static constexpr char kIdentifier[] = "CellIdentifier";
  if (auto reused = table.dequeueReusableCell(kIdentifier)) return reused;
  TableViewCellPtr cell = CellLabell::loadFromInterface();
  if (!cell) cell = std::make_shared<CellLabell>();
  cell->setReuseIdentifier(kIdentifier);
  return cell;
}

}  // namespace settingstable
