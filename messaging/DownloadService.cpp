#include "messaging/DownloadService.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "messaging/NgnSMS.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"

namespace {

void storeEvent(const std::shared_ptr<NgnHistorySMSEvent>& message) {
  if (auto* history = NgnEngine::getInstance()->getHistoryService()) history->updateEvent(message);
}

// The file name a response suggests: the content disposition's, else the
// last component of the URL's path; reduced to a safe base name.
std::string suggestedFileName(const NgnURLResponse& response) {
  std::string name;
  std::string disposition = response.valueForHeader("Content-Disposition");
  if (auto at = disposition.find("filename="); at != std::string::npos) {
    name = disposition.substr(at + 9);
    if (auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  } else {
    std::string path = response.url;
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (auto scheme = path.find("://"); scheme != std::string::npos) {
      auto slash = path.find('/', scheme + 3);
      path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    if (auto slash = path.rfind('/'); slash != std::string::npos) name = path.substr(slash + 1);
  }
  name = NgnFileUtils::sanitizeNetworkFileName(name);
  if (name.empty()) return name;
  // The name also goes into the message's XML body.
  for (char& c : name)
    if (c == '<' || c == '>' || c == '&') c = '_';
  return NgnFileUtils::safeFileName(name);
}

// Bytes the file system holding `folder` still offers; nullopt when unknown.
std::optional<int64_t> freeBytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// Received pictures and videos go to the photo album when the user asked
// for it, once the file is in place.
void autoSave(const std::shared_ptr<NgnHistorySMSEvent>& message) {
  auto* config = NgnEngine::getInstance()->getConfigurationService();
  if (!config || !config->getDefaultBoolWithKey(DownloadService::kChatAutoSave)) return;
  auto sms = message->getSMSParser();
  auto local = message->getLocalMediaFile();
  if (!sms || !local) return;
  NgnSMSKind kind = sms->smsKind();
  if (kind & NgnSMSKindImage)
    platform::album::saveImage(*local);
  else if (kind & NgnSMSKindVideo)
    platform::album::saveVideo(*local);
}

}  // namespace

std::shared_ptr<DownloadData> DownloadData::create(
    std::shared_ptr<NgnHistorySMSEvent> message,
    std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>> delegates, DownloadService* service) {
  if (!delegates) delegates = std::make_shared<TransferDelegateList<DownloadServiceDelegate>>();
  return std::shared_ptr<DownloadData>(new DownloadData(std::move(message), std::move(delegates), service));
}

DownloadData::DownloadData(std::shared_ptr<NgnHistorySMSEvent> message,
                           std::shared_ptr<TransferDelegateList<DownloadServiceDelegate>> delegates,
                           DownloadService* service)
    : message_(std::move(message)),
      delegates_(std::move(delegates)),
      service_(service),
      tmpFile_(platform::paths::documents() / (std::to_string(message_->id()) + "_download.tmp")) {}

DownloadData::~DownloadData() { dropConnection(); }

std::optional<int64_t> DownloadData::parseSize(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > kMaxAnnounced) return std::nullopt;  // checked each step: never overflows
  }
  return value;
}

void DownloadData::onMainWaiting(const std::function<void()>& job) {
  if (platform::dispatch::isMainThread()) {
    job();
    return;
  }
  auto done = std::make_shared<bool>(false);
  auto self = shared_from_this();
  platform::dispatch::mainAsync([self, job, done] {
    job();
    {
      std::lock_guard<std::mutex> lock(self->waitMutex_);
      *done = true;
    }
    self->waitCv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(waitMutex_);
  // Bounded so that a main loop gone at exit cannot hold the thread forever.
  if (!waitCv_.wait_for(lock, std::chrono::seconds(30), [&] { return *done || interrupted_; }))
    LOG_ERROR("DownloadData: the main thread did not store message %lld within 30 s; going on",
              static_cast<long long>(message_->id()));
}

void DownloadData::storeOnMain() {
  auto message = message_;
  onMainWaiting([message] { storeEvent(message); });
}

std::optional<std::filesystem::path> DownloadData::targetFile() {
  auto local = message_->getLocalMediaFile();
  auto sms = message_->getSMSParser();
  if (!local || !sms) return local;
  // The message's own folder (the link its file is named after), never an
  // older flat file that may belong to another message.
  std::string link = sms->urlLocal().empty() ? message_->getMediaUrl().value_or("") : sms->urlLocal();
  if (link.empty()) return local;
  return NgnFileUtils::attachmentFolder(NgnHistorySMSEvent::mediaFolder(), link) / local->filename();
}

void DownloadData::start() {
  dropConnection();
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffer_.clear();
  }
  auto url = message_->getMediaUrl();
  if (!url || url->empty()) {
    fail("the message has no media URL");
    return;
  }
  if (!NgnURLConnection::isWebURL(*url)) {
    fail("refusing a link that is not http or https");
    return;
  }
  NgnURLRequest request;
  request.url = *url;
  request.maxBodyBytes = 0;  // bounded here, by the announced size
  request.deadline = NgnURLConnection::kFileTransferDeadline;
  loading_ = true;
  std::shared_ptr<NgnURLConnection> connection = NgnURLConnection::initWithRequest(std::move(request), this);
  connection->setNoKeepData(true);
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_ = connection;
  }
  connection->start();
}

