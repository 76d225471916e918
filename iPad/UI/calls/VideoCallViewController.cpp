/*
 * Runs the video call page's appearance, layout and touch handling. appearanceSteps binds the
 * call, attaches the pictures and fills the labels; it runs from viewWillAppear, or through
 * handleViewAppearEvent when a layout pass finds a new call. resetViews fits the views to the
 * screen, there and on layout passes, while setToolBarPos sizes the toolbar from
 * m_nToolbarButtonCount, which placeInviteButton keeps in step with the call. A tap toggles the
 * toolbar, and a one-shot timer hides it again. Callbacks given to timers, gestures and the
 * notification centre hold a weak alive_ and do nothing once the page is gone.
 */
#include "iPad/UI/calls/VideoCallViewController.h"

#include <cmath>

#include "engine/media/NgnCamera.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnScreenUtils.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPageArt.h"
#include "iPad/UI/calls/CallPageGradient.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/VideoCallLayout.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

constexpr int kVideoChatMediaMask = 132;
constexpr double kVideoBadgeSize = 30;

using ui_text::localized;
Rect toUiRect(const NgnRect& r) { return Rect(r.x, r.y, r.size.width, r.size.height); }
NgnRect toNgnRect(const Rect& r) { return NgnRect{r.x(), r.y(), NgnSize{r.width(), r.height()}}; }
std::vector<Color> bandColors() { return {CallPageGradient::grey(0.1), CallPageGradient::grey(0.0)}; }

}  // namespace

std::shared_ptr<VideoCallViewController> VideoCallViewController::initWithConferenceView(ConferencePageView* page) {
  auto controller = std::make_shared<VideoCallViewController>();
  controller->setConferenceView(page);
  return controller;
}

VideoCallViewController::VideoCallViewController() : CallPage("VideoCallView", true) {
  registerInterface();
  modalTransitionStyle = ModalTransitionStyle::FlipHorizontal;
  modalPresentationStyle = ModalPresentationStyle::FullScreen;
  sendingVideo = true;
}

// alive_ is both the key the observers are registered under and the token their callbacks test. As
// a member it still exists while this body runs, so the token does not stop callbacks yet; the
// monitor, the timer and the observers are therefore ended by hand here.
VideoCallViewController::~VideoCallViewController() {
  exitFlag = true;
  stopMonitor();
  routeListener_.remove();
  cancelHideTimer();
  auto& center = platform::NotificationCenter::defaultCenter();
  if (statusBarObserver_) center.removeObserverToken(statusBarObserver_);
  center.removeObserver(alive_.get());
  if (infoPopoverController) infoPopoverController->dismiss(false);
  if (snapshotPopoverController) snapshotPopoverController->dismiss(false);
  if (scroll) platform::log::linef("Scroll retainCount: %ld", scroll.use_count());
}

void VideoCallViewController::applyGradienWithColors(const std::vector<Color>& colors, View* view) {
  CallPageGradient::apply(colors, view, false);
}

// ---- Lifecycle ----

void VideoCallViewController::loadView() {
  CallPage::loadView();
  if (scroll && imageViewRemoteVideo) scroll->initWithView(imageViewRemoteVideo);
}

void VideoCallViewController::installObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Clearing the key first leaves one orientation handler even if the view is loaded again. The
  // status bar observer uses the same key, but is registered later, in appearanceSteps.
  center.removeObserver(alive_.get());
  std::weak_ptr<bool> alive = alive_;
  center.addObserver(alive_.get(), kNgnOrientationTag, [this, alive](const platform::Notification&) {
    if (alive.lock()) deviceOrientationDidChange();
  });
}

