/*
 * Shows one person record as a grouped table with a header, a footer button and two sections,
 * phones and e-mails. Once the view is loaded, changes to record_, added_ or allowsAdding_ end in
 * fill(), which copies them into the views and reloads the table; the rows are then read through
 * rowsOf(). A tapped row passes the delegate before its default action runs. The add button pushes
 * a NewPersonViewController, whose completion stores the saved person in added_, pops the form and
 * calls fill(), so the button gives way to the note.
 */
#include "platform/ui/PersonViewController.h"

#include "platform/Log.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"

namespace platform::ui {

namespace {
// The header height is the photo with a margin above and below, 20 + 80 + 20. The footer's
// contents end at 16 + 44 + 8 + 22 = 90, which leaves 10 under the note.
constexpr double kHeaderHeight = 120, kPhotoSize = 80, kCardMargin = 20, kButtonHeight = 44, kFooterHeight = 100;
const Color kCaption{0.32, 0.40, 0.57, 1};

// A header that lays its picture, name and organisation out for its width.
class PersonHeader : public View {
 public:
  PersonHeader(std::shared_ptr<ImageView> photo, std::shared_ptr<Label> name, std::shared_ptr<Label> organization)
      : photo_(std::move(photo)), name_(std::move(name)), organization_(std::move(organization)) {
    for (const auto& v : {static_cast<ViewPtr>(photo_), static_cast<ViewPtr>(name_),
                          static_cast<ViewPtr>(organization_)})
      addSubview(v);
  }
  const char* className() const override { return "PersonHeader"; }
  void layoutSubviews() override {
    View::layoutSubviews();
    // Text starts right of the photo at 20 + 80 + 20 = 120; at a width of 320 that leaves 180. The
    // lower bound keeps the width from going negative when the header is narrower than 140.
    const double textX = kCardMargin + kPhotoSize + kCardMargin, textWidth = std::max(0.0, bounds().width() - textX - kCardMargin);
    photo_->setFrame({kCardMargin, kCardMargin, kPhotoSize, kPhotoSize});
    name_->setFrame({textX, kCardMargin + 8, textWidth, 30});
    organization_->setFrame({textX, kCardMargin + 42, textWidth, 22});
  }

 private:
  std::shared_ptr<ImageView> photo_;
  std::shared_ptr<Label> name_, organization_;
};

// The footer holding "Add to Contacts" and, once added, the line saying so.
class PersonFooter : public View {
 public:
  PersonFooter(std::shared_ptr<Button> add, std::shared_ptr<Label> note) : add_(std::move(add)), note_(std::move(note)) {
    addSubview(add_);
    addSubview(note_);
  }
  const char* className() const override { return "PersonFooter"; }
  void layoutSubviews() override {
    View::layoutSubviews();
    // Capped at 560 and centred: a width of 320 gives 280 at x 20, a width of 1024 gives 560 at x
    // 232.
    const double width = std::min(bounds().width() - 2 * kCardMargin, 560.0), x = (bounds().width() - width) / 2;
    add_->setFrame({x, 16, width, kButtonHeight});
    note_->setFrame({x, 16 + kButtonHeight + 8, width, 22});
  }

 private:
  std::shared_ptr<Button> add_;
  std::shared_ptr<Label> note_;
};

// Any section but 0 reads as e-mails, so numberOfRows() and titleForHeader() check the number
// first. The reference points into the record and lasts only until that list is replaced.
const std::vector<addressbook::LabeledValue>& rowsOf(const addressbook::PersonRecord& r, int section) {
  return section == 0 ? r.phones : r.emails;
}
}  // namespace

PersonViewController::PersonViewController() { setTitle("Info"); }

void PersonViewController::loadView() {
  auto root = std::make_shared<View>();
  root->setBackgroundColor(Color::whiteColor());
  photo_ = std::make_shared<ImageView>();
  photo_->layer().cornerRadius = 8;
  photo_->setClipsToBounds(true);
  name_ = std::make_shared<Label>();
  name_->setFont(Font::boldSystem(22));
  name_->setAdjustsFontSizeToFitWidth(true);
  name_->setMinimumScaleFactor(0.7);
  organization_ = std::make_shared<Label>();
  organization_->setFont(Font::system(15));
  organization_->setTextColor(Color::darkGray());
  table_ = std::make_shared<TableView>(Rect{}, TableView::Style::Grouped);
  table_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table_->setRowHeight(48);
  table_->setDataSource(this);
  table_->setDelegate(this);
  auto header = std::make_shared<PersonHeader>(photo_, name_, organization_);
  // The 320 here is only a starting width; layoutSubviews() places the contents for the width the
  // header really has.
  header->setFrame({0, 0, 320, kHeaderHeight});
  table_->setTableHeaderView(header);
  add_ = std::make_shared<Button>(Rect{}, Button::Type::System);
  add_->setTitle("Add to Contacts");
  add_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { addToContacts(); }, this);
  addedNote_ = std::make_shared<Label>();
  addedNote_->setFont(Font::system(14));
  addedNote_->setTextColor(Color::darkGray());
  addedNote_->setTextAlignment(TextAlignment::Center);
  addedNote_->setHidden(true);
  auto footer = std::make_shared<PersonFooter>(add_, addedNote_);
  footer->setFrame({0, 0, 320, kFooterHeight});
  table_->setTableFooterView(footer);
  root->addSubview(table_);
  setView(root);
}

void PersonViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  table_->setFrame(view()->bounds());
  fill();
}

void PersonViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The view may have been resized since viewDidLoad(), for instance while another screen covered
  // this one.
  table_->setFrame(view()->bounds());
  fill();
}

void PersonViewController::setDisplayedPerson(addressbook::PersonRecord record) {
  record_ = std::move(record);
  // The note and the hidden button belong to the former card, so the new one can be added in its
  // turn.
  added_.reset();
  if (isViewLoaded()) fill();
}

void PersonViewController::setAllowsAddingToContacts(bool allows) {
  allowsAdding_ = allows;
  if (isViewLoaded()) fill();
}

std::string PersonViewController::shownName() const {
  const auto& r = record_;
  if (!r.firstName.empty() && !r.lastName.empty())
    return addressbook::AddressBook::compositeNameFormatLastFirst() ? r.lastName + " " + r.firstName
                                                                     : r.firstName + " " + r.lastName;
  // Just one of the two is filled here, so joining them yields that one with no stray space.
  if (!r.firstName.empty() || !r.lastName.empty()) return r.firstName + r.lastName;
  if (!r.formattedName.empty()) return r.formattedName;
  if (!r.organization.empty()) return r.organization;
  return "No Name";
}

void PersonViewController::fill() {
  if (!table_) return;
  ImagePtr picture;
  if (record_.image) picture = Image::fromData(std::vector<uint8_t>(record_.image->begin(), record_.image->end()));
  // The placeholder serves both a card without a picture and data from which fromData() makes no
  // image.
  photo_->setImage(picture ? picture : Image::named("noavatar_icon_48.png"));
  name_->setText(shownName());
  // When the organisation already stands in for the name, its own line is left empty so that it
  // does not show twice.
  organization_->setText(shownName() == record_.organization ? std::string() : record_.organization);
  add_->setHidden(!allowsAdding_ || added_ != nullptr);
  addedNote_->setHidden(added_ == nullptr);
  addedNote_->setText(added_ ? "Added to Contacts" : "");
  table_->reloadData();
}

int PersonViewController::numberOfRows(TableView&, int section) {
  return section < 2 ? int(rowsOf(record_, section).size()) : 0;
}

std::string PersonViewController::titleForHeader(TableView&, int section) {
  if (section >= 2 || rowsOf(record_, section).empty()) return {};
  return section == 0 ? "Phone" : "Email";
}

TableViewCellPtr PersonViewController::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("PersonValueCell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Value1, "PersonValueCell");
  const auto& rows = rowsOf(record_, p.section);
  if (p.row < 0 || p.row >= int(rows.size())) return cell;
  const auto& entry = rows[size_t(p.row)];
  // A reused cell may still carry its former row, so texts and colours are set every time.
  cell->textLabel()->setText(addressbook::localizedLabel(entry.label));
  cell->textLabel()->setTextColor(kCaption);
  cell->detailTextLabel()->setText(entry.value);
  cell->detailTextLabel()->setTextColor(Color::black());
  return cell;
}

void PersonViewController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  const auto& rows = rowsOf(record_, p.section);
  if (p.row < 0 || p.row >= int(rows.size())) return;
  // A copy, since the delegate or the dialer may call setDisplayedPerson(), which replaces the
  // lists that rows refers to.
  const auto entry = rows[size_t(p.row)];
  const Property property = p.section == 0 ? Property::Phone : Property::Email;
  if (delegate_ && !delegate_(*this, property, entry)) return;
  if (property == Property::Phone) {
    if (dialer_) dialer_(entry.value);
    return;
  }
  if (!MailComposeViewController::canSendMail()) {
    platform::log::line("Device is unable to send email in its current state.");
    return;
  }
  auto mail = std::make_shared<MailComposeViewController>();
  mail->setToRecipients({entry.value});
  mail->setMailComposeDelegate([this](MailComposeViewController&, MailComposeViewController::Result) {
    dismissViewController(true);
  });
  presentViewController(mail, true);
}

void PersonViewController::addToContacts() {
  if (!allowsAdding_ || added_) return;
  // The new-person screen, filled with the card: the person may still be
  // changed before Done saves it; every number and address of the card and
  // its picture go with the first ones the screen shows.
  auto form = std::make_shared<NewPersonViewController>();
  form->setDisplayedPerson(record_);
  // Without a book the form opens one itself when it saves.
  if (book_) form->setAddressBook(book_);
  // The form can outlive this screen, so its completion touches members only if weak still locks.
  // weak_from_this() is empty unless a shared_ptr owns this screen, and then the completion would
  // do nothing.
  std::weak_ptr<ViewController> weak = weak_from_this();
  form->setNewPersonViewDelegate([weak, this](NewPersonViewController& screen,
                                              std::shared_ptr<addressbook::Person> person) {
    if (!weak.lock()) return;
    if (person) added_ = std::move(person);
    // Runs after Cancel as well, with person null: the form is popped and the button stays on
    // offer.
    if (auto* nav = screen.navigationController()) nav->popViewController(true);
    fill();
  });
  if (auto* nav = navigationController()) nav->pushViewController(form, true);
}

}  // namespace platform::ui
