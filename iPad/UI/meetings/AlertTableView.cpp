/*
 * Builds an alert with a table laid over its message area and reports the outcome to the caller.
 * initWithCaller assembles the views, show makes the object own itself through keepAlive_, and the
 * table and button callbacks tell the caller and then release that hold. The alert and the table
 * are given raw pointers to this object, so it has to stay alive while they can call it. The
 * checked row lives in itemValue_ under "rowSelected", which checkedRow reads and didSelectRow
 * rewrites.
 */
#include "iPad/UI/meetings/AlertTableView.h"

#include <cctype>

#include "iPad/UI/app/shared/MeetingInfo.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/RunLoop.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {

bool spanish() {
  std::string language = platform::Device::current().preferredLanguage();
  for (char& c : language) c = char(std::tolower(static_cast<unsigned char>(c)));
  return language.find("es") != std::string::npos;
}

std::string textOf(const platform::Value& v) { return meetingValueText(v).value_or(v.debugDescription()); }

}  // namespace

std::shared_ptr<AlertTableView> AlertTableView::initWithCaller(AlertTableViewDelegate* caller,
                                                               std::vector<platform::Value> data,
                                                               const std::string& title,
                                                               std::shared_ptr<platform::Object> context,
                                                               platform::Dictionary itemValue, int section, int row,
                                                               bool isModal) {
  std::shared_ptr<AlertTableView> a(new AlertTableView());
  a->isModal_ = isModal;
  std::string message;
  size_t rows = data.size();
  // The newlines stretch the alert to make room for the table: 3 rows give 7 newlines and 144
  // points, 5 rows give 11 and 240. From 6 rows on the size is fixed and the rest is reached by
  // scrolling.
  if (rows > 5) {
    message = std::string(10, '\n');
    a->tableHeight_ = 207;
  } else if (rows > 0) {
    message = "\n" + std::string(2 * rows, '\n');
    a->tableHeight_ = int(48 * rows);
  } else {
    message = "\n";
  }
  std::string cancelTitle = spanish() ? "Cancelar" : meetings::L("Cancel");
  std::string uncheckTitle = spanish() ? "Desmarcar" : meetings::L("Uncheck");
  std::vector<std::string> others;
  if (isModal) others.push_back(uncheckTitle);
  a->alert_ = std::make_shared<AlertView>(title, message, a.get(), cancelTitle, others);
  a->caller_ = caller;
  a->context_ = std::move(context);
  a->data_ = std::move(data);
  a->itemValue_ = std::move(itemValue);
  a->sectionSelected_ = section;
  a->selectedRow_ = row;

  a->table_ = std::make_shared<TableView>(Rect{11, 50, 261, double(a->tableHeight_)}, TableView::Style::Plain);
  a->table_->setScrollEnabled(rows > 4);
  a->table_->setDataSource(a.get());
  a->table_->setDelegate(a.get());
  a->alert_->addSubview(a->table_);
  auto top = std::make_shared<ImageView>(Image::named("top.png"));
  top->setFrame({11, 50, 261, 4});
  a->alert_->addSubview(top);
  auto bottom = std::make_shared<ImageView>(Image::named("bottom.png"));
  // The strip covers the table's last 4 points: at a height of 144 the table ends at 194 and the
  // strip runs from 190 to 194.
  bottom->setFrame({11, double(a->tableHeight_) + 46, 261, 4});
  a->alert_->addSubview(bottom);
  return a;
}

AlertTableView::~AlertTableView() {
  // The alert may outlive this object, and its delegate pointer would then dangle.
  if (alert_) alert_->setDelegate(nullptr);
  caller_ = nullptr;
  context_.reset();
  data_.clear();
}

void AlertTableView::show() {
  keepAlive_ = shared_from_this();
  alert_->setHidden(true);
  alert_->show();
  // Weak, so that the pending timer does not prolong the life of an alert dismissed within the
  // second.
  std::weak_ptr<AlertTableView> weak = keepAlive_;
  // Shown once the alert has settled, so the table appears with it.
  platform::Timer::scheduled(platform::seconds(1.0), false, [weak](platform::Timer&) {
    auto self = weak.lock();
    if (!self) return;
    self->alert_->setHidden(false);
    self->table_->setNeedsDisplay();
  });
}

void AlertTableView::alertViewDidDismiss(AlertView&, int) { release(); }

// Lets go of itself after the alert's own call has returned.
void AlertTableView::release() {
  // The move empties keepAlive_, so a second call, such as a dismissal after a pick, does nothing.
  if (keepAlive_) platform::dispatch::mainAsync([keep = std::move(keepAlive_)] {});
}

// Without an entry the answer is 0, so the first row gets the check mark; a stored "-1" leaves the
// rows unmarked.
int AlertTableView::checkedRow() const {
  auto it = itemValue_.find("rowSelected");
  if (it == itemValue_.end()) return 0;
  return std::atoi(textOf(it->second).c_str());
}

TableViewCellPtr AlertTableView::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("AlertTableCell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "AlertTableCell");
  cell->textLabel()->setFont(Font::boldSystem(14));
  // A row may name several people: it wraps to a second line and shrinks a
  // little before anything is cut.
  cell->textLabel()->setNumberOfLines(2);
  cell->textLabel()->setLineBreakMode(LineBreakMode::WordWrap);
  cell->textLabel()->setAdjustsFontSizeToFitWidth(true);
  cell->textLabel()->setMinimumScaleFactor(0.7);
  cell->setSelectionStyle(TableViewCell::SelectionStyle::Blue);
  cell->textLabel()->setText(textOf(data_[p.row]));
  int checked = checkedRow();
  cell->setAccessoryType(checked != -1 && checked == p.row ? TableViewCell::Accessory::Checkmark
                                                            : TableViewCell::Accessory::None);
  return cell;
}

void AlertTableView::didSelectRow(TableView&, IndexPath p) {
  // Holds the object through the whole method, since the dismissal may itself lead to release.
  auto self = shared_from_this();
  alert_->dismissWithClickedButtonIndex(0, true);
  itemValue_["rowSelected"] = platform::Value(std::to_string(p.row));
  if (caller_) caller_->didSelectRowAtIndex(p.row, sectionSelected_, context_, textOf(data_[p.row]), &itemValue_, selectedRow_);
  release();
}

void AlertTableView::alertViewClickedButtonAtIndex(AlertView&, int index) {
  auto self = shared_from_this();
  // Uncheck passes the item values but no context; Cancel passes the context but no item values.
  // Both hand back the row given at construction, not one picked in the table.
  if (index == 1) {
    if (caller_) caller_->didSelectRowAtIndex(selectedRow_, sectionSelected_, nullptr, "-2", &itemValue_, selectedRow_);
  } else if (index == 0) {
    if (caller_) caller_->didSelectRowAtIndex(selectedRow_, sectionSelected_, context_, "-1", nullptr, selectedRow_);
  }
  release();
}
