// The video page's states, its share of the invite events, its controls,
// video orientation and sound, the snapshot and diagnostics pop-overs and
// the diagnostics monitor.
#include "engine/media/NgnCamera.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/app/shared/MeetingDatabase.h"
#include "iPad/UI/calls/CallPageArt.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/VideoCallLayout.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Application.h"
#include "platform/ui/Renderer.h"
#include "stack/media/MediaSessionMgr.h"

using namespace platform::ui;

namespace {

using ui_text::localized;
// Two paths run side by side here: drawState paints the page for an invite state (bands, buttons,
// tones, speaker), while didHandleInviteEvent moves the video surfaces between the camera preview
// and the session. Button presses meet in onButtonClick, which acts on the session and updates
// page flags such as sendingVideo and isCameraBack; drawState paints from the same flags, so both
// must agree. The session work returns early when avSession() is null. The info pop-over starts a
// worker thread that shares its figures under monitorMutex_, and stopMonitor has to join that
// thread before the page goes away.
NgnSoundService* controlsSound() { return NgnEngine::getInstance()->getSoundService(); }
// Marks a control that is switched off: the muted microphone and the stopped camera. drawState and
// onButtonClick both use it, so a press and a later repaint look the same.
const Color kPressedTint = Color::red().withAlpha(0.2);
// Media types of the statistics.
constexpr int kAudioMedia = 1, kVideoMedia = 2;

}  // namespace

// ---- States ----