void VideoCallViewController::viewDidLoad() {
  CallPage::viewDidLoad();
  bannersToTabBar();
  if (ImAvatar) {
    ImAvatar->setClipsToBounds(true);
    ImAvatar->layer().cornerRadius = 40;
    ImAvatar->layer().borderColor = Color::whiteColor();
    ImAvatar->layer().borderWidth = 3;
  }
  View* root = view();
  Rect screen = toUiRect(NgnScreenUtils::screenBounds());
  root->setFrame(screen);
  if (scroll) scroll->setFrame(Rect(0, 0, root->bounds().width(), root->bounds().height()));
  loadToolBarView();
  // Made here but not attached; appearanceSteps puts it on the page when there are unseen messages
  // to count.
  number = make<BadgeView>();
  number->setFrame(Rect(30, 0, kVideoBadgeSize, kVideoBadgeSize));
  number->layer().cornerRadius = kVideoBadgeSize;

  std::weak_ptr<bool> alive = alive_;
  tap_ = std::make_shared<TapGestureRecognizer>([this, alive](GestureRecognizer& g) {
    if (alive.lock() && g.state() == GestureRecognizer::State::Ended) handleSingleTap();
  });
  tap_->numberOfTapsRequired = 1;
  tap_->numberOfTouchesRequired = 1;
  tap_->setDelegate(this);
  // On the zoomable view around the remote video: the remote video hides
  // while no video arrives (a room or a peer without a camera), and the tap
  // must still bring back the toolbar, or the call could not be ended.
  if (scroll)
    scroll->addGestureRecognizer(tap_);
  else if (imageViewRemoteVideo)
    imageViewRemoteVideo->addGestureRecognizer(tap_);

  if (viewLocalVideo) viewLocalVideo->setUserInteractionEnabled(true);
  if (imageViewRemoteVideo) {
    imageViewRemoteVideo->setUserInteractionEnabled(true);
    imageViewRemoteVideo->setAutoresizingMask(autoresizing::FlexibleWidth);
  }
  if (scroll) {
    scroll->Reset(root->bounds());
    scroll->setMaxMinZoomScalesForCurrentBounds();
  }
  if (viewLocalVideo) {
    viewLocalVideo->layer().borderWidth = 2;
    viewLocalVideo->layer().borderColor = Color::whiteColor();
  }
  for (Button* b :
       {buttonToolBarInfo.get(), buttonToolBarRecord.get(), buttonToolBarVideo.get(), buttonToolBarToggle.get(),
        buttonToolBarMute.get(), buttonToolBarEnd.get(), buttonToolBarWhiteBoard.get(), buttonToolBarChat.get()})
    if (b) b->setBackgroundColor(Color::clear());
  for (Button* b : {buttonPick.get(), buttonHangUp.get()}) {
    if (!b) continue;
    b->layer().borderWidth = 2;
    b->layer().borderColor = Color::gray();
  }
  // The cast in the handler holds because the handler is given to a pan recognizer and to nothing
  // else.
  pan_ = std::make_shared<PanGestureRecognizer>([this, alive](GestureRecognizer& g) {
    if (alive.lock()) handlePanGesture(static_cast<PanGestureRecognizer&>(g));
  });
  if (viewLocalVideo) viewLocalVideo->addGestureRecognizer(pan_);
  applyGradienWithColors({CallPageGradient::grey(0.2), CallPageGradient::grey(0.1), CallPageGradient::grey(0.0)},
                         viewTop.get());
  installObservers();
}

void VideoCallViewController::viewDidUnload() {
  // Balances installObservers, which viewDidLoad runs again if the view is loaded once more.
  platform::NotificationCenter::defaultCenter().removeObserver(alive_.get());
  CallPage::viewDidUnload();
}

void VideoCallViewController::viewWillAppear(bool animated) {
  CallPage::viewWillAppear(animated);
  appearanceSteps();
}

void VideoCallViewController::viewDidAppear(bool animated) {
  CallPage::viewDidAppear(animated);
  afterAppearance();
}

void VideoCallViewController::handleViewAppearEvent() {
  // Called for its effect of loading the view: the steps below work on controls that exist only
  // after loading.
  view();
  appearanceSteps();
  afterAppearance();
}

