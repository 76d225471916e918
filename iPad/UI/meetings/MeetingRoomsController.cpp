#include "iPad/UI/meetings/MeetingRoomsController.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/AppAlert.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/meetings/MeetingStartSheet.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Window.h"

using namespace platform::ui;
using meetings::L;

namespace {


std::string text(const std::optional<std::string>& s) { return s.value_or(""); }

bool messageShown() {
  return ProgressOverlay::isVisible() &&
         (ProgressOverlay::kind() == ProgressOverlay::Kind::Success || ProgressOverlay::kind() == ProgressOverlay::Kind::Error);
}

std::mutex gDialledMutex;
std::string gDialled;

// The meetings the signed-in account joined in this run.
std::mutex gJoinedMutex;
std::set<std::string> gJoined;

}  // namespace

std::string MeetingRoomsController::lastDialledParty() {
  std::lock_guard<std::mutex> lock(gDialledMutex);
  return gDialled;
}

MeetingRoomsController::MeetingRoomsController() {
  setTitle("Meetings");
  arrayLetters_ = {L("Ongoing"), L("Upcoming"), L("History")};
  meetingInfos_ = {&dictionaryInfo_};
  // A meeting made anywhere (the form, a quick meeting, a re-create) is
  // listed at once: loaded once the maker has stored it.
  platform::NotificationCenter::defaultCenter().addObserver(this, kPostMCUservices,
                                                            [this](const platform::Notification& n) {
    // A meeting made, or perhaps made (a request left unanswered): the list
    // shows what the service holds.
    int code = NgnWebServiceUtils::checkResult(n.userInfo);
    if (code != 0 && code != 3) return;
    std::weak_ptr<ViewController> weak = weak_from_this();
    platform::dispatch::mainAsync([weak] {
      if (auto self = std::static_pointer_cast<MeetingRoomsController>(weak.lock())) self->loadInBackground();
    });
  });
}

MeetingRoomsController::~MeetingRoomsController() {
  retry_.cancel();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

std::vector<MeetingInfoPtr> MeetingRoomsController::meetings(const std::string& title) const {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  auto it = dictionaryInfo_.find(title);
  return it == dictionaryInfo_.end() ? std::vector<MeetingInfoPtr>{} : it->second;
}

bool MeetingRoomsController::windowIsKey() const {
  auto root = navigation::ScreenNavigation::current().rootScreen();
  if (!root || !root->isViewLoaded()) return false;
  Window* w = root->view()->window();
  return w && w->isKeyWindow();
}

// ---------------------------------------------------------------------------
// Reload

void MeetingRoomsController::queryMeetings() {
  ++queries_;
  if (stillOnThread_.load()) return;
  NgnEngine::getInstance()->queryMeetings();
}

namespace {
// Reloads still running, across instances (the application waits for
// them before stopping the engine they use).
std::mutex gReloadsMutex;
std::condition_variable gReloadsDone;
int gReloadsRunning = 0;
}  // namespace

bool MeetingRoomsController::waitForReloadThreads(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(gReloadsMutex);
  return gReloadsDone.wait_for(lock, limit, [] { return gReloadsRunning == 0; });
}

void MeetingRoomsController::loadInBackground() {
  bool shown = isViewLoaded() && view()->window();
  setNeedRefresh(true);
  startTheBackgroundJob(!shown);
}

void MeetingRoomsController::startTheBackgroundJob(bool quiet) {
  ++backgroundJobs_;
  startReload(quiet);
}

void MeetingRoomsController::forgetAnotherAccountsLists() {
  std::string account = NgnEngine::getInstance()->profile().value_or("");
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    // The first lists are the first account's: nothing of another's yet.
    if (!listsAccount_ || *listsAccount_ == account) {
      listsAccount_ = account;
      return;
    }
    listsAccount_ = account;
    dictionaryInfo_.clear();
    meetingInfos_ = {&dictionaryInfo_};
    setInfoMeeting_.reset();
    participants_.clear();
    searchArrayList_.clear();
  }
  // What the last account's lists showed goes with them, even when the new
  // account's reload is not answered; the meetings it joined are not the new
  // one's (their badge is the new account's to see).
  {
    std::lock_guard<std::mutex> lock(gJoinedMutex);
    gJoined.clear();
  }
  leftOut_ = 0;
  if (tableView_) tableView_->reloadData();
  if (inviteTable_) inviteTable_->reloadData();
  if (viewEmptyMeeting_) viewEmptyMeeting_->setHidden(false);
  if (historyView_) historyView_->setHidden(true);
  setTabBadge(false);
}

