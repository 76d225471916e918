// A load-more footer: a view placed right below a table's last row that
// reads "Pull up to load more...", turns to "Release to load more..." once
// the content is dragged up past the threshold beyond its end, and asks its
// delegate to load the next page when the drag ends there. While loading it
// shows "Loading..." and keeps itself in view (the bottom inset) until the
// owner says loading finished.
//
// Threads: main thread only.
// Ownership: the owner makes it, adds it to its scroll view, places it after
// each reload and forwards the scroll view's didScroll and didEndDragging
// callbacks; the delegate is borrowed and must outlive the footer or be
// cleared.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class LoadMoreFooter;

class LoadMoreFooterDelegate {
 public:
  virtual ~LoadMoreFooterDelegate() = default;
  virtual void loadMoreFooterDidTriggerLoad(LoadMoreFooter&) = 0;
  // Whether a page is still loading (no new pull is taken meanwhile).
  virtual bool loadMoreFooterIsLoading(LoadMoreFooter&) = 0;
};

class LoadMoreFooter : public View {
 public:
  enum class State { Normal, Pulling, Loading };
  // How far (points past the end of the content) a pull must go to count.
  static constexpr double kThreshold = 65;
  static constexpr double kLoadingInset = 60;

  explicit LoadMoreFooter(Rect frame);
  const char* className() const override { return "LoadMoreFooter"; }
  std::string describe() const override;

  LoadMoreFooterDelegate* delegate() const { return delegate_; }
  void setDelegate(LoadMoreFooterDelegate* d) { delegate_ = d; }
  State state() const { return state_; }
  const std::string& statusText() const;

  void loadMoreScrollViewDidScroll(ScrollView& scrollView);
  void loadMoreScrollViewDidEndDragging(ScrollView& scrollView);
  void loadMoreScrollViewDataSourceDidFinishedLoading(ScrollView& scrollView);

 private:
  // How far the visible bottom lies past the end of the content.
  static double overscroll(const ScrollView& scrollView);
  void setState(State s);
  LoadMoreFooterDelegate* delegate_ = nullptr;
  State state_ = State::Normal;
  std::shared_ptr<Label> status_;
  std::shared_ptr<ActivityIndicator> spinner_;
};

}  // namespace platform::ui
