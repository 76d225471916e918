/*
 * Runs one capture chain for the media stack and passes its frames on. Stack calls arrive through
 * Callback; start() builds the chain, but the camera begins to run only when startPreview finds a
 * session, a view and the started state together. captureOutput then queues frames in
 * _mSenderPackets, and sendQueuedPacket takes them off on the sender queue and pushes them to the
 * stack's producer or to the hardware one. captureMutex_, viewMutex_ and _mSenderMutex guard
 * separate state, and a session is copied or moved out of its lock before it is started or
 * stopped.
 */
#include "engine/media/NgnProxyVideoProducer.h"

#include <utility>

#include "engine/media/NgnCamera.h"
#include "engine/media/NgnVideoLayer.h"
#include "engine/media/iOSHWVideoProducer.h"
#include "engine/services/impl/NgnLog.h"
#include "platform/Log.h"
#include "stack/media/ProxyPlugins.h"
#include "platform/LogRateLimit.h"

using platform::video::PixelFormat;
using platform::video::SampleBuffer;
using platform::video::SessionPreset;

namespace {

constexpr char kTag[] = "NgnProxyVideoProducer///: ";

}  // namespace

// What the stack calls: prepare, start, pause, stop, forwarded to the
// producer.
class NgnProxyVideoProducer::Callback : public ProxyVideoProducerCallback {
 public:
  explicit Callback(NgnProxyVideoProducer* owner) : owner_(owner) {}
  int prepare(int width, int height, int fps) override { return owner_->prepareWithWidth(width, height, fps); }
  int start() override { return owner_->start(); }
  int pause() override { return owner_->pause(); }
  int stop() override { return owner_->stop(); }

 private:
  // Not owning: the owner holds this callback in _mCallback and detaches it from the stack's
  // producer in makeInvalidate before it goes away.
  NgnProxyVideoProducer* owner_;
};

// The hardware producer is created before the callback is registered, so a stack call that arrives
// at once finds every member built. It also takes over the rotation already set on the stack's
// producer.
NgnProxyVideoProducer::NgnProxyVideoProducer(uint64_t id, ProxyVideoProducer* producer)
    : NgnProxyPlugin(id, producer),
      _mProducer(producer),
      _mCallback(std::make_unique<Callback>(this)),
      _mVideoProducer(HWVideoProducer::createHWVideoProducer(producer)) {
  if (_mProducer) {
    _mProducer->setCallback(_mCallback.get());
    _mVideoProducer->setRotation(_mProducer->getRotation());
  }
}

std::shared_ptr<NgnProxyVideoProducer> NgnProxyVideoProducer::initWithId(uint64_t id, ProxyVideoProducer* producer) {
  // The constructor is private, which rules out make_shared. self_ can be filled only once the
  // shared pointer exists, and being weak it does not keep the object alive.
  std::shared_ptr<NgnProxyVideoProducer> p(new NgnProxyVideoProducer(id, producer));
  p->self_ = p;
  return p;
}

NgnProxyVideoProducer::~NgnProxyVideoProducer() {
  makeInvalidate();
  // The camera first: its thread calls into this object.
  std::shared_ptr<platform::video::CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    // Moving the session out empties the member under the lock, while the slow stop below runs
    // without it.
    session = std::move(mCaptureSession);
    mCaptureDevice.reset();
  }
  if (session) session->stopRunning();
  // Views may be touched on the main thread only, so a last release on another thread leaves the
  // layer where it is.
  if (platform::dispatch::isMainThread()) {
    if (auto view = preview()) ngn_video::removeVideoLayer(*view);
  }
  _mSenderQueue.reset();  // runs what is queued, then joins
  std::lock_guard<std::mutex> lock(_mSenderMutex);
  _mSenderPackets.clear();
}

void NgnProxyVideoProducer::makeInvalidate() {
  // Forwarding stops first; detaching then waits for a callback running on
  // a stack thread (which may itself be forwarding, so not under the
  // plug-in lock).
  const bool wasValid = isValid();
  NgnProxyPlugin::makeInvalidate();
  if (wasValid && _mProducer) _mProducer->setCallback(nullptr);
}

