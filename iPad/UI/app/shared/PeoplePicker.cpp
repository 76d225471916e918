/*
 * Gathers the people on offer into `sections_` while the view loads, then answers the table's
 * questions from that list. Row and section indexes are checked against it, so a bad index yields
 * an empty answer. A tapped row goes to the delegate either as an address-book person or as a card
 * built from a service contact; an address-book person is turned into a card too unless the
 * delegate overrides that step.
 */
#include "iPad/UI/app/shared/PeoplePicker.h"

#include <algorithm>
#include <set>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "messaging/NgnFriendService.h"
#include "platform/Bundle.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Controls.h"

using namespace platform::ui;

namespace {
using ui_text::L;

constexpr char kMainLabel[] = "_$!<Main>!$_";
constexpr char kMobileLabel[] = "_$!<Mobile>!$_";
constexpr char kWorkLabel[] = "_$!<Work>!$_";

// The name used for listing, sorting and the card: the display name, else the contact's id, else
// an empty string.
std::string nameOf(const NgnContact& c) {
  std::string name = c.displayName().value_or("");
  return name.empty() ? c.zevriId().value_or("") : name;
}

bool byName(const std::shared_ptr<NgnContact>& a, const std::shared_ptr<NgnContact>& b) {
  return nameOf(*a) < nameOf(*b);
}

}  // namespace

// A delegate that wants only cards can leave this as it is and override
// `peoplePickerDidSelectPerson`; overriding this one instead delivers the address-book object
// unconverted. A null person is ignored.
void PeoplePickerDelegate::peoplePickerDidSelect(const std::shared_ptr<platform::addressbook::Person>& person) {
  if (person) peoplePickerDidSelectPerson(VCardPerson::fromPerson(*person));
}

VCardPerson vCardPersonOf(const NgnContact& contact) {
  VCardPerson p;
  std::string first = contact.firstName().value_or(""), last = contact.lastName().value_or("");
  std::string display = contact.displayName().value_or("");
  // A directory contact keeps its whole name as the first name: split it
  // as a person would read it, so the card's name fields are not one blob.
  if (last.empty() && !first.empty() && first == display) {
    // Splits at the last blank: "Mary Ann Smith" gives first name "Mary Ann" and last name
    // "Smith". A single word, or a name whose last blank is at its end, stays whole.
    if (auto space = first.rfind(' '); space != std::string::npos && space + 1 < first.size()) {
      last = first.substr(space + 1);
      first = first.substr(0, space);
    }
  }
  // Empty names are left unset, so the card does not carry them as present but blank.
  if (!first.empty()) p.firstName = first;
  if (!last.empty()) p.lastName = last;
  p.compositeName = nameOf(contact);
  for (const auto& n : contact.allNumbers()) {
    // Missing and empty numbers are skipped. An e-mail address arrives as a number too and is told
    // apart by its flag, so it goes to the card's e-mails rather than its phones.
    if (!n || n->number().empty()) continue;
    if (n->emailAddress())
      p.emails.add(n->number(), kWorkLabel);
    else
      p.phones.add(n->number(), n->tulvex() ? kMainLabel : kMobileLabel);
  }
  return p;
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
    // Dismissing may drop the last outside reference to the picker; this one keeps it alive until
    // the handler returns.
    auto keep = shared_from_this();  // the delegate dismisses the picker
    if (delegate_) delegate_->peoplePickerNavigationControllerDidCancel();
  }, this);
  bar->addSubview(cancel);
  auto table = make<TableView>(Rect(0, 64, w, h - 64));
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table->setDataSource(this);
  table->setDelegate(this);
  // A borrowed pointer: the root view takes the table as its subview, and `table_` serves only to
  // reach it later.
  table_ = table.get();
  root->addSubview(table);
  root->addSubview(bar);

  // The company directory first, then the user's own contacts outside it,
  // then the device's address book; never the user.
  auto* engine = offersServiceContacts_ ? NgnEngine::getInstance() : nullptr;
  // Without an engine, or when service contacts are not offered, `engine` is null and both service
  // sections below are skipped.
  const std::string me = engine ? engine->zevriID().value_or("") : std::string();
  // Ids already taken, starting with the user's own, so the user is never listed from the
  // directory or the friends.
  std::set<std::string> listed{me};
  if (engine) {
    Section directory{L("Company Directory"), {}};
    for (const auto& user : engine->getGroupUsersByName("")) {
      std::shared_ptr<NgnContact> c = user;
      // `insert` fails for an id seen before. As the directory is read first, a friend who is also
      // in it appears there and not again under the friends.
      if (!c || !listed.insert(c->zevriId().value_or("")).second) continue;
      directory.entries.push_back({nameOf(*c), c, nullptr});
    }
    // Empty sections are left out, so the table shows no header without rows and an empty
    // `sections_` means nobody at all.
    if (!directory.entries.empty()) sections_.push_back(std::move(directory));
  }
  if (auto* own = engine ? engine->getFriendService() : nullptr) {
    auto contacts = own->contacts();
    std::sort(contacts.begin(), contacts.end(), byName);
    Section friends{L("My Contacts"), {}};
    for (const auto& c : contacts) {
      if (!c || !listed.insert(c->zevriId().value_or("")).second) continue;
      friends.entries.push_back({nameOf(*c), c, nullptr});
    }
    if (!friends.entries.empty()) sections_.push_back(std::move(friends));
  }
  if (auto book = platform::addressbook::AddressBook::create()) {
    // When the address book is the only source its section needs no heading, so the title stays
    // empty. Its people are not checked against `listed` and may also appear in a section above.
    Section device{offersServiceContacts_ ? L("Address Book") : std::string(), {}};
    for (const auto& person : book->copyArrayOfAllPeople())
      if (person) device.entries.push_back({person->compositeName(), nullptr, person});
    if (!device.entries.empty()) sections_.push_back(std::move(device));
  }
  if (sections_.empty() && offersServiceContacts_) {
    // Placed 40 points below the 64-point bar, over the empty table.
    auto none = make<Label>(Rect(0, 64 + 40, w, 30));
    none->setText(L("No contacts to share"));
    none->setTextAlignment(TextAlignment::Center);
    none->setTextColor(Color::gray());
    none->setAutoresizingMask(autoresizing::FlexibleWidth);
    root->addSubview(none);
  }
  // The table was created before the sections were filled, so it has to read them now.
  table_->reloadData();
}

