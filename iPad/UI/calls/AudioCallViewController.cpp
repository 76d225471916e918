/*
 * Runs the page of an audio call: it binds a call on appearing, places the bands and panels, draws
 * the invite states and turns button presses into actions on the session. Loading must come first,
 * as it records the padding and panel height that later layout starts from. drawState sets titles,
 * sounds, the clock and which buttons are hidden; resetViews reads those hidden flags to place the
 * buttons. The clock's count and the numpad, hold and video-ask flags outlive one drawing, so the
 * same state can be drawn again without losing them.
 */
#include "iPad/UI/calls/AudioCallViewController.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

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
#include "iPad/UI/calls/AudioCallLayout.h"
#include "iPad/UI/calls/CallPageArt.h"
#include "iPad/UI/calls/CallPageGradient.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ProximitySensor.h"
#include "platform/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace {

// Chat kinds whose unread entries make the badge (4 and 128).
constexpr int kChatMediaMask = 132;
constexpr double kBadgeSize = 30;

using ui_text::localized;

NgnSoundService* sound() { return NgnEngine::getInstance()->getSoundService(); }

// A missing session, an absent id and an empty id all count as no meeting.
bool hasMeetingId(const std::shared_ptr<NgnAVSession>& session) {
  return session && !session->sessionMeetingId().value_or("").empty();
}

void setIdleTimer(bool screenLockOff) { Application::shared().setIdleTimerDisabled(screenLockOff); }

Rect toRect(const NgnRect& r) { return Rect(r.x, r.y, r.size.width, r.size.height); }
NgnRect toNgn(const Rect& r) { return NgnRect{r.x(), r.y(), NgnSize{r.width(), r.height()}}; }

// The page's greys, top to bottom.
std::vector<Color> panelColors() {
  return {CallPageGradient::grey(0.2), CallPageGradient::grey(0.1), CallPageGradient::grey(0.0)};
}
std::vector<Color> topColors() { return {CallPageGradient::grey(0.1), CallPageGradient::grey(0.0)}; }

// A hold or resume the other side never took: the call goes on as it was.
constexpr char kHoldFailed[] = "The call could not be put on hold: it goes on as it was.";
constexpr char kResumeFailed[] = "The call could not be resumed: it stays on hold.";
constexpr double kHoldFailedSeconds = 4.0;

}  // namespace

std::shared_ptr<AudioCallViewController> AudioCallViewController::initWithConferenceView(ConferencePageView* page) {
  auto controller = std::make_shared<AudioCallViewController>();
  controller->setConferenceView(page);
  return controller;
}

AudioCallViewController::AudioCallViewController() : CallPage("AudioCallView", false) {
  registerInterface();
  modalTransitionStyle = ModalTransitionStyle::FlipHorizontal;
  modalPresentationStyle = ModalPresentationStyle::FullScreen;
  numpadIsVisible_ = false;
}

// The route listener and the timer hold callbacks that capture this, so both are stopped before
// the members go.
AudioCallViewController::~AudioCallViewController() {
  routeListener_.remove();
  stopClock();
}

void AudioCallViewController::applyGradienWithColors(const std::vector<Color>& colors, View* view, bool border) {
  CallPageGradient::apply(colors, view, border);
}

// ---- Lifecycle ----

void AudioCallViewController::viewDidLoad() {
  CallPage::viewDidLoad();
  bannersToTabBar();
  // Avatar in a white ring.
  if (Imavatar) {
    Imavatar->setClipsToBounds(true);
    Imavatar->layer().cornerRadius = 40;
    Imavatar->layer().borderColor = Color::whiteColor();
    Imavatar->layer().borderWidth = 3;
  }
  // Without a message button the badge is placed from an empty rectangle, at 60, 0;
  // viewDidLayoutSubviews moves it only when the button exists.
  Rect message = buttonMessage ? buttonMessage->frame() : Rect();
  number = make<BadgeView>();
  number->setFrame(Rect(message.x() + 60, message.y(), kBadgeSize, kBadgeSize));
  number->layer().cornerRadius = kBadgeSize;
  for (auto* b : {buttonHangup.get(), buttonAccept.get(), buttonHideNumpad.get()}) {
    if (!b) continue;
    b->layer().borderWidth = 2;
    b->layer().borderColor = Color::gray();
  }
  numpadIsVisible_ = false;
  // Both values are read here, while the frames are still those of the interface. resetViews later
  // resizes the hang-up button and viewOptions, so reading them after a layout would take a
  // computed size for the original one.
  bottomButtonsPadding = buttonHangup ? buttonHangup->frame().x() : 0;
  interfacePanelHeight = viewOptions ? viewOptions->frame().height() : 0;
  // The centre starts with the options panel; animateViewCenter later swaps it with the numpad.
  if (viewCenter && viewOptions) viewCenter->addSubview(viewOptions);
  applyGradienWithColors(panelColors(), viewOptions.get(), true);
  applyGradienWithColors(panelColors(), viewNumpad.get(), true);
  applyGradienWithColors(topColors(), viewTop.get(), false);
  applyGradienWithColors(panelColors(), viewBottom.get(), false);
}

