// Gesture recognisers: tap (taps and fingers), long press (duration and
// allowed movement), pan, swipe, pinch and rotation. The window feeds them the touches
// of the views they are attached to (and of those views' descendants).
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/View.h"

namespace platform::ui {

class GestureRecognizer;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
  virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
  virtual bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) { return false; }
};

class GestureRecognizer : public platform::Object, public std::enable_shared_from_this<GestureRecognizer> {
 public:
  enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer() = default;
  explicit GestureRecognizer(Action action) { addTarget(std::move(action)); }
  ~GestureRecognizer() override;

  virtual const char* className() const { return "GestureRecognizer"; }
  void addTarget(Action a) { targets_.push_back(std::move(a)); }
  void removeAllTargets() { targets_.clear(); }

  State state() const { return state_; }
  View* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  GestureRecognizerDelegate* delegate() const { return delegate_; }
  void setDelegate(GestureRecognizerDelegate* d) { delegate_ = d; }
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
  bool delaysTouchesBegan() const { return delaysBegan_; }
  void setDelaysTouchesBegan(bool d) { delaysBegan_ = d; }
  // This recogniser recognises only once `other` has failed.
  void requireToFail(std::shared_ptr<GestureRecognizer> other) { requiredToFail_.push_back(other); }

  // Where the gesture is (its current touch) in `v`'s space.
  Point locationInView(const View* v) const;
  int numberOfTouches() const { return touching_ ? lastTouch_.fingers : 0; }
  // The view the gesture's touch began on.
  View* touchedView() const { return firstTouch_.view; }

  // Used by View and Window.
  void attach(View* v) { view_ = v; }
  void handleTouch(const Touch& t);
  // Back to Possible once a gesture is over (called by the window).
  void resetIfFinished();
  bool isRecognizing() const { return state_ == State::Began || state_ == State::Changed || state_ == State::Ended; }

 protected:
  virtual void began(const Touch&) {}
  virtual void moved(const Touch&) {}
  virtual void ended(const Touch&) {}
  virtual void cancelled(const Touch&) { setState(State::Cancelled); }
  virtual void reset() {}
  // Moves to `s` and calls the targets (for Began, Changed, Ended,
  // Cancelled). Recognition waits for recognisers this one requires to fail.
  void setState(State s);
  void failAfter(double seconds);
  void cancelTimer() { timer_.cancel(); }
  RunLoop& loop() const;

  Touch firstTouch_;
  Touch lastTouch_;
  DelayedHandle timer_;

 private:
  void fire();
  void otherResolved(GestureRecognizer* other, bool failed);
  void maybeReset();

  std::vector<Action> targets_;
  std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
  std::vector<GestureRecognizer*> waiters_;
  View* view_ = nullptr;
  GestureRecognizerDelegate* delegate_ = nullptr;
  State state_ = State::Possible;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  bool delaysBegan_ = false;
  bool touching_ = false;
  bool waiting_ = false;  // wants to recognise, waiting for others to fail
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "TapGestureRecognizer"; }
  int numberOfTapsRequired = 1;
  int numberOfTouchesRequired = 1;

 protected:
  void began(const Touch&) override;
  void moved(const Touch&) override;
  void ended(const Touch&) override;
};

class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "LongPressGestureRecognizer"; }
  double minimumPressDuration = 0.5;
  double allowableMovement = 10;
  int numberOfTouchesRequired = 1;

 protected:
  void began(const Touch&) override;
  void moved(const Touch&) override;
  void ended(const Touch&) override;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "PanGestureRecognizer"; }
  int minimumNumberOfTouches = 1;
  int maximumNumberOfTouches = 10;
  // Movement since the pan began, in `v`'s space (the superview's space of
  // the recogniser's view when null).
  Point translationInView(const View* v) const;
  void setTranslation(Point t, const View* v);
  // Points per second of the last movement.
  Point velocityInView(const View* v) const;

 protected:
  void began(const Touch&) override;
  void moved(const Touch&) override;
  void ended(const Touch&) override;

 private:
  Point offset_;  // window-space correction from setTranslation
  TimePoint lastTime_{};
  double lastDt_ = 0;
  Point lastDelta_;
};

class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  enum Direction : unsigned { Right = 1, Left = 2, Up = 4, Down = 8 };
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "SwipeGestureRecognizer"; }
  unsigned direction = Right;

 protected:
  void ended(const Touch&) override;
};

// What pinch and rotation share. Touch input carries one location, so the
// window drives a two-finger gesture step by step (a desktop drag with a
// modifier key) or all at once through `simulate` (the test harness): each
// step is delivered while the fingers move, not only when they lift.
class TwoFingerGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  // Began at `location` (the window's space) with the resting value (scale
  // 1, rotation 0). False when disabled or refused (then nothing follows).
  bool beginAt(Point location);
  // Changed to `value`; the velocity is its change per second since the
  // last step (per step when no time has passed).
  void changeTo(double value);
  // Ended, or Cancelled; then ready for the next gesture.
  void finish(bool cancelled = false);
  bool isTracking() const { return state() == State::Began || state() == State::Changed; }
  // Began at the first value, Changed for each further one, Ended.
  void simulate(const std::vector<double>& values, Point location);

 protected:
  virtual double restingValue() const = 0;
  virtual void store(double value, double velocity) = 0;
  virtual double current() const = 0;

 private:
  bool beginWith(Point location, double value);
  TimePoint lastStep_{};
};

// Two-finger pinch: `scale` from 1, `velocity` in scale per second.
class PinchGestureRecognizer : public TwoFingerGestureRecognizer {
 public:
  using TwoFingerGestureRecognizer::TwoFingerGestureRecognizer;
  const char* className() const override { return "PinchGestureRecognizer"; }
  double scale = 1;
  double velocity = 0;

 protected:
  double restingValue() const override { return 1; }
  void store(double value, double v) override {
    scale = value;
    velocity = v;
  }
  double current() const override { return scale; }
};

// Two-finger rotation: `rotation` in radians from 0 (clockwise positive, as
// the screen's y axis points down), `velocity` in radians per second.
class RotationGestureRecognizer : public TwoFingerGestureRecognizer {
 public:
  using TwoFingerGestureRecognizer::TwoFingerGestureRecognizer;
  const char* className() const override { return "RotationGestureRecognizer"; }
  double rotation = 0;
  double velocity = 0;

 protected:
  double restingValue() const override { return 0; }
  void store(double value, double v) override {
    rotation = value;
    velocity = v;
  }
  double current() const override { return rotation; }
};

}  // namespace platform::ui
