// The information screen of a conversation: collecting the participants,
// the table, the subject, the user manager and adding people.
#include "iPad/UI/chat/GroupChatSetting.h"

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Application.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;

namespace {

using ui_text::L;

navigation::ScreenNavigation& groupNavigation() { return navigation::ScreenNavigation::current(); }

// The chat screen of the Messages tab, when there is a shell to make it.
std::shared_ptr<ChatViewController> roomsTabChat() {
  // The result is null when there is no chat screen or it is of another class, so callers test it
  // before use.
  return std::dynamic_pointer_cast<ChatViewController>(groupNavigation().chatScreen());
}

std::shared_ptr<XMPPService> groupChatService() {
  // Null when there is no app delegate. The callers treat a missing service as nothing to read or
  // send.
  auto* s = ::iTulvexAppDelegate::sharedInstance();
  return s ? s->xmppService() : nullptr;
}

std::string userIdOf(const std::shared_ptr<NgnContact>& contact) {
  return contact ? contact->zevriId().value_or("") : std::string();
}

// The signed-in user's id, or an empty string when the engine has no own contact.
std::string ownId() {
  auto me = NgnEngine::getInstance()->myContact();
  return userIdOf(me);
}

// Ids compare as the platform writes them ("1003" and "01003" are one user).
bool sameUser(const std::string& a, const std::string& b) {
  return !a.empty() && NgnContact::covertToZEVRIId(a) == NgnContact::covertToZEVRIId(b);
}

bool sameAsInteger(const std::string& a, const std::string& b) {
  try {
    // Compares by value, so "01003" equals "1003". stoll throws on text that does not start with a
    // number and on values out of range; both count as not equal.
    return !a.empty() && !b.empty() && std::stoll(a) == std::stoll(b);
  } catch (...) {
    return false;
  }
}

// Makes a stand-alone contact that carries only an id, for people the engine does not know.
std::shared_ptr<NgnContact> platformContact(const std::string& id) {
  return NgnContact::initWithZEVRIUser(id, std::string(), std::string(), std::nullopt, std::nullopt);
}

// Uses the display name first, then first and last name in the address book's order, and the id
// when either of the two is empty. The contact must not be null.
std::string participantName(const std::shared_ptr<NgnContact>& contact) {
  std::string name = contact->displayName().value_or("");
  if (!name.empty()) return name;
  std::string first = contact->firstName().value_or(""), last = contact->lastName().value_or("");
  // Someone known only by id is shown by it.
  if (first.empty() || last.empty()) return userIdOf(contact);
  return platform::addressbook::AddressBook::compositeNameFormatLastFirst() ? last + " " + first : first + " " + last;
}

std::string presenceIcon(int status) {
  switch (status) {
    case 1:
      return "contact_status_online.png";
    case 2:
    case 5:
      return "contact_status_busy.png";
    case 3:
    case 4:
      return "contact_status_away.png";
    case 8:
      return "contact_status_idle.png";
    // Callers pass 0 when no presence is known, which ends up here and shows the invisible icon.
    default:
      return "contact_status_invisible.png";
  }
}

// Looks presence up by the contact's main phone number, not by its user id. Null when the contact,
// the number or the service is missing.
std::shared_ptr<NgnFriendPresence> presenceOf(const std::shared_ptr<NgnContact>& contact) {
  auto* presence = NgnEngine::getInstance()->getPresenceService();
  auto number = contact ? contact->getMainPhoneNumber() : nullptr;
  return presence && number ? presence->getPresence(number->number()) : nullptr;
}

// Each step may fail: no contact, no local avatar, no PNG data, or data that does not decode. All
// of them end at the placeholder picture.
ImagePtr avatarImage(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto picture = contact->getLocalAvatar())
      if (auto png = picture->pngData())
        if (auto image = Image::fromData(std::vector<uint8_t>(png->begin(), png->end()))) return image;
  return Image::named("noavatar_icon_48.png");
}

