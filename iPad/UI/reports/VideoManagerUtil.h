// The video reports' recorder, player and uploader.
//
// Recording presents the camera picker (movies only, front camera when
// there is one, at most 180 s) and stores the movie under "app/video/" as
// "MM-dd-yyyy-hmmss.mov" of the time it ended; a name already taken in
// either folder gets "-2", "-3", ... before ".mov", so no video is ever
// overwritten. Playback shows the platform's player full screen over the
// presenting screen's navigation view.
//
// Uploading: UploadFileInMultiplePart builds and starts one multipart
// request. uploadVideo sends the parts of one video one after another, each
// only once the one before was answered 200; the upload delegate hears one
// uploadResult per video: 200 when every part got 200, else the first other
// status, or 0 when a connection failed without an answer (refused, timed
// out). cancelUpload stops the running part and drops the rest.
//
// Threads: main thread only. The connections run on threads of their own
// and hand their events to the main run loop.
// Ownership: made (shared) by the report screen, which is its presenting
// controller and video delegate; both delegates are borrowed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ui/Alert.h"
#include "platform/video/MoviePlayer.h"
#include "platform/ui/ViewController.h"
#include "platform/video/ImagePicker.h"

class VideoDelegate {
 public:
  virtual ~VideoDelegate() = default;
  // The stored videos changed (recorded, uploaded or deleted).
  virtual void videoRecordComplete() = 0;
  // Playback ended: put the right bar button back.
  virtual void setRightBarButton() {}
};

class UploadProcessDelegate {
 public:
  virtual ~UploadProcessDelegate() = default;
  // Percent of the video's request bodies sent so far.
  virtual void uploadedPercent(float percent) = 0;
  virtual void uploadResult(int statusCode, const std::string& name) = 0;
};

// The text fields of one part's request, in the order they are sent.
struct ReportPartFields {
  std::string extension = "mov";
  std::string credential;
  std::string userId, beginTime, endTime;
  std::string longitude, latitude;
  std::string fileIndex, fileNum;
  std::string serial;
  std::string description;
};

class VideoManagerUtil : public std::enable_shared_from_this<VideoManagerUtil>,
                         public platform::video::ImagePickerControllerDelegate {
 public:
  static constexpr const char* kBoundary = "*22048888=4x22*";
  static constexpr const char* kCredential = "9c4e1a7f3b8d2065e1f4a9c7b3d60e82";
  static constexpr const char* kDescription = "This is a video description";
  static constexpr double kMaximumDuration = 180.0;

  static std::shared_ptr<VideoManagerUtil> initWithViewController(platform::ui::ViewController* controller);
  explicit VideoManagerUtil(platform::ui::ViewController* controller);
  ~VideoManagerUtil() override;

  // Recording.
  void RecordVideo(int quality);
  void imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController& picker,
                                                  const platform::video::PickedMedia& media) override;
  void imagePickerControllerDidCancel(platform::video::ImagePickerController& picker) override;
  // "MM-dd-yyyy-hmmss.mov" of a local time.
  static std::string fileNameForDate(platform::WallTime when);
  // The name a recording ending now gets (free in both folders).
  std::string newVideoName() const;
  // Tests: the time recordings end at (default: the main loop's clock).
  void setNowForNames(std::function<platform::WallTime()> now) { now_ = std::move(now); }

  // Store.
  static void createVideoUploaded();
  static std::string generateFilePathFromFileOrDirectory(const std::string& relative);
  static std::string getMediaFromPath(const std::string& relative);
  // Moves a file inside the documents folder; false (logged) when it could
  // not be moved or the destination is taken.
  bool moveVideoFileFromPath(const std::string& from, const std::string& to);
  static std::string generateUuidString();

  // Playback.
  void playMovieWithPath(const std::string& relative, const std::string& name);
  void pauseVideo();
  platform::video::MoviePlayerController* moviePlayerController() const { return player_.get(); }

  // Upload of one part: starts the request and returns "%@/%@" of the
  // server and the part's file name; with no bytes, the "Selected file is
  // not valid !" warning and nothing.
  std::optional<std::string> UploadFileInMultiplePart(const std::optional<std::string>& bytes,
                                                      const ReportPartFields& fields, const std::string& server,
                                                      const std::string& videoName);
  // The request body of one part (what goes on the wire).
  static std::string multipartBody(const std::string& bytes, const ReportPartFields& fields);
  // Sends the parts in sequence (see the header comment).
  void uploadVideo(std::vector<std::pair<std::string, ReportPartFields>> parts, const std::string& server);
  void cancelUpload();
  bool isUploading() const { return bool(upload_); }
  // Why the last video's upload failed ("the report server answered HTTP
  // 404", "no answer from HOST (...)"); empty after a success.
  const std::string& lastUploadFailure() const { return lastUploadFailure_; }
  // Longest wait for a connection and for bytes to move (default 30 s each).
  void setUploadTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle) {
    connectTimeout_ = connect;
    idleTimeout_ = idle;
  }

  VideoDelegate* videoDelegate() const { return videoDelegate_; }
  void setVideoDelegate(VideoDelegate* d) { videoDelegate_ = d; }
  UploadProcessDelegate* uploadDelegate() const { return uploadDelegate_; }
  void setUploadDelegate(UploadProcessDelegate* d) { uploadDelegate_ = d; }
  const std::string& media() const { return media_; }
  void setMedia(std::string m) { media_ = std::move(m); }
  void set_videoName(std::string n) { _videoName = std::move(n); }
  const std::string& videoName() const { return _videoName; }
  bool isCancel = false;

 private:
  struct Exchange;
  struct Upload;
  void showBars(bool shown);
  void startPart();
  void partAnswered(const std::shared_ptr<Exchange>& exchange, int status, const std::string& reason);
  void partProgress(const std::shared_ptr<Exchange>& exchange, int64_t written, int64_t expected);
  void finishUpload(int status, const std::string& reason);
  void moviePlayBackDidFinish();

  platform::ui::ViewController* _viewController;
  std::shared_ptr<platform::video::ImagePickerController> videoRecorder;
  std::shared_ptr<platform::ui::ActionSheet> actionSheet;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<platform::video::MoviePlayerController> player_;
  std::string media_;
  std::string _videoName;
  VideoDelegate* videoDelegate_ = nullptr;
  UploadProcessDelegate* uploadDelegate_ = nullptr;
  std::function<platform::WallTime()> now_;
  std::shared_ptr<Upload> upload_;
  std::string lastUploadFailure_;
  std::chrono::milliseconds connectTimeout_{30000}, idleTimeout_{30000};
};
