// The room side of the chat screen: the joined room, the title, the
// push-to-talk bar and joining its call, the connection bar, the settings
// page, leaving the room, and adding people (which turns a one-to-one chat
// into a new room).
#include <memory>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/GroupChatSetting.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// Null when there is no app delegate or no chat service, so callers test the result before using
// it.
std::shared_ptr<XMPPService> chatService() {
  auto* s = ::iTulvexAppDelegate::sharedInstance();
  return s ? s->xmppService() : nullptr;
}

navigation::ScreenNavigation& roomNavigation() { return navigation::ScreenNavigation::current(); }

// The push-to-talk service, invited into a room before its call starts.
const XMPPJID kPushToTalkService{"pushtt", "ptt", ""};

}  // namespace

void ChatViewController::setUpRoomControls() {
  if (pttBar) pttBar->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onPTT(); }, this);
  if (buttonPushToTalk) buttonPushToTalk->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onPTT(); }, this);
  // The settings page is made once and reused. chatSetting() makes it too if it is still missing.
  if (!chatSettingView_) chatSettingView_ = std::make_shared<GroupChatSetting>();
}

void ChatViewController::observeRoomNotifications() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, xmppnotif::kRoomDidJoin,
                     [this](const platform::Notification& n) { streamDidJoinRoomNotification(n); });
  center.addObserver(this, iTulvexMessageManager::kRoomDidSubjectChange,
                     [this](const platform::Notification& n) { roomSubjectChangedNotification(n); });
  center.addObserver(this, xmppnotif::kReceivePTTPresence,
                     [this](const platform::Notification& n) { chatReceivePTTPresenseNotification(n); });
  center.addObserver(this, xmppnotif::kGroupChatDisconnect,
                     [this](const platform::Notification& n) { groupChatDisconnect(n); });
  // A member came or went (a room's presence, an answer about its members):
  // the title's count follows. Posted from the chat service's threads.
  for (const char* name : {xmppnotif::kAdminUpdate, xmppnotif::kParticipantChanged, xmppnotif::kReceivePresence}) {
    center.addObserver(this, name, [this](const platform::Notification&) {
      // The weak reference is taken on the posting thread and tested on the main one. The screen
      // may be gone by the time the block runs, and `this` must not be touched then.
      platform::dispatch::mainAsync([target = weak_from_this(), this] {
        if (!target.expired()) refreshRoomTitle();
      });
    });
  }
}

void ChatViewController::refreshRoomTitle() {
  if (!isGroupChat_ || !isViewLoaded()) return;
  std::string title = roomTitle();
  // Presence arrives often and usually leaves the title as it was; an unchanged title is not set
  // again.
  if (title == navigationItem().title()) return;
  navigationItem().setTitle(title);
  setTitle(title);
}

// ---- Room notifications ----------------------------------------------------

void ChatViewController::streamDidJoinRoomNotification(const platform::Notification& n) {
  auto room = n.objectAs<XMPPRoom>();
  // Joins of other rooms are ignored, and so is a repeat with the object already held. A new
  // XMPPRoom for the same id replaces the old one, so later calls act on the current object.
  if (!room || room->roomId() != remoteParty_ || room == mChatRoom_) return;
  mChatRoom_ = room;
  if (isViewLoaded()) updateMenuFunction();
}

void ChatViewController::roomSubjectChangedNotification(const platform::Notification& n) {
  auto room = n.objectAs<XMPPTextObject>();
  // This notification carries the room id as text, not an XMPPRoom as the join does.
  if (!room || room->text() != remoteParty_) return;
  navigationItem().setTitle(roomTitle());
  setTitle(navigationItem().title());
  // The page has a room only after chatSetting() gave it one. For a one-to-one chat that is null,
  // and the member list is left alone.
  if (chatSettingView_ && chatSettingView_->mChatRoom()) chatSettingView_->disPlayParticipant();
}

