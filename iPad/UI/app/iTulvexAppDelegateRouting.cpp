// Routing of incoming calls, messages, history and application events: what
// the user notices outside the screen that happens to be open (vibration,
// banners, call tips, local notifications, tones and tab badges). The room
// handlers live in iTulvexAppDelegateRooms.cpp, push and local
// notifications in iTulvexAppDelegatePush.cpp.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <algorithm>
#include <utility>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/NgnSMS.h"
#include "messaging/xmpp/XMPPService.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"

namespace app {

namespace {

using platform::ui::Application;
using platform::ui::Banner;

constexpr char kRoomMarker[] = "@conference.sip";
// History media types that are announced: chat messages and whiteboard
// invitations outside a meeting.
constexpr int kAnnouncedMediaMask = MediaType_SMS | MediaType_WhiteBoard;
constexpr char kReceivedStorageFullMessage[] =
    "Not enough storage space: received messages cannot be saved. Please free some space; until then their senders "
    "see them as not delivered.";
constexpr int kMissedCallMask = MediaType_AudioVideo;
constexpr int kRoutingMeetingRoomsTab = 3;
constexpr size_t kTimeDigits = 10;
constexpr char kNoAvatarImage[] = "noavatar_icon_48.png";
// How long the chat screen waits before it shows an incoming call, so its
// pickers and pop-overs are gone first.
constexpr double kIncomingCallDelaySeconds = 0.5;

NgnEngine* routingEngine() { return NgnEngine::getInstance(); }

// The send time a message id names: the system's ids are the sender's send
// time, "%.2f" seconds since 1970. None for any other id (other clients').
std::optional<double> sendTimeOfId(const std::string& id) {
  size_t digits = 0;
  while (digits < id.size() && std::isdigit(static_cast<unsigned char>(id[digits]))) ++digits;
  if (digits < kTimeDigits || digits > kTimeDigits + 1) return std::nullopt;
  if (digits < id.size()) {
    if (id[digits] != '.' || digits + 1 == id.size()) return std::nullopt;
    for (size_t i = digits + 1; i < id.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
  }
  double seconds = std::strtod(id.c_str(), nullptr);
  return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
}

// A MESSAGE over SIP (its sender waits for the answer) stored here: its
// sender is told it arrived with a chat receipt as well. The registrar may
// have kept it while the user was away and answered the sender 202 ("Sent"):
// this receipt, not the reading, is what turns it "Delivered" there.
std::shared_ptr<NgnDeliveryConfirmation> withDeliveredReceipt(std::shared_ptr<NgnDeliveryConfirmation> inner,
                                                              std::weak_ptr<XMPPService> chat, std::string id,
                                                              std::string party) {
  return NgnDeliveryConfirmation::make(
      [inner, chat, id, party] {
        inner->confirm();
        if (auto service = chat.lock()) service->sendResponseMessage(id, party, "delivered");
      },
      [inner] { inner->refuse(); }, true);
}

using ui_text::localized;

bool appIsActive() { return Application::shared().state() == Application::State::Active; }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool inWindow(platform::ui::ViewController* screen) {
  return screen && screen->isViewLoaded() && screen->view()->window();
}

// The text cut before the first "<sender>" marker.
std::string cutAtSenderMarker(const std::string& text) { return text.substr(0, text.find("<sender>")); }

// The first kind bit in announcement order picks the text; `fallback` when
// no bit is set.
std::string byKind(NgnSMSKind kind, const char* const texts[5], const char* fallback) {
  const NgnSMSKind order[5] = {NgnSMSKindImage, NgnSMSKindVideo, NgnSMSKindVCard, NgnSMSKindLocation, NgnSMSKindAudio};
  for (int i = 0; i < 5; ++i)
    if (kind & order[i]) return texts[i];
  return fallback;
}

std::string bannerSubtitle(NgnSMS& sms) {
  static const char* const phrases[5] = {"sent a photo to you", "sent a video to you", "sent a vcard to you",
                                         "sent a location to you", "sent a audio to you"};
  std::string text = sms.text();
  if (text.empty()) text = localized(byKind(sms.smsKind(), phrases, "sent a data to you"));
  return cutAtSenderMarker(text);
}

std::string previewOf(NgnSMS& sms) {
  static const char* const labels[5] = {"[Photo]", "[Video]", "[vCard]", "[Location]", "[Audio]"};
  std::string text = sms.text();
  if (text.empty()) return localized(byKind(sms.smsKind(), labels, "[Data message]"));
  return cutAtSenderMarker(text);
}

platform::ui::ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact) {
    std::string file = contact->getLocalAvatarFile();
    if (!file.empty())
      if (auto image = platform::ui::Image::fromFile(file)) return image;
  }
  return platform::ui::Image::named(kNoAvatarImage);
}

// A vibration would spoil the voice note being recorded.
bool chatIsRecordingVoice(const std::shared_ptr<ChatViewController>& chat) { return chat && chat->isAudioRecording(); }

void speakerOnUnlessInCall() {
  if (!NgnAVSession::hasActiveSession()) routingEngine()->getSoundService()->setSpeakerEnabled(true);
}

void presentNow(platform::ui::LocalNotification n) { Application::shared().presentLocalNotificationNow(n); }

// The name the directory gives `party` (a user id), else the party itself:
// what a notification's title shows of who it is from.
std::string directoryName(const std::string& party) {
  auto contact = party.empty() ? nullptr : routingEngine()->getContactByPhoneNumber(party);
  std::string name = contact ? trimmed(contact->displayName().value_or("")) : "";
  return name.empty() ? party : name;
}

int raiseBadge() {
  Application& app = Application::shared();
  app.setApplicationIconBadgeNumber(app.applicationIconBadgeNumber() + 1);
  return app.applicationIconBadgeNumber();
}

}  // namespace

