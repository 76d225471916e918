/*
 * Runs a camera screen that previews live video, records a movie or takes a still, and reports the
 * result to a borrowed delegate. The screen's buttons call the capture manager, which drives the
 * session and answers through delegate callbacks; the screen turns those into main-queue work that
 * updates its buttons. Camera frames take a separate path: the session hands them to onFrame,
 * which appends them to the writer under a mutex shared with starting and stopping. The manager
 * needs setupSession before frames can arrive, and a recording ends in either a finished report
 * with a file url or a failure report.
 */
#include "iPad/UI/chat/AVCamViewController.h"

#include <filesystem>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/ui/Gestures.h"
#include "platform/Files.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/video/MovieWriter.h"
#include "platform/video/VideoView.h"

using namespace platform::ui;
namespace video = platform::video;

namespace {

using ui_text::L;

constexpr video::SessionPreset kPreset = video::SessionPreset::Medium;

}  // namespace

// ---- Capture manager ---------------------------------------------------------------------

AVCamCaptureManager::AVCamCaptureManager(AVCamCaptureManagerDelegate* delegate) : delegate_(delegate) {}

// The session is stopped before the mutex is taken, because onFrame needs the same mutex to get
// through a frame already under way. A movie still open at this point is cancelled, not finished,
// so nothing is reported or saved.
AVCamCaptureManager::~AVCamCaptureManager() {
  session_.stopRunning();
  std::lock_guard<std::mutex> lock(mutex_);
  if (writer_) writer_->cancelWriting();
}

int AVCamCaptureManager::cameraCount() const { return int(video::CaptureDevices::devices().size()); }

// This is a yes-or-no answer in the form of a count: 1 means some input is available, however many
// there are.
int AVCamCaptureManager::micCount() const { return platform::audio::AudioRecorder::inputAvailable() ? 1 : 0; }

bool AVCamCaptureManager::setupSession() {
  if (auto camera = video::CaptureDevices::defaultDevice()) {
    session_.addInput(camera);
    session_.setPreset(kPreset);
  }
  // The handler captures the manager's bare pointer, so the session must not deliver frames after
  // the manager is gone; the destructor stops it first.
  session_.setOutput({[this](const video::SampleBuffer& s) { onFrame(s); }, video::PixelFormat::NV12, 0});
  // The pipeline stands without devices too; the buttons say what it can do.
  return true;
}

// Frames arrive whenever the session runs, recording or not. A null writer_ is what marks "not
// recording" here; recording_ is not read on this thread.
void AVCamCaptureManager::onFrame(const video::SampleBuffer& sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writer_ || !sample.pixels) return;
  // The first frame's own timestamp becomes the movie's start. If it arrives at 5,000,000 µs, that
  // moment is the movie's zero, not the moment Record was pressed.
  if (!sessionStarted_) {
    writer_->startSessionAtSourceTime(sample.presentationTimeUs);
    sessionStarted_ = true;
  }
  // A frame that comes while the writer is busy is dropped, so the capture thread does not wait.
  // Only accepted frames are counted, and stopRecording relies on that count to tell whether there
  // is a movie at all.
  if (writer_->isReadyForMoreMediaData() && writer_->appendPixelBuffer(*sample.pixels, sample.presentationTimeUs))
    ++frames_;
}

// The count survives stopRecording; it returns to zero only when the next camera recording starts.
int AVCamCaptureManager::framesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void AVCamCaptureManager::fail(const std::string& description, const std::string& reason) {
  if (delegate_) delegate_->captureManagerDidFailWithError(description, reason);
}

