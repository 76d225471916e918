// Start-up, lifecycle and shutdown of the application delegate.
#include "iPad/UI/app/iTulvexAppDelegate.h"

namespace app {

iTulvexAppDelegate::iTulvexAppDelegate() { ::iTulvexAppDelegate::setSharedInstance(this); }

iTulvexAppDelegate::~iTulvexAppDelegate() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (::iTulvexAppDelegate::sharedInstance() == this) ::iTulvexAppDelegate::setSharedInstance(nullptr);
}

iTulvexAppDelegate* iTulvexAppDelegate::sharedInstance() {
  return dynamic_cast<iTulvexAppDelegate*>(platform::ui::Application::shared().delegate());
}

}  // namespace app
