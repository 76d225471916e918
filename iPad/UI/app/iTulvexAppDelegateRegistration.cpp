// Registration control and back-off of the application delegate.
#include "iPad/UI/app/iTulvexAppDelegate.h"

namespace app {

bool iTulvexAppDelegate::queryConfigurationAndRegister() { return false; }

void iTulvexAppDelegate::updateStatus() {}

void iTulvexAppDelegate::backRegister() {}

void iTulvexAppDelegate::onRegistrationEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onNetworkEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onStackEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onDeviceTokenChangedEvent(const platform::Notification&) {}

}  // namespace app