// Exactly one of soundOnly_ and writer_ is set up, depending on whether the session has a camera.
// Each failure path returns before recording_ is set, so the failure handler sees an idle manager
// and can offer Record again.
void AVCamCaptureManager::startRecording() {
  if (recording_) return;
  const auto folder = platform::paths::temporary();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto camera = videoDevice();
  if (!camera) {
    // No camera: the movie is the microphone's sound.
    moviePath_ = (folder / "output.m4a").string();
    // The file name is fixed, so an earlier recording may still be there and is deleted first. A
    // missing file is not an error, and ec keeps other failures from throwing.
    std::filesystem::remove(moviePath_, ec);
    std::string error;
    soundOnly_ = platform::audio::AudioRecorder::create(moviePath_, {}, &error);
    if (!soundOnly_ || !soundOnly_->prepareToRecord() || !soundOnly_->record()) {
      // stopRecording chooses its branch by soundOnly_, so a recorder that failed to start must
      // not be left behind.
      soundOnly_.reset();
      fail("Recording failed", error.empty() ? "The microphone is not available." : error);
      return;
    }
  } else {
    moviePath_ = (folder / "output.mov").string();
    std::filesystem::remove(moviePath_, ec);
    // The movie takes the size the current preset gives on this camera.
    auto [w, h] = video::CaptureSession::presetSize(session_.preset(), *camera);
    std::string error;
    auto writer = video::MovieWriter::create(moviePath_, &error);
    video::VideoOutputSettings settings;
    settings.width = w;
    settings.height = h;
    settings.averageBitRate = 1000000;
    settings.maxKeyFrameInterval = 30;
    settings.profileLevel = video::kProfileLevelH264Baseline31;
    if (!writer || !writer->addInput(settings) || !writer->startWriting()) {
      fail("Recording failed", writer ? writer->error() : error);
      return;
    }
    // The writer is handed over only after startWriting succeeded, and together with its start
    // flag and count, so onFrame cannot meet a new writer with the previous movie's state.
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = std::move(writer);
    sessionStarted_ = false;
    frames_ = 0;
  }
  recording_ = true;
  if (delegate_) delegate_->captureManagerRecordingBegan();
}

// Clearing recording_ first makes a second call harmless and lets the reports that follow find the
// manager idle.
void AVCamCaptureManager::stopRecording() {
  if (!recording_) return;
  recording_ = false;
  bool ok = true;
  std::string reason;
  if (soundOnly_) {
    soundOnly_->stop();
    soundOnly_.reset();
  } else {
    std::unique_ptr<video::MovieWriter> writer;
    int frames = 0;
    {
      // Taking the writer out under the lock cuts off onFrame, which then sees null. Finishing the
      // file happens after the lock is released, so the capture thread is not held up by it.
      std::lock_guard<std::mutex> lock(mutex_);
      writer = std::move(writer_);
      frames = frames_;
    }
    // With zero frames the test stops before finishWriting, and the unfinished movie is cancelled
    // below with a reason of its own.
    ok = writer && frames > 0 && writer->finishWriting();
    if (!ok) {
      reason = frames == 0 ? "The camera gave no picture." : (writer ? writer->error() : "");
      if (writer) writer->cancelWriting();
    }
  }
  if (!ok) {
    fail("Recording failed", reason);
    return;
  }
  // The platform keeps a copy of every recorded movie in the album.
  platform::album::saveVideo(moviePath_);
  if (delegate_) delegate_->captureManagerRecordingFinished("file://" + moviePath_);
}

bool AVCamCaptureManager::toggleCamera() {
  if (cameraCount() < 2) return false;
  auto current = videoDevice();
  // Anything but a front camera, including no current camera, leads to the front one; front leads
  // to back.
  auto other = video::CaptureDevices::atPosition(current && current->position() == video::CapturePosition::Front
                                                     ? video::CapturePosition::Back
                                                     : video::CapturePosition::Front);
  if (!other) return false;
  // The input is swapped with the session stopped, and the session is restarted only if it was
  // running before.
  bool running = session_.isRunning();
  session_.stopRunning();
  session_.addInput(other);
  session_.setPreset(kPreset);
  if (running) session_.startRunning();
  if (delegate_) delegate_->captureManagerDeviceConfigurationChanged();
  return true;
}

