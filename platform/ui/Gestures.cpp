/*
 * Turns touches into gesture states and calls the registered targets as those states change.
 * handleTouch records the touch and passes it to the subclass hooks, which judge it and call
 * setState. setState consults the delegate, holds recognition back while a required recogniser is
 * still Possible, tells waiting recognisers the outcome and fires. Tap and long press also use a
 * run loop timer, so their state can change with no touch arriving. Pinch and rotation are driven
 * through beginWith, changeTo and finish instead, which use the same setState.
 */
#include "platform/ui/Gestures.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/MainThread.h"

namespace platform::ui {

static double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

GestureRecognizer::~GestureRecognizer() { timer_.cancel(); }

RunLoop& GestureRecognizer::loop() const { return RunLoop::main(); }

void GestureRecognizer::setEnabled(bool e) {
  enabled_ = e;
  // Targets hear of the cancellation through setState, so they can undo a gesture in progress.
  if (!e && isRecognizing()) setState(State::Cancelled);
}

Point GestureRecognizer::locationInView(const View* v) const { return lastTouch_.locationInView(v); }

void GestureRecognizer::handleTouch(const Touch& t) {
  UI_MAIN_THREAD();
  if (!enabled_) return;
  // Stored before the hooks run, because targets fired from them read the location from
  // lastTouch_.
  lastTouch_ = t;
  switch (t.phase) {
    case Touch::Phase::Began:
      if (state_ != State::Possible && !waiting_) {
        // A new gesture begins after a finished one.
        timer_.cancel();
        state_ = State::Possible;
        reset();
      }
      touching_ = true;
      firstTouch_ = t;
      if (state_ == State::Possible) began(t);
      break;
    case Touch::Phase::Moved:
    case Touch::Phase::Stationary:
      if (state_ == State::Possible || state_ == State::Began || state_ == State::Changed) moved(t);
      break;
    case Touch::Phase::Ended:
      // Cleared before ended(), so a target called for Ended sees numberOfTouches() as 0.
      touching_ = false;
      if (state_ == State::Possible || state_ == State::Began || state_ == State::Changed) ended(t);
      break;
    case Touch::Phase::Cancelled:
      touching_ = false;
      timer_.cancel();
      if (state_ == State::Possible)
        state_ = State::Failed;
      else if (state_ == State::Began || state_ == State::Changed)
        cancelled(t);
      break;
  }
}

void GestureRecognizer::setState(State s) {
  if (s == State::Began || s == State::Ended) {
    // The delegate and the required recognisers are consulted only when leaving Possible; a
    // gesture that already began ends without asking again.
    if (state_ == State::Possible) {
      if (delegate_ && !delegate_->gestureRecognizerShouldBegin(*this)) {
        s = State::Failed;
      } else {
        for (auto& w : requiredToFail_) {
          auto other = w.lock();
          if (other && other->state_ == State::Possible) {
            waiting_ = true;
            other->waiters_.push_back(this);
          }
        }
        // state_ stays Possible while waiting; otherResolved finishes the job later.
        if (waiting_) return;
      }
    }
  }
  state_ = s;
  if (s == State::Failed || s == State::Ended || s == State::Began) {
    // Moved to a local first, so the list is already empty when the waiters' targets run and each
    // entry is told once.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto* w : waiters) w->otherResolved(this, s == State::Failed);
  }
  if (s != State::Failed && s != State::Possible) fire();
}

void GestureRecognizer::otherResolved(GestureRecognizer* other, bool failed) {
  if (!waiting_) return;
  for (auto& w : requiredToFail_) {
    auto o = w.lock();
    if (o && o.get() != other && o->state_ == State::Possible) return;  // still waiting
  }
  waiting_ = false;
  // The other recogniser won, so this one gives up: a single tap that requires a double tap to
  // fail ends here when the double tap succeeds.
  if (!failed) {
    state_ = State::Failed;
    return;
  }
  // A held-back recognition completes as Ended directly, even if Began was what it asked for.
  state_ = State::Ended;
  fire();
}

void GestureRecognizer::fire() {
  // A target may drop the last reference to this recogniser or edit its target list, so both are
  // held here for the loop. shared_from_this() needs the object to be owned by a shared_ptr.
  auto keep = shared_from_this();
  auto targets = targets_;
  for (auto& t : targets) t(*this);
}

void GestureRecognizer::failAfter(double seconds) {
  timer_.cancel();
  // The weak pointer keeps a pending timer from extending the recogniser's life.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = loop().postAfter(platform::seconds(seconds), [weak] {
    if (auto self = weak.lock())
      if (self->state_ == State::Possible && !self->waiting_) self->setState(State::Failed);
  });
}

