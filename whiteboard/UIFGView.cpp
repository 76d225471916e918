/*
 * Shows a page's picture behind a drawing pad, and saves the page as a photo. The setters only
 * store what to show; downloadImage then takes the queued item, from the cache or through a fetch,
 * or falls back to a local file when there is no item. downLoadProcess reads and decodes the
 * bytes, which may happen off the main thread, and passes the result to install on the main
 * thread, where the pad and the view's frame change. mutex_ is not recursive and several of the
 * methods take it themselves, so values are copied out under it and the work is done after it is
 * released.
 */
#include "whiteboard/UIFGView.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "whiteboard/WhiteboardLimits.h"

using platform::ui::Rect;

UIFGView::UIFGView(Rect frame) : View(frame) {
  setBackgroundColor(platform::ui::Color::clear());
  setOpaque(false);
}

// Use this rather than the constructor, which leaves mainPad_ unset although other methods use it
// without a check. The pad gets a plain pointer back to the view as its delegate.
std::shared_ptr<UIFGView> UIFGView::create(Rect frame) {
  auto view = std::make_shared<UIFGView>(frame);
  view->mainPad_ = DrawingPad::create({0, 0, frame.width(), frame.height()});
  view->mainPad_->setContentMode(platform::ui::ContentMode::Redraw);
  view->mainPad_->setDrawwingDelegate(view.get());
  view->addSubview(view->mainPad_);
  return view;
}

// Accepts a bare file name only, so the result stays directly in the media folder. Two dots
// anywhere are refused, so even a..b.png gives nothing, and callers must handle that.
std::optional<std::filesystem::path> UIFGView::cachePath(const std::string& name) {
  if (name.empty() || name == "." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return std::nullopt;
  return FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/" + name);
}

void UIFGView::setFetches(std::shared_ptr<WhiteboardFetches> fetches) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetches_ = std::move(fetches);
}

// Setting nothing here makes the next downloadImage look for the local file instead.
void UIFGView::setDownloadItem(std::optional<DownloadQueue> item) {
  std::lock_guard<std::mutex> lock(mutex_);
  downloadItem_ = std::move(item);
}

void UIFGView::setCurrentDocId(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentDocId_ = id;
}

void UIFGView::setCurrentPageId(int page) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentPage_ = page;
}

platform::ui::ImagePtr UIFGView::bgImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bgImage_;
}

Rect UIFGView::bgImageRect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imageRect_;
}

// Can be called from any thread. Off the main thread the redraw is queued with a weak reference,
// so a view destroyed in the meantime is skipped.
void UIFGView::setNeedsDisplayInDispatch() {
  if (platform::dispatch::isMainThread()) {
    setNeedsDisplay();
    return;
  }
  std::weak_ptr<View> weak = weak_from_this();
  platform::dispatch::mainAsync([weak] {
    if (auto v = weak.lock()) v->setNeedsDisplay();
  });
}

void UIFGView::setBGImage(platform::ui::ImagePtr image, Rect rect) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bgImage_ = std::move(image);
    // The x of the given rectangle is ignored: a picture 800 wide in a view 1024 wide starts at
    // (1024 - 800) / 2 = 112, and one 1200 wide at -88. The y is pushed down to pictureTop_ when
    // it is smaller.
    imageRect_ = {(bounds().width() - rect.width()) * 0.5, std::max(rect.y(), pictureTop_), rect.width(),
                  rect.height()};
  }
  setNeedsDisplayInDispatch();
}

// Takes effect at the next setBGImage; a picture already in place does not move, and install does
// not use it.
void UIFGView::setPictureTop(double top) {
  std::lock_guard<std::mutex> lock(mutex_);
  pictureTop_ = top;
}

void UIFGView::releaseBGImage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bgImage_.reset();
  }
  mainPad_->releaseBGImage();
}

