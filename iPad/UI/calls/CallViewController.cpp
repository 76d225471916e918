/*
 * Places outgoing calls and brings calls to the screen. An ordinary call passes the push-to-talk,
 * party and registration checks, gets its session on the engine's stack, and is then shown by the
 * page that the registry returns for that session. Existing sessions skip the checks and go
 * straight to the registry. A push-to-talk call takes its own path to the one push-to-talk screen,
 * and the session stored there is what later blocks ordinary calls.
 */
#include "iPad/UI/calls/CallViewController.h"

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"

namespace {

using ui_text::localized;

// The stack every call is made on, whatever the caller passed.
std::shared_ptr<NgnSipStack> engineSipStack() {
  // Null when the engine has no SIP service; callers hand the result on without checking it.
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  return sip ? sip->getSipStack() : nullptr;
}

// Null when there is no such screen or it is of another type, so callers must test the result.
std::shared_ptr<PushToTalkViewController> pushToTalkScreen() {
  return std::dynamic_pointer_cast<PushToTalkViewController>(navigation::ScreenNavigation::current().pushToTalkScreen());
}

}  // namespace

CallViewController::CallViewController(std::string nibName) : platform::ui::ViewController(std::move(nibName)) {}

CallViewController::~CallViewController() = default;

// The early return matters: without it, setting the same session again would release the one the
// screen goes on showing. Passing null just gives up the old session.
void CallViewController::setAvSession(const std::shared_ptr<NgnAVSession>& session) {
  if (session == avSession_) return;
  if (avSession_) NgnAVSession::releaseSession(&avSession_);
  avSession_ = session;
}

bool CallViewController::makeAudioCallWithRemoteParty(const std::string& remoteParty,
                                                      const std::shared_ptr<NgnSipStack>&) {
  return placeCall(remoteParty, false);
}

bool CallViewController::makeAudioVideoCallWithRemoteParty(const std::string& remoteParty,
                                                           const std::shared_ptr<NgnSipStack>&) {
  return placeCall(remoteParty, true);
}

// The order decides what the user sees: a push-to-talk call in progress raises its alert first, an
// empty party fails silently, and only then can the registration alert appear.
bool CallViewController::placeCall(const std::string& remoteParty, bool withVideo) {
  if (CheckExitPtt()) return false;
  if (NgnStringUtils::isNullOrEmpty(remoteParty)) return false;
  if (CheckNotRegistered()) return false;
  auto stack = engineSipStack();
  std::shared_ptr<NgnAVSession> session = withVideo
                                              ? NgnAVSession::makeAudioVideoCallWithRemoteParty(remoteParty, stack)
                                              : NgnAVSession::makeAudioCallWithRemoteParty(remoteParty, stack);
  if (!session) return false;
  // The call is placed; a missing page only means nothing is shown.
  if (auto page = ConferencePageViewManager::conferencePageView(session)) page->show();
  return true;
}

bool CallViewController::makeAudioCallWithRemotePartyPTT(const std::string& room, const std::string& server,
                                                         const std::shared_ptr<NgnSipStack>&) {
  if (NgnStringUtils::isNullOrEmpty(room)) return false;
  // If no valid room address can be made, the text is used as given. A room id of "ops" at server
  // "host" dials "sip:ops@host#" followed by the marker.
  std::string roomId = XMPPService::getUserFromUri(XMPPService::makeValidMUCUri(room).value_or(room));
  std::string party = "sip:" + roomId + "@" + server + "#" + kNgnPttMarker;
  auto session = NgnAVSession::makeAudioCallWithRemoteParty(party, engineSipStack(), /*noHistory=*/true);
  if (!session) return false;
  auto screen = pushToTalkScreen();
  if (!screen) return true;  // no shell (tests of the placement alone)
  screen->setStrRoomPTT(roomId);
  screen->setStrServer(server);
  // The id does not follow from setAvSession, so both are set, and before the screen is shown.
  screen->setSessionId(session->getId());
  screen->setAvSession(session);
  // A new call: no chat screen takes its tips until one asks.
  screen->setDelegate(std::shared_ptr<PushToTalk>());
  screen->show();
  return true;
}

bool CallViewController::receiveIncomingCall(const std::shared_ptr<NgnAVSession>& session) {
  return presentSession(session);
}

bool CallViewController::displayCall(const std::shared_ptr<NgnAVSession>& session) {
  if (!session) return false;
  return presentSession(session);
}

// Unlike in placeCall, a missing page is a failure here, since showing the call is all that was
// asked.
bool CallViewController::presentSession(const std::shared_ptr<NgnAVSession>& session) {
  if (!session) return false;
  auto page = ConferencePageViewManager::conferencePageView(session);
  if (!page) return false;
  page->show();
  return true;
}

// A push-to-talk call counts as up for as long as its screen holds a session, whatever state that
// session is in.
bool CallViewController::CheckExitPtt() {
  auto screen = pushToTalkScreen();
  if (!screen || !screen->avSession()) return false;
  auto alert =
      std::make_shared<platform::ui::AlertView>(localized("You are in push to talk in other group"),
                                                localized("Please exit this session"), screen.get(), localized("OK"));
  alert->setTag(kPttAlertTag);
  alert->show();
  return true;
}

// A missing SIP service counts as not registered. This alert has no delegate, so its button
// reaches no handler here.
bool CallViewController::CheckNotRegistered() {
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  if (sip && sip->isRegistered()) return false;
  auto alert = std::make_shared<platform::ui::AlertView>(
      localized("Not registered"), localized("The call cannot be placed until the registration is back."), nullptr,
      localized("OK"));
  alert->setTag(kNotRegisteredAlertTag);
  alert->show();
  return true;
}

void CallViewController::alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
  if (alert.tag() != kPttAlertTag) return;
  if (index == 0) alert.dismissWithClickedButtonIndex(0, true);
}