void DownloadData::dropConnection() {
  std::shared_ptr<NgnURLConnection> connection;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection.swap(connection_);
  }
  if (connection) connection->cancel();
  loading_ = false;
}

void DownloadData::cancel() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    interrupted_ = true;
  }
  waitCv_.notify_all();
  ended_ = true;
  dropConnection();
  std::lock_guard<std::mutex> lock(bufferMutex_);
  buffer_.clear();
}

void DownloadData::stop() {
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    interrupted_ = true;
  }
  waitCv_.notify_all();
  fail("stopped");
}

void DownloadData::fail(const std::string& why) {
  if (ended_.exchange(true)) return;
  dropConnection();
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffer_.clear();
  }
  std::error_code ec;
  std::filesystem::remove(tmpFile_, ec);
  LOG_ERROR("DownloadData: download of message %lld failed: %s", static_cast<long long>(message_->id()), why.c_str());
  end(false);
}

// The message's status, the delegates and the service, once.
void DownloadData::end(bool result) {
  loading_ = false;
  if (!result) {
    // Marked where the screens and the history read it, as it is stored.
    auto message = message_;
    onMainWaiting([message] {
      message->setStatus(HistoryEventStatus_DownloadFailed);
      storeEvent(message);
    });
  } else {
    autoSave(message_);
  }
  auto message = message_;
  delegates_->tell([message, result](DownloadServiceDelegate& d) {
    d.finishDownload(DownloadService::sharedInstance(), message, result);
  });
  // The transfer stays listed until its delegates have heard of its end on
  // the main queue: a bubble redrawn in between (its message not yet marked
  // downloaded) would otherwise fetch the file a second time.
  if (platform::dispatch::isMainThread()) {
    service_->onDownloadFinished(message_->id());
  } else {
    DownloadService* service = service_;
    int64_t id = message_->id();
    platform::dispatch::mainAsync([service, id] { service->onDownloadFinished(id); });
  }
}

std::string DownloadData::writeFailure() const {
  int err = writeErrno_.load();
  if (err == ENOSPC || err == EDQUOT) return "not enough space for the file";
  return "cannot write " + tmpFile_.string() + ": " + std::strerror(err ? err : EIO);
}

bool DownloadData::flush() {
  // Caller holds bufferMutex_.
  auto free = freeBytes(tmpFile_.parent_path());
  if (free && *free < static_cast<int64_t>(buffer_.size())) {
    LOG_ERROR("could not write to file: the disk is full");
    writeErrno_ = ENOSPC;
    return false;
  }
  std::FILE* file = std::fopen(tmpFile_.c_str(), "ab");
  if (!file) {
    writeErrno_ = errno;
    LOG_ERROR("could not write to file: %s", std::strerror(writeErrno_));
    return false;
  }
  // A short write, or one refused only when the buffer is flushed at the
  // close (a quota, an I/O error), leaves a file with a hole in it: the
  // download has failed, whatever the free space said.
  bool written = std::fwrite(buffer_.data(), 1, buffer_.size(), file) == buffer_.size();
  int err = written ? 0 : errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    writeErrno_ = err ? err : EIO;
    LOG_ERROR("could not write to file: %s", std::strerror(writeErrno_));
    return false;
  }
  buffer_.clear();
  ++flushes_;
  return true;
}

