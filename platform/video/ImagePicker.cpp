/*
 * Gets a picture or a movie from the camera or the photo library and hands it to the delegate.
 * Stills come from the live preview if it shows the chosen camera, else from a single shot, or
 * from a library file. Movies are a library file, a clip made on the spot, or frames recorded from
 * the running session. During a recording the session's handler adds frames on the capture thread
 * while the picker finishes or abandons the movie, with one mutex between them. Recording needs a
 * running preview first. Process-wide switches and fixture paths override what camera and library
 * offer.
 */
#include "platform/video/ImagePicker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/FileChooser.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ImageData.h"
#include "platform/video/CaptureDevice.h"
#include "platform/video/CaptureSession.h"
#include "platform/video/ImagePickerFiles.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/MovieWriter.h"
#include "platform/video/VideoView.h"

namespace platform::video {

namespace {

using platform::ui::Image;
using platform::ui::ImagePtr;

// Process-wide, so turning it off hides the camera from all pickers at once. Atomic because it is
// read without a lock.
std::atomic<bool> cameraSwitch{true};
std::atomic<bool> movieSwitch{true};
std::atomic<int> movieCounter{0};

// Guards both fixture paths below. An empty path means that no fixture is set.
std::mutex fixtureMutex;
std::filesystem::path libraryFixture;
std::filesystem::path movieFixture;

CapturePosition positionOf(ImagePickerController::CameraDevice device) {
  return device == ImagePickerController::CameraDevice::Front ? CapturePosition::Front : CapturePosition::Back;
}

// One frame of the camera at `position`, as an opaque picture; null when the
// camera cannot film (busy with a call, no frame within 3 s).
ImagePtr filmOneFrame(CapturePosition position) {
  auto device = CaptureDevices::atPosition(position);
  if (!device) return nullptr;
  struct Shot {
    std::mutex mutex;
    std::condition_variable ready;
    std::shared_ptr<Image::Pixels> pixels;
  };
  // Shared with the handler, so a frame that arrives after the wait has timed out still finds its
  // mutex and storage alive.
  auto shot = std::make_shared<Shot>();
  bool started = device->start(CaptureConfig{}, [shot](const SampleBuffer& sample) {
    std::lock_guard<std::mutex> lock(shot->mutex);
    // The first usable picture wins; later frames are ignored until the camera stops.
    if (shot->pixels || !sample.pixels) return;
    // Copied here: the camera may reuse its buffer for the next frame.
    auto pixels = std::make_shared<Image::Pixels>();
    pixels->width = sample.pixels->width();
    pixels->height = sample.pixels->height();
    pixels->stride = pixels->width * 4;
    pixels->data = toBgra(*sample.pixels);
    // Byte 3 of each BGRA pixel is alpha; 255 makes the picture opaque whatever the conversion
    // left there.
    for (size_t i = 3; i < pixels->data.size(); i += 4) pixels->data[i] = 255;
    if (!pixels->data.empty()) shot->pixels = std::move(pixels);
    shot->ready.notify_all();
  });
  if (!started) return nullptr;
  std::shared_ptr<Image::Pixels> pixels;
  {
    std::unique_lock<std::mutex> lock(shot->mutex);
    // The condition covers a frame that came before the wait began as well as spurious wake-ups.
    shot->ready.wait_for(lock, std::chrono::seconds(3), [&] { return shot->pixels != nullptr; });
    pixels = shot->pixels;
  }
  // Called after the lock is released, so a handler still waiting for the mutex can get it and
  // return.
  device->stop();
  return pixels ? std::make_shared<Image>(pixels, 1, "camera") : nullptr;
}

}  // namespace

// The live picture's frames between Record and Stop, written into a movie
// as they come (on the camera's capture thread); the main thread finishes
// or abandons it. Times are the frames' own, from the first one, and no
// frame past the longest recording is written.
class LiveRecording {
 public:
  // Quality 0 or less gets the highest bit rate, 1 the middle one and anything above the lowest. A
  // maximum of 0 or less is stored as 0, which add() takes as no limit.
  LiveRecording(std::filesystem::path path, int quality, double maxSeconds)
      : path_(std::move(path)),
        bitRate_(quality <= 0 ? 2000000 : quality == 1 ? 800000 : 250000),
        maxUs_(maxSeconds > 0 ? int64_t(maxSeconds * 1e6) : 0) {}
  // Removes the file of a recording that was never finished. After finish() the writer is gone, so
  // a completed movie stays on disk.
  ~LiveRecording() { abandon(); }