void AudioCallViewController::viewDidUnload() {
  routeListener_.remove();
  CallPage::viewDidUnload();
}

unsigned AudioCallViewController::supportedInterfaceOrientations() { return OrientationMask::All; }

void AudioCallViewController::viewWillAppear(bool animated) {
  CallPage::viewWillAppear(animated);
  appearanceSteps();
}

void AudioCallViewController::viewDidAppear(bool animated) {
  CallPage::viewDidAppear(animated);
  afterAppearance();
}

// Runs both halves of an appearance at once, for a new call that reaches a page already on screen.
// The call to view() comes first so that the view is loaded before the steps use its parts.
void AudioCallViewController::handleViewAppearEvent() {
  view();
  appearanceSteps();
  afterAppearance();
}

// Prepares the page for the call now bound. The order matters: binding comes before anything that
// reads the session, the per-call reset before the drawing, and the clock's count is set before
// the drawing that may start the clock. Without a session the page is still laid out and the badge
// and avatar are still filled.
void AudioCallViewController::appearanceSteps() {
  resetViews();
  // The whiteboard and the documents open from this page as from the video
  // page: shown, and enabled once in call. The caption stays hidden: the
  // button carries its title.
  for (View* v : {static_cast<View*>(buttonWB.get()), static_cast<View*>(buttonDocumentEditor.get())})
    if (v) v->setHidden(false);
  if (labelWB) labelWB->setHidden(true);
  auto session = bindCallAndParties();
  // Comparing ids lets the page reappear for the same call with its typed digits and open numpad
  // intact; a different call clears them.
  if (session && session->getId() != freshFor_) startFreshForCall();
  if (session) {
    requestMeetingDetails();
    auto history = session->getHistoryEvent();
    if (labelRemoteParty) labelRemoteParty->setText(history ? callTitle() : NgnStringUtils::nullValue());
    meetingDetailsChanged();
    sound()->setSpeakerToDefault(false);
    sound()->setSpeakerEnabled(session->isSpeakerEnabled());
  }
  // The clock starts over for the call bound; one in call already (shown on
  // this page when its video went) counts from the call's start, so the
  // drawing of state 5 shows it running.
  if (labelCallTimer) labelCallTimer->setHidden(true);
  // Clearing the origin together with the count makes the next startClock work out a new origin
  // from _timer. If the old origin stayed, the first tick would count from the earlier start.
  _timer = 0;
  clockOrigin_.reset();
  // A call that began 90 seconds ago sets the count to 90, shown as "01:30". A start time ahead of
  // the system clock would give a negative count, so it is held at 0; without a recorded start the
  // count stays 0.
  if (session && session->getState() == INVITE_STATE_INCALL)
    if (auto history = session->getHistoryEvent(); history && history->start() > 0)
      _timer = std::max(0, static_cast<int>(std::time(nullptr) - static_cast<std::time_t>(history->start())));
  if (session) {
    updateViewAndState();
    if (auto* presence = NgnEngine::getInstance()->getPresenceService()) presence->EnterConference();
  }
  // One user name serves both the unread count and the contact lookup, so the badge and the avatar
  // belong to the same party.
  std::string user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(remotePartyName));
  if (number) showBadgeCount(NgnEngine::getInstance()->getHistoryService()->getUnSeenCount(kChatMediaMask, user));
  contact = NgnEngine::getInstance()->getContactByPhoneNumber(user);
  if (Imavatar) Imavatar->setImage(callpage::avatarOf(contact));
}

// The half of an appearance that comes once the page is up. Setting the plain whiteboard picture
// here also puts out the selected one that a press on that button leaves behind.
void AudioCallViewController::afterAppearance() {
  // A face near the screen turns it off during the call.
  platform::ProximitySensor::current().setMonitoringEnabled(true);
  if (buttonMessage) buttonMessage->setImage(callpage::image("Message_audio.png"));
  if (buttonWB) buttonWB->setImage(callpage::image("Whiteboard_audio.png"));
  requestMediaAccess(false);
}

void AudioCallViewController::viewWillDisappear(bool animated) {
  // The contact is looked up again by appearanceSteps, so nothing stale is kept while the page is
  // away.
  contact.reset();
  platform::ProximitySensor::current().setMonitoringEnabled(false);
  CallPage::viewWillDisappear(animated);
}

