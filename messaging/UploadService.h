// Attachment uploads: the process-wide queue (`UploadService`, at most three
// at once) and one running upload (`UploadData`), which posts the message's
// media file as a multipart form to the web server's "/m2/x.php".
//
// Threads: every UploadService operation may be called from any thread.
// Delegates are called on the main queue only (at once when the event
// happens there, else handed over in order). An UploadData's connection
// callbacks run on its connection thread.
// Ownership: UploadService is one per process (sharedInstance) and lives
// until exit; an UploadData is held by the queue from start until it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "messaging/TransferQueue.h"

class UploadService;

// What a chat bubble (or the message manager) hears about an upload. Every
// operation is optional; all run on the main queue.
class UploadServiceDelegate {
 public:
  virtual ~UploadServiceDelegate() = default;
  virtual void beginUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&) {}
  virtual void uploader(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&, int64_t /*sent*/,
                        int64_t /*total*/) {}
  virtual void receiveDataSend(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&,
                               const std::string& /*bytes*/) {}
  // Once at the end: true with the whole reply when the exchange completed
  // with a 2xx status; false with nullopt when it failed or was stopped.
  virtual void finishUpload(UploadService&, const std::shared_ptr<NgnHistorySMSEvent>&, bool /*result*/,
                            const std::optional<std::string>& /*reply*/) {}
};

class UploadData : public NgnURLConnectionDelegate, public std::enable_shared_from_this<UploadData> {
 public:
  static constexpr const char* kBoundary = "*22048888=4x22*";

  static std::shared_ptr<UploadData> create(std::shared_ptr<NgnHistorySMSEvent> message,
                                            std::shared_ptr<TransferDelegateList<UploadServiceDelegate>> delegates,
                                            UploadService* service);
  ~UploadData() override;

  // Reads the file and sends the request. An unreadable file ends the
  // upload at once as failed (status 8).
  void start();
  // Ends the exchange without telling anyone; the message keeps its status.
  void cancel();
  // Ends the exchange as failed: status 8 stored, `finishUpload` false,
  // then the service hears of the end. Once per upload.
  void stop();

  void addDelegate(const std::shared_ptr<UploadServiceDelegate>& delegate) { delegates_->addDelegate(delegate); }
  void removeDelegate(const std::shared_ptr<UploadServiceDelegate>& delegate) { delegates_->removeDelegate(delegate); }
  bool uploading() const { return loading_.load(); }
  float progress() const { return progress_.load(); }
  float progressContentLength() const { return progress(); }
  const std::shared_ptr<NgnHistorySMSEvent>& curItem() const { return message_; }
  const std::shared_ptr<NgnHistorySMSEvent>& message() const { return message_; }
  const std::shared_ptr<TransferDelegateList<UploadServiceDelegate>>& delegates() const { return delegates_; }

  // The multipart body for the given parts and file, byte for byte.
  static std::string multipartBody(const std::string& u, const std::string& c, const std::string& h,
                                   const std::string& t, const std::string& fileName, const std::string& fileBytes);

  // NgnURLConnectionDelegate (connection thread)
  void didReceiveResponse(NgnURLConnection&, const NgnURLResponse& response) override;
  void didReceiveData(NgnURLConnection&, std::string_view data) override;
  void didSendBodyData(NgnURLConnection&, int64_t, int64_t totalWritten, int64_t totalExpected) override;
  void connectionDidFinishLoading(NgnURLConnection&) override;
  void didFailWithError(NgnURLConnection&, const NgnURLError& error) override;

 private:
  UploadData(std::shared_ptr<NgnHistorySMSEvent> message,
             std::shared_ptr<TransferDelegateList<UploadServiceDelegate>> delegates, UploadService* service);
  void dropConnection();
  void fail(const std::string& why);

  const std::shared_ptr<NgnHistorySMSEvent> message_;
  const std::shared_ptr<TransferDelegateList<UploadServiceDelegate>> delegates_;
  UploadService* const service_;
  std::mutex connectionMutex_;
  std::shared_ptr<NgnURLConnection> connection_;
  std::string reply_;  // connection thread only
  long statusCode_ = 0;
  std::atomic<bool> loading_{false};
  std::atomic<bool> ended_{false};
  std::atomic<float> progress_{0.0f};
};

class UploadService {
 public:
  static UploadService& sharedInstance();

  // Queues the message's upload with `delegate`. Returns the progress when
  // it runs already, -1 when it waits (or now has to), 0 when it starts now.
  float upload(const std::shared_ptr<NgnHistorySMSEvent>& message,
               const std::shared_ptr<UploadServiceDelegate>& delegate);
  // Progress 0..1 of a running upload; -1 waiting; -2 unknown.
  float uploading(int64_t messageId);
  void setUploadDelegate(int64_t messageId, const std::shared_ptr<UploadServiceDelegate>& delegate);
  void removeUploadDelegate(int64_t messageId, const std::shared_ptr<UploadServiceDelegate>& delegate);
  // Stops the upload (status 8, delegates told, the next one starts) or
  // drops it from the queue.
  void stop(int64_t messageId);
  // As stop, but a running upload ends silently and nothing starts instead.
  void cancelUpload(int64_t messageId);
  // Stops every upload; nothing waiting starts (sign-out).
  void cancelAll();
  // From an UploadData that has ended.
  void onUploadFinished(int64_t messageId);

  int max_Uploads() const { return queue_.maxRunning(); }
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> messages() { return queue_.waitingMessages(); }
  std::map<std::string, std::shared_ptr<UploadData>> uploadingMessages() { return queue_.runningTransfers(); }

  UploadService(const UploadService&) = delete;
  UploadService& operator=(const UploadService&) = delete;

 private:
  UploadService() = default;
  TransferQueue<UploadData, UploadServiceDelegate> queue_;
};