// ---- Contacts --------------------------------------------------------------

void iTulvexAppDelegate::onNativeContactEvent(const platform::Notification&) {
  if (!appIsActive()) nativeABChangedWhileInBackground = true;
}

// ---- Incoming messages -----------------------------------------------------

void iTulvexAppDelegate::onMessagingEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnMessagingEventArgs>();
  if (!args || args->eventType() != MESSAGING_EVENT_INCOMING || !args->payload()) return;
  const platform::Value contentTypeValue = args->getExtraWithKey("contentType");
  const std::string contentType = contentTypeValue.asString();
  const std::string remoteParty = args->getExtraWithKey("username").asString();
  const std::string from = args->getExtraWithKey("from").asString();
  std::string time = args->getExtraWithKey("time").asString();
  // Seconds since 1970 take ten digits: a shorter stamp cannot be read.
  if (!time.empty() && time.size() < kTimeDigits) {
    platform::log::linef("iTulvex: message time \"%s\" too short; taken as a live message", time.c_str());
    time.clear();
  }

  auto entry = contentTypeValue.isNull() ? NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming,
                                                                                     remoteParty, *args->payload())
                                         : NgnHistoryEvent::createSMSEventWithStatus(
                                               HistoryEventStatus_Incoming, remoteParty, *args->payload(), contentType);
  entry->setSender(from);
  entry->setSenderDisplay(args->getExtraWithKey("displayname").asString());
  if (!time.empty()) {
    double seconds = std::strtod(time.substr(0, kTimeDigits).c_str(), nullptr);
    if (seconds > 0) entry->setStart(seconds);
  }
  std::string msgId = args->getExtraWithKey("msgId").asString();
  // A message carries the time it was sent, the same for sender and
  // receiver however late it arrives (kept by the registrar, resent after
  // the chat server was away); never a time still to come.
  if (time.empty()) {
    if (auto sent = sendTimeOfId(msgId)) entry->setStart(std::min(*sent, entry->start()));
  }
  if (msgId.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", entry->start());
    msgId = buf;
  }
  entry->setMsgId(msgId);
  // History the user had already (a room's, sent again at a re-invitation).
  if (args->getExtraWithKey("seen").asBool(false)) entry->setSeen(true);

  const bool isRoom = XMPPService::isMUCChat(remoteParty);
  const std::string sender = isRoom ? from : remoteParty;
  auto contact = routingEngine()->getContactByPhoneNumber(sender);
  std::shared_ptr<NgnSMS> sms = entry->getSMSParser();
  if (!sms) sms = std::make_shared<NgnSMS>();
  const int mediaType = entry->mediaType();
  const bool live = time.empty();
  const bool inCall = NgnAVSession::hasActiveSession();

  // On-screen feedback. A message the user sees arrive only vibrates.
  bool readOnScreen = false;
  if (!trimmed(sender).empty() && (mediaType & kAnnouncedMediaMask)) {
    platform::ui::ViewController* onScreen = inWindow(chatViewController_.get())
                                                 ? static_cast<platform::ui::ViewController*>(chatViewController_.get())
                                                 : messagesViewController_.get();
    if (inWindow(onScreen) && onScreen->view()->window()->isKeyWindow()) {
      readOnScreen = true;
      if (!chatIsRecordingVoice(chatViewController_)) routingEngine()->getSoundService()->vibrate();
    } else {
      std::string subtitle = bannerSubtitle(*sms);
      std::string title = trimmed(sender);
      std::string displayName = contact ? contact->displayName().value_or("") : "";
      // A room's own line (no member's nickname) comes from the room's
      // address: the person knows the room by its name.
      if (isRoom && XMPPService::isMUCChat(title))
        title = getRoomSubject(remoteParty) + " :";
      else
        title += displayName.empty() ? " :" : "(" + displayName + ") :";
      if (inWindow(pushToTalkViewController_.get())) {
        auto banner = std::make_shared<Banner>(title, subtitle, avatarOf(contact), Banner::Type::Message);
        banner->show(pushToTalkViewController_->view());
      } else if (inCall) {
        if (auto page = ConferencePageViewManager::getActiveConferencePageView())
          page->showMessageTipWhenNeeded(title, subtitle,
                                         std::const_pointer_cast<platform::ui::Image>(avatarOf(contact)));
      } else if (live) {
        if (!contains(title, "System") && tabBarController_) {
          auto banner = std::make_shared<Banner>(title, subtitle, avatarOf(contact), Banner::Type::Message);
          banner->show(tabBarController_->view());
        }
      } else if (hasOfflineMessage && tabBarController_) {
        auto banner =
            std::make_shared<Banner>("", localized("You have offline message."), nullptr, Banner::Type::Message);
        banner->show(tabBarController_->view());
      }
    }
  }

  // Storage: push-to-talk messages and messages without a type are not kept.
  // A message is confirmed to its sender only once it is stored; one that
  // is not kept is handled here and now.
  auto confirmation = args->confirmation();
  const std::string senderMsgId = args->getExtraWithKey("msgId").asString();
  if (confirmation && confirmation->senderWaits() && !isRoom && !senderMsgId.empty() && !remoteParty.empty())
    confirmation = withDeliveredReceipt(confirmation, xmppService_, senderMsgId, remoteParty);
  if ((mediaType & kAnnouncedMediaMask) && !contentTypeValue.isNull() && !contains(contentType, "ptt")) {
    NgnHistoryService* history = routingEngine()->getHistoryService();
    if (confirmation)
      history->addReceivedEvent(entry, confirmation);
    else
      history->addEvent(entry);
  } else if (confirmation) {
    confirmation->confirm();
  }

  // Whiteboard and document invitations open their screens; a shared PDF
  // opens the presentation viewer, which then follows the presenter's pages.
  const NgnSMSKind kind = sms->smsKind();
  if (kind & NgnSMSKindPresentation) {
    showPresentation(entry);
    return;
  }
  if (kind & (NgnSMSKindWhiteBoardOpen | NgnSMSKindWhiteBoard)) {
    std::shared_ptr<ConferencePageView> page;
    if (!sms->meetingId().empty()) page = ConferencePageViewManager::conferencePageViewByMeetingId(sms->meetingId());
    if (page) {
      page->showWhiteboardView(true, false);
    } else {
      showPTPWhiteboardView(sms->text());
      // The board belongs to the call the invitation names: it goes when that call ends.
      if (whiteBoadController && whiteBoadController->isViewLoaded() && whiteBoadController->view()->window())
        whiteBoadController->setCallId(sms->meetingId());
    }
    return;
  }
  if (kind & NgnSMSKindDocumentOpen) {
    std::shared_ptr<ConferencePageView> page;
    if (!sms->meetingId().empty()) page = ConferencePageViewManager::conferencePageViewByMeetingId(sms->meetingId());
    if (page)
      page->showDocumentFileManagerView(true, false);
    else
      showPTPDocumentEditor(sms->text());
  }

  // The message-list notification, unless a push will announce the message.
  platform::ui::NavigationController* messagesNav =
      messagesViewController_ ? messagesViewController_->navigationController() : nullptr;
  const bool chatOnTop =
      messagesNav && chatViewController_ && messagesNav->topViewController() == chatViewController_.get();
  const bool pushExpected =
      !routingEngine()->deviceToken().value_or("").empty() && routingEngine()->getSipService()->isTulvexServer();
  if ((!appIsActive() || !chatOnTop) && !remoteParty.empty() && !contains(remoteParty, kRoomMarker) && !pushExpected) {
    platform::ui::LocalNotification note;
    note.alertTitle = directoryName(remoteParty);
    note.alertBody = remoteParty + ": " + sms->getDescription();
    note.soundName = "default";
    note.applicationIconBadgeNumber = raiseBadge();
    note.userInfo =
        platform::Dictionary{{"key", mediaType == MediaType_Presentation ? "iprs" : "imsg"}, {"sid", remoteParty}};
    presentNow(std::move(note));
  }

  // Alerting.
  NgnSoundService* sound = routingEngine()->getSoundService();
  if (!appIsActive() || mediaType != MediaType_SMS) {
    std::string name = remoteParty;
    if (remoteParty.empty() || contains(remoteParty, kRoomMarker)) {
      auto senderContact = routingEngine()->getContactByPhoneNumber(entry->sender());
      name = senderContact ? senderContact->displayName().value_or(entry->sender()) : entry->sender();
    }
    platform::ui::LocalNotification note;
    note.alertTitle = directoryName(remoteParty.empty() || contains(remoteParty, kRoomMarker) ? entry->sender() : remoteParty);
    note.alertBody = name + ": " + previewOf(*sms);
    presentNow(std::move(note));
    speakerOnUnlessInCall();
    sound->playMessageTone();
    return;
  }
  if (inCall || readOnScreen || chatIsRecordingVoice(chatViewController_)) return;
  if (live) {
    sound->setSpeakerEnabled(true);
    sound->playMessageTone();
  } else if (hasOfflineMessage) {
    sound->setSpeakerEnabled(true);
    sound->playMessageTone();
    hasOfflineMessage = false;
  }
}

