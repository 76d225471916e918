// Shows what a scanned QR code held when it was not an add-me code: a web
// address in a web view, or the text in a read-only text view.
//
// Threads: main thread only.
// Ownership: made by the scanner that read the code, pushed onto the buddy
// list's navigation; the navigation keeps it.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ReadyMade.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class QRCodeContentViewController : public platform::ui::ViewController {
 public:
  // `nibName`: "QRCodeContentViewController".
  explicit QRCodeContentViewController(const std::string& nibName = "QRCodeContentViewController");
  const char* className() const override { return "QRCodeContentViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  const std::string& strURL() const { return strURL_; }
  void setStrURL(std::string url) { strURL_ = std::move(url); }
  const std::string& strTxtContent() const { return strTxtContent_; }
  void setStrTxtContent(std::string text) { strTxtContent_ = std::move(text); }

  std::shared_ptr<platform::ui::WebView> wVQrcode;
  std::shared_ptr<platform::ui::TextView> txtVContent;

 private:
  std::string strURL_, strTxtContent_;
};