// The delegate is told even when the picture is null or could not be written, because that report
// is what enables the Photo button again.
void AVCamCaptureManager::captureStillImage(ImagePtr picture) {
  still_ = std::move(picture);
  if (still_) {
    auto file = platform::paths::temporary() / "still.jpg";
    auto bytes = still_->jpegData(0.9);
    // The view borrows the bytes without copying, so bytes must stay in scope until the write is
    // done.
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!bytes.empty() && platform::files::writeAtomically(file, data)) platform::album::saveImage(file);
  }
  if (delegate_) delegate_->captureManagerStillImageCaptured();
}

ImagePtr AVCamCaptureManager::stillImage() const { return still_; }

void AVCamCaptureManager::autoFocusAtPoint(video::FocusPoint p) {
  if (auto d = videoDevice()) video::CaptureFocus::focusAtPoint(*d, p, video::FocusMode::AutoFocus);
}

void AVCamCaptureManager::continuousFocusAtPoint(video::FocusPoint p) {
  if (auto d = videoDevice()) video::CaptureFocus::focusAtPoint(*d, p, video::FocusMode::ContinuousAutoFocus);
}

// ---- Screen ------------------------------------------------------------------------------

AVCamViewController::AVCamViewController() = default;

AVCamViewController::~AVCamViewController() {
  *alive_ = false;
  if (captureManager_) captureManager_->session().stopRunning();
}

// The numbers are FocusMode values cast to int by refreshFocusLabel, so the cases must follow that
// enum. Without a camera it passes -1 and the label reads "focus: " with nothing after it.
std::string AVCamViewController::stringForFocusMode(int focusMode) {
  switch (focusMode) {
    case 0: return "locked";
    case 1: return "auto";
    case 2: return "continuous";
    default: return "";
  }
}

void AVCamViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  View* root = view();
  root->setBackgroundColor(Color::black());
  double w = root->bounds().width(), h = root->bounds().height();
  auto preview = make<View>(Rect(0, 0, w, h - 44));
  preview->setBackgroundColor(Color::black());
  preview->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  preview->setClipsToBounds(true);
  videoPreviewView = preview.get();
  root->addSubview(preview);
  auto bar = make<View>(Rect(0, h - 44, w, 44));
  bar->setBackgroundColor(Color::rgb255(30, 30, 30));
  bar->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin);
  root->addSubview(bar);
  // Builds one 120 x 36 button; its 4 point offset centres it in the 44 point bar. The bar holds
  // the button, and the members keep only bare pointers. With a width of 768, Record spans 324 to
  // 444 and Photo 628 to 748, leaving the same 20 point margin that Camera has on the left.
  auto button = [&](double x, const std::string& title, void (AVCamViewController::*action)()) {
    auto b = make<Button>(Rect(x, 4, 120, 36));
    b->setTitle(L(title));
    b->setTitleColor(Color::whiteColor());
    b->layer().cornerRadius = 6;
    b->layer().borderWidth = 1;
    b->layer().borderColor = Color::white(0.7);
    b->addTarget(ControlEvent::TouchUpInside, [this, action](Control&) { (this->*action)(); }, this);
    bar->addSubview(b);
    return b.get();
  };
  cameraToggleButton = button(20, "Camera", &AVCamViewController::toggleCamera);
  recordButton = button(w / 2 - 60, "Record", &AVCamViewController::toggleRecording);
  recordButton->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin);
  stillButton = button(w - 140, "Photo", &AVCamViewController::captureStillImage);
  stillButton->setAutoresizingMask(autoresizing::FlexibleLeftMargin);

  if (captureManager_) return;
  captureManager_ = std::make_unique<AVCamCaptureManager>(this);
  if (!captureManager_->setupSession()) return;
  auto layer = make<video::VideoView>(videoPreviewView->bounds());
  layer->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  layer->setContentMode(ContentMode::ScaleAspectFill);
  captureVideoPreviewLayer_ = layer;
  videoPreviewView->insertSubview(layer, 0);
  captureManager_->session().setPreview(layer);
  // The camera starts off the main thread; it films on its own.
  auto* manager = captureManager_.get();
  auto alive = alive_;
  platform::dispatch::globalAsync([manager, alive] {
    if (*alive) manager->session().startRunning();
  });
  updateButtonStates();
  auto label = make<Label>(Rect(10, 10, videoPreviewView->bounds().width() - 20, 20));
  label->setBackgroundColor(Color::clear());
  label->setTextColor(Color::whiteColor().withAlpha(0.5));
  focusModeLabel = label.get();
  videoPreviewView->addSubview(label);
  refreshFocusLabel();
  auto doubleTap = std::make_shared<TapGestureRecognizer>();
  doubleTap->numberOfTapsRequired = 2;
  doubleTap->addTarget([this](GestureRecognizer&) { tapToContinouslyAutoFocus(); });
  auto singleTap = std::make_shared<TapGestureRecognizer>();
  singleTap->addTarget([this](GestureRecognizer& g) { tapToAutoFocus(g.locationInView(videoPreviewView)); });
  // The single tap waits until a double tap is ruled out; otherwise the first tap of a double
  // would also focus at its point.
  singleTap->requireToFail(doubleTap);
  videoPreviewView->addGestureRecognizer(singleTap);
  videoPreviewView->addGestureRecognizer(doubleTap);
}

