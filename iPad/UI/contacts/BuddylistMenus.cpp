// The buddy list's toolbar buttons, add and action menus, deletions, the
// meeting hand-over and the in-place QR scanner of older platform versions.
#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/contacts/AddContactViewController.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/addressbook/Person.h"
#include "platform/addressbook/AddressBook.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/contacts/QRCodeReaderViewController.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"
#include "platform/ui/Window.h"

using namespace platform::ui;
using contacts::L;

namespace {
// Supplies the menus and deletions behind the contact list's ticked rows, plus a camera scan drawn
// inside the list's own view. A toolbar press ends in showStackMenu, whose tag tells touchEvent
// which menu a row index belongs to; touchEvent then starts a chat, call, meeting, scan or
// deletion. checkedContacts and checkedGroups are the shared input: deleteFriends only asks, and
// alertViewClickedButtonAtIndex deletes once the user agrees. An in-place scan lives as long as
// `capture`: scanQRCode sets it up, endScan takes the views down, and its callers then reset
// `capture`, in that order because endScan still uses it.
const Color kMenuTitle{0, 1, 1, 1};  // cyan
// Seconds between two moves of the scan line. animation1 moves it 10 points a time, so 20 moves a
// second make 200 points a second.
constexpr double kScanStep = 0.05;
constexpr double kToolbarButtonHeight = 37;  // the 45-point toolbar less its margins

// Gives an empty string for a contact without a main number, so callers test for empty and never
// handle a null number.
std::string mainNumber(const NgnContact& c) {
  auto n = c.getMainPhoneNumber();
  return n ? n->number() : std::string();
}

// An exact, case-sensitive match on the untranslated names; deleteFriends refuses the whole
// deletion if one ticked group matches.
bool isReservedGroup(const std::string& g) { return g == "Family" || g == "Colleagues" || g == "Blacklist"; }

// In-place scanner geometry by interface orientation. The capture turns
// with the interface; the frames follow the view's shape. Before platform
// version 8 the platform keeps the screen's portrait bounds as the interface
// turns, so the view stays 768 points wide and the portrait frames are the
// ones that fill it.
struct InPlaceLayout {
  // `line` is relative to `picture`, because the line is a subview of the frame picture; the other
  // rectangles are in the coordinates of the controller's view.
  int rotation;
  Rect layer, label, picture, line;
};
InPlaceLayout inPlaceLayout(Orientation o, bool rotated) {
  // Portrait, and an orientation that matches none of the tests, falls through to 90.
  const int rotation = o == Orientation::PortraitUpsideDown ? 270
                       : o == Orientation::LandscapeRight   ? 0
                       : o == Orientation::LandscapeLeft    ? 180
                                                            : 90;
  if (isLandscape(o) && Application::shared().systemVersionNumber() >= 8)
    return {rotation, {0, 0, 1024, 768}, {180, 40, 708, 50}, {262, 100, 500, 500}, {50, 110, 420, 2}};
  // After a turn the line is 580 points wide instead of 620. animation1 turns round at half the
  // width, so this also shortens the sweep: `num` peaks at 290 instead of 310.
  return {rotation, {0, 0, 768, 1024}, {30, 40, 708, 50}, {34, 100, 700, 700}, {50, 110, rotated ? 580.0 : 620.0, 2}};
}
}  // namespace

BuddyListMeetingHandOver& BuddylistTableViewController::meetingHandOver() {
  // One object shared by all buddy lists, made on the first call. Its hooks can be unset, so
  // callers test each one before calling it.
  static BuddyListMeetingHandOver handOver;
  return handOver;
}

// Packs one contact into the dictionary form that both meeting hooks take. A missing name or
// number becomes an empty string, so the keys are present in each entry.
platform::Value BuddylistTableViewController::meetingEntry(const NgnContact& contact) {
  platform::Dictionary d;
  d["name"] = platform::Value(contact.displayName().value_or(""));
  d["rollUser"] = platform::Value(std::string("0"));
  d["id"] = platform::Value(mainNumber(contact));
  return platform::Value(std::move(d));
}

