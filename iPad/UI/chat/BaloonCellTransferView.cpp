// What a bubble shows of its media transfer: a spinner while the transfer
// waits in its queue, a pie and the transferred size while it runs, a tap on
// the pie to stop it, and the failure icon when it failed. The queues call
// back through the messaging layer's BaloonCell (transfer_), which draws
// through the BaloonCellView operations below.
#include <algorithm>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/ui/PieProgressView.h"

namespace chat {

namespace ui = platform::ui;

namespace {

// A transfer's state as its service reports it.
bool running(float state) { return state >= 0; }
// Compared exactly, which is sound because a float holds -1 without rounding. Another negative
// value is neither running nor queued, and the callers then look at the message's status.
bool queued(float state) { return state == -1.0f; }

std::shared_ptr<ui::Label> makeSizeLabel() {
  auto label = ui::make<ui::Label>();
  label->setTextAlignment(ui::TextAlignment::Right);
  label->setFont(ui::Font::system(10));
  label->setTextColor(ui::Color::red());
  label->setBackgroundColor(ui::Color::clear());
  return label;
}

}  // namespace

// Tests one bit of the kind, so a kind that carries other bits as well still counts as voice.
// Without an event or a parser the answer is no, and the views take the picture sizes.
bool BaloonCell::isVoice() const {
  auto sms = smsEvent_ ? smsEvent_->getSMSParser() : nullptr;
  return sms && (sms->smsKind() & NgnSMSKindAudio);
}

// The views are made on the first call and reused after it, while the frames are set each time
// because a later call may find a voice note where a picture was. Pie and label start hidden;
// showProgressViews brings them out.
void BaloonCell::placeDownloadViews() {
  const bool voice = isVoice();
  if (!prgDownloading_) {
    prgDownloading_ = ui::make<ui::PieProgressView>();
    prgDownloading_->onTap = [this](ui::PieProgressView&) { cancelPrgDownload(); };
    prgDownloading_->startAnimation();
  }
  if (!lblSizeMediaDL_) lblSizeMediaDL_ = makeSizeLabel();
  if (!indicatorLoading_) indicatorLoading_ = ui::make<ui::ActivityIndicator>(ui::ActivityIndicator::Style::WhiteLarge);
  prgDownloading_->setHidden(true);
  lblSizeMediaDL_->setHidden(true);
  prgDownloading_->setFrame(voice ? ui::Rect(12, 10, 82, 68) : ui::Rect(15, 20, 120, 100));
  lblSizeMediaDL_->setFrame(voice ? ui::Rect(12, 0, 82, 20) : ui::Rect(15, 3, 120, 20));
  indicatorLoading_->setFrame(voice ? ui::Rect(12, 10, 82, 68) : ui::Rect(30, 25, 100, 100));
}

// The frames come from the bubble's bounds, so the bubble must have its final size before this
// runs. A bubble 122 by 138 gives a pie of 100 by 98 and a spinner of 100 by 110.
void BaloonCell::placeUploadViews() {
  if (!prgUploading_) {
    prgUploading_ = ui::make<ui::PieProgressView>();
    prgUploading_->onTap = [this](ui::PieProgressView&) { cancelPrgUpload(); };
    prgUploading_->startAnimation();
  }
  if (!lblSizeMediaUL_) lblSizeMediaUL_ = makeSizeLabel();
  if (!indicatorLoading_) indicatorLoading_ = ui::make<ui::ActivityIndicator>(ui::ActivityIndicator::Style::WhiteLarge);
  prgUploading_->setHidden(true);
  lblSizeMediaUL_->setHidden(true);
  if (!btnImage_) return;
  const ui::Size b = btnImage_->bounds().size;
  prgUploading_->setFrame(ui::Rect(10, 14, b.width - 22, b.height - 40));
  lblSizeMediaUL_->setFrame(ui::Rect(10, 0, b.width - 22, 20));
  indicatorLoading_->setFrame(ui::Rect(10, 14, b.width - 22, b.height - 28));
}

void BaloonCell::showWaiting() {
  if (!btnImage_ || !indicatorLoading_) return;
  insertAtContentIndex(*btnImage_, indicatorLoading_, 1);
  indicatorLoading_->startAnimating();
  indicatorLoading_->setHidden(false);
}

// Swaps the spinner for the pie. The spinner stops first, even when the pie or label is missing,
// so a transfer that has left the queue no longer looks as if it waits.
void BaloonCell::showProgressViews(ui::PieProgressView* pie, ui::Label* size, float fraction) {
  stopLoadingSpinner();
  if (!pie || !size) return;
  pie->setProgress(fraction);
  activeSizeLabel_ = size;
  if (!btnImage_) return;
  // The caller passed bare pointers; shared_from_this turns them back into owning ones for the
  // view tree, so both views must already be held by shared pointers.
  insertAtContentIndex(*btnImage_, pie->shared_from_this(), 2);
  insertAtContentIndex(*btnImage_, size->shared_from_this(), 3);
  pie->setHidden(false);
  size->setHidden(false);
}

void BaloonCell::stopLoadingSpinner() {
  if (!indicatorLoading_) return;
  indicatorLoading_->stopAnimating();
  indicatorLoading_->setHidden(true);
}

void BaloonCell::showUploadProgress(float fraction) {
  showProgressViews(prgUploading_.get(), lblSizeMediaUL_.get(), fraction);
}

void BaloonCell::showDownloadProgress(float fraction) {
  showProgressViews(prgDownloading_.get(), lblSizeMediaDL_.get(), fraction);
}

void BaloonCell::setSizeLabel(const std::string& text) {
  if (activeSizeLabel_) activeSizeLabel_->setText(text);
}

// Removes the icon of an earlier call, so icons do not pile up and a tap on the one shown runs the
// latest action: reDownLoad or reUpLoad.
void BaloonCell::makeFailedIcon(void (BaloonCell::*action)()) {
  if (btnFailed_) btnFailed_->removeFromSuperview();
  btnFailed_ = ui::make<ui::Button>(ui::Rect(0, isTextMessage_ ? 40 : 0, 24, 24));
  btnFailed_->setImage(ui::Image::named("smsfail.png"));
  btnFailed_->addTarget(
      ui::ControlEvent::TouchUpInside | ui::ControlEvent::TouchUpOutside,
      [this, action](ui::Control&) { (this->*action)(); }, this);
  // A media bubble's icon takes the middle of the picture it stands for
  // (the waiting picture, the pie's place); the row's corner is no part of
  // the message.
  if (btnImage_ && btnImage_->superview()) {
    const ui::Rect over =
        imageView_ && imageView_->superview() == btnImage_.get() ? imageView_->frame() : btnImage_->bounds();
    // Centred by half the space left over: a picture at (14, 14) of 100 by 80 puts the icon at 14
    // + 38 = 52 and 14 + 28 = 42.
    btnFailed_->setFrame(ui::Rect(int(over.origin.x + (over.size.width - 24) * 0.5),
                                  int(over.origin.y + (over.size.height - 24) * 0.5), 24, 24));
    btnImage_->addSubview(btnFailed_);
    return;
  }
  contentView()->addSubview(btnFailed_);
}

// Asks the service before the status, so a retry under way shows its progress even if the message
// is still marked failed. Only a message that is neither running, queued nor failed starts a new
// download.
void BaloonCell::downloadMedia() {
  if (!smsEvent_) return;
  auto& service = DownloadService::sharedInstance();
  const int64_t id = smsEvent_->id();
  placeDownloadViews();
  const float state = service.downloading(id);
  if (running(state) || queued(state)) {
    service.setDownloadDelegate(id, transfer_);
    if (running(state)) {
      showDownloadProgress(state);
      // The label is reused, so text from an earlier transfer would stand here until the next
      // setSizeLabel.
      lblSizeMediaDL_->setText("");
    } else {
      showWaiting();
    }
    return;
  }
  if (smsEvent_->status() == 64) {
    makeFailedIcon(&BaloonCell::reDownLoad);
    return;
  }
  const float started = service.download(smsEvent_, transfer_);
  if (running(started)) {
    showDownloadProgress(started);
    lblSizeMediaDL_->setText("");
  } else {
    showWaiting();
  }
}

void BaloonCell::UploadMedia() {
  if (!smsEvent_) return;
  auto& service = UploadService::sharedInstance();
  const int64_t id = smsEvent_->id();
  placeUploadViews();
  const float state = service.uploading(id);
  if (running(state) || queued(state)) {
    // Already in the queue: only listen, so a redraw never queues it twice.
    service.setUploadDelegate(id, transfer_);
    running(state) ? showUploadProgress(state) : showWaiting();
    return;
  }
  if (smsEvent_->status() == 8) {
    makeFailedIcon(&BaloonCell::reUpLoad);
    return;
  }
  // This call takes no listener, unlike DownloadService's download, so transfer_ is attached right
  // after it.
  const float started = iTulvexMessageManager::uploadMediaMessage(smsEvent_);
  service.setUploadDelegate(id, transfer_);
  running(started) ? showUploadProgress(started) : showWaiting();
}

// Stops the transfer first and then posts the refresh, so a redraw asks for the state after the
// stop. The pie is not hidden here; that is left to the redraw.
void BaloonCell::cancelPrgUpload() {
  if (!smsEvent_) return;
  UploadService::sharedInstance().stop(smsEvent_->id());
  NgnNotificationCenter::postNotificationOnMainThreadWithName(::BaloonCell::kNotifCellRefreshShow,
                                                              std::make_shared<BaloonCellMessage>(smsEvent_));
}

void BaloonCell::cancelPrgDownload() {
  if (!smsEvent_) return;
  DownloadService::sharedInstance().stop(smsEvent_->id());
  NgnNotificationCenter::postNotificationOnMainThreadWithName(::BaloonCell::kNotifCellRefreshShow,
                                                              std::make_shared<BaloonCellMessage>(smsEvent_));
}

}  // namespace chat
