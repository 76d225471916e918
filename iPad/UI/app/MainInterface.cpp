#include "iPad/UI/app/MainInterface.h"

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/settings/SettingView.h"
#include "iPad/UI/calls/NumpadViewController.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/BuddyListContact.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "iPad/UI/contacts/FavoritesViewController.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/reports/PageController.h"
#include "iPad/UI/reports/fillterPicture.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Registry.h"

namespace app {

namespace {

using platform::ui::NavigationController;
using platform::ui::ViewControllerPtr;

// The tab: the screen inside a navigation, the tab item titled after it,
// with its icon (resources/tab_<icon>, drawn by tools/make-tab-icons).
ViewControllerPtr tab(ViewControllerPtr screen, const std::string& icon) {
  auto nav = std::make_shared<NavigationController>(screen);
  nav->tabBarItem().title = screen->title();
  nav->tabBarItem().image = platform::ui::Image::named("tab_" + icon);
  nav->tabBarItem().selectedImage = platform::ui::Image::named("tab_" + icon + "_selected");
  return nav;
}

// The participants the buddy list hands over, as the meeting being edited
// holds them.
MeetingParticipantListPtr participantList(const std::vector<platform::Value>& entries) {
  auto list = std::make_shared<MeetingParticipantList>();
  for (const auto& entry : entries)
    if (const auto* d = entry.dictionary()) list->push_back(*d);
  return list;
}

// The buddy list's meeting entries lead to meeting creation: an immediate
// meeting is submitted by a form never shown, the long press opens the form.
void installMeetingHandOver() {
  auto& handOver = BuddylistTableViewController::meetingHandOver();
  handOver.startMeeting = [](const std::vector<platform::Value>& participants) {
    MCUdata::resetInstance();
    MCUdata::getInstance()->setSelectedListID(participantList(participants));
    auto form = std::make_shared<CreateMeeting>("CreateMeeting");
    form->setMeetingList();
  };
  handOver.openMeetingCreation = [](platform::ui::ViewController& from,
                                    const std::vector<platform::Value>& participants,
                                    const std::vector<std::string>& selectedNames) {
    MCUdata::resetInstance();
    auto data = MCUdata::getInstance();
    if (!participants.empty()) {
      data->setSelectedListID(participantList(participants));
      data->setSelectedListName(std::make_shared<std::vector<std::string>>(selectedNames));
    }
    from.presentViewController(std::make_shared<CreateMeeting>("CreateMeeting"), true);
  };
}

std::vector<platform::ui::ViewPtr> buildMainInterface(platform::Object* owner) {
  installMeetingHandOver();
  auto messages = std::make_shared<MessagesViewController>();
  auto contacts = std::make_shared<BuddyListContact>();
  auto recents = std::make_shared<RecentsViewController>();
  auto meetings = std::make_shared<MeetingRoomsController>();
  auto tabs = std::make_shared<platform::ui::TabBarController>();
  // The shell's tab filter drops the screens at positions 4, 5 and 7 (from
  // 0): nothing a person needs may stand there, and nothing shows there, so
  // each is a bare controller. The dial pad and the favourites follow the
  // four tabs the shell names by position.
  auto dropped = [] {
    auto bare = std::make_shared<platform::ui::ViewController>();
    bare->setTitle("More");
    return tab(bare, "more");
  };
  tabs->setViewControllers({tab(messages, "messages"), tab(contacts, "contacts"), tab(recents, "recents"),
                            tab(meetings, "meetings"), dropped(), dropped(),
                            tab(std::make_shared<NumpadViewController>(), "dialpad"), dropped(),
                            tab(std::make_shared<FavoritesViewController>(), "favorites"),
                            tab(std::make_shared<SettingView>(), "settings"),
                            tab(std::make_shared<PageController>(), "reports"),
                            tab(std::make_shared<fillterPicture>(), "share")});
  auto window = std::make_shared<platform::ui::Window>();
  if (auto* shell = dynamic_cast<iTulvexAppDelegate*>(owner)) {
    shell->setWindow(window);
    shell->setTabBarController(tabs);
    shell->setMessagesViewController(messages);
    shell->setContactsViewController(contacts);
    shell->setRecentsViewController(recents);
    shell->setMeetingRoomsViewController(meetings);
  }
  return {window};
}

}  // namespace

void registerMainInterface() {
  auto& registry = platform::ui::InterfaceRegistry::shared();
  registry.remove(kMainInterfaceName);
  registry.add(kMainInterfaceName, buildMainInterface);
}

}  // namespace app