// The toolbar's buttons ------------------------------------------------------------

std::shared_ptr<Button> BuddylistTableViewController::toolbarButton(const std::string& title, double x, double width,
                                                                    std::function<void()> action) {
  // With y at 4 and a height of 37 the button ends at 41, which leaves 4 points below it in the
  // 45-point toolbar. The flexible left margin keeps it at its distance from the right edge when
  // the toolbar widens.
  auto button = make<Button>(Rect(x, 4, width, kToolbarButtonHeight));
  button->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  button->setTitle(title);
  button->setTitleColor(Color::rgb255(0, 90, 200));
  button->setTitleColor(Color::lightGray(), ControlState::Disabled);
  button->addTarget(ControlEvent::TouchUpInside, [action](Control&) { action(); }, this);
  Itemp->insertSubviewBelow(button, temp.get());
  return button;
}

void BuddylistTableViewController::updateSelectButton() {
  if (!selectButton) return;
  // isSingle_ true means that rows are not being ticked, so the button offers to start selecting;
  // otherwise it offers to leave that mode.
  selectButton->setTitle(isSingle_ ? L("Select") : L("Cancel"));
  // Favourites are not ticked: their segment has rows of its own.
  selectButton->setEnabled(ContactType != kFavorites);
  // The contact list cannot be opened while rows are being ticked.
  if (listButton) listButton->setEnabled(isSingle_);
}

void BuddylistTableViewController::showContactList() {
  auto* nav = navigationController();
  if (!nav) return;
  // Created on first use and kept, so later presses push the same screen again.
  if (!contactList) contactList = std::make_shared<ContactsViewController>();
  nav->pushViewController(contactList, true);
}

// Titles come in untranslated and are localized here. `images` runs parallel to `titles`, and the
// order of the titles fixes the indexes that touchEvent tests, so a reordered menu needs the same
// change there.
void BuddylistTableViewController::showStackMenu(const std::vector<std::string>& titles,
                                                 const std::vector<std::string>& images, int tag) {
  // An earlier menu is released first, since `stackMenu` holds one menu and touchEvent reads the
  // tag from it.
  if (stackMenu) stackMenu->releaseMenu();
  std::vector<std::string> localized;
  std::vector<ImagePtr> pictures;
  for (const auto& t : titles) localized.push_back(L(t));
  for (const auto& i : images) pictures.push_back(Image::named(i));
  View* root = nullptr;
  if (Window* w = keyWindow())
    if (ViewController* r = w->rootViewController()) root = r->view();
  // Shown in the key window's root view where there is one, so the fixed point (648, 65) is
  // measured there; the list's own view is the fallback.
  stackMenu = StackMenu::initWithTitles(localized, pictures, Point{648, 65}, root ? root : view(), 40, 4);
  stackMenu->setTag(tag);
  stackMenu->setParentID(this);
  for (const auto& item : stackMenu->items()) item->stackTitleLabel()->setTextColor(kMenuTitle);
  stackMenu->show(nullptr);
}

void BuddylistTableViewController::addAttachmentClicked() {
  // The add button depends on the segment: favourites at 0, a stack menu at 1, an action sheet at
  // 2. Another index does nothing.
  const int segment = contactSegmentedControl->selectedSegmentIndex();
  if (segment == 0) {
    addFavorites();
  } else if (segment == 1) {
    showStackMenu({"Add Tulvex Friend", "Scan QR Code", "Create Video Conference"},
                  {"action_addContact.png", "action_qrcode.png", "action_meeting_scheduler.png"}, kAddMenuTag);
  } else if (segment == 2) {
    auto weak = std::weak_ptr<ViewController>(weak_from_this());
    actMultiSelect = std::make_shared<ActionSheet>(L("Actions"), nullptr, L("Cancel"), std::string(),
                                                   std::vector<std::string>{L("Add Tulvex Friend"), L("Add Phone Contact")});
    actMultiSelect->setTag(kAllActionSheetTag);
    // The sheet is kept in a member of this controller, so its callback holds a weak reference; a
    // strong one would make a cycle and keep both alive.
    actMultiSelect->setCallback([weak](ActionSheet& sheet, int index) {
      auto self = weak.lock();
      // The cancel index is ruled out before the rows are matched by number.
      if (!self || index == sheet.cancelButtonIndex()) return;
      if (index == 0 && self->navigationController())
        self->navigationController()->pushViewController(std::make_shared<AddContactViewController>(), true);
      else if (index == 1)
        if (auto list = std::dynamic_pointer_cast<BuddylistTableViewController>(self)) list->addPhoneContact();
    });
    actMultiSelect->showInView(view());
  }
}

