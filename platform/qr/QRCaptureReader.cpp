#include "platform/qr/QRCaptureReader.h"

#include "platform/qr/QRCode.h"

namespace platform::qr {

QRCaptureReader::QRCaptureReader(Camera camera) : camera_(camera), preview_(std::make_shared<ui::ImageView>()) {
  preview_->setContentMode(ui::ContentMode::ScaleAspectFill);
  preview_->setBackgroundColor(ui::Color{0.1, 0.1, 0.1, 1});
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