void GestureRecognizer::resetIfFinished() {
  if (waiting_) return;
  if (state_ == State::Ended || state_ == State::Cancelled || state_ == State::Failed) {
    state_ = State::Possible;
    timer_.cancel();
    reset();
  }
}

// ---- tap -------------------------------------------------------------------------

void TapGestureRecognizer::began(const Touch& t) {
  // A further tap arrived in time, so the timeout set by the previous lift must not fail the
  // sequence.
  timer_.cancel();
  if (t.fingers != numberOfTouchesRequired) setState(State::Failed);
}

void TapGestureRecognizer::moved(const Touch& t) {
  if (distance(t.location, firstTouch_.location) > 10) setState(State::Failed);
}

void TapGestureRecognizer::ended(const Touch& t) {
  // With two taps required, tapCount 1 starts the timeout below, 2 recognises and 3 fails.
  if (distance(t.location, firstTouch_.location) > 10 || t.tapCount > numberOfTapsRequired) {
    setState(State::Failed);
  } else if (t.tapCount == numberOfTapsRequired) {
    setState(State::Ended);
  } else {
    failAfter(0.35);  // waits for the next tap of the sequence
  }
}

// ---- long press ------------------------------------------------------------------

void LongPressGestureRecognizer::began(const Touch& t) {
  if (t.fingers != numberOfTouchesRequired) return setState(State::Failed);
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // The press is recognised by this timer while the finger is still down; lifting or straying too
  // far first cancels it.
  timer_ = loop().postAfter(platform::seconds(minimumPressDuration), [weak, this] {
    if (auto self = weak.lock())
      if (state() == State::Possible) setState(State::Began);
  });
}

void LongPressGestureRecognizer::moved(const Touch& t) {
  if (state() == State::Possible) {
    if (distance(t.location, firstTouch_.location) > allowableMovement) {
      timer_.cancel();
      setState(State::Failed);
    }
  } else {
    // Once the press has begun, allowableMovement no longer applies and movement of any length is
    // reported.
    setState(State::Changed);
  }
}

void LongPressGestureRecognizer::ended(const Touch&) {
  timer_.cancel();
  setState(state() == State::Possible ? State::Failed : State::Ended);
}

// ---- pan ---------------------------------------------------------------------------

void PanGestureRecognizer::began(const Touch& t) {
  offset_ = {};
  lastDelta_ = {};
  lastDt_ = 0;
  // Speeds are timed by the run loop's clock, when touches are handled.
  lastTime_ = loop().clock().now();
  if (t.fingers < minimumNumberOfTouches || t.fingers > maximumNumberOfTouches) setState(State::Failed);
}

void PanGestureRecognizer::moved(const Touch& t) {
  TimePoint now = loop().clock().now();
  lastDt_ = std::chrono::duration<double>(now - lastTime_).count();
  lastTime_ = now;
  lastDelta_ = {t.location.x - t.previousLocation.x, t.location.y - t.previousLocation.y};
  if (state() == State::Possible) {
    // The 10 points of slack are not subtracted: translationInView measures from the first touch,
    // so the first report already holds them.
    if (distance(t.location, firstTouch_.location) >= 10) setState(State::Began);
  } else {
    setState(State::Changed);
  }
}

void PanGestureRecognizer::ended(const Touch&) { setState(state() == State::Possible ? State::Failed : State::Ended); }