void VideoCallViewController::appearanceSteps() {
  resetViews();
  // Must be read before bindCallAndParties, so that the comparison below is with the call shown
  // earlier and not with the one being bound now.
  NgnSessionId shownBefore = appearedFor();
  auto session = bindCallAndParties();
  // A call the page had not shown sends the camera from its start, however
  // the last call on this page left its Video button.
  if (session && session->getId() != shownBefore) sendingVideo = true;
  if (session) {
    // A connected call draws into the page's views, with a null local display while the camera is
    // off. Until it connects, the remote view has no picture of the peer to show and carries the
    // preview of the own camera instead.
    if (session->isConnected()) {
      session->setRemoteVideoDisplay(imageViewRemoteVideo);
      session->setLocalVideoDisplay(sendingVideo ? viewLocalVideo : nullptr);
    } else if (imageViewRemoteVideo) {
      imageViewRemoteVideo->setHidden(false);
      NgnCamera::setPreview(imageViewRemoteVideo);
    }
    auto history = session->getHistoryEvent();
    requestMeetingDetails();
    // A meeting's call reads the meeting's name once it is known.
    if (labelRemoteParty) labelRemoteParty->setText(history ? callTitle() : NgnStringUtils::nullValue());
    meetingDetailsChanged();
    // The invite button goes before setToolBarPos, because it changes the button count from which
    // the toolbar's width is worked out.
    placeInviteButton();
    changeSpeaker();
    setToolBarPos();
    if (auto* presence = NgnEngine::getInstance()->getPresenceService()) presence->EnterConference();
  }
  updateViewAndState();
  updateVideoOrientation();
  // The volume as calls play now (it holds from call to call).
  if (sliderVolume) {
    sliderVolume->setValue(NgnEngine::getInstance()->getSoundService()->callVolume());
    setVolumeImage();
  }
  // Keeps the device from going to sleep during a call that is watched without touching the
  // screen.
  Application::shared().setIdleTimerDisabled(true);
  isCameraBack = false;
  isRecordCamera = false;
  view()->setBackgroundColor(Color::whiteColor());
  if (number && conferenceView()) {
    auto chat = conferenceView()->chatViewController();
    int count =
        chat ? NgnEngine::getInstance()->getHistoryService()->getUnSeenCount(kVideoChatMediaMask, chat->remoteParty()) : 0;
    Rect frame = number->frame();
    number->setText(std::to_string(count));
    number->setFrame(Rect(frame.origin, Size{kVideoBadgeSize, kVideoBadgeSize}));
    // badgeParent gives null when the chat button is missing or disabled. Then, as with a count of
    // 0, the badge is taken off, so one left from an earlier call does not stay.
    if (auto* parent = badgeParent(); count != 0 && parent)
      parent->addSubview(number);
    else
      number->removeFromSuperview();
  }
  contact = NgnEngine::getInstance()->getContactByPhoneNumber(NgnUriUtils::getUserName(remotePartyName));
  if (ImAvatar) ImAvatar->setImage(callpage::avatarOf(contact));
  auto& center = platform::NotificationCenter::defaultCenter();
  // These steps can run again without viewWillDisappear in between, through handleViewAppearEvent.
  // Dropping the old token first keeps the handlers from piling up.
  if (statusBarObserver_) center.removeObserverToken(statusBarObserver_);
  std::weak_ptr<bool> alive = alive_;
  statusBarObserver_ = center.addObserver(alive_.get(), kApplicationDidChangeStatusBarOrientationNotification,
                                          [this, alive](const platform::Notification&) {
                                            if (alive.lock()) statusBarOrientation();
                                          });
}

void VideoCallViewController::afterAppearance() {
  // Placed a second time because the view's bounds may have changed since the steps before
  // appearance.
  setToolBarPos();
  requestMediaAccess(true);
}

void VideoCallViewController::viewWillDisappear(bool animated) {
  auto& center = platform::NotificationCenter::defaultCenter();
  if (statusBarObserver_) center.removeObserverToken(statusBarObserver_);
  statusBarObserver_ = 0;
  contact.reset();
  cancelHideTimer();
  stopMonitor();
  auto session = avSession();
  // Relies on the order of the state values: those above INVITE_STATE_INCALL are taken as a call
  // that is over. Such a call leaves its page showing the result in the top band, with the zoom
  // reset, the tones stopped and the controls hidden.
  if (session && session->getState() > INVITE_STATE_INCALL) {
    if (scroll) scroll->Reset(view()->bounds());
    auto* sound = NgnEngine::getInstance()->getSoundService();
    sound->stopRingBackTone();
    sound->stopRingTone();
    if (viewTop) viewTop->setHidden(false);
    if (labelStatus) labelStatus->setText(inviteResultText());
    // Comes after the new status text, since the band's height is measured from it.
    layoutTopBand();
    if (viewLocalVideo) viewLocalVideo->setHidden(true);
    for (View* v : {viewToolbar.get(), viewTopbar.get(), viewPickHangUp.get()})
      if (v) v->setHidden(true);
  }
  Application::shared().setStatusBarHidden(false);
  CallPage::viewWillDisappear(animated);
}

