// The introduction pages: three swipe-through pages on creating a meeting,
// shown as the root of the main window on the first start of a version
// (then the completion shows the login screen) and from the settings Help
// row (then the pages fade out and the tab bar returns). "Got it" on the
// last page is the only way out.
//
// Threads: main thread only.
// Ownership: the application delegate creates one per showing and keeps it
// (introView) until the next; the controller holds the main window while
// shown and the pager it built last.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/IntroView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class IntroducViewController : public platform::ui::ViewController, public IntroViewDelegate {
 public:
  static constexpr char kInterfaceName[] = "IntroducViewController";
  // `completion` runs when the pages close; may be empty.
  static std::shared_ptr<IntroducViewController> initWithBlock(std::function<void()> completion);
  explicit IntroducViewController(std::function<void()> completion);
  ~IntroducViewController() override;
  const char* className() const override { return "IntroducViewController"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation to, double duration) override;

  // Makes the pages the main window's root, fading them in over 0.2 s.
  void show();
  // Closes the pages: runs the completion, or fades out; the tab bar returns.
  void hide();
  // The same as hide, for callers that close the pages from outside.
  void close() { hide(); }
  bool isShown() const;

  // IntroViewDelegate.
  int32_t Numofpages(IntroView& pager) override;
  void introView(IntroView& pager, platform::ui::View& page, int index) override;
  void onDoneButtonPressed() override;

  // Turns `view` into the mirror of `picture`'s lower edge: right under the
  // picture as drawn, as wide as it, upside down and fading out.
  platform::ui::ImageView& reflectImage(platform::ui::ImageView& view, const platform::ui::ImageView& picture);
  void SetUpIntroViewDataSource();

  std::shared_ptr<IntroView> introDucView;
  std::vector<std::string> Images;
  std::vector<std::string> Titles;
  std::vector<std::string> Subtiles;

 private:
  void buildPager(platform::ui::Rect bounds);
  void restoreTabBar();

  // The shell's main window (the shell outlives the pages), or ownWindow_.
  platform::ui::Window* _window = nullptr;
  std::shared_ptr<platform::ui::Window> ownWindow_;  // no shell: a window of the pages' own
  std::function<void()> finishBlock;
};
