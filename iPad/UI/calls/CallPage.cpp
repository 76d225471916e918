#include "iPad/UI/calls/CallPage.h"

#include <strings.h>

#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/InviteListen.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "stack/binding/ActionConfig.h"

namespace {

using ui_text::localized;

bool sameIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Shown when a video call goes on without video.
constexpr char kVideoNotAgreedNotice[] = "Video could not be set up with the other side: this is an audio call.";
constexpr double kVideoNotAgreedSeconds = 4.0;
// While the other side is asked to add video to an audio call.
constexpr char kAddingVideoNotice[] = "Adding video...";
// A call in progress whose other side stopped answering (its process or
// link gone) ended by itself.
constexpr char kPeerLostNotice[] = "The other side can no longer be reached: the call has ended.";

// History kinds of a chat entry (4 and 128), and the statuses that count.
constexpr int kPageChatMediaMask = 132;
bool isUnreadChatStatus(int status) { return status == 2 || status == 4 || status == 64; }

}  // namespace

CallPage::CallPage(std::string nibName, bool videoPage)
    : CallViewController(std::move(nibName)), videoPage_(videoPage) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
    if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) onInviteEvent(*e);
  });
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) {
    if (auto e = std::dynamic_pointer_cast<NgnHistoryEventArgs>(n.object)) onHistoryEvent(*e);
  });
  // Someone came into or left this page's meeting.
  center.addObserver(this, kMeetingRosterChanged, [this](const platform::Notification& n) {
    if (n.userInfo.isString() && !callId().empty() && n.userInfo.asString() == callId()) meetingDetailsChanged();
  });
}

CallPage::~CallPage() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (m_timerConf) m_timerConf->invalidate();
  if (closingTimer_) closingTimer_->invalidate();
}

// ---- Drawing ------------------------------------------------------------------

void CallPage::updateViewAndState() {
  auto session = avSession();
  if (!session) return;
  NgnInviteState state = session->getState();
  drawState(state);
  if (state == INVITE_STATE_INCALL) {
    startInCallStatistics();
  } else if (state == INVITE_STATE_TERMINATING || state == INVITE_STATE_TERMINATED) {
    stopInCallStatistics();
    // A switch ends with its call: its notice does not outlive it; nor
    // does the wait for video.
    reconnecting = false;
    dismissSwitchNotice();
    if (std::exchange(videoAsked, false) && platform::ui::ProgressOverlay::status() == localized(kAddingVideoNotice))
      platform::ui::ProgressOverlay::dismiss();
  }
}

std::string CallPage::inviteResultText() const {
  auto session = avSession();
  if (!session) return {};
  return NgnSipSession::getInviteResult(session->lastResponsecode(), session->lastSipPhrase());
}

// ---- Answering and hanging up ---------------------------------------------------

bool CallPage::anotherCallIsUp() const {
  auto session = avSession();
  NgnSessionId id = session ? session->getId() : 0;
  return NgnAVSession::getSessionWithPredicate(
             [id](const auto& call) { return call->getId() != id && call->isActive(); }) != nullptr;
}

void CallPage::acceptFromPage() {
  auto session = avSession();
  if (!session) return;
  NgnSessionId id = session->getId();
  for (auto& other : NgnAVSession::getAllSessions().all()) {
    if (other->getId() != id && other->isConnected() && other->getState() == INVITE_STATE_INCALL &&
        !other->isLocalHeld())
      other->holdCall();
  }
  session->acceptCall();
}

void CallPage::hangUpFromPage() {
  auto session = avSession();
  if (!session) return;
  if (!session->isConnected() && !session->isOutgoing() && anotherCallIsUp()) {
    ActionConfig busy;
    busy.setResponseLine(486, "Busy Here");
    session->hangUpCall(&busy);
    return;
  }
  session->hangUpCall();
}

void CallPage::askForVideo() {
  auto session = avSession();
  if (!session || videoAsked) return;
  if (session->getState() != INVITE_STATE_INCALL || (session->getMediaType() & MediaType_Video)) return;
  platform::log::line("Video asked of the other side");
  if (!session->updateSession(MediaType_AudioVideo)) {
    platform::log::line("Video could not be asked: the call cannot send a new offer now");
    platform::ui::ProgressOverlay::showStatus(localized(kVideoNotAgreedNotice), kVideoNotAgreedSeconds);
    return;
  }
  videoAsked = true;
  platform::ui::ProgressOverlay::show(localized(kAddingVideoNotice));
}

// ---- Invite events --------------------------------------------------------------

