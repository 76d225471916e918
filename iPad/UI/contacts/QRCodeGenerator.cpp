/*
 * Makes a QR code once, when the view loads, draws a small picture into its middle and lets the
 * user save the result. The mode flag chooses the text, picture, titles and file name, so it must
 * be set before loading. A tap on the code or on the bar button opens a one-row popover, whose row
 * starts the save. The save writes a temporary PNG on a global queue, hands it to the album and
 * reports on the main thread. Callbacks that return to the screen first check `alive_` through a
 * weak pointer.
 */
#include "iPad/UI/contacts/QRCodeGenerator.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/qr/QRCode.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {
using ui_text::L;

constexpr double kCodeSide = 700;
constexpr double kPictureSide = 80;

// Gives null for a missing contact picture or one without PNG data; the caller then draws the code
// without a picture.
ImagePtr toImage(const std::shared_ptr<NgnImage>& image) {
  if (!image) return nullptr;
  auto png = image->pngData();
  if (!png) return nullptr;
  return Image::fromData(std::vector<uint8_t>(png->begin(), png->end()));
}

// The single row of the action list. A screen of its own, not the chat's
// media list (that holds rows of other kinds), so it says its own name.
class QRCodeActions : public ViewController {
 public:
  explicit QRCodeActions(std::function<void()> save) : save_(std::move(save)) {}
  const char* className() const override { return "QRCodeActions"; }
  void viewDidLoad() override {
    auto button = std::make_shared<Button>(Rect(0, 0, 200, 44));
    button->setTitle(L("Save to Albums"));
    button->setTitleColor(Color{0, 0, 0, 1});
    // The handler carries its own copy of the function, so it does not refer back to this
    // controller.
    button->addTarget(ControlEvent::TouchUpInside, [save = save_](Control&) { save(); });
    view()->addSubview(button);
  }

 private:
  std::function<void()> save_;
};
}  // namespace

QRCodeGenerator::QRCodeGenerator(const std::string& nibName) : ViewController(nibName) { setTitle(L("My QR Code")); }

void QRCodeGenerator::viewDidLoad() {
  // The install code is handed to a friend, not the user's own code.
  if (isTulvexInstall_) {
    // The constructor has already set the title for the user's own code, before the mode could be
    // known, so the install title replaces it here.
    setTitle(L("Tell a Friend"));
    navigationItem().setTitle(title());
  }
  view()->setBackgroundColor(Color{1, 1, 1, 1});
  _imageView = std::make_shared<ImageView>(Rect(34, 50, kCodeSide, kCodeSide));
  lblText = std::make_shared<Label>(Rect(34, 750, kCodeSide, 40));
  lblText->setTextAlignment(TextAlignment::Center);
  view()->addSubview(_imageView);
  view()->addSubview(lblText);

  // Without an own identifier the text is just "Friend>", which a scanner reads as an add-me code
  // with nobody to look up.
  codeText_ = isTulvexInstall_ ? std::string(kInstallAddress)
                               : contacts::addMeCodeText(NgnEngine::getInstance()->zevriID().value_or(""));
  platform::log::linef("QR code text: %s", codeText_.c_str());

  ImagePtr picture;
  if (isTulvexInstall_) {
    picture = Image::named("Icon-80");
  } else if (auto me = NgnEngine::getInstance()->myContact()) {
    // The user's picture is brought to 80 x 80 here; the bundled icon is drawn at the size it has.
    if (auto avatar = toImage(me->getLocalAvatar())) picture = avatar->scaledTo({kPictureSide, kPictureSide});
  }
  ImagePtr code = platform::qr::writeQRCode(codeText_, static_cast<int>(kCodeSide));
  if (code && picture) {
    // Centred on the image view as it is at load time.
    const Size box = _imageView->bounds().size;
    const Size p = picture->size();
    // An 80-wide picture on the 700-wide view starts at (700 - 80) / 2 = 310. The view's numbers
    // fit the code because both are made with `kCodeSide`.
    code = platform::qr::drawPictureOver(*code, *picture,
                                         Rect((box.width - p.width) / 2, (box.height - p.height) / 2, p.width, p.height));
  }
  _imageView->setImage(code);
  _imageView->setContentMode(ContentMode::ScaleToFill);

  lblText->setText(isTulvexInstall_ ? L("Scan the QRCode above to install Tulvex")
                                    : L("Scan the QRCode above to add me on Tulvex"));

  _imageView->setUserInteractionEnabled(true);
  // The handlers below capture a plain `this`. `alive_` goes with the screen, so a failed lock
  // tells them not to touch it.
  auto weak = std::weak_ptr<bool>(alive_);
  _imageView->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this, weak](GestureRecognizer&) {
    if (weak.lock()) showActions();
  }));
  navigationItem().setRightBarButtonItem(BarButtonItem::system(BarButtonItem::SystemItem::Action, [this, weak](auto&) {
    if (weak.lock()) showActions();
  }));
}