// A contact row: name, user id, avatar and the presence icon on the right.
TableViewCellPtr contactRow(TableView& table, const std::string& name, const std::string& userId, ImagePtr avatar,
                            const std::string& icon) {
  // Cells are reused, so every field is set on each call, including an accessory view cleared when
  // there is no icon. Otherwise a row could show what its previous user left behind.
  auto cell = table.dequeueReusableCell("ContactViewCellIdentifier");
  if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Subtitle, "ContactViewCellIdentifier");
  cell->textLabel()->setText(name);
  cell->detailTextLabel()->setText(userId);
  // Pictures come in any size: the row shows them at 40 points.
  if (avatar) avatar = avatar->scaledTo(Size{40, 40})->renamed(avatar->name());
  cell->imageView()->setImage(std::move(avatar));
  if (icon.empty()) {
    cell->setAccessoryView(nullptr);
  } else {
    auto status = make<ImageView>(Image::named(icon));
    status->setFrame(Rect(0, 0, 16, 16));
    cell->setAccessoryView(status);
  }
  cell->setAccessoryType(TableViewCell::Accessory::None);
  return cell;
}

}  // namespace

GroupChatSetting::GroupChatSetting() { setTitle(L("Information")); }

GroupChatSetting::~GroupChatSetting() {
  *alive_ = false;
  // viewWillDisappear drops only the two room observers. The presence observer added in
  // viewDidLoad stays until here, and its callback uses this object directly.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (adminTimer_) adminTimer_->invalidate();
  if (tblGroup_) {
    // The table holds plain pointers to this object and may be kept alive elsewhere, so they are
    // cleared before the object goes.
    tblGroup_->setDataSource(nullptr);
    tblGroup_->setDelegate(nullptr);
  }
}

void GroupChatSetting::setGroupChat(bool group) {
  isGroupChat_ = group;
  setTitle(group ? L("Group Information") : L("Information"));
  navigationItem().setTitle(title());
}

void GroupChatSetting::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Color::rgb255(247, 247, 247));
  tblGroup_ = make<TableView>(view()->bounds(), TableView::Style::Grouped);
  tblGroup_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  tblGroup_->separatorStyle = TableView::SeparatorStyle::None;
  tblGroup_->setDataSource(this);
  tblGroup_->setDelegate(this);
  view()->addSubview(tblGroup_);
  // Added once per loaded view and kept while the page is covered; onPresenceEvent itself checks
  // whether the page is on screen.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnPresenceEventArgs_Name, [this](const platform::Notification& n) { onPresenceEvent(n); });
}

void GroupChatSetting::layoutForOrientation() {
  // The table is created in viewDidLoad, so there is nothing to size before that.
  if (!isViewLoaded()) return;
  // Inside a navigation the container sizes the view; by itself it takes the screen.
  if (!view()->superview()) {
    Orientation o = Application::shared().statusBarOrientation();
    bool landscape = o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight;
    view()->setFrame(landscape ? Rect(0, 0, 1024, 768) : Rect(0, 0, 768, 1024));
  }
  tblGroup_->setFrame(view()->bounds());
}

void GroupChatSetting::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  auto& center = platform::NotificationCenter::defaultCenter();
  // The room notices are followed only while the page is showing; viewWillDisappear removes the
  // same two names.
  center.addObserver(this, xmppnotif::kReceivePresence,
                     [this](const platform::Notification& n) { chatReceivePresenseNotification(n); });
  center.addObserver(this, xmppnotif::kAdminUpdate, [this](const platform::Notification&) { groupChatUpdateAdmin(); });
  layoutForOrientation();
  tblGroup_->reloadData();
  if (auto list = std::dynamic_pointer_cast<MessagesViewController>(groupNavigation().messagesScreen()))
    list->refeshGroupCreate();
}

void GroupChatSetting::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // Set when this page has turned a one-to-one chat into a new room. The next time the page
  // appears it leaves the stack, and the flag is cleared first so that this happens once.
  if (createGroup_) {
    createGroup_ = false;
    if (auto* nav = navigationController()) nav->popViewController(true);
  }
}

void GroupChatSetting::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this, xmppnotif::kReceivePresence);
  center.removeObserver(this, xmppnotif::kAdminUpdate);
}