// Switches the sensor off on this way out too, as viewWillDisappear does; otherwise a near object
// could still blank the screen after the page has gone.
void AudioCallViewController::pageWillLeaveScreen() {
  platform::ProximitySensor::current().setMonitoringEnabled(false);
}

void AudioCallViewController::viewWillLayoutSubviews() {
  CallPage::viewWillLayoutSubviews();
  NgnScreenUtils::LogRect(NgnScreenUtils::screenBounds(), "viewWillLayoutSubviews");
  // The first layout pass with a new call runs the appearance steps.
  if (boundCallChanged()) handleViewAppearEvent();
  // Runs on each pass, not just for a new call, so a rotation or a top band that has changed
  // height gets the panels and buttons placed anew.
  resetViews();
}

void AudioCallViewController::viewDidLayoutSubviews() {
  CallPage::viewDidLayoutSubviews();
  // The badge follows the message button after layout has moved it. With the button at x = 20 the
  // badge sits at 80 in portrait and at 215 in landscape.
  if (number && buttonMessage) {
    Rect message = buttonMessage->frame();
    bool portrait = isPortrait();
    platform::log::line(portrait ? "Portrait" : "Lanscape");
    number->setFrame(Rect(message.x() + (portrait ? 60 : 195), message.y(), kBadgeSize, kBadgeSize));
  }
  NgnScreenUtils::LogRect(NgnScreenUtils::screenBounds(), "viewDidLayoutSubviews");
}

// Portrait means that the view is as wide as the screen's shorter side: 768 on a 768 by 1024
// screen. A square screen gives a shorter side of 0 and so reads as not portrait. The loaded check
// comes first so that asking does not itself load the view.
bool AudioCallViewController::isPortrait() const {
  Size screen = Screen::bounds().size;
  double shorter = screen.width < screen.height ? screen.width : (screen.width > screen.height ? screen.height : 0);
  auto* self = const_cast<AudioCallViewController*>(this);
  return self->isViewLoaded() && self->view()->bounds().width() == shorter;
}

// ---- Layout ----

void AudioCallViewController::resetViews() {
  // The steps build on one another: the two bands are placed first, the centre panels then fit
  // between their edges, and the buttons come last because they need the bottom band's new width.
  View* root = view();
  Rect bounds = toRect(NgnScreenUtils::screenBounds());
  double version = Application::shared().systemVersionNumber();
  if (version >= 6.0 && version < 7.0 && Application::shared().isStatusBarHidden()) bounds.size.height += 20;
  root->setFrame(bounds);
  NgnScreenUtils::LogRect(toNgn(root->bounds()), "Bounds");
  NgnScreenUtils::LogRect(toNgn(root->frame()), "Rect");
  double width = root->bounds().width(), height = root->bounds().height();

  if (viewBottom) {
    // The band keeps its height and is moved to the bottom edge: 100 high on a view of 1024, it
    // starts at 924.
    Rect f = viewBottom->frame();
    viewBottom->setFrame(Rect(root->frame().x(), height - f.height(), width, f.height()));
    applyGradienWithColors(panelColors(), viewBottom.get(), false);
  }
  if (viewTop) {
    Rect f = viewTop->frame();
    viewTop->setFrame(Rect(f.x(), f.y(), width, f.height()));
    // The state wraps anew for the band's width; the band grows for it.
    layoutTopBand();
    applyGradienWithColors(topColors(), viewTop.get(), false);
  }
  // The centre panels, under the top band (lower while a long state makes
  // it higher): the interface's height in landscape; in portrait down to as
  // far above the bottom band as the panel is below the top band.
  double panelHeight = viewOptions ? viewOptions->frame().height() : 0;
  // The centre's own top is a fallback for a page without a top band. With one, the larger of the
  // normal band height and its real lower edge is used, so a wrapped state pushes the panels down
  // and a short one does not pull them up.
  double centreTop = viewCenter ? viewCenter->frame().y() : 0;
  if (viewTop) centreTop = std::max(viewTop->frame().y() + audiocall::kTopBandHeight, viewTop->frame().maxY()) +
                           audiocall::kBandGap;
  // The height starts from interfacePanelHeight and not from the current frame, which an earlier
  // pass may have stretched. Otherwise a panel made tall in portrait would stay tall after turning
  // to landscape.
  if (viewCenter && viewOptions && viewBottom && viewTop) {
    panelHeight = audiocall::centrePanelHeight({width, height}, centreTop, viewBottom->frame().y(),
                                               interfacePanelHeight, audiocall::kBandGap);
  }
  // A margin of 15 on each side: a width of 768 leaves 738 for the panels.
  if (viewCenter && viewOptions) viewCenter->setFrame(Rect(15, centreTop, width - 30, panelHeight));
  if (viewOptions && viewCenter) {
    Rect f = viewOptions->frame();
    viewOptions->setFrame(Rect(0, f.y(), viewCenter->frame().width(), panelHeight));
    applyGradienWithColors(panelColors(), viewOptions.get(), true);
  }
  if (viewNumpad && viewCenter) {
    Rect f = viewNumpad->frame();
    viewNumpad->setFrame(Rect(0, f.y(), viewCenter->frame().width(), panelHeight));
    applyGradienWithColors(panelColors(), viewNumpad.get(), true);
  }
  // The hidden flags choose the arrangement, so code that shows or hides accept or hide-numpad
  // must do so before calling resetViews.
  if (viewBottom && buttonHangup && buttonAccept && buttonHideNumpad) {
    auto placed = audiocall::resetBottomButtons(
        viewBottom->frame().width(), buttonAccept->isHidden(), buttonHideNumpad->isHidden(),
        {buttonHangup->frame(), buttonAccept->frame(), buttonHideNumpad->frame()}, bottomButtonsPadding);
    buttonHangup->setFrame(placed.hangup);
    buttonAccept->setFrame(placed.accept);
    buttonHideNumpad->setFrame(placed.hideNumpad);
  }
}

