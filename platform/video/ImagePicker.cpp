#include "platform/video/ImagePicker.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/RunLoop.h"
#include "platform/ui/ImageData.h"
#include "platform/video/CaptureDevice.h"
#include "platform/video/CaptureSession.h"
#include "platform/video/ImagePickerFiles.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"

namespace platform::video {

namespace {

using platform::ui::Image;
using platform::ui::ImagePtr;

std::atomic<bool> cameraSwitch{true};
std::atomic<bool> movieSwitch{true};
std::atomic<int> movieCounter{0};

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
  auto shot = std::make_shared<Shot>();
  bool started = device->start(CaptureConfig{}, [shot](const SampleBuffer& sample) {
    std::lock_guard<std::mutex> lock(shot->mutex);
    if (shot->pixels || !sample.pixels) return;
    // Copied here: the camera may reuse its buffer for the next frame.
    auto pixels = std::make_shared<Image::Pixels>();
    pixels->width = sample.pixels->width();
    pixels->height = sample.pixels->height();
    pixels->stride = pixels->width * 4;
    pixels->data = toBgra(*sample.pixels);
    for (size_t i = 3; i < pixels->data.size(); i += 4) pixels->data[i] = 255;
    if (!pixels->data.empty()) shot->pixels = std::move(pixels);
    shot->ready.notify_all();
  });
  if (!started) return nullptr;
  std::shared_ptr<Image::Pixels> pixels;
  {
    std::unique_lock<std::mutex> lock(shot->mutex);
    shot->ready.wait_for(lock, std::chrono::seconds(3), [&] { return shot->pixels != nullptr; });
    pixels = shot->pixels;
  }
  device->stop();
  return pixels ? std::make_shared<Image>(pixels, 1, "camera") : nullptr;
}

}  // namespace

bool picker::isMovieFile(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mov" || ext == ".mp4" || ext == ".m4v";
}

std::vector<std::filesystem::path> picker::libraryFiles(bool movies) {
  {
    std::lock_guard<std::mutex> lock(fixtureMutex);
    const std::filesystem::path& fixture = movies ? movieFixture : libraryFixture;
    if (!fixture.empty()) return {fixture};
  }
  std::vector<std::filesystem::path> files;
  for (const auto& file : platform::album::contents()) {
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
  std::filesystem::create_directories(platform::paths::temporary(), ec);
  auto target = platform::paths::temporary() / ("capture-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(++movieCounter) + ".mov");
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
    if (live) stopPreview();
    ImagePtr frame = filmOneFrame(positionOf(cameraDevice));
    if (live) startPreview();
    if (!frame) LOG_ERROR("ImagePicker: the camera gave no picture");
    return frame;
  }
  std::filesystem::path file;
  {
    std::lock_guard<std::mutex> lock(fixtureMutex);
    file = libraryFixture;
  }
  if (file.empty()) {
    auto album = platform::album::contents();
    if (album.empty()) {
      LOG_ERROR("ImagePicker: the photo album is empty");
      return nullptr;
    }
    file = album.back();
  }
  ImagePtr picture = Image::fromFile(file.string());
  if (!picture) LOG_ERROR("ImagePicker: cannot read the picture %s", file.string().c_str());
  return picture;
}

std::filesystem::path ImagePickerController::chooseMovie() const {
  std::filesystem::path file;
  {
    std::lock_guard<std::mutex> lock(fixtureMutex);
    file = movieFixture;
  }
  if (!file.empty()) return file;
  auto album = platform::album::contents();
  for (auto it = album.rbegin(); it != album.rend(); ++it) {
    if (picker::isMovieFile(*it)) return *it;
  }
  return {};
}

bool ImagePickerController::capturesMovies() const {
  return sourceType == SourceType::Camera &&
         std::find(mediaTypes.begin(), mediaTypes.end(), kMediaTypeMovie) != mediaTypes.end();
}

bool ImagePickerController::picksMoviesOnly() const {
  return !mediaTypes.empty() &&
         std::all_of(mediaTypes.begin(), mediaTypes.end(), [](const std::string& t) { return t == kMediaTypeMovie; });
}

bool ImagePickerController::pick() {
  auto keep = shared_from_this();  // the delegate may let the picker go
  if (capturesMovies()) {
    recording_ = false;
    return pickMovie();
  }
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
  auto keep = shared_from_this();
  const std::filesystem::path file = items_[index];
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
  recording_ = true;
  recordingStarted_ = platform::RunLoop::main().clock().now();
  showElapsed();
  return true;
}

bool ImagePickerController::stopVideoCapture() {
  if (!recording_) return false;
  auto keep = shared_from_this();
  recording_ = false;
  showElapsed();
  return pickMovie();
}

int ImagePickerController::recordedSeconds() const {
  if (!recording_) return 0;
  auto filmed = platform::RunLoop::main().clock().now() - recordingStarted_;
  return int(std::chrono::duration_cast<std::chrono::seconds>(filmed).count());
}

void ImagePickerController::cancel() {
  auto keep = shared_from_this();
  recording_ = false;
  cancelled_ = true;
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

}  // namespace platform::video
