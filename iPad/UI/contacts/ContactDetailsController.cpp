/*
 * Shows one contact as a table of numbers between a header and four action buttons, and runs the
 * calls, chats, favourites and group changes started there; a second screen adds a contact by
 * typed identifier. viewDidLoad builds the views once and viewWillAppear fills them from contact_,
 * so the contact has to be set before the card appears. A button tap goes through onButtonClicked,
 * which settles on one number, to actOnNumber, which acts on it. Adding and moving share one group
 * picker, and isAddContact, set just before it opens, tells categoryDoneButtonPressed which of the
 * two to finish.
 */
#include "iPad/UI/contacts/ContactDetailsController.h"

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/contacts/FavoriteKinds.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/addressbook/Person.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Font.h"
#include "platform/ui/NewPersonViewController.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace {
// Left and right inset shared by the avatar, the number rows and the action
// buttons of the card.
constexpr double kContactDetailsMargin = 26;
// The name beside the avatar: up to two lines of the avatar's height, the
// font shrinking from 26 to 17 points before a long name is cut.
constexpr double kNameLeft = 130, kNameTop = 20, kNameHeight = 80;

// Tries whole sizes from 26 down to 18 and keeps the first whose wrapped text is at most 80 points
// high. If none fits, 17 is used without measuring and the label's tail truncation cuts the rest.
// In a view 768 wide the name gets 768 - 130 - 26 = 612 points.
void fitDisplayName(Label& name, double viewWidth) {
  // Clamped at zero because a view narrower than 156 points would otherwise give a negative width.
  const double width = std::max(0.0, viewWidth - kNameLeft - kContactDetailsMargin);
  name.setFrame(Rect(kNameLeft, kNameTop, width, kNameHeight));
  double size = 26;
  for (; size > 17; --size)
    if (measureText(name.text(), Font::boldSystem(size), width, LineBreakMode::WordWrap).height <= kNameHeight) break;
  name.setFont(Font::boldSystem(size));
  name.setNeedsDisplay();
}
}  // namespace
using contacts::L;

namespace {
// Must differ from kNewGroupAlertTag (111): both alerts report to the same delegate method, which
// tells them apart by tag.
constexpr int kDeleteAlertTag = 7;

// Can be null, so callers test the result before using it.
NgnFriendService* detailsFriends() { return NgnEngine::getInstance()->getFriendService(); }
}  // namespace

ContactDetailsController::ContactDetailsController(const std::string&) { setTitle(L("Info")); }

// Leaves the views alone: header, bar items and buttons follow at the next viewWillAppear, while
// the table's row methods read contact_ directly.
void ContactDetailsController::setContact(std::shared_ptr<NgnContact> contact) { contact_ = std::move(contact); }

