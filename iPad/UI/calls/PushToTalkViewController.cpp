/*
 * Runs the push-to-talk call screen, joining two sources of state: the audio session, whose invite
 * events drive updateViewAndState, and PTT_Room, whose callbacks say who holds the floor. A long
 * press only asks the room for the floor; the microphone opens later, when the room reports that
 * this user is talking, and restorePushButton closes it again. PTTlistJoin_ is the screen's own
 * copy of the members, read by the grid and the tip and replaced from the room in refill. Views
 * are built in viewDidLoad, so the room callbacks that draw return early until then, and
 * viewWillAppear replays them by hand. When the call ends, a delayed closeSS hides the screen and
 * lets go of the session.
 */
#include "iPad/UI/calls/PushToTalkViewController.h"

#include <cstdio>
#include <random>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/app/shared/CellCollectionCell.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ReadyMade.h"

namespace ui = platform::ui;
using ui::Color;
using ui::Rect;

namespace {

constexpr int kTalkButtonTag = 999;
constexpr double kTalkButtonSize = 190;
constexpr char kCellId[] = "cellptt";

using ui_text::localized;

// Uses the engine's own id when it has one, otherwise the configured IMPI. An empty result means
// the identity is not known, so callers test for empty before they compare or list it.
std::string pttMyId() {
  auto* engine = NgnEngine::getInstance();
  if (!engine) return {};
  if (auto id = engine->zevriID(); id && !id->empty()) return *id;
  auto* config = engine->getConfigurationService();
  return config ? config->getStringWithKey(IDENTITY_IMPI) : std::string();
}

NgnSoundService* pttSound() {
  auto* engine = NgnEngine::getInstance();
  return engine ? engine->getSoundService() : nullptr;
}

// The warm top-to-bottom gradient behind the page.
class TalkGradientView : public ui::View {
 public:
  using View::View;
  // Paints the gradient as 96 flat bands. Dividing by kBands - 1 makes t exactly 0 on the first
  // band and 1 on the last. Each band is one point taller than its share (960 points high gives
  // bands of 10 drawn 11 high), so rounding leaves no gap; the next band covers the overlap.
  void draw(ui::GraphicsContext& g, const Rect& b) const override {
    const Color top = Color::rgb(1.0, 0.784, 0.588), bottom = Color::rgb(0.965, 0.184, 0.161);
    constexpr int kBands = 96;
    for (int i = 0; i < kBands; ++i) {
      double t = i / double(kBands - 1);
      Color c = Color::rgb(top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                           top.b + (bottom.b - top.b) * t);
      g.fillRect({b.origin.x, b.origin.y + b.size.height * i / kBands, b.size.width, b.size.height / kBands + 1}, c);
    }
  }
};

// The ring drawn around the talk button while the user holds the floor.
class RingView : public ui::View {
 public:
  using View::View;
  bool lit = false;
  void draw(ui::GraphicsContext& g, const Rect& b) const override {
    // The inset of 5 is half the stroke's 10, so a stroke centred on the path stays inside the
    // view. In the 200-point view the ellipse is 190 across, the size of the talk button.
    if (lit) g.strokeEllipse({b.origin.x + 5, b.origin.y + 5, b.size.width - 10, b.size.height - 10}, Color::green(), 10);
  }
};

}  // namespace

PushToTalkViewController::PushToTalkViewController() : CallViewController("PushToTalkViewController") {
  setTitle("Push to Talk");
}

// The notification handlers capture a bare `this`, so they must be removed before the object goes.
// stopTimer covers the three talk timers only; the closing timer is separate.
PushToTalkViewController::~PushToTalkViewController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  stopTimer();
  if (closingTimer_) closingTimer_->invalidate();
}


void PushToTalkViewController::setTip(const std::string& text) {
  if (auto tip = delegate_.lock()) tip->setTextforTip(text);
}

// ---- Window ----

void PushToTalkViewController::show() {
  if (!window_) {
    window_ = std::make_shared<ui::Window>(ui::Screen::bounds());
    window_->setBackgroundColor(Color::clear());
  }
  // A root controller on the window is the mark that the screen is showing, which makes a repeated
  // show() harmless. hide() tests and clears the same mark.
  if (window_->rootViewController()) return;
  window_->setRootViewController(shared_from_this());
  window_->makeKeyAndVisible();
  ui::View::animate(0.2, [this] { view()->setAlpha(1); }, {}, 0, "PushToTalkViewController.show");
}

void PushToTalkViewController::hide() {
  if (!window_ || !window_->rootViewController()) return;
  // The completion block holds this strong reference, so the controller outlives the fade even if
  // the window's root was its last owner.
  auto self = std::static_pointer_cast<PushToTalkViewController>(shared_from_this());
  ui::View::animate(
      0.2, [this] { view()->setAlpha(0); },
      [self](bool) {
        if (!self->window_) return;
        self->window_->setRootViewController(nullptr);
        self->window_->hide();
        navigation::ScreenNavigation::current().showMainWindow();
      },
      0, "PushToTalkViewController.hide");
}

