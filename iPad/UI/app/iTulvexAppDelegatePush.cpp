// Push and local notifications: the push token, push payloads (kick-out,
// message, call, conference), the registration nudge they give, the
// conference announcement with its banner and the meeting pop-up, and the
// local notifications the user opens.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/PushPayload.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PopUpMCUViewController.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Window.h"

namespace app {

namespace {

using platform::ui::Application;

// The same position as kMeetingRoomsTab in the navigation code. It decides whether the user
// already has the rooms in front of him, so it must follow any reordering of the tabs.
constexpr int kPushMeetingRoomsTab = 3;
// A later push forces another re-registration only this long after the
// last forced one (or the last entry into the foreground).
constexpr double kRegisterNudgeSeconds = 60;
constexpr double kConferenceBannerSeconds = 4.8;
constexpr double kPopUpSeconds = 60;
constexpr double kMinimumPopUpSystemVersion = 7.0;
constexpr char kDeviceType[] = "ipad";

NgnEngine* pushEngine() { return NgnEngine::getInstance(); }

using ui_text::localized;

bool isActive() { return Application::shared().state() == Application::State::Active; }

platform::WallTime now() { return platform::RunLoop::main().clock().wallNow(); }

// The key window's root screen's view, where banners go; while the root
// presents a screen (a call's board, say) that screen covers the root and
// would hide the banner, so the front one takes it.
platform::ui::View* keyRootView() {
  // Without a key window the result is null. A key window without a root screen takes the banner
  // itself.
  platform::ui::Window* key = platform::ui::keyWindow();
  if (!key) return nullptr;
  platform::ui::ViewController* front = key->rootViewController();
  if (!front) return key;
  while (platform::ui::ViewController* over = front->presentedViewController()) {
    // Stops at a presented screen whose view is not loaded or lies in another window, since a
    // banner put there would not show in the key window. The last screen that passed is used.
    if (!over->isViewLoaded() || over->view()->window() != key) break;
    front = over;
  }
  return front->view();
}

std::string hex(const platform::Data& bytes) {
  std::string text;
  // Two digits and the closing zero. The "%02x" keeps the leading zero, so the byte 10 becomes
  // "0a" and the text is always twice as long as the data.
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    text += buf;
  }
  return text;
}

}  // namespace

// ---- Push token ------------------------------------------------------------

void iTulvexAppDelegate::didRegisterForRemoteNotifications(Application&, const platform::Data& token) {
  std::string text = hex(token);
  // The XMPP service is optional and gets the token only if it is set by now; the engine gets it
  // in either case.
  if (xmppService_) {
    xmppService_->setDeviceToken(text);
    xmppService_->setDeviceType(kDeviceType);
    // The app ID is the bundle identifier with ".pro" added: "com.example.app" becomes
    // "com.example.app.pro".
    xmppService_->setAppID(platform::Bundle::main().infoValue("CFBundleIdentifier").asString() + ".pro");
  }
  pushEngine()->setDeviceToken(text);
  platform::log::linef("Push Token: %s", text.c_str());
}

void iTulvexAppDelegate::didFailToRegisterForRemoteNotifications(Application&, const std::string& error) {
  platform::log::linef("Failed to get token, error: %s", error.c_str());
}

void iTulvexAppDelegate::didReceiveRemoteNotification(Application&, const platform::Dictionary& payload) {
  platform::log::line("didReceiveRemoteNotification");
  processRemoteNotification(payload, false);
}

// ---- Push payloads ---------------------------------------------------------