void MeetingRoomsController::startReload(bool quiet) {
  if (stillOnThread_.exchange(true)) return;
  forgetAnotherAccountsLists();
  retry_.cancel();
  needRefresh_.store(false);
  if (!quiet) {
    if (historyView_) historyView_->setHidden(true);
    // A confirmation or failure just shown stays readable.
    if (windowIsKey() && !messageShown()) ProgressOverlay::show(L("Loading"));
  }
  auto self = std::static_pointer_cast<MeetingRoomsController>(shared_from_this());
  {
    std::lock_guard<std::mutex> lock(gReloadsMutex);
    ++gReloadsRunning;
  }
  // On the shared pool rather than a detached thread: the pool is joined at
  // exit ahead of the statics made before it (the counter below), and tests
  // drain it, so a reload never outlives what it signals.
  platform::dispatch::globalAsync([self, quiet]() mutable {
    self->reloadMeetingData(quiet);
    // The screen is let go on the main thread.
    platform::dispatch::mainAsync([keep = std::move(self)] {});
    std::lock_guard<std::mutex> lock(gReloadsMutex);
    if (--gReloadsRunning == 0) gReloadsDone.notify_all();
  });
}

bool MeetingRoomsController::fetchMeetingData(const std::string& meetingId, MCUdata& into) {
  NgnWebReply reply = NgnWebServiceUtils::getMeetingInfo(meetingId);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  const platform::Value& meeting = reply["meeting"];
  auto participants = std::make_shared<MeetingParticipantList>();
  if (const platform::Array* list = meeting["participants"].array())
    for (const auto& p : *list)
      if (const platform::Dictionary* d = p.dictionary()) participants->push_back(*d);
  into.setMeeting_id(meetingId);
  into.setSelectedListID(participants);
  into.setStrTopic(meetingValueText(meeting["topic"]));
  into.setSecondDuration(meetingValueText(meeting["duration"]));
  auto start = meetingValueText(meeting["start_time"]);
  into.setTimeInterval(start);
  into.setStrStartDate(meetings::localStartText(start));
  into.setIsStartNow("0");
  return true;
}

void MeetingRoomsController::getMCUData(const std::string& meetingId) {
  fetchMeetingData(meetingId, *MCUdata::getInstance());
}

