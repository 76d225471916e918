#include "iPad/UI/calls/VideoCallViewController.h"

#include "engine/sip/NgnAVSession.h"

std::shared_ptr<VideoCallViewController> VideoCallViewController::initWithConferenceView(ConferencePageView* page) {
  auto controller = std::make_shared<VideoCallViewController>();
  controller->setConferenceView(page);
  return controller;
}

VideoCallViewController::VideoCallViewController() : CallPage("VideoCallView", true) {}

void VideoCallViewController::viewDidLoad() {
  labelStatus = std::make_shared<platform::ui::Label>(platform::ui::Rect{20, 80, 400, 30});
  view()->addSubview(labelStatus);
}

void VideoCallViewController::drawState(NgnInviteState state) {
  view();
  switch (state) {
    case INVITE_STATE_INCOMING:
      labelStatus->setText("Would like Video Call...");
      break;
    case INVITE_STATE_INPROGRESS:
      labelStatus->setText("Video call...");
      break;
    case INVITE_STATE_REMOTE_RINGING:
      labelStatus->setText("Remote is ringing...");
      break;
    case INVITE_STATE_INCALL:
      labelStatus->setText("In Call");
      break;
    case INVITE_STATE_TERMINATING:
    case INVITE_STATE_TERMINATED:
      labelStatus->setText(inviteResultText());
      break;
    default:
      break;
  }
}
