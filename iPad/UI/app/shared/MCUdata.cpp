/*
 * Keeps the shared MCUdata and guards its creation and reset with one mutex, so simultaneous first
 * calls from two threads get the same record.
 */
#include "iPad/UI/app/shared/MCUdata.h"

namespace {
std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MCUdata>& instance() {
  static std::shared_ptr<MCUdata> data;
  return data;
}
}  // namespace

std::shared_ptr<MCUdata> MCUdata::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  if (!instance()) instance() = std::make_shared<MCUdata>();
  return instance();
}

void MCUdata::resetInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  instance().reset();
}