void MeetingRoomsController::reloadMeetingData(bool quiet) {
  auto self = std::static_pointer_cast<MeetingRoomsController>(shared_from_this());
  // The main thread never waits for this job, so views change through
  // jobs posted to it.
  if (!quiet) {
    platform::dispatch::mainAsync([self] {
      if (self->windowIsKey() && !messageShown()) ProgressOverlay::show(L("Loading..."));
      if (self->tableView_) self->tableView_->setUserInteractionEnabled(false);
    });
  }

  const std::string account = NgnEngine::getInstance()->profile().value_or("");
  NgnWebReply reply = NgnWebServiceUtils::getMeetings();
  if (NgnWebServiceUtils::checkResult(reply) != 0) {
    platform::log::linef("Meetings: the meeting list could not be loaded (%d)", NgnWebServiceUtils::checkResult(reply));
    platform::dispatch::mainAsync([self, quiet] {
      if (!quiet && self->windowIsKey()) ProgressOverlay::showError(L("Occur error to get meetings"));
      if (self->tableView_) self->tableView_->setUserInteractionEnabled(true);
      self->stillOnThread_.store(false);
      self->reloadFailed();
    });
    return;
  }

  std::vector<MeetingInfoPtr> ongoing, upcoming;
  bool anyOngoing = false;
  auto store = std::make_shared<MeetingDatabase>();
  // Each new meeting costs one details request: a reload asks for a few,
  // the next reload for the next few, so a long list never turns into a
  // long run of requests.
  int detailRequests = 0, deferred = 0;
  auto remember = [&](const MeetingInfoPtr& m) {
    std::string id = text(m->meeting_id());
    if (store->checkMeetingExists(id)) return;
    if (detailRequests >= kMaxDetailRequests) {
      ++deferred;
      return;
    }
    ++detailRequests;
    // The row is written from this meeting's own details, never from a
    // record another meeting left behind; without details nothing is written.
    MCUdata details;
    if (!fetchMeetingData(id, details)) return;
    long long start = std::atoll(text(details.timeInterval()).c_str());
    details.setStrStartDate(meetings::localDate(start));
    details.setStrStartTime(meetings::localTime(start));
    details.setStrDescription("");
    details.setStrPassword("");
    details.setIsSendSMS("0");
    auto list = details.selectedListID();
    details.setStr_zevriid_list(CreateMeeting::participantText(list ? *list : MeetingParticipantList{}));
    store->insertToDatabase(details);
  };
  if (const platform::Array* list = reply["meetings"].array()) {
    for (const auto& entry : *list) {
      MeetingInfoPtr m = MeetingInfo::fromReply(entry);
      std::string status = text(m->meeting_status());
      if (status == "1") {
        ongoing.push_back(m);
        remember(m);
        // The badge calls the user into a meeting he is not in yet.
        if (!wasJoined(text(m->meeting_id()))) anyOngoing = true;
      } else if (status == "0") {
        remember(m);
        upcoming.push_back(m);
      }
    }
  }
  if (deferred > 0)
    platform::log::linef("Meetings: details of %d new meetings asked, %d left for the next reload", detailRequests,
                         deferred);
  std::vector<MeetingInfoPtr> history = store->loadHistoryData(ongoing, upcoming).value_or(std::vector<MeetingInfoPtr>{});
  // An account signed in during the reload gets none of these lists; its
  // own reload follows.
  if (account != NgnEngine::getInstance()->profile().value_or("")) {
    ongoing.clear();
    upcoming.clear();
    history.clear();
    anyOngoing = false;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    listsAccount_ = account;
    dictionaryInfo_.clear();
    dictionaryInfo_[arrayLetters_[0]] = ongoing;
    dictionaryInfo_[arrayLetters_[1]] = upcoming;
    dictionaryInfo_[arrayLetters_[2]] = history;
    meetingInfos_ = {&dictionaryInfo_};
  }
  size_t leftOut = static_cast<size_t>(reply["left_out"]["upcoming"].asInteger(0));
  platform::dispatch::mainAsync([self, anyOngoing, store, quiet, leftOut] {
    self->leftOut_ = leftOut;
    self->finishReload(anyOngoing, quiet);
    self->stillOnThread_.store(false);
  });
}

void MeetingRoomsController::finishReload(bool ongoing, bool quiet) {
  loadFailed_.store(false);
  reloadFailures_ = 0;
  if (tableView_) {
    tableView_->reloadData();
    tableView_->setUserInteractionEnabled(true);
  }
  if (quiet) {
    // What another screen shows stays as it is.
  } else if (ongoing) {
    if (windowIsKey())
      ProgressOverlay::showSuccess(L("You have new meeting..."));
    else if (!quiet)
      ProgressOverlay::dismiss();
  } else if (!quiet) {
    ProgressOverlay::dismiss();
  }
  setTabBadge(ongoing);
  showEmptyText();
  if (isViewLoaded()) selectRow1();
}

