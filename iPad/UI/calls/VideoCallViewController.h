// The page of a call with video, page 0 of its conference page. The remote
// picture fills the screen inside a zoomable view; the local camera
// picture floats at the top right and can be dragged; a translucent
// toolbar at the bottom carries the call controls (mute, end, camera, own
// video, chat and, for a meeting call, invite) and hides itself 10 s after
// it was shown; a top bar carries the UDP/TCP switch of the video stream.
// It turns the remote picture's layers against the interface, passes the
// device orientation to the call, takes snapshots, shows a diagnostics
// pop-over and draws the call's states. The call logic it shares with the
// audio page is CallPage's.
//
// Threads: main thread only, except the diagnostics monitor, which runs on
// a thread of its own while the diagnostics pop-over is up: it writes the
// CPU, memory and address figures under `monitorMutex_` and hands its label
// update to the main thread.
// Ownership: its conference page makes it (initWithConferenceView) and owns
// it; the page points back without owning.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "iPad/UI/calls/AudioRouteListener.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/ImageScrollView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ReadyMade.h"

class NgnContact;

class VideoCallViewController : public CallPage,
                                public platform::ui::GestureRecognizerDelegate,
                                public platform::ui::PopoverControllerDelegate {
 public:
  // How long a shown toolbar stays before it hides itself.
  static constexpr double kToolbarHideSeconds = 10.0;

  // Loads "VideoCallView"; `page` is kept without being owned.
  static std::shared_ptr<VideoCallViewController> initWithConferenceView(ConferencePageView* page);
  VideoCallViewController();
  ~VideoCallViewController() override;
  const char* className() const override { return "VideoCallViewController"; }

  // ---- Lifecycle ----
  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  bool shouldAutorotate() override { return true; }
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;
  void handleViewAppearEvent() override;

  // ---- Drawing ----
  void drawState(NgnInviteState state) override;
  void resetViews();
  static void applyGradienWithColors(const std::vector<platform::ui::Color>& colors, platform::ui::View* view);
  // Shows one of the bottom bars (placing it when it is new to the page or
  // `refresh` is set); hides it.
  void showBottomView(platform::ui::View* bar, bool refresh);
  void hideBottomView(platform::ui::View* bar);
  // The volume button and slider, which come and go with the toolbar.
  void setVolumeShown(bool shown);
  void showToolbar(bool show);
  void timerHideToolbar();
  void setToolBarPos();
  void loadToolBarView();
  // The UDP/TCP switch's title; its plate stays hidden while it has none.
  void setTransportTitle(const std::string& transport) override;
  bool hasTransportTitle() const;
  int toolbarButtonCount() const { return m_nToolbarButtonCount; }

  // ---- Video orientation and sound ----
  void updateVideoOrientation();
  void deviceOrientationDidChange();
  void statusBarOrientation();
  void changeSpeaker();
  void notifySeakerEnabled(bool speaker);

  // ---- Controls and gestures ----
  void onButtonClick(platform::ui::Control& sender);
  void setVolumeImage();
  // The slider moved: calls play at its value (the sound service's call
  // volume), and its button shows whether they are silent.
  void volumeChanged();
  // The volume button: silent, or back to the volume before.
  void toggleSilence();
  void handleSingleTap();
  void handlePanGesture(platform::ui::PanGestureRecognizer& pan);
  void adjustAnchorPointForGestureRecognizer(platform::ui::GestureRecognizer& gesture);
  // The screen as drawn now.
  platform::ui::ImagePtr screenshot();
  void removeNumberBadge();

  // ---- Diagnostics ----
  // The monitor's loop, once a second until the pop-over closes, the page
  // stops being shown or closes.
  void checkPacketLost();
  static uint64_t get_free_memory();
  static std::string getIPAddress();
  std::string cpuText() const;
  int memoryUse() const { return mem.load(); }

  // Pop-over delegate: any may close; a closed one resets the record image.
  bool popoverControllerShouldDismiss(platform::ui::PopoverController&) override { return true; }
  void popoverControllerDidDismiss(platform::ui::PopoverController& popover) override;

  // ---- Views ----
  std::shared_ptr<platform::ui::ImageView> imageViewRemoteVideo;
  std::shared_ptr<platform::ui::View> viewLocalVideo;
  std::shared_ptr<platform::ui::View> viewTop;
  std::shared_ptr<platform::ui::Label> labelRemoteParty;
  std::shared_ptr<platform::ui::Label> labelStatus;
  // A meeting call's participants, under the status.
  std::shared_ptr<platform::ui::Label> labelParticipants;
  std::shared_ptr<platform::ui::ImageView> ImAvatar;
  std::shared_ptr<platform::ui::View> viewToolbar;
  std::shared_ptr<platform::ui::Button> buttonToolBarMute;
  std::shared_ptr<platform::ui::Button> buttonToolBarEnd;
  std::shared_ptr<platform::ui::Button> buttonToolBarToggle;
  std::shared_ptr<platform::ui::Button> buttonToolBarVideo;
  std::shared_ptr<platform::ui::Button> buttonToolBarRecord;
  std::shared_ptr<platform::ui::Button> buttonToolBarInfo;
  std::shared_ptr<platform::ui::Button> buttonToolBarWhiteBoard;
  std::shared_ptr<platform::ui::Button> buttonDocumentEditor;
  std::shared_ptr<platform::ui::Button> buttonToolBarInvite;
  std::shared_ptr<platform::ui::Button> buttonToolBarChat;
  std::shared_ptr<platform::ui::Slider> sliderVolume;
  std::shared_ptr<platform::ui::Button> volumeBtn;
  std::shared_ptr<platform::ui::View> viewPickHangUp;
  std::shared_ptr<platform::ui::Button> buttonPick;
  std::shared_ptr<platform::ui::Button> buttonHangUp;
  std::shared_ptr<ImageScrollView> scroll;
  std::shared_ptr<platform::ui::View> viewTopbar;
  std::shared_ptr<platform::ui::Button> buttonToolBarUDP;
  std::shared_ptr<platform::ui::Label> cpulb;

  // ---- State ----
  bool isCameraBack = false;
  bool isRecordCamera = false;
  bool sendingVideo = true;
  int m_nToolbarButtonCount = 0;
  bool m_bShowInvite = false;
  unsigned m_currentOrientation = 0;
  std::shared_ptr<platform::Timer> m_timerHideToolbar;
  std::shared_ptr<platform::ui::PopoverController> infoPopoverController;
  std::shared_ptr<platform::ui::PopoverController> snapshotPopoverController;
  std::shared_ptr<NgnContact> contact;

 protected:
  void didHandleInviteEvent(NgnInviteEventType type) override;
  void willScheduleClose() override;
  void willCloseView() override;
  void setRemoteVideoShown(bool shown) override;
  // The badge sits in the chat button, and not on one that cannot be used
  // (a meeting's).
  platform::ui::View* badgeParent() override {
    return buttonToolBarChat && buttonToolBarChat->isEnabled() ? buttonToolBarChat.get() : nullptr;
  }
  // The meeting's name as the title, its participants under the status.
  void meetingDetailsChanged() override;

 private:
  // What the volume button brings back after silence.
  double volumeBeforeSilence_ = 1.0;
  // The call state whole under the name, the participants under it and the
  // band grown for its lines.
  void layoutTopBand();
  static void registerInterface();
  void appearanceSteps();
  void afterAppearance();
  void placeInviteButton();
  void switchTransport();
  void showSnapshot();
  void showInfo();
  void armHideTimer();
  void cancelHideTimer();
  // The remote picture's layers fill the remote view, unturned.
  void fitRemoteLayers();
  void detachDisplays();
  // A meeting call ended: its local record is marked ended.
  static void markMeetingEnded(const std::string& meetingId);
  void startMonitor();
  void stopMonitor();
  void installObservers();
  std::shared_ptr<platform::ui::Button> toolbarButton(double x, const std::string& image, const std::string& pressed,
                                                      const std::string& title);

  std::shared_ptr<platform::ui::TapGestureRecognizer> tap_;
  std::shared_ptr<platform::ui::PanGestureRecognizer> pan_;
  AudioRouteListener routeListener_;
  uint64_t statusBarObserver_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The diagnostics monitor.
  std::thread myThread;
  mutable std::mutex monitorMutex_;
  std::condition_variable monitorWake_;
  bool monitorStop_ = false;
  std::atomic<int> cpu{0};
  std::atomic<int> mem{0};
  std::string ip;     // guarded by monitorMutex_
  std::string cpuin;  // guarded by monitorMutex_
};
