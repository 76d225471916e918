/*
 * Takes a report video from the camera to the server: it records a movie, stores it in the
 * documents folder, plays it back, moves it between folders and posts it as multipart requests. An
 * upload lives in upload_, which holds the parts and the one Exchange now running. Connection
 * events hop from their thread to the main loop and count only while their Exchange is still the
 * running one. startPart and partAnswered take turns until a part fails or none is left, then
 * finishUpload clears the state and tells the delegate.
 */
#include "iPad/UI/reports/VideoManagerUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <system_error>

#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/reports/MVideoInfo.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Navigation.h"

namespace fs = std::filesystem;
using platform::ui::ViewController;
using platform::video::ImagePickerController;

namespace {

using ui_text::L;

// relative must not start with a slash: operator/ would then drop the documents folder and return
// relative alone.
fs::path documentsPath(const std::string& relative) { return platform::paths::documents() / relative; }

bool fileExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

// One part's request on the wire. The connection calls it on its own
// thread; it only hands the events to the main loop. It stays alive until
// its connection has ended (the owner cancels and waits before dropping it).
struct VideoManagerUtil::Exchange : NgnURLConnectionDelegate, std::enable_shared_from_this<Exchange> {
  // Weak, because the owner holds this object through upload_->running; a shared pointer would
  // make a cycle.
  std::weak_ptr<VideoManagerUtil> owner;
  std::shared_ptr<NgnURLConnection> connection;
  // Set by whichever comes first, response or failure, so one exchange delivers a single outcome;
  // an error after the response is dropped.
  std::atomic<bool> answered{false};

