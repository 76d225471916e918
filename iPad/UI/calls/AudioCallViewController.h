// The page of a call without video, page 0 of its conference page: the
// remote party's name, avatar, state and clock at the top; in the middle an
// option panel (mute, keypad, speaker, hold, video, message, whiteboard,
// documents) that flips to a twelve-key numpad sending DTMF; at the bottom
// the hang-up, accept and hide-numpad buttons. It lays itself out from the
// screen bounds at every appearance and layout pass, follows the audio
// route while in call, counts the call clock and shows the unread-chat
// badge. The call logic it shares with the video page is CallPage's.
//
// Threads: main thread only; the route listener hands its reports to the
// main thread.
// Ownership: its conference page makes it (initWithConferenceView) and owns
// it; the page points back without owning.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "iPad/UI/calls/AudioRouteListener.h"
#include "iPad/UI/calls/CallPage.h"
#include "platform/Clock.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ReadyMade.h"

class NgnContact;

class AudioCallViewController : public CallPage {
 public:
  // Numpad key tags: the DTMF events (0-9 digits, 10 "*", 11 "#").
  static constexpr int kStarTag = 10, kPoundTag = 11;
  // System sound of a keypad key: 1200 + its event.
  static constexpr int kKeyToneBase = 1200;

  // Loads "AudioCallView"; `page` is kept without being owned.
  static std::shared_ptr<AudioCallViewController> initWithConferenceView(ConferencePageView* page);
  AudioCallViewController();
  ~AudioCallViewController() override;
  const char* className() const override { return "AudioCallViewController"; }

  // ---- Lifecycle ----
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation) override { return true; }
  // Appearance without the platform's part (rebinding while on screen).
  void handleViewAppearEvent() override;
  void pageWillLeaveScreen() override;
  // Takes down what is presented over the page, one per main-loop turn,
  // then the page.

  // ---- Drawing ----
  void drawState(NgnInviteState state) override;
  // Lays the page out for the current screen bounds.
  void resetViews();
  // Gradient background of `view` (removes the first one it had).
  static void applyGradienWithColors(const std::vector<platform::ui::Color>& colors, platform::ui::View* view,
                                     bool border);
  bool numpadIsVisible() const { return numpadIsVisible_; }
  void setNumpadIsVisible(bool visible);
  void showAnswerButtons(const std::string& refuse, double band, double p);
  void animateViewCenter();
  // The width equals the main screen's shorter side.
  bool isPortrait() const;
  void removeNumberBadge();
  // The clock timer's tick: one second more on the call clock.
  void updateTimer();
  int clockSeconds() const { return _timer; }

  // ---- Controls ----
  void onButtonClick(platform::ui::Control& sender);
  void onButtonNumpadClick(platform::ui::Control& sender);
  // The route changed: the call's loudspeaker flag follows the sound
  // service (the argument is not consulted).
  void notifySeakerEnabled(bool speaker);

  // ---- Views (from the interface "AudioCallView") ----
  std::shared_ptr<platform::ui::Label> labelStatus;
  std::shared_ptr<platform::ui::Label> labelRemoteParty;
  std::shared_ptr<platform::ui::View> viewCenter;
  std::shared_ptr<platform::ui::View> viewTop;
  std::shared_ptr<platform::ui::View> viewBottom;
  std::shared_ptr<platform::ui::Button> buttonHangup;
  std::shared_ptr<platform::ui::Button> buttonAccept;
  std::shared_ptr<platform::ui::Button> buttonHideNumpad;
  std::shared_ptr<platform::ui::Button> buttonMute;
  std::shared_ptr<platform::ui::Button> buttonNumpad;
  std::shared_ptr<platform::ui::Button> buttonSpeaker;
  std::shared_ptr<platform::ui::Button> buttonHold;
  std::shared_ptr<platform::ui::Button> buttonVideo;
  std::shared_ptr<platform::ui::Button> buttonMessage;
  std::shared_ptr<platform::ui::Button> buttonWB;
  std::shared_ptr<platform::ui::Button> buttonDocumentEditor;
  std::shared_ptr<platform::ui::View> viewOptions;
  std::shared_ptr<platform::ui::View> viewNumpad;
  std::shared_ptr<platform::ui::Label> labelWB;
  std::shared_ptr<platform::ui::Label> labelCallTimer;
  // The digits sent from the numpad during this call, beside the clock.
  std::shared_ptr<platform::ui::Label> labelDigits;
  // A meeting call's participants, under the clock.
  std::shared_ptr<platform::ui::Label> labelParticipants;
  std::shared_ptr<platform::ui::ImageView> Imavatar;

  std::shared_ptr<NgnContact> contact;
  // The hang-up button's left edge as the interface placed it.
  double bottomButtonsPadding = 0;
  // The option panel's height as the interface file gave it (the page's
  // height in landscape; portrait gives the panels the free height).
  double interfacePanelHeight = 0;

 protected:
  // The unread-chat badge sits on the option panel beside the message
  // button; a meeting has no message button, hence no badge.
  platform::ui::View* badgeParent() override {
    return buttonMessage && !buttonMessage->isHidden() ? viewOptions.get() : nullptr;
  }
  // The meeting's name as the title, its participants under the clock.
  void meetingDetailsChanged() override;
  // The answer to a hold or resume ends its wait; one that did not go
  // through is said.
  void didHandleInviteEvent(NgnInviteEventType type) override;

 private:
  // The call state whole under the name, the rows under it moved down and
  // the band grown for its lines.
  void layoutTopBand();
  static void registerInterface();
  void appearanceSteps();
  void afterAppearance();
  void startClock();
  void stopClock();
  void installRouteListener();
  void showBadgeCount(int count);
  // Images of the page's buttons (named resources, or a clear stand-in
  // carrying the name when the artwork is missing).
  static platform::ui::ImagePtr pageImage(const std::string& name);

  // A call bound for the first time starts with the option panel and no
  // digits: nothing of the previous call's numpad runs on.
  void startFreshForCall();

  bool numpadIsVisible_ = false;
  // The ring tone plays for the other side's question to add video.
  bool ringingForVideoAsk_ = false;
  // A hold or resume asked and not answered yet: the Hold button waits.
  bool holdPending_ = false;
  NgnSessionId freshFor_ = 0;
  std::string digits_;
  int _timer = 0;
  // When the call's count began on the main loop's clock (none: stopped).
  std::optional<platform::TimePoint> clockOrigin_;
  std::shared_ptr<platform::Timer> theTimer;
  AudioRouteListener routeListener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