// `viewDidLoad` sets portrait frames only, so the current orientation is applied before the screen
// shows.
void QRCodeGenerator::viewWillAppear(bool) { layoutFor(interfaceOrientation()); }

void QRCodeGenerator::willRotateToInterfaceOrientation(Orientation o, double) {
  layoutFor(o);
  // The popover was placed for the old orientation and would point to the wrong spot after the
  // turn.
  if (popoverController && popoverController->isPopoverVisible()) popoverController->dismiss(false);
}

// Before platform version 8 the platform keeps the screen's portrait bounds
// as the interface turns: the view stays 768 points wide in landscape, and
// the landscape frames would put the code past its right edge.
bool QRCodeGenerator::laysOutWide(Orientation o) {
  return isLandscape(o) && Application::shared().systemVersionNumber() >= 8;
}

void QRCodeGenerator::layoutFor(Orientation o) {
  // A turn can be reported before the view has loaded, when there is nothing to place.
  if (!_imageView) return;
  const bool wide = laysOutWide(o);
  _imageView->setFrame(wide ? Rect(212, 20, 600, 600) : Rect(34, 50, 700, 700));
  // The label keeps its x and height; it spans the view so its centred
  // text stays under the code in both orientations.
  Rect label = lblText->frame();
  label.origin.y = wide ? 600 : 750;
  // With x at 34 the label is 1024 - 68 = 956 wide in landscape and 768 - 68 = 700 in portrait.
  label.size.width = std::max(0.0, (wide ? 1024.0 : 768.0) - 2 * label.origin.x);
  lblText->setFrame(label);
}

void QRCodeGenerator::showActions() {
  // The pointer is replaced below, so a popover still open has to be closed while it can be
  // reached.
  if (popoverController && popoverController->isPopoverVisible()) popoverController->dismiss(false);
  auto weak = std::weak_ptr<bool>(alive_);
  auto content = std::make_shared<QRCodeActions>([this, weak] {
    if (weak.lock()) saveToPhoto();
  });
  popoverController = std::make_shared<PopoverController>(content);
  popoverController->setPopoverContentSize({200, 44});
  // At the action button, which is as far right as the view is wide.
  const double x = laysOutWide(interfaceOrientation()) ? 830 : 650;
  // The rect is 140 high, so its lower edge, where the upward arrow points, lies at y 55 from
  // version 7 on and at 0 before.
  const double y = Application::shared().systemVersionNumber() >= 7 ? -85 : -140;
  popoverController->presentFromRect(Rect(x, y, 200, 140), view(), PopoverArrow::Up, true);
}

void QRCodeGenerator::saveToPhoto() {
  if (popoverController) popoverController->dismiss(true);
  // The sheet is made on the first save and reused by later ones; `savedToPhoto` closes it.
  if (!actionSheet)
    actionSheet = std::make_shared<ActionSheet>(L("Processing, please wait......"), nullptr, std::string(), std::string());
  actionSheet->showInView(view());

  // Taken on the main thread so that the worker never reads the view. A null image still goes
  // through the queue and ends in the failure message.
  ImagePtr image = _imageView ? _imageView->image() : nullptr;
  auto weak = std::weak_ptr<bool>(alive_);
  const std::string name = isTulvexInstall_ ? "TulvexInstallQRCode.png" : "MyQRCode.png";
  platform::dispatch::globalAsync([this, weak, image, name] {
    bool ok = false;
    if (image) {
      // The overloads taking an error code keep file system errors from being thrown on the queue.
      std::error_code ec;
      auto dir = std::filesystem::temp_directory_path(ec) / ("itulvex-qr-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir, ec);
      const auto file = dir / name;
      // The album is asked only when the PNG was written; either step failing gives the same
      // failure message.
      ok = writePng(*image, file) && platform::album::saveImage(file);
      std::filesystem::remove_all(dir, ec);
    }
    // Views may be touched on the main thread only, and the screen may have gone during the write,
    // so it is checked again there.
    platform::dispatch::mainAsync([this, weak, ok] {
      if (weak.lock()) savedToPhoto(ok);
    });
  });
}

void QRCodeGenerator::savedToPhoto(bool ok) {
  if (actionSheet) actionSheet->dismissWithClickedButtonIndex(-1, true);
  alert_ = std::make_shared<AlertView>(L("Save image"), ok ? L("Successful to save image!") : L("Failed to save image!"),
                                       nullptr, L("OK"));
  alert_->show();
}
