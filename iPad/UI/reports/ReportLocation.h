// Where the device is, for the position sent with a video report: a
// location manager that, once updating, knows the last position the
// platform gave it (none until one came). Headless: the platform's
// position is process-wide and set by whoever stands in for the GPS.
//
// Threads: main thread only.
#pragma once

#include <optional>

struct ReportCoordinate {
  double latitude = 0, longitude = 0;
};

class ReportLocationManager {
 public:
  // The platform's current position (none: no fix).
  static void setDevicePosition(std::optional<ReportCoordinate> position);

  double desiredAccuracy = 100;  // metres
  void startUpdatingLocation() { updating_ = true; }
  bool isUpdating() const { return updating_; }
  // The last known position; none before updates started or without a fix.
  std::optional<ReportCoordinate> location() const;

 private:
  bool updating_ = false;
};