// ---- Life cycle ----

void PushToTalkViewController::viewDidLoad() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Drops earlier registrations first, so loading the view again does not make each notification
  // arrive twice.
  center.removeObserver(this);
  // Builds the background, ring and talk button before the other views; layout() relies on all of
  // them existing.
  intiUIOfView();
  auto* v = view();
  double w = v->bounds().size.width;
  number = std::make_shared<ui::Label>(Rect{20, 20, 120, 40});
  number->setTextColor(Color::blue());
  backbnt = std::make_shared<ui::Button>(Rect{4, 15, 60, 60});
  backbnt->setTitle(localized("Leave"));
  backbnt->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { back(); });
  audioButton = std::make_shared<ui::Button>(Rect{w - 64, 15, 60, 60});
  audioButton->setTitle(localized("Hide"));
  audioButton->addTarget(ui::ControlEvent::TouchUpInside, [this](ui::Control&) { audio(); });
  for (auto* b : {backbnt.get(), audioButton.get()}) {
    b->layer().cornerRadius = 30;
    b->layer().masksToBounds = true;
    b->layer().borderWidth = 0;
    b->setBackgroundColor(Color::white(0, 0.35));
  }
  number->setFrame({80, 25, 120, 40});  // level with the Leave button beside it
  // The server the call was dialled at wins; the registration's is the default.
  if (auto* engine = NgnEngine::getInstance(); engine && strServer_.empty())
    if (auto* sip = engine->getSipService()) strServer_ = sip->getPTTServer();
  timeLB = std::make_shared<ui::Label>(Rect{0, 0, 200, 30});
  timeLB->setText(" ");
  timeLB->setTextColor(Color::rgb(1.0, 0.343, 0.343));
  timeLB->setTextAlignment(ui::TextAlignment::Center);
  timeLB->layer().shadowColor = Color::black();
  timeLB->layer().shadowOffset = {0.1, -4.1};
  timeLB->layer().shadowRadius = 5;
  // Light red on the red end of the gradient: a dark edge keeps it readable.
  timeLB->setShadowColor(Color::black().withAlpha(0.7));
  timeLB->setShadowOffset({1, 1});
  isLongTouch_ = false;
  v->setBackgroundColor(Color::gray());
  customRangeBar = std::make_shared<ui::ProgressView>(Rect{0, 980, w, 38});
  customRangeBar->setProgressTintColor(Color::green());
  userIsTalking = std::make_shared<ui::Label>();
  userIsTalking->setTextAlignment(ui::TextAlignment::Center);
  userIsTalking->setTextColor(Color::whiteColor());
  // White on the light end of the gradient: a dark edge keeps it readable.
  userIsTalking->setShadowColor(Color::black().withAlpha(0.6));
  userIsTalking->setShadowOffset({1, 1});
  admin = std::make_shared<ui::Label>();
  admin->setTextAlignment(ui::TextAlignment::Center);
  ui::FlowLayout flow;
  flow.itemSize = {100, 100};
  uiCollectionView = std::make_shared<ui::CollectionView>(Rect{0, 90, w, 400}, flow);
  uiCollectionView->setBackgroundColor(Color::clear());
  uiCollectionView->registerCell(kCellId, [] { return std::make_shared<CellPTT>(Rect{0, 0, 100, 100}); });
  uiCollectionView->setDataSource(this);
  uiCollectionView->setDelegate(this);
  for (auto sub : std::vector<std::shared_ptr<ui::View>>{uiCollectionView, customRangeBar, userIsTalking, admin, timeLB,
                                                          number, backbnt, audioButton})
    v->addSubview(sub);
  center.addObserver(this, kNgnInviteEventArgs_Name, [this](const platform::Notification& n) {
    if (auto e = std::dynamic_pointer_cast<NgnInviteEventArgs>(n.object)) onInviteEvent(*e);
  });
  center.addObserver(this, kLeaveGroupChat, [this](const platform::Notification& n) {
    if (auto room = n.objectAs<XMPPTextObject>()) exitptt(room->text());
  });
  adoptSession();
}

// Binds the screen to the call its session id names. An id of 0 or less means no call, and closeSS
// sets 0. An unknown id or the session already held changes nothing, so this can run on load and
// again on each appearance.
void PushToTalkViewController::adoptSession() {
  if (sessionId() <= 0) return;
  auto session = NgnAVSession::getSessionWithId(sessionId());
  if (session && session != avSession()) setAvSession(session);
}