// Refills the title and the participants line. The title is left alone while the call has no
// history entry, and an empty participants line is hidden. The band is laid out last because these
// labels take part in its height.
void AudioCallViewController::meetingDetailsChanged() {
  if (labelRemoteParty && avSession() && avSession()->getHistoryEvent()) labelRemoteParty->setText(callTitle());
  if (labelParticipants) {
    labelParticipants->setText(participantsText());
    labelParticipants->setHidden(labelParticipants->text().empty());
  }
  layoutTopBand();
}

// Drops what belonged to the call before. The id is remembered so that appearanceSteps does this
// once per call; 0 stands for no call. The picture is set separately because setNumpadIsVisible is
// skipped when the numpad is already closed.
void AudioCallViewController::startFreshForCall() {
  freshFor_ = avSession() ? avSession()->getId() : 0;
  digits_.clear();
  if (labelDigits) labelDigits->setText("");
  if (numpadIsVisible_) setNumpadIsVisible(false);
  if (buttonNumpad) buttonNumpad->setImage(callpage::image("Keypad_audio.png"));
}

// The two halves of the bottom band: `refuse` (End, Deny) and Accept.
void AudioCallViewController::showAnswerButtons(const std::string& refuse, double band, double p) {
  // With a band of 768 and p = 20, the refusing button runs from 10 to 374 and Accept from 384 to
  // 748, each 364 wide. Accept's frame is derived from the width just set, so the refusing button
  // must be placed first. These frames last until the next resetViews, which places the pair by
  // its own widths.
  buttonHangup->setTitle(refuse);
  buttonHangup->setHidden(false);
  Rect h = buttonHangup->frame();
  buttonHangup->setFrame(Rect(p / 2, h.y(), band / 2 - p, h.height()));
  buttonAccept->setTitle(localized("Accept"));
  buttonAccept->setHidden(false);
  Rect a = buttonAccept->frame();
  buttonAccept->setFrame(Rect(p + buttonHangup->frame().width(), a.y(), buttonHangup->frame().width(), a.height()));
}

// Opens or closes the numpad and fits the bottom band to it. The flag is set first because
// animateViewCenter reads it, and hide-numpad is shown or hidden before resetViews may look at it.
// On closing, a visible Accept needs the pair arrangement; otherwise hang-up alone takes the band
// back.
void AudioCallViewController::setNumpadIsVisible(bool visible) {
  numpadIsVisible_ = visible;
  // The Keypad button is lit exactly while the numpad shows, however it
  // closes (Hide, the call's end).
  if (buttonNumpad) buttonNumpad->setImage(callpage::image(visible ? "Keypad_audio_Selected.png" : "Keypad_audio.png"));
  if (buttonHideNumpad) buttonHideNumpad->setHidden(!visible);
  animateViewCenter();
  if (!viewBottom || !buttonHangup || !buttonHideNumpad || !buttonAccept) return;
  double band = viewBottom->frame().width();
  audiocall::BottomButtons frames{buttonHangup->frame(), buttonAccept->frame(), buttonHideNumpad->frame()};
  if (visible) {
    auto placed = audiocall::numpadOpened(band, bottomButtonsPadding, frames);
    buttonHangup->setFrame(placed.hangup);
    buttonHideNumpad->setFrame(placed.hideNumpad);
  } else if (!buttonAccept->isHidden()) {
    resetViews();
  } else {
    buttonHangup->setFrame(audiocall::numpadClosed(band, bottomButtonsPadding, frames).hangup);
  }
}