void iTulvexAppDelegate::processRemoteNotification(const platform::Dictionary& payload, bool) {
  // Only Ignored ends the work at once. Every other kind, None and Other included, goes on to the
  // registration step, and only Conference goes past that.
  const PushNotice notice = readPushPayload(payload);
  switch (notice.kind) {
    case PushKind::Ignored:
      return;
    case PushKind::Message:
      // During a call the tab is left alone, so a message push does not take the user away from
      // it.
      if (!NgnAVSession::hasActiveSession()) selectTabMessages();
      break;
    case PushKind::Call:
      if (notice.callId.empty())
        platform::log::line("PushNotification: does not have call-id yet, fix it !");
      else
        pushEngine()->enableAutoAnswerForCallId(notice.callId);
      break;
    case PushKind::None:
    case PushKind::Conference:
    case PushKind::Other:
      break;
  }
  const bool conference = notice.kind == PushKind::Conference;

  // The registration nudge: a fresh REGISTER so the server can deliver.
  NgnSipService* sip = pushEngine()->getSipService();
  // Three cases: a registration that is up or coming up gets the throttled nudge, one that is down
  // but wanted by the user is started anew, and otherwise the method ends, so a conference is not
  // announced either.
  NgnConnectionState state = sip->getRegistrationState();
  if (state == CONN_STATE_CONNECTING || state == CONN_STATE_CONNECTED) {
    nudgeRegistration();
  } else if (sip->isRegisteredByUser()) {
    sip->registerIdentity();
  } else {
    return;
  }
  if (!conference) return;

  // The conference announcement.
  NgnSoundService* sound = pushEngine()->getSoundService();
  // The speaker is switched on only outside a call, because a running call has its own audio
  // route.
  if (!NgnAVSession::hasActiveSession()) sound->setSpeakerEnabled(true);
  sound->playMessageTone();
  auto rooms = meetingRoomsViewController_;
  if (rooms) rooms->setNeedRefresh(true);
  // Gives -1 for a missing rooms screen or tab bar, so the test below also guards the use of
  // tabBarController_.
  int tab = tabIndexOf(rooms.get());
  if (tab >= 0) tabBarController_->setBadgeValue(tab, std::string("M"));
  const bool roomsSelected = rooms && tabBarController_ && tabBarController_->selectedIndex() == kPushMeetingRoomsTab;
  if (roomsSelected) {
    rooms->startTheBackgroundJob();
    onMCUCome();
  } else if (!isActive()) {
    selectMeetingRoomsView();
    onMCUCome();
  }
  if (roomsSelected) {
    platform::ui::Window* w = rooms->isViewLoaded() ? rooms->view()->window() : nullptr;
    if ((w && w->isKeyWindow()) || onMCUCome()) return;
    // This banner has no delegate and no text inviting a tap, because the rooms tab is already
    // selected.
    auto banner = std::make_shared<platform::ui::Banner>(localized("You have a conference now."), "", nullptr,
                                                         platform::ui::Banner::Type::Message);
    banner->show(keyRootView());
    return;
  }
  if (onMCUCome()) return;
  auto banner = std::make_shared<platform::ui::Banner>(localized("You have a conference now."),
                                                       localized("Click here to view the details."), nullptr,
                                                       platform::ui::Banner::Type::Message);
  // The delegate makes the banner tappable: a tap comes to bannerTapped(), which opens the meeting
  // rooms through openMCU().
  banner->setDelegate(this);
  banner->show(keyRootView(), kConferenceBannerSeconds);
}

void iTulvexAppDelegate::nudgeRegistration() {
  NgnSipService* sip = pushEngine()->getSipService();
  const NgnConnectionState state = sip->getRegistrationState();
  // Tested here as well as by the caller, because the delayed run may come when the connection has
  // since gone down.
  if (state != CONN_STATE_CONNECTING && state != CONN_STATE_CONNECTED) return;
  const platform::WallTime t = now();
  // With the last nudge at 0 s, a push at 20 s waits 40 s; one at 30 s finds that wait pending and
  // adds nothing. At 60 s the single delayed run passes this test. The first nudge ever has no
  // registerDate and passes at once.
  if (registerDate && t < *registerDate + platform::seconds(kRegisterNudgeSeconds)) {
    // Too soon after the last one: once the minute is over, one nudge for
    // every push that came meanwhile, so what they announced still comes.
    if (laterNudge_.isPending()) return;
    const platform::Duration wait =
        std::chrono::duration_cast<platform::Duration>(*registerDate + platform::seconds(kRegisterNudgeSeconds) - t);
    laterNudge_ = platform::RunLoop::main().postAfter(wait, [this] { nudgeRegistration(); });
    return;
  }
  // A nudge that goes through now makes a waiting one needless. The date is then set so that the
  // next minute counts from here.
  laterNudge_.cancel();
  registerDate = t;
  sip->configInt("registerimmediately", 30);
  // Our stack answers a registration refreshed while it is up with no new
  // "connected" event; what that event does (the meetings asked for, the
  // directory brought anew, as after a member's new name) is done here.
  if (state == CONN_STATE_CONNECTED) pushEngine()->registerOK();
}

void iTulvexAppDelegate::bannerTapped(platform::ui::Banner&) { openMCU(); }

void iTulvexAppDelegate::openMCU() { selectMeetingRoomsView(); }

// ---- Meeting pop-up --------------------------------------------------------