  const std::filesystem::path& path() const { return path_; }

  // Runs for each camera frame. Frames that come after the movie is closed or has failed are
  // dropped here, which matters because the session's handler can outlive the recording's end.
  void add(const SampleBuffer& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || failed_ || !sample.pixels) return;
    if (firstUs_ < 0) {
      // The writer is opened only now because the movie takes its size from the first picture.
      // Clearing the lowest bit makes the sides even, so 641 x 481 is recorded as 640 x 480.
      if (!open(sample.pixels->width() & ~1, sample.pixels->height() & ~1)) return;
      firstUs_ = sample.presentationTimeUs;
    }
    int64_t at = sample.presentationTimeUs - firstUs_;
    // The first picture is at 0 and is let through by the frames_ test, as lastUs_ is also 0 then.
    // After that a time equal to or before the last one is skipped.
    if (at < 0 || (frames_ > 0 && at <= lastUs_)) return;  // pictures only go forwards
    // With a limit of 10 s, a picture at 9,999,999 us is written and one at 10,000,000 us is not.
    if (maxUs_ > 0 && at >= maxUs_) return;
    if (!append(*sample.pixels, at)) {
      // One failed write ends the recording for good: later frames are ignored and finish()
      // removes the file.
      failed_ = true;
      LOG_ERROR("ImagePicker: recording %s: %s", path_.c_str(), writer_->error().c_str());
    } else {
      ++frames_;
      lastUs_ = at;
    }
    // Wakes a finish() that is waiting for the first picture, also after a failure, so that it
    // need not sit out its whole wait.
    written_.notify_all();
  }

  // Waits at most `wait` for a first picture, then closes the movie. False
  // (the file removed) when no picture was written or writing failed.
  bool finish(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up the mutex, which lets add() bring the picture. It returns at once when a
    // frame is already written or writing has failed.
    written_.wait_for(lock, wait, [&] { return frames_ > 0 || failed_; });
    // Set under the same lock, so no frame can slip in between here and the closing of the writer.
    closed_ = true;
    // A single picture is shown for a frame's time (a movie of one picture
    // would last nothing).
    if (frames_ == 1 && first_ && !failed_ && writer_->appendPixelBuffer(*first_, lastUs_ + kFrameUs)) ++frames_;
    first_.reset();
    bool made = writer_ && frames_ > 0 && !failed_ && writer_->finishWriting();
    if (!made) {
      LOG_ERROR("ImagePicker: no movie recorded%s", frames_ == 0 ? " (no picture came)" : "");
      removeLocked();
    }
    // Marks the file as settled: a later abandon(), also the one from the destructor, then leaves
    // a completed movie alone.
    writer_.reset();
    return made;
  }

