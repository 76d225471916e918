/*
 * Backs the picture and video screens with one shared base that supplies the Action button, the
 * pop-over behind it, forwarding and the save sheet. The button appears once there is something to
 * show; its list calls back through ActionDelegate, and each handler with work to do closes the
 * pop-over first. A picture passes through setImage, which builds the views, then applyZoomLimits
 * and centerScrollViewContents, which fit and centre it again after a size change. A video gets
 * its player in setMediaUrl, and appearing and disappearing start and stop it. Work that finishes
 * later holds the viewer weakly, since it may be closed by then.
 */
#include "iPad/UI/chat/ChatMediaViewers.h"

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ForwardPicker.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/social/SocialCompose.h"
#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// The error_code form keeps an unreadable path from throwing: it counts as absent, as do an empty
// path and a directory.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// A "file://" address or a plain path.
std::string pathOf(const std::string& url) {
  constexpr char kScheme[] = "file://";
  return url.rfind(kScheme, 0) == 0 ? url.substr(sizeof kScheme - 1) : url;
}

bool landscapeNow() { return isLandscape(Application::shared().statusBarOrientation()); }

double systemVersion() { return Application::shared().systemVersionNumber(); }

}  // namespace

// ---- Shared: action list, forwarding, saving ---------------------------------

void ChatMediaViewer::installActionItem() {
  // Setting the right item replaces the previous one, so calling this again for a new picture does
  // not add a second button.
  navigationItem().setRightBarButtonItem(
      BarButtonItem::system(BarButtonItem::SystemItem::Action, [this](BarButtonItem&) { actionShare(); }));
}

// Only hides the pop-over; the object stays in popoverController_ until showActionBar replaces it.
void ChatMediaViewer::closePopover() {
  if (popoverController_ && popoverController_->isPopoverVisible()) popoverController_->dismiss(true);
}

// Builds a new list and pop-over on each call. The old one goes without animation, because its
// successor is presented in the same turn.
void ChatMediaViewer::showActionBar() {
  if (popoverController_) popoverController_->dismiss(false);
  popoverController_.reset();
  auto list = std::make_shared<SelectedActionViewController>();
  list->setDelegate(this);
  list->setUseShare(false);
  popoverController_ = std::make_shared<PopoverController>(list);
  popoverController_->setDelegate(this);
  popoverController_->setPopoverContentSize(Size{200, 86});
  double x = landscapeNow() ? 830 : 650;
  // The arrow points up, so the list hangs from the lower edge of this rectangle: -125 + 176 = 51
  // points down the view from system 7 on, -155 + 176 = 21 before it.
  double y = systemVersion() >= 7 ? -125 : -155;
  popoverController_->presentFromRect(Rect(x, y, 200, 176), view(), PopoverArrow::Up, true);
}

ChatMediaViewer::~ChatMediaViewer() = default;

// The picker forwards over this viewer; one contact is confirmed here.
void ChatMediaViewer::forward() {
  closePopover();
  // Without a message there is nothing to forward; the tap then just closes the list.
  if (!smsEvent_) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The callback may come after the viewer is gone, so it touches this only once the weak pointer
  // has locked. The member keeps the picker alive after this method returns.
  forwardPicker_ = std::make_shared<chat::ForwardPicker>(*this, smsEvent_,
                                                         [weak, this](const std::shared_ptr<NgnContact>& contact) {
                                                           if (weak.lock()) confirmForward(contact);
                                                         });
  forwardPicker_->present();
}

// Forwards to one contact that was already chosen, without opening the picker; the confirmation
// takes the same confirmForward path as in forward().
void ChatMediaViewer::shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>& contact) {
  platform::log::line("shouldContinueAfterClickContact");
  if (!contact || !smsEvent_) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  chat::forwardToContacts(*this, smsEvent_, {contact}, [weak, this](const std::shared_ptr<NgnContact>& c) {
    if (weak.lock()) confirmForward(c);
  });
}

void ChatMediaViewer::dismissContactView() {
  platform::log::line("dismissContactView");
  if (presentedViewController()) dismissViewController(true);
}