void MeetingRoomsController::reloadFailed() {
  // The lists stay as they were; the panel says they could not be loaded,
  // the next appearance asks again, and so does a retry until the service
  // answers.
  loadFailed_.store(true);
  needRefresh_.store(true);
  showEmptyText();
  static const int kDelays[] = {5, 10, 20, 30};
  int delay = kDelays[std::min(reloadFailures_, 3)];
  ++reloadFailures_;
  std::weak_ptr<MeetingRoomsController> weak = std::static_pointer_cast<MeetingRoomsController>(shared_from_this());
  retry_.cancel();
  retry_ = platform::RunLoop::main().postAfter(platform::seconds(delay), [weak] {
    // Not once the engine is stopping (the application quits).
    auto* engine = NgnEngine::getInstance();
    if (auto self = weak.lock(); self && engine && engine->isStarted()) self->startReload(true);
  });
}

void MeetingRoomsController::setTabBadge(bool on) {
  ViewController* parent = parentViewController();
  TabBarController* tabs = tabBarController();
  if (!parent || !tabs) return;
  const auto& screens = tabs->viewControllers();
  for (size_t i = 0; i < screens.size(); ++i)
    if (screens[i].get() == parent) tabs->setBadgeValue(int(i), on ? std::optional<std::string>("M") : std::nullopt);
}

// ---------------------------------------------------------------------------
// Joining

void MeetingRoomsController::dialRoom(const std::string& mcuId, const std::string& meetingId) {
  std::string party = mcuId + "#" + meetingId + "#" + meetings::ownId();
  {
    std::lock_guard<std::mutex> lock(gDialledMutex);
    gDialled = party;
  }
  navigation::ScreenNavigation::current().placeCall(party, navigation::CallMedia::AudioVideo);
}

void MeetingRoomsController::noteJoined(const std::string& meetingId) {
  if (meetingId.empty()) return;
  {
    std::lock_guard<std::mutex> lock(gJoinedMutex);
    gJoined.insert(meetingId);
  }
  platform::log::linef("Joined the meeting %s: its badge goes", meetingId.c_str());
}

bool MeetingRoomsController::wasJoined(const std::string& meetingId) {
  std::lock_guard<std::mutex> lock(gJoinedMutex);
  return gJoined.count(meetingId) > 0;
}

std::optional<std::string> MeetingRoomsController::getMCUID(const std::string& meetingId) {
  NgnWebReply reply = NgnWebServiceUtils::getMCUID(meetingId);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return std::nullopt;
  const platform::Value& mcu = reply["mcu_id"];
  platform::log::linef("meeting_status = %s", meetingValueText(reply["meeting_status"]).value_or("").c_str());
  if (mcu.isInteger()) return std::to_string(static_cast<unsigned>(mcu.asInteger()));
  if (mcu.isReal()) return std::to_string(static_cast<unsigned>(static_cast<long long>(mcu.asReal())));
  if (const std::string* s = mcu.string()) return *s;
  return std::string();
}

void MeetingRoomsController::callRoom(const std::string& meetingId, const std::string& /*password*/) {
  // The room is reached by identifiers alone; the MCU asks for no password.
  std::optional<std::string> mcu = getMCUID(meetingId);
  if (!mcu || mcu->empty()) {
    auto alert = std::make_shared<AlertView>(
        L("Notice"), L("This meeting does not exist or we can not connect the server!\n\nPlease try again."), nullptr,
        L("OK"));
    alert->show();
    return;
  }
  dialRoom(*mcu, meetingId);
}

std::optional<MeetingParticipantList> MeetingRoomsController::getParticipant(const std::string& meetingId) {
  NgnWebReply reply = NgnWebServiceUtils::getMeetingInfo(meetingId);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return std::nullopt;
  MeetingParticipantList list;
  if (const platform::Array* participants = reply["meeting"]["participants"].array())
    for (const auto& p : *participants)
      if (const platform::Dictionary* d = p.dictionary()) list.push_back(*d);
  std::string me = meetings::ownId();
  for (auto it = list.begin(); it != list.end(); ++it) {
    auto id = it->find("id");
    if (id != it->end() && "0" + meetingValueText(id->second).value_or("") == me) {
      list.erase(it);
      break;
    }
  }
  for (auto& p : list) {
    auto id = p.find("id");
    p["id"] = platform::Value("0" + (id == p.end() ? std::string() : meetingValueText(id->second).value_or("")));
  }
  return list;
}