void VideoCallViewController::drawState(NgnInviteState state) {
  auto session = avSession();
  if (!session) return;
  View* root = view();
  // A missing meeting id and an empty one both count as a plain call. Because meeting is true only
  // for an id with text, the dereference further down in the ended states has a value to read.
  bool meeting = !session->sessionMeetingId().value_or("").empty();
  if (buttonToolBarChat) buttonToolBarChat->setEnabled(!meeting);
  if (meeting && number) number->removeFromSuperview();
  if (buttonToolBarVideo) {
    buttonToolBarVideo->setImage(callpage::image(sendingVideo ? "CamSend_n.png" : "CamSend_p.png"));
    buttonToolBarVideo->setBackgroundColor(sendingVideo ? Color::clear() : kPressedTint);
  }
  if (buttonToolBarMute) {
    buttonToolBarMute->setImage(callpage::image(session->isMuted() ? "mic_p.png" : "mic_n.png"));
    buttonToolBarMute->setBackgroundColor(session->isMuted() ? kPressedTint : Color::clear());
  }
  if (buttonToolBarToggle) buttonToolBarToggle->setImage(callpage::image(isCameraBack ? "camT_p.png" : "camT_n.png"));
  if (buttonToolBarRecord)
    buttonToolBarRecord->setImage(callpage::image(isRecordCamera ? "videorecord_on.png" : "videorecord_off.png"));
  auto status = [&](const std::string& text) {
    if (labelStatus) labelStatus->setText(text);
  };
  // Moves the hang-up button sideways and resizes its width; y and height stay as the interface
  // set them. The title is a key that is localized here, unlike status, which takes text that is
  // already localized.
  auto placeHangup = [&](double x, double width, const std::string& title) {
    if (!buttonHangUp) return;
    Rect f = buttonHangUp->frame();
    buttonHangUp->setFrame(Rect(x, f.y(), width, f.height()));
    buttonHangUp->setTitle(localized(title));
    buttonHangUp->setHidden(false);
  };
  auto* page = conferenceView();
  // The whiteboard and documents are the connected call's; snapshot and
  // diagnostics have nothing to show once it has ended.
  bool inCall = state == INVITE_STATE_INCALL;
  bool ended = state == INVITE_STATE_TERMINATING || state == INVITE_STATE_TERMINATED;
  // Early media is left out of both loops, so the buttons keep what the state before it gave them.
  // For example, an incoming call disables the whiteboard and enables the snapshot, and early
  // media then changes neither.
  for (Button* b : {buttonToolBarWhiteBoard.get(), buttonDocumentEditor.get()})
    if (b && state != INVITE_STATE_EARLY_MEDIA) b->setEnabled(inCall);
  for (Button* b : {buttonToolBarRecord.get(), buttonToolBarInfo.get()})
    if (b && state != INVITE_STATE_EARLY_MEDIA) b->setEnabled(!ended);

  switch (state) {
    case INVITE_STATE_INCOMING:
      Application::shared().setIdleTimerDisabled(true);
      if (scroll) scroll->Reset(root->bounds());
      if (viewTop) viewTop->setHidden(false);
      if (viewLocalVideo) viewLocalVideo->setHidden(true);
      status(localized("Would like Video Call") + "...");
      hideBottomView(viewToolbar.get());
      hideBottomView(viewTopbar.get());
      showBottomView(viewPickHangUp.get(), false);
      if (page) page->disableScroll();
      // On a root 1024 wide the button starts at x 179, on any other width at 120; it is 244 wide
      // in both cases, and Accept copies that width below.
      placeHangup(root->bounds().width() == 1024 ? 179 : 120, 244, "Deny");
      if (buttonPick) {
        buttonPick->setHidden(false);
        buttonPick->setTitle(localized("Accept"));
        // As wide as Deny beside it: two answers of equal weight.
        Rect f = buttonPick->frame();
        if (buttonHangUp) buttonPick->setFrame(Rect(f.x(), f.y(), buttonHangUp->frame().width(), f.height()));
      }
      // A call that rings beside another leaves that call's sound where it is.
      if (!anotherCallIsUp()) controlsSound()->setSpeakerEnabled(true);
      controlsSound()->playRingTone();
      break;
    case INVITE_STATE_INPROGRESS:
    case INVITE_STATE_REMOTE_RINGING: {
      Application::shared().setIdleTimerDisabled(true);
      if (scroll) scroll->Reset(root->bounds());
      if (viewTop) viewTop->setHidden(false);
      bool ringing = state == INVITE_STATE_REMOTE_RINGING;
      status(localized(ringing ? "Remote is ringing" : "Video call") + "...");
      if (viewLocalVideo) viewLocalVideo->setHidden(true);
      showBottomView(viewPickHangUp.get(), false);
      hideBottomView(viewToolbar.get());
      hideBottomView(viewTopbar.get());
      if (page) page->disableScroll();
      if (buttonPick) buttonPick->setHidden(true);
      // In progress puts the button at x 150, so it spans 150 to 674. Ringing keeps whatever x the
      // button already has, which is 150 again when in progress came first.
      placeHangup(ringing && buttonHangUp ? buttonHangUp->frame().x() : 150, 524, "End");
      // Only a ringing remote gets the ring-back tone; in progress stays silent.
      if (ringing) {
        controlsSound()->setSpeakerEnabled(true);
        controlsSound()->playRingBackTone();
      }
      break;
    }
    case INVITE_STATE_EARLY_MEDIA:
      // The page stays as the previous state drew it; the surfaces change in didHandleInviteEvent,
      // and the top band is still laid out after the switch.
      break;
    case INVITE_STATE_INCALL: {
      Application::shared().setIdleTimerDisabled(true);
      // Both tones stop whichever side placed the call, since a call can arrive here from ringing
      // in or ringing out.
      controlsSound()->stopRingBackTone();
      controlsSound()->stopRingTone();
      controlsSound()->setSpeakerToDefault(true);
      // The session and the sound service each hold a speaker flag, and they are set in pairs to
      // stay equal. With a headset both go off, then checkHeadset has the last word: if hasHeadset
      // is true but checkHeadset is false, both end up on.
      if (controlsSound()->hasHeadset()) {
        session->setSpeakerEnabled(false);
        controlsSound()->setSpeakerEnabled(false);
        if (!controlsSound()->checkHeadset()) {
          session->setSpeakerEnabled(true);
          controlsSound()->setSpeakerEnabled(true);
        }
      } else {
        // Without a headset the session's own flag decides, so a choice made on the session before
        // the call connected is applied now.
        controlsSound()->setSpeakerEnabled(session->isSpeakerEnabled());
      }
      if (viewTop) viewTop->setHidden(true);
      if (viewLocalVideo) viewLocalVideo->setHidden(false);
      showBottomView(viewToolbar.get(), false);
      showBottomView(viewTopbar.get(), false);
      hideBottomView(viewPickHangUp.get());
      if (buttonToolBarUDP) {
        buttonToolBarUDP->setTitleColor(Color::systemBlue());
        buttonToolBarUDP->setTitleColor(Color::gray(), ControlState::Disabled);
        // Only the side that placed the call can press the transport switch; on the called side
        // the title shows grey.
        buttonToolBarUDP->setEnabled(session->isOutgoing());
      }
      if (page) page->enableScroll();
      armHideTimer();
      if (scroll) scroll->Reset(root->bounds());
      // From now on a route change reaches notifySeakerEnabled, which copies it into the session.
      // The ended states remove the listener again.
      routeListener_.install(alive_, [this](bool speaker) { notifySeakerEnabled(speaker); });
      // Runs after the top bar was shown, because setTransportTitle hides the plate again if there
      // is no title or the toolbar is hidden. A nonzero "tcp" value of the video media gives TCP,
      // zero gives UDP.
      if (buttonToolBarUDP && session->isConnected())
        if (auto* mgr = session->getMediaSessionMgr())
          setTransportTitle(mgr->sessionGetInt32(kVideoMedia, "tcp") ? "TCP" : "UDP");
      break;
    }
    case INVITE_STATE_TERMINATING:
    case INVITE_STATE_TERMINATED:
      // A reconnect overlay must not outlive its call, but it is left alone while
      // showsGiveUpNotice() is true.
      if (!showsGiveUpNotice()) ProgressOverlay::dismiss();
      // Undoes the setting made by the ringing, in-progress and connected states, so that the
      // screen can dim and lock again.
      Application::shared().setIdleTimerDisabled(false);
      if (scroll) scroll->Reset(root->bounds());
      controlsSound()->stopRingBackTone();
      controlsSound()->stopRingTone();
      if (viewTop) viewTop->setHidden(false);
      status(inviteResultText());
      if (viewLocalVideo) viewLocalVideo->setHidden(true);
      hideBottomView(viewToolbar.get());
      hideBottomView(viewTopbar.get());
      hideBottomView(viewPickHangUp.get());
      if (page) page->enableScroll();
      if (meeting && labelRemoteParty) labelRemoteParty->setText(callTitle());
      if (meeting) markMeetingEnded(*session->sessionMeetingId());
      cancelHideTimer();
      routeListener_.remove();
      break;
    default:
      break;
  }
  // Runs for every state, early media included, since the branches above may have changed the
  // band's texts and visibility.
  layoutTopBand();
}

