/*
 * Turns taps in tables into calls on a delegate; each list is the data source and delegate of its
 * own table. The two choosers share ChooserTable, which draws the rows and hands the tapped
 * position to the subclass's chosen. The document and page lists share NameListView in the same
 * way, and SelectSlideViewController can stand as their delegate, passing each call on to its own.
 * Without a delegate a tap does nothing. NameListView gets its table from build and BuddyView from
 * create, not from their constructors, so one of these has to run before rows can appear.
 */
#include "whiteboard/WhiteboardChoosers.h"

#include <cstdio>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Input.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "whiteboard/DataApp.h"

using platform::ui::Color;
using platform::ui::IndexPath;
using platform::ui::Rect;
using platform::ui::TableView;
using platform::ui::TableViewCell;
using platform::ui::TableViewCellPtr;

namespace {
std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }
}  // namespace

// --- The two choosers ----------------------------------------------------------------

ChooserTable::ChooserTable(std::string name, std::vector<Row> rows)
    : ViewController(std::move(name)), rows_(std::move(rows)) {}

void ChooserTable::loadView() {
  // The base class goes first because the table is sized to the view it sets up.
  ViewController::loadView();
  table_ = std::make_shared<TableView>(view()->bounds());
  table_->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth | platform::ui::autoresizing::FlexibleHeight);
  table_->setDataSource(this);
  table_->setDelegate(this);
  table_->setRowHeight(44);
  view()->addSubview(table_);
}

TableViewCellPtr ChooserTable::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
  // A cell that comes back for reuse still holds the icon and label of its former row, so it is
  // emptied first. The loop walks a copy because removing a view changes the list of subviews.
  for (const auto& v : std::vector<platform::ui::ViewPtr>(cell->contentView()->subviews())) v->removeFromSuperview();
  const Row& row = rows_.at(p.row);
  auto icon = std::make_shared<platform::ui::ImageView>(Rect{40, 2, 39, 39});
  icon->setImage(platform::ui::Image::named(row.icon));
  cell->contentView()->addSubview(icon);
  auto label = std::make_shared<platform::ui::Label>(Rect{100, 5, 200, 30});
  label->setText(localized(row.label));
  label->setBackgroundColor(Color::clear());
  label->setTextColor(Color::darkGray());
  cell->contentView()->addSubview(label);
  cell->setSelectionStyle(highlightsRows_ ? TableViewCell::SelectionStyle::Blue : TableViewCell::SelectionStyle::None);
  return cell;
}

// The order of these rows is what chosen switches on. A row added or moved here needs the same
// change there.
ShapeSelectionViewController::ShapeSelectionViewController()
    : ChooserTable("ShapeSelectionViewController", {{"Line", "line_s2"},
                                                    {"Brush", "brush_s2"},
                                                    {"Rectangle", "rectangle_s2"},
                                                    {"Circle", "circle_s2"},
                                                    {"Ellipse", "ellipse_s2"}}) {}

void ShapeSelectionViewController::chosen(int row) {
  if (!delegate_) return;
  switch (row) {
    case 0:
      delegate_->btnLinePress();
      break;
    case 1:
      delegate_->btnBrushPress();
      break;
    case 2:
      delegate_->btnRetanglePress();
      break;
    case 3:
      delegate_->btnCirclePress();
      break;
    case 4:
      delegate_->btnEllipsePress();
      break;
    default:
      break;
  }
}

// As with the shapes, the row order and the cases in chosen belong together.
PaintStyleViewController::PaintStyleViewController()
    : ChooserTable("PaintStyleViewController", {{"Color", "text_color_s2"},
                                                {"Style", "text_style_s2"},
                                                {"Width", "stroke_s2"},
                                                {"Fill mode", "fill_mode"}}) {
  // Read when a cell is filled, so it is set before the table asks for its first row. These rows
  // show no highlight on a tap.
  highlightsRows_ = false;
}

void PaintStyleViewController::chosen(int row) {
  if (!delegate_) return;
  switch (row) {
    case 0:
      delegate_->changedColor();
      break;
    case 1:
      delegate_->changedStyle();
      break;
    case 2:
      delegate_->changedWidth();
      break;
    case 3:
      delegate_->changedFillMode();
      break;
    default:
      break;
  }
}

// --- Document and page lists -------------------------------------------------------------