// Empties the centre and adds the one panel that numpadIsVisible_ selects, so the two panels are
// not stacked. The subviews are first taken into a local list, as removing them while walking the
// parent's own list would disturb the loop.
void AudioCallViewController::animateViewCenter() {
  if (!viewCenter) return;
  View::beginAnimations("animateViewCenter");
  View::setAnimationDuration(1.0);
  auto subviews = viewCenter->subviews();
  for (auto& v : subviews) v->removeFromSuperview();
  auto shown = numpadIsVisible_ ? viewNumpad : viewOptions;
  if (shown) viewCenter->addSubview(shown);
  View::commitAnimations();
}

// The text doubles as the state: once it is "0", a second call does nothing.
void AudioCallViewController::removeNumberBadge() {
  if (number && !number->text().empty() && number->text() != "0") {
    number->setText("0");
    number->removeFromSuperview();
  }
}

// Needs an existing badge, which the caller checks. The text is updated even when the badge is not
// shown, so removeNumberBadge can rely on it.
void AudioCallViewController::showBadgeCount(int count) {
  Rect frame = number->frame();
  number->setText(std::to_string(count));
  number->setFrame(Rect(frame.origin, Size{kBadgeSize, kBadgeSize}));
  platform::ui::View* parent = badgeParent();
  if (count == 0 || !parent) {
    number->removeFromSuperview();
  } else if (number->superview() != parent) {
    parent->addSubview(number);
  }
}

// ---- States ----