std::vector<std::string> PeoplePickerNavigationController::names() const {
  std::vector<std::string> out;
  for (const auto& s : sections_)
    for (const auto& e : s.entries) out.push_back(e.name);
  return out;
}

// Gives null for any index outside the lists. The pointer refers into `sections_` and holds only
// while that list is unchanged.
const PeoplePickerNavigationController::Entry* PeoplePickerNavigationController::entryAt(IndexPath p) const {
  if (p.section < 0 || size_t(p.section) >= sections_.size()) return nullptr;
  const auto& entries = sections_[size_t(p.section)].entries;
  return p.row >= 0 && size_t(p.row) < entries.size() ? &entries[size_t(p.row)] : nullptr;
}

int PeoplePickerNavigationController::numberOfSections(TableView&) { return int(sections_.size()); }

int PeoplePickerNavigationController::numberOfRows(TableView&, int section) {
  return section >= 0 && size_t(section) < sections_.size() ? int(sections_[size_t(section)].entries.size()) : 0;
}

std::string PeoplePickerNavigationController::titleForHeader(TableView&, int section) {
  return section >= 0 && size_t(section) < sections_.size() ? sections_[size_t(section)].title : std::string();
}

TableViewCellPtr PeoplePickerNavigationController::cellForRow(TableView& t, IndexPath p) {
  // A recycled cell still shows its former row, which is why the text below is set even when no
  // entry is found.
  auto cell = t.dequeueReusableCell("person");
  if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Default, "person");
  const Entry* e = entryAt(p);
  cell->textLabel()->setText(e ? e->name : std::string());
  return cell;
}

void PeoplePickerNavigationController::didSelectRow(TableView&, IndexPath p) {
  const Entry* e = entryAt(p);
  if (!e) return;
  // Taken before the delegate is called, because `e` points into this object's own list and must
  // outlive the dismissal.
  auto keep = shared_from_this();  // the delegate dismisses the picker
  if (!delegate_) return;
  // Each entry carries either a person or a contact, and the one that is set decides which
  // delegate call is made.
  if (e->person)
    delegate_->peoplePickerDidSelect(e->person);
  else if (e->contact)
    delegate_->peoplePickerDidSelectPerson(vCardPersonOf(*e->contact));
}
