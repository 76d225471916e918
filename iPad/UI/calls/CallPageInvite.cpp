// Inviting people into a meeting call: platform users, address-book
// contacts and typed phone numbers, each a request to the web service for
// the call's meeting.
#include <algorithm>
#include <cctype>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/AppAlert.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/InviteListen.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "iPad/UI/navigation/ContactPicker.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/TextInput.h"

namespace {

namespace ui = platform::ui;

using ui_text::localized;

constexpr int kRole = 0;
constexpr char kExampleNumber[] = "+441234567890";

// The backward search stops at begin, so a text of blanks alone gives begin == end and an empty
// result. The predicate takes unsigned char because std::isspace is undefined for negative values.
std::string trim(const std::string& text) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

void alert(const std::string& text) { ui_alert::showAppAlert(text); }

}  // namespace

// Codes 6090 and 7010 have a text of their own only for a single invitation; for a list they fall
// to the general one at the end, as unknown codes do.
std::string CallPage::inviteResultTextFor(int code, bool list) {
  switch (code) {
    case 0:
      return localized("Invite successfully, please wait for him/her to join the conference!");
    case 6060:
      return localized("You can not invite the participant because you are not the chairman of this conference!");
    case 6080:
      return localized("You can not invite the participant because this conference have been closed!");
    case 6090:
      if (!list) {
        return localized("You can not invite the participant because we cannot push to server now, please try  later!");
      }
      break;
    case 7010:
      if (!list) return localized("You can not invite the normal phone now because you have no VOIP access!");
      break;
    default:
      break;
  }
  return localized("Error happened when you invite the participant to this conference, please try later!");
}

std::string CallPage::meetingIdOfCall() const {
  auto session = avSession();
  return session ? session->sessionMeetingId().value_or("") : std::string();
}

// ---- Requests ---------------------------------------------------------------------

// The requests run one after the other off the main thread; each shows
// "Invite..." before and its result after, on the main thread.
void CallPage::runInvitations(std::vector<Invitation> invitations) {
  if (invitations.empty()) return;
  // Read before leaving the calling thread, so the whole batch goes to one meeting even if the
  // page changes its call meanwhile. The block holds copies and not the page, so it can finish
  // after the page is gone.
  std::string meeting = meetingIdOfCall();
  platform::dispatch::globalAsync([invitations = std::move(invitations), meeting] {
    for (const auto& invitation : invitations) {
      platform::dispatch::mainAsync([] { ui::ProgressOverlay::show(localized("Invite...")); });
      NgnWebReply reply;
      switch (invitation.kind) {
        case Invitation::Kind::List:
          reply = NgnWebServiceUtils::inviteParticipants(invitation.ids, meeting, kRole);
          break;
        case Invitation::Kind::User:
          // front() needs at least one id; the functions here that build User and Phone
          // invitations put exactly one in.
          reply = NgnWebServiceUtils::inviteParticipant(invitation.ids.front(), meeting, kRole);
          break;
        case Invitation::Kind::Phone:
          reply = NgnWebServiceUtils::invitePSTNPhone(invitation.ids.front(), meeting, kRole);
          break;
      }
      int code = NgnWebServiceUtils::checkResult(reply);
      // The loop does not wait for the result to be shown. The blocks are queued to the main
      // thread in order, so each result still comes before the next "Invite...".
      platform::dispatch::mainAsync([code, invitation] { showInvitationResult(invitation, code); });
    }
  });
}

// Success ends in the overlay for every kind of invitation. A failure is shown either in the
// overlay or in an alert, and the overlay is dismissed before the alert so that the two do not lie
// on top of each other.
void CallPage::showInvitationResult(const Invitation& invitation, int code) {
  if (code == 0) {
    ui::ProgressOverlay::showSuccess(inviteResultTextFor(0, false));
    return;
  }
  bool list = invitation.kind == Invitation::Kind::List;
  std::string text = inviteResultTextFor(code, list);
  // A typed number's failure stays in the overlay on newer systems.
  if (invitation.typed && ui::Application::shared().systemVersionNumber() >= 8.0) {
    ui::ProgressOverlay::showError(text);
    return;
  }
  ui::ProgressOverlay::dismiss();
  alert(text);
}

// Takes the number as typed: " +441234 " is sent as "441234". One leading plus is dropped and
// characters inside the number stay as they are. With nothing left, the user is told and no
// request is made.
void CallPage::invitePSTN(const std::string& phone) {
  std::string number = trim(phone);
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  if (number.empty()) {
    ui::ProgressOverlay::showError(localized("Please enter the phone number"));
    return;
  }
  Invitation invitation{Invitation::Kind::Phone, {number}, true};
  runInvitations({invitation});
}