// Also posted from the chat service's presence thread: the bar changes on the main one.
void ChatViewController::chatReceivePTTPresenseNotification(const platform::Notification& n) {
  auto named = n.objectAs<XMPPTextObject>();
  // Copied into a string that the lambda captures by value, because the block may run after the
  // notification has gone.
  std::string roomId = named ? named->text() : std::string();
  auto apply = [this, roomId] {
    if (!isGroupChat_ || !pttBar) return;
    // An empty id counts for whichever room is open. Otherwise the id may be the whole
    // remoteParty_ or just its user part, as posters may use either form.
    if (!roomId.empty() && roomId != remoteParty_ && roomId != XMPPService::getUserFromUri(remoteParty_)) return;
    auto service = chatService();
    // The bar follows the service's current flag, not the notification's content, so a late or
    // repeated notification still ends in the right state.
    if (service && service->getRoomPTTFlag(remoteParty_))
      showPTTTitle();
    else
      setTopBarHidden(pttBar, true);
  };
  if (platform::dispatch::isMainThread())
    apply();
  else
    platform::dispatch::mainAsync([apply, target = weak_from_this()] {
      if (!target.expired()) apply();
    });
}

void ChatViewController::groupChatDisconnect(const platform::Notification& n) {
  auto state = n.objectAs<XMPPTextObject>();
  // Anything other than kConnected, a missing object included, counts as disconnected.
  if (state && state->text() == xmppnotif::kConnected)
    hideConnectingView();
  else
    showConnectingView();
}

void ChatViewController::showChatConnectionState() {
  auto service = chatService();
  // Without chat sign-in data there is no chat server to wait for.
  if (!service || service->myJID().empty() || service->connected())
    hideConnectingView();
  else
    showConnectingView();
}

void ChatViewController::showConnectingView() {
  if (!connectingView) return;
  // Read before the bar is changed: resetViews() lays the screen out again only when the bar
  // really appears, not on each repeated disconnect.
  const bool wasHidden = connectingView->isHidden();
  Rect f = connectingView->frame();
  connectingView->setFrame(Rect(f.x(), isSixDotX() ? 0 : yiOS6_, f.width(), f.height()));
  connectingView->setHidden(false);
  setTopBarHidden(pttBar, true);
  view()->bringSubviewToFront(connectingView);
  if (wasHidden) resetViews();
}

void ChatViewController::hideConnectingView() {
  if (!connectingView) return;
  const bool wasShown = !connectingView->isHidden();
  Rect f = connectingView->frame();
  // Only y changes, to 50 points above the top edge. showConnectingView() sets y again and keeps
  // the x and size found here.
  connectingView->setFrame(Rect(f.x(), -50, f.width(), f.height()));
  connectingView->setHidden(true);
  if (wasShown) resetViews();
}

// ---- Push-to-talk ----------------------------------------------------------

void ChatViewController::onPTT() {
  if (isAudioRecording()) return;
  auto* engine = NgnEngine::getInstance();
  NgnSipService* sip = engine ? engine->getSipService() : nullptr;
  // A missing SIP service gives an empty server here and is refused only further down, so a call
  // already running can still be shown or reported.
  std::string server = sip ? sip->getPTTServer() : std::string();
  // The user part is what the running call's room is compared with and what the new call is placed
  // with. Both must use this same form, or the room's own call would look like another room's.
  std::string roomId = XMPPService::getUserFromUri(remoteParty_);
  dismissKeyboard();
  // One push-to-talk call at a time: the same room brings its call back to view, another room gets
  // the alert. Both return before any invitation is sent.
  if (auto ptt = roomNavigation().pushToTalkCall()) {
    if (ptt->room == roomId) {
      roomNavigation().showPushToTalk();
    } else {
      pttAlert_ = std::make_shared<AlertView>(L("You are in push to talk call"),
                                              L("please exit push to talk before make new call"), nullptr, L("OK"));
      pttAlert_->setTag(kPTTAlertTag);
      pttAlert_->show();
    }
    return;
  }
  // Without the SIP service no call can be made: the room is not told of one.
  if (!sip) {
    platform::log::line("push-to-talk: no SIP service, no call");
    return;
  }
  // A room that is not joined yet gets no invitation, but the call is still placed.
  if (mChatRoom_) mChatRoom_->inviteUser(kPushToTalkService, "");
  roomNavigation().placePushToTalkCall(roomId, server);
}

// ---- Settings page ---------------------------------------------------------

bool ChatViewController::isSettingPresent() const {
  // The loaded test comes before view(), so the question is put only to a page that already has
  // its view. A null window means the page is not on screen.
  return chatSettingView_ && chatSettingView_->isViewLoaded() && chatSettingView_->view()->window();
}