void PushToTalkViewController::viewWillAppear(bool) {
  // The room is created once and kept across appearances, while its id is applied again each time
  // in case strRoomPTT_ has changed.
  if (!ptt_room_) ptt_room_ = std::make_unique<PTT_Room>();
  ptt_room_->setDelegate(this);
  ptt_room_->setRoomId(strRoomPTT_);
  ReFeshList();
  PTTlistJoin_ = ptt_room_->participants();
  std::string me = pttMyId();
  // The room may not list this user yet, so the user is added to the local copy: with a room of
  // [a, b] and this user c, the grid shows [a, b, c]. The test prevents a duplicate once the room
  // does list them.
  if (!me.empty() && std::find(PTTlistJoin_.begin(), PTTlistJoin_.end(), me) == PTTlistJoin_.end())
    PTTlistJoin_.push_back(me);
  layout();
  adoptSession();
  if (auto session = avSession()) {
    if (auto* s = pttSound()) {
      s->setSpeakerToDefault(true);
      s->setSpeakerEnabled(session->isSpeakerEnabled());
    }
    if (auto* engine = NgnEngine::getInstance())
      if (auto* presence = engine->getPresenceService()) presence->EnterConference();
  }
  // The order matters. For a call in progress this mutes the session, enables the button and
  // blanks the status line; the room handlers below then put back the real floor state, such as an
  // open microphone for a speaker or a disabled button for a listener. They also catch up on
  // callbacks dropped while the view was not loaded.
  updateViewAndState();
  uiCollectionView->reloadData();
  onStatusChanged(*ptt_room_);
  onSpeakerChanged(*ptt_room_);
  onAdminChanged(*ptt_room_);
  number->setText(ptt_room_->ptt_status() == PTTStatusCallConnecting
                      ? std::string()
                      : std::to_string(ptt_room_->getParticipantsCount()));
}

void PushToTalkViewController::viewWillDisappear(bool) {
  // If the screen goes away while the button is held or the floor is owned, the end of the press
  // may not reach this screen, so the floor is given back here. The steps are those of a normal
  // release in myButtonLongPressed.
  if (!isLongTouch_ || !ptt_room_) return;
  restorePushButton();
  ptt_room_->releaseSpeak();
  isLongTouch_ = false;
  enablePush(false);
}

void PushToTalkViewController::didRotateFromInterfaceOrientation(ui::Orientation) { layout(); }

// ---- Views ----

void PushToTalkViewController::intiUIOfView() {
  auto* v = view();
  Rect screen = ui::Screen::bounds();
  if (background_) background_->removeFromSuperview();
  background_ = std::make_shared<TalkGradientView>(screen);
  // Index 0 keeps the gradient beneath the views that are added afterwards.
  v->insertSubview(background_, 0);
  platform::log::linef("width %f height %f", v->bounds().size.width, v->bounds().size.height);
  if (auto* old = v->viewWithTag(kTalkButtonTag)) old->removeFromSuperview();
  tor = std::make_shared<ui::Button>(
      Rect{screen.size.width / 2, screen.size.height - 174, kTalkButtonSize, kTalkButtonSize});
  tor->setBackgroundImage(ui::Image::named("holdtotald1.png"));
  tor->setBackgroundColor(Color::rgb(0.85, 0.2, 0.2));
  tor->setTitle(localized("Hold to talk"));
  tor->layer().cornerRadius = kTalkButtonSize / 2;
  tor->setTag(kTalkButtonTag);
  gesture = std::make_shared<ui::LongPressGestureRecognizer>(
      [this](ui::GestureRecognizer& g) { myButtonLongPressed(g); });
  // A touch shorter than 0.2 seconds does not begin the gesture, so a brief tap does not ask for
  // the floor.
  gesture->minimumPressDuration = 0.2;
  tor->addGestureRecognizer(gesture);
  arcLayer = std::make_shared<RingView>(Rect{0, 0, 200, 200});
  arcLayer->setUserInteractionEnabled(false);
  // The ring goes in before the button and so lies under it, with touches disabled so that it does
  // not take any itself.
  v->addSubview(arcLayer);
  v->addSubview(tor);
}

