/*
 * Keeps the shared instance in a function static; a screen still holding a reset instance keeps
 * that old object.
 */
#include "iPad/UI/meetings/MCUdata.h"

namespace {
std::shared_ptr<MCUdata>& instance() {
  static std::shared_ptr<MCUdata> data;
  return data;
}
}  // namespace

std::shared_ptr<MCUdata> MCUdata::getInstance() {
  if (!instance()) instance() = std::make_shared<MCUdata>();
  return instance();
}

void MCUdata::resetInstance() { instance().reset(); }