  // May be called repeatedly and at any stage. The file is removed only while a writer is open,
  // and closed_ keeps a late frame from opening a new one.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (writer_) removeLocked();
    writer_.reset();
  }

 private:
  // Expects mutex_ to be held. A picture under 2 pixels on a side creates no writer and so takes
  // the same failure path as a file that cannot be created.
  bool open(int width, int height) {
    std::string error;
    if (width >= 2 && height >= 2) writer_ = MovieWriter::create(path_, &error);
    VideoOutputSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = bitRate_;
    settings.maxKeyFrameInterval = 30;
    // Picks the profile by picture area: 640 x 480 is 307,200 and gets Baseline30, 1280 x 720 is
    // exactly 921,600 and still gets Baseline31, and 1920 x 1080 gets Baseline41.
    long pixels = long(width) * height;
    settings.profileLevel = pixels <= 414720   ? kProfileLevelH264Baseline30
                            : pixels <= 921600 ? kProfileLevelH264Baseline31
                                               : kProfileLevelH264Baseline41;
    settings.expectedFrameRate = 15;
    if (!writer_ || !writer_->addInput(settings) || !writer_->startWriting()) {
      LOG_ERROR("ImagePicker: cannot record %dx%d into %s: %s", width, height, path_.c_str(),
                writer_ ? writer_->error().c_str() : error.c_str());
      failed_ = true;
      return false;
    }
    // Zero, because add() passes times counted from the first picture rather than the camera's
    // clock.
    writer_->startSessionAtSourceTime(0);
    return true;
  }

  // Written as NV12 (the camera may reuse its buffer; the first picture is
  // kept); an odd-sized picture loses its last column or row.
  bool append(const PixelBuffer& pixels, int64_t at) {
    int w = pixels.width(), h = pixels.height();
    auto copy = PixelBuffer::create(PixelFormat::NV12, w & ~1, h & ~1);
    std::vector<uint8_t> bgra = toBgra(pixels);
    if (!copy || bgra.empty()) return false;
    // The source is indexed with the full width w, not the even one: in a 641-wide picture row 1
    // starts at pixel 641, and using 640 would skew each row further.
    fillFromRgb(*copy, [&](int x, int y) {
      const uint8_t* p = &bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
      // The bytes are in B, G, R, A order, so red is at offset 2.
      return Rgb{p[2], p[1], p[0]};
    });
    if (!writer_->appendPixelBuffer(*copy, at)) return false;
    // Kept for finish(), which writes it a second time if no other picture follows.
    if (frames_ == 0) first_ = copy;
    return true;
  }

  // The caller holds mutex_. The writer is cancelled before its file is removed, and the error
  // code keeps a file that does not exist from throwing.
  void removeLocked() {
    if (writer_) writer_->cancelWriting();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

  const std::filesystem::path path_;
  const int bitRate_;
  const int64_t maxUs_;
  std::mutex mutex_;
  std::condition_variable written_;
  // Integer division gives 66,666 us, the time at which a lone picture is repeated.
  static constexpr int64_t kFrameUs = 1000000 / 15;
  std::unique_ptr<MovieWriter> writer_;
  std::shared_ptr<PixelBuffer> first_;
  bool closed_ = false, failed_ = false;
  // -1 means that no picture has come yet; add() sets it once, after the writer has opened.
  int64_t firstUs_ = -1, lastUs_ = 0;
  int frames_ = 0;
};

namespace {

// The process id and a counter keep names apart between running processes and within one, as in
// capture-4711-1.mov. A folder that cannot be created is not reported here; it shows when the
// movie is written.
std::filesystem::path newCaptureFile() {
  std::error_code ec;
  std::filesystem::create_directories(platform::paths::temporary(), ec);
  return platform::paths::temporary() /
         ("capture-" + std::to_string(::getpid()) + "-" + std::to_string(++movieCounter) + ".mov");
}

}  // namespace

std::string picker::whyUnreadable(const std::filesystem::path& file, bool brief) {
  Image::FileFacts facts = Image::factsOfFile(file.string());
  // Size is blamed only if the file is otherwise readable, so a damaged file with huge dimensions
  // is reported as unreadable.
  if (facts.tooLarge && facts.readable()) {
    if (brief) return "Too large";
    char text[160];
    std::snprintf(text, sizeof text, "The picture is too large to open here: %lld x %lld pixels.",
                  static_cast<long long>(facts.pixelWidth), static_cast<long long>(facts.pixelHeight));
    return text;
  }
  if (brief) return "Cannot be read";
  return "The picture cannot be read: it is damaged, cut short or not a PNG or JPEG picture.";
}

bool picker::isMovieFile(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // Lower-cased so that "CLIP.MOV" counts as a movie. The cast is needed because tolower is
  // undefined for negative char values.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mov" || ext == ".mp4" || ext == ".m4v";
}