// Places everything relative to the talk button, so the button is centred before its frame is
// read. On a 768 by 1024 view the button's top is at 512 + 210 - 95 = 627: the time label starts
// at 557 and the grid runs from 90 to 527, leaving 30 points between them. On 1024 by 768 the top
// is 499 and the grid ends at 399.
void PushToTalkViewController::layout() {
  Rect screen = ui::Screen::bounds();
  background_->setFrame(screen);
  double w = view()->bounds().size.width, h = view()->bounds().size.height;
  tor->setCenter({w / 2, h / 2 + 210});
  arcLayer->setCenter(tor->center());
  audioButton->setFrame({w - 64, 15, 60, 60});
  Rect torFrame = tor->frame();
  timeLB->setFrame({w / 2 - 100, torFrame.origin.y - 70, 200, 30});
  uiCollectionView->setFrame({20, 90, w - 40, torFrame.origin.y - 190});
  // The gauge keeps the buttons' 4-point margin on both sides: a full-width
  // gauge moved in by 4 would lose its loudest end off the screen.
  if (w > h) {
    customRangeBar->setFrame({4, 724, w - 8, 38});
    admin->setFrame({0, 724 - 25, w, 15});
    userIsTalking->setFrame({20, torFrame.origin.y - 30, w - 40, 21});
  } else {
    customRangeBar->setFrame({4, 980, w - 8, 38});
    userIsTalking->setFrame({20, 883, w - 40, 21});
  }
  // The status line spans the screen less its margins, so the longer
  // messages read whole; a speaker's name is fitted to the width anew.
  fitSpeakerLine();
}

// The button and its recognizer are switched together, so the look of the button and its reaction
// to a press agree.
void PushToTalkViewController::enablePush(bool enable) {
  tor->setEnabled(enable);
  gesture->setEnabled(enable);
}

// Puts the talk controls back to rest, closing the microphone first. It does not give up the
// floor; callers do that with releaseSpeak. It also blanks the status line and clears
// isLongTouch_, so a caller that wants a message must set it afterwards.
void PushToTalkViewController::restorePushButton() {
  if (auto session = avSession(); session && session->isConnected()) session->setMute(true);
  stopTimer();
  tor->setBackgroundImage(ui::Image::named("holdtotald1.png"));
  customRangeBar->setProgress(0);
  static_cast<RingView*>(arcLayer.get())->lit = false;
  timeLB->setText("");
  setStatusLine("");
  isLongTouch_ = false;
}

void PushToTalkViewController::setStatusLine(const std::string& text) {
  // Forgetting the speaker keeps a later layout() from writing an old name over this message.
  speakerName_.reset();
  userIsTalking->setText(text);
}

void PushToTalkViewController::showSpeaker(const std::string& name) {
  // The full name is kept, not the shortened line, so a rotation to a wider screen can show more
  // of it.
  speakerName_ = name;
  fitSpeakerLine();
}

namespace {

// Byte offsets of the UTF-8 code points of `text`.
std::vector<size_t> codePointStarts(const std::string& text) {
  std::vector<size_t> starts;
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so the test skips
  // those. The bytes 61 C3 A9, an "a" and an "é", give the offsets 0 and 1.
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

}  // namespace

void PushToTalkViewController::fitSpeakerLine() {
  // layout() calls this at every pass, including when the line holds a plain message; with no
  // speaker stored, that message is left alone.
  if (!speakerName_ || !userIsTalking) return;
  const std::string& name = *speakerName_;
  const std::string suffix = localized(" is talking....");
  const ui::Font font = userIsTalking->font();
  const double width = userIsTalking->bounds().size.width;
  // The suffix is measured together with the name, since a translation may be longer or shorter
  // and takes its share of the width.
  auto fits = [&](const std::string& candidate) { return ui::measureText(candidate + suffix, font).width <= width; };
  std::string line = name;
  if (!name.empty() && !fits(line)) {
    // Keep as many of the name's characters as fit, half from its start
    // and half from its end, around an ellipsis.
    auto starts = codePointStarts(name);
    // `kept` counts characters, not bytes, and an odd one goes to the start: 5 kept of a
    // ten-character name gives the first 3, the ellipsis and the last 2. Cutting at code point
    // starts never splits a character's bytes.
    auto shortened = [&](size_t kept) {
      size_t head = (kept + 1) / 2, tail = kept / 2;
      std::string out = name.substr(0, head < starts.size() ? starts[head] : name.size());
      out += "\u2026";
      if (tail > 0) out += name.substr(starts[starts.size() - tail]);
      return out;
    };
    // Binary search for the largest count that fits; the whole name is already known not to, hence
    // size - 1. For ten characters, if 5 fits, 7 does not and 6 does, the range goes 0-9, 5-9,
    // 5-6, 6-6. Rounding `mid` up is what ends the loop: rounded down, 5-6 would try 5 for ever.
    // If nothing fits, `lo` stays 0 and the ellipsis stands alone.
    size_t lo = 0, hi = starts.size() - 1;  // `lo` kept always fits (or nothing does)
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      if (fits(shortened(mid)))
        lo = mid;
      else
        hi = mid - 1;
    }
    line = shortened(lo);
  }
  userIsTalking->setText(line + suffix);
}

// ---- Call ----

