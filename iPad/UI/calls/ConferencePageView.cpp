/*
 * Builds a pager around one call, binds it to a session and puts it in a window. The session
 * decides the content: its media type picks the call page, and its meeting id decides whether a
 * chat page follows. The page control's current page is the shared record of where the user is:
 * scrolling writes it, while layout, chat notices and banners read it. contentVCs_ and
 * numberOfPages_ must change together, because layout takes the frames from one and the content
 * width from the other. Binding may come before the view is loaded, so the view work there is
 * guarded.
 */
#include "iPad/UI/calls/ConferencePageView.h"

#include <cmath>
#include <utility>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnScreenUtils.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/ui/Application.h"
#include "platform/ui/ReadyMade.h"

namespace ui = platform::ui;

namespace {
constexpr double kConferenceFadeSeconds = 0.2;
// These serve both as page control values and as positions in contentVCs_, so the call page has to
// stay first in that vector.
constexpr int kCallPage = 0;
constexpr int kChatPage = 1;
// The video bit of a session's media type.
constexpr int kVideoBit = 2;

// Pages are sized from the screen bounds, not from the pager's own frame, so a page laid out
// before the window exists already has its full size.
ui::Size pageSize() {
  NgnRect bounds = NgnScreenUtils::screenBounds();
  return {bounds.size.width, bounds.size.height};
}
}  // namespace

ConferencePageView::ConferencePageView() : CallViewController("ConferencePageView") {}

// The scroll view holds this page as its delegate and is itself held by shared_ptr, so it could
// outlive the page and call back into it.
ConferencePageView::~ConferencePageView() {
  if (contentScrollView_) contentScrollView_->setDelegate(nullptr);
}

std::shared_ptr<ConferencePageView> ConferencePageView::initWithAVSession(
    const std::shared_ptr<NgnAVSession>& session) {
  // make_shared is needed here: show and hide call shared_from_this, which works only on an object
  // already owned by a shared_ptr.
  auto page = std::make_shared<ConferencePageView>();
  page->setSessionId(session ? session->getId() : 0);
  page->setAvSession(session);
  page->contentVCs_.clear();
  // A null session has no video bit, so a page built without a call gets the audio page, and a
  // chat page too where a chat can be made.
  if (hasVideoBit(session)) {
    page->contentVCs_.push_back(page->videoPage());
  } else {
    page->contentVCs_.push_back(page->audioPage());
  }
  page->callPage()->setSessionId(page->sessionId());
  page->callPage()->setAvSession(session);
  // Reads avSession(), so it has to follow setAvSession above.
  page->setChatRemoteParty();
  if (auto chat = page->chatPage()) {
    if (!page->hasMeetingId()) page->contentVCs_.push_back(chat->chatScreen());
    chat->setIsNeedScrollToBottom(true);
  }
  page->numberOfPages_ = static_cast<int>(page->contentVCs_.size());
  return page;
}

// Tests the bit and not the whole value, so a media type that combines several kinds still counts
// as video: 3 & 2 is 2, which is video, while 1 & 2 is 0, which is not.
bool ConferencePageView::hasVideoBit(const std::shared_ptr<NgnAVSession>& session) {
  return session && (static_cast<int>(session->getMediaType()) & kVideoBit) != 0;
}

bool ConferencePageView::hasVideo() const { return hasVideoBit(avSession()); }

bool ConferencePageView::showsVideoPage() const {
  CallPage* page = callPage();
  return page && page->isVideoPage();
}

// Stricter than meetingId(): a session with just a conference id returns false here, so it keeps
// its chat page and is addressed by its remote party.
bool ConferencePageView::hasMeetingId() const {
  auto session = avSession();
  if (!session) return false;
  auto id = session->sessionMeetingId();
  return id && !id->empty();
}

std::string ConferencePageView::remoteParty() const {
  auto session = avSession();
  return session ? NgnUriUtils::getUserName(session->getRemotePartyUri()) : std::string();
}

std::string ConferencePageView::meetingId() const {
  auto session = avSession();
  if (!session) return {};
  auto id = session->sessionMeetingId();
  if (id && !id->empty()) return *id;
  return session->conf_id().value_or("");
}

