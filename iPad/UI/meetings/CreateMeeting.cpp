/*
 * Creates a meeting from the shared MCUdata record, filled either from the form on screen or by a
 * caller with a ready list of participants. Both ways go through setMeetingList, which writes the
 * participant text, and actionSubmit, which copies the record and sends it from a background
 * queue. The reply comes back as a notification to getResault, which stores the meeting and may
 * join it, or reports the failure. The popover methods change the form's own members, which
 * createMeeting copies into the record. Pointers captured by the queued blocks keep a form alive
 * when nothing else holds it.
 */
#include "iPad/UI/meetings/CreateMeeting.h"

#include <cstdlib>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/AppAlert.h"
#include "iPad/UI/app/shared/NSStringHelper.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/meetings/MeetingStartSheet.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;
using meetings::L;

namespace {

bool empty(const std::optional<std::string>& s) { return !s || s->empty(); }

constexpr char kCreateUnanswered[] =
    "The server did not answer in time: the meeting may have been created. The meeting list is refreshed.";


std::string meetingDisplayName() {
  auto me = NgnEngine::getInstance()->myContact();
  return me ? me->displayName().value_or("") : std::string();
}

// Joins the meeting just created when the record asks for it.
void joinIfAsked() {
  auto join = MCUdata::getInstance()->takeCallMCUNow();
  if (!join) return;
  auto rooms = std::make_shared<MeetingRoomsController>();
  rooms->callRoom(join->meetingId, join->password);
}

}  // namespace

// The members hold the form's own choices, 14400 seconds being 4 hours; getData gives the shared
// record the same defaults where it has gaps.
CreateMeeting::CreateMeeting(std::string nibName) : ViewController(std::move(nibName)) {
  getData();
  secondDuration_ = "14400";
  isStartNow_ = "1";
  isSendSMS_ = "1";
}

