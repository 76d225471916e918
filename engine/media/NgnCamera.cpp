/*
 * Looks cameras up by position and keeps one capture session and one view for the preview, shared
 * by the whole process. The first view given opens the front camera; a later view reuses that
 * session, so only the video layer moves from the old view to the new one. A null view stops the
 * session, takes the layer away and drops both references, so the next view opens the camera
 * again.
 */
#include "engine/media/NgnCamera.h"

#include "engine/media/NgnVideoLayer.h"
#include "platform/Log.h"
#include "platform/ui/Application.h"
#include "platform/video/CaptureSession.h"

namespace {

constexpr char kTag[] = "NgnCamera///: ";

// Main-thread state of the class-level preview.
std::shared_ptr<platform::video::CaptureSession> gSession;
std::shared_ptr<platform::ui::View> gView;

// The preview is not turned for the interface's orientation: a turned
// window lays its views out upright here (the tablet's preview layer did not
// turn with the interface, and was turned back).
platform::ui::AffineTransform previewTransform() { return platform::ui::AffineTransform::identity(); }

}  // namespace

// The fallback means a non-null result need not be at the position asked for.
std::shared_ptr<platform::video::CaptureDevice> NgnCamera::cameraAtPosition(int position) {
  if (auto device =
          platform::video::CaptureDevices::atPosition(static_cast<platform::video::CapturePosition>(position)))
    return device;
  return platform::video::CaptureDevices::defaultDevice();
}

std::shared_ptr<platform::video::CaptureDevice> NgnCamera::frontFacingCamera() { return cameraAtPosition(2); }
std::shared_ptr<platform::video::CaptureDevice> NgnCamera::backCamera() { return cameraAtPosition(1); }

bool NgnCamera::setPreview(std::shared_ptr<platform::ui::View> view) {
  if (!view) {
    if (gSession) gSession->stopRunning();
    if (gView) ngn_video::removeVideoLayer(*gView);
    gView.reset();
    gSession.reset();
    return true;
  }
  if (!gSession) {
    auto device = frontFacingCamera();
    auto session = std::make_shared<platform::video::CaptureSession>();
    // gSession is assigned only after the input has been accepted, so a failed attempt leaves no
    // half-made session and the next call tries the camera again.
    if (!device || !session->addInput(device)) {
      platform::log::taggedf(kTag, "Failed to get video input: %s\n", device ? "busy" : "no camera");
      return false;
    }
    gSession = session;
  }
  // With the same view and a running session only the layer's geometry is refreshed and capture is
  // not restarted. The layer may be the view itself, whose own transform and bounds must stay as
  // they are.
  if (view == gView && gSession->isRunning()) {
    if (auto layer = ngn_video::videoLayerOf(*view); layer && layer != view) {
      layer->setTransform(previewTransform());
      layer->setBounds(view->bounds());
    }
    return true;
  }
  // Also reached with the same view when the session is not running: its layer is then removed and
  // added afresh before the restart.
  if (gView) ngn_video::removeVideoLayer(*gView);
  gView = view;
  auto layer = ngn_video::addVideoLayer(*view);
  if (layer != view) layer->setTransform(previewTransform());
  gSession->setPreview(layer);
  return gSession->startRunning();
}

bool NgnCamera::isPreviewRunning() { return gSession && gSession->isRunning(); }
