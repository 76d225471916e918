// What tells a received message's sender that the message is kept: the 200
// to a SIP MESSAGE, or the XMPP "delivered" receipt with the chat stream's
// acknowledgement. The history gives it only once the message's row is
// committed (NgnHistoryService::addReceivedEvent), so a crash can lose
// nothing that was confirmed. A message that cannot be stored is refused
// (the sender is told) where the sender waits for the answer; otherwise it
// waits, unconfirmed, until it can be stored (a chat server with stream
// management keeps it meanwhile, and delivers it again after a crash).
//
// Threads: confirm and refuse may be called from any thread; the first of
// them settles it, later calls do nothing.
// Ownership: shared; made by the receiving side (the SIP bridge, the message
// manager), carried by the messaging event ("confirmation") and held by the
// history until the row is committed. Dropped unsettled it does nothing:
// the SIP stack answers an unanswered request itself, the chat server
// delivers an unacknowledged message again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class NgnDeliveryConfirmation {
 public:
  // `senderWaits`: the sender waits for this answer (a SIP MESSAGE's
  // transaction), so a message that cannot be stored is refused at once;
  // otherwise (a chat receipt, which comes whenever it comes) it may wait.
  NgnDeliveryConfirmation(std::function<void()> confirm, std::function<void()> refuse, bool senderWaits)
      : confirm_(std::move(confirm)), refuse_(std::move(refuse)), senderWaits_(senderWaits) {}

  static std::shared_ptr<NgnDeliveryConfirmation> make(std::function<void()> confirm, std::function<void()> refuse,
                                                       bool senderWaits) {
    return std::make_shared<NgnDeliveryConfirmation>(std::move(confirm), std::move(refuse), senderWaits);
  }

  // The message is stored: its sender is told.
  void confirm() { settle(confirm_, Outcome::Confirmed); }
  // The message could not be stored: its sender is told so (or its server
  // keeps it, to deliver it again).
  void refuse() { settle(refuse_, Outcome::Refused); }
  bool senderWaits() const { return senderWaits_; }
  bool settled() const { return settled_.load(); }
  // How it was settled: the message was kept (confirmed) or refused.
  enum class Outcome { Pending, Confirmed, Refused };
  Outcome outcome() const { return outcome_.load(); }

 private:
  // What the actions hold (a SIP session, a stream's hold) goes with them.
  void settle(std::function<void()>& action, Outcome outcome) {
    if (settled_.exchange(true)) return;
    outcome_ = outcome;
    std::function<void()> chosen = std::move(action);
    confirm_ = nullptr;
    refuse_ = nullptr;
    if (chosen) chosen();
  }

  std::function<void()> confirm_, refuse_;
  const bool senderWaits_;
  std::atomic<bool> settled_{false};
  std::atomic<Outcome> outcome_{Outcome::Pending};
};