NameListView::NameListView(Rect frame, std::string header) : View(frame), header_(std::move(header)) {}

// A step of its own after construction, so that the list is already held by a shared pointer when
// the table is attached to it. The table gets plain pointers back to the list, which therefore has
// to live as long as the table is in use.
void NameListView::build(const std::shared_ptr<NameListView>& list) {
  list->table_ = std::make_shared<TableView>(list->bounds());
  list->table_->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth |
                                    platform::ui::autoresizing::FlexibleHeight);
  list->table_->setDataSource(list.get());
  list->table_->setDelegate(list.get());
  list->table_->setBackgroundColor(Color::whiteColor());
  list->addSubview(list->table_);
}

void NameListView::reload() {
  // Before build there is no table, and the call does nothing; the names are read when the table
  // first loads.
  if (table_) table_->reloadData();
}

std::string NameListView::titleForHeader(TableView&, int) { return localized(header_); }

TableViewCellPtr NameListView::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
  for (const auto& v : std::vector<platform::ui::ViewPtr>(cell->contentView()->subviews())) v->removeFromSuperview();
  // In edit mode the label moves right to 40, clear of the delete button, which covers 2 to 27.
  auto label = std::make_shared<platform::ui::Label>(Rect{editMode ? 40.0 : 5.0, 5, 200, 30});
  label->setText(names.at(p.row));
  label->setBackgroundColor(Color::clear());
  cell->contentView()->addSubview(label);
  auto remove = std::make_shared<platform::ui::Button>(Rect{2, 7, 25, 25});
  remove->setBackgroundImage(platform::ui::Image::named("delete_48.png"));
  // The tag carries the row to deleteTapped, offset by 100: row 3 becomes 103. The subclasses undo
  // this offset, so it can only be changed together with them.
  remove->setTag(p.row + 100);
  remove->setAccessibilityLabel("delete " + std::to_string(p.row));
  remove->setHidden(!editMode);
  // Held weakly because the button keeps this handler: a strong pointer would make the list and
  // its own button keep each other alive.
  std::weak_ptr<View> weak = weak_from_this();
  remove->addTarget(platform::ui::ControlEvent::TouchUpInside, [weak](platform::ui::Control& sender) {
    if (auto self = std::static_pointer_cast<NameListView>(weak.lock())) self->deleteTapped(sender.tag());
  });
  cell->contentView()->addSubview(remove);
  return cell;
}

void DocumentListView::rowTapped(int row) {
  if (delegate) delegate->changeDocument(row);
}

void DocumentListView::deleteTapped(int tag) {
  int row = tag - 100;
  // The row is checked against the present names, since the list may have changed after the button
  // was made. Deleting goes by name, while choosing a document goes by position.
  if (delegate && row >= 0 && row < static_cast<int>(names.size())) delegate->deleteDocuments(names[row]);
}

void PageListView::rowTapped(int row) {
  // Rows count from 0 and pages from 1, so the first row asks for page 1.
  if (delegate) delegate->pageNavigation(row + 1);
}

void PageListView::deleteTapped(int tag) {
  // Takes off the offset of 100 and adds 1 for the page number in one step: row 2 has tag 102 and
  // gives page 3, the same page a tap on that row opens.
  if (delegate) delegate->pageDelete(tag - 99);
}

namespace {
// The document and page chooser's own view: it takes the keys while shown,
// so that Escape closes it as a click outside does.
class SlideChooserView : public platform::ui::View {
 public:
  explicit SlideChooserView(SelectSlideViewController& owner) : owner_(owner) {}
  bool acceptsKeyFocus() const override { return !isHidden(); }
  bool keyDown(const platform::ui::KeyPress& k) override {
    // False leaves the key unhandled, as for every key but Escape, and for Escape too while nobody
    // has set onEscape.
    if (k.key != platform::ui::Key::Escape || !owner_.onEscape) return false;
    owner_.onEscape();
    return true;
  }
  void didMoveToWindow() override {
    // Called on entering a window as well as on leaving one; a null window means leaving, and only
    // that is reported.
    if (!window() && owner_.onGone) owner_.onGone();
  }

 private:
  SelectSlideViewController& owner_;
};
}  // namespace

SelectSlideViewController::SelectSlideViewController() : ViewController("SelectSlideViewController") {}