void VideoCallViewController::viewWillLayoutSubviews() {
  CallPage::viewWillLayoutSubviews();
  NgnScreenUtils::LogRect(NgnScreenUtils::screenBounds(), "viewWillLayoutSubviews");
  // The first layout pass with a new call runs the appearance steps.
  if (boundCallChanged()) handleViewAppearEvent();
  // Runs on every layout pass, and a second time in a pass that ran the appearance steps.
  // resetViews can bear this because it starts from the screen's bounds and the views' own sizes
  // and adds nothing up from run to run.
  resetViews();
}

void VideoCallViewController::viewDidLayoutSubviews() {
  CallPage::viewDidLayoutSubviews();
  NgnScreenUtils::LogRect(NgnScreenUtils::screenBounds(), "viewDidLayoutSubviews");
}

unsigned VideoCallViewController::supportedInterfaceOrientations() {
  // More than a query: whenever the orientations are asked for, the toolbar is placed anew and the
  // video orientation updated. shouldAutorotateToInterfaceOrientation does the same.
  setToolBarPos();
  updateVideoOrientation();
  return OrientationMask::All;
}

bool VideoCallViewController::shouldAutorotateToInterfaceOrientation(Orientation) {
  setToolBarPos();
  updateVideoOrientation();
  return true;
}

void VideoCallViewController::didRotateFromInterfaceOrientation(Orientation from) {
  CallPage::didRotateFromInterfaceOrientation(from);
  updateVideoOrientation();
}

// ---- Layout ----

void VideoCallViewController::fitRemoteLayers() {
  if (!imageViewRemoteVideo) return;
  Rect b = imageViewRemoteVideo->bounds();
  for (const auto& layer : imageViewRemoteVideo->subviews()) {
    // The transform is cleared before the size is set, and the layer is placed by bounds and
    // centre, which keep their meaning under a transform where a frame would not. In a remote view
    // of 1024 x 768 the layer gets that size and the centre (512, 384).
    if (!(layer->transform() == AffineTransform::identity())) layer->setTransform(AffineTransform::identity());
    layer->setBounds(Rect(0, 0, b.width(), b.height()));
    layer->setCenter({b.midX(), b.midY()});
  }
}

