// What a Linux desktop gives the application in place of the tablet's
// system (Application's host): notifications through the session bus's
// notification service, the badge as a count in the window's title, the
// window's urgency hint while the person is elsewhere, addresses to the
// desktop's default handler (and an alert when it has none) except the
// application's own, which go to it as the tablet's system would hand them,
// mail to the desktop's mail program, the position from the desktop's
// location service, and the message composer telling that a desktop cannot
// send SMS. The person opening a notification brings the window forward and
// hands the application the notification it raised.
//
// Threads: main thread only (the bus and the launched programs are awaited
// on threads of their own, whose outcomes come back on the main loop).
// Ownership: the program's front end makes one once the window is open,
// installs it (install) before the application launches and destroys it
// before the window; the destructor uninstalls it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop/DesktopLocation.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/ui/Application.h"
#include "platform/ui/Composers.h"

namespace platform::ui {
class SdlDisplay;
}

namespace platform::desktop {

class DesktopHost : public platform::ui::ApplicationHost {
 public:
  struct Options {
    std::string appName = "iTulvex";       // the title and the notifications' sender
    std::string desktopEntry = "itulvex";  // the program's desktop entry
    std::string iconPath;                  // a PNG; empty: the resources' "Icon-80.png"
    // The program keeps a channel of its own to the operator's pushes
    // while signed in: they reach it without the notification service.
    bool pushChannel = false;
    // The schemes of the application's own links ("tulvex"): opened, they go
    // to the application itself, not to the desktop.
    std::vector<std::string> ownSchemes = {"tulvex"};
  };

  // `window` may be null (no window: no title, attention or raising).
  DesktopHost(Options options, platform::ui::SdlDisplay* window);
  ~DesktopHost() override;
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Installs it as the application's host, with the composers' desktop
  // behaviour.
  void install();

  void presentNotification(const platform::ui::LocalNotification& n) override;
  void applicationBadgeChanged(int number) override;
  bool openURL(const std::string& url) override;
  bool openURL(const std::string& url, std::function<void(bool opened)> done) override;
  bool canOpenURL(const std::string& url) const override;
  // With a push channel, or with the desktop's notification service.
  bool receivesRemoteNotifications() const override;

  // The window's title for a badge number: "iTulvex", or "iTulvex (3)".
  static std::string titleFor(const std::string& appName, int badge);
  // What a person reads when no program opens `url`.
  static std::string noHandlerMessage(const std::string& url);

 private:
  void opened(uint64_t tag);
  // One of the application's own schemes.
  bool isOwn(const std::string& url) const;
  void handOverMail(const platform::ui::MailDraft& draft, platform::ui::MailComposeViewController::HandedOver handed);

  Options options_;
  platform::ui::SdlDisplay* window_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<DesktopLocation> location_;
  uint64_t nextTag_ = 1;
  std::map<uint64_t, platform::ui::LocalNotification> raised_;
  // Texts of notifications with something to open, raised in this turn of
  // the main loop.
  std::set<std::string> sameTurnBodies_;
  bool installed_ = false;
  // xdg-open is on PATH (looked up once, at install: a web view asks as it
  // draws).
  bool opensAddresses_ = false;
  // Lets a launched program's outcome notice the host is gone.
  std::shared_ptr<DesktopHost*> alive_;
};

}  // namespace platform::desktop
