#include "platform/qr/QRCaptureReader.h"

#include <atomic>
#include <optional>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/qr/QRCode.h"
#include "platform/ui/ImageData.h"
#include "platform/video/CaptureDevice.h"

namespace platform::qr {

namespace {

// Enough to read a code held up to a webcam without loading the machine.
constexpr int kScanFps = 10;

std::shared_ptr<video::CaptureDevice> cameraFor(QRCaptureReader::Camera camera) {
  using video::CaptureDevices;
  using video::CapturePosition;
  auto wanted = CaptureDevices::atPosition(camera == QRCaptureReader::Camera::Back ? CapturePosition::Back
                                                                                    : CapturePosition::Front);
  if (wanted && !wanted->filmsTestPattern()) return wanted;
  // A desktop has one camera, whatever side the tablet would have used.
  for (auto& device : CaptureDevices::devices())
    if (!device->filmsTestPattern()) return device;
  return nullptr;
}

ui::ImagePtr imageOf(const video::PixelBuffer& buffer) {
  auto pixels = std::make_shared<ui::Image::Pixels>();
  pixels->data = video::toBgra(buffer);
  if (pixels->data.empty()) return nullptr;
  pixels->width = buffer.width();
  pixels->height = buffer.height();
  pixels->stride = buffer.width() * 4;  // BGRA with opaque alpha is cairo's ARGB32 in memory
  return std::make_shared<ui::Image>(pixels, 1, "camera");
}

}  // namespace

// One per run: the capture thread reads pictures and hands at most one at a
// time to the main thread, which drops it once the run is over.
struct QRCaptureReader::Feed {
  std::atomic<bool> live{true};
  std::atomic<bool> pending{false};
};

QRCaptureReader::QRCaptureReader(Camera camera) : camera_(camera), preview_(std::make_shared<ui::ImageView>()) {
  preview_->setContentMode(ui::ContentMode::ScaleAspectFill);
  preview_->setBackgroundColor(ui::Color{0.1, 0.1, 0.1, 1});
}

QRCaptureReader::~QRCaptureReader() { stop(); }

bool QRCaptureReader::hasCamera() const { return device_ != nullptr || cameraFor(camera_) != nullptr; }

bool QRCaptureReader::start() {
  stop();
  running_ = true;
  shown_ = 0;
  auto device = cameraFor(camera_);
  if (!device) return true;  // pictures are fed in
  auto feed = std::make_shared<Feed>();
  video::CaptureConfig config;
  config.width = device->maxWidth();
  config.height = device->maxHeight();
  config.format = video::PixelFormat::BGRA;
  config.fps = kScanFps;
  // Main thread only: the reader is touched after the run is known live.
  QRCaptureReader* self = this;
  bool started = device->start(config, [feed, self](const video::SampleBuffer& sample) {
    if (!feed->live.load() || !sample.pixels || feed->pending.exchange(true)) return;  // the last one still waits
    ui::ImagePtr picture = imageOf(*sample.pixels);
    std::optional<std::string> text = picture ? readQRCode(picture.get()) : std::nullopt;
    platform::dispatch::mainAsync([feed, self, picture, text] {
      feed->pending = false;
      if (!feed->live.load() || !picture) return;
      self->show(picture, text ? &*text : nullptr);
    });
  });
  if (!started) {
    platform::log::line("QR reader: the camera is busy");
    return false;
  }
  device_ = std::move(device);
  feed_ = std::move(feed);
  return true;
}

void QRCaptureReader::stop() {
  running_ = false;
  if (feed_) feed_->live = false;
  if (device_) device_->stop();
  device_.reset();
  feed_.reset();
}

void QRCaptureReader::show(const ui::ImagePtr& picture, const std::string* text) {
  if (!running_) return;
  preview_->setImage(picture);
  ++shown_;
  if (!text) return;
  // The handler may stop and release us.
  auto handler = handler_;
  if (handler) handler(*text);
}

bool QRCaptureReader::feedFrame(const ui::ImagePtr& frame) {
  if (!running_ || !frame) return false;
  preview_->setImage(frame);
  auto text = readQRCode(frame.get());
  if (!text) return false;
  // The handler may stop and release us.
  auto handler = handler_;
  if (handler) handler(*text);
  return true;
}

}  // namespace platform::qr
