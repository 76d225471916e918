// The pager of the introduction pages: a paging scroll view over a blurred
// background, a page indicator, and a finish button that shows "Got it"
// on the last page only. Its delegate counts and fills the pages.
//
// Threads: main thread only.
// Ownership: the introduction controller creates one at every appearance
// and rotation and keeps it in its view; the delegate is not retained.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

class IntroView;

class IntroViewDelegate {
 public:
  virtual ~IntroViewDelegate() = default;
  virtual int32_t Numofpages(IntroView& pager) = 0;
  // Fills the empty page view `page` for page `index`.
  virtual void introView(IntroView& /*pager*/, platform::ui::View& /*page*/, int /*index*/) {}
  virtual void onDoneButtonPressed() {}
};

class IntroView : public platform::ui::View, public platform::ui::ScrollViewDelegate {
 public:
  static std::shared_ptr<IntroView> initWithFrame(platform::ui::Rect frame);
  explicit IntroView(platform::ui::Rect frame);
  // The scroll view may outlive the page (a scroll animation holds it).
  ~IntroView() override;
  const char* className() const override { return "IntroView"; }

  // Rebuilds the background, scroll view, indicator and button for `frame`.
  void changeFrame(platform::ui::Rect frame);
  // Asks the delegate for the pages and puts them side by side.
  void InitContent(platform::ui::Rect frame);
  void onFinishedIntroButtonPressed();

  void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;

  IntroViewDelegate* delegate() const { return _delegate; }
  void setDelegate(IntroViewDelegate* d) { _delegate = d; }
  platform::ui::ScrollView* scrollView() const { return _scrollView.get(); }
  platform::ui::PageControl* pageControl() const { return _pageControl.get(); }
  platform::ui::Button* doneButton() const { return _doneButton; }

  int32_t pages = 0;
  platform::ui::Rect mainFrame;

 private:
  IntroViewDelegate* _delegate = nullptr;
  std::shared_ptr<platform::ui::ScrollView> _scrollView;
  std::shared_ptr<platform::ui::PageControl> _pageControl;
  platform::ui::Button* _doneButton = nullptr;  // kept by the pager's subviews
};
