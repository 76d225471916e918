#include "iPad/UI/calls/AudioCallViewController.h"

#include "engine/sip/NgnAVSession.h"

std::shared_ptr<AudioCallViewController> AudioCallViewController::initWithConferenceView(ConferencePageView* page) {
  auto controller = std::make_shared<AudioCallViewController>();
  controller->setConferenceView(page);
  return controller;
}

AudioCallViewController::AudioCallViewController() : CallPage("AudioCallView", false) {}

void AudioCallViewController::viewDidLoad() {
  labelStatus = std::make_shared<platform::ui::Label>(platform::ui::Rect{20, 80, 400, 30});
  view()->addSubview(labelStatus);
}

void AudioCallViewController::drawState(NgnInviteState state) {
  view();
  switch (state) {
    case INVITE_STATE_INCOMING:
      labelStatus->setText("Incoming call...");
      break;
    case INVITE_STATE_INPROGRESS:
      labelStatus->setText("Calling...");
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
