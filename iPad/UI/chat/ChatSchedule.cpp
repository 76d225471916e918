// The chat screen's schedule mode: the date picker, the banner showing the
// mode, the validity test and its alerts, and the per-party memory of the
// mode. Each one-to-one party keeps its own mode and time, so coming back to
// a party resumes its own date, never another party's.
#include <cmath>

#include "engine/services/impl/NgnDateTimeUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Bars.h"

using namespace platform::ui;

namespace {

using ui_text::L;

constexpr char kBannerPlain[] = "Schedule mode, click this to cancel!";
constexpr char kBannerWithTime[] = "Schedule mode (%s), click this to cancel!";
// Keys of a party's stored mode: the banner's time text and the date.
constexpr char kStoredText[] = "text";
constexpr char kStoredDate[] = "date";

std::string bannerTitle(const std::string& timeText) {
  if (timeText.empty()) return kBannerPlain;
  char buf[256];
  std::snprintf(buf, sizeof buf, kBannerWithTime, timeText.c_str());
  return buf;
}

}  // namespace

bool ChatViewController::TrackCurrentTime() const {
  // Counted in the whole minutes the banner and the clock show: at 14:57 a
  // message for 15:00 is three minutes ahead, whatever the seconds of
  // either (the picked time keeps the seconds it was opened with).
  if (!selectedDate_) return false;
  auto minute = [](double t) { return std::floor(t / 60); };
  return minute(*selectedDate_) - minute(now()) >= kScheduleValidity / 60;
}

std::string ChatViewController::datetoselect() const {
  if (!selectedDate_) return {};
  return NgnDateFormatter::withPattern("yy/MM/dd HH:mm").stringFromSeconds(*selectedDate_);
}

double ChatViewController::scheduleForNewMessage() const {
  if (isGroupChat_ || isLockSchedule_ || !selectedDate_) return 0;
  return *selectedDate_;
}

std::string ChatViewController::scheduleKey() const { return "Schedule" + remoteParty_; }

void ChatViewController::showSchedule() {
  double start = now() + kSchedulePickerLead;
  auto holder = std::make_shared<ViewController>();
  auto bar = make<Toolbar>(Rect(0, 0, 320, 44));
  bar->setBarStyle(BarStyle::Black);
  bar->setItems({BarButtonItem::withTitle(L("Today"), BarButtonItem::Style::Bordered,
                                          [this](BarButtonItem&) { setDateToday(); }),
                 BarButtonItem::flexibleSpace(),
                 BarButtonItem::system(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { actionPickerDone(); })});
  holder->view()->addSubview(bar);
  if (!datePicker_) {
    // Under the bar, in what the 320-point pop-over leaves: a taller wheel
    // would reach out of the pop-over and, in landscape, off the window.
    datePicker_ = make<DatePicker>(Rect(0, 44, 320, 320 - 44));
    datePicker_->mode = DatePicker::Mode::DateAndTime;
    datePicker_->addTarget(
        ControlEvent::ValueChanged, [this](Control& c) { eventForDatePicker(static_cast<DatePicker&>(c)); }, this);
  }
  if (!selectedDate_) {
    selectedDate_ = start;
    datePicker_->setDate(start);
  } else if (TrackCurrentTime()) {
    datePicker_->setDate(*selectedDate_);
  } else {
    datePicker_->setDate(start);
  }
  datePicker_->minimumDate = start;
  datePicker_->removeFromSuperview();
  holder->view()->addSubview(datePicker_);
  if (popoverController_ && popoverController_->isPopoverVisible()) popoverController_->dismiss(false);
  popoverController_ = std::make_shared<PopoverController>(holder);
  popoverController_->setPopoverContentSize({320, 320});
  placeSchedulePicker(true);
}

void ChatViewController::placeSchedulePicker(bool animated) {
  if (!popoverController_) return;
  View* in = presentationView();
  Rect anchor = textView ? textView->convertRect(textView->bounds(), in) : Rect(0, in->bounds().height() - 60, 1, 1);
  popoverController_->presentFromRect(anchor, in, PopoverArrow::Down, animated);
}

