#include "iPad/UI/app/shared/PeoplePicker.h"

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Controls.h"

using namespace platform::ui;

namespace {
using ui_text::L;
}  // namespace

void PeoplePickerDelegate::peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) {
  if (person) peoplePickerDidSelectPerson(VCardPerson::fromPerson(*person));
}

void PeoplePickerNavigationController::viewDidLoad() {
  ViewController::viewDidLoad();
  setTitle(L("All Contacts"));
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  double w = root->bounds().width(), h = root->bounds().height();
  auto bar = make<View>(Rect(0, 0, w, 64));
  bar->setBackgroundColor(Color::rgb255(247, 247, 247));
  bar->setAutoresizingMask(autoresizing::FlexibleWidth);
  auto title = make<Label>(Rect(0, 20, w, 44));
  title->setText(L("All Contacts"));
  title->setFont(Font::boldSystem(17));
  title->setTextAlignment(TextAlignment::Center);
  title->setAutoresizingMask(autoresizing::FlexibleWidth);
  bar->addSubview(title);
  auto cancel = make<Button>(Rect(w - 100, 20, 90, 44));
  cancel->setTitle(L("Cancel"));
  cancel->setTitleColor(Color::rgb255(0, 122, 255));
  cancel->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  cancel->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
    auto keep = shared_from_this();  // the delegate dismisses the picker
    if (delegate_) delegate_->peoplePickerNavigationControllerDidCancel();
  }, this);
  bar->addSubview(cancel);
  auto table = make<TableView>(Rect(0, 64, w, h - 64));
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table->setDataSource(this);
  table->setDelegate(this);
  table_ = table.get();
  root->addSubview(table);
  root->addSubview(bar);
  if (auto book = platform::addressbook::AddressBook::create()) people_ = book->copyArrayOfAllPeople();
  table_->reloadData();
}

std::vector<std::string> PeoplePickerNavigationController::names() const {
  std::vector<std::string> out;
  for (const auto& p : people_) out.push_back(p->compositeName());
  return out;
}

int PeoplePickerNavigationController::numberOfRows(TableView&, int) { return int(people_.size()); }

TableViewCellPtr PeoplePickerNavigationController::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("person");
  if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Default, "person");
  cell->textLabel()->setText(people_[size_t(p.row)]->compositeName());
  return cell;
}

void PeoplePickerNavigationController::didSelectRow(TableView&, IndexPath p) {
  if (p.row < 0 || size_t(p.row) >= people_.size()) return;
  auto person = people_[size_t(p.row)];
  auto keep = shared_from_this();  // the delegate dismisses the picker
  if (delegate_) delegate_->peoplePickerDidSelect(person);
}