void VideoCallViewController::resetViews() {
  View* root = view();
  Rect bounds = toUiRect(NgnScreenUtils::screenBounds());
  double version = Application::shared().systemVersionNumber();
  // On system versions 6.x with the status bar hidden, the height gets 20 points more, so 748
  // becomes 768. It is added to a local copy, so repeated runs do not grow the page.
  if (version >= 6.0 && version < 7.0 && Application::shared().isStatusBarHidden()) bounds.size.height += 20;
  NgnScreenUtils::LogRect(NgnScreenUtils::statusBarFrame(), "Status Bar");
  for (Window* w : allWindows()) NgnScreenUtils::LogRect(toNgnRect(w->frame()), "Screen");
  if (root->window()) NgnScreenUtils::LogRect(toNgnRect(root->window()->frame()), "Self Window");
  // Set before the views below are placed, because the width and height they use are read back
  // from the root's bounds.
  root->setFrame(bounds);
  NgnScreenUtils::LogRect(toNgnRect(root->bounds()), "Bounds");
  NgnScreenUtils::LogRect(toNgnRect(root->frame()), "Rect");
  if (scroll) scroll->setFrame(root->frame());
  if (imageViewRemoteVideo) imageViewRemoteVideo->setFrame(root->frame());
  double width = root->bounds().width(), height = root->bounds().height();

  // The pictures stay unturned whatever the interface's orientation: this
  // platform lays a turned window's views out upright in its own
  // coordinates (the tablet's video layers did not turn with it, and were
  // turned back here), so a turn would show them sideways.
  fitRemoteLayers();
  if (viewLocalVideo) {
    if (!(viewLocalVideo->transform() == AffineTransform::identity()))
      viewLocalVideo->setTransform(AffineTransform::identity());
    Size local = viewLocalVideo->frame().size;
    viewLocalVideo->setCenter({width - local.width / 2 - 10, local.height / 2 + 20});
  }
  if (scroll) {
    scroll->setContentSize(root->bounds().size);
    // The centre and scale are read before the zoom limits are recomputed and restored after it,
    // so the user keeps looking at the same part of the picture. Recomputing first would lose the
    // values to restore.
    Point centre = scroll->pointToCenterAfterRotation();
    double scale = scroll->scaleToRestoreAfterRotation();
    scroll->setMaxMinZoomScalesForCurrentBounds();
    scroll->restoreCenterPoint(centre, scale);
    scroll->centerImageView();
  }
  if (viewTop) {
    Rect f = viewTop->frame();
    // The new width has to be in place before layoutTopBand measures the text. The gradient is
    // drawn here as well, because layoutTopBand redraws it only when the height changes.
    viewTop->setFrame(Rect(f.x(), f.y(), width, f.height()));
    applyGradienWithColors(bandColors(), viewTop.get());
    // The state wraps anew for the band's width.
    layoutTopBand();
  }
  if (viewToolbar) {
    Rect f = viewToolbar->frame();
    viewToolbar->setFrame(Rect((width - f.width()) / 2, height - f.height(), f.width(), f.height()));
    applyGradienWithColors(bandColors(), viewToolbar.get());
  }
  if (viewPickHangUp) {
    Rect f = viewPickHangUp->frame();
    viewPickHangUp->setFrame(Rect(0, height - f.height(), width, f.height()));
    applyGradienWithColors(bandColors(), viewPickHangUp.get());
    if (buttonHangUp && buttonPick) {
      // With pick hidden, its frame comes back unchanged and hang-up stands alone in the middle.
      // The placement thus depends on the hidden flag at this moment; a later change of the flag
      // needs another run.
      auto placed =
          videocall::placePickHangUp(width, buttonPick->isHidden(), {buttonHangUp->frame(), buttonPick->frame()});
      buttonHangUp->setFrame(placed.hangup);
      buttonPick->setFrame(placed.pick);
    }
  }
}

void VideoCallViewController::setToolBarPos() {
  if (!viewToolbar) return;
  // The width follows the button count: six buttons in bounds of 1024 x 768 give a bar 360 wide at
  // x 332, y 716.
  viewToolbar->setFrame(videocall::toolbarFrame(view()->bounds().size, m_nToolbarButtonCount));
  // The invite button, last in the row, falls outside a five-button bar.
  if (buttonToolBarInvite) buttonToolBarInvite->setHidden(!m_bShowInvite);
}

void VideoCallViewController::placeInviteButton() {
  auto session = avSession();
  bool meeting = session && !session->sessionMeetingId().value_or("").empty();
  if (buttonToolBarInvite) buttonToolBarInvite->setHidden(!meeting);
  // m_bShowInvite records whether the count already includes the invite button, so the count moves
  // only when the kind of call changes. A bar of five becomes six for a meeting, stays six on
  // repeated runs and goes back to five for the next plain call. The frame is left alone here;
  // setToolBarPos must follow.
  if (!meeting && m_bShowInvite) {
    --m_nToolbarButtonCount;
    m_bShowInvite = false;
  } else if (meeting && !m_bShowInvite) {
    ++m_nToolbarButtonCount;
    m_bShowInvite = true;
  }
}