// A fixture replaces the whole library for its kind and is returned without checking that it
// exists. The lock ends before the album is listed.
std::vector<std::filesystem::path> picker::libraryFiles(bool movies) {
  {
    std::lock_guard<std::mutex> lock(fixtureMutex);
    const std::filesystem::path& fixture = movies ? movieFixture : libraryFixture;
    if (!fixture.empty()) return {fixture};
  }
  std::vector<std::filesystem::path> files;
  for (const auto& file : platform::album::library()) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool picture = ext == ".png" || ext == ".jpg" || ext == ".jpeg";
    if (movies ? isMovieFile(file) : picture) files.push_back(file);
  }
  return files;
}

bool ImagePickerController::isSourceTypeAvailable(SourceType source) {
  if (source != SourceType::Camera) return true;
  return cameraSwitch.load() && !CaptureDevices::devices().empty();
}

bool ImagePickerController::isCameraDeviceAvailable(CameraDevice device) {
  return cameraSwitch.load() && CaptureDevices::atPosition(positionOf(device)) != nullptr;
}

void ImagePickerController::setCameraAvailable(bool available) { cameraSwitch = available; }

void ImagePickerController::setLibraryFixture(const std::filesystem::path& picture) {
  std::lock_guard<std::mutex> lock(fixtureMutex);
  libraryFixture = picture;
}

// The library offers pictures only, whatever the switches say. An unavailable camera gives an
// empty list.
std::vector<std::string> ImagePickerController::availableMediaTypesForSourceType(SourceType source) {
  if (source != SourceType::Camera) return {kMediaTypeImage};
  if (!isSourceTypeAvailable(source)) return {};
  if (!movieSwitch.load()) return {kMediaTypeImage};
  return {kMediaTypeImage, kMediaTypeMovie};
}

void ImagePickerController::setMovieCaptureAvailable(bool available) { movieSwitch = available; }

void ImagePickerController::setMovieFixture(const std::filesystem::path& movie) {
  std::lock_guard<std::mutex> lock(fixtureMutex);
  movieFixture = movie;
}

bool ImagePickerController::pickMovie() {
  if (!isCameraDeviceAvailable(cameraDevice) || !movieSwitch.load()) {
    LOG_ERROR("ImagePicker: no camera to record a movie with");
    return false;
  }
  std::filesystem::path fixture;
  {
    std::lock_guard<std::mutex> lock(fixtureMutex);
    fixture = movieFixture;
  }
  std::error_code ec;
  auto target = newCaptureFile();
  // The fixture is copied rather than handed out, so the delegate gets a file of its own.
  // copy_file reports trouble through its result and ec instead of throwing.
  bool made = fixture.empty() ? writeTestMovie(target, 30, 1.0 / 15)
                              : std::filesystem::copy_file(fixture, target,
                                                           std::filesystem::copy_options::overwrite_existing, ec);
  if (!made) {
    LOG_ERROR("ImagePicker: cannot make the recorded movie %s", target.c_str());
    std::filesystem::remove(target, ec);  // what a full disk left of it
    return false;
  }
  PickedMedia media;
  media.mediaType = kMediaTypeMovie;
  media.mediaURL = "file://" + target.string();
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
  return true;
}

