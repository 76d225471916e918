#include "iPad/UI/app/IntroducViewController.h"

#include <algorithm>

#include <utility>

#include "engine/services/impl/NgnScreenUtils.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "platform/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"

using namespace platform::ui;

namespace {

constexpr double kFade = 0.2;
constexpr double kMirrorHeight = 45;

std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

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
  introDucView->setDelegate(this);
  introDucView->InitContent(bounds);
  view()->addSubview(introDucView);
  introDucView->setFrame(bounds);
}

void IntroducViewController::willRotateToInterfaceOrientation(Orientation to, double) {
  // A device lying flat counts as portrait.
  Rect full = isLandscape(to) ? Rect(0, 0, 1024, 768) : Rect(0, 0, 768, 1024);
  if (_window) _window->setFrame(full);
  view()->setFrame(full);
  buildPager(full);
}

void IntroducViewController::show() {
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
  if (auto done = std::exchange(finishBlock, nullptr)) {
    // Keep this controller alive while the completion replaces it.
    auto self = shared_from_this();
    done();
    restoreTabBar();
    return;
  }
  if (!_window || _window->rootViewController() != this) return;
  auto self = std::static_pointer_cast<IntroducViewController>(shared_from_this());
  View::animate(kFade, [this] { view()->setAlpha(0); },
                [self, window = std::weak_ptr<View>(_window->weak_from_this())](bool) {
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
  double shift = portrait ? 0.04 : 0.025;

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
  subtitle->sizeToFit();
  subtitle->setCenter(Point{0.5 * w - shift * subtitle->frame().size.width, 90});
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
  titleFrame.size.height = std::max(titleFrame.size.height, title->sizeThatFits({titleFrame.size.width, 0}).height);
  title->setFrame(titleFrame);
  title->setCenter(Point{0.5 * w - shift * title->frame().size.width, 30});
  page.addSubview(title);

  auto picture = std::make_shared<ImageView>(
      portrait ? Rect(0.1 * w, 0.1 * h, 0.6 * w, 0.8 * w) : Rect(0.1 * w, 0.1 * h, 0.3 * w, 0.7 * w));
  picture->setImage(Image::named(Images[i]));
  picture->setContentMode(ContentMode::ScaleAspectFit);
  double pw = picture->frame().size.width;
  double centreY = page.frame().size.height / 2 - 60;
  picture->setCenter(Point{portrait ? 0.5 * w - 0.02 * pw : 0.5 * w - 0.015 * pw - 6.5, centreY});
  page.addSubview(picture);

  auto mirror = std::make_shared<ImageView>(portrait ? Rect(0.1 * w, 0.1 * h + 40, 0.6 * w, 0.8 * w)
                                                     : Rect(0.1 * w, 0.1 * h + 40, 0.4 * w, 0.7128 * w));
  mirror->setImage(Image::named(Images[i]));
  mirror->setContentMode(ContentMode::ScaleToFill);
  reflectImage(*mirror, page.frame());
  page.addSubview(mirror);
}

ImageView& IntroducViewController::reflectImage(ImageView& v, Rect pageFrame) {
  v.setUserInteractionEnabled(false);
  Size size = v.bounds().size;
  // The lower edge of the picture, upside down: this platform's images turn
  // but are not masked, so the fade comes from the view's alpha alone.
  if (size.width > 0 && v.image()) v.setImage(v.image()->withOrientation(Image::Orientation::DownMirrored));
  v.setAlpha(0.4);
  Rect f = v.frame();
  double W = pageFrame.size.width, H = pageFrame.size.height;
  if (W < H)
    v.setFrame(Rect((W - f.size.width) * 0.5 - f.size.width * 0.015 - 3.25, size.height + f.origin.y + 5, f.size.width,
                    kMirrorHeight));
  else
    v.setFrame(Rect(f.origin.x + f.size.width * 0.5 + 40, size.height - 198, f.size.width * 0.75, kMirrorHeight));
  return v;
}

void IntroducViewController::onDoneButtonPressed() {
  Application::shared().setStatusBarHidden(false, false);
  hide();
}