void ChatViewController::chatSetting(int settingType) {
  if (isAudioRecording()) return;
  auto service = chatService();
  if (isGroupChat_ && service && mChatRoom_) {
    service->getUserInRoom(mChatRoom_);
    service->getAdmin(mChatRoom_);
  }
  if (!chatSettingView_) chatSettingView_ = std::make_shared<GroupChatSetting>();
  // The page is reused between openings, so type, party, group flag and room are all set afresh
  // before it is pushed.
  chatSettingView_->setMSettingType(settingType);
  chatSettingView_->setRemoteParty(remoteParty_);
  chatSettingView_->setGroupChat(isGroupChat_);
  chatSettingView_->setMChatRoom(isGroupChat_ ? mChatRoom_ : nullptr);
  // A page already on top is not pushed a second time; it only gets the new values and the redraw
  // below.
  if (auto* nav = navigationController(); nav && nav->topViewController() != chatSettingView_.get()) {
    // doneSetting() and leaveGroup() hide this view but keep the page, so it must be shown again
    // or the push would bring up a blank screen.
    chatSettingView_->view()->setHidden(false);
    nav->pushViewController(chatSettingView_, true);
  }
  chatSettingView_->disPlayParticipant();
}

// Hides the page rather than destroying it and puts its type back to 0, ready for the next
// chatSetting().
void ChatViewController::doneSetting() {
  if (!chatSettingView_) return;
  if (chatSettingView_->isViewLoaded()) chatSettingView_->view()->setHidden(true);
  chatSettingView_->setMSettingType(0);
  if (presentedViewController()) dismissViewController(true);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false);
}

void ChatViewController::leaveGroup(Control&) {
  auto ptt = roomNavigation().pushToTalkCall();
  // The call's room is looked for inside remoteParty_, which may be longer than the bare id. The
  // empty test matters: find("") returns 0, so an empty room would match every party.
  if (ptt && !ptt->room.empty() && remoteParty_.find(ptt->room) != std::string::npos) {
    pttAlert_ = std::make_shared<AlertView>(L("You are in push to talk call"),
                                            L("please exit push to talk before leaving the room"), nullptr, L("OK"));
    pttAlert_->setTag(kPTTAlertTag);
    pttAlert_->show();
    return;
  }
  if (chatSettingView_ && chatSettingView_->isViewLoaded()) chatSettingView_->view()->setHidden(true);
  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(false);
    nav->popToRootViewController(true);
  }
  auto service = chatService();
  if (isGroupChat_ && service && mChatRoom_) service->leaveRoom(mChatRoom_);
  // Posted even when no room was joined and leaveRoom() was skipped. It carries the user part of
  // the party, not the whole address.
  platform::NotificationCenter::defaultCenter().post(
      kLeaveGroupChat, nullptr, std::make_shared<XMPPTextObject>(XMPPService::getUserFromUri(remoteParty_)));
}

// ---- Adding people ---------------------------------------------------------

void ChatViewController::addMoreParticipants() {
  navigation::ContactPickerRequest request;
  request.showBack = true;
  request.showDone = true;
  request.multiSelect = true;
  request.addGroupParticipant = true;
  // Hands the picker the people already on the settings page's list; without a page the list stays
  // empty.
  if (chatSettingView_) request.listInvited = chatSettingView_->participants();
  contactPicker_ = navigation::presentContactPicker(*this, request, *this);
}

void ChatViewController::dismissContactView() {
  // Moving the pointer out empties contactPicker_ before the dismissal, so a second call finds
  // nothing to dismiss.
  auto picker = std::move(contactPicker_);
  if (picker && picker->presentingViewController()) picker->dismissViewController(true);
}

void ChatViewController::shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) {
  dismissContactView();
  if (isGroupChat_) {
    std::vector<std::shared_ptr<NgnContact>> contacts;
    for (const auto& item : picked) {
      // inviteToRoom() takes contacts, so a pick that is plain text is wrapped in one. std::get
      // throws if PickedItem ever gains a third alternative that is not handled here.
      if (const auto* c = std::get_if<std::shared_ptr<NgnContact>>(&item))
        contacts.push_back(*c);
      else
        contacts.push_back(NgnContact::initWithZEVRIUser(std::get<std::string>(item), std::string(), std::string(),
                                                         std::nullopt, std::nullopt));
    }
    roomNavigation().inviteToRoom(remoteParty_, contacts);
    navigationItem().setHidesBackButton(false);
    return;
  }
  // The present party goes at the head of the list, so the new room includes them as well as the
  // people just picked.
  roomNavigation().createRoom(navigation::withPartyFirst(remoteParty_, picked));
}