// Portrait angles are the same for both cameras, while the landscape ones swap: orientation 3
// gives 180 with the front camera and 0 with the back one, orientation 4 the reverse. An unknown
// orientation gives 0.
int NgnProxyVideoProducer::rotationFor(int orientation, bool frontCamera) {
  switch (orientation) {
    case 1:
      return 90;
    case 2:
      return 270;
    case 3:
      return frontCamera ? 180 : 0;
    case 4:
      return frontCamera ? 0 : 180;
    default:
      return 0;
  }
}

SessionPreset NgnProxyVideoProducer::presetFor(int height, const platform::video::CaptureDevice& device) {
  // The tests run in ascending order, so each sees only what the earlier ones left: 144 gives Low,
  // 288 gives Medium, 480 gives Size640x480. From 720 up the device decides, with High for one
  // that cannot deliver 1280x720.
  if (height <= 144) return SessionPreset::Low;
  if (height <= 360) return SessionPreset::Medium;
  if (height <= 480) return SessionPreset::Size640x480;
  if (height < 720) return SessionPreset::Medium;
  return device.supportsSize(1280, 720) ? SessionPreset::Size1280x720 : SessionPreset::High;
}

int NgnProxyVideoProducer::prepareWithWidth(int width, int height, int fps) {
  platform::log::taggedf(kTag, "prepareWithWidth(%i,%i,%i)\n", width, height, fps);
  if (!isValid() || !_mProducer) {
    NGN_ERROR("Invalid embedded consumer");
    return -1;
  }
  {
    // Only stored here. startVideoCapture and the first frame read mRealFps, so a new rate takes
    // effect with the next capture start.
    std::lock_guard<std::mutex> lock(_mSenderMutex);
    mFps = fps;
    mRealFps = fps;
  }
  mPrepared = true;
  return 0;
}

int NgnProxyVideoProducer::signalledRotation() const {
  auto device = mUseFrontCamera.load() ? NgnCamera::frontFacingCamera() : NgnCamera::backCamera();
  // A camera that films upright whatever the device's orientation (a
  // desktop's, a file) needs no turn at the far end: the table is a
  // tablet camera's, fixed in the device.
  if (device && !device->turnsWithDevice()) return 0;
  return rotationFor(mOrientation.load(), mUseFrontCamera.load());
}

// Computes the angle once and gives it to both producers, so the software and hardware paths agree
// whichever is in use. start(), setOrientation and toggleCamera all come through here.
void NgnProxyVideoProducer::signalRotation() {
  const int rotation = signalledRotation();
  withPlugin([&](ProxyPlugin*) {
    platform::log::linef("Rotation: %d", rotation);
    _mProducer->setRotation(rotation);
    _mVideoProducer->setRotation(rotation);
  });
}

int NgnProxyVideoProducer::start() {
  platform::log::taggedf(kTag, "start()\n");
  // Set before capture starts, because startPreview gives up unless isStarted() holds.
  mStarted = true;
  mPaused = false;
  signalRotation();
  // Made on the first start and kept over later stops and restarts; only the destructor ends it.
  // It must exist before the camera runs, since captureOutput sends through it.
  std::call_once(senderQueueOnce_, [this] {
    _mSenderQueue = std::make_unique<platform::dispatch::SerialQueue>("com.vantrelmore.itulvex.producer.sender");
  });
  // A missing or refused camera is only logged in there, so the 0 returned below does not prove
  // that frames will come.
  startVideoCapture();
  return 0;
}

int NgnProxyVideoProducer::pause() {
  platform::log::taggedf(kTag, "pause()\n");
  // captureOutput tests this flag per frame. The camera and the preview go on running, and start()
  // clears it again.
  mPaused = true;
  return 0;
}

int NgnProxyVideoProducer::stop() {
  platform::log::taggedf(kTag, "stop()\n");
  mStarted = false;
  stopVideoCapture();
  return 0;
}

