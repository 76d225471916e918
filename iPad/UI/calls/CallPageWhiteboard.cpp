// Opening the call's whiteboard and document screens, and the invitations
// that tell the other party to open the same group.
#include <cstdlib>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/NgnXMLElement.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPage.h"
#include "whiteboard/WhiteboardLimits.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/PDFExampleViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Alert.h"

namespace {

using ui_text::localized;

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n ";

// The group reply's fields.
struct Group {
  std::string server;
  int port = 0;
  std::string group, password, exHost;
};
std::optional<Group> usableGroup(const std::optional<NgnWebServiceUtils::WhiteboardGroup>& reply) {
  if (!reply || reply->size() < 4) return std::nullopt;
  Group g;
  g.server = (*reply)[0].asString();
  // The port's fraction is dropped, not rounded; no port, no group.
  auto port = wb::portOf((*reply)[1].asString());
  if (!port) return std::nullopt;
  g.port = *port;
  g.group = (*reply)[2].asString();
  g.password = (*reply)[3].asString();
  g.exHost = reply->size() >= 5 ? (*reply)[4].asString() : std::string();
  return g;
}

// A presentation viewer on screen: the person follows a presentation.
bool followingPresentation() {
  for (const auto& viewer : PDFExampleViewController::openViewers())
    if (viewer->isViewLoaded() && viewer->view()->window()) return true;
  return false;
}

void showAlert(const std::string& message) {
  auto alert =
      std::make_shared<platform::ui::AlertView>(localized("Alert"), localized(message), nullptr, localized("OK"));
  alert->show();
}

}  // namespace

std::string CallPage::whiteboardInvitation(const std::string& server, int port, const std::string& group,
                                           const std::string& groupPass, const std::string& exHost,
                                           const std::string& id) {
  return std::string(kXmlDeclaration) + "<conference value=\"" + NgnXMLElement::escapeAttribute(server) + "," + std::to_string(port) +
         "," + NgnXMLElement::escapeAttribute(group) + "," + NgnXMLElement::escapeAttribute(groupPass) + "," + NgnXMLElement::escapeAttribute(exHost) + "\" id=\"" +
         NgnXMLElement::escapeAttribute(id) + "\" />";
}

std::string CallPage::documentInvitation(const std::string& server, int port, const std::string& group,
                                         const std::string& groupPass, const std::string& id) {
  return std::string(kXmlDeclaration) + "<conference_mo_open value=\"" + NgnXMLElement::escapeAttribute(server) + "," +
         std::to_string(port) + "," + NgnXMLElement::escapeAttribute(group) + "," + NgnXMLElement::escapeAttribute(groupPass) + "\" id=\"" +
         NgnXMLElement::escapeAttribute(id) + "\" />";
}

std::string CallPage::callId() const {
  auto session = avSession();
  if (!session) return {};
  auto meeting = session->sessionMeetingId();
  if (meeting && !meeting->empty()) return *meeting;
  return session->conf_id().value_or("");
}

bool CallPage::inMeeting() const {
  auto session = avSession();
  if (!session) return false;
  auto meeting = session->sessionMeetingId();
  if (meeting && !meeting->empty()) return true;
  // A call between two people has no X-Conference: its conference id is
  // then its own Call-ID, which says nothing of members on the MCU.
  auto conference = session->conf_id();
  return conference && !conference->empty() && conference != session->call_id();
}

bool CallPage::isWhiteboardMeeting(const std::string& id) const {
  std::string own = callId();
  return !own.empty() && own == id;
}

bool CallPage::isDocumentFilemanagerView(const std::string& id) const { return isWhiteboardMeeting(id); }

std::shared_ptr<WhiteBoardViewController> CallPage::whiteboardScreen() {
  if (!whiteBoadController) whiteBoadController = std::make_shared<WhiteBoardViewController>();
  return whiteBoadController;
}

void CallPage::requestGroup(std::function<void(std::optional<platform::Array>, std::string)> done) {
  auto session = avSession();
  if (!session) return;
  auto meeting = session->sessionMeetingId();
  bool byMeeting = meeting && !meeting->empty();
  std::string id = callId();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  NgnSessionId callSession = sessionId();
  // The group service answers over the network: the main thread goes on
  // meanwhile, and the answer is dropped when the page has moved on.
  platform::dispatch::globalAsync([weak, callSession, byMeeting, id, done = std::move(done)] {
    auto reply = byMeeting ? NgnWebServiceUtils::requestWhiteboardMCUGroup(id)
                           : NgnWebServiceUtils::requestWhiteboardConfenceGroup(id);
    platform::dispatch::mainAsync([weak, callSession, reply, id, done] {
      auto self = weak.lock();
      if (!self) return;
      auto* page = static_cast<CallPage*>(self.get());
      page->groupRequestPending_ = false;
      if (page->sessionId() != callSession) return;
      done(reply, id);
    });
  });
  groupRequestPending_ = true;
}