void GroupChatSetting::didRotateFromInterfaceOrientation(Orientation from) {
  ViewController::didRotateFromInterfaceOrientation(from);
  layoutForOrientation();
  // Reloaded after the new size is set, because the leave button's width is worked out from the
  // table's bounds when its row is made.
  tblGroup_->reloadData();
}

// Identifies the conversation to the service: the room's own id once there is a room, otherwise
// the remote party.
std::string GroupChatSetting::roomAddress() const { return mChatRoom_ ? mChatRoom_->roomId() : remoteParty_; }

// ---- Participants ----------------------------------------------------------

void GroupChatSetting::disPlayParticipant() {
  // A group page without its room has nothing to collect from, so its present list stays as it is.
  if (isGroupChat_ && !mChatRoom_) return;
  auto* engine = NgnEngine::getInstance();
  auto service = groupChatService();
  {
    std::lock_guard lock(participantsMutex_);
    if (isGroupChat_) {
      groupAdmin_ = service ? service->getRoomAdmin(roomAddress()) : std::string();
      // Decides whether tapping another participant opens the user manager. An unknown admin means
      // this user is not the chairman.
      isChairman_ = !groupAdmin_.empty() && sameUser(groupAdmin_, ownId());
    }
    // Disconnected, a room has no occupants to read: it keeps the
    // participants last collected.
    if (isGroupChat_ && !(service && service->connected()) && !participants_.empty()) return;
    participants_.clear();
    participantsNotAttended_.clear();
    // Looks for a contact in three steps: the engine's contact for the id, then the user's own
    // contact when the id is the own number, and last a bare contact made from the id.
    auto contactFor = [&](const std::string& id) {
      if (auto contact = engine->getContactByPhoneNumber(id)) return contact;
      if (sameAsInteger(id, ownId()))
        if (auto me = engine->myContact()) return me;
      return platformContact(id);
    };
    if (isGroupChat_) {
      const std::string stored = service ? service->getParticipantsName(roomAddress()) : std::string();
      // First pass: people now in the room. An occupant's resource is taken as the user id, and
      // only ids that occur in the stored names are listed.
      for (const auto& occupant : mChatRoom_->occupantJIDs()) {
        const std::string& id = occupant.resource;
        if (id.empty() || id == "pushtt") continue;
        if (stored.find(id) == std::string::npos) continue;
        participants_.push_back(contactFor(id));
      }
      // Second pass: stored people who are not in the room now. The text is cut at ';' and the id
      // is what stands before the first ','. From "1003,Ann;1004,Bob" with 1003 already listed,
      // only 1004 is added. A text without ';' adds nobody.
      if (!stored.empty() && stored.find(';') != std::string::npos) {
        size_t start = 0;
        while (start <= stored.size()) {
          size_t semi = stored.find(';', start);
          std::string piece = stored.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
          // After the last piece the start is set one past the end, which ends the loop. A text
          // ending in ';' gives one more empty piece, skipped for want of a comma.
          start = semi == std::string::npos ? stored.size() + 1 : semi + 1;
          size_t comma = piece.find(',');
          if (comma == std::string::npos) continue;
          std::string id = piece.substr(0, comma);
          // Compared with sameUser, so one person written in two ways is not listed twice.
          bool listed = std::any_of(participants_.begin(), participants_.end(),
                                    [&](const auto& c) { return sameUser(userIdOf(c), id); });
          if (!id.empty() && !listed) participants_.push_back(contactFor(id));
        }
      }
    } else if (!remoteParty_.empty()) {
      auto contact = engine->getContactByPhoneNumber(remoteParty_);
      participants_.push_back(contact ? contact : platformContact(remoteParty_));
    }
  }
  // Done after the lock is released, since the table's data source methods take the same mutex.
  if (tblGroup_) tblGroup_->reloadData();
}

std::vector<std::shared_ptr<NgnContact>> GroupChatSetting::participants() const {
  // Returns a copy made under the lock, so callers can walk the list while a rebuild replaces the
  // original.
  std::lock_guard lock(participantsMutex_);
  return participants_;
}

std::shared_ptr<NgnContact> GroupChatSetting::participantWithId(const std::string& userId) const {
  std::lock_guard lock(participantsMutex_);
  for (const auto& c : participants_)
    if (userIdOf(c) == userId) return c;
  return nullptr;
}

