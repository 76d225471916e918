/*
 * Scans until the first code is read, then closes the screen and passes the text to a handler that
 * opens the fitting screen on the opener's navigation. Camera frames and chosen picture files go
 * through the same capture session, so both end in `firstResult`. `finished_` makes the first
 * result or Cancel final: later results, camera set-ups and file picks are ignored. A repeating
 * timer moves the scan line and holds the screen only weakly. The directory lookup runs on a
 * global queue, and its answer is shown on the main thread.
 */
#include "iPad/UI/contacts/QRCodeReaderViewController.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/QRCodeContentViewController.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "messaging/NgnFriendService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Application.h"
#include "platform/ui/Alert.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {
using ui_text::L;

// A null field reads as an empty string, so callers need to test for empty only.
std::string readerField(const platform::Value& record, const char* key) {
  const platform::Value& v = record[key];
  return v.isNull() ? std::string() : NgnStringUtils::objectToNSString(v);
}

// Shared by both layouts and the animation, so the line restarts exactly where the layout puts it.
constexpr double kLineTop = 110;
const Color kScanGreen{0.2, 0.8, 0.4, 1};

// Scanner screen geometry: portrait, landscape.
struct ScannerLayout {
  Rect cancel, frame, line;
  double labelX;
  Rect file;
};
const ScannerLayout kPortrait{
    {304, 800, 120, 40}, {34, 100, 700, 700}, {70, kLineTop, 620, 2}, 30, {234, 850, 300, 40}};
const ScannerLayout kLandscape{
    {432, 700, 120, 40}, {210, 100, 600, 600}, {230, kLineTop, 520, 2}, 200, {600, 700, 300, 40}};
}  // namespace

namespace contacts {

ImagePtr scanFramePicture() {
  if (auto named = Image::named("pick_bgScan")) return named;
  return Image::solid({700, 700}, Color{1, 1, 1, 0.08}, "pick_bgScan");
}

ImagePtr scanLinePicture() {
  if (auto named = Image::named("lineScan.png")) return named;
  return Image::solid({620, 2}, kScanGreen, "lineScan.png");
}

// Only the first record counts, and one without a "user_id" is treated like no record at all.
void showDetailContactView(const std::vector<platform::Value>& records, ViewController* parent) {
  if (records.empty() || readerField(records.front(), "user_id").empty()) {
    // Nothing to show a card for: say so instead of opening an empty card.
    auto alert = std::make_shared<AlertView>(L("Scan QR Code"), L("No Tulvex user was found for this QR code."),
                                             nullptr, L("OK"));
    alert->show();
    return;
  }
  const platform::Value& r = records.front();
  const std::string id = readerField(r, "user_id");
  auto* engine = NgnEngine::getInstance();
  std::shared_ptr<NgnContact> contact;
  // A friend's stored contact is preferred. If none is found, even for a friend, the contact is
  // built from the record's own fields.
  if (engine->getFriendService()->isMyFriendByUri(id)) contact = engine->getContactByPhoneNumber(id);
  if (!contact) contact = NgnContact::initWithZEVRIUser(id, std::string(), readerField(r, "name"), readerField(r, "email"),
                                                        readerField(r, "avatar"));
  auto card = std::make_shared<ContactDetailsController>("ContactDetails");
  card->setContact(contact);
  if (parent && parent->navigationController()) parent->navigationController()->pushViewController(card, true);
}

namespace {
// The overlay goes up before the request is queued and comes down when the answer arrives, even if
// the opener has gone by then; in that case no card or message is shown.
void filterContactbyText(const std::string& id, std::weak_ptr<ViewController> parent) {
  ProgressOverlay::show();
  platform::dispatch::globalAsync([id, parent] {
    const NgnWebReply reply = NgnWebServiceUtils::getUserList(id, 0, 1);
    const platform::Array* list = reply["contacts"].array();
    // A reply without a "contacts" array counts as no records and leads to the "not found"
    // message. The list is copied because `reply` ends with this block.
    std::vector<platform::Value> records = list ? *list : std::vector<platform::Value>{};
    platform::dispatch::mainAsync([records, parent] {
      ProgressOverlay::dismiss();
      auto p = parent.lock();
      if (p) showDetailContactView(records, p.get());
    });
  });
}
}  // namespace

void handleScannedQRText(const std::string& text, std::weak_ptr<ViewController> parent) {
  const ScannedQRText scanned = readScannedQRText(text);
  // Comes before the choice of kind, so links and plain texts vibrate too.
  NgnEngine::getInstance()->getSoundService()->vibrate();
  auto p = parent.lock();
  switch (scanned.kind) {
    case ScannedQRText::Kind::AddMe:
      // The kind comes from the first line but the identifier from the last usable one: "Friend>a"
      // followed by a line "Friend>b" looks up "b".
      if (scanned.identifier) {
        filterContactbyText(*scanned.identifier, parent);
      } else {
        // An add-me line without an identifier: never look up "".
        showDetailContactView({}, p.get());
      }
      break;
    case ScannedQRText::Kind::Link:
    case ScannedQRText::Kind::Text: {
      auto content = std::make_shared<QRCodeContentViewController>("QRCodeContentViewController");
      if (scanned.kind == ScannedQRText::Kind::Link)
        content->setStrURL(scanned.firstLine);
      else
        content->setStrTxtContent(scanned.firstLine);
      if (p && p->navigationController()) p->navigationController()->pushViewController(content, true);
      break;
    }
  }
}

}  // namespace contacts