// ---- Calls -----------------------------------------------------------------

void iTulvexAppDelegate::showIncomingCall(int64_t id) {
  // The chat screen closes its pickers and pop-overs first; the call is
  // shown half a second later if it is still there.
  if (chatViewController_) chatViewController_->stopImageVideoRecordForInCallComming(nullptr);
  platform::dispatch::mainAfter(platform::seconds(kIncomingCallDelaySeconds), [id] {
    // A call refused meanwhile (it crossed our own) shows no page.
    auto still = NgnAVSession::getSessionWithId(id);
    if (still && still->isActive()) CallViewController::receiveIncomingCall(still);
  });
}

void iTulvexAppDelegate::onInviteEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnInviteEventArgs>();
  if (!args) return;
  switch (args->eventType()) {
    case INVITE_EVENT_INCOMING: {
      DismissPopUpMCU();
      auto call = NgnAVSession::getSessionWithId(args->sessionId());
      incomingSessioncheck = call;
      if (!call) return;
      if (!appIsActive()) {
        if (!routingEngine()->shouldAutoAcceptCallForCallId(call->call_id().value_or(""))) {
          platform::ui::LocalNotification note;
          auto history = call->getHistoryEvent();
          std::string who = history ? history->remotePartyDisplayName() : call->getRemotePartyUri();
          // The title names the caller, an audio call's too (its body stays
          // empty).
          note.alertTitle = who;
          if (call->getMediaType() & MediaType_Video) note.alertBody = localized("Video call from") + " \n " + who;
          note.applicationIconBadgeNumber = raiseBadge();
          note.userInfo = platform::Dictionary{{"key", "icall"}, {"sid", static_cast<long long>(call->getId())}};
          presentNow(std::move(note));
          speakerOnUnlessInCall();
          routingEngine()->getSoundService()->playRingTone();
        }
        // The window is the desktop's screen: the call is on it whether the
        // person is at it or not, the notification leads them there, and
        // becoming active shows it again (which changes nothing). The ring
        // tone stops with the call's answer or end as above.
        showIncomingCall(call->getId());
        return;
      }
      incomingSessioncheck.reset();
      showIncomingCall(call->getId());
      return;
    }
    case INVITE_EVENT_INPROGRESS:
      DismissPopUpMCU();
      return;
    case INVITE_EVENT_CONNECTED:
    case INVITE_EVENT_TERMINATING:
    case INVITE_EVENT_TERMINATED:
      if (incomingSessioncheck && incomingSessioncheck->getId() == args->sessionId()) {
        incomingSessioncheck.reset();
        routingEngine()->getSoundService()->stopRingTone();
      }
      if (args->eventType() == INVITE_EVENT_CONNECTED) meetingJoined(args->sessionId());
      return;
    case INVITE_EVENT_MEDIA_UPDATED: {
      auto call = NgnAVSession::getSessionWithId(args->sessionId());
      if (!call) return;
      auto page = ConferencePageViewManager::conferencePageView(call);
      if (page && page->isViewLoaded()) page->changeMediaType();
      return;
    }
    case INVITE_EVENT_MEDIA_TRANSPORT_RENEGOTIATED: {
      // Our own re-INVITE answered (video added to an audio call): the page
      // follows the media the call now has.
      auto pages = ConferencePageViewManager::shareInstance().sessionConferenceViews();
      auto found = pages.find(args->sessionId());
      if (found == pages.end()) return;
      auto& page = found->second;
      if (page->isViewLoaded() && page->hasVideo() != page->showsVideoPage()) page->changeMediaType();
      return;
    }
    default:
      return;
  }
}