void UIFGView::downloadImage() {
  std::optional<DownloadQueue> item;
  std::shared_ptr<WhiteboardFetches> fetches;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A picture already fetched and still held is not loaded again. Once releaseBGImage has
    // dropped it, this test lets the load through.
    if (!needDownload_ && bgImage_) return;
    item = downloadItem_;
    fetches = fetches_;
  }
  if (item) {
    std::weak_ptr<View> weak = weak_from_this();
    DownloadQueue copy = *item;
    // The job holds its own copy of the item and only a weak reference to the view, so it may run
    // after the view has a new item or is gone.
    auto job = [weak, copy](const WhiteboardFetches::Fetch& fetch) {
      if (auto v = weak.lock()) static_cast<UIFGView*>(v.get())->downLoadProcess(copy, &fetch);
    };
    if (fetches) {
      // The name is cut to 80 characters for the label only; the job keeps the whole name.
      fetches->add("page picture " + copy.imageName.substr(0, 80), job);
    } else {
      downLoadProcess(copy, nullptr);  // the cache alone
    }
    return;
  }
  loadLocalImage();
}

void UIFGView::loadLocalImage() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!currentDocId_) return;
    // Document 7 at page 2 gives local_7_2. The document id becomes part of a file name, so
    // cachePath checks it too.
    name = "local_" + *currentDocId_ + "_" + std::to_string(currentPage_);
  }
  auto path = cachePath(name);
  if (!path || !FileUtils::isFileExist(*path)) return;
  auto image = platform::ui::Image::fromFile(path->string());
  // A file that does not decode gives a null picture and an empty rectangle, which clears the old
  // background.
  setBGImage(image, image ? Rect{0, 0, image->size().width, image->size().height} : Rect{});
  isUndo_ = false;
}

// A null fetch means the cache alone: without a cached file nothing is loaded. The picture name
// must pass cachePath before anything is read or requested.
void UIFGView::downLoadProcess(DownloadQueue item, const WhiteboardFetches::Fetch* fetch) {
  auto path = cachePath(item.imageName);
  if (!path) {
    platform::log::linef("whiteboard: picture name %s refused as a cache file", item.imageName.c_str());
    return;
  }
  // The picture's bytes, decoded once.
  std::string bytes;
  platform::ui::ImagePtr image;
  if (auto cached = platform::files::readAll(*path)) {
    platform::log::linef("File's already!");
    bytes = std::move(*cached);
    image = platform::ui::Image::fromData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } else {
    // exchange returns the old value, so of two overlapping calls only the first goes on to fetch;
    // the other returns without waiting.
    if (!fetch || downloading_.exchange(true)) return;
    needDownload_ = false;
    platform::log::linef("downloadImageInThread urlRequest %s", item.imageLink.c_str());
    NgnURLRequest request;
    request.url = item.imageLink;
    request.setValue("Content-Type", "text/xml; charset=utf-8");
    request.maxBodyBytes = wb::kMaxPictureBytes;
    auto body = fetch->get(request);
    // Cleared before the answer is examined, so an empty or undecodable one does not block later
    // attempts.
    downloading_ = false;
    if (!body || body->empty()) return;
    // Only pictures are cached: a wrong answer is fetched again next time.
    image = platform::ui::Image::fromData(std::vector<uint8_t>(body->begin(), body->end()));
    if (!image) return;
    if (platform::files::writeAtomically(*path, *body)) platform::log::linef("File's already save!");
    bytes = std::move(*body);
  }
  if (!image) return;
  // Kept at the size it is drawn: the full picture is not drawn again and
  // again, nor kept.
  platform::ui::Size drawn{double(item.imageWidth), double(item.imageHeight)};
  // Scales down only: 2000 by 1500 drawn at 800 by 600 is reduced, while 400 by 300 is kept as it
  // is. An item with a side below 1 skips scaling.
  if (drawn.width >= 1 && drawn.height >= 1 &&
      (image->size().width > drawn.width || image->size().height > drawn.height))
    image = image->scaledTo(drawn);
  // The pad is given the original bytes, not the reduced picture.
  auto picture = std::make_shared<WBPicture>(WBPicture{std::move(bytes)});
  std::weak_ptr<View> weak = weak_from_this();
  platform::dispatch::mainAsync([weak, item, image, picture] {
    if (auto v = weak.lock()) static_cast<UIFGView*>(v.get())->install(item, image, picture);
  });
}