bool iTulvexAppDelegate::onMCUCome() {
  // False means that no pop-up was shown, which tells the caller to fall back on a banner. An open
  // conference page, a running call or a system below 7.0 rules the pop-up out.
  if (ConferencePageViewManager::getActiveConferencePageView() || NgnAVSession::hasActiveSession() ||
      Application::shared().systemVersionNumber() < kMinimumPopUpSystemVersion)
    return false;
  if (popup) {
    // Moved out before dismissing, so the member is already empty when onDismiss runs and the
    // callback finds nothing to reset.
    auto old = std::move(popup);
    old->dismiss();
  }
  NgnWebReply reply = NgnWebServiceUtils::getMeetings();
  if (NgnWebServiceUtils::checkResult(reply) != 0) {
    if (window_ && window_->isKeyWindow()) platform::log::line("error");
    return false;
  }
  // Points into reply, which must therefore outlive it. The loop does not stop at the first hit,
  // so with several meetings of status "1" the last in the list is shown.
  const platform::Value* match = nullptr;
  if (const platform::Array* meetings = reply["meetings"].array())
    for (const platform::Value& m : *meetings)
      if (m["meeting_status"].asString() == "1") match = &m;
  if (!match) return false;
  const platform::Value& m = *match;
  auto content = popUpMCUViewController();
  content->setTopicmcu(m["topic"].asString());
  content->setDurationmcu(m["duration"].asString());
  content->setStarttimemcu(m["start_time"].asString());
  content->setMcu_id(m["mcu_id"].asString());
  content->setMeeting_id(m["meeting_id"].asString());
  // Both forms end as dictionaries: a bare "17" becomes one with the id "17", and empty entries
  // are dropped. The pop-up thus gets one form to read.
  std::vector<platform::Dictionary> participants;
  if (const platform::Array* list = m["participants"].array())
    for (const platform::Value& v : *list) {
      // Some servers list bare user ids.
      if (const platform::Dictionary* d = v.dictionary())
        participants.push_back(*d);
      else if (!v.asString().empty())
        participants.push_back(platform::Dictionary{{"id", v.asString()}});
    }
  content->setMcuparticipans(std::move(participants));
  showpopUp();
  return true;
}

void iTulvexAppDelegate::showpopUp() {
  // The reset comes first, so the cleared meeting id is written to the new instance and nothing of
  // an earlier choice remains.
  MCUdata::resetInstance();
  MCUdata::getInstance()->setMeeting_id(std::nullopt);
  auto content = popUpMCUViewController();
  platform::ui::View* contentView = content->view();
  contentView->setFrame(platform::ui::Rect(0, 0, PopUpMCUViewController::kWidth, PopUpMCUViewController::kHeight));
  auto overlay = std::make_shared<platform::ui::PopupOverlay>(contentView->shared_from_this());
  overlay->dismissOnOutsideTap = true;
  // The callback is stored in the overlay itself, so a shared pointer captured there would keep
  // the overlay alive for good. Both captures are weak for that reason.
  std::weak_ptr<platform::ui::PopupOverlay> weak = overlay;
  std::weak_ptr<PopUpMCUViewController> weakContent = content;
  overlay->onDismiss = [this, weak, weakContent] {
    if (auto c = weakContent.lock()) c->viewWillDisappear(true);
    auto o = weak.lock();
    // Clears the member only if it still names this overlay, so an old one closing late cannot
    // drop its successor. The local pointer o keeps the overlay alive while its own callback runs.
    if (o && popup == o) popup.reset();
  };
  popup = overlay;
  // The content is shown as a bare view inside the overlay, so its appearance call is made by
  // hand; onDismiss makes the matching disappearance call.
  content->viewWillAppear(true);
  overlay->show();
  platform::log::linef("iTulvex: the meeting pop-up shows meeting %s", content->meeting_id().c_str());
  // Tied to this one overlay: if it was closed or replaced within the 60 seconds, the timer finds
  // it gone or not shown and leaves a newer pop-up alone.
  platform::RunLoop::main().postAfter(platform::seconds(kPopUpSeconds), [weak] {
    if (auto o = weak.lock())
      if (o->isShown()) o->dismiss();
  });
}

void iTulvexAppDelegate::DismissPopUpMCU() {
  if (!popup) return;
  pushEngine()->getSoundService()->stopMeetingNotifyTone();
  // Emptied before the dismissal, as in onMCUCome(), so that onDismiss does not touch the member
  // again.
  auto overlay = std::move(popup);
  overlay->dismiss();
}

// ---- Local notifications opened ---------------------------------------------

void iTulvexAppDelegate::didReceiveLocalNotification(Application& app, const platform::ui::LocalNotification& n) {
  const platform::Value info(n.userInfo);
  const std::string key = info["key"].asString();
  // The meaning of "sid" depends on the key: for "icall" it is the number of a session, for "imsg"
  // the remote party of a chat.
  if (key == "icall") {
    auto call = NgnAVSession::getSessionWithId(static_cast<NgnSessionId>(info["sid"].asInteger()));
    // The call may have ended before the user opened the notification; then there is no session
    // and nothing is shown.
    if (call) {
      CallViewController::receiveIncomingCall(call);
      if (incomingSessioncheck == call) incomingSessioncheck.reset();
    }
  } else if (key == "imsg") {
    // The chat opens only when the app was not active, so a user already working in it is not
    // moved to another screen.
    if (!isActive()) showChatWindow(info["sid"].asString(), nullptr, false, false);
  }
  // Never below zero: the badge may have been cleared meanwhile.
  app.setApplicationIconBadgeNumber(std::max(0, app.applicationIconBadgeNumber() - n.applicationIconBadgeNumber));
}

}  // namespace app