void CallPage::onInviteEvent(const NgnInviteEventArgs& e) {
  auto session = avSession();
  if (!session || e.sessionId() != session->getId()) return;
  switch (e.eventType()) {
    case INVITE_EVENT_MEDIA_UPDATING:
      // The other side asks to add video (or its ask ended): the page asks
      // the person, or goes back to the call. 802 is our own change of
      // media type going out: nothing to ask.
      if (!e.sipCode() || e.sipCode() == 802) return;
      if (e.sipCode() >= 300) NgnEngine::getInstance()->getSoundService()->stopRingTone();
      updateViewAndState();
      return;
    case INVITE_EVENT_MEDIA_UPDATED:
    case INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED: {
      // The end of a transport switch, or of the video asked for.
      reconnecting = false;
      reconnectCount = 0;
      // A failed TCP media path stays said for its time, the media back
      // on UDP.
      if (!showsTcpFailedNotice()) platform::ui::ProgressOverlay::dismiss();
      bool askedVideoWithheld =
          std::exchange(videoAsked, false) && e.eventType() == INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED;
      // A video call whose video the two sides could not agree on goes on
      // as an audio call (the shell shows its audio page): the page on
      // screen says why the picture stays away.
      bool notAgreed = e.eventType() == INVITE_EVENT_MEDIA_UPDATED && e.sipCode() == 488;
      if ((notAgreed || askedVideoWithheld) && !(e.mediaType() & MediaType_Video) && isViewLoaded() &&
          view()->window() && !view()->isHidden()) {
        platform::log::line("The call goes on without video");
        platform::ui::ProgressOverlay::showStatus(localized(kVideoNotAgreedNotice), kVideoNotAgreedSeconds);
      }
      return;
    }
    case INVITE_EVENT_MEDIA_TRANSPORT_FAILED:
      // The peer refused the switch (its code): the call goes on as it
      // was. A media transport error: the next statistics tick switches.
      if (e.sipCode() >= 300 && e.sipCode() < 700) {
        if (std::exchange(videoAsked, false)) {
          platform::log::linef("The other side refused video (%d)", e.sipCode());
          platform::ui::ProgressOverlay::showStatus(localized(kVideoNotAgreedNotice), kVideoNotAgreedSeconds);
          return;
        }
        transportSwitchRefused(e.sipCode());
        return;
      }
      // The media lost its transport: over TCP, the media proxy could not
      // be reached (or dropped the call); the page says so once (each
      // packet that cannot go reports it again), and the next tick moves
      // the media back to UDP.
      if (!tcpFailed && mediaRunsOverTcp()) tcpMediaFailed();
      forceReConnection = true;
      return;
    case INVITE_EVENT_TERMINATING:
    case INVITE_EVENT_TERMINATED: {
      if (e.eventType() == INVITE_EVENT_TERMINATED)
        if (auto meeting = session->sessionMeetingId(); meeting && !meeting->empty()) forgetMeetingRoster(*meeting);
      // Our call gave way to the other side's, which called at the same
      // moment and is offered instead: its page goes at once, without
      // reading busy.
      if (session->gaveWay()) {
        exitFlag = true;
        closeView();
        return;
      }
      if (e.eventType() == INVITE_EVENT_TERMINATING) {
        runClosingSteps();
        return;
      }
      exitFlag = true;
      auto id = session->sessionMeetingId();
      auto phrase = session->lastSipPhrase();
      auto failure = failureTextFor(session->lastResponsecode(), phrase.value_or(""), session->isOutgoing(),
                                    id && !id->empty(), videoPage_, session->didConnect());
      // The video page's drawing of the ended call dismisses the overlay:
      // the failure goes up after it, or a failed call would end silently.
      runClosingSteps();
      if (failure) platform::ui::ProgressOverlay::showError(failure->text, failure->seconds);
      return;
    }
    default:
      updateViewAndState();
      didHandleInviteEvent(e.eventType());
      return;
  }
}

std::optional<CallPage::FailureText> CallPage::failureTextFor(short code, const std::string& phrase, bool outgoing,
                                                              bool meetingCall, bool videoPage, bool connected) {
  auto text = [](const std::string& t, double seconds) { return std::optional<FailureText>(FailureText{t, seconds}); };
  auto withCode = [code](const std::string& format) {
    std::string out = format;
    auto at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(code));
    return out;
  };
  if (connected && (code == 408 || code == 481 || code == 410)) return text(localized(kPeerLostNotice), 4.0);
  if (outgoing) {
    switch (code) {
      case 402:
        return text(localized("You have no access!"), 2.0);
      case 404:
        return text(localized("The peer is offline!"), 2.0);
      case 408:
        if (!videoPage) return text(localized("The peer does not answer call!"), 2.0);
        break;
      case 486:
      case 406:
        return text(localized("The peer is busy now!") + " [" + std::to_string(code) + "]", 2.0);
      case 500:
        return text(localized("The number of the peer is invalid or your codec does not support! [500]"), 2.0);
      case 603:
        return text(localized("The peer does not answer call!"), 2.0);
      case 488:
        return meetingCall ? text(localized("The meeting does not exist or has been finished!"), 3.0)
                           : text(localized("The peer can not accept call, please check the codec setting!"), 3.0);
      default:
        break;
    }
    if (code >= 300 && code <= 699) return text(withCode(localized("Call Failed![%d]")), 2.0);
  }
  if (code == 902 || code == 903 || code == 702) {
    if (sameIgnoringCase(phrase, "Transport Error") || sameIgnoringCase(phrase, "\"Transport Error\"")) {
      return text(localized("Now the network is poor, please try later!"), 3.0);
    }
    if (sameIgnoringCase(phrase, "The peer transport error") ||
        sameIgnoringCase(phrase, "\"The peer transport error\"")) {
      return text(localized("Now the network of the peer is poor, please try later!"), 3.0);
    }
  }
  return std::nullopt;
}

