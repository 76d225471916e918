/*
 * Shows a row of full-width pages, each a picture with two texts, that can turn by themselves. The
 * scroll offset decides which page is current, and the page control follows it. A repeating timer
 * moves the offset until the user drags or uses the page control, or the view goes away.
 * startScrolling has to come after the view is loaded, since with fewer than two page views it
 * starts no timer.
 */
#include "iPad/UI/meetings/MeetingGuide.h"

#include <algorithm>
#include <cmath>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// Room under the description for the page indicator and the close button.
constexpr double kIndicatorOffset = 96;
// Both offsets count up from the bottom edge: the indicator spans 96 to 76 and the 44-point button
// 64 to 20, so 12 points stay free between them.
constexpr double kCloseOffset = 64;
constexpr double kMargin = 20;

}  // namespace

MeetingGuide::MeetingGuide(std::vector<Page> pages) : ViewController("MCUpageViewController"), pages_(std::move(pages)) {}

MeetingGuide::~MeetingGuide() { stopScrolling(); }

void MeetingGuide::viewDidLoad() {
  ViewController::viewDidLoad();
  View* root = view();
  root->setBackgroundColor(Color::black());
  scrollView_ = std::make_shared<ScrollView>(root->bounds());
  scrollView_->setPagingEnabled(true);
  scrollView_->setDelegate(this);
  root->addSubview(scrollView_);
  for (const Page& page : pages_) {
    auto pageView = std::make_shared<View>(Rect());
    auto picture = std::make_shared<ImageView>(Image::named(page.picture));
    picture->setContentMode(ContentMode::ScaleAspectFit);
    auto subTitle = std::make_shared<Label>(Rect());
    subTitle->setText(L(page.subTitle));
    subTitle->setFont(Font::named("Helvetica-Bold", 17));
    subTitle->setTextColor(Color::whiteColor());
    subTitle->setNumberOfLines(1);
    subTitle->setTextAlignment(TextAlignment::Center);
    auto description = std::make_shared<Label>(Rect());
    description->setText(L(page.description));
    description->setFont(Font::named("Helvetica", 15));
    description->setTextColor(Color::whiteColor());
    description->setNumberOfLines(2);
    description->setTextAlignment(TextAlignment::Center);
    pageView->addSubview(picture);
    pageView->addSubview(subTitle);
    pageView->addSubview(description);
    // These raw pointers share their index with pageViews_, and layoutPages relies on that; the
    // views themselves are handed to the page view, so they have to stay in it.
    pictures.push_back(picture.get());
    subTitles.push_back(subTitle.get());
    descriptions.push_back(description.get());
    scrollView_->addSubview(pageView);
    pageViews_.push_back(pageView);
  }
  pageControl_ = std::make_shared<PageControl>(Rect());
  pageControl_->setNumberOfPages(int(pages_.size()));
  pageControl_->setCurrentPage(0);
  // A click beside the dots or an arrow key turns to the page they show,
  // and the pages then stay where the user put them.
  std::weak_ptr<ViewController> weakGuide = weak_from_this();
  // The weak pointer keeps the control, which the guide owns, from owning the guide in return.
  pageControl_->addTarget(ControlEvent::ValueChanged, [weakGuide](Control&) {
    auto keep = weakGuide.lock();
    if (!keep) return;
    auto* guide = static_cast<MeetingGuide*>(keep.get());
    // Stopped before moving, or the next tick would turn away from the page just chosen.
    guide->stopScrolling();
    const double width = guide->scrollView_->bounds().width();
    if (width > 0) guide->scrollView_->setContentOffset({width * double(guide->pageControl_->currentPage()), 0}, true);
  });
  root->addSubview(pageControl_);
  close_ = std::make_shared<Button>(Rect(), Button::Type::System);
  close_->setTitle(L("Close"));
  close_->setTitleColor(Color::whiteColor());
  std::weak_ptr<ViewController> weak = weak_from_this();
  close_->addTarget(ControlEvent::TouchUpInside, [weak](Control&) {
    if (auto guide = weak.lock()) guide->dismissViewController(true);
  });
  root->addSubview(close_);
  // Comes last because layoutPages uses pageControl_ and close_ after checking only scrollView_.
  layoutPages();
}

