/*
 * Paces a frame source on a capture thread, hands each picture to the run's handler, and keeps the
 * process's list of cameras. start() checks the request and launches run(), which sleeps on wake_
 * until the next picture is due or stop() sets the stop request. mutex_ guards that request and
 * the thread handle; gDevicesMutex guards the camera list, which is built from the environment on
 * first use.
 */
#include "platform/video/CaptureDevice.h"
#include "platform/video/V4l2Source.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/Log.h"
#include "platform/LogRateLimit.h"

namespace platform::video {

CaptureDevice::CaptureDevice(std::string uniqueId, CapturePosition position, std::unique_ptr<FrameSource> source,
                             PixelFormat nativeFormat, int maxWidth, int maxHeight)
    : uniqueId_(std::move(uniqueId)),
      position_(position),
      source_(std::move(source)),
      nativeFormat_(nativeFormat),
      maxWidth_(maxWidth),
      maxHeight_(maxHeight) {}

// The capture thread reaches this object through a bare pointer, so the run has to end before the
// members go.
CaptureDevice::~CaptureDevice() { stop(); }

bool CaptureDevice::supportsSize(int width, int height) const {
  if (auto native = source_->nativeSize()) return native->first == width && native->second == height;
  return width > 0 && height > 0 && width <= maxWidth_ && height <= maxHeight_;
}

bool CaptureDevice::start(const CaptureConfig& config, FrameHandler handler) {
  // A rate of at least 1 also keeps run() from dividing by zero, and run() calls the handler
  // without checking it.
  if (config.fps < 1 || config.fps > 120 || config.rotation % 90 != 0 || !handler) return false;
  CaptureConfig run = config;
  if (auto native = source_->nativeSize()) {
    // A file films at its own size whatever is asked.
    run.width = native->first, run.height = native->second;
  } else if (!supportsSize(run.width, run.height)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.load()) return false;
  // Joining with mutex_ held does not block the old run: it clears running_ as its last step,
  // after its last use of the mutex.
  if (thread_.joinable()) thread_.join();  // a run its own handler ended
  stopRequested_ = false;
  // Set before the thread exists, so that it cannot overwrite the false run() writes at its end.
  running_ = true;
  thread_ = std::thread([this, run, h = std::move(handler)]() mutable { this->run(run, std::move(h)); });
  return true;
}

void CaptureDevice::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
    // A thread cannot join itself. The handle stays in thread_ for the next start(), or a stop()
    // from another thread, to join.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;  // from the handler
    // Taken out under the lock but joined outside it, since run() needs mutex_ to see the stop
    // request.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void CaptureDevice::run(CaptureConfig config, FrameHandler handler) {
  using clock = std::chrono::steady_clock;
  // Whole microseconds, rounded down: 15 pictures a second give 66666.
  const auto period = std::chrono::microseconds(1000000 / config.fps);
  const auto begin = clock::now();
  const PixelFormat format = config.format.value_or(nativeFormat_);
  auto next = begin;
  for (uint64_t index = 0;; ++index) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // True means a stop was asked for, false that the picture's time has come. The first is due
      // at once.
      if (wake_.wait_until(lock, next, [this] { return stopRequested_; })) break;
    }
    const auto taken = clock::now();
    auto buffer = PixelBuffer::create(format, config.width, config.height, config.rotation ? 0 : config.rowPadding);
    if (buffer && source_->render(*buffer, index)) {
      if (config.rotation % 360 != 0) buffer = rotate(*buffer, config.rotation);
      if (buffer) {
        SampleBuffer sample{std::move(buffer),
                            std::chrono::duration_cast<std::chrono::microseconds>(taken - begin).count()};
        handler(sample);
        ++delivered_;
      }
    } else {
      LOG_RATE_LIMITED(log::linef("CaptureDevice %s: picture %llu could not be drawn", uniqueId_.c_str(),
                                  static_cast<unsigned long long>(index)));
    }
    // A late picture does not bunch up the following ones: the camera drops
    // what it could not film in time.
    next += period;
    const auto now = clock::now();
    // With a period of 100 ms, a picture due at 0 and finished at 250 leaves next at 100. It moves
    // to 250, so one picture follows at once and the one after is due at 350.
    if (next < now) next = now;
  }
  running_ = false;
}