void VideoCallViewController::markMeetingEnded(const std::string& meetingId) {
  // The meeting's local row goes back to the history (a removed one too).
  MeetingDatabase store;
  // An id without a local row is skipped, so ending a meeting that was never stored here writes
  // nothing.
  if (store.checkMeetingExists(meetingId)) store.updateStatusforMeetingid(meetingId);
}

// Takes both views away from the session so that it stops drawing into them. The same remote view
// is then free to carry the camera preview.
void VideoCallViewController::detachDisplays() {
  if (auto session = avSession()) {
    session->setRemoteVideoDisplay(nullptr);
    session->setLocalVideoDisplay(nullptr);
  }
}

void VideoCallViewController::didHandleInviteEvent(NgnInviteEventType type) {
  auto session = avSession();
  if (!session) return;
  switch (type) {
    case INVITE_EVENT_INCOMING:
      // Until the call connects, the large remote view shows this device's own camera.
      if (imageViewRemoteVideo) {
        imageViewRemoteVideo->setHidden(false);
        NgnCamera::setPreview(imageViewRemoteVideo);
      }
      if (sendingVideo) detachDisplays();
      break;
    case INVITE_EVENT_EARLY_MEDIA:
    case INVITE_EVENT_CONNECTED:
      // The preview has to let go of the remote view before the session draws into it, as both use
      // the same view. The local view is attached only while sendingVideo is set; the remote one
      // always is.
      NgnCamera::setPreview(nullptr);
      if (sendingVideo) session->setLocalVideoDisplay(viewLocalVideo);
      session->setRemoteVideoDisplay(imageViewRemoteVideo);
      updateVideoOrientation();
      break;
    default:
      break;
  }
}

