#include "iPad/UI/contacts/QRCodeContentViewController.h"

#include "platform/Bundle.h"

using namespace platform::ui;

namespace {
std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }
}  // namespace

QRCodeContentViewController::QRCodeContentViewController(const std::string& nibName) : ViewController(nibName) {
  setTitle(L("QR Code"));
}

void QRCodeContentViewController::viewDidLoad() {
  view()->setBackgroundColor(Color(1, 1, 1, 1));
  wVQrcode = std::make_shared<WebView>(view()->bounds());
  txtVContent = std::make_shared<TextView>(view()->bounds().insetBy(20, 20));
  txtVContent->setEditable(false);
  txtVContent->setFont(Font::system(20));
  view()->addSubview(wVQrcode);
  view()->addSubview(txtVContent);
  if (!strURL_.empty()) {
    // Always fetched afresh: a scanned page is looked at once.
    wVQrcode->loadURL(strURL_);
    txtVContent->setHidden(true);
  } else {
    txtVContent->setText(strTxtContent_);
    wVQrcode->setHidden(true);
  }
}

void QRCodeContentViewController::viewDidLayoutSubviews() {
  if (!wVQrcode) return;
  wVQrcode->setFrame(view()->bounds());
  txtVContent->setFrame(view()->bounds().insetBy(20, 20));
}
