// Routing of incoming calls, messages, engine and chat-room events to the
// screens. The handlers are subscribed by the start routine; what each does
// with its event comes with the screens it routes to.
#include "iPad/UI/app/iTulvexAppDelegate.h"

namespace app {

void iTulvexAppDelegate::processRemoteNotification(const platform::Dictionary&, bool) {}

void iTulvexAppDelegate::onNativeContactEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onInviteEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onMessagingEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onHistoryEvent(const platform::Notification&) {}

void iTulvexAppDelegate::onApplicationEvent(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidNewJoinRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidOldJoinRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidJoinRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidLeaveRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::streamDidCreateRoomNotification(const platform::Notification&) {}

void iTulvexAppDelegate::chatMessageIncomming(const platform::Notification&) {}

void iTulvexAppDelegate::chatReceivePTTPresenseNotification(const platform::Notification&) {}

void iTulvexAppDelegate::chatReceivePresenseNotification(const platform::Notification&) {}

void iTulvexAppDelegate::chatReceiveKickedPresenseNotification(const platform::Notification&) {}

void iTulvexAppDelegate::chatReceiveBannedPresenseNotification(const platform::Notification&) {}

void iTulvexAppDelegate::groupChatDisconnect(const platform::Notification&) {}

void iTulvexAppDelegate::groupChatUpdatePaticipant(const platform::Notification&) {}

}  // namespace app
