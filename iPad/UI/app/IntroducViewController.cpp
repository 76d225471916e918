/*
 * Puts the introduction pager into a window, supplies its pages and decides what follows them.
 * Each appearance and each rotation goes through buildPager, which replaces the pager; during
 * InitContent the pager calls back Numofpages and introView, so the text and picture lists must be
 * filled by then, which viewDidLoad sees to. The finish button arrives at onDoneButtonPressed and
 * leads to hide, which runs the completion once or fades the pages out, with restoreTabBar as the
 * last word on the window's root.
 */
#include "iPad/UI/app/IntroducViewController.h"

#include <algorithm>

#include <utility>

#include "engine/services/impl/NgnScreenUtils.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;

namespace {

constexpr double kFade = 0.2;
// The reflection under a page's picture: its height, its gap to the
// picture and how strong it starts.
constexpr double kMirrorHeight = 60, kMirrorGap = 2, kMirrorAlpha = 0.35;

using ui_text::L;

Rect screenBounds() {
  NgnRect r = NgnScreenUtils::screenBounds();
  return Rect(r.x, r.y, r.size.width, r.size.height);
}

}  // namespace

std::shared_ptr<IntroducViewController> IntroducViewController::initWithBlock(std::function<void()> completion) {
  return std::make_shared<IntroducViewController>(std::move(completion));
}

IntroducViewController::IntroducViewController(std::function<void()> completion)
    : finishBlock(std::move(completion)) {
  setTitle("Welcome");
}

IntroducViewController::~IntroducViewController() {
  if (introDucView) introDucView->setDelegate(nullptr);
}

void IntroducViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (Images.empty()) SetUpIntroViewDataSource();
}

// The three lists run in parallel, indexed by page. introView checks the index against Images
// only, so a new page needs an entry in each list and a higher count in Numofpages.
void IntroducViewController::SetUpIntroViewDataSource() {
  Images = {"CreatMeeting1.png", "CreatMeeting2.png", "CreatMeeting3.png"};
  Titles = {"How to create your meeting", "How to create your meeting", "How to create your meeting"};
  Subtiles = {"Step 1: Add new contact to your contact list",
              "Step 2: Long click on contact to select meeting participant", "Step 3: Click \"Create\" button"};
}

void IntroducViewController::viewWillAppear(bool animated) {
  Application::shared().setStatusBarHidden(true, false);
  ViewController::viewWillAppear(animated);
  Rect bounds = screenBounds();
  view()->setFrame(bounds);
  buildPager(bounds);
}

void IntroducViewController::buildPager(Rect bounds) {
  if (introDucView) {
    introDucView->setDelegate(nullptr);
    introDucView->removeFromSuperview();
  }
  introDucView = IntroView::initWithFrame(bounds);
  // Must come before InitContent, which counts no pages without a delegate.
  introDucView->setDelegate(this);
  introDucView->InitContent(bounds);
  view()->addSubview(introDucView);
  introDucView->setFrame(bounds);
}

// Sizes the pages for the coming orientation from fixed measures, not from the current screen. The
// rebuilt pager starts at the first page again, whichever one was in view.
void IntroducViewController::willRotateToInterfaceOrientation(Orientation to, double) {
  // A device lying flat counts as portrait.
  Rect full = isLandscape(to) ? Rect(0, 0, 1024, 768) : Rect(0, 0, 768, 1024);
  if (_window) _window->setFrame(full);
  view()->setFrame(full);
  buildPager(full);
}

void IntroducViewController::show() {
  // Borrows the shell's window if there is one. Otherwise ownWindow_ is set, which is also how
  // restoreTabBar tells the two cases apart.
  if (!_window) {
    if (auto* shell = app::iTulvexAppDelegate::sharedInstance()) _window = shell->window();
    if (!_window) {
      ownWindow_ = std::make_shared<Window>();
      _window = ownWindow_.get();
    }
  }
  if (_window->rootViewController() == this) return;
  _window->setRootViewController(shared_from_this());
  view()->setAlpha(0);
  View::animate(kFade, [this] { view()->setAlpha(1.0); },
                [window = std::weak_ptr<View>(_window->weak_from_this())](bool) {
                  // The shell (and its window) may be gone by the end of the fade.
                  if (auto w = std::static_pointer_cast<Window>(window.lock())) w->makeKeyAndVisible();
                });
}

bool IntroducViewController::isShown() const {
  // Being the root is not enough: restoreTabBar hides an own window without replacing its root.
  return _window && _window->rootViewController() == this && _window->isVisible();
}

void IntroducViewController::restoreTabBar() {
  if (!_window) return;
  if (ownWindow_) {
    _window->hide();
    return;
  }
  if (auto* shell = app::iTulvexAppDelegate::sharedInstance())
    if (auto tabs = shell->tabBarController()) _window->setRootViewController(tabs);
}

void IntroducViewController::hide() {
  // Empties finishBlock before the call, so that a hide from inside the completion, or a later
  // one, cannot run it twice.
  if (auto done = std::exchange(finishBlock, nullptr)) {
    // Keep this controller alive while the completion replaces it.
    auto self = shared_from_this();
    done();
    // Comes after the completion, so in the shell's window the tab bar controller, if there is
    // one, replaces whatever root the completion set.
    restoreTabBar();
    return;
  }
  if (!_window || _window->rootViewController() != this) return;
  // Holds the controller through the fade: the animation uses a plain this, and restoreTabBar may
  // drop the window's reference to it.
  auto self = std::static_pointer_cast<IntroducViewController>(shared_from_this());
  View::animate(kFade, [this] { view()->setAlpha(0); },
                [self, window = std::weak_ptr<View>(_window->weak_from_this())](bool) {
                  // _window is a plain pointer, so restoreTabBar must not run once the window is
                  // gone.
                  if (window.expired()) return;  // the shell went away meanwhile
                  self->restoreTabBar();
                  if (auto* shell = app::iTulvexAppDelegate::sharedInstance())
                    if (auto* main = shell->window()) main->makeKeyAndVisible();
                });
}

