#include "iPad/UI/chat/ForwardPicker.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/ui/ReadyMade.h"

namespace chat {

namespace ui = platform::ui;

void showForwardSuccess(const std::shared_ptr<NgnContact>& contact) {
  if (!contact) return;
  ui::ProgressOverlay::showSuccess(platform::Bundle::main().localizedString("Forward sucessfully to") + " " +
                                   contact->displayName().value_or(""));
}

void forwardToContacts(ui::ViewController& screen, const std::shared_ptr<NgnHistorySMSEvent>& message,
                       const std::vector<std::shared_ptr<NgnContact>>& contacts, ForwardConfirmation confirm) {
  if (!message) return;
  // The picker goes first; what follows runs once it is gone.
  auto afterPicker = [&screen](std::function<void()> next) {
    if (screen.presentedViewController())
      screen.dismissViewController(true, std::move(next));
    else
      next();
  };
  if (contacts.size() == 1) {
    auto contact = contacts.front();
    iTulvexMessageManager::forwardMessage(message, contact->zevriId().value_or(""));
    afterPicker([contact, confirm = std::move(confirm)] {
      if (confirm) confirm(contact);
    });
    return;
  }
  // Several people (or none): one new room gets the message once.
  afterPicker([contacts, message] {
    if (contacts.empty()) return;
    auto& navigation = navigation::ScreenNavigation::current();
    std::vector<navigation::PickedItem> members(contacts.begin(), contacts.end());
    navigation.createRoom(members);
    navigation.setForwardedMessage(message);
  });
}

ForwardPicker::ForwardPicker(ui::ViewController& over, std::shared_ptr<NgnHistorySMSEvent> message,
                             ForwardConfirmation confirm)
    : over_(over), message_(std::move(message)), confirm_(std::move(confirm)) {}

void ForwardPicker::present() {
  navigation::ContactPickerRequest request;
  request.showBack = true;
  request.showDone = true;
  request.multiSelect = true;
  picker_ = navigation::presentContactPicker(over_, request, *this);
}

// A tap only ticks or unticks the person (the picker does that); Done sends.
void ForwardPicker::shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>&) {}

void ForwardPicker::shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) {
  // Done tapped again while the picker leaves sends no second copy.
  if (!picker_) return;
  std::vector<std::shared_ptr<NgnContact>> contacts;
  for (const auto& item : picked) {
    if (const auto* c = std::get_if<std::shared_ptr<NgnContact>>(&item)) {
      if (*c) contacts.push_back(*c);
      continue;
    }
    // A typed id: its contact when known, so the confirmation shows a name.
    const auto& id = std::get<std::string>(item);
    if (id.empty()) continue;
    auto known = NgnEngine::getInstance()->getContactByPhoneNumber(id);
    contacts.push_back(known ? known
                             : NgnContact::initWithZEVRIUser(id, std::string(), id, std::string(), std::nullopt));
  }
  picker_.reset();
  forwardToContacts(over_, message_, contacts, confirm_);
}

void ForwardPicker::dismissContactView() {
  picker_.reset();
  if (over_.presentedViewController()) over_.dismissViewController(true);
}

}  // namespace chat
