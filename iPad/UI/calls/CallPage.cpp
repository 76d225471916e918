#include "iPad/UI/calls/CallPage.h"

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/whiteboard/DocumentFileManagerViewController.h"
#include "iPad/UI/whiteboard/WhiteBoardViewController.h"

CallPage::CallPage(std::string nibName, bool videoPage)
    : CallViewController(std::move(nibName)), videoPage_(videoPage) {}

CallPage::~CallPage() = default;

void CallPage::updateViewAndState() {
  if (!avSession()) return;
  drawState(avSession()->getState());
}

std::string CallPage::inviteResultText() const {
  auto session = avSession();
  if (!session) return {};
  return NgnSipSession::getInviteResult(session->lastResponsecode(), session->lastSipPhrase());
}

void CallPage::onInviteEvent(const NgnInviteEventArgs&) {}
void CallPage::onHistoryEvent(const NgnHistoryEventArgs&) {}
std::optional<CallPage::FailureText> CallPage::failureTextFor(short, const std::string&, bool, bool, bool) {
  return std::nullopt;
}
void CallPage::timerSuicideTick() {}
void CallPage::closeView() {}
void CallPage::timerInCallTick() {}
void CallPage::startInCallStatistics() {}
void CallPage::stopInCallStatistics() {}
void CallPage::startTransportSwitch(bool, bool) {}
std::string CallPage::callId() const { return {}; }
void CallPage::showWhiteboardView(bool, bool) {}
void CallPage::showDocumentFileManagerView(bool, bool) {}
std::shared_ptr<WhiteBoardViewController> CallPage::whiteboardScreen() { return whiteBoadController; }
bool CallPage::isWhiteboardMeeting(const std::string&) const { return false; }
bool CallPage::isDocumentFilemanagerView(const std::string&) const { return false; }
std::string CallPage::whiteboardInvitation(const std::string&, int, const std::string&, const std::string&,
                                           const std::string&, const std::string&) {
  return {};
}
std::string CallPage::documentInvitation(const std::string&, int, const std::string&, const std::string&,
                                         const std::string&) {
  return {};
}
void CallPage::showInviteSheet() {}
void CallPage::showInviteDialog() {}
void CallPage::invitePSTN(const std::string&) {}
void CallPage::inviteContacts(const std::vector<InviteItem>&) {}
void CallPage::inviteContact(const std::shared_ptr<NgnContact>&) {}
std::optional<std::string> CallPage::getParticipants(const std::string&) { return std::nullopt; }
void CallPage::peoplePickerNavigationController(const std::shared_ptr<NgnContact>&) {}
void CallPage::peoplePickerNavigationControllerDidCancel() {}
std::string CallPage::inviteResultTextFor(int, bool) { return {}; }
void CallPage::actionSheetClickedButtonAtIndex(platform::ui::ActionSheet&, int) {}
void CallPage::alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
  CallViewController::alertViewClickedButtonAtIndex(alert, index);
}
