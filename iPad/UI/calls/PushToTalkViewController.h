// The push-to-talk screen: a full-screen page in a window of its own with
// the hold-to-talk button, the talk ring, level gauge and clock, a status
// line, the member count and the grid of members. It owns the room's floor
// control (PTT_Room), turns the floor state into the call's microphone mute
// and into what the user sees, and follows the call's states and events.
//
// Threads: main thread only. The room brings the chat service's background
// presences to the main thread before calling this screen.
// Ownership: the application delegate creates the one instance on first use
// and keeps it; the screen owns its room, its window and its timers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/calls/AudioRouteListener.h"
#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/calls/PTT_Room.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/RunLoop.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Window.h"

class NgnInviteEventArgs;

// The chat screen's side: shows a text on its push-to-talk bar.
class PushToTalk {
 public:
  virtual ~PushToTalk() = default;
  virtual void setTextforTip(const std::string& text) = 0;
};

// Posted on the main thread, with the screen as object, when the member list changes.
inline constexpr const char* kListPTT = "LISTPTT";

class PushToTalkViewController : public CallViewController,
                                 public PTT_Room_Delegte,
                                 public platform::ui::CollectionViewDataSource,
                                 public platform::ui::CollectionViewDelegate {
 public:
  static constexpr double kClosingDelaySeconds = 1.5;

  PushToTalkViewController();
  ~PushToTalkViewController() override;
  const char* className() const override { return "PushToTalkViewController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;

  // The room id (user part of the room address) and the server of the call.
  const std::string& strRoomPTT() const { return strRoomPTT_; }
  void setStrRoomPTT(const std::string& room) { strRoomPTT_ = room; }
  const std::string& strServer() const { return strServer_; }
  void setStrServer(const std::string& server) { strServer_ = server; }
  // The chat screen that shows the tips; not owned.
  void setDelegate(std::shared_ptr<PushToTalk> tip) { delegate_ = tip; }
  // The members who joined the current call (emptied when the user leaves).
  const std::vector<std::string>& PTTlistJoin() const { return PTTlistJoin_; }
  PTT_Room* pttRoom() const { return ptt_room_.get(); }

  void show();
  void hide();
  platform::ui::Window* window() const { return window_.get(); }
  // Ends the call from outside the screen (registration replaced).
  void endCallwhenREGISTRATION_REPLACED();
  // Actions of the leave and minimise buttons.
  void back();
  void audio();

  void onInviteEvent(const NgnInviteEventArgs& e);
  void updateViewAndState();
  void exitptt(const std::string& roomId);
  // A route change while in call (headset in or out): the call's speaker
  // flag follows the sound service's.
  void notifySeakerEnabled();
  bool followsAudioRoute() const { return routeListener_.isInstalled(); }

  // PTT_Room_Delegte
  void onParticipantJoin(PTT_Room& room, const std::string& participant) override;
  void onParticipantLeave(PTT_Room& room, const std::string& participant) override;
  void onParticipantsChanged(PTT_Room& room) override;
  void onIAmAdmin(PTT_Room& room, bool justCreated) override;
  void onAdminChanged(PTT_Room& room) override;
  void onSpeakerChanged(PTT_Room& room) override;
  void onStatusChanged(PTT_Room& room) override;
  void onSpeakerOffline(PTT_Room& room) override;

  // Grid
  int numberOfItems(platform::ui::CollectionView&, int section) override;
  platform::ui::CollectionViewCellPtr cellForItem(platform::ui::CollectionView&, platform::ui::IndexPath) override;
  void didSelectItem(platform::ui::CollectionView&, platform::ui::IndexPath) override;
  void didDeselectItem(platform::ui::CollectionView&, platform::ui::IndexPath) override;
  platform::ui::Size sizeForItem(platform::ui::CollectionView&, platform::ui::IndexPath) override { return {100, 100}; }

  // Views (made in viewDidLoad).
  std::shared_ptr<platform::ui::Button> tor, backbnt, audioButton;
  std::shared_ptr<platform::ui::LongPressGestureRecognizer> gesture;
  std::shared_ptr<platform::ui::Label> userIsTalking, admin, timeLB, number;
  std::shared_ptr<platform::ui::ProgressView> customRangeBar;
  std::shared_ptr<platform::ui::CollectionView> uiCollectionView;
  std::shared_ptr<platform::ui::View> arcLayer;  // the talk ring
  bool isLongTouch() const { return isLongTouch_; }
  bool timersRunning() const { return startTime_ != nullptr; }

 private:
  void intiUIOfView();
  void layout();
  void enablePush(bool enable);
  void restorePushButton();
  void myButtonLongPressed(platform::ui::GestureRecognizer& g);
  void startTimer();
  void stopTimer();
  void addaction();
  void customvalueBar();
  void updateLabel();
  void closeSS();
  void ReFeshList();
  void refill(PTT_Room& room);
  void setTip(const std::string& text);
  // The status line: a message, or who is talking (the name shortened in
  // the middle when the line is too narrow, the message's end kept whole).
  void setStatusLine(const std::string& text);
  void showSpeaker(const std::string& name);
  void fitSpeakerLine();
  void adoptSession();
  std::string getDisplaynamebyName(const std::string& id) const;
  platform::ui::ImagePtr getAvataByName(const std::string& id) const;

  std::string strRoomPTT_, strServer_;
  std::optional<std::string> speakerName_;  // whose talking the status line tells, if it does
  std::weak_ptr<PushToTalk> delegate_;
  std::vector<std::string> PTTlistJoin_;
  std::unique_ptr<PTT_Room> ptt_room_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::View> background_;
  std::shared_ptr<platform::Timer> startTime_, repeatTimer_, barvalue_, closingTimer_;
  platform::TimePoint talkStart_{};
  bool isLongTouch_ = false;
  int selectedIndex_ = -1;
  double ringSeconds_ = 0;
  AudioRouteListener routeListener_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