void GroupChatSetting::onPresenceEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnPresenceEventArgs>();
  if (!args || (args->eventType() != 0 && args->eventType() != 1)) return;
  // Off screen nothing is rebuilt, which spares the work for a page nobody sees.
  if (isViewLoaded() && view()->window()) disPlayParticipant();
}

void GroupChatSetting::chatReceivePresenseNotification(const platform::Notification& n) {
  auto presence = n.objectAs<XMPPElement>();
  auto room = mChatRoom_;
  // Filters the notice in steps: it must carry a presence, this page must have a room, the sender
  // must be an occupant of a room chat, and that room must be this one by its bare address.
  if (!presence || !room) return;
  auto from = XMPPJID::parse(presence->attributeString("from"));
  if (!from || from->resource.empty() || !XMPPService::isMUCChat(from->bare())) return;
  auto mine = room->myRoomJID();
  if (!mine || mine->bare() != from->bare()) return;
  std::weak_ptr<bool> alive = alive_;
  // The timer lives on the main run loop, whatever thread the presence came on.
  platform::dispatch::mainAsync([this, alive] {
    if (alive.expired()) return;
    // Each new presence cancels the waiting timer and starts another, so a burst of arrivals leads
    // to one rebuild, kAdminUpdateDelay seconds after the last of them.
    if (adminTimer_) adminTimer_->invalidate();
    adminTimer_ = platform::Timer::scheduled(platform::seconds(kAdminUpdateDelay), false, [this, alive](platform::Timer&) {
      // Checked again when the timer fires, since the page may have gone during the delay.
      if (!alive.expired()) groupChatUpdateAdmin();
    });
  });
}

void GroupChatSetting::groupChatUpdateAdmin() {
  std::weak_ptr<bool> alive = alive_;
  // Moves the rebuild to the main thread because it reloads the table. The weak reference makes
  // the queued block do nothing if the page is gone by then.
  platform::dispatch::mainAsync([this, alive] {
    if (!alive.expired()) disPlayParticipant();
  });
}

// ---- Table -----------------------------------------------------------------

int GroupChatSetting::numberOfSections(TableView&) {
  if (mSettingType_ != kSettings) return 1;
  // A group has the subject, the participants, those not attended and the leave button. A
  // one-to-one chat has one section, and so have the call pickers.
  return isGroupChat_ ? 4 : 1;
}

int GroupChatSetting::numberOfRows(TableView&, int section) {
  std::lock_guard lock(participantsMutex_);
  if (mSettingType_ != kSettings) return int(participants_.size());
  // The other person and the row for adding people.
  if (!isGroupChat_) return 2;
  switch (section) {
    case 0:
      return 1;
    case 1:
      // The extra row is "Add More Participants". With three participants there are four rows, and
      // row 3, the first index past the list, is the adding row; cellForRow and didSelectRow rely
      // on this. An empty list shows no rows at all.
      return participants_.empty() ? 0 : int(participants_.size()) + 1;
    case 2:
      return int(participantsNotAttended_.size());
    default:
      return 1;
  }
}

std::string GroupChatSetting::titleForHeader(TableView&, int section) {
  if (mSettingType_ != kSettings || !isGroupChat_) return {};
  // Counts people only, so the adding row is not included.
  if (section == 1) return L("Group Participants") + " (" + std::to_string(participants().size()) + ")";
  if (section == 3) return XMPPService::getUserFromUri(remoteParty_) + "\n";
  return {};
}

void GroupChatSetting::willDisplayHeaderView(TableView&, View& header, int section) {
  auto* titled = dynamic_cast<TableViewHeaderFooterView*>(&header);
  if (!titled) return;
  // The room's id is a small grey note over the leave button, not a
  // heading: the subject row names the group. Headers are reused, so the
  // participants' heading gets its own look back each time.
  const bool roomId = section == 3 && mSettingType_ == kSettings && isGroupChat_;
  titled->textLabel()->setFont(roomId ? Font::system(10) : Font::boldSystem(15));
  titled->textLabel()->setTextColor(roomId ? Color::gray() : Color::darkGray());
}

