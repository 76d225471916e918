/*
 * Passes a request for contacts to whichever presenter applies at the moment of the call, and puts
 * together the member list when a one-to-one chat grows into a room.
 */
#include "iPad/UI/navigation/ContactPicker.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/navigation/ScreenNavigation.h"

namespace navigation {

namespace {

ContactPickerPresenter& installed() {
  // Made on first use, so a presenter can be installed even during static initialisation. It
  // starts empty, which counts as none installed.
  static ContactPickerPresenter presenter;
  return presenter;
}

}  // namespace

void setContactPickerPresenter(ContactPickerPresenter presenter) { installed() = std::move(presenter); }

platform::ui::ViewControllerPtr presentContactPicker(platform::ui::ViewController& over,
                                                      const ContactPickerRequest& request,
                                                      ContactPickerClient& client) {
  if (installed()) return installed()(over, request, client);
  // With no shell up, this navigation returns null and never calls the client.
  return ScreenNavigation::current().pickContacts(over, request, client);
}

std::vector<PickedItem> withPartyFirst(const std::string& party, const std::vector<PickedItem>& picked) {
  // A text item is itself the id. A null contact, or one without an id, yields an empty string.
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
  // Party "a" with picks b, a, c gives a, b, c. Only the party is filtered out; other repeats
  // stay.
  for (const auto& item : picked)
    if (idOf(item) != party) members.push_back(item);
  return members;
}

}  // namespace navigation
