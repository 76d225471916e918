/*
 * Shows scanned content as a web page when strURL_ is set, and as read-only text otherwise.
 * viewDidLoad builds both views, hides the unused one and, for a page, starts loadPage, which
 * fetches it in the background under a progress overlay. The fetch and a deadline on the main run
 * loop share one completion handler, and loading_ lets only the first of them act.
 */
#include "iPad/UI/contacts/QRCodeContentViewController.h"

#include "engine/services/impl/NgnURLConnection.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"

using namespace platform::ui;

namespace {
using ui_text::L;
}  // namespace

QRCodeContentViewController::QRCodeContentViewController(const std::string& nibName) : ViewController(nibName) {
  setTitle(L("QR Code"));
}

QRCodeContentViewController::~QRCodeContentViewController() {
  // Leaving while the page loads takes its overlay along.
  if (loading_) ProgressOverlay::dismiss();
}

void QRCodeContentViewController::viewDidLoad() {
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  wVQrcode = std::make_shared<WebView>(view()->bounds());
  txtVContent = std::make_shared<TextView>(view()->bounds().insetBy(20, 20));
  txtVContent->setEditable(false);
  txtVContent->setFont(Font::system(20));
  view()->addSubview(wVQrcode);
  view()->addSubview(txtVContent);
  if (!strURL_.empty()) {
    wVQrcode->loadURL(strURL_);
    txtVContent->setHidden(true);
    loadPage();
  } else {
    txtVContent->setText(strTxtContent_);
    wVQrcode->setHidden(true);
  }
}

void QRCodeContentViewController::loadPage() {
  loading_ = true;
  ProgressOverlay::showMasked(L("Loading..."));
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto finish = [weak](bool loaded, const std::string& page) {
    auto self = std::static_pointer_cast<QRCodeContentViewController>(weak.lock());
    if (!self || !self->loading_) return;  // gone, or given up at the time-out
    self->loading_ = false;
    self->deadline_.cancel();
    ProgressOverlay::dismiss();
    // After a failure or time-out the web view keeps what loadURL gave it. The address serves as
    // the base for relative links.
    if (loaded) self->wVQrcode->loadHTML(page, self->strURL_);
  };
  // However slowly the page comes, the screen waits no longer than this.
  deadline_ = platform::RunLoop::main().postAfter(platform::seconds(kTimeoutSeconds), [finish] { finish(false, {}); });
  NgnURLRequest request;
  request.url = strURL_;
  // A scanned page is looked at once: always fetched afresh.
  request.setValue("Cache-Control", "no-cache");
  request.setValue("Pragma", "no-cache");
  request.connectTimeout = request.idleTimeout = std::chrono::seconds(int(kTimeoutSeconds));
  platform::dispatch::globalAsync([request, finish] {
    NgnURLResponse response;
    // This call blocks its thread, hence the global queue; the result returns to the main thread,
    // where loading_ and the views are used.
    auto body = NgnURLConnection::sendSynchronousRequest(request, &response, nullptr);
    bool loaded = body && response.isSuccess();
    std::string page = loaded ? *body : std::string();
    platform::dispatch::mainAsync([finish, loaded, page] { finish(loaded, page); });
  });
}

void QRCodeContentViewController::viewDidLayoutSubviews() {
  // Layout may come before viewDidLoad; both views are made there together, so one check covers
  // both.
  if (!wVQrcode) return;
  wVQrcode->setFrame(view()->bounds());
  txtVContent->setFrame(view()->bounds().insetBy(20, 20));
}
