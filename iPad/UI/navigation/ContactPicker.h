// How the screens ask for contacts: the conversation list (compose, new
// chat when forwarding), the chat screen and the group settings (add
// participants), a call page (invite) hand a request and themselves to the
// presenter installed here (else the navigation's, the shell's contact
// picker), which shows the picker modally over the asking screen and answers
// through ContactPickerClient.
//
// Threads: main thread only.
// Ownership: the presenter returns the picker screen it presented; the
// asking screen keeps it until it dismisses it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/ui/ViewController.h"

class NgnContact;

namespace navigation {


struct ContactPickerRequest {
  bool showBack = true;
  bool showDone = true;
  // Several contacts may be picked (else a tap picks one).
  bool multiSelect = false;
  // Adding people to a conversation: those already in it are not offered.
  bool addGroupParticipant = false;
  std::vector<std::shared_ptr<NgnContact>> listInvited;
  // Slides in (else appears at once).
  bool animated = false;
};

class ContactPickerClient {
 public:
  virtual ~ContactPickerClient() = default;
  // A tapped contact (single-contact mode).
  virtual void shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>&) {}
  // Done with the picked items.
  virtual void shouldContinueWithMultiContact(const std::vector<PickedItem>& picked) = 0;
  // Back: nothing picked.
  virtual void dismissContactView() = 0;
};

using ContactPickerPresenter = std::function<platform::ui::ViewControllerPtr(
    platform::ui::ViewController& over, const ContactPickerRequest& request, ContactPickerClient& client)>;

// Installs the presenter (null: the navigation's, which shows the buddy
// list's picker switched to single or multiple choice once on screen).
void setContactPickerPresenter(ContactPickerPresenter presenter);
// Presents the picker over `over` and returns it.
platform::ui::ViewControllerPtr presentContactPicker(platform::ui::ViewController& over,
                                                      const ContactPickerRequest& request,
                                                      ContactPickerClient& client);

// The people of a new room made from the one-to-one chat with `party`: the
// party first (its contact, else a contact made for its id), then the picked
// items that are not the party, in their order.
std::vector<PickedItem> withPartyFirst(const std::string& party, const std::vector<PickedItem>& picked);

}  // namespace navigation