// Runs the step at once when already on the main thread, else posts it. The posted task holds only
// a weak pointer, so a step that comes up after the object's end does nothing. Off the main thread
// the caller therefore returns before the step has run.
void NgnProxyVideoProducer::onMainThread(void (NgnProxyVideoProducer::*step)()) {
  if (platform::dispatch::isMainThread()) {
    (this->*step)();
    return;
  }
  platform::dispatch::mainAsync([weak = self_, step] {
    if (auto self = weak.lock()) ((*self).*step)();
  });
}

void NgnProxyVideoProducer::startVideoCapture() {
  platform::log::taggedf(kTag, "Starting Video stream\n");
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    // One chain at a time: a second start() keeps the existing session. A failure further down
    // returns before the two members are set, so a later start can try again from scratch.
    if (mCaptureDevice || mCaptureSession) {
      platform::log::taggedf(kTag, "Already capturing\n");
      return;
    }
    auto device = mUseFrontCamera ? NgnCamera::frontFacingCamera() : NgnCamera::backCamera();
    if (!device) {
      platform::log::taggedf(kTag, "Failed to get valide capture device\n");
      return;
    }
    auto session = std::make_shared<platform::video::CaptureSession>();
    if (!session->addInput(device)) {
      platform::log::taggedf(kTag, "Failed to get video input: %s\n", "the camera refused the session");
      return;
    }
    const SessionPreset preset = presetFor(mHeightSetted.load(), *device);
    // A camera may still refuse the exact size when the preset is applied; High is the fallback
    // for that preset alone.
    if (!session->setPreset(preset) && preset == SessionPreset::Size1280x720) session->setPreset(SessionPreset::High);
    // The camera's own format and size; the first frame tells them.
    session->setOutput(
        platform::video::VideoDataOutput{[this](const SampleBuffer& s) { captureOutput(s); }, std::nullopt, 0});
    // The output above captures a bare this, so the session must be stopped before this object is
    // gone; the destructor sees to that.
    session->setFrameRate(mRealFps.load());
    mCaptureSession = std::move(session);
    mCaptureDevice = std::move(device);
  }
  // Set before startPreview can run the camera, so that the new session's first frame announces
  // its size and chroma again.
  mFirstFrame = true;
  onMainThread(&NgnProxyVideoProducer::startPreview);
  platform::log::taggedf(kTag, "Video capture started\n");
}

// Takes the chain apart: the members are emptied under the lock and the session is stopped outside
// it. The stopPreview step that follows then finds no session of this chain and only clears the
// view.
void NgnProxyVideoProducer::stopVideoCapture() {
  std::shared_ptr<platform::video::CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    session = std::move(mCaptureSession);
    mCaptureDevice.reset();
  }
  if (session) {
    // The output goes first, so that no further frames are delivered here while the session winds
    // down.
    session->removeOutput();
    session->stopRunning();
    platform::log::taggedf(kTag, "Video capture stopped\n");
  }
  onMainThread(&NgnProxyVideoProducer::stopPreview);
  _mVideoProducer->stop();
}

void NgnProxyVideoProducer::startPreview() {
  // Clears the layer and stops a running session first, so that calling this again for a new view
  // or session starts from a known state.
  stopPreview();
  std::shared_ptr<platform::video::CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    session = mCaptureSession;
  }
  auto view = preview();
  // The camera only runs while a preview view is attached.
  if (!session || !view || !isStarted()) return;
  auto layer = ngn_video::addVideoLayer(*view);
  session->setPreview(layer);
  view->setHidden(false);
  if (!session->isRunning() && !session->startRunning())
    platform::log::taggedf(kTag, "Failed to get video input: %s\n", "the camera did not start");
}

void NgnProxyVideoProducer::stopPreview() { stopPreviewIn(preview()); }

// Takes the view as a parameter because setPreview has already replaced mPreview when the old view
// needs cleaning. mCaptureSession stays set, which lets startPreview run the same session again
// once a view is attached.
void NgnProxyVideoProducer::stopPreviewIn(const std::shared_ptr<platform::ui::View>& view) {
  std::shared_ptr<platform::video::CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    session = mCaptureSession;
  }
  if (session) {
    if (session->isRunning()) session->stopRunning();
    session->setPreview(nullptr);
  }
  if (view) {
    view->setHidden(true);
    ngn_video::removeVideoLayer(*view);
  }
}

