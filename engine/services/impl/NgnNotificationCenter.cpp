/*
 * Wraps each notification in a task on the main run loop, which posts it to the default centre;
 * the by-name form only builds the notification and then takes the same path.
 */
#include "engine/services/impl/NgnNotificationCenter.h"

#include "platform/RunLoop.h"

void NgnNotificationCenter::postNotificationOnMainThread(platform::Notification notification) {
  platform::RunLoop::main().post(
      [n = std::move(notification)] { platform::NotificationCenter::defaultCenter().post(n); });
}

void NgnNotificationCenter::postNotificationOnMainThreadWithName(const std::string& name,
                                                                 std::shared_ptr<platform::Object> object,
                                                                 platform::Value userInfo) {
  platform::Notification n;
  n.name = name;
  n.object = std::move(object);
  n.userInfo = std::move(userInfo);
  postNotificationOnMainThread(std::move(n));
}