void PushToTalkViewController::updateViewAndState() {
  // Brings the controls, sounds and room status in line with the call's state. It does nothing
  // before the view is loaded, which is why viewWillAppear calls it again.
  auto session = avSession();
  if (!session || !isViewLoaded()) return;
  auto* s = pttSound();
  switch (session->getState()) {
    case INVITE_STATE_INCOMING:
    case INVITE_STATE_INPROGRESS:
    case INVITE_STATE_REMOTE_RINGING:
      enablePush(false);
      session->setSpeakerEnabled(true);
      if (s) {
        s->setSpeakerEnabled(true);
        s->playRingBackTone();
      }
      setStatusLine(localized("Connecting to the server. Please wait..."));
      if (ptt_room_) ptt_room_->setPtt_status(PTTStatusCallConnecting);
      audioButton->setHidden(true);
      break;
    case INVITE_STATE_INCALL:
      // Only the connecting status moves to idle. A repeated in-call event must not wipe out a
      // status such as listening or talking that the room has reached since.
      if (ptt_room_ && ptt_room_->ptt_status() == PTTStatusCallConnecting) ptt_room_->setPtt_status(PTTStatusIdle);
      audioButton->setHidden(false);
      // Entering the call leaves the microphone closed; onSpeakerChanged opens it once the room
      // grants the floor.
      session->setMute(true);
      enablePush(true);
      setStatusLine("");
      if (s) {
        s->stopRingBackTone();
        s->stopRingTone();
        s->setSpeakerEnabled(true);
      }
      session->setSpeakerEnabled(true);
      // In-call events can repeat, so the listener is installed only when absent. closeSS removes
      // it, and the next call installs it afresh.
      if (!routeListener_.isInstalled())
        routeListener_.install(alive_, [this](bool) { notifySeakerEnabled(); });
      setTip(std::to_string(PTTlistJoin_.size()) + localized(" people in the session"));
      break;
    case INVITE_STATE_TERMINATING:
    case INVITE_STATE_TERMINATED:
      if (s) {
        s->stopRingBackTone();
        s->stopRingTone();
      }
      // Leaves the room but keeps the PTT_Room object, which the next appearance uses again.
      if (ptt_room_) ptt_room_->exitPTT_Room();
      break;
    default:
      break;
  }
}

void PushToTalkViewController::onInviteEvent(const NgnInviteEventArgs& e) {
  auto session = avSession();
  // Events of other calls arrive through the same notification and must not touch this screen.
  if (!session || e.sessionId() != session->getId()) return;
  switch (e.eventType()) {
    // Media changes leave the call's state as it is. Passing them on would run the in-call branch,
    // which mutes the session and blanks the status line while someone may be speaking.
    case INVITE_EVENT_MEDIA_UPDATING:
    case INVITE_EVENT_MEDIA_UPDATED:
    case INVITE_EVENT_MEDIA_TRANSPORT_FAILED:
      return;
    case INVITE_EVENT_TERMINATING:
    case INVITE_EVENT_TERMINATED: {
      // Either event alone closes the screen: a call may end with a
      // terminated event only, and a screen left holding its call would
      // refuse every later call.
      updateViewAndState();
      setTip(localized("Tap to join Push To Talk"));
      stopTimer();
      // The id is remembered because the screen may take a new call during the delay: if call 7
      // ended and the screen now holds call 8, the check in the timer fails and the new call stays
      // open.
      NgnSessionId id = sessionId();
      // A terminating event followed by a terminated one shares a single timer, so the delay runs
      // from the first of them.
      if (closingTimer_ && closingTimer_->isValid()) return;
      // A weak reference lets the screen be destroyed while the timer waits; the lock then gives
      // null and nothing is closed.
      std::weak_ptr<ui::ViewController> weak = weak_from_this();
      closingTimer_ =
          platform::Timer::scheduled(platform::seconds(kClosingDelaySeconds), false, [weak, id](platform::Timer&) {
            platform::dispatch::mainAsync([weak, id] {
              auto self = weak.lock();
              auto* screen = static_cast<PushToTalkViewController*>(self.get());
              if (screen && screen->sessionId() == id) screen->closeSS();  // bound to the call that ended
            });
          });
      return;
    }
    default:
      updateViewAndState();
  }
}

// Copies the sound service's speaker setting to the session after a route change, so the two do
// not disagree.
void PushToTalkViewController::notifySeakerEnabled() {
  auto session = avSession();
  auto* s = pttSound();
  if (session && s) session->setSpeakerEnabled(s->isSpeakerEnabled());
}

void PushToTalkViewController::closeSS() {
  // Hiding comes before the session test, so the screen closes even when no call is held. The rest
  // runs once per call, because clearing the session makes a second closeSS return here.
  hide();
  if (!avSession()) return;
  setSessionId(0);
  setAvSession(nullptr);
  routeListener_.remove();
  if (auto* engine = NgnEngine::getInstance())
    if (auto* presence = engine->getPresenceService()) presence->LeaveConference();
}

