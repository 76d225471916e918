// Forwarding one chat message to people chosen in the contact picker: one
// contact gets a copy and a confirmation; several (typed ids or contacts)
// get one new room that receives the message once. The chat screen (for the
// bubble's "Forward") and the media viewers present it over themselves.
//
// Threads: main thread only.
// Ownership: the asking screen keeps the ForwardPicker while its picker is
// on screen (the picker answers through a plain reference to it); the
// ForwardPicker holds a plain reference to that screen.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "iPad/UI/navigation/ContactPicker.h"
#include "platform/ui/ViewController.h"

class NgnContact;
class NgnHistorySMSEvent;

namespace chat {

// Confirms a copy sent to one contact (after the picker is gone).
using ForwardConfirmation = std::function<void(const std::shared_ptr<NgnContact>&)>;

// The success overlay "Forward sucessfully to <name>".
void showForwardSuccess(const std::shared_ptr<NgnContact>& contact);

// Dismisses what `screen` presents (the picker), then forwards `message`:
// one contact gets a copy and `confirm`; two or more get one new room.
// No contact forwards nothing.
void forwardToContacts(platform::ui::ViewController& screen, const std::shared_ptr<NgnHistorySMSEvent>& message,
                       const std::vector<std::shared_ptr<NgnContact>>& contacts, ForwardConfirmation confirm);

class ForwardPicker : public navigation::ContactPickerClient {
 public:
  ForwardPicker(platform::ui::ViewController& over, std::shared_ptr<NgnHistorySMSEvent> message,
                ForwardConfirmation confirm = showForwardSuccess);
  // Presents the contact picker: ticks choose, Done sends once.
  void present();
  const std::shared_ptr<NgnHistorySMSEvent>& message() const { return message_; }

  void shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>& contact) override;
  void shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) override;
  void dismissContactView() override;

 private:
  platform::ui::ViewController& over_;
  std::shared_ptr<NgnHistorySMSEvent> message_;
  ForwardConfirmation confirm_;
  platform::ui::ViewControllerPtr picker_;
};

}  // namespace chat