void VideoCallViewController::showBottomView(View* bar, bool refresh) {
  if (!bar) return;
  View* root = view();
  // A bar already on the page keeps its frame unless a refresh is asked for. The button states and
  // the visibility below are brought up to date in either case.
  if (!bar->superview() || refresh) {
    if (!bar->superview()) root->addSubview(bar->shared_from_this());
    Rect f = bar->frame();
    bar->setFrame(
        Rect((root->bounds().width() - f.width()) / 2, root->bounds().height() - f.height(), f.width(), f.height()));
    applyGradienWithColors(bandColors(), bar);
  }
  if (bar == viewToolbar.get()) {
    auto session = avSession();
    // Selected means switched off: the video button is selected while the camera is not being
    // sent, as the mute button is while the call is muted.
    if (buttonToolBarVideo) buttonToolBarVideo->setSelected(!sendingVideo);
    if (buttonToolBarMute) buttonToolBarMute->setSelected(session && session->isMuted());
  }
  bar->setHidden(bar == viewTopbar.get() && !hasTransportTitle());
  if (bar == viewToolbar.get()) setVolumeShown(true);
}

void VideoCallViewController::hideBottomView(View* bar) {
  if (!bar) return;
  bar->setHidden(true);
  // The volume goes with the toolbar: left up, it would outlive the call.
  if (bar == viewToolbar.get()) setVolumeShown(false);
}

void VideoCallViewController::setVolumeShown(bool shown) {
  if (volumeBtn) volumeBtn->setHidden(!shown);
  if (sliderVolume) sliderVolume->setHidden(!shown);
}

void VideoCallViewController::showToolbar(bool show) {
  // A pending timer is dropped whether the bar is being shown or hidden, so an old countdown
  // cannot hide a bar that has just come up. No new one is started here; a caller that wants the
  // bar to hide itself calls armHideTimer afterwards.
  cancelHideTimer();
  View::animate(0.5, [this, show] {
    for (View* v : {viewToolbar.get(), viewTopbar.get(), static_cast<View*>(volumeBtn.get()),
                    static_cast<View*>(sliderVolume.get())})
      if (v) v->setHidden(!show || (v == viewTopbar.get() && !hasTransportTitle()));
    // The call's controls take the place of the bands of a call not in
    // call: both at once would lie over each other.
    if (show)
      for (View* v : {viewTop.get(), viewPickHangUp.get()})
        if (v) v->setHidden(true);
    // Repeated here because the bar's place depends on the current bounds and button count, and
    // the invite button's visibility has to match them.
    setToolBarPos();
  });
}

void VideoCallViewController::timerHideToolbar() {
  // The timer has fired and does not repeat, so it is let go first; cancelHideTimer inside
  // showToolbar then finds nothing to invalidate.
  m_timerHideToolbar.reset();
  showToolbar(false);
}

void VideoCallViewController::armHideTimer() {
  // Ends an earlier countdown first, so at most one is pending and the full time runs from the
  // latest call.
  cancelHideTimer();
  std::weak_ptr<bool> alive = alive_;
  m_timerHideToolbar =
      platform::Timer::scheduled(platform::seconds(kToolbarHideSeconds), false, [this, alive](platform::Timer&) {
        if (alive.lock()) timerHideToolbar();
      });
}

void VideoCallViewController::cancelHideTimer() {
  if (m_timerHideToolbar) m_timerHideToolbar->invalidate();
  m_timerHideToolbar.reset();
}

// ---- Gestures ----

void VideoCallViewController::handleSingleTap() {
  auto session = avSession();
  // Before the call is connected a tap does nothing, which leaves the pick and hang-up band in
  // place; showToolbar would hide it.
  if (!session || !session->isConnected() || !viewToolbar) return;
  if (!viewToolbar->isHidden()) {
    showToolbar(false);
  } else {
    showToolbar(true);
    // Has to come after showToolbar, which cancels the timer.
    armHideTimer();
  }
}