// Made on first use and then kept for the page's life, so a call that switches between audio and
// video gets the same two controllers back.
std::shared_ptr<AudioCallViewController> ConferencePageView::audioPage() {
  if (!audioCallController_) audioCallController_ = AudioCallViewController::initWithConferenceView(this);
  return audioCallController_;
}

std::shared_ptr<VideoCallViewController> ConferencePageView::videoPage() {
  if (!videoCallController_) videoCallController_ = VideoCallViewController::initWithConferenceView(this);
  return videoCallController_;
}

// May return null, so callers check the result; while it is null, each call tries again to make
// the chat.
std::shared_ptr<navigation::CallChat> ConferencePageView::chatPage() {
  // The page owns its chat, so the chat's way back never outlives it.
  if (!chatViewController_)
    chatViewController_ = navigation::ScreenNavigation::current().makeCallChat(*this, [this] { changeIndexPage(0); });
  return chatViewController_;
}

// Looks at what is bound in slot 0, not at the session's media type, and returns null as long as
// nothing has been bound.
CallPage* ConferencePageView::callPage() const {
  if (contentVCs_.empty()) return nullptr;
  return dynamic_cast<CallPage*>(contentVCs_.front().get());
}

// A meeting's chat is addressed by a MUC URI made from the meeting id, any other chat by the user
// name in the remote party's SIP URI. Without a session the old party stays set.
void ConferencePageView::setChatRemoteParty() {
  auto session = avSession();
  auto chat = chatPage();
  if (!session || !chat) return;
  if (hasMeetingId()) {
    chat->setRemoteParty(XMPPService::makeValidMUCUri(session->sessionMeetingId()).value_or(""));
  } else {
    chat->setRemoteParty(NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(session->getRemotePartyUri())));
  }
}

// Uses the member and not chatPage(), so telling the chat that it is hidden never creates one.
void ConferencePageView::tellChatShowing(bool showing) {
  if (chatViewController_) chatViewController_->handleViewAppearEvent(showing);
}

// ---- Binding ----------------------------------------------------------------

void ConferencePageView::bindCallPage() {
  // The page to show is created if needed, but the other one is read straight from its member: if
  // it was never made, there is nothing to hide.
  std::shared_ptr<CallPage> shown, other;
  if (hasVideo()) {
    shown = videoPage();
    other = audioCallController_;
  } else {
    shown = audioPage();
    other = videoCallController_;
  }
  // Only a page that is loaded and visible is told to leave, so binding again with the same media
  // type doesn't repeat the notice for a page hidden earlier.
  if (other && other->isViewLoaded() && !other->view()->isHidden()) {
    other->view()->setHidden(true);
    other->pageWillLeaveScreen();
  }
  shown->setSessionId(sessionId());
  shown->setAvSession(avSession());
  bool inWindow = isViewLoaded() && view()->window() != nullptr;
  // The two kinds differ in order: the video page joins the pager before its appearance steps run,
  // the audio page after them. Out of a window the steps are skipped here; show asks for a layout
  // pass that runs them.
  if (shown == videoCallController_) {
    if (contentScrollView_) contentScrollView_->addSubview(shown->viewPtr());
    if (inWindow) shown->handleViewAppearEvent();
  } else {
    if (inWindow) shown->handleViewAppearEvent();
    if (contentScrollView_) contentScrollView_->addSubview(shown->viewPtr());
  }
  if (shown->isViewLoaded()) shown->view()->setHidden(false);
  // Slot 0 is replaced in place, so a chat page in slot 1 keeps its position.
  if (contentVCs_.empty()) {
    contentVCs_.push_back(shown);
  } else {
    contentVCs_[kCallPage] = shown;
  }
}

