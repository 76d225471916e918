#include "iPad/UI/app/RegistrationStatusView.h"

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipService.h"

namespace app {

using namespace platform::ui;

RegistrationStatusView::RegistrationStatusView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  setAccessibilityLabel("registration-status");
  double middle = frame.size.height / 2;
  double labelWidth = frame.size.width - kDotSize - 8;
  label_ = std::make_shared<Label>(Rect(0, 0, labelWidth, frame.size.height));
  label_->setFont(Font::system(15));
  label_->setTextAlignment(TextAlignment::Right);
  label_->setTextColor(Color::darkGray());
  label_->setAccessibilityLabel("registration-status-text");
  addSubview(label_);
  dot_ = std::make_shared<View>(Rect(frame.size.width - kDotSize, middle - kDotSize / 2, kDotSize, kDotSize));
  dot_->layer().cornerRadius = kDotSize / 2;
  addSubview(dot_);
  refresh();
}

std::shared_ptr<RegistrationStatusView> RegistrationStatusView::attach(Window& window) {
  Rect bounds = window.bounds();
  auto view =
      std::make_shared<RegistrationStatusView>(Rect(bounds.size.width - kWidth - kRightMargin, 0, kWidth, kHeight));
  view->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
  window.addSubview(view);
  return view;
}

void RegistrationStatusView::refresh() {
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine->getSipService();
  NgnConnectionState state = sip ? sip->getRegistrationState() : CONN_STATE_NONE;
  if (sip && sip->isRegistered()) {
    label_->setText("Registered as " + engine->getConfigurationService()->getStringWithKey(IDENTITY_IMPI));
    dot_->setBackgroundColor(registeredColor());
  } else if (state == CONN_STATE_CONNECTING) {
    label_->setText("Connecting...");
    dot_->setBackgroundColor(connectingColor());
  } else {
    label_->setText("Not registered");
    dot_->setBackgroundColor(notRegisteredColor());
  }
  // Screens put into the window later must not cover it.
  if (View* parent = superview()) parent->bringSubviewToFront(this);
  setNeedsDisplay();
}

}  // namespace app