void ContactDetailsController::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::white(0.95));
  Rect b = root->bounds();
  viewHeader = make<View>(Rect(0, 0, b.width(), 120));
  imageViewAvatar = make<ImageView>(Rect(kContactDetailsMargin, 20, 80, 80));
  imageViewAvatar->layer().cornerRadius = 8;
  imageViewAvatar->setClipsToBounds(true);
  viewHeader->addSubview(imageViewAvatar);
  labelDisplayName = make<Label>(Rect(kNameLeft, kNameTop, 600, kNameHeight));
  labelDisplayName->setFont(Font::boldSystem(26));
  labelDisplayName->setNumberOfLines(2);
  labelDisplayName->setLineBreakMode(LineBreakMode::TruncateTail);
  viewHeader->addSubview(labelDisplayName);
  buttonInvite = make<Button>(Rect(0, 0, 0, 0));
  buttonInvite->layer().cornerRadius = 8;
  buttonInvite->setHidden(true);
  viewHeader->addSubview(buttonInvite);

  viewFooter = make<View>(Rect(0, 0, b.width(), 80));
  // Each button carries its ButtonTag both as its view tag and in the tap handler. The x and width
  // given here are provisional, since viewDidLayoutSubviews spreads the four over the real width.
  auto button = [&](const std::string& title, int tag) {
    auto btn = make<Button>(Rect(0, 20, 160, 44));
    btn->setTitle(L(title));
    btn->setTitleColor(Color::whiteColor());
    btn->setTitleColor(Color::white(0.85), ControlState::Disabled);
    btn->setBackgroundColor(Color::rgb255(52, 120, 200));
    btn->layer().cornerRadius = 8;
    btn->setTag(tag);
    btn->addTarget(ControlEvent::TouchUpInside, [this, tag](Control&) { onButtonClicked(tag); }, this);
    viewFooter->addSubview(btn);
    return btn;
  };
  buttonTextMessage = button("Message", kTextMessage);
  buttonVideoCall = button("Video call", kVideoCall);
  buttonAudioCall = button("Audio call", kAudioCall);
  buttonAddToFavorites = button("Add to Favorites", kAddToFavorites);

  tableView = make<TableView>(b, TableView::Style::Grouped);
  tableView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  tableView->setDataSource(this);
  tableView->setDelegate(this);
  // As the table's header and footer, the name and the action buttons scroll together with the
  // number rows.
  tableView->setTableHeaderView(viewHeader);
  tableView->setTableFooterView(viewFooter);
  root->addSubview(tableView);

  // All four items are made once here; viewWillAppear then picks the ones that suit the contact,
  // replacing the Edit item set below.
  itemEdit = BarButtonItem::system(BarButtonItem::SystemItem::Edit, [this](BarButtonItem&) { editContact(); });
  itemAdd = BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { addContact(); });
  itemAction = BarButtonItem::system(BarButtonItem::SystemItem::Action, [this](BarButtonItem&) { moveContact(); });
  itemTrash = BarButtonItem::system(BarButtonItem::SystemItem::Trash, [this](BarButtonItem&) { deleteContact(); });
  navigationItem().setRightBarButtonItem(itemEdit);
}

// Alpha is lowered along with the enabled state so that the whole button, background included,
// looks inactive.
void ContactDetailsController::setButtonsEnabled(bool enabled) {
  for (auto* b : {buttonTextMessage.get(), buttonVideoCall.get(), buttonAudioCall.get(), buttonAddToFavorites.get()}) {
    b->setEnabled(enabled);
    b->setAlpha(enabled ? 1.0 : 0.5);
  }
}

void ContactDetailsController::viewDidLayoutSubviews() {
  // Four buttons spread over the width, in either orientation.
  const double gap = 6;
  // Each slot includes a gap of 6 on both sides, and the outer gaps are taken out of the margin so
  // that the button edges meet it. For a width of 768 the slot is (768 - 40) / 4 = 182: buttons
  // are 170 wide, start at 26, 208, 390 and 572, and the last ends at 742 = 768 - 26.
  double w = view()->bounds().width(), slot = (w - 2 * (kContactDetailsMargin - gap)) / 4;
  int i = 0;
  for (auto* b : {buttonTextMessage.get(), buttonVideoCall.get(), buttonAudioCall.get(), buttonAddToFavorites.get()})
    b->setFrame(Rect(kContactDetailsMargin - gap + slot * i++ + gap, 20, slot - 2 * gap, 44));
  // The room for the name depends on the view's width, so the font size is chosen again after each
  // layout.
  if (labelDisplayName) fitDisplayName(*labelDisplayName, w);
}