QRCodeReaderViewController::QRCodeReaderViewController() = default;

// The timer repeats, so it is stopped here in case the screen goes without a result or Cancel.
QRCodeReaderViewController::~QRCodeReaderViewController() {
  if (timer) timer->invalidate();
}

void QRCodeReaderViewController::viewDidLoad() {
  view()->setBackgroundColor(Color{0.5, 0.5, 0.5, 1});
  view()->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  imageView = std::make_shared<ImageView>(contacts::scanFramePicture());
  line = std::make_shared<ImageView>(contacts::scanLinePicture());
  labIntroudction = std::make_shared<Label>(Rect(30, 40, 708, 50));
  labIntroudction->setText(L("Align the QR Code within the frame to scan!"));
  labIntroudction->setTextColor(Color{1, 1, 1, 1});
  labIntroudction->setTextAlignment(TextAlignment::Center);
  labIntroudction->setNumberOfLines(2);
  labIntroudction->setBackgroundColor(Color{0, 0, 0, 0});
  scanButton = std::make_shared<Button>(kPortrait.cancel);
  scanButton->setTitle("Cancel");
  scanButton->setTitleColor(Color{1, 1, 1, 1});
  scanButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { cancel(); }, this);
  view()->addSubview(imageView);
  view()->addSubview(line);
  view()->addSubview(labIntroudction);
  view()->addSubview(scanButton);
  fileButton = std::make_shared<Button>(kPortrait.file);
  fileButton->setTitle(L("Read a Picture File..."));
  fileButton->setTitleColor(Color{1, 1, 1, 1});
  fileButton->addTarget(ControlEvent::TouchUpInside, [this](Control&) { choosePicture(); }, this);
  // Stays hidden until `setUpCamera` knows whether there is a camera.
  fileButton->setHidden(true);
  view()->addSubview(fileButton);
  userName.clear();
}

void QRCodeReaderViewController::viewWillAppear(bool) {
  // The layout must come first: `restartLine` changes the line's frame and `setUpCamera` derives
  // the preview from the image view's frame.
  layoutFor(interfaceOrientation());
  restartLine();
  setUpCamera();
}

void QRCodeReaderViewController::willRotateToInterfaceOrientation(Orientation o, double) {
  layoutFor(o);
  restartLine();
  setUpCamera();
}

void QRCodeReaderViewController::layoutFor(Orientation o) {
  // A turn can be reported before the view has loaded; none of the views exist then.
  if (!imageView) return;
  // Before platform version 8 the platform keeps the screen's portrait
  // bounds as the interface turns: the view stays 768 points wide, and the
  // portrait geometry is the one that fills it.
  const bool wide = isLandscape(o) && Application::shared().systemVersionNumber() >= 8;
  const ScannerLayout& l = wide ? kLandscape : kPortrait;
  scanButton->setFrame(l.cancel);
  fileButton->setFrame(l.file);
  // Only x differs between the orientations; the label keeps its y, width and height.
  Rect label = labIntroudction->frame();
  label.origin.x = l.labelX;
  labIntroudction->setFrame(label);
  imageView->setFrame(l.frame);
  line->setFrame(l.line);
  // The preview sits 20 points inside the frame picture: in portrait (34, 100, 700, 700) becomes
  // (54, 120, 660, 660). On the first appearance there is no session yet, and `setUpCamera` sets
  // the same inset.
  if (session_) session_->preview()->setFrame(l.frame.insetBy(20, 20));
}