void SelectSlideViewController::loadView() {
  ViewController::loadView();
  auto own = std::make_shared<SlideChooserView>(*this);
  // The base class has made a plain view with the right frame. The frame is copied before setView
  // puts this view in its place.
  own->setFrame(view()->frame());
  setView(own);
  view()->setBackgroundColor(Color::whiteColor());
  // The list is added only if setDocList was called before the view loads; setting it later does
  // not put it on the screen.
  if (docList) {
    docList->setFrame(view()->bounds());
    docList->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth |
                                 platform::ui::autoresizing::FlexibleHeight);
    view()->addSubview(docList);
  }
}

void SelectSlideViewController::pageNavigation(int page) {
  if (delegate_) delegate_->pageNavigation(page);
}
void SelectSlideViewController::pageDelete(int page) {
  if (delegate_) delegate_->pageDelete(page);
}
void SelectSlideViewController::deleteDocuments(const std::string& name) {
  if (delegate_) delegate_->deleteDocuments(name);
}
void SelectSlideViewController::changeDocument(int index) {
  if (delegate_) delegate_->changeDocument(index);
}

// --- Members ---------------------------------------------------------------------------------

BuddyView::BuddyView(Rect frame) : View(frame) {}

// Makes the view and its table together, so a BuddyView from here is ready to show members. The
// table points back to the view without owning it.
std::shared_ptr<BuddyView> BuddyView::create(Rect frame) {
  auto view = std::make_shared<BuddyView>(frame);
  view->table_ = std::make_shared<TableView>(view->bounds());
  view->table_->setDataSource(view.get());
  view->table_->setDelegate(view.get());
  view->table_->setBackgroundColor(Color::whiteColor());
  view->addSubview(view->table_);
  return view;
}

void BuddyView::addMember(const platform::Value& member) {
  const auto& status = member["status"];
  // The status may arrive as text or as a number, and "3" and 3 both mean offline. A value that
  // can be read as neither falls back to 0 and counts as online.
  bool offline = status.isString() ? *status.string() == "3" : status.asInteger(0) == 3;
  (offline ? mBuddyOfflineList : mBuddyList).push_back(member);
}

int BuddyView::numberOfRows(TableView&, int section) { return section == 0 ? static_cast<int>(mBuddyList.size()) : 0; }

std::string BuddyView::titleForHeader(TableView&, int section) {
  if (section == 0) return "Available";
  if (section == 1) return "Offline";
  return "List";
}

// Marks the user's own row. The two names are compared by containment in both directions because
// either may be the longer form: user "u7@host" and member "u7" give "Me (u7)".
std::string BuddyView::rowText(const std::string& name) {
  std::string user = DataApp::getInstance()->username();
  // The tests for empty are needed because an empty string is found in every other, which would
  // mark every row as the user's own while no name is known.
  if (!user.empty() && !name.empty() &&
      (user.find(name) != std::string::npos || name.find(user) != std::string::npos)) {
    char text[256];
    std::snprintf(text, sizeof text, "Me (%s)", name.c_str());
    return text;
  }
  return name;
}

TableViewCellPtr BuddyView::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
  for (const auto& v : std::vector<platform::ui::ViewPtr>(cell->contentView()->subviews())) v->removeFromSuperview();
  const auto* name = mBuddyList.at(p.row)["name"].string();
  auto label = std::make_shared<platform::ui::Label>(Rect{20, 10, 120, 25});
  // A member without a text name gets an empty label instead of a null dereference.
  label->setText(rowText(name ? *name : std::string()));
  label->setTextColor(Color::blue());
  label->setFont(platform::ui::Font::boldSystem(14));
  label->setBackgroundColor(Color::clear());
  cell->contentView()->addSubview(label);
  return cell;
}

void BuddyView::didSelectRow(TableView&, IndexPath p) {
  // Only rows under "Available" answer, and only for a user whose mLevel is 1.
  if (p.section != 0 || mLevel != 1 || !delegate) return;
  // meIndex is a position in mBuddyList, so it has to be set again whenever that list is refilled
  // or reordered. The user's own row opens the actions for the group, any other row those for that
  // member.
  if (p.row == meIndex) {
    delegate->groupAction();
    return;
  }
  const auto* name = mBuddyList.at(p.row)["name"].string();
  delegate->memberAssign(name ? *name : std::string());
}