void AVCamViewController::viewWillAppear(bool animated) { ViewController::viewWillAppear(animated); }

void AVCamViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (captureManager_) captureManager_->session().stopRunning();
}

void AVCamViewController::refreshFocusLabel() {
  if (!focusModeLabel || !captureManager_) return;
  auto device = captureManager_->videoDevice();
  int mode = device ? int(video::CaptureFocus::focusMode(*device)) : -1;
  focusModeLabel->setText("focus: " + stringForFocusMode(mode));
}

// The device counts are taken at the call and applied later on the main queue. The shared alive
// flag is copied into the block so it can still be read once the screen is gone. With no camera
// and one microphone, only Record is enabled, for a sound-only file.
void AVCamViewController::updateButtonStates() {
  if (!captureManager_) return;
  int cameras = captureManager_->cameraCount(), mics = captureManager_->micCount();
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, cameras, mics] {
    if (!*alive || !cameraToggleButton) return;
    cameraToggleButton->setEnabled(cameras > 1);
    stillButton->setEnabled(cameras > 0);
    recordButton->setEnabled(cameras > 0 || mics > 0);
  });
}

void AVCamViewController::toggleRecording() {
  if (!captureManager_) return;
  if (captureManager_->isRecording()) {
    captureManager_->stopRecording();
  } else {
    // Record stays disabled until the manager answers, so a second tap cannot land in between. The
    // began report enables it as "Stop"; a failure goes through updateButtonStates.
    recordButton->setEnabled(false);
    captureManager_->startRecording();
  }
}

void AVCamViewController::motionBeganShake() { toggleRecording(); }

void AVCamViewController::captureStillImage() {
  if (!captureManager_) return;
  stillButton->setEnabled(false);
  // The flash of the shutter over the preview.
  if (Window* w = view()->window()) {
    auto flash = make<View>(videoPreviewView->convertRect(videoPreviewView->bounds(), nullptr));
    flash->setBackgroundColor(Color::whiteColor());
    w->addSubview(flash);
    // The window owns the flash, so the animation blocks hold it weakly and do nothing if it has
    // already gone.
    std::weak_ptr<View> weak = flash;
    View::animate(0.4, [weak] {
      if (auto f = weak.lock()) f->setAlpha(0);
    }, [weak](bool) {
      if (auto f = weak.lock()) f->removeFromSuperview();
    });
  }
  captureManager_->captureStillImage(captureVideoPreviewLayer_ ? snapshot(*captureVideoPreviewLayer_) : nullptr);
}

void AVCamViewController::toggleCamera() {
  if (!captureManager_ || !captureManager_->toggleCamera()) return;
  // The new camera has its own focus state, so it is set to continuous focus at the centre before
  // the label is read again.
  captureManager_->continuousFocusAtPoint({0.5, 0.5});
  refreshFocusLabel();
}