// Builds a new session at each appearance and turn. The old one is stopped and its preview taken
// out first, or previews would pile up in the view.
void QRCodeReaderViewController::setUpCamera() {
  if (finished_) return;
  if (session_) {
    session_->stop();
    session_->preview()->removeFromSuperview();
  }
  session_ = std::make_unique<platform::qr::QRCaptureReader>();
  // The screen owns the session, so a plain `this` is used; a shared pointer here would make the
  // two keep each other alive.
  session_->setResultHandler([this](const std::string& text) { firstResult(text); });
  session_->preview()->setFrame(imageView->frame().insetBy(20, 20));
  view()->insertSubview(session_->preview(), 0);  // below everything else
  // A failed start is only logged and the screen stays open. The file button and the instruction
  // follow `hasCamera`, not this result.
  if (!session_->start()) platform::log::line("QR scanner: the camera cannot film now");
  const bool camera = session_->hasCamera();
  fileButton->setHidden(camera);
  labIntroudction->setText(camera ? L("Align the QR Code within the frame to scan!")
                                  : L("There is no camera here: read a QR code from a picture file."));
}

void QRCodeReaderViewController::choosePicture() {
  if (finished_) return;
  auto chooser = std::make_shared<FileChooserController>(L("Choose a Picture"), platform::album::picturesFolder(),
                                                         std::vector<std::string>{".png", ".jpg", ".jpeg"});
  // The chooser's handler may run after the scanner has gone, so it holds the screen weakly. An
  // empty path is ignored.
  std::weak_ptr<ViewController> weak = weak_from_this();
  chooser->setChosenHandler([weak](const std::filesystem::path& file) {
    auto self = std::static_pointer_cast<QRCodeReaderViewController>(weak.lock());
    if (self && !file.empty()) self->readPictureFile(file);
  });
  presentViewController(chooser, true);
}

// Feeds the picture as if it were a camera frame, so a code found in it reaches `firstResult` and
// closes the screen. Returns false without an alert when scanning is over or no session was set
// up.
bool QRCodeReaderViewController::readPictureFile(const std::filesystem::path& file) {
  if (finished_ || !session_) return false;
  ImagePtr picture = Image::fromFile(file.string());
  // Frames count only while the session runs, and the start in `setUpCamera` may have failed.
  if (!session_->isRunning()) session_->start();
  if (picture && session_->feedFrame(picture)) return true;
  auto alert = std::make_shared<AlertView>(
      L("Scan QR Code"), picture ? L("No QR code was found in this picture.") : L("This file is not a picture."),
      nullptr, L("OK"));
  alert->show();
  return false;
}

void QRCodeReaderViewController::restartLine() {
  // With the old timer still running, two timers would step the same line and it would move too
  // fast.
  if (timer) timer->invalidate();
  num = 0;
  upOrdown = false;
  if (line) {
    Rect f = line->frame();
    f.origin.y = kLineTop;
    line->setFrame(f);
  }
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Every 20 ms the line takes one step. If the screen has gone, the tick stops the timer itself.
  timer = platform::Timer::scheduled(platform::milliseconds(20), true, [weak](platform::Timer& t) {
    auto self = std::static_pointer_cast<QRCodeReaderViewController>(weak.lock());
    if (!self) return t.invalidate();
    self->animation1();
  });
}

void QRCodeReaderViewController::animation1() {
  if (!line) return;
  Rect f = line->frame();
  if (!upOrdown) {
    ++num;
    // The turning point follows the line's width. In portrait, 620 + 60 = 680 is reached at `num`
    // 340, with y at 110 + 680 = 790, just above the frame's lower edge at 800. In landscape, 580
    // gives `num` 290 and y 690, with the edge at 700. One way down in portrait takes 340 x 20 ms
    // = 6.8 seconds.
    if (2 * num >= f.size.width + 60) upOrdown = true;
  } else {
    --num;
    if (num <= 0) upOrdown = false;
  }
  f.origin.y = kLineTop + 2 * num;
  line->setFrame(f);
}

void QRCodeReaderViewController::firstResult(const std::string& text) {
  if (finished_) return;
  // Set before the session stops and the screen closes, so a second code read meanwhile is
  // dropped.
  finished_ = true;
  userName = contacts::readScannedQRText(text).identifier.value_or("");
  session_->stop();
  auto self = std::static_pointer_cast<QRCodeReaderViewController>(shared_from_this());
  // The text is handled only once the screen has closed, so that what it opens appears on the
  // opener. `self` keeps the scanner alive until then.
  dismissViewController(true, [self, text] {
    if (self->timer) self->timer->invalidate();
    contacts::handleScannedQRText(text, self->mParentController);
  });
}

// Shares `finished_` with `firstResult`, so whichever comes first wins and a cancelled scan opens
// nothing.
void QRCodeReaderViewController::cancel() {
  if (finished_) return;
  finished_ = true;
  if (session_) session_->stop();
  auto self = std::static_pointer_cast<QRCodeReaderViewController>(shared_from_this());
  dismissViewController(true, [self] {
    if (self->timer) self->timer->invalidate();
  });
}
