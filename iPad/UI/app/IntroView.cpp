/*
 * Builds a paging scroll view with its indicator and finish button, and keeps the three in step
 * while the user scrolls. The constructor runs changeFrame, which leaves a pager without pages;
 * the owner then sets the delegate and calls InitContent, which asks it for them. Scrolling comes
 * back through scrollViewDidScroll, which moves the indicator and shows or hides the button. A
 * press goes on to the delegate.
 */
#include "iPad/UI/app/IntroView.h"

#include <cmath>

#include "platform/Bundle.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {

Color introBlue() { return Color::rgb(0.153, 0.533, 0.796); }

}  // namespace

std::shared_ptr<IntroView> IntroView::initWithFrame(Rect frame) { return std::make_shared<IntroView>(frame); }

IntroView::IntroView(Rect frame) : View(frame) { changeFrame(frame); }

IntroView::~IntroView() {
  if (_scrollView) _scrollView->setDelegate(nullptr);
}

void IntroView::changeFrame(Rect frame) {
  // Walks a copy, because removeFromSuperview changes the list itself.
  for (auto& sub : std::vector<ViewPtr>(subviews())) sub->removeFromSuperview();
  mainFrame = frame;
  double w = frame.size.width, h = frame.size.height;

  auto background = std::make_shared<ImageView>(Rect(0, 0, w, h));
  background->setImage(Image::named("Blue-Blurry-Desktop-Background.jpg"));
  background->setBackgroundColor(Color::rgb255(22, 44, 78));  // when the picture is missing
  addSubview(background);

  if (_scrollView) _scrollView->setDelegate(nullptr);
  _scrollView = std::make_shared<ScrollView>(Rect(0, 0, w, h));
  _scrollView->setPagingEnabled(true);
  _scrollView->showsHorizontalScrollIndicator = false;
  addSubview(_scrollView);

  _pageControl = std::make_shared<PageControl>(Rect(0, 0.8 * h + 40, w, 10));
  // Replaces the position given above, so only that frame's size counts: at a height of 768 the
  // centre lies at 652.8.
  _pageControl->setCenter(Point{frame.size.width / 2, 0.85 * h});
  _pageControl->setCurrentPageIndicatorTintColor(introBlue());
  // A click beside the dots or an arrow key turns to the page they show.
  _pageControl->addTarget(ControlEvent::ValueChanged, [this](Control&) {
    if (mainFrame.size.width > 0)
      _scrollView->setContentOffset(Point{mainFrame.size.width * _pageControl->currentPage(), 0}, true);
  }, this);
  addSubview(_pageControl);

  auto done = Button::withType(Button::Type::Custom);
  done->setFrame(Rect(0.1 * w - 10, 0.85 * h + 30, 0.3 * w, 40));
  done->setTintColor(Color::rgb(1, 1, 1));
  done->setTitleColor(Color::rgb(1, 1, 1));
  if (auto* label = done->titleLabel()) label->setFont(Font::named("HelveticaNeue-Thin", 18));
  done->setBackgroundColor(introBlue());
  done->layer().borderColor = introBlue();
  done->layer().borderWidth = 0.5;
  done->layer().cornerRadius = 15;
  done->addTarget(ControlEvent::TouchUpInside, [this](Control&) { onFinishedIntroButtonPressed(); }, this);
  done->setHidden(true);
  _doneButton = done.get();
  addSubview(done);
}

// Needs the width given to changeFrame: pages are spaced by this one, while scrollViewDidScroll
// divides by mainFrame's. Earlier pages are not removed here, so filling again takes a changeFrame
// first.
void IntroView::InitContent(Rect frame) {
  double w = frame.size.width, h = frame.size.height;
  pages = _delegate ? _delegate->Numofpages(*this) : 0;
  for (int i = 0; i < pages; ++i) {
    auto page = std::make_shared<View>(Rect(w * i, 0, w, h));
    if (_delegate) _delegate->introView(*this, *page, i);
    _scrollView->addSubview(page);
  }
  _scrollView->setDelegate(this);
  _pageControl->setNumberOfPages(pages > 0 ? pages : 0);
  _scrollView->setContentSize(Size{w * _pageControl->numberOfPages(), _scrollView->bounds().size.height});
  _scrollView->setContentOffset(Point{0, 0}, true);
}

void IntroView::scrollViewDidScroll(ScrollView& scrollView) {
  // A width of zero has no pages to count: stay where we are.
  if (mainFrame.size.width <= 0) return;
  int count = _pageControl->numberOfPages();
  // Rounds to the nearest page: at a width of 1024, offset 1500 (1.46) is page 1 and offset 1600
  // (1.56) is page 2.
  int page = static_cast<int>(std::lround(scrollView.contentOffset().x / mainFrame.size.width));
  _pageControl->setCurrentPage(page);
  // Scrolling past the end can round to a page that does not exist; the indicator then stays on
  // the last.
  if (_pageControl->currentPage() >= count - 1) _pageControl->setCurrentPage(count - 1);
  if (count > 0 && page >= count - 1) {
    _doneButton->setTitle(platform::Bundle::main().localizedString("Got it"));
    Rect f = _doneButton->frame();
    // Centres the button, which changeFrame put at the left: at a width of 1024 it is 307.2 wide
    // and moves from 92.4 to 358.4.
    f.origin.x = mainFrame.size.width * 0.5 - f.size.width * 0.5;
    _doneButton->setFrame(f);
    _doneButton->setHidden(false);
  } else {
    _doneButton->setHidden(true);
  }
}

void IntroView::onFinishedIntroButtonPressed() {
  if (_delegate) _delegate->onDoneButtonPressed();
}
