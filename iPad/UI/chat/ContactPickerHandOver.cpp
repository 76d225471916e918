/*
 * Opens a contact picker over a chat screen and hands the choice back through a
 * ContactPickerClient. presentContactPicker uses the installed presenter if one is set and
 * otherwise builds the buddy list picker, whose delegate callbacks are translated into client
 * calls. withPartyFirst then turns a one-to-one chat's party and the picked people into the member
 * list of a new room.
 */
#include "iPad/UI/chat/ContactPickerHandOver.h"

#include <map>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/contacts/BuddyListContact.h"

namespace chat {

namespace {

// Holds the one replaceable presenter. It starts as an empty function, which presentContactPicker
// takes to mean the buddy list picker.
ContactPickerPresenter& installed() {
  static ContactPickerPresenter presenter;
  return presenter;
}

}  // namespace

void setContactPickerPresenter(ContactPickerPresenter presenter) { installed() = std::move(presenter); }

// The buddy list's picker: its delegate answers go to the asking screen.
platform::ui::ViewControllerPtr presentBuddyListPicker(platform::ui::ViewController& over,
                                                       const ContactPickerRequest& request,
                                                       ContactPickerClient& client) {
  // The picker borrows its delegate: one per asking screen, replaced with
  // each new picker (a screen shows one picker at a time).
  static std::map<ContactPickerClient*, std::unique_ptr<TableDelegate>> listeners;
  auto listener = std::make_unique<TableDelegate>();
  // The callbacks keep a plain pointer, so the client must stay alive for as long as the picker
  // can still answer.
  ContactPickerClient* target = &client;
  listener->shouldContinueAfterClickContact = [target](const std::shared_ptr<NgnContact>& contact) {
    target->shouldContinueAfterClickContact(contact);
  };
  listener->shouldContinueWithMultiContact = [target](const std::vector<CheckedContact>& checked) {
    std::vector<PickedItem> picked;
    // A ticked row with a contact is passed on as that contact; a row without one is passed on as
    // its text.
    for (const auto& c : checked) {
      if (c.contact)
        picked.emplace_back(c.contact);
      else
        picked.emplace_back(c.text);
    }
    target->shouldContinueWithMultiContact(picked);
  };
  listener->dismissContactView = [target] { target->dismissContactView(); };

  auto picker = std::make_shared<BuddyListContact>();
  picker->setDelegate(listener.get());
  picker->setIsShowBackBtn(request.showBack);
  picker->setIsShowDoneBtn(request.showDone);
  picker->setIsAddGroupParticipant(request.addGroupParticipant);
  picker->setListInvited(request.listInvited);
  listeners[target] = std::move(listener);
  const bool multi = request.multiSelect;
  // The completion holds the picker weakly, so a picker already released by then is left alone.
  std::weak_ptr<BuddyListContact> weak = picker;
  over.presentViewController(picker, false, [weak, multi] {
    if (auto shown = weak.lock()) {
      shown->setIsSingle(multi);
      shown->option();
    }
  });
  return picker;
}

platform::ui::ViewControllerPtr presentContactPicker(platform::ui::ViewController& over,
                                                      const ContactPickerRequest& request,
                                                      ContactPickerClient& client) {
  if (installed()) return installed()(over, request, client);
  return presentBuddyListPicker(over, request, client);
}

std::vector<PickedItem> withPartyFirst(const std::string& party, const std::vector<PickedItem>& picked) {
  // Reduces either kind of item to an id. A null contact or one without an id gives an empty
  // string.
  auto idOf = [](const PickedItem& item) -> std::string {
    if (const auto* text = std::get_if<std::string>(&item)) return *text;
    const auto& contact = std::get<std::shared_ptr<NgnContact>>(item);
    return contact ? contact->zevriId().value_or("") : std::string();
  };
  std::vector<PickedItem> members;
  auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(party);
  members.emplace_back(contact ? contact
                               : NgnContact::initWithZEVRIUser(party, std::string(), std::string(), std::string(),
                                                               std::nullopt));
  // The party already leads the list, so picks with its id are dropped. With party "1003" and
  // picks "1003" and "1004", the result is the contact for 1003 followed by "1004".
  for (const auto& item : picked)
    if (idOf(item) != party) members.push_back(item);
  return members;
}

}  // namespace chat
