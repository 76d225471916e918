// The camera recorder of the chat: a full-screen live preview, a toolbar
// with "Camera" (switch cameras), "Record"/"Stop" and "Photo", a focus
// label, tap to focus at a point and double tap for continuous focus at the
// centre. A finished movie goes to the delegate (the chat screen sends it)
// and the screen closes.
//
// AVCamCaptureManager owns the capture: the session on the current camera
// (platform/video), a movie writer fed from the camera's thread while
// recording (a sound-only m4a through the voice recorder when there is no
// camera), the still picture, the photo album copy and the focus.
//
// Threads: the screen and the manager's operations run on the main thread;
// the manager's camera handler runs on the capture thread and shares only
// the writer (under the manager's lock); its reports reach the screen on
// the main queue.
// Ownership: the presenting screen presents the recorder; the recorder owns
// its manager; the delegate is borrowed.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"
#include "platform/video/CaptureFocus.h"
#include "platform/video/CaptureSession.h"

namespace platform::audio {
class AudioRecorder;
}
namespace platform::video {
class MovieWriter;
class VideoView;
}

class AVCamCaptureViewControllerDelegate {
 public:
  virtual ~AVCamCaptureViewControllerDelegate() = default;
  virtual void FinishRecordVideoWithPath(const std::string& /*fileUrl*/) {}
};

class AVCamCaptureManagerDelegate {
 public:
  virtual ~AVCamCaptureManagerDelegate() = default;
  virtual void captureManagerDidFailWithError(const std::string& description, const std::string& reason) = 0;
  virtual void captureManagerRecordingBegan() = 0;
  virtual void captureManagerRecordingFinished(const std::string& fileUrl) = 0;
  virtual void captureManagerStillImageCaptured() = 0;
  virtual void captureManagerDeviceConfigurationChanged() = 0;
};

class AVCamCaptureManager {
 public:
  explicit AVCamCaptureManager(AVCamCaptureManagerDelegate* delegate);
  ~AVCamCaptureManager();

  // Picks the default camera (or none) at the medium preset. The pipeline
  // stands without devices too (true); the buttons say what it can do.
  bool setupSession();
  platform::video::CaptureSession& session() { return session_; }
  std::shared_ptr<platform::video::CaptureDevice> videoDevice() const { return session_.input(); }
  int cameraCount() const;
  int micCount() const;
  bool isRecording() const { return recording_; }
  void startRecording();
  void stopRecording();
  // Moves to the other camera; false with fewer than two.
  bool toggleCamera();
  // Keeps the picture (the preview's) and copies it into the album.
  void captureStillImage(platform::ui::ImagePtr picture);
  platform::ui::ImagePtr stillImage() const;
  void autoFocusAtPoint(platform::video::FocusPoint p);
  void continuousFocusAtPoint(platform::video::FocusPoint p);
  // Pictures written into the movie being recorded.
  int framesWritten() const;

 private:
  void onFrame(const platform::video::SampleBuffer& sample);
  void fail(const std::string& description, const std::string& reason);
  AVCamCaptureManagerDelegate* delegate_;
  platform::video::CaptureSession session_;
  bool recording_ = false;
  std::string moviePath_;
  std::unique_ptr<platform::audio::AudioRecorder> soundOnly_;
  mutable std::mutex mutex_;  // the writer, the frame count and the last picture
  std::unique_ptr<platform::video::MovieWriter> writer_;
  bool sessionStarted_ = false;
  int frames_ = 0;
  platform::ui::ImagePtr still_;
};

class AVCamViewController : public platform::ui::ViewController, public AVCamCaptureManagerDelegate {
 public:
  AVCamViewController();
  ~AVCamViewController() override;
  const char* className() const override { return "AVCamViewController"; }

  AVCamCaptureViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(AVCamCaptureViewControllerDelegate* d) { delegate_ = d; }
  AVCamCaptureManager* captureManager() const { return captureManager_.get(); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Toolbar actions.
  void toggleCamera();
  void toggleRecording();
  void captureStillImage();
  // A shake of the device (motion began, shake subtype).
  void motionBeganShake();
  // Focus gestures (points in the preview view).
  void tapToAutoFocus(platform::ui::Point inPreview);
  void tapToContinouslyAutoFocus();
  // The preview point as the camera's point of interest.
  platform::video::FocusPoint convertToPointOfInterestFromViewCoordinates(platform::ui::Point viewPoint) const;
  void updateButtonStates();
  static std::string stringForFocusMode(int focusMode);

  platform::ui::View* videoPreviewView = nullptr;
  platform::ui::Button *cameraToggleButton = nullptr, *recordButton = nullptr, *stillButton = nullptr;
  platform::ui::Label* focusModeLabel = nullptr;

  // Manager reports (any thread).
  void captureManagerDidFailWithError(const std::string& description, const std::string& reason) override;
  void captureManagerRecordingBegan() override;
  void captureManagerRecordingFinished(const std::string& fileUrl) override;
  void captureManagerStillImageCaptured() override;
  void captureManagerDeviceConfigurationChanged() override;

 private:
  void refreshFocusLabel();
  AVCamCaptureViewControllerDelegate* delegate_ = nullptr;
  std::unique_ptr<AVCamCaptureManager> captureManager_;
  std::shared_ptr<platform::video::VideoView> captureVideoPreviewLayer_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  // Queued main-thread work checks this before touching the screen.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
