// The meeting-rooms tab's screen: the user's meetings. For now a titled
// screen that keeps its refresh flag and counts the reloads asked of it.
//
// Threads: main thread only.
// Ownership: built from the main interface file; the tab bar and the
// application delegate keep it.
#pragma once

#include "platform/ui/ViewController.h"

class MeetingRoomsController : public platform::ui::ViewController {
 public:
  MeetingRoomsController();
  const char* className() const override { return "MeetingRoomsController"; }
  void viewDidLoad() override;

  // The meeting list must be reloaded.
  bool needRefresh() const { return needRefresh_; }
  void setNeedRefresh(bool need) { needRefresh_ = need; }
  // Asks for the user's meetings.
  void queryMeetings() { ++queries_; }
  // Clears the refresh flag and reloads the meeting list.
  void startTheBackgroundJob();
  int meetingQueries() const { return queries_; }
  int backgroundJobs() const { return backgroundJobs_; }

 private:
  bool needRefresh_ = false;
  int queries_ = 0;
  int backgroundJobs_ = 0;
};