// Hangs up but does not hide the screen: the termination event that follows reaches onInviteEvent,
// which schedules closeSS. The session must therefore stay set here, or that event would be
// ignored.
void PushToTalkViewController::back() {
  if (auto* s = pttSound()) s->stopRingBackTone();
  setTip(localized("Tap to join Push To Talk"));
  if (auto session = avSession()) session->hangUpCall();
  stopTimer();
  // Must be cleared before the post below, since observers read the member count from this screen.
  PTTlistJoin_.clear();
  // The room's bar of the one who left counts nobody for them any more.
  platform::NotificationCenter::defaultCenter().post(kListPTT, this, weak_from_this().lock());
}

// Only hides the screen. Unlike back(), it neither hangs up nor leaves the room, so the call goes
// on and the tip still shows the member count.
void PushToTalkViewController::audio() {
  setTip(std::to_string(PTTlistJoin_.size()) + localized(" people in the session"));
  hide();
}

// Ends the call from outside the screen; as with back(), closing is left to the termination event.
void PushToTalkViewController::endCallwhenREGISTRATION_REPLACED() {
  PTTlistJoin_.clear();
  if (auto* s = pttSound()) s->stopRingBackTone();
  setTip(localized("Tap to join Push To Talk"));
  if (auto session = avSession()) session->hangUpCall();
}

void PushToTalkViewController::exitptt(const std::string& roomId) {
  // With no room set there is nothing to leave. Without this test, an address with an empty user
  // part would equal the empty room id and end the call.
  if (!ptt_room_ || ptt_room_->roomId().empty()) return;
  // The exact room only: leaving another room never ends this call.
  if (XMPPService::getUserFromUri(roomId) != ptt_room_->roomId()) return;
  ptt_room_->exitPTT_Room();
  if (avSession()) back();
}

// ---- Talking ----

void PushToTalkViewController::myButtonLongPressed(ui::GestureRecognizer& g) {
  using State = ui::GestureRecognizer::State;
  // A press asks for the floor and a release gives it back; neither opens the microphone. The
  // chairman may ask while somebody else is speaking, anyone else only when the room is idle. In
  // other cases the press is logged and no request is sent.
  if (!ptt_room_) return;
  if (g.state() == State::Began) {
    tor->setBackgroundImage(ui::Image::named("holdtotalk.png"));
    if (ptt_room_->ptt_status() == PTTStatusIdle || ptt_room_->isChairman()) {
      // Set before the floor is granted, so that viewWillDisappear also withdraws a request still
      // waiting for its answer.
      isLongTouch_ = true;
      setStatusLine(localized("Please waiting......"));
      ptt_room_->requestSpeak();
    } else {
      platform::log::linef("Current PTT Status: %d", ptt_room_->ptt_status());
    }
  } else if (g.state() == State::Ended || g.state() == State::Cancelled) {
    // The microphone closes before the floor is released, so nothing more is sent once others may
    // speak. The button is then disabled until a later callback, such as the idle status, enables
    // it.
    restorePushButton();
    ptt_room_->releaseSpeak();
    isLongTouch_ = false;
    enablePush(false);
  }
}

void PushToTalkViewController::startTimer() {
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  // Turns a member function into a timer callback. It holds the screen weakly, so a repeating
  // timer neither keeps the screen alive nor calls into a destroyed one.
  auto every = [weak](void (PushToTalkViewController::*tick)()) {
    return [weak, tick](platform::Timer&) {
      if (auto self = weak.lock()) (static_cast<PushToTalkViewController*>(self.get())->*tick)();
    };
  };
  if (!startTime_) {
    startTime_ = platform::Timer::scheduled(platform::seconds(1.0), true, every(&PushToTalkViewController::addaction));
  } else {
    platform::log::linef("startTime Exist");
  }
  if (!barvalue_) {
    barvalue_ =
        platform::Timer::scheduled(platform::seconds(0.1), true, every(&PushToTalkViewController::customvalueBar));
  } else {
    platform::log::linef("barvalue Exist");
  }
  if (!repeatTimer_) {
    // Taken only when the label's timer is new. If the room reports the same turn twice, the
    // elapsed time runs on instead of starting again from zero.
    talkStart_ = platform::RunLoop::main().clock().now();
    repeatTimer_ =
        platform::Timer::scheduled(platform::seconds(0.5), true, every(&PushToTalkViewController::updateLabel));
  } else {
    platform::log::linef("repeatTimer Exist");
  }
}

// Resetting matters as much as invalidating: startTimer creates a timer only where the pointer is
// null, so a stopped one left in place would leave the next turn without its ticks. Empty pointers
// are skipped, so this may be called at any time.
void PushToTalkViewController::stopTimer() {
  for (auto* t : {&startTime_, &repeatTimer_, &barvalue_}) {
    if (*t) (*t)->invalidate();
    t->reset();
  }
}

