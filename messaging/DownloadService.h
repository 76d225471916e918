// Attachment downloads: the process-wide queue (`DownloadService`, at most
// three at once) and one running download (`DownloadData`), which fetches
// the message's media URL into "<id>_download.tmp" in the documents folder,
// writing about a megabyte at a time, and then moves it to the message's
// local media file.
//
// Bounds: a download stops (as failed) once it passes the size the server
// announced in "X-Content-Length" by kSizeMargin, or kMaxUnannounced when
// nothing was announced; an announced size that is not a plain integer up
// to kMaxAnnounced, or that the free disk space cannot hold, is refused
// before a byte is written. Only http and https links are fetched.
//
// Threads: every DownloadService operation may be called from any thread.
// Delegates are called on the main queue only. A DownloadData's connection
// callbacks run on its connection thread; the history updates they make run
// on the main thread while the connection thread waits (a stop or cancel
// from another thread releases that wait, so stopping never deadlocks).
// Ownership: DownloadService is one per process (sharedInstance) and lives
// until exit; a DownloadData is held by the queue from start until it ends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "messaging/TransferQueue.h"

class DownloadService;

// What a chat bubble hears about a download; all optional, main queue.
class DownloadServiceDelegate {
 public:
  virtual ~DownloadServiceDelegate() = default;
  virtual void beginDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&) {}
  virtual void downloader(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&, int64_t /*received*/,
                          int64_t /*total*/) {}
  // Once at the end: true when the file is in place and the server
  // announced a size above 0.
  virtual void finishDownload(DownloadService&, const std::shared_ptr<NgnHistorySMSEvent>&, bool /*result*/) {}
};

class DownloadData : public NgnURLConnectionDelegate, public std::enable_shared_from_this<DownloadData> {
 public:
  // Received bytes kept in memory before they go to the temporary file.
  static constexpr size_t kFlushAbove = 1000000;
  // Bytes accepted beyond the announced size.
  static constexpr int64_t kSizeMargin = 256 * 1024;
  // Largest size a server may announce.
  static constexpr int64_t kMaxAnnounced = int64_t{1} << 40;
  // Largest download when the server announced no size.
  static constexpr int64_t kMaxUnannounced = 64 * 1024 * 1024;

  // The value of a size header: a decimal integer (blanks around allowed)
  // from 0 to kMaxAnnounced; nullopt for anything else ("1e30", "-1",
  // "12abc", an overflow).
  static std::optional<int64_t> parseSize(std::string_view text);

  static std::shared_ptr<DownloadData> create(std::shared_ptr<NgnHistorySMSEvent> message,
                                              std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>> delegates,
                                              DownloadService* service);
  ~DownloadData() override;

  // GETs the message's media URL. A message without one fails at once.
  void start();
  // Ends the exchange silently and empties the buffer.
  void cancel();
  // Ends as failed: temporary file removed, status 64 stored,
  // `finishDownload` false, then the service hears of the end. Once.
  void stop();

  void addDelegate(const std::shared_ptr<DownloadServiceDelegate>& d) { delegates_->addDelegate(d); }
  void removeDelegate(const std::shared_ptr<DownloadServiceDelegate>& d) { delegates_->removeDelegate(d); }
  bool downloading() const { return loading_.load(); }
  float progress() const { return progress_.load(); }
  float progressContentLength() const { return progress(); }
  const std::shared_ptr<NgnHistorySMSEvent>& curItem() const { return message_; }
  const std::shared_ptr<NgnHistorySMSEvent>& message() const { return message_; }
  const std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>>& delegates() const { return delegates_; }
  const std::filesystem::path& tmpFile() const { return tmpFile_; }
  // How many times the buffer went to the temporary file.
  int flushCount() const { return flushes_.load(); }

  // NgnURLConnectionDelegate (connection thread)
  void didReceiveResponse(NgnURLConnection&, const NgnURLResponse& response) override;
  void didReceiveData(NgnURLConnection&, std::string_view data) override;
  void connectionDidFinishLoading(NgnURLConnection&) override;
  void didFailWithError(NgnURLConnection&, const NgnURLError& error) override;

 private:
  DownloadData(std::shared_ptr<NgnHistorySMSEvent> message,
               std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>> delegates, DownloadService* service);
  // Appends the buffer to the temporary file; false when it cannot be opened
  // or written whole (writeFailure() says why).
  bool flush();
  // Why the last flush failed, in words for the log and the delegates.
  std::string writeFailure() const;
  void dropConnection();
  void fail(const std::string& why);
  void end(bool result);
  // Runs `job` on the main thread and waits for it (inline there); a stop or
  // cancel from another thread ends the wait early.
  void onMainWaiting(const std::function<void()>& job);
  void storeOnMain();
  // Where the finished download goes: the message's own file.
  std::optional<std::filesystem::path> targetFile();

  const std::shared_ptr<NgnHistorySMSEvent> message_;
  const std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>> delegates_;
  DownloadService* const service_;
  const std::filesystem::path tmpFile_;
  std::mutex connectionMutex_;
  std::shared_ptr<NgnURLConnection> connection_;
  std::mutex bufferMutex_;
  std::string buffer_;
  int64_t dataTotal_ = 0;    // "X-Content-Length"; 0 when absent
  int64_t dataCurrent_ = 0;  // received so far
  int64_t dataLimit_ = 0;    // most bytes accepted
  long statusCode_ = 0;
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  bool interrupted_ = false;  // guarded by waitMutex_
  std::atomic<int> flushes_{0};
  std::atomic<int> writeErrno_{0};  // of the last failed flush
  std::atomic<bool> loading_{false};
  std::atomic<bool> ended_{false};
  std::atomic<float> progress_{0.0f};
};

class DownloadService {
 public:
  // Global setting: a downloaded picture or video is copied to the photo
  // album.
  static constexpr const char* kChatAutoSave = "chatautosave";

  static DownloadService& sharedInstance();

  // As UploadService::upload.
  float download(const std::shared_ptr<NgnHistorySMSEvent>& message,
                 const std::shared_ptr<DownloadServiceDelegate>& delegate);
  float downloading(int64_t messageId);
  void setDownloadDelegate(int64_t messageId, const std::shared_ptr<DownloadServiceDelegate>& delegate);
  void removeDownloadDelegate(int64_t messageId, const std::shared_ptr<DownloadServiceDelegate>& delegate);
  void stop(int64_t messageId);
  void cancelDownload(int64_t messageId);
  void cancelAll();
  void onDownloadFinished(int64_t messageId);

  int max_downloads() const { return queue_.maxRunning(); }
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> messages() { return queue_.waitingMessages(); }
  std::map<std::string, std::shared_ptr<DownloadData>> downloadingMessages() { return queue_.runningTransfers(); }

  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

 private:
  DownloadService() = default;
  TransferQueue<DownloadData, DownloadServiceDelegate> queue_;
};
