// The page that shows one call in a window of its own: a horizontal pager
// whose page 0 is the call page (the audio or the video page, by the
// session's media type) and whose page 1, for a call without meeting id, is
// the chat with the call's party. A meeting call shows the call page alone.
//
// Threads: main thread only.
// Ownership: the registry (ConferencePageViewManager) makes the pages and
// keeps them; a page owns its call pages and chat page (they point back at
// it without owning it) and its window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/calls/CallViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

class AudioCallViewController;
class VideoCallViewController;
class CallPage;
class WhiteBoardViewController;
namespace platform::ui {
class Image;
}

class ConferencePageView : public CallViewController, public platform::ui::ScrollViewDelegate {
 public:
  // Builds the page for `session` (may be null). Pages live in shared_ptrs:
  // a page hands pointers to itself to its call pages.
  static std::shared_ptr<ConferencePageView> initWithAVSession(const std::shared_ptr<NgnAVSession>& session);
  ConferencePageView();
  ~ConferencePageView() override;
  const char* className() const override { return "ConferencePageView"; }

  // The SIP user name of the session's remote party.
  std::string remoteParty() const;
  // The session's meeting id, or its conference id when it has none.
  std::string meetingId() const;

  // Rebinds the page to `session`; null frees the page.
  void changeAVSession(const std::shared_ptr<NgnAVSession>& session);
  // Page 0 becomes the video or the audio page after a media-type change.
  void changeMediaType();
  // Fades the page's window in / out.
  void show();
  void hide();
  // Takes the page off its window at once, without the fade: the window
  // holds the page, so a page dropped while shown would otherwise never go.
  void hideNow();
  // True from show until hide has finished.
  bool isShown() const;
  // Scrolls to page 0 (call) or 1 (chat; refused for a meeting call).
  void changeIndexPage(int page);
  // Scrolls to the page control's current page.
  void changeContentPage();
  void setupContentViews();
  void reSetupContentViews();
  void enableScroll();
  void disableScroll();
  void hidePageControl();
  // Forward to the call page of the session's media type.
  void showWhiteboardView(bool open, bool sendInvitation);
  void showDocumentFileManagerView(bool open, bool sendInvitation);
  // The call page's whiteboard screen, made on first use.
  std::shared_ptr<WhiteBoardViewController> whiteBoardViewController();
  // A banner for a message arriving while the chat page is not shown.
  void showMessageTipWhenNeeded(const std::string& title, const std::string& subtitle,
                                std::shared_ptr<platform::ui::Image> image);

  // ---- Parts ----
  platform::ui::ScrollView* contentScrollView() const { return contentScrollView_.get(); }
  platform::ui::PageControl* mlkPageControl() const { return mlkPageControl_.get(); }
  const std::shared_ptr<AudioCallViewController>& audioCallController() const { return audioCallController_; }
  const std::shared_ptr<VideoCallViewController>& videoCallController() const { return videoCallController_; }
  // The embedded chat page (the shell makes it; none without a shell).
  const std::shared_ptr<navigation::CallChat>& chatViewController() const { return chatViewController_; }
  // The pages in order: the call page, then the chat page when present.
  const std::vector<std::shared_ptr<platform::ui::ViewController>>& contentVCs() const { return contentVCs_; }
  int numberOfPages() const { return numberOfPages_; }
  // The call page shown as page 0 (null for a free page never bound).
  CallPage* callPage() const;
  // The call has video, and whether the video page is the one shown (the
  // two differ until changeMediaType follows a media change).
  bool hasVideo() const;
  bool showsVideoPage() const;
  platform::ui::Window* window() const { return window_.get(); }

  // ---- View controller and scroll hooks ----
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void scrollViewDidScroll(platform::ui::ScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(platform::ui::ScrollView& scrollView) override;

 private:
  void bindCallPage();
  void setChatRemoteParty();
  void tellChatShowing(bool showing);
  bool hasMeetingId() const;
  static bool hasVideoBit(const std::shared_ptr<NgnAVSession>& session);
  std::shared_ptr<AudioCallViewController> audioPage();
  std::shared_ptr<VideoCallViewController> videoPage();
  std::shared_ptr<navigation::CallChat> chatPage();
  void afterScroll();

  std::shared_ptr<platform::ui::ScrollView> contentScrollView_;
  std::shared_ptr<platform::ui::PageControl> mlkPageControl_;
  std::shared_ptr<AudioCallViewController> audioCallController_;
  std::shared_ptr<VideoCallViewController> videoCallController_;
  std::shared_ptr<navigation::CallChat> chatViewController_;
  std::shared_ptr<platform::ui::Window> window_;
  // A hide's fade is under way (a show meanwhile calls it off).
  bool fadingOut_ = false;
  std::vector<std::shared_ptr<platform::ui::ViewController>> contentVCs_;
  int numberOfPages_ = 0;
};
