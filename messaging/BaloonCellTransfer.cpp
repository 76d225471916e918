/*
 * Turns transfer callbacks into drawing calls on the bubble's view. Begin and progress callbacks
 * first check that the view still shows the message, then reset or update the bar and size label.
 * The end of a download draws nothing here and goes out as a notification instead.
 */
#include "messaging/BaloonCellTransfer.h"

#include <cstdio>

#include "engine/services/impl/NgnNotificationCenter.h"

std::string BaloonCell::sizeText(int64_t bytes) {
  char text[64];
  // The switch comes at 1000 KB, not 1024: 1,023,999 bytes gives "1000.0 KB", 1,024,000 gives
  // "0.98 MB".
  if (bytes < 1024000)
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string BaloonCell::sizeLabel(int64_t done, int64_t total) { return sizeText(done) + "/" + sizeText(total); }

void BaloonCell::beginUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& message) {
  if (!mine(message)) return;
  view_->stopLoadingSpinner();
  view_->showUploadProgress(0);
  view_->setSizeLabel("");
}

void BaloonCell::uploader(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>& message, int64_t sent,
                          int64_t total) {
  if (!mine(message)) return;
  view_->showUploadProgress(total > 0 ? static_cast<float>(sent) / static_cast<float>(total) : 0.0f);
  view_->setSizeLabel(sizeLabel(sent, total));
}

void BaloonCell::beginDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>& message) {
  if (!mine(message)) return;
  view_->stopLoadingSpinner();
  view_->showDownloadProgress(0);
  view_->setSizeLabel("");
}

void BaloonCell::downloader(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>& message, int64_t received,
                            int64_t total) {
  if (!mine(message)) return;
  // Total is 0 when the server announced no size, so the bar stays at 0 while the label still
  // counts. The fraction can pass 1, since DownloadData accepts kSizeMargin extra bytes.
  view_->showDownloadProgress(total > 0 ? static_cast<float>(received) / static_cast<float>(total) : 0.0f);
  view_->setSizeLabel(sizeLabel(received, total));
}

// Posts for failed downloads too, and without the mine() check.
void BaloonCell::finishDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>& message, bool) {
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNotifCellRefreshShow,
                                                              std::make_shared<BaloonCellMessage>(message));
}