void ContactDetailsController::viewWillAppear(bool) {
  setTitle(L("Info"));
  navigationItem().setTitle(L("Info"));
  viewDidLayoutSubviews();
  if (!contact_) return;
  // Refreshed before anything is read, so the name, avatar and rows below show edits made on a
  // screen pushed from here.
  contact_->refreshData();
  labelDisplayName->setText(contact_->displayName().value_or(""));
  fitDisplayName(*labelDisplayName, view()->bounds().width());
  imageViewAvatar->setImage(contacts::avatarImage(contact_.get()));
  tableView->reloadData();
  auto* engine = NgnEngine::getInstance();
  std::string id = contact_->zevriId().value_or("");
  std::string own = engine->zevriID().value_or("");
  auto* f = detailsFriends();
  // Trash and Action for the user's personal contacts; Add for any other
  // service user, colleagues of the company directory included (everyone
  // is there, so a card that hid Add for them would add nobody).
  bool personal = !id.empty() && f && f->isMyFriendPersonalByZevriid(id);
  // Tested first, so the user's own card offers no bar items even if the id is also in the
  // personal list. The empty check matters: with both ids unknown, two empty strings would compare
  // equal.
  if (!id.empty() && id == own) {
    navigationItem().setRightBarButtonItems({});
    setButtonsEnabled(false);
  } else if (contact_->isZEVRIContact() && personal) {
    navigationItem().setRightBarButtonItems({itemTrash, itemAction});
    setButtonsEnabled(true);
  } else if (contact_->isZEVRIContact() && !id.empty()) {
    navigationItem().setRightBarButtonItems({itemAdd});
    setButtonsEnabled(true);
  } else if (contact_->isZEVRIContact()) {
    // A service contact without an id cannot be added, moved or deleted, as those requests are
    // made by id; the number buttons still work.
    navigationItem().setRightBarButtonItems({});
    setButtonsEnabled(true);
  } else {
    // A person of the address book is edited there; called, written to and
    // kept as a favourite by number, as a tap on the number already calls it.
    navigationItem().setRightBarButtonItems(contact_->person() ? std::vector<BarButtonItemPtr>{itemEdit}
                                                               : std::vector<BarButtonItemPtr>{});
    // The four actions work on phoneNumbers(), so without any number they would have nothing to
    // act on.
    setButtonsEnabled(!contact_->phoneNumbers().empty());
  }
  updateFavoriteButton();
}

// ---- Actions ----------------------------------------------------------------------

bool ContactDetailsController::isFavorite() const {
  if (!contact_) return false;
  for (const auto& n : contact_->phoneNumbers())
    if (n && !contacts::favoriteKindsOf(n->number()).empty()) return true;
  return false;
}

void ContactDetailsController::updateFavoriteButton() {
  if (!buttonAddToFavorites) return;
  buttonAddToFavorites->setTitle(L(isFavorite() ? "In Favorites" : "Add to Favorites"));
}

// Only opens the sheet; the change is made in its callback, once a kind has been picked.
void ContactDetailsController::addFavorite(const std::string& number) {
  // The kind first (voice call, video call or messages); a number that is a
  // favourite already may also leave the favourites here.
  bool known = !contacts::favoriteKindsOf(number).empty();
  sheet_ = contacts::favoriteKindSheet(number, known, [this, number](int mediaType) {
    // Zero stands for removal, any other value is the kind to store. When addFavoriteOfKind
    // returns false, the user is told that the favourite exists already.
    if (mediaType == 0) {
      contacts::removeFavoritesOf(number);
      alert_ = std::make_shared<AlertView>("", L("The favorite has been removed."), nullptr, L("OK"));
    } else if (contacts::addFavoriteOfKind(number, mediaType)) {
      alert_ = std::make_shared<AlertView>("", L("The favorite has been added successfully!"), nullptr, L("OK"));
    } else {
      alert_ = std::make_shared<AlertView>(L("Warning"), L("The same favorite already exists!"), nullptr, L("OK"));
    }
    // One favourite number is enough for the "In Favorites" title, so it is worked out again from
    // all numbers and can stay after a removal.
    updateFavoriteButton();
    alert_->show();
  });
  sheet_->showInView(view());
}

