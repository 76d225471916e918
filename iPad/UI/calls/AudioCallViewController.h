// The page of a call without video, page 0 of its conference page. For now
// it draws the call's state as a line of text; the shared call logic is
// CallPage's.
//
// Threads: main thread only.
// Ownership: its conference page makes it (initWithConferenceView) and owns it.
#pragma once

#include <memory>

#include "iPad/UI/calls/CallPage.h"
#include "platform/ui/Controls.h"

class AudioCallViewController : public CallPage {
 public:
  // Loads "AudioCallView"; `page` is kept without being owned.
  static std::shared_ptr<AudioCallViewController> initWithConferenceView(ConferencePageView* page);
  AudioCallViewController();
  const char* className() const override { return "AudioCallViewController"; }
  void viewDidLoad() override;
  void drawState(NgnInviteState state) override;

  std::shared_ptr<platform::ui::Label> labelStatus;
};