int32_t IntroducViewController::Numofpages(IntroView&) { return 3; }

void IntroducViewController::introView(IntroView&, View& page, int index) {
  if (index < 0 || index >= static_cast<int>(Images.size())) return;
  auto i = static_cast<size_t>(index);
  double w = page.frame().size.width, h = page.frame().size.height;
  bool portrait = w < h;

  auto subtitle = std::make_shared<Label>(Rect(0, 0.05 * h, (portrait ? 0.8 : 0.5) * w, 60));
  subtitle->setText(L(Subtiles[i]));
  subtitle->setFont(Font::system(15));
  subtitle->setTextColor(Color::rgb(1, 1, 1));
  subtitle->setTextAlignment(TextAlignment::Center);
  subtitle->setNumberOfLines(2);
  subtitle->setAdjustsFontSizeToFitWidth(true);
  subtitle->setMinimumScaleFactor(0.5);
  subtitle->layer().cornerRadius = 6;
  subtitle->setClipsToBounds(true);
  subtitle->setBackgroundColor(Color::rgb255(26, 32, 31, 0));
  // Changes the label's size, so the centre is set only afterwards.
  subtitle->sizeToFit();
  // Title and caption are centred on the page (their widths once moved
  // them left by a share of their own width: a visible 25 points).
  subtitle->setCenter(Point{0.5 * w, 90});
  page.addSubview(subtitle);

  auto title = std::make_shared<Label>(Rect(0.1 * w, 0.7 * h, (portrait ? 0.8 : 0.5) * w, 26));
  title->setText(L(Titles[i]));
  title->setFont(Font::boldSystem(28));
  title->setTextColor(Color::rgb(1, 1, 1));
  title->setBackgroundColor(Color::clear());
  title->setTextAlignment(TextAlignment::Center);
  title->setNumberOfLines(2);
  title->setAdjustsFontSizeToFitWidth(true);
  title->setMinimumScaleFactor(0.5);
  // As high as its lines, so that no descender is cut off.
  Rect titleFrame = title->frame();
  // The 26 points are a minimum: a text that needs 34 gets 34, one that needs 20 keeps 26.
  titleFrame.size.height = std::max(titleFrame.size.height, title->sizeThatFits({titleFrame.size.width, 0}).height);
  title->setFrame(titleFrame);
  title->setCenter(Point{0.5 * w, 30});
  page.addSubview(title);

  // Both sides derive from the page's width: 460.8 by 614.4 on a 768 by 1024 page, 307.2 by 716.8
  // on a 1024 by 768 one.
  auto picture = std::make_shared<ImageView>(
      portrait ? Rect(0.1 * w, 0.1 * h, 0.6 * w, 0.8 * w) : Rect(0.1 * w, 0.1 * h, 0.3 * w, 0.7 * w));
  picture->setImage(Image::named(Images[i]));
  picture->setContentMode(ContentMode::ScaleAspectFit);
  double pw = picture->frame().size.width;
  double centreY = page.frame().size.height / 2 - 60;
  // Slightly left of the middle: x is about 374.8 on a page 768 wide in portrait, about 500.9 on
  // one 1024 wide in landscape.
  picture->setCenter(Point{portrait ? 0.5 * w - 0.02 * pw : 0.5 * w - 0.015 * pw - 6.5, centreY});
  page.addSubview(picture);

  auto mirror = std::make_shared<ImageView>();
  // Reads the picture's frame, so the picture must already be in its final place.
  reflectImage(*mirror, *picture);
  page.addSubview(mirror);
}

ImageView& IntroducViewController::reflectImage(ImageView& v, const ImageView& picture) {
  v.setUserInteractionEnabled(false);
  const ImagePtr& image = picture.image();
  const Size natural = image ? image->size() : Size{};
  const Rect f = picture.frame();
  // Without a picture, or with an empty size, the scale below would divide by zero or mean
  // nothing; the reflection becomes an empty strip instead.
  if (natural.width <= 0 || natural.height <= 0 || f.isEmpty()) {
    v.setImage(nullptr);
    v.setFrame(Rect(f.x(), f.maxY(), f.width(), 0));
    return v;
  }
  // Where the picture is drawn: fitted into its frame, centred.
  const double k = std::min(f.width() / natural.width, f.height() / natural.height);
  const Size shown{natural.width * k, natural.height * k};
  // A 400 by 300 image in a 460.8 by 614.4 frame centred at y 452 has k = 1.152 and is drawn 460.8
  // by 345.6, from y 279.2 to 624.8. The reflection then starts at 626.8, not at the frame's lower
  // edge.
  const Rect drawn(f.midX() - shown.width / 2, f.midY() - shown.height / 2, shown.width, shown.height);
  // The picture at its drawn size, upside down, its lower edge at the top
  // of the reflection; the view clips the rest and fades it into the page.
  v.setImage(image->scaledTo(shown)->withOrientation(Image::Orientation::DownMirrored));
  v.setContentMode(ContentMode::Top);
  v.setClipsToBounds(true);
  v.setAlpha(1);
  v.setVerticalFade(kMirrorAlpha, 0);
  v.setFrame(Rect(drawn.x(), drawn.maxY() + kMirrorGap, drawn.width(), kMirrorHeight));
  return v;
}

void IntroducViewController::onDoneButtonPressed() {
  // Undoes the hiding done in viewWillAppear.
  Application::shared().setStatusBarHidden(false, false);
  hide();
}