void MeetingRoomsController::joinMeeting() {
  auto alert = std::make_shared<AlertView>(L("Join Meeting"), "", nullptr, L("Cancel"),
                                           std::vector<std::string>{L("Join now")});
  alert->setAlertViewStyle(AlertView::Style::LoginAndPasswordInput);
  alert->textFieldAtIndex(0)->setPlaceholder(L("Meeting ID"));
  alert->textFieldAtIndex(1)->setPlaceholder(L("Password"));
  std::weak_ptr<ViewController> weak = weak_from_this();
  alert->setCallback([weak](AlertView& a, int index) {
    auto self = std::static_pointer_cast<MeetingRoomsController>(weak.lock());
    if (!self || index != 1) return;
    self->callRoom(a.textFieldAtIndex(0)->text(), a.textFieldAtIndex(1)->text());
  });
  alert->show();
}

// ---------------------------------------------------------------------------
// Detail pane actions

void MeetingRoomsController::btnCallAction() {
  if (!barCallItem_ || !setInfoMeeting_) return;
  int tag = barCallItem_->tag;
  if (tag == 2) {
    dialRoom(text(setInfoMeeting_->mcu_id()), text(setInfoMeeting_->meeting_id()));
    return;
  }
  if (tag != 0) return;
  auto data = MCUdata::getInstance();
  if (data->isStartNow().value_or("") == "0" &&
      meetings::nowSeconds() > std::atoll(data->timeInterval().value_or("0").c_str())) {
    ui_alert::showAppAlert(L("Please choose feature date time!"));
    return;
  }
  data->setStrTopic(topic_->text());
  data->setStrDescription(description_->text());
  data->setStrPassword(password_->text());
  auto form = std::make_shared<CreateMeeting>();
  form->actionSubmit();
  viewDidAppear(false);
}

void MeetingRoomsController::cancelMeeting(int section, int row) {
  MeetingInfoPtr m;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    auto list = dictionaryInfo_[arrayLetters_[section]];
    if (row < 0 || row >= int(list.size())) return;
    m = list[row];
  }
  ProgressOverlay::show(L("Cancel..."));
  int code = NgnWebServiceUtils::checkResult(NgnWebServiceUtils::cancelMeeting(text(m->meeting_id())));
  if (code == 0) {
    ProgressOverlay::showSuccess(L("Cancel this conference successfully."));
    startTheBackgroundJob();
  } else if (code == 6080) {
    ProgressOverlay::showSuccess(L("This conference has been closed!"));
    startTheBackgroundJob();
  } else if (code == 6060) {
    ProgressOverlay::dismiss();
    ui_alert::showAppAlert(
        L("You can not cancel this conference because you are not the chairman of this conference!"));
  } else {
    ProgressOverlay::dismiss();
    ui_alert::showAppAlert(L("Error happened when you cancel this conference, please try later!"));
  }
}

void MeetingRoomsController::showCreateMeeting() {
  MCUdata::resetInstance();
  auto form = std::make_shared<CreateMeeting>("CreateMeeting");
  presentViewController(form, true);
}

void MeetingRoomsController::deleteMeeting() {
  bool editing = !tableView_->isEditing();
  tableView_->setEditing(editing, true);
  deleteItem_->setTitle(editing ? L("Done") : L("Edit"));
}