void iTulvexAppDelegate::meetingJoined(long long sessionId) {
  auto call = NgnAVSession::getSessionWithId(sessionId);
  std::string meeting = call ? call->sessionMeetingId().value_or("") : std::string();
  if (meeting.empty() || meeting.find(kNgnPttMarker) != std::string::npos) return;
  // In the meeting: the tab's call to join it has been answered.
  MeetingRoomsController::noteJoined(meeting);
  int tab = tabIndexOf(meetingRoomsViewController_.get());
  if (tab >= 0 && tabBarController_) tabBarController_->setBadgeValue(tab, std::nullopt);
}

// ---- History badges --------------------------------------------------------

void iTulvexAppDelegate::onHistoryStorageEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryStorageEventArgs>();
  if (!args) return;
  if (args->writable()) {
    if (storageFullTold_) platform::log::line("iTulvex: received messages are stored again");
    storageFullTold_ = false;
    return;
  }
  if (storageFullTold_) return;
  storageFullTold_ = true;
  platform::log::linef("iTulvex: storage full: %zu received messages wait to be stored, %zu refused",
                       args->waiting(), args->refused());
  auto alert = std::make_shared<platform::ui::AlertView>("", localized(kReceivedStorageFullMessage), nullptr, "OK");
  alert->show();
}