// With null, only the session and its id are cleared. The controllers, views and page list stay,
// and the resulting id 0 is how the registry recognises a page it can bind to the next call.
void ConferencePageView::changeAVSession(const std::shared_ptr<NgnAVSession>& session) {
  setSessionId(session ? session->getId() : 0);
  setAvSession(session);
  if (!session) return;
  // Runs before the size checks below: it guarantees that contentVCs_ holds at least the call
  // page, so a size of 1 means no chat and 2 means a chat is present.
  bindCallPage();
  auto chat = chatPage();
  if (!hasMeetingId()) {
    setChatRemoteParty();
    if (contentVCs_.size() == 1 && chat) {
      if (contentScrollView_) contentScrollView_->addSubview(chat->chatScreen()->viewPtr());
      contentVCs_.push_back(chat->chatScreen());
    }
  } else {
    setChatRemoteParty();
    if (contentVCs_.size() == 2) {
      // The chat leaves the pager but its controller is kept, so a later call without a meeting id
      // can add it again.
      if (chat && chat->chatScreen()->isViewLoaded()) chat->chatScreen()->view()->removeFromSuperview();
      contentVCs_.pop_back();
    }
  }
  // Has to be updated before reSetupContentViews, which multiplies the page width by it.
  numberOfPages_ = static_cast<int>(contentVCs_.size());
  if (chat) chat->setIsNeedScrollToBottom(true);
  if (mlkPageControl_) {
    mlkPageControl_->setNumberOfPages(numberOfPages_);
    // The new call starts on its call page. With the control already at 0, scrollViewDidScroll
    // sees no change when the pager moves back and returns early, so the chat is told directly
    // below that it is hidden.
    mlkPageControl_->setCurrentPage(kCallPage);
  }
  if (isViewLoaded()) {
    tellChatShowing(false);
    hidePageControl();
    reSetupContentViews();
    ui::Rect frame = contentScrollView_->frame();
    contentScrollView_->scrollRectToVisible(ui::Rect(0, frame.origin.y, frame.size.width, frame.size.height), false);
    tellChatShowing(false);
  }
}

void ConferencePageView::changeMediaType() {
  if (!avSession()) return;
  bindCallPage();
  if (isViewLoaded()) {
    ui::Size size = pageSize();
    auto shown = contentVCs_[kCallPage];
    shown->view()->setFrame(ui::Rect(0, 0, size.width, size.height));
    contentScrollView_->addSubview(shown->viewPtr());
    // The page control is left alone, so a user reading the chat stays there while page 0 changes
    // underneath.
    changeContentPage();
  }
}

// ---- View -------------------------------------------------------------------

void ConferencePageView::loadView() {
  CallViewController::loadView();
  ui::Size size = pageSize();
  view()->setFrame(ui::Rect(0, 0, size.width, size.height));
  contentScrollView_ = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, size.width, size.height));
  contentScrollView_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  contentScrollView_->setPagingEnabled(true);
  contentScrollView_->showsHorizontalScrollIndicator = false;
  contentScrollView_->setAccessibilityLabel("conference-pages");
  view()->addSubview(contentScrollView_);
  mlkPageControl_ = std::make_shared<ui::PageControl>(ui::Rect(0, size.height - 36, size.width, 36));
  // The flexible top margin keeps the 36-point strip at the bottom edge when the height changes.
  mlkPageControl_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleTopMargin);
  view()->addSubview(mlkPageControl_);
}

void ConferencePageView::viewDidLoad() {
  setTitle("Video Conference");
  ui::Application::shared().setStatusBarHidden(false);
  contentScrollView_->setDelegate(this);
  mlkPageControl_->setNumberOfPages(numberOfPages_);
  mlkPageControl_->setCurrentPageIndicatorTintColor(ui::Color::green());
  mlkPageControl_->addTarget(
      ui::ControlEvent::ValueChanged, [this](ui::Control&) { changeContentPage(); }, this);
  setupContentViews();
  hidePageControl();
  // Swiping starts disabled; pages then change through code such as changeIndexPage until
  // enableScroll is called.
  disableScroll();
}

void ConferencePageView::viewDidAppear(bool animated) {
  CallViewController::viewDidAppear(animated);
  if (mlkPageControl_->currentPage() != kChatPage) tellChatShowing(false);
}

void ConferencePageView::viewWillDisappear(bool animated) {
  CallViewController::viewWillDisappear(animated);
  if (CallPage* page = callPage()) page->pageWillLeaveScreen();
}

// A new size moves the page boundaries, so the pages are laid out again and the pager is then
// brought back to the current page.
void ConferencePageView::viewDidLayoutSubviews() {
  setupContentViews();
  changeContentPage();
}

void ConferencePageView::setupContentViews() {
  reSetupContentViews();
  for (auto& page : contentVCs_) contentScrollView_->addSubview(page->viewPtr());
  if (mlkPageControl_->currentPage() != kChatPage) tellChatShowing(false);
}