void MeetingGuide::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  layoutPages();
}

// Each page takes the whole width; its picture fills what the texts leave
// above them, so nothing of the picture lies under the sub-title.
void MeetingGuide::layoutPages() {
  if (!scrollView_) return;
  const Size size = view()->bounds().size;
  // Read before the frame changes, as the offset still belongs to the old width. Page 2 at width
  // 1024 lies at 2048; divided by a new width of 768 that gives 2.67, which rounds to 3. The last
  // line moves the offset to 1536, page 2 again.
  const int page = currentPage();
  scrollView_->setFrame(Rect(0, 0, size.width, size.height));
  scrollView_->setContentSize(Size{size.width * double(pageViews_.size()), size.height});
  const double textWidth = std::max(0.0, size.width - 2 * kMargin);
  // Leaves one margin above the picture and one between it and the sub-title; a view too low for
  // that gets height 0, not a negative one.
  const double pictureHeight = std::max(0.0, size.height - kSubTitleOffset - 2 * kMargin);
  for (size_t i = 0; i < pageViews_.size(); ++i) {
    pageViews_[i]->setFrame(Rect(size.width * double(i), 0, size.width, size.height));
    pictures[i]->setFrame(Rect(kMargin, kMargin, textWidth, pictureHeight));
    subTitles[i]->setFrame(Rect(kMargin, size.height - kSubTitleOffset, textWidth, 24));
    descriptions[i]->setFrame(Rect(kMargin, size.height - kDescriptionOffset, textWidth, 40));
  }
  pageControl_->setFrame(Rect(0, size.height - kIndicatorOffset, size.width, 20));
  close_->setFrame(Rect(size.width / 2 - 60, size.height - kCloseOffset, 120, 44));
  scrollView_->setContentOffset({size.width * double(page), 0});
}

int MeetingGuide::currentPage() const {
  if (!scrollView_ || pageViews_.empty()) return 0;
  const double width = scrollView_->bounds().width();
  // Without a width the offset says nothing, so the page control's value stands in and the page
  // survives a zero-size layout.
  if (!(width > 0)) return pageControl_ ? pageControl_->currentPage() : 0;
  // The page changes halfway: at width 300, offset 140 is page 0 and 160 is page 1. The clamp
  // covers offsets dragged past either end.
  const double page = std::round(scrollView_->contentOffset().x / width);
  return std::clamp(int(page), 0, int(pageViews_.size()) - 1);
}

void MeetingGuide::startScrolling() {
  // A second call replaces the running timer, so two never turn the pages together.
  stopScrolling();
  if (pageViews_.size() < 2) return;
  std::weak_ptr<ViewController> weak = weak_from_this();
  timer_ = platform::Timer::scheduled(platform::seconds(kAutoScrollInterval), true, [weak](platform::Timer&) {
    auto keep = weak.lock();
    if (!keep) return;
    auto* guide = static_cast<MeetingGuide*>(keep.get());
    // Wraps from the last page to the first: with 3 pages, (2 + 1) % 3 is 0. The size check above
    // keeps the divisor from being zero.
    const int next = (guide->currentPage() + 1) % int(guide->pageViews_.size());
    const double width = guide->scrollView_->bounds().width();
    guide->scrollView_->setContentOffset({width * double(next), 0}, true);
    guide->pageControl_->setCurrentPage(next);
  });
}

void MeetingGuide::stopScrolling() {
  // Does nothing without a timer, so callers need no check of their own.
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void MeetingGuide::scrollViewDidScroll(ScrollView&) {
  if (pageControl_) pageControl_->setCurrentPage(currentPage());
}

// The user took over: the pages stay where the user puts them.
void MeetingGuide::scrollViewWillBeginDragging(ScrollView&) {
  if (!isScrolling()) return;
  stopScrolling();
  platform::log::line("Auto-scrolling stopped.");
}

void MeetingGuide::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  // A guide shown again needs a new startScrolling call before it turns pages by itself.
  stopScrolling();
}