void CallPage::showWhiteboardView(bool open, bool sendInvitation) {
  if (!open) {
    if (whiteBoadController && whiteBoadController->isViewLoaded() && whiteBoadController->presentedViewController()) {
      whiteBoadController->dismissViewController(true);
    }
    return;
  }
  if (whiteBoadController && whiteBoadController->isViewLoaded() && whiteBoadController->view()->window()) return;
  if (groupRequestPending_) return;
  if (!sendInvitation && inMeeting() && followingPresentation()) {
    // A member opening the board (one who came late, say) does not take the
    // others out of the presentation they follow; the board is a tap away.
    // Between two people the other one left the presentation for the board:
    // the board follows.
    platform::log::linef("whiteboard invitation of %s left for later: a presentation is on screen", callId().c_str());
    return;
  }
  auto board = whiteboardScreen();
  if (board->group().empty()) {
    requestGroup([this, sendInvitation](std::optional<NgnWebServiceUtils::WhiteboardGroup> reply, std::string id) {
      auto group = usableGroup(reply);
      if (!group) {
        showAlert("Can't connect white board server! Please try later...");
        return;
      }
      auto board = whiteboardScreen();
      board->setServer(group->server);
      board->setPort(group->port);
      board->setGroup(group->group);
      board->setGroupPass(group->password);
      board->setExHost(group->exHost);
      presentWhiteboard(sendInvitation, id);
    });
    return;
  }
  // A meeting's invitation always names the meeting: the MCU hands it to
  // every member, and one without the id reads there as a board invitation
  // from the MCU, kept and counted as a chat message nobody can answer.
  auto session = avSession();
  bool meeting = session && !session->sessionMeetingId().value_or("").empty();
  presentWhiteboard(sendInvitation, videoPage_ || meeting ? callId() : std::string());
}

// The call page shows one of its screens at a time: the one asked for takes
// the place of another it shows (the documents when the board is asked for,
// by a button or the other party's invitation), so that closing it always
// leads back to the call.
void CallPage::presentInPlace(platform::ui::ViewControllerPtr screen, bool animated) {
  ViewController* shown = presentedViewController();
  if (shown == screen.get()) return;
  if (!shown) {
    presentViewController(std::move(screen), animated);
    return;
  }
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  dismissViewController(false, [weak, screen = std::move(screen), animated]() mutable {
    if (auto self = weak.lock()) self->presentViewController(std::move(screen), animated);
  });
}

void CallPage::presentWhiteboard(bool sendInvitation, const std::string& invitationId) {
  auto board = whiteboardScreen();
  board->setIsFromCall(true);
  board->setCallId(callId());
  board->setRemoteParty(remotePartyName);
  board->setIsPartner(true);
  presentInPlace(board, false);
  if (!sendInvitation) return;
  std::string text = whiteboardInvitation(board->server(), board->port(), board->group(), board->groupPass(),
                                          board->exHost(), invitationId);
  platform::log::linef("message %s", text.c_str());
  iTulvexMessageManager::sendWhiteboardCommandMessage(text, remotePartyName);
}

void CallPage::showDocumentFileManagerView(bool open, bool sendInvitation) {
  auto& documents = DocumentFileManagerView;
  if (!open) {
    if (documents && documents->isViewLoaded() && documents->view()->window()) {
      if (documents->presentedViewController()) documents->dismissViewController(true);
      documents->dismissViewController(true);
    }
    return;
  }
  if (documents && documents->isViewLoaded() && documents->view()->window()) return;
  if (groupRequestPending_) return;
  if (!sendInvitation && inMeeting() && followingPresentation()) {
    platform::log::linef("documents invitation of %s left for later: a presentation is on screen", callId().c_str());
    return;
  }
  if (!documents) documents = std::make_shared<DocumentFileManagerViewController>();
  if (documents->groupname().empty()) {
    requestGroup([this, sendInvitation](std::optional<NgnWebServiceUtils::WhiteboardGroup> reply, std::string) {
      auto group = usableGroup(reply);
      if (!group) {
        showAlert("Can't connect Document Editor server! Please try later...");
        return;
      }
      if (!DocumentFileManagerView) DocumentFileManagerView = std::make_shared<DocumentFileManagerViewController>();
      DocumentFileManagerView->setServer(group->server);
      DocumentFileManagerView->setPort(group->port);
      DocumentFileManagerView->setGroupname(group->group);
      DocumentFileManagerView->setGroupPass(group->password);
      if (!videoPage_) platform::log::linef("message %s", group->group.c_str());
      presentDocuments(sendInvitation);
    });
    return;
  }
  presentDocuments(sendInvitation);
}

void CallPage::presentDocuments(bool sendInvitation) {
  auto documents = DocumentFileManagerView;
  // A PDF of the list is presented to the other party of this call.
  documents->setPresentationParty(remotePartyName, callId());
  presentInPlace(documents, true);
  if (!sendInvitation) return;
  std::string text = documentInvitation(documents->server(), documents->port(), documents->groupname(),
                                        documents->groupPass(), callId());
  platform::log::linef("message %s", text.c_str());
  iTulvexMessageManager::sendWhiteboardCommandMessage(text, remotePartyName);
}
