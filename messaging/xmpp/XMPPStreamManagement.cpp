/*
 * Turns stanzas finished in any order into the one running count the server is told. count()
 * numbers them, handled() advances over unbroken runs, and acknowledgement() writes the result.
 * One mutex guards the counters, and the epoch that reset() raises ties each number to its
 * connection.
 */
#include "messaging/xmpp/XMPPStreamManagement.h"

#include <atomic>

namespace {

class Hold : public XMPPIncomingHold {
 public:
  Hold(std::weak_ptr<XMPPStreamManagement> owner, uint64_t epoch, uint64_t number)
      : owner_(std::move(owner)), epoch_(epoch), number_(number) {}
  void done() override {
    // The exchange lets only the first call through, even when threads race.
    if (done_.exchange(true)) return;
    if (auto owner = owner_.lock()) owner->handled(epoch_, number_);
  }

 private:
  std::weak_ptr<XMPPStreamManagement> owner_;
  uint64_t epoch_, number_;
  std::atomic<bool> done_{false};
};

}  // namespace

void XMPPStreamManagement::reset() {
  std::lock_guard lock(mutex_);
  ++epoch_;
  offered_ = enabled_ = false;
  received_ = inOrder_ = acknowledged_ = 0;
  ahead_.clear();
}

void XMPPStreamManagement::noteFeatures(std::string_view features) {
  std::lock_guard lock(mutex_);
  offered_ = features.find(kNamespace) != std::string_view::npos;
}

bool XMPPStreamManagement::offered() const {
  std::lock_guard lock(mutex_);
  return offered_;
}

void XMPPStreamManagement::enable() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
}

bool XMPPStreamManagement::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

uint64_t XMPPStreamManagement::count() {
  std::lock_guard lock(mutex_);
  return enabled_ ? ++received_ : 0;
}

uint64_t XMPPStreamManagement::epoch() const {
  std::lock_guard lock(mutex_);
  return epoch_;
}

void XMPPStreamManagement::handled(uint64_t epoch, uint64_t number) {
  bool advanced = false;
  {
    std::lock_guard lock(mutex_);
    // A repeat of a number still waiting in ahead_ passes this test, and the set absorbs it.
    if (number == 0 || epoch != epoch_ || number <= inOrder_ || number > received_) return;
    if (number != inOrder_ + 1) {
      ahead_.insert(number);
      return;
    }
    inOrder_ = number;
    // With 1 handled and 3 and 4 waiting, number 2 sets inOrder_ to 2 and this loop carries it to
    // 4.
    while (!ahead_.empty() && *ahead_.begin() == inOrder_ + 1) {
      inOrder_ = *ahead_.begin();
      ahead_.erase(ahead_.begin());
    }
    advanced = true;
  }
  // Runs after mutex_ is released, so a callback that re-enters this object cannot deadlock.
  if (advanced && wake_) wake_();
}

std::shared_ptr<XMPPIncomingHold> XMPPStreamManagement::hold(uint64_t epoch, uint64_t number) {
  return std::make_shared<Hold>(weak_from_this(), epoch, number);
}

std::optional<std::string> XMPPStreamManagement::acknowledgement(bool asked) {
  std::lock_guard lock(mutex_);
  if (!enabled_ || (!asked && inOrder_ == acknowledged_)) return std::nullopt;
  // Kept in full 64 bits, so the comparison above still works after the written h wraps to 0.
  acknowledged_ = inOrder_;
  // h counts modulo 2^32.
  return "<a xmlns=\"" + std::string(kNamespace) + "\" h=\"" + std::to_string(inOrder_ & 0xFFFFFFFFull) + "\"/>";
}

uint64_t XMPPStreamManagement::handledInOrder() const {
  std::lock_guard lock(mutex_);
  return inOrder_;
}