namespace {

std::mutex gDevicesMutex;
std::vector<std::shared_ptr<CaptureDevice>>* gDevices = nullptr;

std::vector<std::shared_ptr<CaptureDevice>> builtIn() {
  std::vector<std::shared_ptr<CaptureDevice>> list;
  if (const char* env = std::getenv("ITULVEX_CAMERA")) {
    std::string_view setting(env);
    if (setting.substr(0, 4) == "y4m:") {
      std::string error;
      // Each camera gets its own reader on the file. If either fails to open, the list is emptied
      // and both fall back to the patterns below.
      for (auto pos : {CapturePosition::Front, CapturePosition::Back}) {
        auto reader = Y4mReader::open(std::string(setting.substr(4)), &error);
        if (!reader) {
          log::linef("ITULVEX_CAMERA: %s; using the test pattern", error.c_str());
          list.clear();
          break;
        }
        list.push_back(std::make_shared<CaptureDevice>(pos == CapturePosition::Front ? "front" : "back", pos,
                                                       std::make_unique<Y4mFileSource>(std::move(reader))));
      }
      if (!list.empty()) return list;
    }
    // A real camera in front; the back one stays the test pattern.
    if (setting.substr(0, 4) == "v4l2") {
      std::string error;
      std::string device = setting.size() > 5 && setting[4] == ':' ? std::string(setting.substr(5)) : std::string();
      if (auto camera = V4l2Source::open(device, &error)) {
        auto [w, h] = *camera->nativeSize();
        list.push_back(std::make_shared<CaptureDevice>("front", CapturePosition::Front, std::move(camera),
                                                       PixelFormat::NV12, w, h));
        list.push_back(std::make_shared<CaptureDevice>(
            "back", CapturePosition::Back, std::make_unique<TestPatternSource>(4), PixelFormat::NV12, 1280, 720));
        return list;
      }
      // A desktop without a camera has none: colour bars filmed as if real
      // would be sent as the person's picture. The test pattern is there
      // only for those who ask for it (ITULVEX_CAMERA=pattern, or unset).
      log::linef("ITULVEX_CAMERA: %s; no camera", error.c_str());
      return list;
    }
  }
  // Reached with the variable unset, with a y4m file that failed to open, and with values not
  // handled above.
  list.push_back(std::make_shared<CaptureDevice>("front", CapturePosition::Front,
                                                 std::make_unique<TestPatternSource>(0), PixelFormat::NV12, 640, 480));
  list.push_back(std::make_shared<CaptureDevice>("back", CapturePosition::Back, std::make_unique<TestPatternSource>(4),
                                                 PixelFormat::NV12, 1280, 720));
  return list;
}

std::vector<std::shared_ptr<CaptureDevice>>& devicesLocked() {
  // Tests the pointer, not the size: a list left empty by removeAll() or a missing camera stands
  // and is not rebuilt. Callers hold gDevicesMutex.
  if (!gDevices) gDevices = new std::vector<std::shared_ptr<CaptureDevice>>(builtIn());
  return *gDevices;
}

}  // namespace

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevices::devices() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  // A copy that shares ownership, so its devices outlive a later install() or reset().
  return devicesLocked();
}

std::shared_ptr<CaptureDevice> CaptureDevices::atPosition(CapturePosition position) {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  for (auto& d : devicesLocked())
    if (d->position() == position) return d;
  return nullptr;
}

std::shared_ptr<CaptureDevice> CaptureDevices::defaultDevice() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  auto& list = devicesLocked();
  for (auto& d : list)
    if (d->position() == CapturePosition::Front) return d;
  return list.empty() ? nullptr : list.front();
}

void CaptureDevices::install(std::shared_ptr<CaptureDevice> device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  auto& list = devicesLocked();
  for (auto& d : list) {
    if (d->position() == device->position()) {
      d = std::move(device);
      return;
    }
  }
  list.push_back(std::move(device));
}

void CaptureDevices::removeAll() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  // A device someone else still holds lives on; one that only the list held is destroyed here, and
  // its destructor ends its run first.
  devicesLocked().clear();
}

void CaptureDevices::reset() {
  std::lock_guard<std::mutex> lock(gDevicesMutex);
  devicesLocked() = builtIn();
}

}  // namespace platform::video