ImagePtr ImagePickerController::takePicture() {
  if (sourceType == SourceType::Camera) {
    if (!isCameraDeviceAvailable(cameraDevice)) {
      LOG_ERROR("ImagePicker: no camera to film with");
      return nullptr;
    }
    // What the live picture shows, when it shows this camera; else the
    // camera is freed from the live picture for one shot of its own.
    bool live = session_ && session_->isRunning();
    // The shown picture is used only if the session films with the very device this picker has
    // chosen; a preview of the other camera would give the wrong view.
    if (live && preview_ && session_->input() == CaptureDevices::atPosition(positionOf(cameraDevice))) {
      if (auto shown = preview_->currentPicture()) {
        auto pixels = std::make_shared<Image::Pixels>();
        pixels->width = shown->width;
        pixels->height = shown->height;
        pixels->stride = shown->width * 4;
        pixels->data = std::move(shown->bgra);
        for (size_t i = 3; i < pixels->data.size(); i += 4) pixels->data[i] = 255;
        return std::make_shared<Image>(pixels, 1, "camera");
      }
    }
    // The preview stops before the shot and starts again after it, also when the shot failed, so
    // the live picture is not lost.
    if (live) stopPreview();
    ImagePtr frame = filmOneFrame(positionOf(cameraDevice));
    if (live) startPreview();
    if (!frame) LOG_ERROR("ImagePicker: the camera gave no picture");
    return frame;
  }
  // The test's file when one is named.
  auto pictures = picker::libraryFiles(false);
  if (pictures.empty()) {
    LOG_ERROR("ImagePicker: the photo library has no picture");
    return nullptr;
  }
  // The last entry of the list, which is the fixture itself when one is set.
  const std::filesystem::path& file = pictures.back();
  ImagePtr picture = Image::fromFile(file.string());
  if (!picture) LOG_ERROR("ImagePicker: cannot read the picture %s", file.string().c_str());
  return picture;
}

std::filesystem::path ImagePickerController::chooseMovie() const {
  auto movies = picker::libraryFiles(true);  // the fixture when one is named
  return movies.empty() ? std::filesystem::path() : movies.back();
}

bool ImagePickerController::capturesMovies() const {
  return sourceType == SourceType::Camera &&
         std::find(mediaTypes.begin(), mediaTypes.end(), kMediaTypeMovie) != mediaTypes.end();
}

bool ImagePickerController::picksMoviesOnly() const {
  // all_of is true for an empty list, so without this test a picker with no media types would
  // count as movies only.
  return !mediaTypes.empty() &&
         std::all_of(mediaTypes.begin(), mediaTypes.end(), [](const std::string& t) { return t == kMediaTypeMovie; });
}

bool ImagePickerController::pick() {
  auto keep = shared_from_this();  // the delegate may let the picker go
  // For a camera set to movies, one call ends a running recording, and without one it delivers a
  // clip made on the spot. It does not start a live recording.
  if (capturesMovies()) return recording_ ? stopVideoCapture() : pickMovie();
  if (picksMoviesOnly() && sourceType != SourceType::Camera) {
    std::filesystem::path movie = chooseMovie();
    std::error_code ec;
    if (movie.empty() || !std::filesystem::is_regular_file(movie, ec)) {
      LOG_ERROR("ImagePicker: no movie to choose");
      return false;
    }
    PickedMedia media;
    media.mediaType = kMediaTypeMovie;
    media.mediaURL = "file://" + movie.string();
    if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
    return true;
  }
  ImagePtr picture = takePicture();
  if (!picture) return false;
  PickedMedia media;
  media.mediaType = kMediaTypeImage;
  media.originalImage = picture;
  media.editedImage = picture;
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
  return true;
}

bool ImagePickerController::pickLibraryItem(size_t index) {
  if (sourceType == SourceType::Camera || index >= items_.size()) return false;
  return pickFile(items_[index]);
}

void ImagePickerController::chooseOtherFile() {
  std::vector<std::string> kinds{".mov", ".mp4", ".m4v"};
  if (!picksMoviesOnly()) kinds = {".png", ".jpg", ".jpeg"};
  // The home; without one, the pictures folder (XDG_PICTURES_DIR).
  const char* home = std::getenv("HOME");
  // HOME counts only as an absolute path; an empty or relative value falls back to the pictures
  // folder.
  std::filesystem::path start = home && *home == '/' ? std::filesystem::path(home) : platform::album::picturesFolder();
  auto chooser = std::make_shared<platform::ui::FileChooserController>(picksMoviesOnly() ? "Choose a Video" : "Choose a Photo",
                                                                       start, kinds);
  // Held weakly so that the chooser's handler does not keep the picker alive; a file chosen after
  // the picker is gone is ignored.
  std::weak_ptr<ViewController> weak = weak_from_this();
  chooser->setChosenHandler([weak](const std::filesystem::path& file) {
    auto self = std::static_pointer_cast<ImagePickerController>(weak.lock());
    if (self && !file.empty()) self->pickFile(file);
  });
  presentViewController(chooser, true);
}