// A platform user is invited by his id, anyone else by his main phone number in normalized form. A
// null contact gives no invitation, which lets inviteContact() pass its argument on unchecked.
std::optional<CallPage::Invitation> CallPage::invitationOf(const std::shared_ptr<NgnContact>& contact) {
  if (!contact) return std::nullopt;
  if (contact->isZEVRIContact()) return Invitation{Invitation::Kind::User, {contact->zevriId().value_or("")}, false};
  auto main = contact->getMainPhoneNumber();
  std::string number = main ? main->normalizePhoneNumber() : std::string();
  return Invitation{Invitation::Kind::Phone, {number}, false};
}

void CallPage::inviteContact(const std::shared_ptr<NgnContact>& contact) {
  if (auto invitation = invitationOf(contact)) runInvitations({*invitation});
}

// Two passes: the first gathers plain ids and platform contacts into one List request, the second
// makes a Phone request for each other contact. One id, one platform contact and two phone
// contacts thus become three requests, the list of two ids first.
void CallPage::inviteContacts(const std::vector<InviteItem>& items) {
  std::vector<Invitation> invitations;
  Invitation list{Invitation::Kind::List, {}, false};
  for (const auto& item : items) {
    if (auto* id = std::get_if<std::string>(&item)) {
      list.ids.push_back(*id);
    } else if (auto& contact = std::get<std::shared_ptr<NgnContact>>(item); contact && contact->isZEVRIContact()) {
      list.ids.push_back(contact->zevriId().value_or(""));
    }
  }
  // Without this check a choice of phone contacts alone would also send a list request with no
  // ids.
  if (!list.ids.empty()) invitations.push_back(list);
  for (const auto& item : items) {
    auto* contact = std::get_if<std::shared_ptr<NgnContact>>(&item);
    // Platform contacts are already in the list; taking them here too would invite them twice.
    if (!contact || !*contact || (*contact)->isZEVRIContact()) continue;
    if (auto invitation = invitationOf(*contact)) invitations.push_back(*invitation);
  }
  runInvitations(std::move(invitations));
}

// Gives "id,name;id,name" without the user himself. An empty string means nobody else is in the
// details, nullopt that they could not be had. The request runs on the caller's thread.
std::optional<std::string> CallPage::getParticipants(const std::string& meetingId) {
  NgnWebReply reply = NgnWebServiceUtils::getMeetingInfo(meetingId);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return std::nullopt;
  std::string own;
  if (auto* sip = NgnEngine::getInstance()->getSipService()) own = sip->getZEVRIID().value_or("");
  std::string result;
  const platform::Value& participants = reply["meeting"]["participants"];
  for (size_t i = 0; i < participants.size(); ++i) {
    const platform::Value& p = participants[i];
    // The id may come as text or as a number; both are made text, so that 42 and "42" compare
    // alike with the user's own id.
    std::string id = p["id"].isString() ? p["id"].asString() : std::to_string(p["id"].asInteger());
    if (id == own) continue;
    result += (result.empty() ? "" : ";") + id + "," + p["name"].asString();
  }
  platform::log::linef("result = %s", result.c_str());
  return result;
}

// ---- Choices and prompts ------------------------------------------------------------

void CallPage::showInviteSheet() {
  // The order of these titles is a contract with actionSheetClickedButtonAtIndex(), which tells
  // them apart by their distance from the first button.
  inviteSheet_ = std::make_shared<ui::ActionSheet>(
      localized("Invite"), this, localized("Cancel"), "",
      std::vector<std::string>{localized("Invite Zevri/Tulvex Users"), localized("Invite Normal Phone in Contacts"),
                               localized("Invite Normal Phone")});
  inviteSheet_->setTag(kInviteSheetTag);
  inviteSheet_->showInView(view());
}

void CallPage::showInviteDialog() {
  if (!inviteListen) inviteListen = InviteListen::initWithParent(this);
  // After the sheet's tap has been handled; several people may be ticked.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  std::weak_ptr<InviteListen> listen = inviteListen;
  // Both references are weak, so if the page or its listener is gone by the time this runs,
  // nothing is presented.
  platform::RunLoop::main().post([weak, listen] {
    auto self = weak.lock();
    auto client = listen.lock();
    if (!self || !client) return;
    navigation::ContactPickerRequest request;
    request.multiSelect = true;
    request.animated = true;
    navigation::presentContactPicker(*self, request, *client);
  });
}