// The title and both outcome texts are keys, localized here when the alert is made, so callers
// pass them untranslated. The sheet is made once and reused by later saves.
void ChatMediaViewer::saveWithSheet(std::function<bool()> save, std::string title, std::string success,
                                    std::string failure) {
  if (!actionSheet_) actionSheet_ = std::make_shared<ActionSheet>(L("Processing, please wait......"), nullptr, "", "");
  actionSheet_->showInView(view());
  std::weak_ptr<ViewController> weak = weak_from_this();
  // Posted rather than called directly: save() blocks the main thread, and the sheet needs this
  // turn to end before it can be drawn.
  platform::dispatch::mainAsync([weak, this, save = std::move(save), title, success, failure] {
    // Runs before the viewer is checked, so a save already asked for completes even if the viewer
    // has closed; only the sheet and the alert are then dropped. For this reason save must capture
    // its own copies and never the viewer.
    bool ok = save();
    if (!weak.lock()) return;
    actionSheet_->dismissWithClickedButtonIndex(0, true);
    auto alert = std::make_shared<AlertView>(L(title), L(ok ? success : failure), nullptr, L("OK"));
    alert->show();
  });
}

// ---- Picture viewer ------------------------------------------------------------

ChatImageViewController::ChatImageViewController() { setTitle(L("Photo")); }

// The view is not loaded yet, so setImage merely stores the picture here; viewDidLoad calls it
// again to build the views.
std::shared_ptr<ChatImageViewController> ChatImageViewController::initWithImage(ImagePtr picture) {
  auto viewer = std::make_shared<ChatImageViewController>();
  viewer->setImage(std::move(picture));
  return viewer;
}

// Stores the picture, and builds views only when the view is loaded and the picture is not null.
// Taking it by value lets callers pass image_ itself, as viewDidLoad and the rotation do: the copy
// is made before the member is overwritten. The zoom is left at 1, so a caller that shows the
// picture follows with applyZoomLimits.
void ChatImageViewController::setImage(ImagePtr picture) {
  image_ = std::move(picture);
  if (!isViewLoaded() || !image_) return;
  if (!scrollView_) {
    scrollView_ = make<ScrollView>(view()->bounds());
    scrollView_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    scrollView_->setBackgroundColor(Color::black());
    view()->addSubview(scrollView_);
  }
  if (imageView_) imageView_->removeFromSuperview();
  // Fresh at zoom 1 so that the picture's own size is the content size.
  scrollView_->setZoomScale(1);
  Size size = image_->size();
  imageView_ = make<ImageView>(Rect(0, 0, size.width, size.height));
  imageView_->setImage(image_);
  imageView_->setUserInteractionEnabled(true);
  scrollView_->addSubview(imageView_);
  scrollView_->setContentSize(size);
  scrollView_->setDelegate(this);
  auto doubleTap = std::make_shared<TapGestureRecognizer>();
  doubleTap->numberOfTapsRequired = 2;
  doubleTap->numberOfTouchesRequired = 1;
  // The point is taken in the image view, thus in the picture's own coordinates whatever the zoom,
  // which is what handleDoubleTap expects.
  doubleTap->addTarget([this](GestureRecognizer& g) {
    if (g.state() == GestureRecognizer::State::Ended) handleDoubleTap(g.locationInView(imageView_.get()));
  });
  scrollView_->addGestureRecognizer(doubleTap);
  centerScrollViewContents();
  installActionItem();
}

