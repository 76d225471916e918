#include "platform/RunLoop.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Log.h"

namespace platform {

namespace {

// Static initialisation runs on the process's main thread, before main().
const std::thread::id kProcessMainThread = std::this_thread::get_id();

// How long a virtual-clock loop with nothing to do sleeps between checks for
// clock moves made by other threads.
constexpr auto kVirtualPoll = std::chrono::milliseconds(10);
// Longest real-time wait of runUntil on a virtual clock for posts from other
// threads once no timer remains before its deadline.
constexpr auto kVirtualIdleCap = std::chrono::seconds(10);
// How often runUntil looks at its predicate while nothing is posted.
constexpr auto kPredicatePoll = std::chrono::milliseconds(5);

}  // namespace

struct DelayedHandle::State {
  std::mutex mutex;
  RunLoop::Job job;
  bool cancelled = false;
  bool started = false;
};

bool DelayedHandle::cancel() {
  if (!state_) return false;
  RunLoop::Job dropped;  // destroyed outside the lock: it may own anything
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->started || state_->cancelled) return false;
    state_->cancelled = true;
    dropped = std::move(state_->job);
  }
  return true;
}

bool DelayedHandle::isPending() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->cancelled && !state_->started;
}

struct RunLoop::Impl {
  using TimerKey = std::pair<TimePoint, uint64_t>;  // due time, then scheduling order

  std::mutex mutex;
  std::condition_variable cv;
  // Each posted job with the time it was posted: a timer that fell due
  // before a job was posted runs before it.
  struct Posted {
    TimePoint at;
    Job job;
  };
  std::deque<Posted> posted;
  std::map<TimerKey, std::shared_ptr<DelayedHandle::State>> timers;
  uint64_t nextSeq = 0;
  bool stopRequested = false;
  // Set once the loop has been replaced as main: later posts are dropped
  // (with one log line) instead of piling up where nothing runs them.
  bool retired = false;
  bool retiredPostLogged = false;
  std::atomic<std::thread::id> owner{};
  std::shared_ptr<Clock> ownedClock;

  bool runOne(Clock& clock);

  // Drops cancelled timers at the front and returns the first live due time.
  // mutex held.
  std::optional<TimePoint> nextDueLocked() {
    while (!timers.empty()) {
      auto it = timers.begin();
      bool dead;
      {
        std::lock_guard<std::mutex> l(it->second->mutex);
        dead = it->second->cancelled || it->second->started;
      }
      if (!dead) return it->first.first;
      timers.erase(it);
    }
    return std::nullopt;
  }

  // Moves every pending job and timer out (the caller destroys them outside
  // any lock).
  std::pair<std::deque<Posted>, decltype(timers)> takeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    return {std::exchange(posted, {}), std::exchange(timers, {})};
  }
};

// Runs one ready item: the oldest posted job, unless the earliest due timer
// fell due before that job was posted. Jobs that keep posting more (frames
// that each take longer than the frame interval) would otherwise hold every
// timer back for as long as they go on. Returns false when nothing was ready.
bool RunLoop::Impl::runOne(Clock& clock) {
  Impl& impl = *this;
  std::thread::id none;
  impl.owner.compare_exchange_strong(none, std::this_thread::get_id());
  while (true) {
    RunLoop::Job job;
    std::shared_ptr<DelayedHandle::State> state;
    {
      TimePoint now = clock.now();
      std::lock_guard<std::mutex> lock(impl.mutex);
      bool timerDue = !impl.timers.empty() && impl.timers.begin()->first.first <= now;
      if (!impl.posted.empty() && !(timerDue && impl.timers.begin()->first.first < impl.posted.front().at)) {
        job = std::move(impl.posted.front().job);
        impl.posted.pop_front();
      } else if (timerDue) {
        state = std::move(impl.timers.begin()->second);
        impl.timers.erase(impl.timers.begin());
      } else {
        return false;
      }
    }
    if (state) {
      std::lock_guard<std::mutex> l(state->mutex);
      if (state->cancelled || state->started) continue;
      state->started = true;
      job = std::move(state->job);
    }
    job();
    return true;
  }
}

RunLoop::RunLoop(Clock& clock) : clock_(clock), impl_(std::make_unique<Impl>()) {}

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(*clock), impl_(std::make_unique<Impl>()) {
  impl_->ownedClock = std::move(clock);
}

