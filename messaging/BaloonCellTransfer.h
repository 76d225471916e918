// What a chat bubble does as the delegate of an attachment transfer. The
// chat screens give it their drawing through BaloonCellView; the transfer
// logic lives here so the bubble's reactions are the same everywhere.
//
// Threads: main thread only (the transfer services call delegates there).
// Ownership: a BaloonCell is owned by the chat screen's bubble that embeds it
// and registers itself as a transfer delegate for the bubble's life;
// BaloonCellMessage is shared and carries its history entry; the view is
// borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messaging/DownloadService.h"
#include "messaging/UploadService.h"
#include "platform/Object.h"

// The bubble's drawing, implemented by the chat screens.
class BaloonCellView {
 public:
  virtual ~BaloonCellView() = default;
  virtual void stopLoadingSpinner() = 0;
  virtual void showUploadProgress(float fraction) = 0;
  virtual void showDownloadProgress(float fraction) = 0;
  virtual void setSizeLabel(const std::string& text) = 0;
  // Whether the bubble shows the message of history row `id` now: a reused
  // bubble may still hear a transfer of the message it showed before.
  virtual bool showsMessage(int64_t id) const = 0;
};

// The object of "NotifCellRefreshShow".
struct BaloonCellMessage : platform::Object {
  explicit BaloonCellMessage(std::shared_ptr<NgnHistorySMSEvent> m) : message(std::move(m)) {}
  std::shared_ptr<NgnHistorySMSEvent> message;
};

class BaloonCell : public UploadServiceDelegate, public DownloadServiceDelegate {
 public:
  // Posted with the message as object when its download ended, so every
  // bubble showing it redraws.
  static constexpr const char* kNotifCellRefreshShow = "NotifCellRefreshShow";

  explicit BaloonCell(BaloonCellView* view) : view_(view) {}

  // "%.1f KB" below 1,024,000 bytes, else "%.2f MB".
  static std::string sizeText(int64_t bytes);
  // "<sent>/<total>" in sizeText form.
  static std::string sizeLabel(int64_t done, int64_t total);

  void beginUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&) override;
  void uploader(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&, int64_t sent, int64_t total) override;
  void beginDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&) override;
  void downloader(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&, int64_t received,
                  int64_t total) override;
  void finishDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>& message, bool result) override;

 private:
  // A transfer of a message the bubble no longer shows draws nothing there.
  bool mine(const std::shared_ptr<NgnHistorySMSEvent>& message) const {
    return message && view_->showsMessage(message->id());
  }

  BaloonCellView* const view_;  // not owned; outlives the cell
};