void ChatViewController::eventForDatePicker(DatePicker& picker) { selectedDate_ = picker.date(); }

void ChatViewController::setDateToday() {
  double start = now() + kSchedulePickerLead;
  if (datePicker_) datePicker_->setDate(start, true);
  selectedDate_ = start;
}

void ChatViewController::dismissPickerdate() {
  if (popoverController_ && popoverController_->isPopoverVisible()) popoverController_->dismiss(true);
  popoverController_.reset();
}

void ChatViewController::setScheduleModeOn(const std::string& title) {
  isLockSchedule_ = false;
  if (buttonMap) buttonMap->setEnabled(false);
  if (schedule) schedule->setEnabled(true);
  if (sendSchedueSMS) sendSchedueSMS->setImage(Image::named("schedule.png"));
  if (scheduleBanner) {
    scheduleBanner->setTitle(title);
    setTopBarHidden(scheduleBanner, false);
    view()->bringSubviewToFront(scheduleBanner);
  }
}

void ChatViewController::setScheduleModeOff() {
  isLockSchedule_ = true;
  if (schedule) schedule->setEnabled(false);
  if (buttonMap) buttonMap->setEnabled(true);
  if (sendSchedueSMS) sendSchedueSMS->setImage(Image::named("calendar.png"));
  setTopBarHidden(scheduleBanner, true);
}

void ChatViewController::actionPickerDone() {
  if (isGroupChat_) {
    dismissPickerdate();  // rooms never schedule
    return;
  }
  dismissPickerdate();
  setScheduleModeOn(bannerTitle(datetoselect()));
}

void ChatViewController::showScheduleSMS() {
  if (isLockSchedule_) {
    showSchedule();
    return;
  }
  setScheduleModeOff();
  if (pttBar && !pttBar->isHidden()) {
    View::animate(
        1.0, [] {},
        [this](bool) {
          if (pttBar) pttBar->setFrame(Rect(0, yiOS6_, view()->bounds().width(), 50));
        },
        2.0);
  }
}

void ChatViewController::showAlerScheduleTime() {
  auto alert = AlertController::alertControllerWithTitle(
      "Schedule", "The appointment of time has passed. Tap \"Schedule \" to change the time.",
      AlertController::Style::Alert);
  alert->addAction({"Cancel", AlertAction::Style::Cancel, [this] { view()->endEditing(true); }});
  alert->addAction({"Schedule", AlertAction::Style::Default, [this] { showSchedule(); }});
  auto& anchor = alert->popoverPresentationController();
  anchor.sourceView = btnExpand ? static_cast<View*>(btnExpand) : view();
  anchor.sourceRect = anchor.sourceView->bounds();
  anchor.anyArrowDirection = true;
  presentViewController(alert, true);
}

void ChatViewController::saveSchedule() {
  if (remoteParty_.empty() || isGroupChat_) return;
  auto& defaults = platform::UserDefaults::standard();
  if (!scheduleBanner || scheduleBanner->isHidden() || !selectedDate_) {
    defaults.set(scheduleKey(), platform::Value(std::string()));
    return;
  }
  platform::Dictionary stored;
  stored[kStoredText] = platform::Value(datetoselect());
  stored[kStoredDate] = platform::Value(*selectedDate_);
  defaults.set(scheduleKey(), platform::Value(stored));
}

void ChatViewController::restoreSchedule() {
  platform::Value stored = remoteParty_.empty() ? platform::Value()
                                                : platform::UserDefaults::standard().objectForKey(scheduleKey());
  if (isGroupChat_ || !stored.contains(kStoredDate)) {
    // Another party's time is never carried over.
    if (!isGroupChat_) selectedDate_.reset();
    setScheduleModeOff();
    return;
  }
  selectedDate_ = stored[kStoredDate].asReal();
  // The banner says the time in the zone the tablet is in now, as the
  // bubbles do, not in the one it was kept in.
  setScheduleModeOn(bannerTitle(datetoselect()));
}