void CallPage::runClosingSteps() {
  exitFlag = true;
  updateViewAndState();
  willScheduleClose();
  // The timer closes the call it was started for: a page rebound to another
  // call meanwhile keeps that call.
  NgnSessionId id = sessionId();
  if (closingTimer_ && closingTimer_->isValid() && closingSessionId_ == id) return;
  if (closingTimer_) closingTimer_->invalidate();
  closingSessionId_ = id;
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  closingTimer_ = platform::Timer::scheduled(platform::seconds(kClosingDelaySeconds), false, [weak](platform::Timer&) {
    if (auto self = weak.lock()) static_cast<CallPage*>(self.get())->timerSuicideTick();
  });
}

void CallPage::timerSuicideTick() {
  NgnSessionId id = closingSessionId_;
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  platform::dispatch::mainAsync([weak, id] {
    auto self = weak.lock();
    if (!self) return;
    auto* page = static_cast<CallPage*>(self.get());
    if (page->sessionId() == id) page->closeView();
  });
}

void CallPage::closeView() {
  if (!avSession()) return;
  NgnSessionId id = sessionId();
  const std::string endedCall = callId();
  setSessionId(0);
  setAvSession(nullptr);
  stopInCallStatistics();
  willCloseView();
  // The person is still on the phone while another call is up.
  if (!anotherCallIsUp())
    if (auto* presence = NgnEngine::getInstance()->getPresenceService()) presence->LeaveConference();
  auto leave = [](platform::ui::ViewController* screen) {
    if (!screen || !screen->isViewLoaded()) return;
    if (screen->presentedViewController()) screen->dismissViewController(false);
    if (screen->view()->window()) screen->dismissViewController(false);
  };
  leave(DocumentFileManagerView.get());
  leave(whiteBoadController.get());
  if (videoPage_ && presentedViewController()) dismissViewController(false);
  if (whiteBoadController) whiteBoadController->exit();
  // A board of this call opened elsewhere (by an invitation the shell took)
  // goes with the call too.
  WhiteBoardViewController::exitBoardsOfCall(endedCall, whiteBoadController ? whiteBoadController->server() : "",
                                             whiteBoadController ? whiteBoadController->group() : "",
                                             whiteBoadController.get());
  whiteBoadController.reset();
  DocumentFileManagerView.reset();
  dismissAllSubViews();
  // The media checks' notices belong to this call's page.
  if (showsMonitorNotice()) platform::ui::ProgressOverlay::dismiss();
  if (!ConferencePageViewManager::closeConferencePageView(id) && _conferenceView) _conferenceView->hide();
}

// ---- Unread-chat badge ----------------------------------------------------------

void CallPage::onHistoryEvent(const NgnHistoryEventArgs& e) {
  if (e.eventType() != 0 && e.eventType() != 2) return;
  NgnHistoryService* history = NgnEngine::getInstance()->getHistoryService();
  if (!history) return;
  auto entry = history->eventWithId(e.eventId());
  if (!entry || (entry->mediaType() & kPageChatMediaMask) == 0 || !isUnreadChatStatus(entry->status())) return;
  if (!_conferenceView || !_conferenceView->chatViewController()) return;
  if (_conferenceView->chatViewController()->remoteParty() != entry->remoteParty()) return;
  int unseen = history->getUnSeenCount(kPageChatMediaMask, entry->remoteParty());
  if (!number) number = std::make_shared<platform::ui::BadgeView>();
  number->setText(std::to_string(unseen));
  auto* parent = badgeParent();
  if (unseen == 0 || !parent)
    number->removeFromSuperview();
  else
    parent->addSubview(number);
}

std::shared_ptr<NgnAVSession> CallPage::bindCallAndParties() {
  if (sessionId() > 0) {
    auto session = NgnAVSession::getSessionWithId(sessionId());
    if (session && session != avSession()) setAvSession(session);
  }
  auto session = avSession();
  appearedFor_ = session ? session->getId() : 0;
  if (session) {
    auto* config = NgnEngine::getInstance()->getConfigurationService();
    localPartyName = session->getLocalPartyUri();
    if (localPartyName.empty()) localPartyName = config->getStringWithKey(IDENTITY_IMPU_2);
    if (localPartyName.empty()) localPartyName = config->getStringWithKey(IDENTITY_IMPI);
    remotePartyName = session->getRemotePartyUri();
  }
  return session;
}

bool CallPage::boundCallChanged() {
  return avSession() && view()->window() && appearedFor_ != avSession()->getId();
}

void CallPage::dismissAllSubViews() {
  if (!presentedViewController()) {
    dismissViewController(true);
    return;
  }
  dismissViewController(false);
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  platform::dispatch::mainAsync([weak] {
    if (auto self = weak.lock()) static_cast<CallPage*>(self.get())->dismissAllSubViews();
  });
}