RunLoop::~RunLoop() {
  auto pending = impl_->takeAll();
  pending.first.clear();
  pending.second.clear();
}

namespace {

struct MainSlot {
  std::mutex mutex;
  std::shared_ptr<RunLoop> current;
  // Loops replaced by setMain/resetMain stay allocated (emptied) so that
  // references handed out by main() never dangle.
  std::vector<std::shared_ptr<RunLoop>> retired;
};

MainSlot& mainSlot() {
  static MainSlot* slot = new MainSlot;  // never destroyed: used until exit
  return *slot;
}

}  // namespace

RunLoop& RunLoop::main() {
  MainSlot& slot = mainSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.current) {
    slot.current = std::make_shared<RunLoop>();
    slot.current->impl_->owner.store(kProcessMainThread);
  }
  return *slot.current;
}

void RunLoop::setMain(std::shared_ptr<RunLoop> loop) {
  MainSlot& slot = mainSlot();
  std::shared_ptr<RunLoop> old;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    old = std::exchange(slot.current, std::move(loop));
    if (old) slot.retired.push_back(old);
  }
  if (old) {
    {
      std::lock_guard<std::mutex> lock(old->impl_->mutex);
      old->impl_->retired = true;
    }
    old->impl_->takeAll();  // jobs of the old loop are dropped here
  }
}

void RunLoop::resetMain() { setMain(nullptr); }

namespace {
// Decides under the loop's lock whether a post goes to a retired loop; the
// one log line is written after the lock is released.
struct RetiredCheck {
  bool drop = false;
  bool log = false;
  RetiredCheck(bool retired, bool& logged) : drop(retired), log(retired && !logged) {
    if (log) logged = true;
  }
  void report() const {
    if (log) log::line("RunLoop: dropping jobs posted to a loop that is no longer the main loop");
  }
};
}  // namespace

void RunLoop::post(Job job) {
  if (!job) return;
  TimePoint at = clock_.now();
  std::optional<RetiredCheck> check;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    check.emplace(impl_->retired, impl_->retiredPostLogged);
    if (!check->drop) impl_->posted.push_back({at, std::move(job)});
  }
  check->report();  // a dropped job is destroyed on return, outside the lock
  impl_->cv.notify_all();
}

DelayedHandle RunLoop::postAfter(Duration delay, Job job) {
  return postAt(clock_.now() + std::max(delay, Duration::zero()), std::move(job));
}

DelayedHandle RunLoop::postAt(TimePoint when, Job job) {
  auto state = std::make_shared<DelayedHandle::State>();
  if (!job) {
    state->cancelled = true;
    return DelayedHandle(state);
  }
  state->job = std::move(job);
  std::optional<RetiredCheck> check;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    check.emplace(impl_->retired, impl_->retiredPostLogged);
    if (check->drop) {
      state->cancelled = true;
      job = std::move(state->job);  // destroyed on return, outside the lock
    } else {
      impl_->timers.emplace(Impl::TimerKey{when, impl_->nextSeq++}, state);
    }
  }
  check->report();
  impl_->cv.notify_all();
  return DelayedHandle(state);
}

bool RunLoop::isCurrent() const {
  std::thread::id owner = impl_->owner.load();
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void RunLoop::bindToCurrentThread() { impl_->owner.store(std::this_thread::get_id()); }

void RunLoop::run() {
  Impl& impl = *impl_;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      if (impl.stopRequested) {
        impl.stopRequested = false;
        return;
      }
    }
    if (impl.runOne(clock_)) continue;
    std::unique_lock<std::mutex> lock(impl.mutex);
    if (impl.stopRequested || !impl.posted.empty()) continue;
    std::optional<TimePoint> due = impl.nextDueLocked();
    if (clock_.isVirtual()) {
      impl.cv.wait_for(lock, kVirtualPoll);
    } else if (due) {
      impl.cv.wait_until(lock, *due);
    } else {
      impl.cv.wait(lock);
    }
  }
}

void RunLoop::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopRequested = true;
  }
  impl_->cv.notify_all();
}

