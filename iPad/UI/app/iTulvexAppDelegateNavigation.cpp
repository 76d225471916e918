// Navigation services of the application delegate: the screens made on
// first use, tab selection, the chat window, the partner whiteboard and
// document editor, and the standard alerts.
#include <utility>
#include <vector>

#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/IntroducViewController.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/AppAlert.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "messaging/NgnSMS.h"
#include "messaging/NgnSMSText.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/PDFExampleViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardLimits.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

using platform::ui::ViewController;

// The fixed tab positions the shell relies on after the tab filter.
constexpr int kMessagesTab = 0;
// These positions are fallbacks: the select methods first look for the tab that holds the wanted
// screen, and go by number only when that screen is not set or has no parent. Reordering the tabs
// means changing these numbers too.
constexpr int kContactsTab = 1;
constexpr int kBadgeClearingTab = 2;
// The push code keeps its own constant for this same position, kPushMeetingRoomsTab, so the two
// must change together.
constexpr int kMeetingRoomsTab = 3;

// Fields of a partner session text: host, port, group, password and, for a
// whiteboard, the external host.
constexpr size_t kPartnerFields = 4;
// The index of the optional fifth field. It equals kPartnerFields because the external host comes
// directly after the four required ones; a text with exactly four fields has nothing at this
// index.
constexpr size_t kPartnerExternalHostField = 4;

using ui_text::localized;

void showAlert(const std::string& title, const std::string& message) {
  auto alert = std::make_shared<platform::ui::AlertView>(title, message, nullptr, localized("OK"));
  alert->show();
}

// The order of the tests matters: a null screen ends it first, and isViewLoaded comes before
// view() because asking a screen for its view can load it. A screen that was made but not yet
// shown thus counts as not in a window and stays unloaded.
bool isInWindow(ViewController* screen) { return screen && screen->isViewLoaded() && screen->view()->window(); }

// Splits at each comma and keeps empty fields, so positions stay fixed: "h,5060,,p" gives four
// fields with the third empty. An empty text gives one empty field, not none. There is no quoting,
// so a field cannot itself contain a comma.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

}  // namespace

// ---- Tabs ------------------------------------------------------------------

int iTulvexAppDelegate::tabIndexOf(ViewController* screen) const {
  // Returns -1 when there is no tab bar, no screen or no match; callers must test for it before
  // using the index. A result of 0 or more therefore also proves that tabBarController_ is set.
  if (!tabBarController_ || !screen) return -1;
  // A tab may hold the screen itself or the navigation controller around it, so the loop compares
  // each tab with both.
  ViewController* holder = screen->navigationController();
  const auto& screens = tabBarController_->viewControllers();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screens[i].get() == holder || screens[i].get() == screen) return static_cast<int>(i);
  return -1;
}

// ---- Screens made on first use ---------------------------------------------

std::shared_ptr<ChatViewController> iTulvexAppDelegate::chatViewController() {
  // Made at the first request and then kept, so later callers get the same chat screen with
  // whatever state it was left in. Code that must not create one reads the field
  // chatViewController_ instead.
  if (!chatViewController_) chatViewController_ = std::make_shared<ChatViewController>();
  return chatViewController_;
}

std::shared_ptr<LoginViewController> iTulvexAppDelegate::loginViewController() {
  if (!loginViewController_) loginViewController_ = std::make_shared<LoginViewController>();
  return loginViewController_;
}

std::shared_ptr<PushToTalkViewController> iTulvexAppDelegate::pushToTalkViewController() {
  if (!pushToTalkViewController_) pushToTalkViewController_ = std::make_shared<PushToTalkViewController>();
  return pushToTalkViewController_;
}

std::shared_ptr<PopUpMCUViewController> iTulvexAppDelegate::popUpMCUViewController() {
  if (!popUpMCUViewController_) popUpMCUViewController_ = std::make_shared<PopUpMCUViewController>();
  return popUpMCUViewController_;
}