void AudioCallViewController::drawState(NgnInviteState state) {
  // Redraws the page for a state and may be called repeatedly with the same one, as after a hold.
  // It first switches controls off or on by general rules, then the case for the state adds its
  // own, and last come the buttons that mirror the sound service and the session.
  auto session = avSession();
  if (!session) return;
  view();
  bool meeting = hasMeetingId(session);
  if (buttonMessage) buttonMessage->setHidden(meeting);
  // Messaging is hidden in a meeting, so its unread badge must go with it.
  if (meeting && number) number->removeFromSuperview();
  for (Button* b : {buttonMessage.get(), buttonWB.get(), buttonDocumentEditor.get()})
    if (b) b->setEnabled(false);
  // An ended call's page stays up a moment: its call controls show as off.
  bool ended = state == INVITE_STATE_TERMINATING || state == INVITE_STATE_TERMINATED;
  // Early media skips the narrower rule that follows, so hold and video stay enabled in that
  // state.
  for (Button* b : {buttonMute.get(), buttonNumpad.get(), buttonSpeaker.get(), buttonHold.get(), buttonVideo.get()})
    if (b) b->setEnabled(!ended);
  // Holding a call or adding video to it needs it answered first.
  if (state != INVITE_STATE_EARLY_MEDIA)
    for (Button* b : {buttonHold.get(), buttonVideo.get()})
      if (b) b->setEnabled(state == INVITE_STATE_INCALL);
  double band = viewBottom ? viewBottom->frame().width() : 0;
  double p = bottomButtonsPadding;
  // setHangupWidthOfCall captures hideShown and pp by reference. A case that changes the numpad
  // button's visibility must refresh both before calling it, or the width would suit the old
  // arrangement.
  bool hideShown = buttonHideNumpad && !buttonHideNumpad->isHidden();
  double pp = hideShown ? p / 2 : p;
  // Alone it spans the band less its padding, beside hide-numpad half of
  // it; from the padding's edge either way (an answered call's button
  // comes from the ringing band's pair, further right).
  auto setHangupWidthOfCall = [&] {
    // With a band of 768 and p = 20, a lone button gets x = 20 and width 728. Beside hide-numpad
    // pp is 10, giving x = 10 and width 369, the same as numpadOpened computes.
    if (!buttonHangup) return;
    Rect f = buttonHangup->frame();
    f.size.width = hideShown ? band / 2 - 1.5 * pp : band - 2 * pp;
    f.origin.x = pp;
    buttonHangup->setFrame(f);
  };
  auto status = [&](const std::string& text) {
    if (labelStatus) labelStatus->setText(text);
  };
  auto* page = conferenceView();

  switch (state) {
    case INVITE_STATE_INCOMING: {
      setIdleTimer(true);
      // A call that rings beside another leaves that call's sound where it is.
      if (!anotherCallIsUp()) sound()->setSpeakerEnabled(true);
      sound()->playRingTone();
      status(localized("Incoming call") + "...");
      // Closing the numpad may stretch hang-up over the band, so it has to come before
      // showAnswerButtons sets the two halves.
      if (numpadIsVisible_) setNumpadIsVisible(false);
      // Scrolling stays off while the call rings or is being set up; the in-call case turns it on
      // again.
      if (page) page->disableScroll();
      if (buttonHangup && buttonAccept) {
        showAnswerButtons(localized("End"), band, p);
      }
      break;
    }
    case INVITE_STATE_INPROGRESS:
    case INVITE_STATE_REMOTE_RINGING:
      setIdleTimer(true);
      status(localized(state == INVITE_STATE_INPROGRESS ? "Calling" : "Remote is ringing") + "...");
      if (buttonAccept) buttonAccept->setHidden(true);
      if (buttonHideNumpad) buttonHideNumpad->setHidden(!numpadIsVisible_);
      hideShown = numpadIsVisible_;
      pp = hideShown ? p / 2 : p;
      if (buttonHangup) {
        buttonHangup->setTitle(localized("End"));
        buttonHangup->setHidden(false);
      }
      if (page) page->disableScroll();
      setHangupWidthOfCall();
      if (state == INVITE_STATE_REMOTE_RINGING) {
        sound()->setSpeakerToDefault(true);
        sound()->setSpeakerEnabled(true);
        sound()->playRingBackTone();
      }
      break;
    case INVITE_STATE_EARLY_MEDIA:
      // Draws nothing of its own: status, titles and sounds stay as the state before left them.
      break;
    case INVITE_STATE_INCALL:
      for (Button* b : {buttonMessage.get(), buttonWB.get(), buttonDocumentEditor.get()})
        if (b) b->setEnabled(true);
      setIdleTimer(true);
      status(localized("In Call"));
      // A redraw in call (hold, resume) keeps the clock's count: "00:00"
      // until the next tick would read as a call just begun.
      if (labelCallTimer) {
        labelCallTimer->setHidden(false);
        labelCallTimer->setText(audiocall::clockText(_timer));
      }
      // Accept is hidden first for a plain call; an open video question shows it again further
      // down. That is how the redraw after an answer gets back to a single End button.
      if (buttonAccept) buttonAccept->setHidden(true);
      if (buttonHideNumpad) buttonHideNumpad->setHidden(!numpadIsVisible_);
      hideShown = numpadIsVisible_;
      pp = hideShown ? p / 2 : p;
      if (buttonHangup) {
        buttonHangup->setTitle(localized("End"));
        buttonHangup->setHidden(false);
      }
      if (page) page->enableScroll();
      // Centred in either orientation (x = 20 in landscape left a band of
      // the padding's width on the right only).
      setHangupWidthOfCall();
      // Each in-call redraw replaces the timer, but the kept origin means that the count goes on
      // from where it was.
      startClock();
      sound()->stopRingBackTone();
      // The question rings once for as long as it is up, across redraws.
      if (!session->isVideoAsked() || !ringingForVideoAsk_) sound()->stopRingTone();
      // The flag falls once the question is no longer open, so a later one rings again.
      ringingForVideoAsk_ = ringingForVideoAsk_ && session->isVideoAsked();
      sound()->setSpeakerToDefault(false);
      sound()->setSpeakerEnabled(session->isSpeakerEnabled());
      installRouteListener();
      if (session->isVideoAsked() && buttonHangup && buttonAccept) {
        // The other side would add video: asked as a video call is, the
        // camera stays off until Accept; Deny keeps the call as it is.
        status(localized("Would like Video Call") + "...");
        // This undoes the single-button layout made above. The numpad goes first because closing
        // it can move hang-up, and showAnswerButtons then has the last word on both frames.
        if (numpadIsVisible_) setNumpadIsVisible(false);
        if (buttonHideNumpad) buttonHideNumpad->setHidden(true);
        showAnswerButtons(localized("Deny"), band, p);
        // The exchange sets the flag and returns its old value, so the tone starts on the first
        // drawing of the question and not on the redraws after it.
        if (!std::exchange(ringingForVideoAsk_, true)) sound()->playRingTone();
      }
      break;
    case INVITE_STATE_TERMINATING:
    case INVITE_STATE_TERMINATED:
      setIdleTimer(false);
      ringingForVideoAsk_ = false;
      status(inviteResultText());
      for (Button* b : {buttonAccept.get(), buttonHangup.get(), buttonHideNumpad.get()})
        if (b) b->setHidden(true);
      for (Button* b : {buttonWB.get(), buttonDocumentEditor.get()})
        if (b) b->setEnabled(false);
      // The count and origin are cleared for the next call, but the label is not rewritten, so the
      // ended page keeps showing the last time.
      stopClock();
      _timer = 0;
      clockOrigin_.reset();
      sound()->stopRingBackTone();
      sound()->stopRingTone();
      // Accept is already hidden here, so closing the numpad takes the simple path for hang-up and
      // does not lay out the whole page.
      if (numpadIsVisible_) setNumpadIsVisible(false);
      routeListener_.remove();
      break;
    default:
      break;
  }
  // Read after the cases above, since several of them change the speaker.
  if (buttonSpeaker) buttonSpeaker->setSelected(sound()->isSpeakerEnabled());
  if (buttonMute) buttonMute->setSelected(session->isMuted());
  // Lit while the call is held from here, as mute and speaker are lit;
  // dimmed while the other side has yet to answer a hold or resume.
  if (state != INVITE_STATE_INCALL) holdPending_ = false;
  if (buttonHold) {
    buttonHold->setSelected(state == INVITE_STATE_INCALL && session->isLocalHeld());
    // The in-call rule above has just enabled the button; this keeps it off during redraws that
    // come before the answer, so a second request cannot be sent meanwhile.
    if (holdPending_) buttonHold->setEnabled(false);
  }
  // Comes last because the status text set above decides how far the band has to grow.
  layoutTopBand();
}

