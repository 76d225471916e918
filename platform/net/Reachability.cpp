/*
 * Supplies the default-route watch and a hand-driven one. forDefaultRoute() asks an installed
 * factory first and falls back to the kernel watch when there is none. ManualReachability keeps
 * its data in a shared State under one mutex: setFlags() stores the new value and posts a job to
 * the scheduled loop, and that job takes the callback out of the State when it runs.
 */
#include "platform/net/Reachability.h"

#include <mutex>

#include "platform/RunLoop.h"

namespace platform::net {

namespace {
std::mutex gFactoryMutex;
Reachability::Factory gFactory;
}  // namespace

std::unique_ptr<Reachability> Reachability::forDefaultRoute(std::string* error) {
  // Copied under the lock but called outside it, so a factory may itself call setFactory() without
  // deadlocking on the non-recursive mutex.
  Factory factory;
  {
    std::lock_guard<std::mutex> guard(gFactoryMutex);
    factory = gFactory;
  }
  if (factory) return factory(error);
  return NetlinkReachability::create(std::nullopt, error);
}

void Reachability::setFactory(Factory factory) {
  std::lock_guard<std::mutex> guard(gFactoryMutex);
  gFactory = std::move(factory);
}

// ---- ManualReachability -----------------------------------------------------

struct ManualReachability::State : std::enable_shared_from_this<State> {
  std::mutex mutex;
  uint32_t flags = 0;
  bool readable = true;
  bool scheduleFails = false;
  Callback callback;
  RunLoop* loop = nullptr;
  // Bumped by every (un)schedule so jobs queued for an earlier schedule drop.
  uint64_t generation = 0;
};

ManualReachability::ManualReachability(uint32_t flags) : state_(std::make_shared<State>()) { state_->flags = flags; }

ManualReachability::~ManualReachability() { unscheduleFromRunLoop(); }

void ManualReachability::setCallback(Callback callback) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->callback = std::move(callback);
}

bool ManualReachability::scheduleWithRunLoop(RunLoop& loop, std::string* error) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  // Tested before anything is stored, so a refused call leaves an earlier schedule and its queued
  // jobs as they were.
  if (state_->scheduleFails) {
    if (error) *error = "schedule refused";
    return false;
  }
  state_->loop = &loop;
  ++state_->generation;
  return true;
}

void ManualReachability::unscheduleFromRunLoop() {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->loop = nullptr;
  ++state_->generation;
}

bool ManualReachability::getFlags(uint32_t* flags) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (!state_->readable) return false;
  *flags = state_->flags;
  return true;
}

void ManualReachability::setFlags(uint32_t flags) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  if (flags == state_->flags) return;
  state_->flags = flags;
  if (!state_->loop) return;
  // A weak pointer, so a queued job doesn't keep the state alive once the watch is gone.
  std::weak_ptr<State> weak = state_;
  uint64_t generation = state_->generation;
  state_->loop->post([weak, generation, flags] {
    auto state = weak.lock();
    if (!state) return;
    Callback callback;
    {
      std::lock_guard<std::mutex> g(state->mutex);
      // Scheduling makes the generation 1, say, and a job is queued with 1; unscheduling and
      // scheduling again makes it 3, so the old job drops although a loop is set.
      if (!state->loop || state->generation != generation) return;
      callback = state->callback;
    }
    // Called with the mutex released, so the callback may use getFlags(), setFlags() or
    // unscheduleFromRunLoop().
    if (callback) callback(flags);
  });
}

void ManualReachability::setReadable(bool readable) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->readable = readable;
}

void ManualReachability::setScheduleFails(bool fails) {
  std::lock_guard<std::mutex> guard(state_->mutex);
  state_->scheduleFails = fails;
}

}  // namespace platform::net
