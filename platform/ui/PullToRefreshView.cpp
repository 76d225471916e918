/*
 * Runs the header as a small state machine fed by the scroll callbacks its owner forwards.
 * Dragging moves it between Normal and Pulling, a drag that ends far enough up moves it to
 * Loading, and the owner's finished call brings it back to Normal. setState keeps the texts, the
 * spinner and state_ in step, while the callbacks themselves write the scroll view's top inset.
 * Before a drag may change the state, the delegate is asked whether a load is already running; no
 * delegate counts as no.
 */
#include "platform/ui/PullToRefreshView.h"

#include <ctime>

#include "platform/RunLoop.h"

namespace platform::ui {

namespace {

Color textColor() { return Color::rgb255(87, 108, 137); }

std::string dateText(platform::WallTime when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  // The format gives 19 characters in the C locale, so 64 bytes leave room for longer AM and PM
  // words.
  char buf[64];
  std::strftime(buf, sizeof buf, "%m/%d/%Y %I:%M %p", &local);
  return buf;
}

}  // namespace

platform::WallTime PullToRefreshDelegate::pullToRefreshDataSourceLastUpdated(PullToRefreshView&) {
  return platform::RunLoop::main().clock().wallNow();
}

PullToRefreshView::PullToRefreshView(Rect frame) : View(frame) {
  setAutoresizingMask(autoresizing::FlexibleWidth);
  setBackgroundColor(Color::rgb255(226, 231, 237));
  double w = frame.width(), h = frame.height();
  // The parts are placed from the bottom edge up, since that edge comes into view first on a pull.
  // For a height of 460 the date starts at 430, the status at 412 and the spinner at 422.
  lastUpdated_ = make<Label>(Rect(0, h - 30, w, 20));
  lastUpdated_->setAutoresizingMask(autoresizing::FlexibleWidth);
  lastUpdated_->setFont(Font::system(12));
  lastUpdated_->setTextColor(textColor());
  lastUpdated_->setTextAlignment(TextAlignment::Center);
  addSubview(lastUpdated_);
  status_ = make<Label>(Rect(0, h - 48, w, 20));
  status_->setAutoresizingMask(autoresizing::FlexibleWidth);
  status_->setFont(Font::boldSystem(13));
  status_->setTextColor(textColor());
  status_->setTextAlignment(TextAlignment::Center);
  addSubview(status_);
  spinner_ = make<ActivityIndicator>(ActivityIndicator::Style::Gray);
  spinner_->setFrame(Rect(25, h - 38, 20, 20));
  addSubview(spinner_);
  // No delegate is set yet, so the first date shown is the current time.
  setState(State::Normal);
}

std::string PullToRefreshView::describe() const {
  // Indexed by the value of State, so the names must keep the enum's order.
  const char* names[] = {"normal", "pulling", "loading"};
  return std::string("state=") + names[int(state_)] + " text=\"" + status_->text() + "\"";
}

const std::string& PullToRefreshView::statusText() const { return status_->text(); }
const std::string& PullToRefreshView::lastUpdatedText() const { return lastUpdated_->text(); }

void PullToRefreshView::refreshLastUpdatedDate() {
  platform::WallTime when = delegate_ ? delegate_->pullToRefreshDataSourceLastUpdated(*this)
                                      : platform::RunLoop::main().clock().wallNow();
  lastUpdated_->setText("Last Updated: " + dateText(when));
}

void PullToRefreshView::setState(State s) {
  switch (s) {
    case State::Normal:
      status_->setText("Pull down to refresh...");
      spinner_->stopAnimating();
      // The date is read again on each return to Normal, after a finished load and after a pull
      // taken back alike.
      refreshLastUpdatedDate();
      break;
    case State::Pulling:
      status_->setText("Release to refresh...");
      break;
    case State::Loading:
      status_->setText("Loading...");
      spinner_->startAnimating();
      break;
  }
  state_ = s;
}

void PullToRefreshView::refreshScrollViewDidScroll(ScrollView& scrollView) {
  double y = scrollView.contentOffset().y;
  if (state_ == State::Loading) {
    // The room for the header stays until the owner is done, however the
    // content settles after the release.
    EdgeInsets inset = scrollView.contentInset();
    if (inset.top != kLoadingInset) {
      inset.top = kLoadingInset;
      scrollView.setContentInset(inset);
    }
    return;
  }
  if (!scrollView.isDragging()) return;
  bool loading = delegate_ && delegate_->pullToRefreshDataSourceIsLoading(*this);
  if (loading) return;
  // Offsets above the content's top are negative: -70 arms a Normal header and -50 disarms it
  // again. At exactly -65 neither test holds and the state stays.
  if (state_ == State::Pulling && y > -kThreshold && y < 0) setState(State::Normal);
  else if (state_ == State::Normal && y < -kThreshold) setState(State::Pulling);
  if (scrollView.contentInset().top != 0) {
    EdgeInsets inset = scrollView.contentInset();
    inset.top = 0;
    scrollView.setContentInset(inset);
  }
}

void PullToRefreshView::refreshScrollViewDidEndDragging(ScrollView& scrollView) {
  bool loading = delegate_ && delegate_->pullToRefreshDataSourceIsLoading(*this);
  // Decided by the offset, not by state_, and here exactly -65 is enough.
  if (scrollView.contentOffset().y > -kThreshold || loading) return;
  if (delegate_) delegate_->pullToRefreshDidTriggerRefresh(*this);
  setState(State::Loading);
  EdgeInsets inset = scrollView.contentInset();
  inset.top = kLoadingInset;
  scrollView.setContentInset(inset);
}

void PullToRefreshView::refreshScrollViewDataSourceDidFinishedLoading(ScrollView& scrollView) {
  EdgeInsets inset = scrollView.contentInset();
  inset.top = 0;
  scrollView.setContentInset(inset);
  setState(State::Normal);
}

}  // namespace platform::ui
