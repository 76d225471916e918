// The device's position, as the platform's location manager gives it. The
// machine has no GPS: the position is a fixed coordinate set by the process
// (a test, or the user's setting), or what a position source finds (the
// desktop's location service); with neither no fix ever comes. Location
// services and this application's permission are process-wide switches.
//
//   manager->setDelegate(this);
//   manager->startUpdatingLocation();   // the delegate gets the fix soon after
//
// Threads: main thread only; fixes and failures reach the delegate on the
// main queue, never inline.
// Ownership: the screen that asks owns its manager; the delegate is borrowed
// (stop updating, or drop the manager, before the delegate goes).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

struct Coordinate2D {
  double latitude = 0, longitude = 0;
  bool operator==(const Coordinate2D&) const = default;
};
// The platform's "no coordinate" (outside every valid range).
inline constexpr Coordinate2D kInvalidCoordinate{-180.0, -180.0};
// Latitude within ±90, longitude within ±180, neither NaN.
bool isValidCoordinate(Coordinate2D c);

struct Location {
  Coordinate2D coordinate;
  double horizontalAccuracy = 5;  // metres
};

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // `previous` is this manager's fix before `newest`, if any.
  virtual void locationManagerDidUpdateToLocation(LocationManager&, const Location& /*newest*/,
                                                  const std::optional<Location>& /*previous*/) {}
  virtual void locationManagerDidFailWithError(LocationManager&, const std::string& /*error*/) {}
};

class LocationManager {
 public:
  enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, AuthorizedAlways = 3,
                                   AuthorizedWhenInUse = 4 };
  static constexpr double kAccuracyBest = -1;
  static constexpr double kAccuracyNearestTenMeters = 10;
  static constexpr double kDistanceFilterNone = -1;

  LocationManager();
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // ---- Process-wide switches (the user's settings; tests) ----
  static bool locationServicesEnabled();
  static void setLocationServicesEnabled(bool enabled);
  static AuthorizationStatus authorizationStatus();
  static void setAuthorizationStatus(AuthorizationStatus status);
  // What the user answers the next permission prompt (when-in-use at first).
  static void setPromptAnswer(AuthorizationStatus answer);
  // The device's position; none: no fix comes. Running managers get the new
  // position as a fix.
  static void setFixedLocation(std::optional<Coordinate2D> position);
  // Running managers are told of a failure (a lost signal).
  static void failRunningManagers(const std::string& error);
  // Back to: services on, not determined, no position, no source.
  static void reset();
  // Where positions come from beyond the fixed one: asked when a manager
  // starts updating while allowed (and no request is out), it answers once
  // through the callback on the main thread: a position, which becomes the
  // device's and reaches the running managers as a fix, or none with the
  // reason, which the running managers get as their failure. Null: none.
  using PositionAnswer = std::function<void(std::optional<Location>, const std::string& why)>;
  static void setPositionSource(std::function<void(PositionAnswer)> source);

  // ---- This manager ----
  void setDelegate(LocationManagerDelegate* d) { delegate_ = d; }
  LocationManagerDelegate* delegate() const { return delegate_; }
  double desiredAccuracy = kAccuracyBest;
  double distanceFilter = kDistanceFilterNone;
  // Asks the user when not determined; the answer lands on the main queue.
  void requestWhenInUseAuthorization();
  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdating() const { return updating_; }
  // The most recent position the device knows (none without permission,
  // with services off, or without a position).
  std::optional<Location> location() const;

 private:
  void deliver(const Location& l);
  LocationManagerDelegate* delegate_ = nullptr;
  bool updating_ = false;
  std::optional<Location> last_;
  friend struct LocationRegistry;
};

}  // namespace platform::ui