void NgnProxyVideoProducer::setPreview(std::shared_ptr<platform::ui::View> view) {
  std::shared_ptr<platform::ui::View> old;
  {
    std::lock_guard<std::mutex> lock(viewMutex_);
    // Setting the same view again is a no-op and does not interrupt the camera.
    if (view == mPreview) return;
    old = std::exchange(mPreview, view);
  }
  // viewMutex_ is released by now: startPreview calls preview(), which locks it again, and the
  // mutex is not recursive.
  if (view) {
    if (old) ngn_video::removeVideoLayer(*old);
    startPreview();
  } else {
    // The camera stops with its preview. Only our layer leaves the old
    // view: the screen's own subviews stay.
    stopPreviewIn(old);
  }
}

std::shared_ptr<platform::ui::View> NgnProxyVideoProducer::preview() const {
  // The returned copy keeps the view alive for the caller even if setPreview swaps it meanwhile.
  std::lock_guard<std::mutex> lock(viewMutex_);
  return mPreview;
}

void NgnProxyVideoProducer::setOrientation(int orientation) {
  mOrientation = orientation;
  signalRotation();
}

void NgnProxyVideoProducer::toggleCamera() {
  // Flipped first, since both signalledRotation and startVideoCapture choose the camera from this
  // flag.
  mUseFrontCamera = !mUseFrontCamera.load();
  std::shared_ptr<platform::video::CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    if (mCaptureDevice) session = mCaptureSession;
  }
  if (session && session->isRunning()) {
    stopVideoCapture();
    // Sent between stop and start, so the angle for the new camera is set before its first frame.
    signalRotation();
    startVideoCapture();
  }
}

bool NgnProxyVideoProducer::setVideoSize(int width, int height) {
  if (!isValid() || !_mProducer) {
    NGN_ERROR("Invalid embedded consumer");
    return false;
  }
  // An unchanged size returns early and spares a running camera the restart.
  if (width == mWidthSetted.load() && height == mHeightSetted.load()) return true;
  bool capturing;
  {
    std::lock_guard<std::mutex> lock(captureMutex_);
    capturing = mCaptureDevice != nullptr;
  }
  if (capturing) {
    // Restarted so that the preset follows the size.
    stopVideoCapture();
    // Stored before the restart because startVideoCapture passes mHeightSetted to presetFor.
    // mWidth and mHeight hold the request only until the first frame overwrites them with the
    // camera's real size.
    mWidth = mWidthSetted = width;
    mHeight = mHeightSetted = height;
    startVideoCapture();
  } else {
    std::lock_guard<std::mutex> lock(_mSenderMutex);
    mWidth = mWidthSetted = width;
    mHeight = mHeightSetted = height;
  }
  return true;
}

bool NgnProxyVideoProducer::isCapturing() const {
  std::lock_guard<std::mutex> lock(captureMutex_);
  return mCaptureSession && mCaptureSession->isRunning();
}

