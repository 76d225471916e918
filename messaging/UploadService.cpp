/*
 * Uploads a message's media file as a multipart POST and reports its course to delegates. The
 * service passes requests to its TransferQueue, which creates an UploadData and starts it at once
 * or when a slot frees. Callbacks from the connection then update progress and collect the reply
 * until success, failure or cancellation claims the shared ended_ flag, so just one end takes
 * effect. A reported end tells the delegates first and frees the queue slot afterwards, which lets
 * the next waiting upload start.
 */
#include "messaging/UploadService.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace {

const char kCRLF[] = "\r\n";

// Loads the file into memory in one piece, since the request body is built as a single string. A
// file that can't be opened gives nullopt, which start() turns into a failed upload.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

void storeEvent(const std::shared_ptr<NgnHistorySMSEvent>& message) {
  // Without a history service the new status stays in the message object only.
  if (auto* history = NgnEngine::getInstance()->getHistoryService()) history->updateEvent(message);
}

}  // namespace

// ---------------------------------------------------------------------------
// UploadData

std::shared_ptr<UploadData> UploadData::create(std::shared_ptr<NgnHistorySMSEvent> message,
                                               std::shared_ptr<TransferDelegateList<UploadServiceDelegate>> delegates,
                                               UploadService* service) {
  // An empty list stands in for null, so later code can call tell without checking.
  if (!delegates) delegates = std::make_shared<TransferDelegateList<UploadServiceDelegate>>();
  // The object must be owned by a shared_ptr from the outset, because the connection callbacks
  // rely on weak_from_this.
  return std::shared_ptr<UploadData>(new UploadData(std::move(message), std::move(delegates), service));
}

UploadData::UploadData(std::shared_ptr<NgnHistorySMSEvent> message,
                       std::shared_ptr<TransferDelegateList<UploadServiceDelegate>> delegates, UploadService* service)
    : message_(std::move(message)), delegates_(std::move(delegates)), service_(service) {}

// The connection was given a raw pointer to this object, so it is cancelled before the members go
// away.
UploadData::~UploadData() { dropConnection(); }

std::string UploadData::multipartBody(const std::string& u, const std::string& c, const std::string& h,
                                      const std::string& t, const std::string& fileName, const std::string& fileBytes) {
  const std::string delimiter = std::string("--") + kBoundary + kCRLF;
  std::string body = delimiter;
  const std::pair<const char*, const std::string*> parts[] = {{"u", &u}, {"c", &c}, {"h", &h}, {"t", &t}};
  for (const auto& [name, value] : parts) {
    body += std::string("Content-Disposition:\"form-data\";name=\"") + name + "\"" + kCRLF + kCRLF;
    // Each value is followed by the delimiter that opens the next part, so the loop ends with a
    // part already open.
    body += *value + kCRLF + delimiter;
  }
  // The server expects an empty part before the file.
  body += delimiter;
  // The name must not end the header field or the quoted value early.
  body += "Content-Disposition:\"form-data\";name=\"file\";filename=\"" +
          NgnFileUtils::sanitizeNetworkFileName(fileName) + "\"" + kCRLF + kCRLF;
  body += fileBytes;
  body += std::string(kCRLF) + kCRLF + "--" + kBoundary + "--" + kCRLF;
  return body;
}