// Runs once a second while talking, so the ring appears about a second after the floor is granted.
void PushToTalkViewController::addaction() {
  auto* ring = static_cast<RingView*>(arcLayer.get());
  ring->lit = isLongTouch_;
  ring->setNeedsDisplay();
}

void PushToTalkViewController::customvalueBar() {
  if (!isLongTouch_) return;
  // Not a measurement: the gauge only shows that the floor is live.
  static std::mt19937 random{std::random_device{}()};
  customRangeBar->setProgress(std::uniform_int_distribution<int>(0, 999999)(random) / 1000000.0);
}

void PushToTalkViewController::updateLabel() {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(platform::RunLoop::main().clock().now() - talkStart_);
  long s = elapsed.count();
  char text[32];
  // Hours are not wrapped; minutes and seconds are taken modulo 60. For example, 3725 seconds
  // reads "01 : 02 : 05".
  std::snprintf(text, sizeof text, "%02ld : %02ld : %02ld", s / 3600, (s / 60) % 60, s % 60);
  timeLB->setText(text);
}

// ---- Floor ----

void PushToTalkViewController::onStatusChanged(PTT_Room& room) {
  // The statuses that prevent talking only choose a text and share the ending below; idle has its
  // own ending and returns.
  if (!isViewLoaded()) return;
  const char* text = nullptr;
  switch (room.ptt_status()) {
    case PTTStatusXmppDisconnected:
      text = "Disconnect from chat server. Please wait...";
      break;
    case PTTStatusXmppConnecting:
      text = "Connecting to chat server. Please wait...";
      break;
    case PTTStatusCallConnecting:
      text = "Connecting to the server. Please wait...";
      break;
    case PTTStatusServiceOffline:
      text = "The server lost connection. Please wait...";
      break;
    case PTTStatusIdle:
      restorePushButton();
      enablePush(true);
      number->setText(std::to_string(room.getParticipantsCount()));
      uiCollectionView->reloadData();
      return;
    // Listening and talking are not drawn here; onSpeakerChanged handles them, since they need the
    // speaker.
    default:
      return;
  }
  // Must come before the message is set, because it blanks the status line.
  restorePushButton();
  enablePush(false);
  setStatusLine(localized(text));
}

void PushToTalkViewController::onSpeakerChanged(PTT_Room& room) {
  if (!isViewLoaded()) return;
  if (room.ptt_status() == PTTStatusListening) {
    // Closes this user's microphone if someone else, such as the chairman, has taken the floor
    // from them. It must precede showSpeaker, whose line it would otherwise erase.
    restorePushButton();
    // Matches the rule in myButtonLongPressed: while another member speaks, only the chairman may
    // ask for the floor.
    enablePush(room.isChairman());
    isLongTouch_ = false;
    std::string speaker = room.currentSpeaker();
    showSpeaker(getDisplaynamebyName(speaker));
    auto it = std::find(PTTlistJoin_.begin(), PTTlistJoin_.end(), speaker);
    // A speaker missing from the list is still named in the status line, but there is no cell to
    // scroll to.
    if (it != PTTlistJoin_.end()) uiCollectionView->scrollToItem({0, int(it - PTTlistJoin_.begin())}, true);
  } else if (room.ptt_status() == PTTStatusTalking) {
    if (auto session = avSession(); session && session->isConnected()) session->setMute(false);
    startTimer();
    // The button must stay enabled while talking, because the end of the same press is what
    // releases the floor.
    enablePush(true);
    isLongTouch_ = true;
    setStatusLine(localized("You are talking now"));
  }
  uiCollectionView->reloadData();
}

void PushToTalkViewController::onAdminChanged(PTT_Room& room) {
  if (!isViewLoaded()) return;
  std::string chair = room.adminPTT();
  // The empty test is needed because an unknown identity is empty too, and the two would compare
  // equal.
  if (!chair.empty() && chair == pttMyId()) enablePush(true);
}

void PushToTalkViewController::onIAmAdmin(PTT_Room& room, bool justCreated) {
  if (justCreated) {
    // Announce the new session in the room's chat, stored like any sent line.
    std::string party = XMPPService::makeValidMUCUri(strRoomPTT_).value_or(strRoomPTT_);
    auto entry = NgnHistoryEvent::createSMSEventWithStatus(1, party, localized("I started a Push To Talk session."),
                                                           "text/plain");
    iTulvexMessageManager::sendMessage(entry);
    if (auto* engine = NgnEngine::getInstance())
      if (auto* history = engine->getHistoryService()) history->addEvent(entry);
  }
  if (isViewLoaded()) number->setText(std::to_string(room.getParticipantsCount()));
}