void NgnProxyVideoProducer::captureOutput(const SampleBuffer& sample) {
  if (!sample.pixels) return;
  platform::video::PixelBuffer& pixels = *sample.pixels;
  // Read once per frame, so that a switch in mid-frame cannot send the same picture down both
  // paths or down neither.
  const bool hardware = _mUseHardwareEncoder.load();
  if (pixels.lock()) {
    // Runs once per capture start. If the buffer cannot be locked the flag stays set and the next
    // frame tries again.
    if (mFirstFrame) {
      {
        std::lock_guard<std::mutex> lock(_mSenderMutex);
        mWidth = pixels.width();
        mHeight = pixels.height();
      }
      platform::log::linef("Buffer Address: %p, size=%lu, row=%lu\n", static_cast<void*>(pixels.baseAddressOfPlane(0)),
                           static_cast<unsigned long>(pixels.dataSize()),
                           static_cast<unsigned long>(pixels.bytesPerRowOfPlane(0)));
      platform::log::linef("Camera Size: %dx%d\n", mWidth.load(), mHeight.load());
      platform::log::linef("Camera Size: %lux%lu\n", static_cast<unsigned long>(pixels.widthOfPlane(0)),
                           static_cast<unsigned long>(pixels.heightOfPlane(0)));
      tmedia_chroma_t chroma;
      switch (pixels.format()) {
        case PixelFormat::UYVY:
          chroma = tmedia_chroma_uyvy422;
          platform::log::taggedf(kTag, "Capture pixel format=UYUY422\n");
          break;
        case PixelFormat::NV12:
          chroma = tmedia_chroma_nv12;
          platform::log::taggedf(kTag, "Capture pixel format=NV12\n");
          break;
        default:
          chroma = tmedia_chroma_rgb32;
          platform::log::taggedf(kTag, "Capture pixel format=RGB32\n");
          break;
      }
      withPlugin([&](ProxyPlugin*) {
        _mProducer->setActualCameraOutputSize(static_cast<unsigned>(mWidth.load()),
                                              static_cast<unsigned>(mHeight.load()));
        _mProducer->setChroma(chroma);
      });
      // Bit rate and profile are read here and nowhere else in this class, so a later setBitrate
      // or setProfile counts from the next capture start.
      if (hardware) {
        platform::log::linef("Camera Size1: %lux%lu\n", static_cast<unsigned long>(pixels.width()),
                             static_cast<unsigned long>(pixels.height()));
        _mVideoProducer->setFormat(pixels.width(), pixels.height(), mRealFps.load(), _mBps.load(), _mProfile.load());
      }
      mFirstFrame = false;
    }
    if (!hardware && !mPaused) {
      // One contiguous frame, rows without their padding: a row is the
      // plane's width times the bytes of its samples.
      std::vector<uint8_t> frame = pixels.packedBytes();
      if (frame.empty()) {
        // Nothing to hand over; queueing it would only delay every later frame.
        LOG_RATE_LIMITED(platform::log::taggedf(kTag, "Captured frame without memory dropped\n"));
      } else {
        {
          std::lock_guard<std::mutex> lock(_mSenderMutex);
          _mSenderPackets.emplace_back(std::move(frame));
        }
        // The lock is released before this call: sendQueuedPacket takes the same mutex on the
        // queue, and holding it while waiting would deadlock. The capture thread waits here until
        // the packet is handed over, which keeps the list from growing while the stack is slow.
        if (_mSenderQueue) _mSenderQueue->sync([this] { sendQueuedPacket(); });
      }
    }
    pixels.unlock();
  }
  // The sample itself is queued, without the packing copy, and only after the buffer has been
  // unlocked.
  if (hardware && !mPaused) {
    {
      std::lock_guard<std::mutex> lock(_mSenderMutex);
      _mSenderPackets.emplace_back(sample);
    }
    if (_mSenderQueue) _mSenderQueue->sync([this] { sendQueuedPacket(); });
  }
}

// Takes one packet per call, matching the one call made per queued frame. The type held by the
// packet picks the path, so a frame queued for one encoder is not sent to the other when the
// setting changes in between.
void NgnProxyVideoProducer::sendQueuedPacket() {
  std::lock_guard<std::mutex> lock(_mSenderMutex);
  if (_mSenderPackets.empty()) return;
  Packet packet = std::move(_mSenderPackets.front());
  _mSenderPackets.pop_front();
  // Stays -1 when withPlugin does not run the push, so such a frame is not counted in framesSent_.
  int result = -1;
  if (auto* sample = std::get_if<SampleBuffer>(&packet)) {
    result = _mVideoProducer->pushFrame(*sample);
  } else {
    const auto& bytes = std::get<std::vector<uint8_t>>(packet);
    withPlugin([&](ProxyPlugin*) { result = _mProducer->push(bytes.data(), static_cast<unsigned>(bytes.size())); });
  }
  if (result >= 0) ++framesSent_;
}
