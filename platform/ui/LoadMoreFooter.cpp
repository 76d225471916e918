/*
 * Turns the scroll positions its owner forwards into a small state machine for loading the next
 * page. Scrolling during a drag moves it between Normal and Pulling, ending the drag far enough
 * past the end moves it to Loading and calls the delegate, and the owner's finished call brings it
 * back to Normal. setState keeps label, spinner and state in step.
 */
#include "platform/ui/LoadMoreFooter.h"

#include <algorithm>

namespace platform::ui {

LoadMoreFooter::LoadMoreFooter(Rect frame) : View(frame) {
  setAutoresizingMask(autoresizing::FlexibleWidth);
  setBackgroundColor(Color::rgb255(226, 231, 237));
  status_ = make<Label>(Rect(0, 18, frame.width(), 20));
  status_->setAutoresizingMask(autoresizing::FlexibleWidth);
  status_->setFont(Font::boldSystem(13));
  status_->setTextColor(Color::rgb255(87, 108, 137));
  status_->setTextAlignment(TextAlignment::Center);
  addSubview(status_);
  spinner_ = make<ActivityIndicator>(ActivityIndicator::Style::Gray);
  spinner_->setFrame(Rect(25, 18, 20, 20));
  addSubview(spinner_);
  setState(State::Normal);
}

std::string LoadMoreFooter::describe() const {
  const char* names[] = {"normal", "pulling", "loading"};
  return std::string("state=") + names[int(state_)] + " text=\"" + status_->text() + "\"";
}

const std::string& LoadMoreFooter::statusText() const { return status_->text(); }

void LoadMoreFooter::setState(State s) {
  switch (s) {
    case State::Normal:
      status_->setText("Pull up to load more...");
      spinner_->stopAnimating();
      break;
    // Reached only from Normal, so the spinner is already stopped here.
    case State::Pulling:
      status_->setText("Release to load more...");
      break;
    case State::Loading:
      status_->setText("Loading...");
      spinner_->startAnimating();
      break;
  }
  state_ = s;
}

double LoadMoreFooter::overscroll(const ScrollView& scrollView) {
  // With 1000 points of content, a 480 point view and an offset of 590, this gives 590 + 480 -
  // 1000 = 70, which passes the threshold of 65.
  double visibleBottom = scrollView.contentOffset().y + scrollView.bounds().height();
  // A short list counts from its visible end, not from below the screen.
  double end = std::max(scrollView.contentSize().height, scrollView.bounds().height());
  return visibleBottom - end;
}

void LoadMoreFooter::loadMoreScrollViewDidScroll(ScrollView& scrollView) {
  if (state_ == State::Loading || !scrollView.isDragging()) return;
  if (delegate_ && delegate_->loadMoreFooterIsLoading(*this)) return;
  double over = overscroll(scrollView);
  if (state_ == State::Pulling && over < kThreshold) setState(State::Normal);
  else if (state_ == State::Normal && over >= kThreshold) setState(State::Pulling);
}

void LoadMoreFooter::loadMoreScrollViewDidEndDragging(ScrollView& scrollView) {
  bool loading = delegate_ && delegate_->loadMoreFooterIsLoading(*this);
  if (overscroll(scrollView) < kThreshold || loading) return;
  // Loading is set before the inset changes and the delegate is called: a scroll callback arriving
  // meanwhile is ignored, and a delegate that has the owner finish at once still leaves the footer
  // in Normal.
  setState(State::Loading);
  EdgeInsets inset = scrollView.contentInset();
  inset.bottom = kLoadingInset;
  scrollView.setContentInset(inset);
  if (delegate_) delegate_->loadMoreFooterDidTriggerLoad(*this);
}

void LoadMoreFooter::loadMoreScrollViewDataSourceDidFinishedLoading(ScrollView& scrollView) {
  EdgeInsets inset = scrollView.contentInset();
  inset.bottom = 0;
  scrollView.setContentInset(inset);
  setState(State::Normal);
}

}  // namespace platform::ui
