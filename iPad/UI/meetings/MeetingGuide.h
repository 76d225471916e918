// The meetings guide: two pages, each a picture of the meetings screen with
// a sub-title and a description line under it, turned by swiping or every
// few seconds on their own until the user swipes, with a page indicator and
// a button that closes the guide.
//
// Threads: main thread only.
// Ownership: the meetings screen creates one per showing, keeps the last in
// MCUController and presents it modally; the auto-scroll timer is stopped
// when the guide goes away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

class MeetingGuide : public platform::ui::ViewController, public platform::ui::ScrollViewDelegate {
 public:
  struct Page {
    std::string subTitle;
    std::string description;
    std::string picture;
  };
  // Seconds between two automatic page turns.
  static constexpr double kAutoScrollInterval = 3.0;
  // How far above the bottom the sub-title and the description sit.
  static constexpr double kSubTitleOffset = 180;
  static constexpr double kDescriptionOffset = 150;

  explicit MeetingGuide(std::vector<Page> pages);
  ~MeetingGuide() override;
  const char* className() const override { return "MeetingGuide"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillDisappear(bool animated) override;

  // Turns the pages every kAutoScrollInterval seconds, the last back to the first.
  void startScrolling();
  void stopScrolling();
  bool isScrolling() const { return timer_ != nullptr; }
  int currentPage() const;

  void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;
  void scrollViewWillBeginDragging(platform::ui::ScrollView& scrollView) override;

  platform::ui::ScrollView* scrollView() const { return scrollView_.get(); }
  platform::ui::PageControl* pageControl() const { return pageControl_.get(); }
  platform::ui::Button* closeButton() const { return close_.get(); }
  // The picture, sub-title and description views of each page.
  std::vector<platform::ui::ImageView*> pictures;
  std::vector<platform::ui::Label*> subTitles, descriptions;

 private:
  void layoutPages();

  std::vector<Page> pages_;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::PageControl> pageControl_;
  std::shared_ptr<platform::ui::Button> close_;
  std::vector<std::shared_ptr<platform::ui::View>> pageViews_;
  std::shared_ptr<platform::Timer> timer_;
};