void BuddylistTableViewController::addPhoneContact() {
  auto* nav = navigationController();
  if (!nav) return;
  auto screen = std::make_shared<NewPersonViewController>();
  screen->setDisplayedPerson(platform::addressbook::PersonRecord{});  // no phone yet
  screen->setNewPersonViewDelegate([](NewPersonViewController& s, std::shared_ptr<platform::addressbook::Person> person) {
    // A null person means that nothing was saved, so the contacts are not loaded again; the screen
    // is popped in both cases.
    if (person)
      if (auto* contacts = NgnEngine::getInstance()->getContactService()) contacts->load(true);
    if (auto* n = s.navigationController()) n->popViewController(true);
  });
  nav->pushViewController(screen, true);
}

void BuddylistTableViewController::actionClicked() {
  int contacts = 0;
  // A ticked entry may carry no contact. Such entries are not counted, so they cannot bring up the
  // one-contact menu.
  for (const auto& c : checkedContacts) contacts += c.contact != nullptr;
  if (contacts == 1) {
    showStackMenu({"Invite to MCU conference", "Chat", "Audio Call", "Video Call", "Delete"},
                  {"action_meeting_scheduler.png", "action_messaging.png", "action_voice_call.png",
                   "action_video_call.png", "action_delete"},
                  kOneContactMenuTag);
  } else if (contacts > 1) {
    showStackMenu({"Invite to MCU conference", "Delete"}, {"action_meeting_scheduler.png", "action_delete"},
                  kContactsMenuTag);
  } else {
    // Reached with no contact ticked, even if no group is ticked either; deleteFriends then
    // returns without asking anything.
    showStackMenu({"Delete"}, {"action_delete"}, kGroupsMenuTag);
  }
}

void BuddylistTableViewController::touchEvent(int index) {
  // -1 stands for no menu, so that a touch without one matches no branch.
  const int tag = stackMenu ? stackMenu->tag() : -1;
  std::shared_ptr<NgnContact> first;
  int contacts = 0;
  // The ticks are read again when a row is chosen rather than remembered from when the menu
  // opened, which is why the one-contact branches below check `contacts` or `first` once more.
  for (const auto& c : checkedContacts)
    if (c.contact) {
      if (!first) first = c.contact;
      ++contacts;
    }
  if (tag == kAddMenuTag) {
    if (index == 0 && navigationController())
      navigationController()->pushViewController(std::make_shared<AddContactViewController>(), true);
    else if (index == 1)
      scanQRCode();
    else if (index == 2)
      createMCUConference(nullptr);
  } else if (tag == kOneContactMenuTag) {
    if (index == 0) {
      startMeetingWithTicked();
    } else if (index == 1) {
      // A count of one guarantees that `first` is set, so it can be dereferenced here.
      if (contacts == 1)
        navigation::ScreenNavigation::current().openChat(first->zevriId().value_or(""), false);
    } else if (index == 2 || index == 3) {
      // A call needs a number: a contact without one makes both call rows do nothing.
      if (first && !mainNumber(*first).empty()) {
        if (index == 2)
          navigation::ScreenNavigation::current().placeCall(mainNumber(*first), navigation::CallMedia::Audio);
        else
          navigation::ScreenNavigation::current().placeCall(mainNumber(*first), navigation::CallMedia::AudioVideo);
      }
    } else if (index == 4) {
      deleteFriends();
    }
  } else if (tag == kContactsMenuTag) {
    if (index == 0)
      startMeetingWithTicked();
    else if (index == 1)
      deleteFriends();
  } else if (tag == kGroupsMenuTag && index == 0) {
    deleteFriends();
  }
}