void ChatImageViewController::loadWholePictureLater(const std::string& file) {
  // Forces the view to load now, so that viewDidLoad puts up the reduced picture first and the
  // label is added above it.
  view();
  if (!loading_) {
    loading_ = make<Label>(Rect(0, 0, view()->bounds().width(), 36));
    loading_->setAutoresizingMask(autoresizing::FlexibleWidth);
    loading_->setTextAlignment(TextAlignment::Center);
    loading_->setTextColor(Color::whiteColor());
    loading_->setBackgroundColor(Color::white(0, 0.6));
    view()->addSubview(loading_);
  }
  loading_->setText(L("Opening the whole picture..."));
  loading_->setHidden(false);
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The worker carries just the weak pointer and the path. The pointer is locked on the main
  // thread alone, so the worker can neither touch the views nor become the last owner of the
  // viewer.
  platform::dispatch::globalAsync([weak, file] {
    ImagePtr whole = Image::fromFile(file);
    platform::dispatch::mainAsync([weak, whole] {
      auto self = std::static_pointer_cast<ChatImageViewController>(weak.lock());
      if (!self) return;
      // On failure the label stays up with the message, and whatever was shown before remains.
      if (!whole) {
        self->loading_->setText(L("The whole picture cannot be read."));
        return;
      }
      self->loading_->setHidden(true);
      self->setImage(whole);
      // The whole picture has a different size from the reduced one, so the old limits no longer
      // fit it.
      self->applyZoomLimits();
      // If nothing was shown before, setImage has just added the scroll view on top of the label;
      // the label is reused by a later load and must lie above it.
      self->view()->bringSubviewToFront(self->loading_.get());
    });
  });
}

void ChatImageViewController::viewDidLoad() {
  ChatMediaViewer::viewDidLoad();
  view()->setBackgroundColor(Color::black());
  setImage(image_);
}

// Resets the zoom to the fitting scale. A 2000 x 1000 picture in a 1000 x 700 view gives min(1,
// 0.5, 0.7) = 0.5; a 400 x 300 one gives min(1, 2.5, 2.33) = 1. A picture with an empty side is
// left alone, as it would divide by zero.
void ChatImageViewController::applyZoomLimits() {
  if (!scrollView_ || !image_) return;
  Size content = image_->size();
  Size frame = scrollView_->bounds().size;
  if (content.width <= 0 || content.height <= 0) return;
  // A picture smaller than the screen opens at its own size; a larger one fits.
  double minimum = std::min({1.0, frame.width / content.width, frame.height / content.height});
  scrollView_->setMinimumZoomScale(minimum);
  scrollView_->setMaximumZoomScale(kMaximumZoom);
  scrollView_->setZoomScale(minimum);
  centerScrollViewContents();
}

void ChatImageViewController::viewWillAppear(bool animated) {
  ChatMediaViewer::viewWillAppear(animated);
  applyZoomLimits();
}

void ChatImageViewController::viewDidLayoutSubviews() {
  ChatMediaViewer::viewDidLayoutSubviews();
  // The bars settle the view's size after it appeared: fit to the final size.
  if (scrollView_ && scrollView_->bounds().size != laidOutSize_) {
    // Remembered so that layout passes without a size change do not throw away the zoom the user
    // has chosen.
    laidOutSize_ = scrollView_->bounds().size;
    applyZoomLimits();
  }
}

// Centres each axis on which the picture is smaller than the view, and pins the other to 0 so that
// scrolling reaches its edge. In a 1000 x 700 view a picture zoomed to 1000 x 500 gets x = 0 and y
// = 100, hence the centre (500, 350). It runs on every zoom step through scrollViewDidZoom.
void ChatImageViewController::centerScrollViewContents() {
  if (!scrollView_ || !imageView_) return;
  Size bounds = scrollView_->bounds().size;
  Rect f = imageView_->frame();
  double x = bounds.width > f.width() ? (bounds.width - f.width()) / 2 : 0;
  double y = bounds.height > f.height() ? (bounds.height - f.height()) / 2 : 0;
  // Moved by its centre: the zoom is the image view's transform, and a new
  // frame would take the zoomed size for the picture's own.
  imageView_->setCenter({x + f.width() / 2, y + f.height() / 2});
}