TableViewCellPtr GroupChatSetting::cellForRow(TableView& table, IndexPath p) {
  // One copy serves the whole call, so a rebuild in between cannot change the list between the
  // range check and its use.
  auto participants = this->participants();
  auto addRow = [&] {
    auto cell = contactRow(table, L("Add More Participants"), "", Image::named("AddMore.png"), "");
    return cell;
  };
  if (mSettingType_ != kSettings) {
    // The row count was asked for earlier and the list may have become shorter since, so a row
    // past the end gets an empty cell.
    if (p.row >= int(participants.size())) return make<TableViewCell>();
    const auto& c = participants[p.row];
    // The status itself: the service reports offline colleagues too.
    auto known = presenceOf(c);
    return contactRow(table, participantName(c), userIdOf(c), avatarImage(c),
                      presenceIcon(known ? int(known->presenceStatus()) : 0));
  }
  if (!isGroupChat_) {
    if (p.row == 1 || participants.empty()) return addRow();
    const auto& c = participants.front();
    auto known = presenceOf(c);
    return contactRow(table, participantName(c), userIdOf(c), avatarImage(c),
                      presenceIcon(known ? int(known->presenceStatus()) : 0));
  }
  if (p.section == 0) {
    auto cell = table.dequeueReusableCell("cell");
    if (!cell) cell = make<TableViewCell>(TableViewCell::Style::Subtitle, "cell");
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    auto service = groupChatService();
    // Both are needed for a subject: the room gives the current one, and the service the recorded
    // one when the room's is empty.
    if (mChatRoom_ && service) {
      // The page's own room holds a change at once; the record may be older.
      std::string subject = mChatRoom_->roomSubject();
      if (subject.empty()) subject = service->getRoomSubject(roomAddress());
      // The row says what it holds whether the subject is set or not.
      cell->textLabel()->setText(subject.empty() ? L("Group name: Not set") : L("Group name:") + " " + subject);
    } else {
      cell->textLabel()->setText("");
    }
    return cell;
  }
  if (p.section == 1 || p.section == 2) {
    std::vector<std::shared_ptr<NgnContact>> list;
    if (p.section == 1) {
      list = participants;
    } else {
      std::lock_guard lock(participantsMutex_);
      list = participantsNotAttended_;
    }
    // An index past the list is the adding row counted in numberOfRows.
    if (p.row >= int(list.size())) return addRow();
    const auto& c = list[p.row];
    std::string name = participantName(c);
    if (!groupAdmin_.empty() && groupAdmin_ == userIdOf(c)) name += " (" + L("Group admin") + ")";
    auto presence = presenceOf(c);
    auto cell = contactRow(table, name, userIdOf(c), avatarImage(c),
                           presenceIcon(presence ? int(presence->presenceStatus()) : 0));
    return cell;
  }
  // The leave button under the room id.
  auto cell = make<TableViewCell>(TableViewCell::Style::Subtitle, "leave");
  cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
  // As wide as the rows' text, the same margin on both sides.
  constexpr double kInset = 15;
  // For a table 768 points wide the button is 738 wide. The lower bound keeps the width from going
  // negative in a table narrower than the two margins.
  const double width = std::max(0.0, table.bounds().width() - 2 * kInset);
  auto box = make<View>(Rect(kInset, 0, width, 50));
  auto leave = make<Button>(Rect(0, 0, width, 50));
  leave->setBackgroundColor(Color::red());
  leave->setTitle(L("Delete and Leave"));
  leave->setTitleColor(Color::whiteColor());
  leave->layer().cornerRadius = 8;
  leave->addTarget(ControlEvent::TouchUpInside, [this](Control& sender) { confirmLeave(sender); }, this);
  box->addSubview(leave);
  cell->contentView()->addSubview(box);
  return cell;
}