// Between the end of the call and the closing of the page, the large view goes back to the camera
// preview, so it doesn't keep the last remote frame. willCloseView releases that preview.
void VideoCallViewController::willScheduleClose() {
  if (!avSession()) return;
  detachDisplays();
  if (imageViewRemoteVideo) {
    imageViewRemoteVideo->setHidden(false);
    NgnCamera::setPreview(imageViewRemoteVideo);
  }
}

// Pop-overs and presented pages go without animation because the page itself is closing.
// stopMonitor joins the worker, so this call may wait for a measurement in progress, but no thread
// uses the page afterwards.
void VideoCallViewController::willCloseView() {
  NgnCamera::setPreview(nullptr);
  if (presentedViewController()) dismissViewController(false);
  if (infoPopoverController) infoPopoverController->dismiss(false);
  if (snapshotPopoverController) snapshotPopoverController->dismiss(false);
  exitFlag = true;
  stopMonitor();
}

void VideoCallViewController::setRemoteVideoShown(bool shown) {
  // isHidden() equal to shown means the view is in the wrong state: shown true with a hidden view
  // unhides it, while shown true with a visible view does nothing.
  if (imageViewRemoteVideo && imageViewRemoteVideo->isHidden() == shown) imageViewRemoteVideo->setHidden(!shown);
}

void VideoCallViewController::setTransportTitle(const std::string& transport) {
  if (!buttonToolBarUDP) return;
  // Set before the plate is judged below, since hasTransportTitle reads this title back.
  buttonToolBarUDP->setTitle(transport);
  // The plate comes and goes with the toolbar, and only once it has a title.
  if (viewTopbar) viewTopbar->setHidden(!hasTransportTitle() || !viewToolbar || viewToolbar->isHidden());
}

bool VideoCallViewController::hasTransportTitle() const {
  return buttonToolBarUDP && !buttonToolBarUDP->titleForState(0).empty();
}

// ---- Orientation and sound ----

void VideoCallViewController::updateVideoOrientation() {
  // Stored before the session check, so it is recorded even without a call.
  // deviceOrientationDidChange compares with it and skips repeats, while direct calls to this
  // method always apply the orientation again.
  m_currentOrientation = static_cast<unsigned>(NgnEngine::getInstance()->orientation());
  auto session = avSession();
  if (!session) return;
  if (!session->isConnected() && imageViewRemoteVideo) {
    imageViewRemoteVideo->setHidden(false);
    NgnCamera::setPreview(imageViewRemoteVideo);
  }
  // Values 1 and 2 fit the whole picture with its proportions kept; 3 and 4 stretch it over the
  // view. Any other value leaves both the content mode and the session's orientation as they were.
  switch (m_currentOrientation) {
    case 1:
    case 2:
      if (imageViewRemoteVideo) imageViewRemoteVideo->setContentMode(ContentMode::ScaleAspectFit);
      session->setOrientation(static_cast<int>(m_currentOrientation));
      break;
    case 3:
    case 4:
      if (imageViewRemoteVideo) imageViewRemoteVideo->setContentMode(ContentMode::ScaleToFill);
      session->setOrientation(static_cast<int>(m_currentOrientation));
      break;
    default:
      break;
  }
}