// Runs while the queue's recursive lock is held, after the transfer has been entered in the
// running table. A failure here on the main thread can therefore re-enter the queue through
// leaveQueue and still find the entry to remove.
void UploadData::start() {
  reply_.clear();
  statusCode_ = 0;
  auto file = message_->getLocalMediaFile();
  std::optional<std::string> bytes = file ? readWholeFile(*file) : std::nullopt;
  platform::log::line("filenameNewUpload " + (file ? file->string() : std::string("(none)")));
  if (!bytes) {
    // Sending an empty attachment would be reported as a success.
    fail("cannot read the media file");
    return;
  }
  auto env = NgnWebServiceUtils::environment();
  std::string u = env.ownId ? env.ownId() : std::string();
  std::string c = NgnStringUtils::generateUuidString();
  std::string t = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::string password = env.passwordDigest ? env.passwordDigest() : std::string();
  // The password digest enters only this hash and is not a field of the body. The hash uses the
  // same u and t strings that are sent, so neither may be regenerated in between.
  std::string h = NgnStringUtils::md5("u=" + u + "&p=" + password + "&t=" + t);

  NgnURLRequest request;
  request.url = env.webUrl ? env.webUrl("/m2/x.php") : std::string("/m2/x.php");
  request.method = "POST";
  request.carriesCredentials = true;  // the user's id and a digest made with the password
  request.deadline = NgnURLConnection::kFileTransferDeadline;
  request.setValue("Content-Type", std::string("multipart/form-data;boundary=") + kBoundary);
  request.body = multipartBody(u, c, h, t, file->filename().string(), *bytes);

  loading_ = true;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_ = NgnURLConnection::initWithRequest(std::move(request), this);
    connection_->setNoKeepData(true);
  }
  // The queued calls capture their own reference to the message, as they may run after this object
  // is gone.
  auto message = message_;
  delegates_->tell([message](UploadServiceDelegate& d) { d.beginUpload(UploadService::sharedInstance(), message); });
  std::shared_ptr<NgnURLConnection> connection;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // Fetched again because a delegate told of the beginning may have stopped the upload; the
    // pointer is then null and nothing is started. The mutex isn't recursive, so it is released
    // before delegates or the connection are called.
    connection = connection_;
  }
  if (connection) connection->start();
}

void UploadData::dropConnection() {
  std::shared_ptr<NgnURLConnection> connection;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // Swapping under the lock lets just one caller obtain the connection; a repeated call finds
    // null. The cancel happens after unlocking, because it may wait for a connection thread that
    // needs this mutex itself.
    connection.swap(connection_);
  }
  if (connection) connection->cancel();
  loading_ = false;
}

// The transfer stays listed until its delegates have heard of its end on
// the main queue: a bubble redrawn in between (its message still waiting
// for the upload) would otherwise upload and send it a second time.
static void leaveQueue(UploadService* service, int64_t id) {
  // On the main thread the delegates have already been called directly. Elsewhere their calls were
  // queued earlier, so this one, queued last, runs after them.
  if (platform::dispatch::isMainThread())
    service->onUploadFinished(id);
  else
    platform::dispatch::mainAsync([service, id] { service->onUploadFinished(id); });
}

void UploadData::cancel() {
  ended_ = true;  // a silent end: nothing is reported afterwards
  dropConnection();
}

void UploadData::stop() { fail("stopped"); }

void UploadData::fail(const std::string& why) {
  // Stopping, a network error and a finished reply can race from different threads; whoever sets
  // the flag first reports the end and the others return.
  if (ended_.exchange(true)) return;
  dropConnection();
  LOG_ERROR("UploadData: upload of message %lld failed: %s", static_cast<long long>(message_->id()), why.c_str());
  auto message = message_;
  // The message is the one the screens draw and the history lists, read on
  // the main thread: a connection's thread marking it failed would race
  // them (a bubble, or the list's observers, seeing it fail half-way through
  // its own arrival). Marked there, before the delegates hear of the end.
  auto markFailed = [message] {
    message->setStatus(HistoryEventStatus_Failed);
    storeEvent(message);
  };
  if (platform::dispatch::isMainThread())
    markFailed();
  else
    platform::dispatch::mainAsync(markFailed);
  delegates_->tell([message](UploadServiceDelegate& d) {
    d.finishUpload(UploadService::sharedInstance(), message, false, std::nullopt);
  });
  leaveQueue(service_, message_->id());
}

void UploadData::didReceiveResponse(NgnURLConnection&, const NgnURLResponse& response) {
  statusCode_ = response.statusCode;
}

