/*
 * Keeps one process-wide device position that every location manager reports, but only once its
 * own updates have started.
 */
#include "iPad/UI/reports/ReportLocation.h"

namespace {
std::optional<ReportCoordinate> devicePosition;  // main thread only
}

void ReportLocationManager::setDevicePosition(std::optional<ReportCoordinate> position) { devicePosition = position; }

std::optional<ReportCoordinate> ReportLocationManager::location() const {
  return updating_ ? devicePosition : std::nullopt;
}