void DownloadData::didReceiveResponse(NgnURLConnection&, const NgnURLResponse& response) {
  auto keep = weak_from_this().lock();
  if (!keep || ended_.load()) return;
  std::string header = response.valueForHeader("X-Content-Length");
  std::optional<int64_t> total = header.empty() ? std::optional<int64_t>(0) : parseSize(header);
  if (!total) {
    fail("refusing the announced size \"" + NgnFileUtils::sanitizeNetworkFileName(header.substr(0, 32)) + "\"");
    return;
  }
  // Without an announced size the download counts as failed in the end
  // anyway: a fixed ceiling then, whatever the transport's length says.
  const int64_t announced = *total;
  const int64_t limit = announced > 0 ? announced + kSizeMargin : kMaxUnannounced;
  if (auto free = freeBytes(tmpFile_.parent_path()); free && announced > *free) {
    fail("not enough space for the file (" + std::to_string(announced) + " bytes)");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    dataTotal_ = *total;
    dataCurrent_ = 0;
    dataLimit_ = limit;
    statusCode_ = response.statusCode;
  }
  std::string name = suggestedFileName(response);
  if (*total > 0 && !name.empty() && message_->setSuggestFileName(name)) storeOnMain();
  auto message = message_;
  delegates_->tell(
      [message](DownloadServiceDelegate& d) { d.beginDownload(DownloadService::sharedInstance(), message); });
}

void DownloadData::didReceiveData(NgnURLConnection&, std::string_view data) {
  auto keep = weak_from_this().lock();
  if (!keep || ended_.load()) return;
  int64_t current = 0, total = 0, limit = 0;
  bool broken = false, tooLong = false;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    limit = dataLimit_;
    tooLong = dataCurrent_ + static_cast<int64_t>(data.size()) > limit;
    if (!tooLong) {
      buffer_.append(data);
      broken = buffer_.size() > kFlushAbove && !flush();
    }
    if (!broken && !tooLong) {
      dataCurrent_ += static_cast<int64_t>(data.size());
      progress_ = dataTotal_ > 0 ? static_cast<float>(static_cast<double>(dataCurrent_) / dataTotal_) : 0.0f;
      current = dataCurrent_;
      total = dataTotal_;
    }
  }
  if (tooLong) {
    fail("the reply is longer than the " + std::to_string(limit) + " bytes allowed");
    return;
  }
  if (broken) {
    // A download that cannot reach its file would never end: fail it and
    // free its slot.
    fail(writeFailure());
    return;
  }
  auto message = message_;
  delegates_->tell([message, current, total](DownloadServiceDelegate& d) {
    d.downloader(DownloadService::sharedInstance(), message, current, total);
  });
}

void DownloadData::connectionDidFinishLoading(NgnURLConnection&) {
  auto keep = weak_from_this().lock();
  if (!keep || ended_.load()) return;
  int64_t total;
  long status;
  bool broken = false;
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    total = dataTotal_;
    status = statusCode_;
  }
  if (status < 200 || status >= 300) {
    // An error page must not take the place of the attachment.
    fail("the server answered " + std::to_string(status));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    // An empty body still leaves an (empty) file behind.
    broken = (!buffer_.empty() || !std::filesystem::is_regular_file(tmpFile_)) && !flush();
  }
  if (broken) {
    fail(writeFailure());
    return;
  }
  auto local = targetFile();
  if (!local) {
    fail("the message has no local media file");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(local->parent_path(), ec);
  std::filesystem::remove(*local, ec);
  std::filesystem::rename(tmpFile_, *local, ec);
  if (ec) {
    fail("cannot move the download to " + local->string() + ": " + ec.message());
    return;
  }
  if (ended_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connection_.reset();  // the thread holds its own reference until it returns
  }
  end(total > 0);
}

void DownloadData::didFailWithError(NgnURLConnection&, const NgnURLError& error) {
  auto keep = weak_from_this().lock();
  if (!keep) return;
  fail(error.description);
}

// ---------------------------------------------------------------------------

DownloadService& DownloadService::sharedInstance() {
  static DownloadService* instance = new DownloadService();  // lives for the process
  return *instance;
}

float DownloadService::download(const std::shared_ptr<NgnHistorySMSEvent>& message,
                                const std::shared_ptr<DownloadServiceDelegate>& delegate) {
  return queue_.enqueue(message, delegate, this);
}

float DownloadService::downloading(int64_t messageId) { return queue_.state(messageId); }

void DownloadService::setDownloadDelegate(int64_t messageId, const std::shared_ptr<DownloadServiceDelegate>& delegate) {
  queue_.setDelegate(messageId, delegate);
}

void DownloadService::removeDownloadDelegate(int64_t messageId,
                                             const std::shared_ptr<DownloadServiceDelegate>& delegate) {
  queue_.removeDelegate(messageId, delegate);
}

void DownloadService::stop(int64_t messageId) { queue_.stop(messageId, true); }

void DownloadService::cancelDownload(int64_t messageId) { queue_.stop(messageId, false); }

void DownloadService::cancelAll() { queue_.cancelAll(); }

void DownloadService::onDownloadFinished(int64_t messageId) { queue_.finished(messageId, this); }