// Places the pages side by side. On a 1024 by 768 screen with two pages the content is 2048 wide,
// the call page sits at x 0 and the chat at x 1024.
void ConferencePageView::reSetupContentViews() {
  ui::Size size = pageSize();
  contentScrollView_->setContentSize({size.width * numberOfPages_, size.height});
  for (size_t i = 0; i < contentVCs_.size(); ++i) {
    contentVCs_[i]->view()->setFrame(ui::Rect(size.width * static_cast<double>(i), 0, size.width, size.height));
  }
}

void ConferencePageView::enableScroll() {
  if (contentScrollView_) contentScrollView_->setScrollEnabled(true);
}

void ConferencePageView::disableScroll() {
  if (contentScrollView_) contentScrollView_->setScrollEnabled(false);
}

void ConferencePageView::hidePageControl() {
  if (mlkPageControl_) mlkPageControl_->setHidden(true);
}

// ---- Paging -----------------------------------------------------------------

void ConferencePageView::scrollViewDidScroll(ui::ScrollView& scrollView) {
  if (hasMeetingId()) return;
  double width = scrollView.frame().size.width;
  if (width <= 0) return;
  // Rounds to the nearest page, switching at the halfway point. With width 1024, offset 511 gives
  // floor(-0.001) + 1 = 0 and offset 512 gives floor(0) + 1 = 1.
  int page = static_cast<int>(std::floor((scrollView.contentOffset().x - width / 2) / width)) + 1;
  // This runs for every scroll step, so the chat is told only when the page really changes.
  if (page == mlkPageControl_->currentPage()) return;
  mlkPageControl_->setCurrentPage(page);
  if (page == kChatPage) {
    tellChatShowing(true);
    if (auto chat = chatPage()) chat->scrollToBottom(false);
  } else if (page == kCallPage) {
    tellChatShowing(false);
  }
}

void ConferencePageView::scrollViewDidEndDecelerating(ui::ScrollView&) {
  if (!hasMeetingId()) changeContentPage();
}

void ConferencePageView::changeContentPage() {
  if (!isViewLoaded()) return;
  int page = mlkPageControl_->currentPage();
  if (page == kChatPage && videoCallController_) ui::Application::shared().setStatusBarHidden(false);
  if (page != kChatPage) tellChatShowing(false);
  // Falls back to slot 0 when the control's page has no controller; the index serves just to read
  // a page width, and all pages are equally wide.
  size_t index = static_cast<size_t>(page) < contentVCs_.size() ? static_cast<size_t>(page) : 0;
  double width = contentVCs_.empty() ? 0 : contentVCs_[index]->view()->frame().size.width;
  ui::Rect frame = contentScrollView_->frame();
  contentScrollView_->scrollRectToVisible(ui::Rect(page * width, frame.origin.y, frame.size.width, frame.size.height),
                                          true);
  afterScroll();
}

// Leaves the page control unset: scrollViewDidScroll updates it, and tells the chat, once the
// animated scroll passes halfway.
void ConferencePageView::changeIndexPage(int page) {
  if (!isViewLoaded()) return;
  if (page == kChatPage && hasMeetingId()) return;
  if (page == kChatPage && videoCallController_) ui::Application::shared().setStatusBarHidden(false);
  size_t shown = static_cast<size_t>(mlkPageControl_->currentPage());
  if (shown >= contentVCs_.size()) shown = 0;
  double width = contentVCs_.empty() ? 0 : contentVCs_[shown]->view()->frame().size.width;
  ui::Rect frame = contentScrollView_->frame();
  contentScrollView_->scrollRectToVisible(ui::Rect(page * width, frame.origin.y, frame.size.width, frame.size.height),
                                          true);
  afterScroll();
}

// From system version 7.0 the keyboard stays until the user drags; below that, editing ends at
// once.
void ConferencePageView::afterScroll() {
  if (ui::Application::shared().systemVersionNumber() >= 7.0) {
    contentScrollView_->keyboardDismissMode = ui::KeyboardDismissMode::OnDrag;
  } else {
    view()->endEditing(true);
  }
}

// ---- Showing ----------------------------------------------------------------

