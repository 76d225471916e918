// Where the engine's accelerometer samples come from. The engine asks for
// updates at start and stops them at stop; a source delivers each sample on
// the main run loop. Tests inject a source that they drive by hand.
// Ownership: shared; given in NgnEngine::Options (else the engine makes a
// NgnNoMotionSource) and held by the engine for its whole life; the test
// that made it may keep it too.
#pragma once

#include <functional>
#include <optional>

struct NgnAcceleration {
  double x = 0;
  double y = 0;
  double z = 0;
};

class NgnMotionSource {
 public:
  // Called on the main thread; nullopt for an update without a sample.
  using Handler = std::function<void(const std::optional<NgnAcceleration>&)>;

  virtual ~NgnMotionSource() = default;
  virtual bool isAccelerometerAvailable() const = 0;
  virtual void setAccelerometerUpdateInterval(double seconds) = 0;
  virtual void startAccelerometerUpdates(Handler handler) = 0;
  virtual void stopAccelerometerUpdates() = 0;
};

// A device without an accelerometer: never delivers anything.
class NgnNoMotionSource final : public NgnMotionSource {
 public:
  bool isAccelerometerAvailable() const override { return false; }
  void setAccelerometerUpdateInterval(double) override {}
  void startAccelerometerUpdates(Handler) override {}
  void stopAccelerometerUpdates() override {}
};