// Replaces the screen the getter hands out. Setting null drops the delegate's reference, and the
// next call of pushToTalkViewController() makes a fresh one.
void iTulvexAppDelegate::setPushToTalkViewController(std::shared_ptr<PushToTalkViewController> vc) {
  pushToTalkViewController_ = std::move(vc);
}

// As with the push-to-talk screen, null here makes the getter build a new one. onMCUCome() fills
// the screen and showpopUp() fetches it again, so both must see the same object between those two
// calls.
void iTulvexAppDelegate::setPopUpMCUViewController(std::shared_ptr<PopUpMCUViewController> vc) {
  popUpMCUViewController_ = std::move(vc);
}

// ---- Plain setters ---------------------------------------------------------

void iTulvexAppDelegate::setWindow(std::shared_ptr<platform::ui::Window> w) { window_ = std::move(w); }

void iTulvexAppDelegate::setTabBarController(std::shared_ptr<platform::ui::TabBarController> tabs) {
  tabBarController_ = std::move(tabs);
}

void iTulvexAppDelegate::setContactsViewController(std::shared_ptr<platform::ui::ViewController> vc) {
  contactsViewController_ = std::move(vc);
}

// showChatWindow() takes the navigation controller to push the chat onto from this screen. Until
// it is set, selecting the messages tab goes by number and the chat is not pushed.
void iTulvexAppDelegate::setMessagesViewController(std::shared_ptr<MessagesViewController> vc) {
  messagesViewController_ = std::move(vc);
}

// Until this is set, selectMeetingRoomsView() can only choose the tab by its position, and a
// conference push finds no room list to refresh or badge.
void iTulvexAppDelegate::setMeetingRoomsViewController(std::shared_ptr<MeetingRoomsController> vc) {
  meetingRoomsViewController_ = std::move(vc);
}

void iTulvexAppDelegate::setRecentsViewController(std::shared_ptr<RecentsViewController> vc) {
  recentsViewController_ = std::move(vc);
}

void iTulvexAppDelegate::setIntroView(std::shared_ptr<IntroducViewController> vc) { introView_ = std::move(vc); }

void iTulvexAppDelegate::setXmppService(std::shared_ptr<XMPPService> service) { xmppService_ = std::move(service); }

// ---- Tabs ------------------------------------------------------------------

void iTulvexAppDelegate::selectMeetingRoomsView() {
  if (!tabBarController_) return;
  // Without the screen there is no background job to start, so choosing the tab is all that can be
  // done.
  if (!meetingRoomsViewController_) {
    tabBarController_->setSelectedIndex(kMeetingRoomsTab);
    return;
  }
  // The tab holds the screen's navigation: compare the objects themselves.
  ViewController* parent = meetingRoomsViewController_->parentViewController();
  // The selection is set only when it differs, so a tab already in front is not selected again.
  if (parent && tabBarController_->selectedViewController() != parent)
    tabBarController_->setSelectedViewController(parent);
  // Runs even when the tab was already in front, so each call starts the job for the rooms.
  meetingRoomsViewController_->startTheBackgroundJob();
}

void iTulvexAppDelegate::selectTabContacts() {
  if (!tabBarController_) return;
  // Going through the parent finds the right tab wherever it stands; the fixed position serves
  // only when the screen is missing or has no parent.
  ViewController* parent = contactsViewController_ ? contactsViewController_->parentViewController() : nullptr;
  if (parent)
    tabBarController_->setSelectedViewController(parent);
  else
    tabBarController_->setSelectedIndex(kContactsTab);
}

void iTulvexAppDelegate::selectTabMessages() {
  if (!tabBarController_) return;
  // A chat already on screen is left alone, so neither the tab nor what covers it changes. The
  // field is read directly, because the getter would create a chat only to find it hidden.
  if (isInWindow(chatViewController_.get())) {
    platform::log::line("Current Message");
    return;
  }
  ViewController* parent = messagesViewController_ ? messagesViewController_->parentViewController() : nullptr;
  if (parent)
    tabBarController_->setSelectedViewController(parent);
  else
    tabBarController_->setSelectedIndex(kMessagesTab);
}