void BuddylistTableViewController::startMeetingWithTicked() {
  std::vector<platform::Value> entries;
  for (const auto& c : checkedContacts)
    if (c.contact) entries.push_back(meetingEntry(*c.contact));
  // Entries without a contact were skipped above, so ticks that hold none start no meeting.
  if (entries.empty()) return;
  // Touches are off while the hook runs and come back as soon as it returns, not when the meeting
  // itself has started.
  view()->setUserInteractionEnabled(false);
  if (meetingHandOver().startMeeting) meetingHandOver().startMeeting(entries);
  view()->setUserInteractionEnabled(true);
}

// A null contact, as the add menu passes, opens the creation screen with empty lists. Otherwise
// `entries` and `names` each hold one item, and `names` carries the main number, not the display
// name.
void BuddylistTableViewController::createMCUConference(const std::shared_ptr<NgnContact>& contact) {
  std::vector<platform::Value> entries;
  std::vector<std::string> names;
  if (contact) {
    entries.push_back(meetingEntry(*contact));
    names.push_back(mainNumber(*contact));
  }
  if (meetingHandOver().openMeetingCreation) meetingHandOver().openMeetingCreation(*this, entries, names);
}

void BuddylistTableViewController::deleteFriends() {
  const bool anyContact =
      std::any_of(checkedContacts.begin(), checkedContacts.end(), [](const CheckedContact& c) { return c.contact; });
  // Tested first, so one reserved group among the ticks stops the deletion of contacts and other
  // groups too. This alert has no delegate, so its button does not reach
  // alertViewClickedButtonAtIndex.
  if (std::any_of(checkedGroups.begin(), checkedGroups.end(), isReservedGroup)) {
    alert_ = std::make_shared<AlertView>(std::string(),
                                         "You chosen groups are reserved, cannot be removed, and canot be renamed.",
                                         nullptr, "OK");
  } else if (anyContact) {
    // Contacts go before groups: with both ticked, the question and the deletion that follows
    // concern the contacts.
    alert_ = std::make_shared<AlertView>(std::string(), L("Do you want to delete these users?"), this, L("No"),
                                         std::vector<std::string>{L("Yes")});
    alert_->setTag(0);
  } else if (!checkedGroups.empty()) {
    alert_ = std::make_shared<AlertView>(std::string(), L("Do you want to delete these groups?"), this, L("No"),
                                         std::vector<std::string>{L("Yes")});
    // The tag is how the answer handler tells groups from contacts; the contacts question uses 0.
    alert_->setTag(kDeleteGroupsAlertTag);
  } else {
    return;
  }
  alert_->show();
}

