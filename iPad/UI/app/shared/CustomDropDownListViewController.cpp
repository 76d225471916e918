/*
 * Lists the strings of dropDownArray_ in a table that has this controller as both data source and
 * delegate; a tap passes the row's string on to delegate_.
 */
#include "iPad/UI/app/shared/CustomDropDownListViewController.h"

using namespace platform::ui;

CustomDropDownListViewController::CustomDropDownListViewController(TableView::Style style) : style_(style) {}

void CustomDropDownListViewController::loadView() {
  // The table is itself the controller's view, which is why tableView() can get it by casting
  // view().
  auto table = make<TableView>(Rect(0, 0, 245, 140), style_);
  table->setDataSource(this);
  table->setDelegate(this);
  table->setBackgroundColor(Color::whiteColor());
  setView(table);
}

void CustomDropDownListViewController::viewDidLoad() {
  // The size it asks for inside a pop-over.
  preferredContentSize = Size{245, 140};
}

TableView* CustomDropDownListViewController::tableView() { return dynamic_cast<TableView*>(view()); }

int CustomDropDownListViewController::numberOfRows(TableView&, int) { return int(dropDownArray_.size()); }

TableViewCellPtr CustomDropDownListViewController::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Default, "Cell");
  // Set on every call, since a reused cell still holds its earlier row's text. A row past the end,
  // after the array shrank without a reload, shows empty text.
  cell->textLabel()->setText(size_t(p.row) < dropDownArray_.size() ? dropDownArray_[size_t(p.row)] : std::string());
  return cell;
}

void CustomDropDownListViewController::didSelectRow(TableView&, IndexPath p) {
  if (delegate_ && size_t(p.row) < dropDownArray_.size())
    delegate_->dropDownItemSelected(dropDownArray_[size_t(p.row)]);
}