// Maps a view point to 0..1 coordinates of a picture turned by a quarter: its width aw runs along
// the view's height, so the view's y gives the first coordinate and x, reversed, the second.
// Without a camera or a usable size the answer is the centre.
video::FocusPoint AVCamViewController::convertToPointOfInterestFromViewCoordinates(Point p) const {
  if (!videoPreviewView || !captureManager_) return {0.5, 0.5};
  double W = videoPreviewView->bounds().width(), H = videoPreviewView->bounds().height();
  auto device = captureManager_->videoDevice();
  if (!device || W <= 0 || H <= 0) return {0.5, 0.5};
  double x = p.x, y = p.y;
  if (device->position() == video::CapturePosition::Front) x = W - x;  // the front preview is mirrored
  auto [aw, ah] = video::CaptureSession::presetSize(captureManager_->session().preset(), *device);
  if (aw <= 0 || ah <= 0) return {0.5, 0.5};
  // Aspect fill: the picture overflows the view on one axis.
  if (W / H > double(ah) / aw) {
    // The view is wider than the picture, so the picture overflows in height. For a 480 x 360
    // picture in a 320 x 416 view, q is 426.7 and 5.3 points are hidden at each end; a back camera
    // tap at (80, 208) gives (0.5, 0.75).
    double q = aw * W / ah;
    return {(y + (q - H) / 2) / q, (W - x) / W};
  }
  // Here the sides overflow. The same picture in a 320 x 480 view is 360 wide with 20 points
  // hidden on each side, so a tap at (80, 120) gives (0.25, 1 - 100/360), about (0.25, 0.72).
  double pw = ah * H / aw;
  return {y / H, 1 - (x + (pw - W) / 2) / pw};
}

void AVCamViewController::tapToAutoFocus(Point inPreview) {
  auto device = captureManager_ ? captureManager_->videoDevice() : nullptr;
  if (!device || !video::CaptureFocus::isFocusPointOfInterestSupported(*device)) return;
  captureManager_->autoFocusAtPoint(convertToPointOfInterestFromViewCoordinates(inPreview));
  refreshFocusLabel();
}

void AVCamViewController::tapToContinouslyAutoFocus() {
  auto device = captureManager_ ? captureManager_->videoDevice() : nullptr;
  if (!device || !video::CaptureFocus::isFocusPointOfInterestSupported(*device)) return;
  captureManager_->continuousFocusAtPoint({0.5, 0.5});
  refreshFocusLabel();
}

void AVCamViewController::captureManagerDidFailWithError(const std::string& description, const std::string& reason) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, description, reason] {
    if (!*alive) return;
    alert_ = std::make_shared<AlertView>(description, reason, nullptr, "OK");
    alert_->show();
    if (recordButton && !captureManager_->isRecording()) {
      recordButton->setTitle(L("Record"));
      updateButtonStates();
    }
  });
}

void AVCamViewController::captureManagerRecordingBegan() {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive] {
    if (!*alive || !recordButton) return;
    recordButton->setTitle(L("Stop"));
    recordButton->setEnabled(true);
  });
}

void AVCamViewController::captureManagerRecordingFinished(const std::string& fileUrl) {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, fileUrl] {
    if (!*alive) return;
    // The delegate call or the dismissal may drop the last outside reference, so this one keeps
    // the screen alive to the end of the block. It requires that the screen is owned by a
    // shared_ptr.
    auto keep = shared_from_this();
    if (recordButton) {
      recordButton->setTitle(L("Record"));
      recordButton->setEnabled(true);
    }
    // The delegate gets the file url before the screen starts to close.
    if (delegate_) delegate_->FinishRecordVideoWithPath(fileUrl);
    dismissViewController(true);
  });
}

void AVCamViewController::captureManagerStillImageCaptured() {
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive] {
    if (*alive && stillButton) stillButton->setEnabled(true);
  });
}

// No dispatch is needed here, since updateButtonStates queues its own work on the main thread.
void AVCamViewController::captureManagerDeviceConfigurationChanged() { updateButtonStates(); }