void VideoCallViewController::adjustAnchorPointForGestureRecognizer(GestureRecognizer& gesture) {
  // Only the start of a drag moves the anchor; later events keep the point first touched.
  if (gesture.state() != GestureRecognizer::State::Began) return;
  View* dragged = gesture.view();
  if (!dragged || !dragged->superview()) return;
  Point inDragged = gesture.locationInView(dragged);
  Point inSuper = gesture.locationInView(dragged->superview());
  Size size = dragged->bounds().size;
  // Guards the divisions below against a view without width or height.
  if (size.width <= 0 || size.height <= 0) return;
  // The anchor goes to the touched point as a share of the view's size, and the centre, which is
  // the anchor's place in the superview, goes to the same point there. The two must change
  // together or the view would jump. A view of 160 x 120 at (800, 20) touched at (40, 30) gets the
  // anchor (0.25, 0.25) and the centre (840, 50), so it stays where it was.
  dragged->layer().anchorPoint = {inDragged.x / size.width, inDragged.y / size.height};
  dragged->setCenter(inSuper);
}

void VideoCallViewController::handlePanGesture(PanGestureRecognizer& pan) {
  using S = GestureRecognizer::State;
  // Runs before the centre is read below, because at the start of a drag it changes that centre.
  adjustAnchorPointForGestureRecognizer(pan);
  if (pan.state() != S::Began && pan.state() != S::Changed) return;
  View* dragged = pan.view();
  if (!dragged || !dragged->superview()) return;
  Point t = pan.translationInView(dragged->superview());
  Point c = dragged->center();
  dragged->setCenter({c.x + t.x, c.y + t.y});
  // The translation counts from the last reset, so zeroing it makes the next event bring only the
  // new movement. Without this, a drag reported as 10 and then 25 points would move the view by
  // 35.
  pan.setTranslation({0, 0}, dragged->superview());
}

void VideoCallViewController::volumeChanged() {
  if (!sliderVolume) return;
  NgnEngine::getInstance()->getSoundService()->setCallVolume(sliderVolume->value());
  setVolumeImage();
}

void VideoCallViewController::toggleSilence() {
  if (!sliderVolume) return;
  double now = sliderVolume->value();
  // Only a volume above 0 is remembered, so silence never replaces the value to go back to. From
  // 0.6 the first press gives 0 and the next gives 0.6 again; if the slider was at 0 from the
  // start, the first press gives the initial 1.0.
  if (now > 0) volumeBeforeSilence_ = now;
  sliderVolume->setValue(now > 0 ? 0.0 : volumeBeforeSilence_);
  // Passes the new value to the sound service and updates the button's image, the same path as a
  // moved slider.
  volumeChanged();
}

void VideoCallViewController::setVolumeImage() {
  if (!volumeBtn || !sliderVolume) return;
  // The exact comparison works because toggleSilence sets exactly 0.0; even a very low volume
  // still gets the other image.
  volumeBtn->setImage(callpage::image(sliderVolume->value() == 0 ? "volume_p.png" : "volume_n.png"));
}

void VideoCallViewController::removeNumberBadge() {
  if (number) number->removeFromSuperview();
}

void VideoCallViewController::meetingDetailsChanged() {
  // Without a history event the title is left as it is, which keeps the null text that
  // appearanceSteps sets for such a call.
  if (labelRemoteParty && avSession() && avSession()->getHistoryEvent()) labelRemoteParty->setText(callTitle());
  if (labelParticipants) {
    labelParticipants->setText(participantsText());
    labelParticipants->setHidden(labelParticipants->text().empty());
  }
  // Comes last, because the participants' text and whether it is hidden are settled by then and
  // the band is laid out around that label.
  layoutTopBand();
}

void VideoCallViewController::layoutTopBand() {
  if (!viewTop || !labelStatus) return;
  // Lays out the status with the participants below it and returns the height the band needs,
  // given the usual and the largest height. The status text and the band's width must be set
  // before this.
  double band = callpage::layoutStatusColumn(
      *labelStatus, {{labelParticipants.get(), videocall::kParticipantsTop}},
      {videocall::kStatusTop, videocall::kStatusHeight, videocall::kTopBandHeight, videocall::kTopBandMaxHeight});
  Rect f = viewTop->frame();
  // An unchanged height ends here and spares a new gradient. A caller that changes the band's
  // width therefore has to redraw the gradient itself, as resetViews does.
  if (f.height() == band) return;
  viewTop->setFrame(Rect(f.x(), f.y(), f.width(), band));
  applyGradienWithColors(bandColors(), viewTop.get());
}
