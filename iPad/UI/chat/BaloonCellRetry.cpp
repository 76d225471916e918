// The way back from a failed message: the retry sheet (an action sheet below
// platform 8, an alert controller in sheet style presented by the chat screen
// from 8 on) whose "Try Again" changes the event's status and stores it, so
// the history's update redraws the bubble and the redraw starts the transfer
// again; a scheduled message whose time has passed offers "Schedule".
#include <cstdlib>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Device.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/AlertController.h"

namespace chat {

namespace ui = platform::ui;

namespace {

using ui_text::L;

enum RetryTag { kResendText = 1000, kRedownload = 1001, kReupload = 1002, kSchedulePassed = 1010 };

struct RetryTexts {
  std::string sheetTitle;    // below platform 8
  std::string alertTitle;    // from 8 on
  std::string alertMessage;  // from 8 on
  std::string action;        // "Try Again" or "Schedule"
};

RetryTexts textsFor(int tag) {
  switch (tag) {
    case kResendText: {
      const std::string m = L("Your message was not sent. Tap \"Try Again\" to send this message.");
      return {m, L("Resend"), m, L("Try Again")};
    }
    case kRedownload:
      return {L("Your message was not downloading. Tap \"Try Again\" to send this message."), L("Resend"),
              L("Your message was not downloaded. Tap \"Try Again\" to send this message."), L("Try Again")};
    case kReupload: {
      const std::string m = L("Your message was not uploaded. Tap \"Try Again\" to send this message.");
      return {m, L("Resend"), m, L("Try Again")};
    }
    default: {
      const std::string m = L("The appointment of time has passed. Tap \"Schedule \" to change the time.");
      return {m, L("Schedule"), m, L("Schedule")};
    }
  }
}

void store(const std::shared_ptr<NgnHistorySMSEvent>& event) {
  if (auto* history = NgnEngine::getInstance()->getHistoryService()) history->updateEvent(event);
}

// The history's own entry of the message whose icon was tapped: the sheet
// outlives the row (a message arriving meanwhile gives the cell another
// one), and what it does must be done to the message it was opened for, as
// it stands now.
std::shared_ptr<NgnHistorySMSEvent> currentEntry(const std::shared_ptr<NgnHistorySMSEvent>& tapped) {
  auto* history = NgnEngine::getInstance()->getHistoryService();
  if (!history || !tapped) return tapped;
  auto known = std::dynamic_pointer_cast<NgnHistorySMSEvent>(history->eventWithId(tapped->id()));
  return known ? known : tapped;
}

// Whether the retry still has something to do: a message that went out by
// other means meanwhile (a receipt settled it, another retry took it) is
// not sent again.
bool stillFailed(int tag, const NgnHistorySMSEvent& e) {
  switch (tag) {
    case kResendText:
      return e.status() == HistoryEventStatus_Failed;
    case kRedownload:
      return e.status() == HistoryEventStatus_DownloadFailed;
    case kReupload:
      return e.status() == HistoryEventStatus_Failed;
    default:
      return true;
  }
}

}  // namespace

bool BaloonCell::trackResendCurrentTime(double date) {
  const double now =
      std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  return date > now;
}

void BaloonCell::resendSMS() { showRetry(kResendText); }

void BaloonCell::reDownLoad() { showRetry(kRedownload); }

void BaloonCell::reUpLoad() {
  if (!smsEvent_) return;
  // An attachment already uploaded failed with its message: that is what is
  // sent again, not the file.
  const int retry = iTulvexMessageManager::attachmentUploaded(smsEvent_) ? kResendText : kReupload;
  const double schedule = smsEvent_->schedule();
  if (schedule == 0) {
    showRetry(retry);
  } else if (trackResendCurrentTime(schedule)) {
    if (mParentController) smsEvent_->setSchedule(mParentController->selectedDate());
    store(smsEvent_);
    showRetry(retry);
  } else {
    showRetry(kSchedulePassed);
  }
}

void BaloonCell::showRetry(int tag) {
  if (!smsEvent_) return;
  const RetryTexts texts = textsFor(tag);
  const std::shared_ptr<NgnHistorySMSEvent> tapped = smsEvent_;
  // The sheet outlives this row and may outlive the chat screen: the screen
  // is asked (for a schedule) only while its controller lives.
  ParentRef parent{mParentController, {}};
  if (ui::ViewController* screen = mParentController ? mParentController->presentingController() : nullptr)
    parent.alive = screen->weak_from_this();
  const int major = std::atoi(platform::Device::current().systemVersion().c_str());
  if (major < 8) {
    auto sheet = std::make_shared<ui::ActionSheet>(texts.sheetTitle, nullptr, L("Cancel"), std::string(),
                                                   std::vector<std::string>{texts.action});
    sheet->setTag(tag);
    sheet->setCallback([tapped, parent, tag](ui::ActionSheet& s, int index) {
      if (index == s.firstOtherButtonIndex()) retryChosen(tag, tapped, parent);
    });
    sheet->showInView(window() ? static_cast<ui::View*>(window()) : this);
    return;
  }
  ui::ViewController* presenter = mParentController ? mParentController->presentingController() : nullptr;
  if (!presenter) return;
  auto alert = ui::AlertController::alertControllerWithTitle(texts.alertTitle, texts.alertMessage,
                                                             ui::AlertController::Style::ActionSheet);
  alert->addAction({L("Cancel"), ui::AlertAction::Style::Cancel, {}});
  if (tag != kSchedulePassed) alert->addAction({L("Cancel"), ui::AlertAction::Style::Destructive, {}});
  alert->addAction(
      {texts.action, ui::AlertAction::Style::Default, [tapped, parent, tag] { retryChosen(tag, tapped, parent); }});
  alert->popoverPresentationController() = {this, bounds(), true};
  presenter->presentViewController(alert, true);
}

void BaloonCell::retryChosen(int tag, const std::shared_ptr<NgnHistorySMSEvent>& tapped, const ParentRef& parent) {
  const std::shared_ptr<NgnHistorySMSEvent> event = currentEntry(tapped);
  if (!event || !stillFailed(tag, *event)) return;
  switch (tag) {
    case kResendText:
      event->setStatus(1);
      iTulvexMessageManager::sendMessage(event);
      store(event);
      break;
    case kRedownload:
      event->setStatus(2);
      store(event);
      break;
    case kReupload:
      event->setMessageStatus(MessageStatus_UploadWaiting);
      event->setStatus(1);
      store(event);
      break;
    case kSchedulePassed:
      if (parent.screen && parent.alive.lock()) parent.screen->showSchedule();
      break;
    default:
      break;
  }
}

}  // namespace chat
