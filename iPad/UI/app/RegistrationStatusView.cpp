#include "iPad/UI/app/RegistrationStatusView.h"

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "platform/NotificationCenter.h"

namespace app {

using namespace platform::ui;

RegistrationStatusView::RegistrationStatusView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  setAccessibilityLabel("registration-status");
  double middle = frame.size.height / 2;
  double labelX = kDotSize + 8;
  dot_ = std::make_shared<View>(Rect(0, middle - kDotSize / 2, kDotSize, kDotSize));
  dot_->layer().cornerRadius = kDotSize / 2;
  addSubview(dot_);
  label_ = std::make_shared<Label>(Rect(labelX, 0, frame.size.width - labelX, frame.size.height));
  label_->setFont(Font::system(15));
  label_->setTextColor(Color::darkGray());
  label_->setAccessibilityLabel("registration-status-text");
  addSubview(label_);
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification&) { refresh(); });
  refresh();
}

RegistrationStatusView::~RegistrationStatusView() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<RegistrationStatusView> RegistrationStatusView::attach(Window& window) {
  Rect bounds = window.bounds();
  auto view = std::make_shared<RegistrationStatusView>(
      Rect(bounds.size.width - kWidth - kRightMargin, kTopMargin, kWidth, kHeight));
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