// Carries out one button's action on the number at index; contact_ must be set. The list is
// fetched again here, hence the range check even for an index that was valid when the sheet
// opened. Audio calls use the normalized number and video calls the number as stored; a message
// uses the normalized form only when oneNumber is true.
void ContactDetailsController::actOnNumber(int tag, size_t index, bool oneNumber) {
  auto numbers = contact_->phoneNumbers();
  if (index >= numbers.size()) return;
  const auto& n = *numbers[index];
  switch (tag) {
    case kTextMessage: {
      auto& navigation = navigation::ScreenNavigation::current();
      // Unwinding needs a navigation controller and is skipped without one; the chat is opened
      // either way.
      if (auto* nav = navigationController()) navigation.popToChat(*nav, false);
      navigation.openChat(oneNumber ? n.normalizePhoneNumber() : n.number(), false);
      break;
    }
    case kVideoCall: navigation::ScreenNavigation::current().placeCall(n.number(), navigation::CallMedia::AudioVideo); break;
    case kAudioCall: navigation::ScreenNavigation::current().placeCall(n.normalizePhoneNumber(), navigation::CallMedia::Audio); break;
    case kAddToFavorites: {
      addToFavoritesLastIndex = int(index);
      // Asked once the number's sheet (when there was one) has gone.
      std::weak_ptr<ViewController> self = weak_from_this();
      // The number is copied into the task because n refers to the local list, which is gone when
      // the task runs. The weak pointer drops the request if the card has been destroyed by then.
      platform::RunLoop::main().post([self, this, number = n.number()] {
        if (self.lock()) addFavorite(number);
      });
      break;
    }
    default: break;
  }
}

// No number does nothing, a single one is used at once, and several bring up a sheet to choose
// from.
void ContactDetailsController::onButtonClicked(int tag) {
  if (!contact_) return;
  auto numbers = contact_->phoneNumbers();
  if (numbers.empty()) return;
  if (numbers.size() == 1) {
    actOnNumber(tag, 0, true);
    return;
  }
  std::string title = tag == kTextMessage ? "Send a text message"
                      : tag == kVideoCall ? "Make Video call"
                      : tag == kAudioCall ? "Make Audio call"
                                          : "Add to Favorites";
  std::vector<std::string> titles;
  // Titles keep the order of phoneNumbers(), because the sheet's index is used directly as the
  // index of the number.
  for (const auto& n : numbers) titles.push_back(n->description() + " " + n->number());
  sheet_ = std::make_shared<ActionSheet>(L(title), nullptr, L("Cancel"), "", titles);
  sheet_->setTag(tag);
  // An index outside the number titles is ignored, so dismissing the sheet without a choice starts
  // nothing.
  sheet_->setCallback([this, tag, count = numbers.size()](ActionSheet&, int index) {
    if (index >= 0 && size_t(index) < count) actOnNumber(tag, size_t(index), false);
  });
  sheet_->showInView(view());
}

// Counts allNumbers(), the list that cellForRow and didSelectRow index too. The three must stay on
// the same list, which is not the phoneNumbers() used by the buttons.
int ContactDetailsController::numberOfRows(TableView&, int) { return contact_ ? int(contact_->allNumbers().size()) : 0; }

namespace {

// A number row: kind on the left, number on the right, both inset as far as
// the avatar above and the action buttons below, so the card lines up.
class PhoneEntryCell : public TableViewCell {
 public:
  // The identifier has to equal the one cellForRow dequeues with, or no cell would be reused.
  PhoneEntryCell() : TableViewCell(Style::Value1, "PhoneEntryCellIdentifier") {}
  // The base class lays out first and the frames set afterwards replace its own. With a content
  // width of 768, w is 716: the kind runs from 26 to 455.6 and the number from there to 742.
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    Rect c = contentView()->bounds();
    double w = std::max(0.0, c.width() - 2 * kContactDetailsMargin);
    textLabel()->setFrame(Rect(kContactDetailsMargin, 0, w * 0.6, c.height()));
    detailTextLabel()->setFrame(Rect(kContactDetailsMargin + w * 0.6, 0, w * 0.4, c.height()));
  }
};

}  // namespace

