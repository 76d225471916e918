// Hands engine notifications to the main thread without waiting: any thread
// may post; observers of the default notification centre run later on the
// main run loop, in posting order.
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