// Runs on the main thread, since it changes views. The item's own position is used as it stands,
// without the centring of setBGImage.
void UIFGView::install(const DownloadQueue& item, platform::ui::ImagePtr image, std::shared_ptr<WBPicture> bytes) {
  Rect frame{double(item.imageX), double(item.imageY), double(item.imageWidth), double(item.imageHeight)};
  mainPad_->addImagePath(std::move(bytes), frame, item.isBackGround, 0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bgImage_ = image;
    imageRect_ = frame;
  }
  isUndo_ = false;
  // The view grows to hold the picture but does not shrink: 1024 by 700 with an item of 800 by
  // 1400 becomes 1024 by 1400.
  Rect f = this->frame();
  if (item.imageWidth > f.width()) f.size.width = item.imageWidth;
  if (item.imageHeight > f.height()) f.size.height = item.imageHeight;
  if (!(f == this->frame())) setFrame(f);
  setNeedsDisplay();
  ++installed_;
}

void UIFGView::redrawAll() {
  // Has to come first: with bgImage_ still held, downloadImage could return without loading.
  releaseBGImage();
  downloadImage();
  setNeedsDisplayInDispatch();
  mainPad_->setNeedsDisplayDispatch();
}

void UIFGView::endImageEdit() {
  if (delegate_) delegate_->endImageEdit();
  mainPad_->setIsEditImageMode(false);
}

void UIFGView::movingBacground(int x, int y) {
  imageRect_.origin = {double(x), double(y)};
  setNeedsDisplayInDispatch();
}
void UIFGView::undoBacground() {
  isUndo_ = true;
  setNeedsDisplayInDispatch();
}
void UIFGView::redoBackground() {
  isUndo_ = false;
  setNeedsDisplayInDispatch();
}

void UIFGView::draw(platform::ui::GraphicsContext& g, const Rect& /*bounds*/) const {
  // At its own place and size: stretched over the whole view a page was
  // distorted and its top hidden under the tool row.
  auto image = bgImage();
  // Both getters take mutex_, so drawing must not be started while it is held.
  if (image) g.drawImage(*image, bgImageRect());
}

platform::ui::ImagePtr UIFGView::captureAsShown() {
  // Switched off again before the result is checked, so a failed snapshot does not leave the pad
  // in capturing mode.
  mainPad_->setCapturing(true);
  auto page = platform::ui::snapshot(*this);
  mainPad_->setCapturing(false);
  if (!page) return nullptr;
  platform::ui::Size screen = platform::ui::Screen::bounds().size;
  // Where this view is on the screen (scrolled, zoomed, centred on a narrow
  // screen), so that the picture matches what the person sees.
  Rect shown = convertRect(bounds(), nullptr);
  // A white view the size of the screen, with the page laid at its on-screen place, so the photo
  // has the screen's size rather than the page's.
  auto holder = std::make_shared<platform::ui::View>(Rect{0, 0, screen.width, screen.height});
  holder->setBackgroundColor(platform::ui::Color::whiteColor());
  auto image = std::make_shared<platform::ui::ImageView>(shown);
  image->setContentMode(platform::ui::ContentMode::ScaleToFill);
  image->setImage(page);
  holder->addSubview(image);
  return platform::ui::snapshot(*holder);
}

bool UIFGView::savePhoto(std::string* failure) {
  // Logs the reason, hands it to the caller if asked for, and returns false so that each failure
  // is a single return.
  auto fail = [failure](std::string why) {
    platform::log::linef("whiteboard: the page is not saved: %s", why.c_str());
    if (failure) *failure = std::move(why);
    return false;
  };
  auto picture = captureAsShown();
  if (!picture) return fail("the page could not be drawn");
  // Written in a folder of this process's first: the album keeps the name.
  std::error_code ec;
  // The process id keeps two running processes from sharing, and removing, the same folder.
  auto folder = std::filesystem::temp_directory_path(ec) / ("itulvex-page-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("no folder for the picture: " + ec.message());
  auto file = folder / "whiteboard-page.png";
  if (!platform::ui::writePng(*picture, file)) return fail("the picture could not be written to " + folder.string());
  std::string why;
  bool saved = platform::album::saveImage(file, &why);
  // The result in ec is not looked at: a folder that cannot be removed does not turn a saved photo
  // into a failure.
  std::filesystem::remove_all(folder, ec);
  return saved ? true : fail(why);
}

platform::ui::View* UIFGView::hitTest(Point p) {
  // While touches are held, neither this view nor the pad inside it is offered as a target. With
  // no touchesHeld_ set, the normal search runs.
  if (touchesHeld_ && touchesHeld_()) return nullptr;
  return View::hitTest(p);
}