void PushToTalkViewController::refill(PTT_Room& room) {
  // Replaces the local members with the room's list, then tells observers before the view test, so
  // the chat's bar is updated even when this screen has not been loaded. The grid reads
  // PTTlistJoin_, so it is reloaded only after the change.
  ReFeshList();
  PTTlistJoin_ = room.participants();
  // The screen is the notification's object: the chat's bar reads the
  // member count from it (without it the bar fell back to "Tap to join").
  platform::NotificationCenter::defaultCenter().post(kListPTT, this, weak_from_this().lock());
  if (!isViewLoaded()) return;
  uiCollectionView->reloadData();
  number->setText(std::to_string(room.getParticipantsCount()));
}

void PushToTalkViewController::onParticipantsChanged(PTT_Room& room) { refill(room); }

void PushToTalkViewController::onParticipantJoin(PTT_Room& room, const std::string& participant) {
  if (isViewLoaded()) ui::Toast::show(participant + localized(" already join this room"), 2.0, view());
  refill(room);
}

void PushToTalkViewController::onParticipantLeave(PTT_Room& room, const std::string& participant) {
  if (isViewLoaded()) ui::Toast::show(participant + localized(" already leave this room"), 2.0, view());
  refill(room);
}

void PushToTalkViewController::onSpeakerOffline(PTT_Room& room) {
  std::string speaker = room.currentSpeaker();
  if (speaker.empty() || !isViewLoaded()) return;
  char text[256];
  // The translated text serves as the format, so each translation must hold one %s and no other
  // conversion. A long id is cut to fit the buffer.
  std::snprintf(text, sizeof text, localized("%s offline....").c_str(), speaker.c_str());
  ui::Toast::show(text, 2.0, view());
}

void PushToTalkViewController::ReFeshList() { PTTlistJoin_.clear(); }

// ---- Members ----

std::string PushToTalkViewController::getDisplaynamebyName(const std::string& id) const {
  auto* engine = NgnEngine::getInstance();
  // The id is put into SIP form and reduced to its user part, the key used for the contact lookup.
  // Without a contact, or with one that has no name, the id itself is shown.
  std::string user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(id));
  auto contact = engine ? engine->getContactByPhoneNumber(user) : nullptr;
  if (contact) {
    if (auto name = contact->displayName(); name && !name->empty()) return *name;
  }
  return id;
}

ui::ImagePtr PushToTalkViewController::getAvataByName(const std::string& id) const {
  auto* engine = NgnEngine::getInstance();
  std::string user = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(id));
  auto contact = engine ? engine->getContactByPhoneNumber(user) : nullptr;
  if (contact) {
    // Tries the contact's own picture, then the stock avatar, then a plain grey square; a file
    // that gives no image falls through to the next choice.
    std::string file = contact->getLocalAvatarFile();
    if (!file.empty())
      if (auto picture = ui::Image::fromFile(file)) return picture;
  }
  if (auto picture = ui::Image::named("noavatar_icon_48.png")) return picture;
  return ui::Image::solid({48, 48}, Color::white(0.85), "noavatar_icon_48.png");  // resources not installed
}

int PushToTalkViewController::numberOfItems(ui::CollectionView&, int) { return int(PTTlistJoin_.size()); }

ui::CollectionViewCellPtr PushToTalkViewController::cellForItem(ui::CollectionView& grid, ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<CellPTT>(grid.dequeueReusableCell(kCellId, p));
  // The row is checked against the current list, which may have shrunk since the grid last asked
  // for its count; back(), for one, empties it.
  if (!cell || p.row < 0 || p.row >= int(PTTlistJoin_.size())) return cell;
  const std::string& id = PTTlistJoin_[p.row];
  // A reused cell may have shown another member, so its name, picture and both flags are all
  // written again before initUI.
  cell->nameOfmem = getDisplaynamebyName(id);
  cell->Avata = getAvataByName(id);
  cell->isAdmin = ptt_room_ && id == ptt_room_->adminPTT();
  cell->isTalking = ptt_room_ && id == ptt_room_->currentSpeaker();
  cell->initUI({cell->frame().origin.x, cell->frame().origin.y, 100, 100});
  return cell;
}

void PushToTalkViewController::didSelectItem(ui::CollectionView& grid, ui::IndexPath p) {
  selectedIndex_ = p.row;
  if (auto* cell = grid.cellForItem(p)) cell->setNeedsDisplay();
}

void PushToTalkViewController::didDeselectItem(ui::CollectionView& grid, ui::IndexPath p) {
  // -1 stands for no selection. The cell lookup may give null, so the redraw is conditional.
  selectedIndex_ = -1;
  if (auto* cell = grid.cellForItem(p)) {
    cell->layer().borderWidth = 0;
    cell->setNeedsDisplay();
  }
}