TableViewCellPtr ContactDetailsController::cellForRow(TableView& t, IndexPath p) {
  auto cell = t.dequeueReusableCell("PhoneEntryCellIdentifier");
  if (!cell) cell = std::make_shared<PhoneEntryCell>();
  auto numbers = contact_ ? contact_->allNumbers() : NgnContact::NumberList{};
  if (p.row < int(numbers.size())) {
    const auto& n = numbers[size_t(p.row)];
    cell->textLabel()->setText(n->description());
    cell->detailTextLabel()->setText(n->number());
  }
  return cell;
}

// An e-mail row opens the mail composer; any other row starts an audio call straight away.
void ContactDetailsController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  auto numbers = contact_ ? contact_->allNumbers() : NgnContact::NumberList{};
  if (p.row >= int(numbers.size())) return;
  const auto& n = numbers[size_t(p.row)];
  if (n->emailAddress()) {
    writeMailTo(n->number());
    return;
  }
  navigation::ScreenNavigation::current().placeCall(n->normalizePhoneNumber(), navigation::CallMedia::Audio);
}

// ---- Bar items -------------------------------------------------------------------

void ContactDetailsController::writeMailTo(const std::string& address) {
  if (!MailComposeViewController::canSendMail()) {
    platform::log::linef("Device is unable to send email in its current state.");
    return;
  }
  auto composer = std::make_shared<MailComposeViewController>();
  composer->setToRecipients({address});
  // The composer is closed whatever the result, and the result itself is only logged.
  composer->setMailComposeDelegate([](MailComposeViewController& c, MailComposeViewController::Result r) {
    c.dismissViewController(true);
    using R = MailComposeViewController::Result;
    platform::log::linef("%s", r == R::Cancelled ? "Mail cancelled"
                               : r == R::Saved   ? "Mail saved"
                               : r == R::Sent    ? "Mail sent"
                                                 : "Mail failed");
  });
  presentViewController(composer, true);
}

// Needs both an address-book person and a navigation controller, and does nothing otherwise.
void ContactDetailsController::editContact() {
  auto person = contact_ ? contact_->person() : nullptr;
  auto* nav = navigationController();
  if (!person || !nav) return;
  // The address book's screen of the person, editable; the card shows the
  // changes when it comes back.
  auto screen = std::make_shared<NewPersonViewController>();
  screen->setEditedPerson(person);
  // Pops for every outcome, ignoring the person passed in: the card reads its data again in
  // viewWillAppear.
  screen->setNewPersonViewDelegate([](NewPersonViewController& s, std::shared_ptr<platform::addressbook::Person>) {
    if (auto* n = s.navigationController()) n->popViewController(true);
  });
  nav->pushViewController(screen, true);
}

// The flag has to be set before the picker opens, since showOptionGroupName uses it for the list
// of groups and for the bar item to point at.
void ContactDetailsController::addContact() {
  isAddContact = true;
  showOptionGroupName();
}

void ContactDetailsController::moveContact() {
  isAddContact = false;
  showOptionGroupName();
}

void ContactDetailsController::showOptionGroupName() {
  if (!contact_) return;
  dataArray = contacts::groupChoices(isAddContact);
  Group = contacts::preselectedGroup(contact_->zevriId().value_or(""));
  // A choice in the picker goes straight on to categoryDoneButtonPressed, with no separate
  // confirmation.
  groupPicker_ = std::make_shared<contacts::GroupPicker>(dataArray, Group, [this](const std::string& chosen) {
    Group = chosen;
    categoryDoneButtonPressed();
  });
  groupPicker_->presentFromBarButtonItem(isAddContact ? itemAdd : itemAction);
}