// Index 1 is Yes. Either answer then runs the steps at the end, which clear the group ticks, leave
// selection mode and refresh the table; the contact ticks are cleared here only after a deletion
// without failure.
void BuddylistTableViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  if (index == 1) {
    if (alert.tag() == kDeleteGroupsAlertTag) {
      for (size_t i = 0; i < checkedGroups.size(); ++i) DeleteGroup(checkedGroups[i]);
      checkedGroups.clear();
    } else {
      // Colleagues are taken off the service's list; people of the address
      // book are kept on the device, so they are deleted there.
      std::vector<std::string> ids;
      std::vector<std::shared_ptr<platform::addressbook::Person>> people;
      for (const auto& c : checkedContacts) {
        if (!c.contact) continue;
        // A contact goes to the address book only if it has a person record and is not a ZEVRI
        // contact. One that has a record but is a ZEVRI contact goes by its number to DeleteUsers.
        if (auto person = c.contact->person(); person && !c.contact->isZEVRIContact())
          people.push_back(person);
        else
          ids.push_back(mainNumber(*c.contact));
      }
      // Starts true and is only ever lowered, so one failure in either part reports the whole
      // deletion as failed, even if other people were removed.
      bool deleted = true;
      if (!ids.empty()) deleted = DeleteUsers(ids);
      if (!people.empty()) {
        auto book = platform::addressbook::AddressBook::create();
        for (const auto& person : people) {
          std::string why;
          // Without an address book each person counts as a failure and is logged; the loop goes
          // on to the next person either way.
          if (!book || !book->removePerson(*person, &why)) {
            platform::log::linef("Buddy list: cannot delete %s from the address book: %s",
                                 person->compositeName().c_str(), book ? why.c_str() : "no address book");
            deleted = false;
          }
        }
        // The list follows at once, not only when the book's watcher sees it.
        if (auto* engine = NgnEngine::getInstance()) engine->getContactService()->load(true);
      }
      if (!deleted) {
        // Told once this alert has gone (alert_ still holds it here).
        std::weak_ptr<ViewController> self = weak_from_this();
        // Posting delays the replacement of `alert_`, which would otherwise drop the alert whose
        // callback is still running. The block uses the raw `this`, so it first checks through the
        // weak pointer that the controller still exists.
        platform::RunLoop::main().post([self, this] {
          if (!self.lock()) return;
          alert_ = std::make_shared<AlertView>(std::string(), L("Failed to delete the contact!"), nullptr, L("OK"));
          alert_->show();
        });
      }
      if (deleted) checkedContacts.clear();
    }
  }
  checkedGroups.clear();
  setIsSingle(true);
  navigationItem().setLeftBarButtonItem(nullptr);
  refeshTableView();
}

// --- In-place scanning ---------------------------------------------------------

void BuddylistTableViewController::scanQRCode() {
  // From version 7 on a separate reader screen does the scanning, and the in-place members below
  // stay untouched.
  if (Application::shared().systemVersionNumber() >= 7) {
    auto scanner = std::make_shared<QRCodeReaderViewController>();
    scanner->setGroupName(L("My Contacts"));
    scanner->setMParentController(weak_from_this());
    presentViewController(scanner, true);
    return;
  }
  if (!capture) {
    capture = std::make_unique<platform::qr::QRCaptureReader>(platform::qr::QRCaptureReader::Camera::Back);
    capture->setFocusMode(2);
    capture->setResultHandler([this](const std::string& text) { captureResult(text); });
    capture->preview()->setFrame(view()->bounds());
  }
  // Stops touches on the list under the picture. Cancel still works because it sits in the
  // navigation bar, outside this view.
  view()->setUserInteractionEnabled(false);
  isScan = true;
  // The segments and the right button are hidden for the scan; endScan puts both back, so a
  // further change made here needs its counterpart there.
  contactSegmentedControl->setHidden(true);
  navigationItem().setRightBarButtonItem(nullptr);
  scanCancelItem = BarButtonItem::withTitle(L("Cancel"), BarButtonItem::Style::Bordered,
                                            [this](BarButtonItem&) { backAction(); });
  navigationItem().setLeftBarButtonItem(scanCancelItem);
  view()->addSubview(capture->preview());
  num = 0;
  upOrdown = false;
  imageBg = std::make_shared<ImageView>(contacts::scanFramePicture());
  line = std::make_shared<ImageView>(contacts::scanLinePicture());
  label = std::make_shared<Label>();
  label->setText(L("Align the QR Code within the frame to scan!"));
  label->setTextColor(Color{1, 1, 1, 1});
  label->setTextAlignment(TextAlignment::Center);
  label->setLineBreakMode(LineBreakMode::WordWrap);
  label->setNumberOfLines(2);
  label->setBackgroundColor(Color{0, 0, 0, 0});
  imageBg->addSubview(line);
  startScanTimer();
  capture->start();
  // Must come after the picture, line, label and capture are made, since layoutScan dereferences
  // them without a test. `rotated` is false here, which gives the wider line.
  layoutScan(interfaceOrientation(), false);
  view()->addSubview(imageBg);
  view()->addSubview(label);
}

