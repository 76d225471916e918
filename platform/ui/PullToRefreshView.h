// A pull-to-refresh header: a view placed one table height above a scroll
// view's content that reads "Pull down to refresh...", turns to "Release to
// refresh..." once pulled past the threshold, and asks its delegate to load
// when the drag ends there. While loading it keeps itself in view (the
// scroll view's top inset) until the owner says loading finished.
//
// Threads: main thread only.
// Ownership: the owner makes it, adds it to its scroll view and forwards the
// scroll view's didScroll and didEndDragging callbacks; the delegate is
// borrowed and must outlive the header or be cleared.
#pragma once

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class PullToRefreshView;

class PullToRefreshDelegate {
 public:
  virtual ~PullToRefreshDelegate() = default;
  // The user pulled past the threshold and let go.
  virtual void pullToRefreshDidTriggerRefresh(PullToRefreshView&) = 0;
  // Whether the owner is still loading (no new pull is taken meanwhile).
  virtual bool pullToRefreshDataSourceIsLoading(PullToRefreshView&) = 0;
  // Shown as "Last Updated: ..."; the current time when not answered.
  virtual platform::WallTime pullToRefreshDataSourceLastUpdated(PullToRefreshView&);
};

class PullToRefreshView : public View {
 public:
  enum class State { Normal, Pulling, Loading };
  // How far (points above the content's top) a pull must go to count.
  static constexpr double kThreshold = 65;
  // The inset kept while loading.
  static constexpr double kLoadingInset = 60;

  explicit PullToRefreshView(Rect frame);
  const char* className() const override { return "PullToRefreshView"; }
  std::string describe() const override;

  PullToRefreshDelegate* delegate() const { return delegate_; }
  void setDelegate(PullToRefreshDelegate* d) { delegate_ = d; }
  State state() const { return state_; }
  const std::string& statusText() const;
  const std::string& lastUpdatedText() const;

  // Asks the delegate for the date and shows it.
  void refreshLastUpdatedDate();
  // Forwarded by the owner from its scroll view.
  void refreshScrollViewDidScroll(ScrollView& scrollView);
  void refreshScrollViewDidEndDragging(ScrollView& scrollView);
  // Loading ended: the inset goes and the header rests again.
  void refreshScrollViewDataSourceDidFinishedLoading(ScrollView& scrollView);

 private:
  void setState(State s);
  PullToRefreshDelegate* delegate_ = nullptr;
  State state_ = State::Normal;
  std::shared_ptr<Label> status_, lastUpdated_;
  std::shared_ptr<ActivityIndicator> spinner_;
};

}  // namespace platform::ui