void MeetingRoomsController::onInviteEvent(const platform::Notification& n) {
  auto e = n.objectAs<NgnInviteEventArgs>();
  if (!e) return;
  NgnSessionId id = e->sessionId();
  // Whether the call is a meeting's is noted while the session can still be
  // looked up: by its terminated event the call screen may have let the
  // session go, and the list must reload all the same.
  auto session = NgnAVSession::getSessionWithId(id);
  if (session && !text(session->sessionMeetingId()).empty()) meetingCalls_.insert(id);
  if (e->eventType() == INVITE_EVENT_TERMINATED) {
    endingCalls_.erase(id);
    if (meetingCalls_.erase(id)) startTheBackgroundJob();
    return;
  }
  if (e->eventType() != INVITE_EVENT_TERMINATING) return;
  // The user sees a meeting call end when it starts terminating (its
  // screen closes). Its terminated event comes right behind when the far
  // end answers the BYE, but only when the BYE times out (32 s) when the
  // far end vanished: the list then reloads a moment after the call ended
  // rather than half a minute later.
  if (!meetingCalls_.count(id)) return;
  endingCalls_.insert(id);
  std::weak_ptr<MeetingRoomsController> weak = std::static_pointer_cast<MeetingRoomsController>(shared_from_this());
  platform::dispatch::mainAfter(kUnansweredByeWait, [weak, id] {
    auto self = weak.lock();
    if (self && self->endingCalls_.erase(id)) {
      self->meetingCalls_.erase(id);
      self->startTheBackgroundJob();
    }
  });
}

// ---------------------------------------------------------------------------
// Duration and start of a re-created meeting

void MeetingRoomsController::closePopover() {
  if (popover_) popover_->dismiss(true);
  popover_.reset();
}

void MeetingRoomsController::duration() {
  closePopover();
  if (!durationView_) {
    durationView_ = std::make_shared<PopoverDurationView>();
    durationView_->setDelegate(this);
  }
  popover_ = std::make_shared<PopoverController>(durationView_);
  popover_->setPopoverContentSize({320, 650});
  popover_->presentFromRect(btnDuration_->bounds(), btnDuration_.get(), PopoverArrow::Right, true);
}

void MeetingRoomsController::actionDone(int index, int seconds) {
  closePopover();
  meetings::DurationChoice choice = meetings::durationChoice(index, seconds);
  MCUdata::getInstance()->setSecondDuration(choice.seconds);
  if (choice.label && lbDuration_) lbDuration_->setText(*choice.label);
}

void MeetingRoomsController::actionCancel() { closePopover(); }

void MeetingRoomsController::actionDateTime() {
  closePopover();
  auto content = meetings::startTimeSheet(datePicker_, 15,
                                         {[this] { setDateToday(); }, [this] { actionPickerCurrent(); },
                                          [this] { actionPickerDone(); }});
  selectedDate_ = datePicker_->date();
  datePicker_->addTarget(
      ControlEvent::ValueChanged, [this](Control&) { selectedDate_ = datePicker_->date(); }, this);
  popover_ = std::make_shared<PopoverController>(content);
  popover_->setPopoverContentSize({320, 320});
  popover_->presentFromRect(btnStars_->bounds(), btnStars_.get(), PopoverArrow::Down, true);
}

void MeetingRoomsController::setDateToday() {
  double now = double(meetings::nowSeconds());
  if (datePicker_) datePicker_->setDate(now, true);
  selectedDate_ = now;
}

void MeetingRoomsController::actionPickerCurrent() {
  MCUdata::getInstance()->setIsStartNow("1");
  if (lbStarts_) lbStarts_->setText(L("At time of creation"));
  closePopover();
}

void MeetingRoomsController::actionPickerDone() {
  auto data = MCUdata::getInstance();
  data->setIsStartNow("0");
  closePopover();
  long long t = static_cast<long long>(selectedDate_);
  data->setTimeInterval(std::to_string(t));
  // The local wall clock of the chosen instant, its own offset applied once.
  std::string date = meetings::localDate(t), time = meetings::localTime(t);
  data->setStrStartDate(date);
  data->setStrStartTime(time);
  data->setStrTimeShow(date + " " + time.substr(0, 5));
  if (lbStarts_) lbStarts_->setText(date + " " + time.substr(0, 5));
}

void MeetingRoomsController::flipSwitch() {
  MCUdata::getInstance()->setIsSendSMS(switchSendSMS_ && switchSendSMS_->isOn() ? "1" : "0");
}