void iTulvexAppDelegate::onHistoryEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnHistoryEventArgs>();
  if (!args) return;
  const bool reset = args->eventType() == HISTORY_EVENT_RESET;
  NgnHistoryService* history = routingEngine()->getHistoryService();
  auto setBadge = [this](platform::ui::ViewController* screen, int count) {
    int tab = tabIndexOf(screen);
    if (tab < 0) return;
    tabBarController_->setBadgeValue(tab, count > 0 ? std::optional<std::string>(std::to_string(count)) : std::nullopt);
  };
  if (reset || (args->mediaType() & kAnnouncedMediaMask))
    setBadge(messagesViewController_.get(), history->getUnSeenCount(kAnnouncedMediaMask));
  if (reset || (args->mediaType() & kMissedCallMask))
    setBadge(recentsViewController_.get(), history->getUnSeenCount(kMissedCallMask));
}

// ---- Application events ----------------------------------------------------

void iTulvexAppDelegate::onApplicationEvent(const platform::Notification& n) {
  const platform::Value& info = n.userInfo;
  const std::string key = info["key"].asString();
  NgnSipService* sip = routingEngine()->getSipService();
  if (key == "server") {
    std::string version = info["Version"].asString();
    if (version.empty() || version == "0") {
      if (auto* presence = routingEngine()->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
      sip->unRegisterIdentity();
      iTulvexAlert(localized("The server version is not correct, you are offline forcely!"));
    }
  } else if (key == "client") {
    showUpdateAlert(info["Version"].asString());
  } else if (key == "call") {
    const std::string peer = info["Peer"].asString();
    platform::log::linef("Real Call::%s", peer.c_str());
    if (peer.empty() || NgnAVSession::hasActiveSession() || !sip->isRegistered()) return;
    std::string identity, suffix;
    size_t start = 0;
    for (;;) {
      size_t amp = peer.find('&', start);
      std::string field = peer.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      size_t eq = field.find('=');
      std::string name = field.substr(0, eq);
      std::string value = eq == std::string::npos ? std::string() : field.substr(eq + 1);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "id") identity = value;
      if (name == "m") suffix = value;
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    if (identity.empty()) return;
    // Any page or program can hand over a link: the camera goes live only
    // once the person says so.
    askToCallFromLink(suffix.empty() ? identity : identity + "#" + suffix);
  } else if (key == "meeting") {
    auto rooms = meetingRoomsViewController_;
    const bool roomsOnScreen = rooms && tabBarController_ && tabBarController_->selectedIndex() == kRoutingMeetingRoomsTab;
    const int tab = tabIndexOf(rooms.get());
    if (info["have_meeting"].asString() == "1") {
      if (!NgnAVSession::hasActiveSession()) {
        routingEngine()->getSoundService()->setSpeakerEnabled(true);
        routingEngine()->getSoundService()->playMessageTone();
      }
      if (rooms) rooms->setNeedRefresh(true);
      if (tab >= 0) tabBarController_->setBadgeValue(tab, std::string("M"));
      if (roomsOnScreen) rooms->startTheBackgroundJob();
    } else if (tab >= 0 && tabBarController_->badgeValue(tab)) {
      rooms->setNeedRefresh(true);
      if (roomsOnScreen) rooms->startTheBackgroundJob();
      tabBarController_->setBadgeValue(tab, std::nullopt);
    }
  }
}

void iTulvexAppDelegate::askToCallFromLink(const std::string& party) {
  // A newer link replaces one still waiting for its answer.
  if (auto old = std::move(linkCallAlert_)) old->dismissWithClickedButtonIndex(0, false);
  pendingLinkCall_ = party;
  const std::string id = party.substr(0, party.find('#'));
  // The question keeps its buttons in the window whatever the link holds.
  constexpr size_t kShownIdLength = 40;
  std::string who = id;
  if (id.size() > kShownIdLength) {
    size_t cut = kShownIdLength;
    while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    who = id.substr(0, cut) + "\u2026";
  }
  if (auto contact = routingEngine()->getContactByPhoneNumber(id)) {
    const std::string name = contact->displayName().value_or("");
    if (!name.empty() && name != id) who = name + " (" + id + ")";
  }
  std::string message = localized("A link asks for a video call with %@: your camera will be on. Call now?");
  if (size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, who);
  linkCallAlert_ = std::make_shared<platform::ui::AlertView>(localized("Call"), message, this, localized("Cancel"),
                                                             std::vector<std::string>{localized("Call")});
  linkCallAlert_->setTag(kLinkCallAlertTag);
  // The link came while the person may be typing: a Return meant for a
  // field must not place a call with the camera on.
  linkCallAlert_->setReturnAnswers(false);
  linkCallAlert_->show();
}

void iTulvexAppDelegate::placeLinkCall(const std::string& party) {
  NgnSipService* sip = routingEngine()->getSipService();
  // Things may have changed while the question was up.
  if (NgnAVSession::hasActiveSession() || !sip->isRegistered()) return;
  platform::log::linef("Real Call dials %s", party.c_str());
  CallViewController::makeAudioVideoCallWithRemoteParty(party, sip->getSipStack());
}

}  // namespace app