  void didReceiveResponse(NgnURLConnection&, const NgnURLResponse& response) override {
    if (answered.exchange(true)) return;
    deliver(int(response.statusCode), "the report server answered HTTP " + std::to_string(response.statusCode));
  }
  void didFailWithError(NgnURLConnection& c, const NgnURLError& error) override {
    if (answered.exchange(true)) return;
    platform::log::linef("video upload failed: %s", error.description.c_str());
    const std::string host = NgnWebAddress::hostOf(c.request().url);
    deliver(0, "no answer from " + (host.empty() ? std::string("the report server") : host) + " (" +
                   error.description + ")");
  }
  void didSendBodyData(NgnURLConnection&, int64_t, int64_t total, int64_t expected) override {
    std::weak_ptr<Exchange> self = weak_from_this();
    platform::dispatch::mainAsync([self, total, expected] {
      if (auto e = self.lock())
        if (auto o = e->owner.lock()) o->partProgress(e, total, expected);
    });
  }
  void deliver(int status, std::string reason) {
    std::weak_ptr<Exchange> self = weak_from_this();
    platform::dispatch::mainAsync([self, status, reason = std::move(reason)] {
      if (auto e = self.lock())
        if (auto o = e->owner.lock()) o->partAnswered(e, status, reason);
    });
  }
  // Ends the exchange; safe once it has ended on its own.
  void close() {
    if (!connection) return;
    // The wait must follow the cancel: the connection holds a plain pointer to this object, so it
    // has to be finished before the object goes.
    connection->cancel();
    connection->waitForFinsh();
  }
};

struct VideoManagerUtil::Upload {
  std::vector<std::pair<std::string, ReportPartFields>> parts;  // bytes, fields
  size_t next = 0;
  std::string server, videoName;
  std::shared_ptr<Exchange> running;
  // Sizes of whole request bodies, fields and boundaries included; doneBytes covers the answered
  // parts.
  int64_t totalBytes = 0, doneBytes = 0;
};

std::shared_ptr<VideoManagerUtil> VideoManagerUtil::initWithViewController(ViewController* controller) {
  return std::make_shared<VideoManagerUtil>(controller);
}

VideoManagerUtil::VideoManagerUtil(ViewController* controller) : _viewController(controller) {}

VideoManagerUtil::~VideoManagerUtil() {
  // The playback observer captures this, a running connection points at an Exchange that upload_
  // owns, and the recorder has this as its delegate, so all three are detached before the members
  // go.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (upload_ && upload_->running) upload_->running->close();
  if (videoRecorder) videoRecorder->setDelegate(nullptr);
}

// ---------------------------------------------------------------- recording

void VideoManagerUtil::showBars(bool shown) {
  platform::ui::Application::shared().setStatusBarHidden(!shown);
  if (auto* nav = _viewController ? _viewController->navigationController() : nullptr)
    nav->setNavigationBarHidden(!shown);
}

void VideoManagerUtil::RecordVideo(int quality) {
  using Source = ImagePickerController::SourceType;
  if (!ImagePickerController::isSourceTypeAvailable(Source::Camera)) return;
  videoRecorder = std::make_shared<ImagePickerController>();
  videoRecorder->sourceType = Source::Camera;
  videoRecorder->setDelegate(this);
  std::vector<std::string> movies;
  for (const auto& type : ImagePickerController::availableMediaTypesForSourceType(Source::Camera))
    if (type.find("movie") != std::string::npos) movies.push_back(type);
  if (movies.empty()) {
    actionSheet = std::make_shared<platform::ui::ActionSheet>(
        L("Sorry but your device does not support video recording"), nullptr, L("OK"), std::string());
    actionSheet->showInView(_viewController->view());
    return;
  }
  if (ImagePickerController::isCameraDeviceAvailable(ImagePickerController::CameraDevice::Front))
    videoRecorder->cameraDevice = ImagePickerController::CameraDevice::Front;
  videoRecorder->mediaTypes = movies;
  videoRecorder->videoQuality = quality;
  videoRecorder->videoMaximumDuration = kMaximumDuration;
  _viewController->presentViewController(videoRecorder, true);
  showBars(false);
}

std::string VideoManagerUtil::fileNameForDate(platform::WallTime when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // Maps to the 12-hour clock: 0 and 12 become 12, 14 becomes 2. The hour isn't padded and no AM
  // or PM is written, so 14:07:09 and 02:07:09 both end in 20709.
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d-%d%02d%02d.mov", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900, hour, local.tm_min, local.tm_sec);
  return text;
}

std::string VideoManagerUtil::newVideoName() const {
  platform::WallTime now = now_ ? now_() : platform::RunLoop::main().clock().wallNow();
  std::string name = fileNameForDate(now);
  // Cuts off the four characters of ".mov" so that a counter can go before it. Both folders are
  // searched below because moveVideoFileFromPath refuses a taken target.
  std::string stem = name.substr(0, name.size() - 4);
  // The 12-hour name repeats twice a day: never write over an older video.
  for (int n = 2; fileExists(documentsPath(std::string(MVideoInfo::kPendingFolder) + name)) ||
                  fileExists(documentsPath(std::string(MVideoInfo::kUploadedFolder) + name));
       ++n)
    name = stem + "-" + std::to_string(n) + ".mov";
  return name;
}

void VideoManagerUtil::imagePickerControllerDidFinishPickingMedia(ImagePickerController& picker,
                                                                  const platform::video::PickedMedia& media) {
  picker.dismissViewController(true);
  media_ = media.mediaURL;
  std::string error;
  platform::files::createPrivateFolders(documentsPath(MVideoInfo::kPendingFolder), &error);
  createVideoUploaded();
  std::string name = newVideoName();
  platform::log::linef("date: %s", name.substr(0, name.size() - 4).c_str());
  std::string source = media_.rfind("file://", 0) == 0 ? media_.substr(7) : media_;
  auto bytes = platform::files::readAll(source, &error);
  if (!bytes || !platform::files::writeAtomically(documentsPath(MVideoInfo::kPendingFolder + name), *bytes, &error)) {
    // The picker's copy stays where it is; the user hears why the video is
    // not listed.
    LOG_ERROR("the recorded movie %s was not stored: %s", source.c_str(), error.c_str());
    // The failure arrives only as text, so the full-disk and quota cases are found by searching
    // for the system's own wording of them.
    bool full = error.find(std::strerror(ENOSPC)) != std::string::npos ||
                error.find(std::strerror(EDQUOT)) != std::string::npos;
    alert_ = std::make_shared<platform::ui::AlertView>(
        L("Warning"),
        L(full ? "Not enough storage space, the video could not be saved" : "The video could not be saved"), nullptr,
        L("Close"));
    alert_->show();
  } else {
    std::error_code ec;
    fs::remove(source, ec);  // the picker's copy
  }
  createVideoUploaded();
  if (videoDelegate_) videoDelegate_->videoRecordComplete();
  showBars(true);
}

void VideoManagerUtil::imagePickerControllerDidCancel(ImagePickerController& picker) {
  picker.dismissViewController(true);
  showBars(true);
}

// -------------------------------------------------------------------- store

void VideoManagerUtil::createVideoUploaded() {
  std::string error;
  if (!platform::files::createPrivateFolders(documentsPath(MVideoInfo::kUploadedFolder), &error))
    LOG_ERROR("cannot create the uploaded videos' folder: %s", error.c_str());
}

std::string VideoManagerUtil::generateFilePathFromFileOrDirectory(const std::string& relative) {
  return documentsPath(relative).string();
}

std::string VideoManagerUtil::getMediaFromPath(const std::string& relative) {
  return "file://" + documentsPath(relative).string();
}

bool VideoManagerUtil::moveVideoFileFromPath(const std::string& from, const std::string& to) {
  fs::path source = documentsPath(from), target = documentsPath(to);
  platform::log::linef("moveVideoFile %s", source.c_str());
  platform::log::linef("MoveVideoFile %s", target.c_str());
  // On POSIX systems rename would silently replace an existing file, so a taken target is refused
  // first.
  if (fileExists(target)) {
    LOG_ERROR("not moved: %s is taken", target.c_str());
    return false;
  }
  std::error_code ec;
  // Its error isn't read here: rename sets ec afresh, and fails itself if the folder is still not
  // there.
  fs::create_directories(target.parent_path(), ec);
  fs::rename(source, target, ec);
  if (ec) {
    LOG_ERROR("cannot move %s: %s", source.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

std::string VideoManagerUtil::generateUuidString() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  uint64_t high = random(), low = random();
  // Bits 12 to 15 of high become 4, so a third group of A1B2 turns into 41B2; the top two bits of
  // low become 10, so the fourth group starts with 8, 9, A or B.
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;    // variant 1
  char text[40];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX", (unsigned long long)(high >> 32),
                (unsigned long long)((high >> 16) & 0xffff), (unsigned long long)(high & 0xffff),
                (unsigned long long)(low >> 48), (unsigned long long)(low & 0xffffffffffffULL));
  return text;
}

// ----------------------------------------------------------------- playback

void VideoManagerUtil::playMovieWithPath(const std::string& relative, const std::string& name) {
  // Kept across calls until playback finishes, so playing again before then reuses the same
  // player.
  if (!player_) player_ = std::make_shared<platform::video::MoviePlayerController>();
  fs::path path = documentsPath(relative);
  if (!fileExists(path)) {
    platform::log::linef("file not exist at path %s", path.c_str());
    path = documentsPath(std::string(MVideoInfo::kUploadedFolder) + name);
  }
  player_->setContentURL(path.string());
  auto& center = platform::NotificationCenter::defaultCenter();
  // A player that is still open already has its observer; without this removal a replay would run
  // the finish handler twice, the second time with player_ empty.
  center.removeObserver(this, platform::video::MoviePlayerController::kPlaybackDidFinish);
  center.addObserver(
      this, platform::video::MoviePlayerController::kPlaybackDidFinish,
      [this](const platform::Notification&) { moviePlayBackDidFinish(); }, player_.get());
  player_->controlStyle = platform::video::MoviePlayerController::ControlStyle::Fullscreen;
  platform::ui::View* presenting = _viewController->view();
  auto* nav = _viewController->navigationController();
  platform::ui::View* container = nav ? nav->view() : presenting;
  // The bars' height more than the screen, but no taller than what holds
  // it: the controls at its foot stay clear of the tab bar below.
  const double height =
      std::min(presenting->bounds().size.height + 65, std::max(container->bounds().size.height, 1.0));
  // With a 600 high view in a 640 high container the player gets 640; in a 700 high container it
  // gets 665.
  player_->view()->setFrame({0, 0, presenting->bounds().size.width, height});
  // Turned, the player follows what holds it, its controls still above the tab bar.
  player_->view()->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth |
                                       platform::ui::autoresizing::FlexibleHeight);
  container->addSubview(player_->viewPtr());
  _viewController->navigationItem().setRightBarButtonItem(nullptr);
  showBars(false);
  player_->play();
}

void VideoManagerUtil::moviePlayBackDidFinish() {
  platform::NotificationCenter::defaultCenter().removeObserver(this,
                                                               platform::video::MoviePlayerController::kPlaybackDidFinish);
  // Emptying player_ makes the next playMovieWithPath build a new player and turns pauseVideo into
  // a no-op, while this copy keeps the old one alive below.
  auto finished = std::move(player_);
  finished->view()->removeFromSuperview();
  // Released after the player's own notification has returned.
  platform::dispatch::mainAsync([finished] {});
  if (videoDelegate_) videoDelegate_->setRightBarButton();
  showBars(true);
}

void VideoManagerUtil::pauseVideo() {
  if (player_) player_->pause();
}

// ------------------------------------------------------------------- upload

std::string VideoManagerUtil::multipartBody(const std::string& bytes, const ReportPartFields& f) {
  const std::string delimiter = std::string("--") + kBoundary + "\r\n";
  std::string body;
  body.reserve(bytes.size() + 2048);
  auto field = [&](const char* name, const std::string& value) {
    body += delimiter;
    body += "Content-Disposition:\"form-data\";name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  field("x", f.credential);
  field("user_id", f.userId);
  field("begin_time", f.beginTime);
  field("end_time", f.endTime);
  field("gps_longitude", f.longitude);
  field("gps_latitude", f.latitude);
  field("file_index", f.fileIndex);
  // The 2 is the line break after the video bytes: a multipart parser takes only the last CRLF
  // before the boundary as part of the delimiter, so 100 bytes of video arrive as 102.
  field("file_size", std::to_string(bytes.size() + 2));
  field("file_num", f.fileNum);
  field("serial_num", f.serial);
  field("description", f.description);
  body += delimiter;
  body += "Content-Disposition:\"form-data\";name=\"video_file\";filename=\"" + f.fileIndex + "_" + f.userId + "_" +
          f.beginTime + "_" + f.endTime + "." + f.extension + "\"\r\n\r\n";
  body += bytes;
  body += "\r\n\r\n--";
  body += kBoundary;
  body += "--\r\n";
  return body;
}

std::optional<std::string> VideoManagerUtil::UploadFileInMultiplePart(const std::optional<std::string>& bytes,
                                                                      const ReportPartFields& fields,
                                                                      const std::string& server,
                                                                      const std::string& videoName) {
  std::string fileName =
      fields.fileIndex + "_" + fields.userId + "_" + fields.beginTime + "_" + fields.endTime + "." + fields.extension;
  if (!bytes) {
    alert_ = std::make_shared<platform::ui::AlertView>(
        L("Warning"), L("Selected file is not valid !"),
        dynamic_cast<platform::ui::AlertViewDelegate*>(_viewController), L("Close"));
    alert_->show();
    return std::nullopt;
  }
  if (upload_) {
    LOG_ERROR("an upload is running; %s not sent", fileName.c_str());
    return std::nullopt;
  }
  uploadVideo({{*bytes, fields}}, server);
  // Setting the name after the start is in time, because results arrive through the main loop,
  // which can't run them until this call returns.
  _videoName = videoName;
  return server + "/" + fileName;
}

void VideoManagerUtil::uploadVideo(std::vector<std::pair<std::string, ReportPartFields>> parts,
                                   const std::string& server) {
  // Drops a running upload without an uploadResult for it. parts must hold at least one entry,
  // because startPart reads the first at once. The name reported at the end is _videoName, which
  // the caller sets.
  cancelUpload();
  upload_ = std::make_shared<Upload>();
  upload_->server = server;
  // Builds each body once just to measure it, so the total counts the same bytes that startPart
  // will send. This must run before parts is moved from.
  for (const auto& [bytes, fields] : parts) upload_->totalBytes += int64_t(multipartBody(bytes, fields).size());
  upload_->parts = std::move(parts);
  isCancel = false;
  startPart();
}

void VideoManagerUtil::startPart() {
  auto& [bytes, fields] = upload_->parts[upload_->next];
  NgnURLRequest request;
  request.url = upload_->server + "/index.php";
  request.method = "POST";
  request.body = multipartBody(bytes, fields);
  request.setValue("Connection", "Keep-Alive");
  request.setValue("Content-Type", std::string("multipart/form-data;boundary=") + kBoundary);
  request.setValue("Content-Length", std::to_string(request.body.size()));
  request.connectTimeout = connectTimeout_;
  request.idleTimeout = idleTimeout_;
  request.deadline = NgnURLConnection::kFileTransferDeadline;
  request.carriesCredentials = true;  // the upload credential and the user's id
  auto exchange = std::make_shared<Exchange>();
  exchange->owner = weak_from_this();
  exchange->connection = NgnURLConnection::initWithRequest(std::move(request), exchange.get());
  // The connection got a plain pointer, so running must hold the exchange for as long as the
  // connection works. It is set before start so that the first event already matches.
  upload_->running = exchange;
  exchange->connection->start();
}

void VideoManagerUtil::partProgress(const std::shared_ptr<Exchange>& exchange, int64_t written, int64_t expected) {
  // Ignores events queued by a cancelled or finished exchange, and those without a known body
  // size.
  if (!upload_ || upload_->running != exchange || expected <= 0) return;
  (void)expected;
  // Whole percent over all parts: with 10000 bytes in total, 5000 done and 2550 written, 755000 /
  // 10000 gives 75. The max avoids a division by zero.
  int64_t percent = (upload_->doneBytes + written) * 100 / std::max<int64_t>(1, upload_->totalBytes);
  if (uploadDelegate_) uploadDelegate_->uploadedPercent(float(percent));
}

void VideoManagerUtil::partAnswered(const std::shared_ptr<Exchange>& exchange, int status, const std::string& reason) {
  if (!upload_ || upload_->running != exchange) return;
  // Waits for the connection to end before running lets go of the exchange; the caller's shared
  // pointer keeps it valid for the lines below.
  exchange->close();
  upload_->running.reset();
  upload_->doneBytes += int64_t(exchange->connection->request().body.size());
  // next advances only on a 200. With three parts it goes from 0 to 1 and from 1 to 2 with a new
  // request each, then reaches 3 and the upload finishes with 200. Another status ends it at once
  // and drops the remaining parts.
  if (status == 200 && ++upload_->next < upload_->parts.size()) {
    startPart();
    return;
  }
  finishUpload(status, reason);
}

void VideoManagerUtil::finishUpload(int status, const std::string& reason) {
  // Cleared before the delegate is called, so that uploadResult can start the next video from
  // inside the call; the failure text is ready by then too.
  upload_.reset();
  lastUploadFailure_ = status == 200 ? std::string() : reason;
  if (uploadDelegate_) uploadDelegate_->uploadResult(status, _videoName);
}

void VideoManagerUtil::cancelUpload() {
  if (!upload_) return;
  // Taking upload_ away first makes late events of this exchange fail the check in partAnswered
  // and partProgress. The local copy keeps the exchange alive until close has waited for its
  // connection. No uploadResult follows.
  auto upload = std::move(upload_);
  if (upload->running) upload->running->close();
}