// Decides by the file's extension: a movie only has to exist, while a picture is decoded first and
// raises an alert if that fails. The delegate is called only after success.
bool ImagePickerController::pickFile(const std::filesystem::path& file) {
  if (sourceType == SourceType::Camera) return false;
  auto keep = shared_from_this();
  PickedMedia media;
  if (picker::isMovieFile(file)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      LOG_ERROR("ImagePicker: the movie %s is gone", file.c_str());
      return false;
    }
    media.mediaType = kMediaTypeMovie;
    media.mediaURL = "file://" + file.string();
  } else {
    ImagePtr picture = Image::fromFile(file.string());
    if (!picture) {
      LOG_ERROR("ImagePicker: cannot read the picture %s", file.c_str());
      unreadable_ = std::make_shared<platform::ui::AlertView>(file.filename().string(),
                                                              picker::whyUnreadable(file, false), nullptr, "OK");
      unreadable_->show();
      return false;
    }
    media.mediaType = kMediaTypeImage;
    media.originalImage = picture;
    media.editedImage = picture;
  }
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
  return true;
}

bool ImagePickerController::startVideoCapture() {
  if (!capturesMovies() || recording_) return false;
  if (!isCameraDeviceAvailable(cameraDevice) || !movieSwitch.load()) {
    LOG_ERROR("ImagePicker: no camera to record a movie with");
    return false;
  }
  // What is recorded is what the live picture shows.
  if (!session_ || !session_->isRunning() ||
      session_->input() != CaptureDevices::atPosition(positionOf(cameraDevice))) {
    LOG_ERROR("ImagePicker: the camera shows no live picture to record");
    return false;
  }
  // Owned by both the picker and the handler below, so the capture thread can still use it after
  // the picker has let go.
  auto movie = std::make_shared<LiveRecording>(newCaptureFile(), videoQuality, videoMaximumDuration);
  movie_ = movie;
  VideoDataOutput output;
  output.handler = [movie](const SampleBuffer& sample) { movie->add(sample); };
  session_->setOutput(std::move(output));
  recording_ = true;
  // Set before showElapsed(), since recordedSeconds() counts from it.
  recordingStarted_ = platform::RunLoop::main().clock().now();
  showElapsed();
  return true;
}

bool ImagePickerController::stopVideoCapture() {
  if (!recording_) return false;
  auto keep = shared_from_this();
  // Cleared first, so a second stop while this one is under way returns false.
  recording_ = false;
  showElapsed();
  auto movie = std::move(movie_);
  // A stop right after the start still waits for the picture being shown.
  bool made = movie && movie->finish(std::chrono::seconds(3));
  if (session_) session_->removeOutput();
  if (!made) return false;
  PickedMedia media;
  media.mediaType = kMediaTypeMovie;
  media.mediaURL = "file://" + movie->path().string();
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
  return true;
}

void ImagePickerController::abandonRecording() {
  recording_ = false;
  // Closes the movie before the output is removed, so a frame arriving in between is dropped by
  // add().
  if (movie_) movie_->abandon();
  movie_.reset();
  if (session_) session_->removeOutput();
}

int ImagePickerController::recordedSeconds() const {
  if (!recording_) return 0;
  auto filmed = platform::RunLoop::main().clock().now() - recordingStarted_;
  // Rounds down to whole seconds: 2.9 s after the start it still gives 2.
  return int(std::chrono::duration_cast<std::chrono::seconds>(filmed).count());
}

void ImagePickerController::cancel() {
  // The delegate may release the picker during the callback; this reference keeps it alive until
  // the method returns.
  auto keep = shared_from_this();
  abandonRecording();
  cancelled_ = true;
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

}  // namespace platform::video
