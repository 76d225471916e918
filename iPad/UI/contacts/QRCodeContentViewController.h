// Shows what a scanned QR code held when it was not an add-me code: a web
// address in a web view, or the text in a read-only text view. While the
// page loads, "Loading..." masks the screen; it goes when the page has
// loaded or failed, after kTimeoutSeconds at the latest.
//
// Threads: main thread only; the page is fetched on a global queue and
// handed back to the main thread.
// Ownership: made by the scanner that read the code, pushed onto the buddy
// list's navigation; the navigation keeps it.
#pragma once

#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class QRCodeContentViewController : public platform::ui::ViewController {
 public:
  // `nibName`: "QRCodeContentViewController".
  explicit QRCodeContentViewController(const std::string& nibName = "QRCodeContentViewController");
  ~QRCodeContentViewController() override;
  static constexpr double kTimeoutSeconds = 30;
  const char* className() const override { return "QRCodeContentViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  const std::string& strURL() const { return strURL_; }
  void setStrURL(std::string url) { strURL_ = std::move(url); }
  const std::string& strTxtContent() const { return strTxtContent_; }
  void setStrTxtContent(std::string text) { strTxtContent_ = std::move(text); }

  std::shared_ptr<platform::ui::WebView> wVQrcode;
  std::shared_ptr<platform::ui::TextView> txtVContent;
  bool isLoading() const { return loading_; }

 private:
  void loadPage();
  std::string strURL_, strTxtContent_;
  bool loading_ = false;
  platform::DelayedHandle deadline_;
};
