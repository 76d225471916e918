// Gesture recognisers: tap (taps and fingers), long press (duration and
// allowed movement), pan, pinch and swipe. The window feeds them the touches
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

// Two-finger pinch. Touch input carries one location, so the window drives a
// pinch through `simulate` (the test harness does).
class PinchGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "PinchGestureRecognizer"; }
  double scale = 1;
  double velocity = 0;
  // Runs Began, Changed (for each step) and Ended with the given scales.
  void simulate(const std::vector<double>& scales, Point location);
};

}  // namespace platform::ui
