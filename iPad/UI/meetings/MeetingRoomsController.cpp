#include "iPad/UI/meetings/MeetingRoomsController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

MeetingRoomsController::MeetingRoomsController() { setTitle("Meetings"); }

void MeetingRoomsController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }

void MeetingRoomsController::startTheBackgroundJob() {
  needRefresh_ = false;
  ++backgroundJobs_;
}