void CallPage::showAddressBookPicker() {
  if (!inviteListen) inviteListen = InviteListen::initWithParent(this);
  auto picker = std::make_shared<PeoplePickerNavigationController>();
  // The delegate is handed over as a raw pointer; the page's own inviteListen keeps the object
  // alive beyond this function.
  picker->setPeoplePickerDelegate(inviteListen.get());
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // The block owns the picker until it is presented, as nothing else here holds it. It is shown
  // over the conference view, the same one that peoplePickerNavigationControllerDidCancel()
  // dismisses it from.
  platform::RunLoop::main().post([weak, picker] {
    auto self = std::static_pointer_cast<CallPage>(weak.lock());
    if (self && self->_conferenceView) self->_conferenceView->presentViewController(picker, true);
  });
}

// Only shows the prompt. The answer comes back through alertViewClickedButtonAtIndex(), which
// knows it by the tag, and the number given here is a starting text the user may still edit.
void CallPage::showNumberPrompt(const std::string& message, const std::string& number) {
  auto prompt = std::make_shared<ui::AlertView>(localized("Invite"), message, this, localized("Cancel"),
                                                std::vector<std::string>{localized("Invite")});
  prompt->setTag(kNumberPromptTag);
  prompt->setAlertViewStyle(ui::AlertView::Style::PlainTextInput);
  if (auto* field = prompt->textFieldAtIndex(0)) {
    field->keyboardType = ui::KeyboardType::PhonePad;
    field->setPlaceholder(localized("Enter the phone number"));
    field->setText(number);
  }
  prompt->show();
}

// Serves both sheets of the page, told apart by tag. Cancel is sorted out first, so the index
// arithmetic below deals with the other buttons.
void CallPage::actionSheetClickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
  if (index == sheet.cancelButtonIndex()) return;
  if (sheet.tag() == kInviteSheetTag) {
    int first = sheet.firstOtherButtonIndex();
    if (index == first) {
      showInviteDialog();
    } else if (index == first + 1) {
      showAddressBookPicker();
    } else if (index == first + 2) {
      showNumberPrompt(localized("Please enter the phone number (Add International Prefix):") + "\r\n\t(" +
                           localized("e.g.") + "   " + kExampleNumber + ")",
                       "");
    }
  } else if (sheet.tag() == kNumberChoiceSheetTag && selectedPhone) {
    auto numbers = selectedPhone->phoneNumbers();
    // The sheet's titles were made in the order of phoneNumbers(), so the distance from the first
    // button is the index of the number. An index before the first button turns into a huge
    // size_t, and the one comparison below rejects it as well.
    size_t at = static_cast<size_t>(index - sheet.firstOtherButtonIndex());
    if (at < numbers.size()) confirmNumber(numbers[at]->normalizePhoneNumber());
  }
}

void CallPage::confirmNumber(const std::string& number) {
  showNumberPrompt(localized("Please confirm the phone number (Add International Prefix):") + "\r\n\t(" +
                       localized("e.g.") + " " + kExampleNumber + ")",
                   number);
}

void CallPage::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  if (alert.tag() == kNumberPromptTag) {
    // Index 1 is the prompt's "Invite" button; any other index just ends the prompt.
    if (index == 1) {
      auto* field = alert.textFieldAtIndex(0);
      invitePSTN(field ? field->text() : std::string());
    }
    return;
  }
  // Alerts without the prompt's tag are left to the base class.
  CallViewController::alertViewClickedButtonAtIndex(alert, index);
}

// Two or more numbers open a sheet to choose from, a single one goes straight to the prompt, and
// none just closes the picker. Either way the user confirms a number before it is invited.
void CallPage::peoplePickerNavigationController(const std::shared_ptr<NgnContact>& person) {
  // Kept because the sheet is answered after this function returns; the click handler reads the
  // numbers from it again.
  selectedPhone = person;
  auto numbers = person ? person->phoneNumbers() : NgnContact::NumberList{};
  if (numbers.size() >= 2) {
    std::vector<std::string> titles;
    for (const auto& n : numbers) titles.push_back(n->description() + " " + n->number());
    auto sheet =
        std::make_shared<ui::ActionSheet>(localized("Invite to conference"), this, localized("Cancel"), "", titles);
    sheet->setTag(kNumberChoiceSheetTag);
    sheet->actionSheetStyle = ui::ActionSheet::Style::BlackTranslucent;
    sheet->showInView(view());
    inviteSheet_ = sheet;
  } else if (numbers.size() == 1) {
    confirmNumber(numbers.front()->normalizePhoneNumber());
  }
  // Choosing a person closes the picker the same way as cancelling does.
  peoplePickerNavigationControllerDidCancel();
}

void CallPage::peoplePickerNavigationControllerDidCancel() {
  if (_conferenceView && _conferenceView->presentedViewController()) _conferenceView->dismissViewController(true);
}
