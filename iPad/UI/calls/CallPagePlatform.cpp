// What the call pages ask of the platform: microphone and camera access and
// the banners' default host.
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/calls/CallPage.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/MediaPermission.h"
#include "platform/ui/Application.h"
#include "platform/ui/BannerHost.h"
#include "platform/ui/TabBar.h"

namespace {

using platform::MediaPermission;

// The answer comes through a callback, so nothing here waits for it. Both outcomes are logged, but
// only a denial goes further, and its warning is posted to the main thread because it concerns the
// screen.
void ask(MediaPermission::Kind kind) {
  MediaPermission::shared().requestAccess(kind, [kind](bool granted) {
    bool microphone = kind == MediaPermission::Kind::Microphone;
    platform::log::line(std::string(microphone ? "Microphone" : "Camera") + " access " +
                        (granted ? "granted" : "denied"));
    if (granted) return;
    platform::dispatch::mainAsync([microphone] {
      // The argument is true for a denied camera and false for a denied microphone.
      navigation::ScreenNavigation::current().warnNoMediaAccess(!microphone);
    });
  });
}

}  // namespace

// System versions below 7.0 return without asking. The two requests are independent, so denying
// both warns twice.
void CallPage::requestMediaAccess(bool camera) {
  if (platform::ui::Application::shared().systemVersionNumber() < 7.0) return;
  ask(MediaPermission::Kind::Microphone);
  if (camera) ask(MediaPermission::Kind::Camera);
}

// Without a root screen the default host stays as it was.
void CallPage::bannersToTabBar() {
  if (auto root = navigation::ScreenNavigation::current().rootScreen()) platform::ui::BannerHost::setDefault(root);
}
