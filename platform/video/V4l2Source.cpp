/*
 * Captures pictures from a Linux camera through V4L2 streaming with memory-mapped buffers. open()
 * runs start() on each candidate device until one succeeds; start() settles the format, maps and
 * queues the buffers and turns the stream on. render() then waits for a filled buffer, copies it
 * into i420_, hands it back to the driver and fills the caller's PixelBuffer from the copy. The
 * destructor releases whatever start() had acquired, so its early returns need no cleanup.
 */
#include "platform/video/V4l2Source.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/Log.h"

namespace platform::video {

namespace {

constexpr int kWantedWidth = 640, kWantedHeight = 480;
constexpr unsigned kBufferCount = 4;
// A camera that delivers nothing for this long has stopped.
constexpr int kFrameTimeoutMs = 2000;

// A signal can interrupt the call before it has done its work, so EINTR means try again and is not
// reported as a failure.
int xioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do rc = ioctl(fd, request, arg);
  while (rc < 0 && errno == EINTR);
  return rc;
}

// Reads errno, so it must run before another call can change it.
std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// /dev/video0, /dev/video1, ... in number order.
std::vector<std::string> candidates() {
  // Directory entries come in no fixed order; the set sorts by number first, so video2 precedes
  // video10, which sorting by name would reverse.
  std::set<std::pair<int, std::string>> found;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0 && name.size() > 5 && name.find_first_not_of("0123456789", 5) == std::string::npos)
      found.insert({std::atoi(name.c_str() + 5), entry.path().string()});
  }
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace

std::unique_ptr<V4l2Source> V4l2Source::open(const std::string& device, std::string* error) {
  std::vector<std::string> tries = device.empty() ? candidates() : std::vector<std::string>{device};
  std::string last = "no camera under /dev/video*";
  for (const std::string& path : tries) {
    // Each try gets a fresh source, and a failed one is destroyed before the next device is
    // opened. `last` ends up with the final failure, or keeps its first text when there was no
    // device to try.
    std::unique_ptr<V4l2Source> source(new V4l2Source);
    if (source->start(path, &last)) return source;
  }
  if (error) *error = last;
  return nullptr;
}

bool V4l2Source::start(const std::string& device, std::string* error) {
  device_ = device;
  // O_NONBLOCK keeps VIDIOC_DQBUF from blocking; the waiting is done by poll() in render(), which
  // has a time limit.
  fd_ = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *error = failure(device);
    return false;
  }
  v4l2_capability cap{};
  if (xioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0) {
    *error = failure(device + ": not a video device");
    return false;
  }
  // device_caps describes this device node, while capabilities covers the whole device, so the
  // former is preferred when the driver fills it in.
  unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    *error = device + ": does not capture video by streaming";
    return false;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = kWantedWidth;
  format.fmt.pix.height = kWantedHeight;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // A driver may change the request and still report success, so the pixel format is checked again
  // and the size is read back below.
  if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
    *error = device + ": no YUYV pictures";
    return false;
  }
  // Sides are rounded down to even (641 becomes 640) so that the halved chroma sizes in render()
  // match the rounded-up ones in fillFromI420().
  width_ = int(format.fmt.pix.width) & ~1;
  height_ = int(format.fmt.pix.height) & ~1;
  bytesPerLine_ = std::max<size_t>(format.fmt.pix.bytesperline, size_t(format.fmt.pix.width) * 2);

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different number of buffers, so the loop below runs to the returned
  // count.
  if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
    *error = failure(device + ": no capture buffers");
    return false;
  }
  for (unsigned i = 0; i < request.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
      *error = failure(device + ": capture buffer");
      return false;
    }
    void* start = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (start == MAP_FAILED) {
      *error = failure(device + ": mapping a capture buffer");
      return false;
    }
    // Recorded before queueing, so the destructor unmaps this buffer even if VIDIOC_QBUF fails.
    buffers_.push_back({start, b.length});
    if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
      *error = failure(device + ": queueing a capture buffer");
      return false;
    }
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
    *error = failure(device + ": starting the capture");
    return false;
  }
  streaming_ = true;
  platform::log::linef("camera: %s films %d x %d", device.c_str(), width_, height_);
  return true;
}

V4l2Source::~V4l2Source() {
  if (streaming_) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(fd_, VIDIOC_STREAMOFF, &type);
  }
  for (auto& m : buffers_) munmap(m.start, m.length);
  if (fd_ >= 0) close(fd_);
}

bool V4l2Source::render(PixelBuffer& buffer, uint64_t) {
  // The picture is not scaled: the caller's buffer must have exactly the size the camera settled
  // on.
  if (buffer.width() != width_ || buffer.height() != height_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, kFrameTimeoutMs);
  while (ready < 0 && errno == EINTR);
  // Zero means the time ran out and a negative value means poll() failed; both end the call
  // without a picture.
  if (ready <= 0) {
    platform::log::line("camera: " + device_ + " delivered no picture");
    return false;
  }
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) return false;
  // The last line need not carry its padding: 640 x 480 with 1344-byte lines needs 1344 * 479 +
  // 1280 = 645056 bytes. Shorter pictures are dropped.
  bool ok = b.index < buffers_.size() && b.bytesused >= bytesPerLine_ * size_t(height_ - 1) + size_t(width_) * 2;
  if (ok) {
    // YUYV (Y0 U Y1 V per two pixels) to I420: luma as is, chroma of every
    // other row.
    const size_t w = size_t(width_), h = size_t(height_), cw = w / 2;
    // For 640 x 480 this is 307200 luma bytes plus two chroma planes of 76800, with Cb at 307200
    // and Cr at 384000.
    i420_.resize(w * h + 2 * cw * (h / 2));
    uint8_t* y = i420_.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + cw * (h / 2);
    const auto* src = static_cast<const uint8_t*>(buffers_[b.index].start);
    for (size_t row = 0; row < h; ++row) {
      const uint8_t* line = src + row * bytesPerLine_;
      for (size_t x = 0; x < cw; ++x) {
        y[row * w + 2 * x] = line[4 * x];
        y[row * w + 2 * x + 1] = line[4 * x + 2];
        if (row % 2 == 0) {
          u[(row / 2) * cw + x] = line[4 * x + 1];
          v[(row / 2) * cw + x] = line[4 * x + 3];
        }
      }
    }
  }
  // A rejected picture's buffer is queued again too, or the driver would run out of buffers. This
  // comes after the copy because the camera may overwrite the memory from here on.
  xioctl(fd_, VIDIOC_QBUF, &b);
  return ok && fillFromI420(buffer, i420_.data(), i420_.data() + size_t(width_) * size_t(height_),
                            i420_.data() + size_t(width_) * size_t(height_) + size_t(width_ / 2) * size_t(height_ / 2));
}

}  // namespace platform::video