void VideoCallViewController::deviceOrientationDidChange() {
  if (static_cast<unsigned>(NgnEngine::getInstance()->orientation()) != m_currentOrientation) updateVideoOrientation();
}

void VideoCallViewController::statusBarOrientation() { updateVideoOrientation(); }

void VideoCallViewController::changeSpeaker() {
  // Carries the speaker setting from the session to the sound service once connected. Before that,
  // only a headset matters, and it switches the session's flag off. notifySeakerEnabled works in
  // the opposite direction.
  auto session = avSession();
  if (!session) return;
  if (session->isConnected())
    controlsSound()->setSpeakerEnabled(session->isSpeakerEnabled());
  else if (controlsSound()->hasHeadset())
    session->setSpeakerEnabled(false);
}

void VideoCallViewController::notifySeakerEnabled(bool) {
  // The argument is ignored; the sound service is asked instead, so the session gets the route in
  // force at this moment.
  auto session = avSession();
  if (session && session->isConnected()) session->setSpeakerEnabled(controlsSound()->isSpeakerEnabled());
}

// ---- Controls ----

void VideoCallViewController::onButtonClick(Control& sender) {
  // The sender is matched by address against the outlets, so a button that was never built is null
  // and simply never matches. A new button needs its own branch here, or its presses do nothing.
  auto session = avSession();
  if (!session) return;
  if (&sender == buttonToolBarVideo.get()) {
    sendingVideo = !sendingVideo;
    session->setLocalVideoDisplay(sendingVideo ? viewLocalVideo : nullptr);
    if (sendingVideo && viewLocalVideo) viewLocalVideo->setHidden(false);
    buttonToolBarVideo->setImage(callpage::image(sendingVideo ? "CamSend_n.png" : "CamSend_p.png"));
    buttonToolBarVideo->setBackgroundColor(sendingVideo ? Color::clear() : kPressedTint);
  } else if (&sender == buttonToolBarMute.get()) {
    session->setMute(!session->isMuted());
    // Read back from the session instead of assumed, so the icon shows what the session really
    // holds.
    bool muted = session->isMuted();
    buttonToolBarMute->setImage(callpage::image(muted ? "mic_p.png" : "mic_n.png"));
    buttonToolBarMute->setBackgroundColor(muted ? kPressedTint : Color::clear());
  } else if (&sender == buttonToolBarEnd.get() || &sender == buttonHangUp.get()) {
    stopInCallStatistics();
    hangUpFromPage();
    exitFlag = true;
  } else if (&sender == buttonPick.get()) {
    acceptFromPage();
  } else if (&sender == buttonToolBarToggle.get()) {
    session->toggleCamera();
    // The page counts toggles itself and does not ask the session which camera is active, so this
    // flip must stay paired with toggleCamera.
    isCameraBack = !isCameraBack;
    buttonToolBarToggle->setImage(callpage::image(isCameraBack ? "camT_p.png" : "camT_n.png"));
  } else if (&sender == volumeBtn.get()) {
    toggleSilence();
  } else if (&sender == buttonToolBarRecord.get()) {
    showSnapshot();
  } else if (&sender == buttonToolBarInfo.get()) {
    showInfo();
  } else if (&sender == buttonToolBarChat.get()) {
    if (auto* page = conferenceView()) page->changeIndexPage(1);
    // Opening the chat resets the count and takes its label off the button; a text that is empty
    // or "0" has nothing to clear.
    if (number && !number->text().empty() && number->text() != "0") {
      number->setText("0");
      number->removeFromSuperview();
    }
  } else if (&sender == buttonToolBarWhiteBoard.get()) {
    showWhiteboardView(true, true);
  } else if (&sender == buttonDocumentEditor.get()) {
    showDocumentFileManagerView(true, true);
  } else if (&sender == buttonToolBarInvite.get()) {
    showInviteSheet();
  } else if (&sender == buttonToolBarUDP.get()) {
    switchTransport();
  }
}