// Handles the outcome of a hold or resume asked for on this page; other events return without a
// redraw. The press lit or dimmed the button ahead of the answer, so the final redraw sets it from
// the session's real state, which matters most after a refusal.
void AudioCallViewController::didHandleInviteEvent(NgnInviteEventType type) {
  switch (type) {
    case INVITE_EVENT_LOCAL_HOLD_OK:
    case INVITE_EVENT_LOCAL_RESUME_OK:
      holdPending_ = false;
      break;
    case INVITE_EVENT_LOCAL_HOLD_NOK:
    case INVITE_EVENT_LOCAL_RESUME_NOK:
      holdPending_ = false;
      platform::log::linef("The %s was not answered or refused", type == INVITE_EVENT_LOCAL_HOLD_NOK ? "hold" : "resume");
      platform::ui::ProgressOverlay::showStatus(
          localized(type == INVITE_EVENT_LOCAL_HOLD_NOK ? kHoldFailed : kResumeFailed), kHoldFailedSeconds);
      break;
    default:
      return;
  }
  if (auto session = avSession()) drawState(session->getState());
}

// Arranges the labels of the top band and adopts the height this needs. resetViews calls it during
// layout passes, and a changed height asks for another pass.
void AudioCallViewController::layoutTopBand() {
  if (!viewTop || !labelStatus) return;
  double band = callpage::layoutStatusColumn(
      *labelStatus,
      {{labelCallTimer.get(), audiocall::kClockTop},
       {labelDigits.get(), audiocall::kClockTop},
       {labelParticipants.get(), audiocall::kParticipantsTop}},
      {audiocall::kStatusTop, audiocall::kStatusHeight, audiocall::kTopBandHeight, audiocall::kTopBandMaxHeight});
  Rect f = viewTop->frame();
  // An unchanged height must stop here: asking for layout each time would make every pass request
  // the next one.
  if (f.height() == band) return;
  viewTop->setFrame(Rect(f.x(), f.y(), f.width(), band));
  applyGradienWithColors(topColors(), viewTop.get(), false);
  // The panels under the band follow it at the next layout pass.
  view()->setNeedsLayout();
}

// Starts a one-second repeating timer. The old one is stopped first, so repeated calls leave a
// single timer running.
void AudioCallViewController::startClock() {
  stopClock();
  // The count follows the clock from where it stands: ticks missed while
  // the process was stopped or starved are not lost.
  if (!clockOrigin_) clockOrigin_ = platform::RunLoop::main().clock().now() - std::chrono::seconds(_timer);
  // The timer may fire after the controller has gone. The callback therefore tests a weak
  // reference to alive_ before it touches this.
  std::weak_ptr<bool> alive = alive_;
  theTimer = platform::Timer::scheduled(platform::seconds(1), true, [this, alive](platform::Timer&) {
    if (alive.lock()) updateTimer();
  });
}

// May be called with no timer running, and leaves the count and its origin untouched, so
// startClock can go on from them.
void AudioCallViewController::stopClock() {
  if (theTimer) theTimer->invalidate();
  theTimer.reset();
}