// Finishes an add or a move with the chosen group. The picker's own choice overrides Group when a
// picker exists.
void ContactDetailsController::categoryDoneButtonPressed() {
  if (groupPicker_) {
    Group = groupPicker_->chosen();
    groupPicker_->dismiss();
  }
  std::string id = contact_ ? contact_->zevriId().value_or("") : "";
  if (isAddContact) {
    // The add pauses here for a name and resumes in alertViewClickedButtonAtIndex, recognised by
    // the alert's tag.
    if (Group == L("New Group")) {
      alert_ = std::make_shared<AlertView>(L("Enter a group name"), "", this, L("Cancel"),
                                           std::vector<std::string>{L("Submit")});
      alert_->setAlertViewStyle(AlertView::Style::PlainTextInput);
      alert_->setTag(kNewGroupAlertTag);
      alert_->show();
    } else {
      contacts::addContactFlow(id, Group, shared_from_this());
    }
    return;
  }
  // Moving: "My Contacts" travels as the empty name.
  std::string to = contacts::groupToSend(Group);
  // A move is sent as an add of the same id with the new group. The local list is changed only
  // after the service answers 0, so a refused move leaves it as it was.
  auto reply = NgnWebServiceUtils::addContactByZevriId(id, to);
  if (NgnWebServiceUtils::checkResult(reply) == 0)
    if (auto* f = detailsFriends()) {
      // The group being left is the first one listed for the contact, or the empty name if there
      // is none.
      auto groups = f->groupsIncludeContact(id);
      f->MoveContact(id, groups.empty() ? std::string() : groups.front(), to);
    }
}

// Only asks; the deletion itself runs in alertViewClickedButtonAtIndex after OK.
void ContactDetailsController::deleteContact() {
  alert_ = std::make_shared<AlertView>("", L("Do you want to delete this contact"), this, L("Cancel"),
                                       std::vector<std::string>{L("OK")});
  alert_->setTag(kDeleteAlertTag);
  alert_->show();
}

// Serves the new-group and the delete alert. Only the first button after Cancel (Submit or OK)
// goes on.
void ContactDetailsController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  if (index != alert.firstOtherButtonIndex()) return;
  if (alert.tag() == kNewGroupAlertTag) {
    auto* field = alert.textFieldAtIndex(0);
    contacts::addContactFlow(contact_ ? contact_->zevriId().value_or("") : "", field ? field->text() : "",
                             shared_from_this());
    return;
  }
  if (alert.tag() != kDeleteAlertTag || !contact_) return;
  // The shared pointer keeps the card alive until the request has finished, even if it leaves the
  // navigation meanwhile.
  auto self = shared_from_this();
  std::string id = contact_->zevriId().value_or("");
  // Touches stay off during the request so that no second action can start on the card; the
  // main-thread block turns them on again for success and failure alike.
  view()->setUserInteractionEnabled(false);
  ProgressOverlay::show(L("Deleting..."));
  platform::dispatch::globalAsync([self, id] {
    bool deleted = NgnWebServiceUtils::checkResult(NgnWebServiceUtils::deleteContactByZevriId(id)) == 0;
    // The friend list follows the service: the contact is dropped locally only once the service
    // has deleted it.
    if (deleted)
      if (auto* f = detailsFriends()) f->DeleteContact(id);
    // Back to the main thread for the views. The card is popped only after a successful deletion
    // and otherwise stays open.
    platform::dispatch::mainAsync([self, deleted] {
      self->view()->setUserInteractionEnabled(true);
      ProgressOverlay::dismiss();
      if (deleted)
        if (auto* nav = self->navigationController()) nav->popViewController(true);
    });
  });
}

// ---- AddUser ----------------------------------------------------------------------

AddUser::AddUser() { setTitle(L("Add Contact")); }