void GroupChatSetting::didSelectRow(TableView& table, IndexPath p) {
  auto participants = this->participants();
  if (mSettingType_ != kSettings) {
    if (p.row >= int(participants.size())) return;
    std::string id = userIdOf(participants[p.row]);
    // In the picker modes a tap places a call at once: audio for kAudioCallPicker, audio and video
    // for the other.
    groupNavigation().placeCall(
        id, mSettingType_ == kAudioCallPicker ? navigation::CallMedia::Audio : navigation::CallMedia::AudioVideo);
    return;
  }
  if (!isGroupChat_) {
    // Row 0 opens the person's card. Any other tap, or one while the list is empty, adds people
    // instead.
    if (p.row == 0 && !participants.empty()) {
      addOrShowInfo(participants.front());
    } else {
      addMembers();
      table.deselectRow(p, true);
    }
    return;
  }
  if (p.section == 0) {
    auto service = groupChatService();
    // Fills the field with the recorded subject, so the user edits the present name instead of
    // typing it again. Without a service or a room it starts empty.
    std::string subject = service && mChatRoom_ ? service->getRoomSubject(roomAddress()) : std::string();
    subjectAlert_ = std::make_shared<AlertView>(L("Change Subject"), "", this, L("Cancel"),
                                                std::vector<std::string>{L("Change")});
    subjectAlert_->setAlertViewStyle(AlertView::Style::PlainTextInput);
    // Both alerts of this page answer to the same method, which tells them apart by this tag.
    subjectAlert_->setTag(kSubjectAlertTag);
    if (auto* field = subjectAlert_->textFieldAtIndex(0)) {
      field->setText(subject);
      field->setPlaceholder(L("Enter group subject"));
    }
    subjectAlert_->show();
  } else if (p.section == 1) {
    if (p.row >= int(participants.size())) {
      addMembers();
      table.deselectRow(p, true);
      return;
    }
    const auto& participant = participants[p.row];
    std::string me = NgnEngine::getInstance()->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
    // The chairman gets the user manager for everybody else. Everyone else, and the chairman on
    // the own row, gets the contact card.
    if (isChairman_ && me != userIdOf(participant))
      showUserManager(participant);
    else
      addOrShowInfo(participant);
  } else if (p.section == 2) {
    std::shared_ptr<NgnContact> entry;
    {
      std::lock_guard lock(participantsMutex_);
      // Copied under the lock and opened after it, so the mutex is not held while a new screen is
      // pushed.
      if (p.row < int(participantsNotAttended_.size())) entry = participantsNotAttended_[p.row];
    }
    if (entry) addOrShowInfo(entry);
  }
}

void GroupChatSetting::showUserManager(const std::shared_ptr<NgnContact>& participant) {
  // Only the id is kept, because the list may be rebuilt while the sheet is open and a row number
  // would then point at someone else.
  managedUserId_ = userIdOf(participant);
  userManager_ = std::make_shared<ActionSheet>(L("User manager"), this, L("Cancel"), "",
                                               std::vector<std::string>{L("Kick user"), L("Ban user"), L("Contact info")});
  userManager_->showInView(view());
}

void GroupChatSetting::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  // Answers from a sheet other than the latest user manager, and the cancel button, change
  // nothing.
  if (&sheet != userManager_.get() || index == sheet.cancelButtonIndex()) return;
  // The participant chosen when the sheet opened, wherever a rebuild put it.
  auto participant = participantWithId(managedUserId_);
  // Someone who has left the list while the sheet was open is neither kicked nor banned.
  if (!participant) return;
  // Counted from the first button that is neither cancel nor destructive, so the result matches
  // the order in showUserManager.
  int choice = index - sheet.firstOtherButtonIndex();
  auto service = groupChatService();
  if (choice == 0 && service) {
    service->kickUser(mChatRoom_, managedUserId_);
  } else if (choice == 1 && service) {
    service->banUser(mChatRoom_, managedUserId_);
  } else if (choice == 2) {
    addOrShowInfo(participant);
  }
}

void GroupChatSetting::confirmLeave(Control& sender) {
  // Kept for the alert's answer, because leaveGroup on the chat screen takes the tapped button.
  leaveButton_ = sender.shared_from_this();
  // The title says what happens; the button, beside Cancel, one word that
  // its width shows whole ("Delete and Leave" was cut to "Delete ... Leave").
  leaveAlert_ = std::make_shared<AlertView>(L("Delete and Leave"),
                                            L("The group's messages are deleted from this device and you leave the "
                                              "group."),
                                            this, L("Cancel"), std::vector<std::string>{L("Leave")});
  leaveAlert_->setTag(kLeaveAlertTag);
  leaveAlert_->show();
}