size_t RunLoop::runUntilIdle() {
  size_t count = 0;
  while (impl_->runOne(clock_)) ++count;
  return count;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, Duration timeout) {
  Impl& impl = *impl_;
  const TimePoint deadline = clock_.now() + std::max(timeout, Duration::zero());
  auto* virtualClock = dynamic_cast<VirtualClock*>(&clock_);
  // Real time bound for waiting on other threads when the clock is virtual.
  const auto realDeadline =
      std::chrono::steady_clock::now() +
      std::min<std::chrono::steady_clock::duration>(std::max(timeout, Duration::zero()), kVirtualIdleCap);
  while (true) {
    if (predicate()) return true;
    if (impl.runOne(clock_)) continue;
    std::unique_lock<std::mutex> lock(impl.mutex);
    if (!impl.posted.empty()) continue;
    std::optional<TimePoint> due = impl.nextDueLocked();
    if (virtualClock) {
      if (due && *due <= deadline) {
        lock.unlock();
        virtualClock->advanceTo(*due);
        continue;
      }
      // Nothing left in virtual time before the deadline: give other
      // threads (real time) a chance to post.
      if (std::chrono::steady_clock::now() < realDeadline) {
        impl.cv.wait_until(lock, std::min(realDeadline, std::chrono::steady_clock::now() + kVirtualPoll));
        continue;
      }
      lock.unlock();
      virtualClock->advanceTo(deadline);
      while (!predicate() && impl.runOne(clock_)) {
      }
      return predicate();
    }
    TimePoint now = clock_.now();
    if (now >= deadline) {
      lock.unlock();
      return predicate();
    }
    // The predicate may also turn true through other threads without a
    // post, so it is looked at again every few milliseconds.
    TimePoint wake = std::min(due ? std::min(*due, deadline) : deadline, now + kPredicatePoll);
    if (clock_.isVirtual()) {
      impl.cv.wait_for(lock, kVirtualPoll);
    } else {
      impl.cv.wait_until(lock, wake);
    }
  }
}

void RunLoop::advance(Duration d) {
  auto* virtualClock = dynamic_cast<VirtualClock*>(&clock_);
  if (!virtualClock) {
    log::line("RunLoop::advance called on a loop with a real clock; running what is ready");
    runUntilIdle();
    return;
  }
  const TimePoint target = virtualClock->now() + std::max(d, Duration::zero());
  while (true) {
    runUntilIdle();
    std::optional<TimePoint> due;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      due = impl_->nextDueLocked();
    }
    if (!due || *due > target) break;
    virtualClock->advanceTo(*due);
  }
  virtualClock->advanceTo(target);
  runUntilIdle();
}

size_t RunLoop::pendingTimers() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  for (const auto& [key, state] : impl_->timers) {
    std::lock_guard<std::mutex> l(state->mutex);
    if (!state->cancelled && !state->started) ++n;
  }
  return n;
}

size_t RunLoop::pendingJobs() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->posted.size();
}

// ---- Timer

namespace {
// Repeating timers fire at most this often, so a zero interval cannot spin.
constexpr Duration kMinRepeatInterval = std::chrono::microseconds(100);
}  // namespace

Timer::Timer(Duration interval, bool repeats, Callback callback, RunLoop& loop)
    : interval_(repeats ? std::max(interval, kMinRepeatInterval) : std::max(interval, Duration::zero())),
      repeats_(repeats),
      callback_(std::move(callback)),
      loop_(loop) {}

Timer::~Timer() { invalidate(); }

std::shared_ptr<Timer> Timer::scheduled(Duration interval, bool repeats, Callback callback, RunLoop& loop) {
  std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(callback), loop));
  timer->schedule();
  return timer;
}

void Timer::schedule() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_.load()) return;
  nextFire_ = loop_.clock().now() + interval_;
  arm();
}

void Timer::arm() {
  // The job holds the timer: the loop keeps a valid timer alive.
  pending_ = loop_.postAt(nextFire_, [self = shared_from_this()] { self->onDue(); });
}

void Timer::onDue() {
  if (!valid_.load()) return;
  if (callback_) callback_(*this);
  if (!repeats_) {
    invalidate();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_.load()) return;
  // Next fire on the original grid; fires missed by a late real-clock loop
  // are skipped rather than bunched.
  TimePoint now = loop_.clock().now();
  nextFire_ += interval_;
  if (nextFire_ <= now) {
    auto missed = (now - nextFire_) / interval_ + 1;
    nextFire_ += interval_ * missed;
  }
  arm();
}

void Timer::invalidate() {
  valid_.store(false);
  DelayedHandle pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending = std::move(pending_);
  }
  pending.cancel();
}

void Timer::fire() {
  if (!valid_.load()) return;
  if (callback_) callback_(*this);
  if (!repeats_) invalidate();
}

}  // namespace platform