void VideoCallViewController::switchTransport() {
  auto session = avSession();
  if (!session || !session->isConnected()) return;
  auto* mgr = session->getMediaSessionMgr();
  if (!mgr) return;
  // Only the video transport flips; audio is passed back unchanged. With video on UDP, videoTcp is
  // false, the title becomes TCP and setMediaProtocol gets true for video.
  bool audioTcp = mgr->sessionGetInt32(kAudioMedia, "tcp") != 0;
  bool videoTcp = mgr->sessionGetInt32(kVideoMedia, "tcp") != 0;
  // Flags, title and overlay are in place before the session is asked to change, so anything
  // handled during the reconnect already finds reconnecting set. The title names the requested
  // transport, not a confirmed one.
  reconnecting = true;
  reconnectCount = 0;
  // The person tries TCP again: a new failure is said again.
  if (!videoTcp) tcpFailed = false;
  setTransportTitle(videoTcp ? "UDP" : "TCP");
  ProgressOverlay::show(localized("Reconnecting now, please wait..."));
  session->setMediaProtocol(!videoTcp, audioTcp);
}

ImagePtr VideoCallViewController::screenshot() { return snapshotScreen(); }

void VideoCallViewController::showSnapshot() {
  // Taken before the pop-over is presented, so the pop-over isn't in its own picture.
  ImagePtr shot = screenshot();
  auto content = std::make_shared<ViewController>();
  content->preferredContentSize = {320, 460};
  auto holder = make<View>(Rect(0, 0, 320, 460));
  auto picture = make<ImageView>(shot);
  picture->setFrame(Rect(0, 0, 320, 460));
  picture->setContentMode(ContentMode::ScaleAspectFit);
  holder->addSubview(picture);
  content->setView(holder);
  snapshotPopoverController = std::make_shared<PopoverController>(content);
  snapshotPopoverController->setPopoverContentSize({320, 460});
  snapshotPopoverController->setDelegate(this);
  if (imageViewRemoteVideo)
    snapshotPopoverController->presentFromRect(imageViewRemoteVideo->bounds(), view(), PopoverArrow::Left, true);
  // Without a picture the pop-over still opens, but nothing is saved. The file name is fixed, so
  // each snapshot overwrites the last one, and the album is only given a file that was written
  // successfully.
  if (shot) {
    auto file = platform::paths::temporary() / "snapshot.png";
    if (writePng(*shot, file)) platform::album::saveImage(file);
  }
  isRecordCamera = !isRecordCamera;
  buttonToolBarRecord->setImage(callpage::image(isRecordCamera ? "videorecord_on.png" : "videorecord_off.png"));
}

void VideoCallViewController::showInfo() {
  // Built once and reused until popoverControllerDidDismiss drops it. The monitor refreshes cpulb
  // only; the lower label keeps the figure that cpuin held when the pop-over was built.
  if (!infoPopoverController) {
    auto content = std::make_shared<ViewController>();
    auto holder = make<View>(Rect(0, 0, 200, 100));
    cpulb = make<Label>(Rect(0, 0, 200, 50));
    cpulb->setTextColor(Color::red());
    auto current = make<Label>(Rect(0, 50, 200, 50));
    current->setTextColor(Color::red());
    current->setText(cpuText());
    holder->addSubview(cpulb);
    holder->addSubview(current);
    content->setView(holder);
    content->preferredContentSize = {200, 100};
    infoPopoverController = std::make_shared<PopoverController>(content);
    infoPopoverController->setPopoverContentSize({200, 100});
    infoPopoverController->setDelegate(this);
  }
  // The monitor runs while its figures are on screen.
  startMonitor();
  if (buttonToolBarInfo)
    infoPopoverController->presentFromRect(buttonToolBarInfo->convertRect(buttonToolBarInfo->bounds(), view()), view(),
                                           PopoverArrow::Up, true);
}