void UploadData::didReceiveData(NgnURLConnection&, std::string_view data) {
  // Holds the object alive for the whole callback, even if the queue lets go of it meanwhile. A
  // null result means its last owner has already released it.
  auto keep = weak_from_this().lock();
  if (!keep) return;
  reply_.append(data);
  auto message = message_;
  // The view doesn't own its bytes, and a delegate may read them later on the main queue, so they
  // are copied.
  std::string piece(data);
  delegates_->tell([message, piece](UploadServiceDelegate& d) {
    d.receiveDataSend(UploadService::sharedInstance(), message, piece);
  });
}

void UploadData::didSendBodyData(NgnURLConnection&, int64_t, int64_t totalWritten, int64_t totalExpected) {
  auto keep = weak_from_this().lock();
  if (!keep) return;
  // Without a positive total the last progress is kept, which also avoids dividing by zero. With
  // 50 of 200 bytes written it becomes 0.25.
  if (totalExpected > 0) progress_ = static_cast<float>(totalWritten) / static_cast<float>(totalExpected);
  auto message = message_;
  delegates_->tell([message, totalWritten, totalExpected](UploadServiceDelegate& d) {
    d.uploader(UploadService::sharedInstance(), message, totalWritten, totalExpected);
  });
}

void UploadData::connectionDidFinishLoading(NgnURLConnection& connection) {
  auto keep = weak_from_this().lock();
  if (!keep) return;
  // Zero means no response callback has stored a status, so the connection's own response is
  // asked.
  long status = statusCode_ ? statusCode_ : connection.response().statusCode;
  // Checked before ended_ is set, because fail() claims that flag itself and would return silently
  // if it were already taken. A 204 passes, a 302 fails.
  if (status < 200 || status >= 300) {
    fail("the server answered " + std::to_string(status));
    return;
  }
  if (ended_.exchange(true)) return;
  dropConnection();  // from the connection's own thread: marks it ended
  // Success leaves the message's status untouched here; the delegates get the complete reply and
  // decide what follows.
  auto message = message_;
  std::string reply = reply_;
  delegates_->tell([message, reply](UploadServiceDelegate& d) {
    d.finishUpload(UploadService::sharedInstance(), message, true, reply);
  });
  leaveQueue(service_, message_->id());
}

void UploadData::didFailWithError(NgnURLConnection&, const NgnURLError& error) {
  auto keep = weak_from_this().lock();
  if (!keep) return;
  fail(error.description);
}

// ---------------------------------------------------------------------------
// UploadService

UploadService& UploadService::sharedInstance() {
  // Since it is never destroyed, the raw service pointers held by queued main-thread calls remain
  // valid.
  static UploadService* instance = new UploadService();  // lives for the process
  return *instance;
}

float UploadService::upload(const std::shared_ptr<NgnHistorySMSEvent>& message,
                            const std::shared_ptr<UploadServiceDelegate>& delegate) {
  // Passing this makes the service the one each UploadData reports its end to.
  return queue_.enqueue(message, delegate, this);
}

float UploadService::uploading(int64_t messageId) { return queue_.state(messageId); }

void UploadService::setUploadDelegate(int64_t messageId, const std::shared_ptr<UploadServiceDelegate>& delegate) {
  queue_.setDelegate(messageId, delegate);
}

void UploadService::removeUploadDelegate(int64_t messageId, const std::shared_ptr<UploadServiceDelegate>& delegate) {
  queue_.removeDelegate(messageId, delegate);
}

// A running upload is marked failed and its delegates are told; one still waiting is just removed,
// with no report.
void UploadService::stop(int64_t messageId) { queue_.stop(messageId, true); }

// Ends a running upload without changing the message's status or calling finishUpload.
void UploadService::cancelUpload(int64_t messageId) { queue_.stop(messageId, false); }

// Running uploads end as failures and are reported, despite the name; waiting ones are dropped
// first, so no freed slot can start them.
void UploadService::cancelAll() { queue_.cancelAll(); }

// Reached through leaveQueue on the main thread, so uploads started from here also begin there.
void UploadService::onUploadFinished(int64_t messageId) { queue_.finished(messageId, this); }
