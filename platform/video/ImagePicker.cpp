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
#include "platform/ui/ImageData.h"
#include "platform/video/CaptureDevice.h"
#include "platform/video/MovieAsset.h"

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
    return false;
  }
  PickedMedia media;
  media.mediaType = kMediaTypeMovie;
  media.mediaURL = "file://" + target.string();
  if (delegate_) delegate_->imagePickerControllerDidFinishPickingMedia(*this, media);
  return true;
}

void ImagePickerController::viewDidLoad() {
  ViewController::viewDidLoad();
  setTitle(sourceType == SourceType::Camera ? "Camera" : "Photos");
}

ImagePtr ImagePickerController::takePicture() const {
  if (sourceType == SourceType::Camera) {
    if (!isCameraDeviceAvailable(cameraDevice)) {
      LOG_ERROR("ImagePicker: no camera to film with");
      return nullptr;
    }
    ImagePtr frame = filmOneFrame(positionOf(cameraDevice));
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
    std::string ext = it->extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mov" || ext == ".mp4" || ext == ".m4v") return *it;
  }
  return {};
}

bool ImagePickerController::pick() {
  auto keep = shared_from_this();  // the delegate may let the picker go
  bool wantsMovie = std::find(mediaTypes.begin(), mediaTypes.end(), kMediaTypeMovie) != mediaTypes.end();
  if (sourceType == SourceType::Camera && wantsMovie) return pickMovie();
  bool moviesOnly = !mediaTypes.empty() && std::all_of(mediaTypes.begin(), mediaTypes.end(), [](const std::string& t) {
    return t == kMediaTypeMovie;
  });
  if (moviesOnly && sourceType != SourceType::Camera) {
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

void ImagePickerController::cancel() {
  auto keep = shared_from_this();
  cancelled_ = true;
  if (delegate_) delegate_->imagePickerControllerDidCancel(*this);
}

}  // namespace platform::video