// Selecting the tab at position 2 clears the icon's badge. The status view is told on each
// selection, whichever tab it was, so that it can follow the screen now visible.
void iTulvexAppDelegate::didSelectViewController(platform::ui::TabBarController& tabs, ViewController&) {
  if (tabs.selectedIndex() == kBadgeClearingTab) platform::ui::Application::shared().setApplicationIconBadgeNumber(0);
  if (registrationStatusView) registrationStatusView->followVisibleScreen();
}

// ---- Chat window -----------------------------------------------------------

void iTulvexAppDelegate::showChatWindow(const std::string& remoteParty, platform::ui::View*, bool returnToCall,
                                        bool reload) {
  platform::log::linef("iTulvex: the chat with %s opened", remoteParty.c_str());
  // The one chat screen is reused for every party, so the party and the display options are set
  // anew on each call, before the screen is pushed or presented.
  auto chat = chatViewController();
  chat->setRemoteParty(remoteParty);
  chat->setIsNeedScrollToBottom(true);
  chat->setHidesBottomBarWhenPushed(true);
  chat->setHideACT(returnToCall);
  // Null when the messages screen is not set or stands in no navigation controller; both uses
  // below test for it.
  platform::ui::NavigationController* messagesNav =
      messagesViewController_ ? messagesViewController_->navigationController() : nullptr;
  // The two routes differ in where the chat appears: with returnToCall it is presented over
  // whatever is in front, otherwise it is pushed inside the messages tab.
  if (returnToCall) {
    ViewController* presenter = nullptr;
    if (tabBarController_) {
      // A controller that already presents a screen cannot present a second one, so the presented
      // screen is preferred and the tab bar serves only when it presents nothing.
      presenter = tabBarController_->presentedViewController();
      if (!presenter) presenter = tabBarController_.get();
    }
    platform::ui::NavigationController* chatNav = chat->navigationController();
    if (chatNav && chatNav->topViewController()) {
      if (messagesNav) messagesNav->popViewController(true);
    } else if (presenter) {
      presenter->presentViewController(chat, true);
    }
  } else {
    // The tab comes first so that the push below happens in the stack the user is looking at.
    selectTabMessages();
    // Pushing a controller that is already in the stack is an error in UIKit-style navigation, so
    // the chat is pushed only when it is neither on top nor in a window. An open settings screen
    // of the chat also holds the push back.
    if (messagesNav && messagesNav->topViewController() != chat.get() && !isInWindow(chat.get()) &&
        !chat->isSettingPresent()) {
      messagesNav->pushViewController(chat, reload);
    }
  }
  chat->setCheckddQueue(reload);
}

// Uses the field, not the getter: with no chat made yet there is nothing to close, and none is
// created.
void iTulvexAppDelegate::dismisChatWindow() {
  if (chatViewController_) chatViewController_->dismissViewController(true);
}

// ---- Partner whiteboard and document editor ---------------------------------