void ChatImageViewController::handleDoubleTap(Point p) {
  if (!scrollView_) return;
  // Each double tap multiplies the zoom by 1.5 up to the maximum: 0.5 becomes 0.75, but 3 becomes
  // 4, not 4.5.
  double zoom = std::min(scrollView_->zoomScale() * kDoubleTapZoom, scrollView_->maximumZoomScale());
  Size b = scrollView_->bounds().size;
  // The part of the picture that fills the view at the new zoom: at 0.75 a 1000 x 700 view covers
  // about 1333 x 933 of it, centred on the tap.
  double w = b.width / zoom, h = b.height / zoom;
  scrollView_->zoomToRect(Rect(p.x - w / 2, p.y - h / 2, w, h), true);
}

// Older systems ask this method and newer ones the mask below; the two answers have to agree.
bool ChatImageViewController::shouldAutorotateToInterfaceOrientation(Orientation o) {
  return o != Orientation::PortraitUpsideDown;
}

unsigned ChatImageViewController::supportedInterfaceOrientations() { return OrientationMask::AllButUpsideDown; }

void ChatImageViewController::willRotateToInterfaceOrientation(Orientation, double) {
  // The pop-over is placed by orientation in showActionBar, so it would be in the wrong spot after
  // the turn.
  if (popoverController_ && popoverController_->isPopoverVisible()) popoverController_->dismiss(false);
  if (!isViewLoaded()) return;
  // The view starts under the navigation bar and turns with the window: the
  // new scroll view fills it and follows its size, so the picture is fitted
  // again once the turn has laid it out (viewDidLayoutSubviews).
  if (scrollView_) scrollView_->removeFromSuperview();
  scrollView_ = make<ScrollView>(view()->bounds());
  scrollView_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  scrollView_->setBackgroundColor(Color::black());
  view()->addSubview(scrollView_);
  // The old image view left the screen with the old scroll view; dropping it makes setImage start
  // afresh in the new one.
  imageView_.reset();
  setImage(image_);
  applyZoomLimits();
}

void ChatImageViewController::saveToPhoto() {
  closePopover();
  auto picture = image_;
  std::string file = imageURL_;
  saveWithSheet(
      [picture, file] {
        // The file is preferred because it goes to the album as it is, without being encoded
        // again.
        if (fileExists(file)) return platform::album::saveImage(file);
        if (!picture) return false;
        // A picture without its file goes in as a PNG of its own.
        auto tmp = std::filesystem::temp_directory_path() / "iTulvex-save.png";
        auto bytes = picture->pngData();
        FILE* f = std::fopen(tmp.c_str(), "wb");
        if (!f) return false;
        // A short write counts as failure. The next line calls fclose before it looks at ok, so
        // the file is closed in that case too.
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = std::fclose(f) == 0 && ok;  // a full disk may refuse only the last bytes, at the close
        ok = ok && platform::album::saveImage(tmp);
        std::error_code ec;
        // With the error code, a temporary file that cannot be removed neither throws nor turns a
        // successful save into a failure.
        std::filesystem::remove(tmp, ec);
        return ok;
      },
      "Save image", "Successful to save image!", "Failed to save image!");
}

void ChatImageViewController::shareToFacebook() {
  closePopover();
  chat::BaloonCell::shareFacebookWithImage(image_);
}

void ChatImageViewController::showAlertMessage(const std::string& message, const std::string& title) {
  auto alert = std::make_shared<AlertView>(title, message, nullptr, L("OK"));
  alert->show();
}

void ChatImageViewController::shareToTwitter() {
  closePopover();
  using platform::social::ServiceType;
  using Sheet = platform::social::SocialComposeViewController;
  auto sheet = Sheet::composeViewControllerForServiceType(ServiceType::Twitter);
  // A missing sheet is taken to mean that no account is set up, and the user is told so.
  if (!sheet) {
    showAlertMessage(
        L("There are no Twitter accounts configured. You can add or create a Twitter account in Settings."),
        L("No Twitter Accounts"));
    return;
  }
  sheet->setInitialText(L("Message from Tulvex"));
  if (image_) sheet->addImage(image_);
  std::weak_ptr<Sheet> weak = sheet;
  // The sheet stores this handler; a shared pointer in it would make the sheet keep itself alive.
  sheet->setCompletionHandler([weak](Sheet::Result r) {
    platform::log::line(r == Sheet::Result::Done ? "Success" : "ResultCancelled");
    if (auto s = weak.lock()) s->dismissViewController(true);
  });
  presentViewController(sheet, true);
}

