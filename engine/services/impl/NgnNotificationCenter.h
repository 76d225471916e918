// Hands engine notifications to the main thread without waiting: any thread
// may post; observers of the default notification centre run later on the
// main run loop, in posting order.
// Ownership: not instantiated (class operations); a queued post holds its
// object until it is delivered.
#pragma once

#include <memory>
#include <string>

#include "platform/NotificationCenter.h"

class NgnNotificationCenter {
 public:
  static void postNotificationOnMainThread(platform::Notification notification);
  static void postNotificationOnMainThreadWithName(const std::string& name,
                                                   std::shared_ptr<platform::Object> object = nullptr,
                                                   platform::Value userInfo = {});
};