void VideoCallViewController::popoverControllerDidDismiss(PopoverController& popover) {
  // Both pop-overs report here, and the snapshot button is reset for either of them. Only the info
  // pop-over also ends the monitor.
  if (buttonToolBarRecord) buttonToolBarRecord->setImage(callpage::image("videorecord_off.png"));
  isRecordCamera = false;
  if (infoPopoverController.get() == &popover) {
    // This may release the last owner of the pop-over, so the popover reference must not be used
    // after it.
    infoPopoverController.reset();
    stopMonitor();
  }
}

// ---- Diagnostics ----

uint64_t VideoCallViewController::get_free_memory() { return videocall::freeMemoryBytes(); }

// Looks at the interface en0 only; an address on another interface is not reported.
std::string VideoCallViewController::getIPAddress() { return videocall::ipv4AddressOf("en0"); }

std::string VideoCallViewController::cpuText() const {
  // The monitor thread writes cpuin, so the copy is made under the same lock.
  std::lock_guard<std::mutex> lock(monitorMutex_);
  return cpuin;
}

void VideoCallViewController::checkPacketLost() {
  // Runs on myThread. The weak pointer travels with each block queued for the main thread, which
  // may run after the page has gone.
  std::weak_ptr<bool> alive = alive_;
  std::unique_lock<std::mutex> lock(monitorMutex_);
  while (!monitorStop_) {
    // Measuring happens unlocked, so cpuText and stopMonitor on the main thread don't wait for it.
    // The lock is held again whenever monitorStop_ is tested.
    lock.unlock();
    int usage = videocall::cpuUsagePercent();
    int memory = videocall::memoryUsePercent(get_free_memory());
    std::string address = getIPAddress();
    std::string text = std::to_string(usage);
    cpu = usage;
    mem = memory;
    {
      // The figures are readable before the label shows them.
      std::lock_guard<std::mutex> figures(monitorMutex_);
      ip = address;
      cpuin = text;
    }
    // Labels belong to the main thread. The hop must stay asynchronous: stopMonitor blocks its
    // caller in join, and a worker waiting for the main thread would then deadlock.
    platform::dispatch::mainAsync([this, alive, text] {
      if (alive.lock() && cpulb) cpulb->setText(text);
    });
    platform::log::linef("---------------------Check cpu use :%i %%---------------", usage);
    platform::log::linef("---ip : %s", address.c_str());
    platform::log::linef("-----memory use = %i%% ", memory);
    lock.lock();
    // Pauses for a second between rounds, but a stop ends the wait at once. The real period is one
    // second plus the measuring time.
    monitorWake_.wait_for(lock, std::chrono::seconds(1), [this] { return monitorStop_; });
  }
}

void VideoCallViewController::startMonitor() {
  // Assigning to a std::thread that is still joinable terminates the program, so a second start
  // while the monitor runs does nothing.
  if (myThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(monitorMutex_);
    // Cleared before the thread starts; a true left by the last stop would end the loop before its
    // first round.
    monitorStop_ = false;
  }
  myThread = std::thread([this] { checkPacketLost(); });
}

void VideoCallViewController::stopMonitor() {
  {
    // Changing the flag under the lock means the worker cannot miss the wake-up between its test
    // and its wait. The block ends before join, because the worker needs this mutex to finish.
    std::lock_guard<std::mutex> lock(monitorMutex_);
    monitorStop_ = true;
  }
  monitorWake_.notify_all();
  // Without a running thread this is skipped, so stopping twice, from the dismissal and again from
  // willCloseView, does no harm.
  if (myThread.joinable()) myThread.join();
}
