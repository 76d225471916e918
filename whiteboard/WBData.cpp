/*
 * Keeps one settings object, made on first request and dropped on reset; the mutex stops two
 * threads from each making their own.
 */
#include "whiteboard/WBData.h"

#include <mutex>

namespace {
std::mutex instanceMutex;
std::shared_ptr<WBData>& current() {
  static std::shared_ptr<WBData> data;
  return data;
}
}  // namespace

std::shared_ptr<WBData> WBData::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!current()) current() = std::make_shared<WBData>();
  return current();
}

void WBData::resetInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  current().reset();
}
