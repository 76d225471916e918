/*
 * Builds a form of four text fields and turns what they hold back into a person record that is
 * saved to an address book. loadView() makes the fields, viewDidLoad() fills them from initial_
 * and wires the bar buttons, and edits run updateDone(), which decides whether save() may proceed.
 * record() lays the field texts over initial_, so data without a field survives the save. save()
 * and cancel() both end in finish(), which sets finished_ and calls the completion; a failed save
 * leaves the screen open for another try.
 */
#include "platform/ui/NewPersonViewController.h"

#include <algorithm>
#include <cctype>

#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"

namespace platform::ui {

namespace {
constexpr double kRowHeight = 48, kCaptionWidth = 120, kMargin = 40, kTop = 40;

// True for an empty string too, since all_of holds over no characters. The unsigned char parameter
// matters because isspace is undefined for negative char values, which bytes of UTF-8 text can be.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

std::string trimmed(const std::string& s) {
  // b stops at the first non-space and e just past the last: "  Ann " gives b = 2 and e = 5, so
  // substr(2, 3) is "Ann". In a blank string b reaches e and the result is empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The grouped form: one rounded card of caption/field rows, as wide as the
// screen allows, re-laid out on rotation.
class PersonForm : public View {
 public:
  PersonForm() {
    setBackgroundColor(Color{0.86, 0.87, 0.90, 1});
    card_ = std::make_shared<View>();
    card_->setBackgroundColor(Color::white(1));
    card_->layer().cornerRadius = 10;
    card_->layer().borderWidth = 1;
    card_->layer().borderColor = Color{0.75, 0.75, 0.78, 1};
    addSubview(card_);
  }
  const char* className() const override { return "PersonForm"; }

  void addRow(const std::string& caption, const std::shared_ptr<TextField>& field) {
    auto label = std::make_shared<Label>();
    label->setText(caption);
    label->setFont(Font::boldSystem(15));
    label->setTextColor(Color{0.32, 0.40, 0.57, 1});
    label->setTextAlignment(TextAlignment::Right);
    card_->addSubview(label);
    card_->addSubview(field);
    // A line goes in only when a row already exists, so lines_ has one entry fewer than rows_, and
    // layoutSubviews() relies on that for its lines_[i - 1].
    if (!rows_.empty()) {
      auto line = std::make_shared<View>();
      line->setBackgroundColor(Color{0.80, 0.80, 0.82, 1});
      card_->addSubview(line);
      lines_.push_back(line);
    }
    rows_.push_back({label, field});
  }

  void layoutSubviews() override {
    View::layoutSubviews();
    // A margin is kept on both sides up to a width of 620, and the card is centred: bounds 320
    // wide give width 240 and x 40, bounds 1024 wide give 620 and 202.
    const double width = std::min(bounds().size.width - 2 * kMargin, 620.0);
    const double x = (bounds().size.width - width) / 2;
    card_->setFrame({x, kTop, width, kRowHeight * double(rows_.size())});
    for (size_t i = 0; i < rows_.size(); ++i) {
      const double y = kRowHeight * double(i);
      rows_[i].first->setFrame({10, y, kCaptionWidth - 20, kRowHeight});
      rows_[i].second->setFrame({kCaptionWidth, y + 8, width - kCaptionWidth - 16, kRowHeight - 16});
      if (i > 0) lines_[i - 1]->setFrame({10, y, width - 20, 1});
    }
  }

 private:
  std::shared_ptr<View> card_;
  std::vector<std::pair<std::shared_ptr<Label>, std::shared_ptr<TextField>>> rows_;
  std::vector<std::shared_ptr<View>> lines_;
};
}  // namespace

NewPersonViewController::NewPersonViewController() { setTitle("New Contact"); }

void NewPersonViewController::loadView() {
  auto form = std::make_shared<PersonForm>();
  auto field = [](const std::string& placeholder) {
    auto f = std::make_shared<TextField>();
    f->setPlaceholder(placeholder);
    f->setBorderStyle(BorderStyle::None);
    f->clearButtonMode = ViewMode::WhileEditing;
    return f;
  };
  first_ = field("First");
  last_ = field("Last");
  phone_ = field("Phone");
  email_ = field("Email");
  form->addRow("First", first_);
  form->addRow("Last", last_);
  form->addRow(addressbook::localizedLabel("CELL"), phone_);
  form->addRow("email", email_);
  setView(form);
}

void NewPersonViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  first_->setText(initial_.firstName);
  last_->setText(initial_.lastName);
  if (!initial_.phones.empty()) phone_->setText(initial_.phones.front().value);
  if (!initial_.emails.empty()) email_->setText(initial_.emails.front().value);
  cancel_ = BarButtonItem::system(BarButtonItem::SystemItem::Cancel, [this](BarButtonItem&) { cancel(); });
  done_ = BarButtonItem::system(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { save(); });
  done_->setStyle(BarButtonItem::Style::Done);
  navigationItem().setLeftBarButtonItem(cancel_);
  navigationItem().setRightBarButtonItem(done_);
  for (auto* f : {first_.get(), last_.get(), phone_.get(), email_.get()})
    f->addTarget(unsigned(ControlEvent::EditingChanged), [this](Control&) { updateDone(); }, this);
  // Runs after the fields are filled, so that a card given beforehand enables Done without any
  // typing.
  updateDone();
}

void NewPersonViewController::setDisplayedPerson(addressbook::PersonRecord record) {
  initial_ = std::move(record);
  // first_ is set by loadView(), so it tells whether there are fields to fill yet; before that the
  // record just waits in initial_ for viewDidLoad().
  if (first_) viewDidLoad();
}

void NewPersonViewController::setEditedPerson(std::shared_ptr<addressbook::Person> person) {
  edited_ = std::move(person);
  if (!edited_) return;
  setTitle("Edit Contact");
  setDisplayedPerson(edited_->record());
}

addressbook::PersonRecord NewPersonViewController::record() const {
  addressbook::PersonRecord r = initial_;
  if (!first_) return r;
  r.firstName = trimmed(first_->text());
  r.lastName = trimmed(last_->text());
  // The first phone and e-mail are the fields; others given at the start stay.
  auto put = [](std::vector<addressbook::LabeledValue>& list, const std::string& label, const std::string& value) {
    // The old front entry goes and the typed value takes its place under the old label. With
    // phones {CELL 1, HOME 2}, typing 3 gives {CELL 3, HOME 2}, and an emptied field gives {HOME
    // 2}.
    if (!list.empty()) list.erase(list.begin());
    if (!value.empty()) list.insert(list.begin(), {label, value});
  };
  put(r.phones, r.phones.empty() ? "CELL" : r.phones.front().label, trimmed(phone_->text()));
  put(r.emails, r.emails.empty() ? "HOME" : r.emails.front().label, trimmed(email_->text()));
  // Renamed: the shown name follows the typed names, not the card's old one.
  if (r.firstName != initial_.firstName || r.lastName != initial_.lastName) r.formattedName.clear();
  return r;
}

void NewPersonViewController::updateDone() {
  if (!done_) return;
  bool any = false;
  for (auto* f : {first_.get(), last_.get(), phone_.get(), email_.get()}) any = any || !blank(f->text());
  if (done_->isEnabled() == any) return;
  done_->setEnabled(any);
  // The navigation bar redraws on changes of its item, not of one button.
  navigationItem().setRightBarButtonItem(done_);
}

void NewPersonViewController::save() {
  if (finished_ || !done_ || !done_->isEnabled()) return;
  if (!book_) book_ = addressbook::AddressBook::create();
  std::string error;
  std::shared_ptr<addressbook::Person> person;
  // A failed update leaves person null, and since the other branch asks for !edited_, it cannot
  // add a second card instead.
  if (edited_ && book_ && book_->updatePerson(*edited_, record(), &error))
    person = edited_;
  else if (!edited_ && book_)
    person = book_->addPerson(record(), &error);
  if (!person) {
    // Stay on the screen so that nothing typed is lost.
    alert_ = std::make_shared<AlertView>("Cannot Save Contact",
                                         error.empty() ? "The address book is not available." : error, nullptr, "OK");
    alert_->show();
    return;
  }
  finish(std::move(person));
}

void NewPersonViewController::cancel() {
  if (!finished_) finish(nullptr);
}

void NewPersonViewController::finish(std::shared_ptr<addressbook::Person> person) {
  // Set before the completion runs, so that a save() or cancel() reached from inside it does
  // nothing and the completion is not called twice.
  finished_ = true;
  if (first_) first_->resignFirstResponder();
  if (completion_) completion_(*this, std::move(person));
}

}  // namespace platform::ui