void ConferencePageView::show() {
  if (!window_) {
    window_ = std::make_shared<ui::Window>(ui::Screen::bounds());
    window_->setBackgroundColor(ui::Color::clear());
    window_->setWindowLevel(ui::WindowLevel::Normal);
  }
  if (window_->rootViewController()) {
    // Shown again while it fades out (its call ended, another came at
    // once): the fade is called off and the page comes back in front.
    if (!std::exchange(fadingOut_, false)) return;
    window_->hide();
    window_->makeKeyAndVisible();
    ui::View::animate(
        kConferenceFadeSeconds, [this] { view()->setAlpha(1); }, {}, 0, "ConferencePageView.show");
    return;
  }
  // The page owns the window and the window now owns the page. Clearing the root controller in
  // hide or hideNow breaks this cycle.
  window_->setRootViewController(std::static_pointer_cast<ConferencePageView>(shared_from_this()));
  window_->makeKeyAndVisible();
  // A kept page shown with another call: its first layout pass runs the
  // call page's appearance steps for that call.
  if (CallPage* page = callPage(); page && page->isViewLoaded()) page->view()->setNeedsLayout();
  ui::View::animate(
      kConferenceFadeSeconds, [this] { view()->setAlpha(1); }, {}, 0, "ConferencePageView.show");
}

void ConferencePageView::hide() {
  if (!window_ || !window_->rootViewController()) return;
  // The call's chat goes with the page: what was typed in it is kept as
  // the party's draft, as leaving a chat keeps it.
  tellChatShowing(false);
  // The completion block holds the page, because the registry may drop its own reference while the
  // fade is still running.
  auto self = std::static_pointer_cast<ConferencePageView>(shared_from_this());
  fadingOut_ = true;
  ui::View::animate(
      kConferenceFadeSeconds, [this] { view()->setAlpha(0); },
      [self](bool) {
        // A show meanwhile keeps the page up.
        if (!self->window_ || !std::exchange(self->fadingOut_, false)) return;
        self->window_->setRootViewController(nullptr);
        self->window_->hide();
        // Another call's page still up (the call held while this one was
        // taken) is in front again; else the main window is.
        for (auto& [id, other] : ConferencePageViewManager::shareInstance().sessionConferenceViews()) {
          if (other != self && other->isShown()) {
            other->window_->makeKeyWindow();
            return;
          }
        }
        navigation::ScreenNavigation::current().showMainWindow();
      },
      0, "ConferencePageView.hide");
}

void ConferencePageView::hideNow() {
  // A fade still under way then finds the flag cleared, and its completion does nothing, so the
  // main window isn't brought up from here.
  fadingOut_ = false;
  if (!window_) return;
  tellChatShowing(false);
  window_->setRootViewController(nullptr);
  window_->hide();
}

// Checks isViewLoaded first so that asking doesn't load the view. It stays true during a fade,
// since the root controller is removed only at the end.
bool ConferencePageView::isShown() const {
  if (!isViewLoaded() || !window_ || !window_->rootViewController()) return false;
  return const_cast<ConferencePageView*>(this)->view()->window() != nullptr;
}

// ---- Forwarding ---------------------------------------------------------------

void ConferencePageView::showWhiteboardView(bool open, bool sendInvitation) {
  // Goes by the session's media type and not by the page in slot 0. If the matching controller
  // hasn't been made yet, the request is dropped.
  if (!hasVideo() && audioCallController_) {
    audioCallController_->showWhiteboardView(open, sendInvitation);
  } else if (hasVideo() && videoCallController_) {
    videoCallController_->showWhiteboardView(open, sendInvitation);
  }
}

void ConferencePageView::showDocumentFileManagerView(bool open, bool sendInvitation) {
  if (!hasVideo() && audioCallController_) {
    audioCallController_->showDocumentFileManagerView(open, sendInvitation);
  } else if (hasVideo() && videoCallController_) {
    videoCallController_->showDocumentFileManagerView(open, sendInvitation);
  }
}

std::shared_ptr<WhiteBoardViewController> ConferencePageView::whiteBoardViewController() {
  CallPage* page = callPage();
  return page ? page->whiteboardScreen() : nullptr;
}

void ConferencePageView::showMessageTipWhenNeeded(const std::string& title, const std::string& subtitle,
                                                  std::shared_ptr<ui::Image> image) {
  if (mlkPageControl_ && mlkPageControl_->currentPage() == kChatPage) return;
  NgnEngine::getInstance()->getSoundService()->vibrate();
  auto banner = std::make_shared<ui::Banner>(title, subtitle, std::move(image), ui::Banner::Type::Message);
  banner->show(view());
}