void BuddylistTableViewController::layoutScan(Orientation o, bool rotated) {
  const InPlaceLayout l = inPlaceLayout(o, rotated);
  capture->setRotation(l.rotation);
  capture->preview()->setFrame(l.layer);
  label->setFrame(l.label);
  imageBg->setFrame(l.picture);
  line->setFrame(l.line);
}

void BuddylistTableViewController::startScanTimer() {
  // The old timer is stopped first; two running at once would move the line at double speed.
  if (scanTimer) scanTimer->invalidate();
  std::weak_ptr<ViewController> weak = weak_from_this();
  scanTimer = platform::Timer::scheduled(platform::seconds(kScanStep), true, [weak](platform::Timer& t) {
    auto self = std::static_pointer_cast<BuddylistTableViewController>(weak.lock());
    // The repeating timer does not keep the controller alive, and ends itself at the first tick
    // after the controller has gone.
    if (!self) return t.invalidate();
    self->animation1();
  });
}

void BuddylistTableViewController::animation1() {
  if (!line) return;
  Rect f = line->frame();
  if (!upOrdown) {
    num += 5;
    if (2 * num >= f.size.width) upOrdown = true;
  } else {
    num -= 5;
    if (num <= 0) upOrdown = false;
  }
  // The y is worked out from `num` alone, so the 110 set by the layout lasts until the first tick,
  // which puts the line at 90 + 10 = 100.
  f.origin.y = 90 + 2 * num;
  line->setFrame(f);
}

void BuddylistTableViewController::willRotateToInterfaceOrientation(Orientation o, double) {
  // The test of `capture` matters by itself: backAction and captureResult reset it without
  // clearing isScan, and layoutScan dereferences it.
  if (!isScan || !capture) return;
  if (scanTimer) scanTimer->invalidate();
  // The layout gives the line a new width and start, so the sweep begins again from 0 with a fresh
  // timer; an old `num` could lie beyond the new turning point.
  layoutScan(o, true);
  num = 0;
  upOrdown = false;
  startScanTimer();
}

// Undoes what scanQRCode changed on the screen. It stops `capture` but does not release it, which
// is left to the caller.
void BuddylistTableViewController::endScan() {
  if (scanTimer) scanTimer->invalidate();
  if (capture) {
    capture->preview()->removeFromSuperview();
    capture->stop();
  }
  if (imageBg) imageBg->removeFromSuperview();
  if (label) label->removeFromSuperview();
  view()->setUserInteractionEnabled(true);
  contactSegmentedControl->setHidden(false);
  navigationItem().setLeftBarButtonItem(nullptr);
  navigationItem().setRightBarButtonItem(addAttachButton);
}

void BuddylistTableViewController::captureResult(const std::string& text) {
  // Text without an identifier leaves user_id empty. The text itself is handed on below in any
  // case, after the list is back on screen.
  user_id = contacts::readScannedQRText(text).identifier.value_or("");
  endScan();
  capture.reset();  // the capture touches nothing of its own after this callback
  contacts::handleScannedQRText(text, weak_from_this());
}

// The cancel path, also used when the view disappears: as captureResult, but with no text to
// handle and with the sweep set back to its start.
void BuddylistTableViewController::backAction() {
  num = 0;
  upOrdown = false;
  endScan();
  capture.reset();
}

void BuddylistTableViewController::viewDidDisappear(bool) {
  // A live `capture` means that the screen was left in the middle of an in-place scan, which is
  // then cancelled; otherwise there is nothing to take down.
  if (!capture) return;
  backAction();
  if (line) line->setFrame(Rect(50, 110, 620, 2));
  isScan = false;
}