void ChatImageViewController::sendEmail() {
  closePopover();
  auto mail = std::make_shared<MailComposeViewController>();
  mail->setSubject(L("Message from Tulvex"));
  mail->setMessageBody(L("This is image from Tulvex chat"), true);
  if (image_) mail->addAttachmentData(image_->pngData(), "image/png", "iTulvex");
  // Every outcome closes the composer, cancelling and failing included; a sent mail is merely
  // logged as well. The handler uses the composer it is given and captures nothing, so it forms no
  // ownership cycle.
  mail->setMailComposeDelegate([](MailComposeViewController& c, MailComposeViewController::Result r) {
    if (r == MailComposeViewController::Result::Sent) platform::log::line("It's away!");
    c.dismissViewController(true);
  });
  presentViewController(mail, true);
}

// The contact must not be null; one without a display name leaves the end of the text empty.
void ChatImageViewController::confirmForward(const std::shared_ptr<NgnContact>& contact) {
  ProgressOverlay::showSuccess(L("Forward sucessfully to") + " " + contact->displayName().value_or(""));
}

// ---- Video viewer ----------------------------------------------------------------

ChatVideoViewController::ChatVideoViewController() { setTitle(L("Video")); }

std::shared_ptr<ChatVideoViewController> ChatVideoViewController::initWithNSURL(const std::string& fileUrl) {
  auto viewer = std::make_shared<ChatVideoViewController>();
  viewer->setMediaUrl(fileUrl);
  return viewer;
}

// The address is kept even when no player can be made, since saveToPhoto falls back on it. The
// check needs the plain path, while the player gets the address as given. At most one player is
// built, and the Action button comes only with it.
void ChatVideoViewController::setMediaUrl(const std::string& fileUrl) {
  mediaUrl_ = fileUrl;
  std::string path = pathOf(fileUrl);
  if (!fileExists(path) || player_) return;
  // Asking for the view loads it, so with an existing file this happens before the viewer is
  // presented.
  Rect b = view()->bounds();
  player_ = std::make_shared<platform::video::MoviePlayerController>();
  player_->setContentURL(fileUrl);
  player_->controlStyle = platform::video::MoviePlayerController::ControlStyle::Embedded;
  View* shown = player_->view();
  shown->setFrame(Rect(0, 0, b.width(), b.height()));
  shown->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  view()->addSubview(player_->viewPtr());
  installActionItem();
}

void ChatVideoViewController::viewWillAppear(bool animated) {
  ChatMediaViewer::viewWillAppear(animated);
  // Records that the viewer started playback; a pause through the player's own controls does not
  // change it.
  playing_ = player_ != nullptr;
  if (player_) player_->play();
}

// Stops the player on leaving the screen, so that its sound does not go on behind another one;
// coming back starts it again through viewWillAppear.
void ChatVideoViewController::viewWillDisappear(bool animated) {
  ChatMediaViewer::viewWillDisappear(animated);
  playing_ = false;
  if (player_) player_->stop();
}

void ChatVideoViewController::done() { dismissViewController(true); }

void ChatVideoViewController::saveToPhoto() {
  closePopover();
  // A path set through setVideoURL wins; otherwise the played address is used, stripped of its
  // scheme because the album takes a file path. The lambda below copies the result and so does not
  // depend on the viewer.
  std::string file = videoURL_.empty() ? pathOf(mediaUrl_) : videoURL_;
  saveWithSheet([file] { return platform::album::saveVideo(file); }, "Save Video/Audio",
                "Successful to save Video/Audio!", "Failed to save Video/Audio!");
}

// Unlike the picture viewer, this names the contact by zevriId, in a toast inside the viewer that
// lasts 2 seconds.
void ChatVideoViewController::confirmForward(const std::shared_ptr<NgnContact>& contact) {
  Toast::show(L("Forward sucessfully to") + " " + contact->zevriId().value_or(""), 2.0, view());
}