CreateMeeting::~CreateMeeting() {
  // The notification callback captures a raw this, so it must not outlive the form.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// Fills only what is unset or blank, so values a caller has put in the record survive the
// construction of a form.
void CreateMeeting::getData() {
  auto data = MCUdata::getInstance();
  if (empty(data->secondDuration())) data->setSecondDuration("14400");
  if (empty(data->isSendSMS())) data->setIsSendSMS("1");
  if (empty(data->isStartNow())) data->setIsStartNow("1");
  if (empty(data->strTopic())) data->setStrTopic("");
  if (empty(data->strDescription())) data->setStrDescription("");
  if (empty(data->strPassword())) data->setStrPassword("");
}

// Each record gives its id and a fixed ",0", joined by commas: ids 100 and 200 become
// "100,0,200,0" if reformatting leaves them as they are. The record's rollUser is not read, and
// one without an id still takes a place.
std::string CreateMeeting::participantText(const MeetingParticipantList& list) {
  std::string text;
  for (const auto& record : list) {
    auto it = record.find("id");
    std::string id = it == record.end() ? "" : meetingValueText(it->second).value_or("");
    id = NSStringHelper::reformatTelephone(id);
    if (!text.empty()) text += ",";
    text += id + ",0";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Submission

void CreateMeeting::createWithInvitees(const std::vector<navigation::MeetingInvitee>& invitees) {
  MCUdata::resetInstance();
  auto list = std::make_shared<MeetingParticipantList>();
  for (const auto& invitee : invitees) {
    platform::Dictionary d;
    d["name"] = platform::Value(invitee.name);
    d["rollUser"] = platform::Value(std::string("0"));
    d["id"] = platform::Value(invitee.id);
    list->push_back(std::move(d));
  }
  MCUdata::getInstance()->setSelectedListID(list);
  auto form = std::make_shared<CreateMeeting>("CreateMeeting");
  form->setMeetingList();
}

// Expects the list to be in the record already; a missing list counts as empty. Submission is
// queued rather than called, and the captured pointer keeps alive a form whose maker drops it on
// return. The form must be owned by a shared_ptr, or shared_from_this fails.
void CreateMeeting::setMeetingList() {
  auto data = MCUdata::getInstance();
  auto list = data->selectedListID();
  MeetingParticipantList participants = list ? *list : MeetingParticipantList{};
  countInvitations(participants);
  data->setStr_zevriid_list(participantText(participants));
  auto self = std::static_pointer_cast<CreateMeeting>(shared_from_this());
  platform::dispatch::mainAsync([self] { self->actionSubmit(); });
}

void CreateMeeting::getLocalTime() {
  // One clock reading feeds all three values, so date, time and interval cannot fall on different
  // sides of a second or of midnight.
  long long now = meetings::nowSeconds();
  strStartDate_ = meetings::localDate(now);
  strStartTime_ = meetings::localTime(now);
  timeInterval_ = std::to_string(now);
  auto data = MCUdata::getInstance();
  data->setStrStartDate(strStartDate_);
  data->setStrStartTime(strStartTime_);
  data->setTimeInterval(timeInterval_);
}

void CreateMeeting::actionSubmit() {
  ProgressOverlay::show(L("Creating Meeting..."));
  auto& center = platform::NotificationCenter::defaultCenter();
  // One observation per outstanding submission: a second Create is handled once.
  center.removeObserver(this, kPostMCUservices);
  center.addObserver(
      this, kPostMCUservices, [this](const platform::Notification& n) { getResault(n); }, this);
  observing_ = true;

  auto data = MCUdata::getInstance();
  // A meeting that starts now gets the time of submission, replacing any start left in the record.
  // This must come before the request is copied below.
  if (data->isStartNow().value_or("") == "1") getLocalTime();
  if (empty(data->strTopic())) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s's meeting", meetingDisplayName().c_str());
    data->setStrTopic(std::string(buf));
  }

  auto self = std::static_pointer_cast<CreateMeeting>(shared_from_this());
  // The request is read from the record now: another flow may reset or
  // refill the shared record before the job runs, and must not change
  // which meeting this submission creates.
  struct Request {
    std::string topic, description, chairman, password, start, participants;
    int duration, timezone;
    bool startNow, sendSms;
  };
  // The start is date and time joined by a space. The flags are text in the record, so "1" becomes
  // true and "0" or an unset value false.
  Request r{data->strTopic().value_or(""),
            data->strDescription().value_or(""),
            meetings::ownId(),
            data->strPassword().value_or(""),
            data->strStartDate().value_or("") + " " + data->strStartTime().value_or(""),
            data->str_zevriid_list().value_or(""),
            std::atoi(data->secondDuration().value_or("0").c_str()),
            static_cast<int>(meetings::gmtOffsetAt(meetings::nowSeconds())),
            std::atoi(data->isStartNow().value_or("0").c_str()) != 0,
            std::atoi(data->isSendSMS().value_or("0").c_str()) != 0};
  platform::dispatch::globalAsync([self, r = std::move(r)]() mutable {
    NgnURLError error;
    NgnWebReply reply = NgnWebServiceUtils::createMeeting(r.topic, r.description, r.chairman, r.password, r.duration,
                                                          r.timezone, r.startNow, r.start, r.sendSms, r.participants,
                                                          &error);
    // Without an answer, whether the service had the request: one that timed
    // out or lost its connection may have been carried out all the same.
    const bool unsent = reply.isNull() && (error.code == NgnURLError::kBadURL ||
                                           error.code == NgnURLError::kCannotFindHost ||
                                           error.code == NgnURLError::kCannotConnectToHost);
    // Queued before the notification is posted, because getResault reads requestUnsent_ to choose
    // its message.
    platform::dispatch::mainAsync([self, reply, unsent] {
      self->jsonDictionaryResponse_ = reply;
      self->requestUnsent_ = unsent;
    });
    platform::Notification n;
    n.name = kPostMCUservices;
    n.sender = self.get();
    n.userInfo = reply;
    NgnNotificationCenter::postNotificationOnMainThread(n);
    // Keeps the form until its reply has been handled, and lets it go on
    // the main thread.
    platform::dispatch::mainAsync([keep = std::move(self)] {});
  });
}

// Removes its observer first, so one submission is handled once. Code 0 stores the meeting and may
// join it; the other codes end in a message. Code 3 is split by requestUnsent_: a request that
// could not be sent is a plain failure, while a timeout leaves the outcome open.
void CreateMeeting::getResault(const platform::Notification& n) {
  platform::NotificationCenter::defaultCenter().removeObserver(this, kPostMCUservices);
  observing_ = false;
  const platform::Value& reply = n.userInfo;
  int code = NgnWebServiceUtils::checkResult(reply);
  auto data = MCUdata::getInstance();
  if (code == 0) {
    // The id goes into the record first, since the join request below is built from it.
    data->setMeeting_id(meetingValueText(reply["meeting_id"]));
    insertToDatabase();
    if (data->isStartNow().value_or("") == "1")
      data->setCallMCUNow({data->meeting_id().value_or(""), data->strPassword().value_or("")});
    if (isMine_) {
      // The screen below joins when it comes on screen again.
      dismissViewController(true);
    } else if (presentingViewController() || presentedViewController()) {
      dismissViewController(true, [] { joinIfAsked(); });
    } else {
      joinIfAsked();
    }
    ProgressOverlay::showSuccess(L("Meeting Created!"));
    return;
  }
  if (code == 200) {
    auto alert = std::make_shared<AlertView>("", L("The current account does not exist!"), nullptr, L("OK"));
    alert->show();
  } else if (code == 3 && !requestUnsent_) {
    // Not known to have failed: never said to. The meetings tab reloads its
    // list (it watches these replies) and shows the meeting if it was made.
    ProgressOverlay::dismiss();
    ui_alert::showAppAlert(L(kCreateUnanswered));
    return;
  } else if (code == 3) {
    ui_alert::showAppAlert(L("Fail to connect server!"));
  } else if (code == 6050) {
    ui_alert::showAppAlert(
        L("You have conference now. Please join this meeting or try again after cancel this meeting."));
  } else {
    ui_alert::showAppAlert(L("Failed to create meeting, please try again!"));
  }
  ProgressOverlay::showSuccess(L("Failed to create meeting!"));
  if (code == 6050)
    navigation::ScreenNavigation::current().showMeetings();
}

// ---------------------------------------------------------------------------
// Form actions

void CreateMeeting::createMeeting() {
  // Overwrites the record with the form's values, blanks included; actionSubmit later supplies a
  // topic if it is blank and the start if the meeting begins now. A text field that is not there
  // counts as blank.
  auto data = MCUdata::getInstance();
  data->setStrTopic(topic_ ? topic_->text() : std::string());
  data->setStrDescription(description_ ? description_->text() : std::string());
  data->setStrPassword(password_ ? password_->text() : std::string());
  data->setSecondDuration(secondDuration_);
  data->setIsStartNow(isStartNow_);
  data->setIsSendSMS(isSendSMS_);
  data->setStrStartDate(strStartDate_);
  data->setStrStartTime(strStartTime_);
  data->setTimeInterval(timeInterval_);
  data->setSelectedListID(arrayList_);
  setMeetingList();
}

void CreateMeeting::cancel() { dismissViewController(true); }

// Does nothing without an open popover, so both openers can call it first to keep a single one on
// screen.
void CreateMeeting::closePopover() {
  if (popover_) popover_->dismiss(true);
  popover_.reset();
}

void CreateMeeting::duration() {
  closePopover();
  if (!durationView_) {
    durationView_ = std::make_shared<PopoverDurationView>();
    durationView_->setDelegate(this);
  }
  popover_ = std::make_shared<PopoverController>(durationView_);
  popover_->setPopoverContentSize({320, 650});
  Rect anchor = btnDuration_->convertRect(btnDuration_->bounds(), viewNewMeeting_.get());
  popover_->presentFromRect(anchor, viewNewMeeting_.get(), PopoverArrow::Right, true);
}

void CreateMeeting::actionDone(int index, int seconds) {
  closePopover();
  meetings::DurationChoice choice = meetings::durationChoice(index, seconds);
  secondDuration_ = choice.seconds;
  if (choice.label && lbDuration_) lbDuration_->setText(*choice.label);
}

void CreateMeeting::actionCancel() { closePopover(); }

void CreateMeeting::actionDateTime() {
  closePopover();
  auto content = meetings::startTimeSheet(datePicker_, 1,
                                         {[this] { setDateToday(); }, [this] { actionPickerCurrent(); },
                                          [this] { actionPickerDone(); }});
  // Taken at once, so that Done has a date even if the picker is never moved.
  selectedDate_ = datePicker_->date();
  datePicker_->addTarget(ControlEvent::ValueChanged, [this](Control&) { eventForDatePicker(); }, this);
  popover_ = std::make_shared<PopoverController>(content);
  popover_->setPopoverContentSize({320, 320});
  Rect anchor = btnStars_->convertRect(btnStars_->bounds(), viewNewMeeting_.get());
  popover_->presentFromRect(anchor, viewNewMeeting_.get(), PopoverArrow::Down, true);
}

void CreateMeeting::eventForDatePicker() {
  if (datePicker_) selectedDate_ = datePicker_->date();
}

void CreateMeeting::setDateToday() {
  double now = double(meetings::nowSeconds());
  if (datePicker_) datePicker_->setDate(now, true);
  // Set directly as well, so the choice does not depend on the picker reporting the change.
  selectedDate_ = now;
}

void CreateMeeting::actionPickerCurrent() {
  // Dates from an earlier pick may stay in the members: with "1" actionSubmit replaces them by the
  // time of submission.
  isStartNow_ = "1";
  if (lbStarts_) lbStarts_->setText(L("At time of creation"));
  closePopover();
}

void CreateMeeting::actionPickerDone() {
  isStartNow_ = "0";
  closePopover();
  long long t = static_cast<long long>(selectedDate_);
  timeInterval_ = std::to_string(t);
  // The local wall clock of the chosen instant, its own offset applied once.
  strStartDate_ = meetings::localDate(t);
  strStartTime_ = meetings::localTime(t);
  // The form shows hours and minutes only: a time of 14:30:00 appears as 14:30, while
  // strStartTime_ keeps its full text.
  strTimeShow_ = strStartDate_ + " " + strStartTime_.substr(0, 5);
  if (lbStarts_) lbStarts_->setText(strTimeShow_);
}

// A missing switch counts as off. Until the first flip the constructor's "1" stands, and
// createMeeting copies the value into the record.
void CreateMeeting::flipSwitch() { isSendSMS_ = sendSms_ && sendSms_->isOn() ? "1" : "0"; }