void iTulvexAppDelegate::showPTPWhiteboardView(const std::string& partnerText) {
  platform::log::linef("showPTPWhiteboardView + %s", partnerText.c_str());
  if (!whiteBoadController) whiteBoadController = std::make_shared<WhiteBoardViewController>();
  // A board already on screen keeps its session: the return comes before any setter, so a second
  // invitation cannot change the server or group under it.
  if (isInWindow(whiteBoadController.get())) return;
  std::vector<std::string> fields = splitFields(partnerText);
  // Checked before any field is read by index. "host,5555,room" has three fields and is dropped,
  // while "host,5555,room,pw" has four and passes; a fifth is optional.
  if (fields.size() < kPartnerFields) {
    platform::log::linef("iTulvex: whiteboard invitation with %zu fields (host,port,group,password needed); ignored",
                         fields.size());
    return;
  }
  // The port read as a number, its fraction dropped ("5555.9" is 5555).
  auto port = wb::portOf(fields[1]);
  // Both checks are done before the first setter, so a rejected invitation leaves the board's
  // earlier settings whole.
  if (!port) {
    platform::log::linef("iTulvex: whiteboard invitation with port \"%.40s\"; ignored", fields[1].c_str());
    return;
  }
  WhiteBoardViewController& board = *whiteBoadController;
  board.setServer(fields[0]);
  board.setPort(*port);
  board.setGroup(fields[2]);
  board.setGroupPass(fields[3]);
  // Set even when the field is absent. The board object is reused, so without the empty string the
  // external host of an earlier invitation would stay in force.
  board.setExHost(fields.size() > kPartnerExternalHostField ? fields[kPartnerExternalHostField] : std::string());
  board.setIsFromMessage(true);
  board.setIsFromCall(true);
  board.setIsPartner(true);
  if (!tabBarController_) return;
  // Presents from the screen already over the tab bar, if there is one, since the tab bar cannot
  // present a second.
  ViewController* presenter = tabBarController_->presentedViewController();
  (presenter ? presenter : tabBarController_.get())->presentViewController(whiteBoadController, false);
}

// Takes the same text as the whiteboard and checks it in the same order, but reads only the first
// four fields; an external host in the fifth is ignored. An editor already on screen is left as it
// is.
void iTulvexAppDelegate::showPTPDocumentEditor(const std::string& partnerText) {
  if (!DocumentFileManagerView) DocumentFileManagerView = std::make_shared<DocumentFileManagerViewController>();
  if (isInWindow(DocumentFileManagerView.get())) return;
  std::vector<std::string> fields = splitFields(partnerText);
  if (fields.size() < kPartnerFields) {
    platform::log::linef("iTulvex: document invitation with %zu fields (host,port,group,password needed); ignored",
                         fields.size());
    return;
  }
  auto port = wb::portOf(fields[1]);
  if (!port) {
    platform::log::linef("iTulvex: document invitation with port \"%.40s\"; ignored", fields[1].c_str());
    return;
  }
  DocumentFileManagerViewController& editor = *DocumentFileManagerView;
  editor.setServer(fields[0]);
  editor.setPort(*port);
  editor.setGroupname(fields[2]);
  editor.setGroupPass(fields[3]);
  if (!tabBarController_) return;
  ViewController* presenter = tabBarController_->presentedViewController();
  (presenter ? presenter : tabBarController_.get())->presentViewController(DocumentFileManagerView, false);
}

// ---- Presentation viewer ---------------------------------------------------

std::shared_ptr<PDFExampleViewController> iTulvexAppDelegate::presentationViewer() const {
  // The delegate holds the viewer weakly, so it may be gone by now. One that still exists but is
  // off screen also counts as none.
  auto viewer = presentationViewer_.lock();
  return viewer && isInWindow(viewer.get()) ? viewer : nullptr;
}