// Takes the identifier from userId_ once, so setUserId has to be called before the view loads.
void AddUser::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  auto field = [&](const std::string& placeholder) {
    auto f = make<TextField>(Rect(212, 0, 344, 30));
    f->setBorderStyle(BorderStyle::RoundedRect);
    f->setPlaceholder(placeholder);
    f->autocorrection = false;
    f->autocapitalization = false;
    root->addSubview(f);
    return f;
  };
  displayName = field(L("Display name"));
  ID = field(L("Tulvex Id"));
  GroupField = field(L("Group"));
  // Not typed into: the text changes only through the picker opened by GroupDetail.
  GroupField->setEnabled(false);
  ID->setText(userId_);
  GroupField->setText(L("My Contacts"));
  auto button = [&](const std::string& title) {
    auto b = make<Button>(Rect(0, 250, 73, 44));
    b->setTitle(L(title));
    b->setTitleColor(Color::whiteColor());
    b->setBackgroundColor(Color::rgb255(52, 120, 200));
    b->layer().cornerRadius = 10;
    root->addSubview(b);
    return b;
  };
  CancelButton = button("Cancel");
  CancelButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { Cancel(); }, this);
  DoneButton = button("Done");
  DoneButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { Done(); }, this);
  groupDetail = make<Button>(Rect(0, 153, 22, 22), Button::Type::DetailDisclosure);
  groupDetail->addTarget(ControlEvent::TouchUpInside, [this](Control&) { GroupDetail(); }, this);
  root->addSubview(groupDetail);
  btnScan = make<Button>(Rect(0, 0, 44, 44));
  btnScan->setHidden(true);
  root->addSubview(btnScan);
  // The label heights 73, 111 and 149 match the field rows in layoutForOrientation; change them
  // together.
  for (auto [y, text] : {std::pair{73.0, "Display name"}, {111.0, "Tulvex Id"}, {149.0, "Group"}}) {
    auto l = make<Label>(Rect(80, y, 125, 30));
    l->setText(L(text));
    l->setTextAlignment(TextAlignment::Right);
    root->addSubview(l);
  }
}

// Fields are 600 wide in landscape and 344 otherwise. The detail button lies inside the right end
// of the group field: in portrait the field ends at 212 + 344 = 556 and the button spans 530 to
// 552. It shows on top because viewDidLoad adds it after the field.
void AddUser::layoutForOrientation() {
  bool landscape = view()->bounds().width() > view()->bounds().height();
  double w = landscape ? 600 : 344;
  displayName->setFrame(Rect(212, 73, w, 30));
  ID->setFrame(Rect(212, 111, w, 30));
  GroupField->setFrame(Rect(212, 149, w, 30));
  CancelButton->setFrame(Rect(291, 250, 73, 44));
  DoneButton->setFrame(Rect(landscape ? 646 : 405, 250, 73, 44));
  groupDetail->setFrame(Rect(landscape ? 782 : 530, 153, 22, 22));
}

void AddUser::viewWillAppear(bool) {
  btnScan->setHidden(true);
  layoutForOrientation();
}

// The unnamed group is listed as "My Contacts". A choice only changes the field, and nothing is
// sent before Done.
void AddUser::GroupDetail() {
  std::vector<std::string> names;
  if (auto* f = detailsFriends())
    for (const auto& [name, list] : f->contactsByGroup()) names.push_back(name.empty() ? L("My Contacts") : name);
  groupPicker_ = std::make_shared<contacts::GroupPicker>(names, GroupField->text(), [this](const std::string& chosen) {
    GroupField->setText(chosen.empty() ? L("My Contacts") : chosen);
    groupPicker_->dismiss();
  });
  groupPicker_->presentFromRect(groupDetail->bounds(), groupDetail.get());
}

void AddUser::Done() {
  // An id counts as the user's own when the stored identity contains it and is at most one
  // character longer. With an identity of "+1234", "1234" matches (4 + 1 >= 5) but "234" does not
  // (3 + 1 < 5) and goes on to the add flow.
  std::string own = NgnEngine::getInstance()->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
  std::string id = ID->text();
  if (id.empty()) {
    // Nothing typed: nothing to ask the service.
    Toast::show(L("Please enter an id."), 2.0, view());
  } else if (own.find(id) != std::string::npos && id.size() + 1 >= own.size()) {
    Toast::show(L("Contact is yourself, please add another."), 2.0, view());
  } else {
    contacts::addContactFlow(id, GroupField->text(), shared_from_this());
  }
  ID->resignFirstResponder();
  displayName->resignFirstResponder();
}

void AddUser::Cancel() {
  ID->resignFirstResponder();
  if (auto* nav = navigationController()) nav->popViewController(true);
}