void GroupChatSetting::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  if (alert.tag() == kLeaveAlertTag) {
    // May drop the last reference to the alert, so the alert must not be read after this; its tag
    // was read before.
    leaveAlert_.reset();
    // Index 1 is "Leave", the only button besides Cancel.
    if (index != 1) return;
    auto chat = roomsTabChat();
    auto button = std::dynamic_pointer_cast<Control>(leaveButton_.lock());
    // Leaving is done by the chat screen, not here; this page only asks for the confirmation.
    if (chat && button) chat->leaveGroup(*button);
    return;
  }
  if (alert.tag() != kSubjectAlertTag || index != 1) return;
  auto* field = alert.textFieldAtIndex(0);
  std::string text = field ? field->text() : std::string();
  auto service = groupChatService();
  // An empty subject is not sent, so the group keeps the name it has.
  if (text.empty() || !service || !mChatRoom_) return;
  service->setGroupSubject(mChatRoom_, text);
  // The row shows the new name at once, not at the next presence or
  // notice (none comes while the chat server is away).
  if (tblGroup_) tblGroup_->reloadData();
}

void GroupChatSetting::addOrShowInfo(const std::shared_ptr<NgnContact>& contact) {
  auto* nav = navigationController();
  // The card is pushed on this page's navigation; outside one, or when no card is made, the tap
  // does nothing.
  if (!nav) return;
  if (auto card = groupNavigation().contactCard(contact)) nav->pushViewController(card, true);
}

// ---- Adding people ---------------------------------------------------------

void GroupChatSetting::addMembers() {
  platform::log::linef("addMembers ");
  navigation::ContactPickerRequest request;
  request.showBack = true;
  request.showDone = true;
  request.multiSelect = true;
  request.addGroupParticipant = true;
  // Hands the picker those who already take part, as collected at this moment.
  request.listInvited = participants();
  // Kept until the picker answers through dismissContactView or shouldContinueWithMultiContact;
  // both take it out of the member.
  picker_ = navigation::presentContactPicker(*this, request, *this);
}

void GroupChatSetting::dismissContactView() {
  platform::log::linef("dismissContactView");
  // Moved out first, so that picker_ is empty before the dismissal starts and a second call finds
  // nothing to dismiss.
  auto picker = std::move(picker_);
  if (picker && picker->presentingViewController()) picker->dismissViewController(true);
}

// Handles the picker's Done in two ways. A group invites the people into its present room and
// stays open. A one-to-one chat is left as it is, and a new room is created with its party and the
// picked people.
void GroupChatSetting::shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) {
  auto picker = std::move(picker_);
  if (isGroupChat_) {
    std::vector<std::shared_ptr<NgnContact>> contacts;
    for (const auto& item : picked) {
      if (const auto* c = std::get_if<std::shared_ptr<NgnContact>>(&item))
        contacts.push_back(*c);
      else
        contacts.push_back(platformContact(std::get<std::string>(item)));
    }
    groupNavigation().inviteToRoom(roomAddress(), contacts);
    if (picker && picker->presentingViewController()) picker->dismissViewController(true);
    // The invited are members now: listed here, and counted in the chat's
    // title (which this page's back button shows).
    disPlayParticipant();
    if (auto chat = roomsTabChat()) chat->refreshRoomTitle();
    return;
  }
  // Puts the other person of this chat first and drops a second pick of the same id.
  auto members = navigation::withPartyFirst(remoteParty_, picked);
  // Set before the room opens, so that viewDidAppear removes this page when it next comes into
  // view.
  createGroup_ = true;
  // Holds its own copy of the members, since it may run after this method has returned.
  auto open = [members] {
    groupNavigation().createRoom(members);
  };
  // A picker still on screen is dismissed without animation and the room is created once it is
  // gone. With no picker showing, the room is created at once.
  if (picker && picker->presentingViewController())
    picker->dismissViewController(false, open);
  else
    open();
}