// Sets the count from the time passed since the origin. If ticks stop at 10 and the next comes six
// seconds later, the count goes straight to 16. The maximum keeps the shown time from running
// backwards; without an origin each tick simply adds one.
void AudioCallViewController::updateTimer() {
  if (clockOrigin_) {
    const auto elapsed = platform::RunLoop::main().clock().now() - *clockOrigin_;
    _timer = std::max(_timer, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  } else {
    ++_timer;
  }
  if (labelCallTimer) labelCallTimer->setText(audiocall::clockText(_timer));
}

void AudioCallViewController::installRouteListener() {
  routeListener_.install(alive_, [this](bool speaker) { notifySeakerEnabled(speaker); });
}

// ---- Controls ----

void AudioCallViewController::notifySeakerEnabled(bool) {
  // The argument is ignored and the route is read from the sound service. Storing it in the
  // session matters because an in-call redraw applies the session's value, and would otherwise
  // undo a change made outside the page.
  auto session = avSession();
  if (!session) return;
  session->setSpeakerEnabled(sound()->isSpeakerEnabled());
  if (buttonSpeaker) buttonSpeaker->setSelected(session->isSpeakerEnabled());
}

// One handler for the page's buttons, told apart by the sender's address. Presses without a
// session are ignored.
void AudioCallViewController::onButtonClick(Control& sender) {
  auto session = avSession();
  if (!session) return;
  // This test must precede the ordinary hang-up and accept branches: the same two buttons carry
  // Deny and Accept while video is asked for, and Deny would otherwise end the call.
  if (session->isVideoAsked() && (&sender == buttonHangup.get() || &sender == buttonAccept.get())) {
    // The answer to the other side's ask for video; the call goes on.
    bool accept = &sender == buttonAccept.get();
    platform::log::linef("Video asked by the other side %s", accept ? "accepted" : "denied");
    sound()->stopRingTone();
    session->answerVideo(accept);
    updateViewAndState();
    return;
  }
  if (&sender == buttonHangup.get()) {
    stopInCallStatistics();
    hangUpFromPage();
    exitFlag = true;
  } else if (&sender == buttonAccept.get()) {
    acceptFromPage();
  } else if (&sender == buttonMute.get()) {
    // The button follows only a change that setMute reports as made; before the call is connected
    // a press changes nothing.
    if (session->isConnected() && session->setMute(!session->isMuted())) buttonMute->setSelected(session->isMuted());
    platform::log::linef("[audioSession isMuted] %i", session->isMuted() ? 1 : 0);
  } else if (&sender == buttonSpeaker.get()) {
    // The new value is the opposite of what the sound service has now, so the press acts on the
    // real route even if the session's value lags behind.
    session->setSpeakerEnabled(!sound()->isSpeakerEnabled());
    if (sound()->setSpeakerEnabled(session->isSpeakerEnabled()))
      buttonSpeaker->setSelected(session->isSpeakerEnabled());
    platform::log::linef("[audioSession isSpeakerEnabled]] %i", session->isSpeakerEnabled() ? 1 : 0);
  } else if (&sender == buttonHold.get()) {
    if (holdPending_) return;
    // The wanted state is worked out before the toggle, which may change what isLocalHeld returns;
    // the picture and the failure message both depend on it.
    const bool holding = !session->isLocalHeld();
    // A request that was sent leaves the button off until didHandleInviteEvent hears the outcome
    // or the call leaves the in-call state. One that could not be sent shows the failure at once
    // and leaves nothing pending.
    if (session->toggleHoldResume()) {
      holdPending_ = true;
      buttonHold->setEnabled(false);
      buttonHold->setSelected(holding);
    } else {
      platform::ui::ProgressOverlay::showStatus(localized(holding ? kHoldFailed : kResumeFailed), kHoldFailedSeconds);
    }
  } else if (&sender == buttonVideo.get()) {
    askForVideo();
  } else if (&sender == buttonNumpad.get()) {
    setNumpadIsVisible(true);
  } else if (&sender == buttonHideNumpad.get()) {
    setNumpadIsVisible(false);
  } else if (&sender == buttonMessage.get()) {
    if (auto* page = conferenceView()) page->changeIndexPage(1);
    removeNumberBadge();
  } else if (&sender == buttonWB.get()) {
    buttonWB->setImage(callpage::image("Whiteboard_audio_Selected.png"));
    showWhiteboardView(true, true);
  } else if (&sender == buttonDocumentEditor.get()) {
    if (avSession()) showDocumentFileManagerView(true, true);
  }
}

// The key's tag is also the DTMF event: tag 7 sends event 7 and adds the character 7, while star
// and pound have tags of their own. The tone is sent to the other side and also played here.
void AudioCallViewController::onButtonNumpadClick(Control& sender) {
  auto session = avSession();
  if (!session) return;
  int event = sender.tag();
  session->sendDTMF(event);
  sound()->playDtmf(event);
  // What was sent reads beside the clock, the latest digits when many.
  digits_ += event == kStarTag ? '*' : event == kPoundTag ? '#' : static_cast<char>('0' + event);
  // digits_ keeps the full sequence and the label shows just its end; startFreshForCall empties
  // both for another call.
  if (labelDigits) labelDigits->setText(audiocall::digitsShown(digits_));
}