Point PanGestureRecognizer::translationInView(const View* v) const {
  if (!v && view()) v = view()->superview();
  Point a = firstTouch_.locationInView(v);
  Point b = lastTouch_.locationInView(v);
  return {b.x - a.x + offset_.x, b.y - a.y + offset_.y};
}

void PanGestureRecognizer::setTranslation(Point t, const View* v) {
  Point cur = translationInView(v);
  // Shifts the offset so that the current reading becomes t. After a drag of 30, setting 0 makes
  // the offset -30, and 5 more points then read as 35 - 30 = 5.
  offset_ = {offset_.x + t.x - cur.x, offset_.y + t.y - cur.y};
}

Point PanGestureRecognizer::velocityInView(const View*) const {
  // With no measurable time since the previous step the speed reads as zero, which avoids a
  // division by zero.
  if (lastDt_ <= 0) return {};
  return {lastDelta_.x / lastDt_, lastDelta_.y / lastDt_};
}

// ---- swipe --------------------------------------------------------------------------

void SwipeGestureRecognizer::ended(const Touch& t) {
  double dx = t.location.x - firstTouch_.location.x;
  double dy = t.location.y - firstTouch_.location.y;
  unsigned d = 0;
  // A swipe is judged only on lifting, by its longer axis, with a tie going to the horizontal. dx
  // = -80, dy = 20 gives Left.
  if (std::fabs(dx) >= std::fabs(dy) && std::fabs(dx) >= 50) d = dx > 0 ? Right : Left;
  if (std::fabs(dy) > std::fabs(dx) && std::fabs(dy) >= 50) d = dy > 0 ? Down : Up;
  // `direction` is a bit mask, so Left | Right accepts both; d stays 0 for a drag under 50 points
  // and fails.
  setState((d & direction) ? State::Ended : State::Failed);
}

// ---- pinch and rotation ---------------------------------------------------------------

bool TwoFingerGestureRecognizer::beginAt(Point location) { return beginWith(location, restingValue()); }

bool TwoFingerGestureRecognizer::beginWith(Point location, double value) {
  UI_MAIN_THREAD();
  if (!isEnabled()) return false;
  if (isTracking()) finish(true);
  // Back to Possible, so that the Began below goes through the delegate check.
  resetIfFinished();
  lastTouch_ = Touch{};
  lastTouch_.location = lastTouch_.previousLocation = location;
  lastTouch_.fingers = 2;
  lastTouch_.window = view() ? view()->window() : nullptr;
  firstTouch_ = lastTouch_;
  lastStep_ = loop().clock().now();
  // Stored before setState, so targets read the starting value instead of the last gesture's.
  store(value, 0);
  setState(State::Began);
  // Not tracking here means recognition was refused or held back, or a target already stopped it.
  if (isTracking()) return true;
  resetIfFinished();
  return false;
}

void TwoFingerGestureRecognizer::changeTo(double value) {
  UI_MAIN_THREAD();
  if (!isTracking()) return;
  TimePoint now = loop().clock().now();
  double dt = std::chrono::duration<double>(now - lastStep_).count();
  lastStep_ = now;
  // Taken before store() overwrites the current value. Scale 1 to 1.5 in 0.25 s gives a velocity
  // of 0.5 / 0.25 = 2.
  double change = value - current();
  store(value, dt > 0 ? change / dt : change);
  setState(State::Changed);
}

void TwoFingerGestureRecognizer::finish(bool cancelled) {
  UI_MAIN_THREAD();
  if (!isTracking()) return;
  setState(cancelled ? State::Cancelled : State::Ended);
  resetIfFinished();
}

void TwoFingerGestureRecognizer::simulate(const std::vector<double>& values, Point location) {
  if (values.empty() || !beginWith(location, values.front())) return;
  // A target may end the gesture midway, for example by disabling the recogniser; the loop then
  // stops and finish() does nothing.
  for (size_t i = 1; i < values.size() && isTracking(); ++i) changeTo(values[i]);
  finish();
}

}  // namespace platform::ui