void iTulvexAppDelegate::showPresentation(const std::shared_ptr<NgnHistorySMSEvent>& message) {
  auto sms = message ? message->getSMSParser() : nullptr;
  if (!sms || !tabBarController_) return;
  // Taken before presentationViewer_ is pointed at a new viewer further down; later it would no
  // longer name the one to be replaced.
  auto shown = presentationViewer();
  if (ngnsms::equalsNoCase(sms->cmdKey(), "PT")) {
    // The MCU's word of who is in a meeting's room.
    std::vector<std::string> ids;
    std::string list = sms->cmdValue();
    // Empty entries are skipped: "12,,15," gives "12" and "15". The test allows start to equal the
    // size, as after a final comma, where substr still returns an empty string.
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      std::string id = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!id.empty()) ids.push_back(id);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    CallPage::meetingRosterCame(sms->meetingId(), std::move(ids));
    // Roster messages end here, so they never reach notePresentationMessage() or the viewers.
    return;
  }
  PDFExampleViewController::notePresentationMessage(message);
  if (ngnsms::equalsNoCase(sms->cmdKey(), "GP")) {
    // Every open viewer follows a member's page, the presenter's own
    // viewer too; each checks the meeting.
    for (const auto& viewer : PDFExampleViewController::openViewers())
      if (isInWindow(viewer.get())) viewer->setEvent(message);
    return;
  }
  if (ngnsms::equalsNoCase(sms->cmdKey(), "EP")) {
    // The presenter closed the deck: the viewers following in that meeting
    // close (a member's own deck stays, his presentation taken over or not).
    for (const auto& viewer : PDFExampleViewController::openViewers()) {
      // All three conditions must hold: the viewer is on screen, belongs to the message's meeting
      // and is following. Decks of other meetings stay open.
      if (!isInWindow(viewer.get()) || viewer->getMeetingId() != sms->meetingId() || !viewer->isFollowing()) continue;
      platform::log::linef("iTulvex: the presentation of %s ended", sms->meetingId().c_str());
      // The viewer normally sits in a navigation controller that was itself presented, so that one
      // is dismissed; a viewer without one is dismissed directly.
      ViewController* holder = viewer->navigationController();
      (holder ? holder : viewer.get())->dismissViewController(false);
    }
    return;
  }
  // From here on the message announces a document; a command not handled above ends here without
  // any change on screen.
  if (!ngnsms::equalsNoCase(sms->cmdKey(), "DL")) return;
  // Another member presents in the meeting: whoever presented there before
  // presents no more (one presenter at a time; the newest one).
  for (const auto& viewer : PDFExampleViewController::openViewers())
    if (viewer->isPresenting() && viewer->getMeetingId() == sms->meetingId()) viewer->presentationTakenOver();
  // A new document takes the place of the one shown.
  if (shown && shown->navigationController()) shown->navigationController()->dismissViewController(false);
  auto viewer = PDFExampleViewController::initWithEvent(message);
  auto nav = std::make_shared<platform::ui::NavigationController>(viewer);
  ViewController* holder = nav.get();
  // The button's action holds a plain pointer, so it does not keep the navigation controller
  // alive.
  viewer->navigationItem().setLeftBarButtonItem(platform::ui::BarButtonItem::withTitle(
      localized("Close"), platform::ui::BarButtonItem::Style::Bordered,
      [holder](platform::ui::BarButtonItem&) { holder->dismissViewController(true); }));
  presentationViewer_ = viewer;
  // Over what the person sees: the top screen of the key window (a call's
  // page and what it presents live in a window of their own), else the tab
  // bar and what it presents.
  ViewController* presenter = nullptr;
  if (platform::ui::Window* key = platform::ui::keyWindow()) {
    const auto& views = key->subviews();
    // Goes from the last subview to the first because later subviews lie on top. Hidden ones are
    // skipped, and so is a view without a controller, since the loop runs on until a presenter is
    // found.
    for (auto it = views.rbegin(); it != views.rend() && !presenter; ++it)
      if (!(*it)->isHidden()) presenter = (*it)->viewController();
  }
  if (!presenter) presenter = tabBarController_.get();
  while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
  // The navigation controller is presented, not the viewer, as it supplies the bar that carries
  // the Close button. The loop above ended at a screen that presents nothing, so it is free to
  // present this.
  presenter->presentViewController(nav, true);
}

// ---- Alerts ----------------------------------------------------------------

void iTulvexAppDelegate::iTulvexAlert(const std::string& message) { ui_alert::showAppAlert(message); }

// Shares the path of iTulvexAlert(), so a change there also changes how network messages appear.
void iTulvexAppDelegate::networkAlert(const std::string& message) { iTulvexAlert(message); }

void iTulvexAppDelegate::warningNoMicrophoneAccess() {
  showAlert(localized("Microphone Access Denied"),
            localized("You must allow microphone access in Settings > Privacy > Microphone"));
}

void iTulvexAppDelegate::warningNoCameraAccess() {
  showAlert(localized("Camera Access Denied"),
            localized("You must allow camera access in Settings > Privacy > Camera"));
}

}  // namespace app
