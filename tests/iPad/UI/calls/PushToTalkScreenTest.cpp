// The push-to-talk screen through the screen layer's harness: the call's
// states, holding the talk button against floor grants (microphone, floor
// messages sent; the microphone is the peer test's), the closing of the screen, the member cells, and pictures
// of the screen. Calls are made on a stack that is never started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/shared/CellCollectionCell.h"
#include "iPad/UI/calls/PTT_Room.h"
#include "iPad/UI/calls/PushToTalkViewController.h"
#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/AudioDevice.h"
#include "stack/binding/SipCallback.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

namespace ui = platform::ui;

// The text the delegate must get when the call ends. The closing test compares the whole list of
// tips with it, so a second tip at that moment would fail too.
constexpr char kTip[] = "Tap to join Push To Talk";

// Stands in as the screen's delegate and keeps the tips in order of arrival. Nothing empties the
// list by itself, so a test that compares it whole clears it first.
struct TipRecorder : PushToTalk {
  std::vector<std::string> tips;
  void setTextforTip(const std::string& text) override { tips.push_back(text); }
};

// Drives the screen without a network: open() shows it on a connecting call, inCall() brings the
// call up, floor() delivers floor messages and touch() works the talk button. What the screen
// learns of the call and the floor comes through the notification centre. These helpers settle the
// UI before they return, so a test may check the result on its next line.
class PushToTalkScreenTest : public shelltest::ShellTest {
 protected:
  // The identity "alice" decides whose grant is whose: "PUSH-alice" means this side talks, while
  // "PUSH-bob" means somebody else does. The identity and the shared audio device are in place
  // before launch(), so the app starts with both.
  void SetUp() override {
    ShellTest::SetUp();
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "alice");
    stack_ = NgnSipStack::initWithSipCallback(&callback_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    platform::audio::AudioDevice::setShared(audio_);
    launch();
    showMainScreen();
  }
  // A test may stop before open(), hence the check for null. The clock is moved on a second after
  // hiding, while the calls and the screen still exist for whatever work is due. The toast history
  // is static, so without the reset one test's messages would turn up in the next test's exact
  // comparison.
  void TearDown() override {
    if (screen_) screen_->hide();
    ui_.advance(1.0);
    for (auto& call : calls_) call->keepAlive(false);
    calls_.clear();
    ui::Toast::reset();
    screen_.reset();
    platform::audio::AudioDevice::setShared(nullptr);
    ShellTest::TearDown();
  }

  // The screen showing a push-to-talk call to room "team", still connecting.
  PushToTalkViewController& open() {
    call_ = NgnAVSession::makeAudioCallWithRemoteParty("sip:team@127.0.0.1#ptt_!!!", stack_, /*noHistory=*/true);
    // A test may call open() more than once, and call_ holds just the latest call. The list keeps
    // the earlier ones so that TearDown can end the keep-alive on them as well.
    calls_.push_back(call_);
    // Set before the screen gets the call, so that what it first shows and plays belongs to a call
    // still connecting.
    call_->setState(INVITE_STATE_INPROGRESS);
    screen_ = shell_->pushToTalkViewController();
    screen_->setStrRoomPTT("team");
    screen_->setSessionId(call_->getId());
    screen_->setAvSession(call_);
    screen_->setDelegate(tips_);
    screen_->show();
    ui_.settle();
    // Replaces the room's sender, so floor requests end up in sent_ as bare body texts. Requests
    // made before this line are not recorded. The body is dereferenced unchecked, so a request
    // must carry one.
    screen_->pttRoom()->setSender([this](const XMPPElementPtr& m) { sent_.push_back(*m->childText("body")); });
    return *screen_;
  }
  // Announces a call event under the current call's id. The event does not change the call itself,
  // so the caller sets the call's state first, as inCall() does.
  void post(NgnInviteEventType type) {
    platform::NotificationCenter::defaultCenter().post(
        kNgnInviteEventArgs_Name, nullptr,
        std::make_shared<NgnInviteEventArgs>(call_->getId(), type, call_->getMediaType(), ""));
    ui_.settle();
  }
  void inCall() {
    call_->setState(INVITE_STATE_INCALL);
    call_->setConnectionState(CONN_STATE_CONNECTED);
    post(INVITE_EVENT_CONNECTED);
  }
  void floor(const std::string& from, const std::string& body) {
    auto m = XMPPElement::make("message");
    m->setAttribute("from", from);
    m->addTextChild("body", body);
    m->addChild("extension")->addTextChild("type", "ptt");
    platform::NotificationCenter::defaultCenter().post(xmppnotif::kReceivePTTMessage, nullptr, m);
    ui_.settle();
  }
  // Touches the talk button down (long enough for the long press) or up.
  void touch(ui::Touch::Phase phase) {
    auto* button = screen_->tor.get();
    ui::Touch t;
    t.phase = phase;
    // The point is given in the button's own coordinates and converted for the window, so the
    // touch still lands on the button after a rotation has moved it. Location and previous
    // location are equal, so the touch carries no movement.
    t.location = t.previousLocation = button->convertPoint({95, 95}, nullptr);
    screen_->window()->sendTouch(t);
    if (phase == ui::Touch::Phase::Began) ui_.advance(0.3);
    ui_.settle();
  }
  std::string status() const { return screen_->userIsTalking->text(); }
  std::filesystem::path picture(const std::string& name) {
    const char* folder = std::getenv("ITULVEX_UI_PICTURES");
    // An unset variable and an empty one are treated alike: the pictures then go to the test's
    // home folder.
    return (folder && *folder ? std::filesystem::path(folder) : env_.home()) / name;
  }

  SipCallback callback_;
  std::shared_ptr<NgnSipStack> stack_;
  std::vector<std::shared_ptr<NgnAVSession>> calls_;
  std::shared_ptr<NgnAVSession> call_;
  std::shared_ptr<PushToTalkViewController> screen_;
  std::shared_ptr<TipRecorder> tips_ = std::make_shared<TipRecorder>();
  std::vector<std::string> sent_;
};

TEST_F(PushToTalkScreenTest, ConnectingThenInCallWithTheMicrophoneMuted) {
  auto played = [&](const std::string& what) {
    // Matches the start of an event, so an event with further details after the file name still
    // counts.
    for (const auto& e : audio_->events())
      if (e.rfind(what, 0) == 0) return true;
    return false;
  };
  auto& screen = open();
  EXPECT_TRUE(played("play ringbacktone.wav")) << "the ring-back tone while connecting";
  EXPECT_EQ(status(), "Connecting to the server. Please wait...");
  EXPECT_FALSE(screen.tor->isEnabled());
  EXPECT_TRUE(screen.audioButton->isHidden());
  EXPECT_EQ(screen.pttRoom()->ptt_status(), PTTStatusCallConnecting);
  EXPECT_EQ(screen.number->text(), "");

  // Forgets the sounds of the connecting phase, so the stop found below must have come from the
  // call being connected.
  audio_->clearEvents();
  inCall();
  EXPECT_TRUE(played("stop ringbacktone.wav"));
  EXPECT_TRUE(screen.tor->isEnabled());
  EXPECT_FALSE(screen.audioButton->isHidden());
  EXPECT_EQ(status(), "");
  EXPECT_EQ(screen.pttRoom()->ptt_status(), PTTStatusIdle);
  ASSERT_FALSE(tips_->tips.empty());
  // No participant list has arrived yet, so the count is one.
  EXPECT_EQ(tips_->tips.back(), "1 people in the session");
}

TEST_F(PushToTalkScreenTest, HoldingTheButtonTakesAndGivesBackTheFloor) {
  auto& screen = open();
  inCall();
  touch(ui::Touch::Phase::Began);
  // Comparing the whole list also proves that one press sends one request. Until the service
  // answers, the status line asks the user to wait; the press alone does not give the floor.
  EXPECT_EQ(sent_, std::vector<std::string>{"PUSH-team@conference.sip"});
  EXPECT_EQ(status(), "Please waiting......");

  floor("team@conference.sip/pushtt", "PUSH-alice");
  EXPECT_EQ(status(), "You are talking now");
  EXPECT_TRUE(screen.timersRunning());
  // 1.6 s lies between the first and the second full second, so the clock must read one second.
  ui_.advance(1.6);
  EXPECT_EQ(screen.timeLB->text(), "00 : 00 : 01");
  // Talking, on either screen: the clock and the status line whole and
  // clear of the talk button and of each other.
  for (auto [orientation, name] : {std::pair{ui::Orientation::LandscapeLeft, "ptt-talking-landscape.png"},
                                   std::pair{ui::Orientation::Portrait, "ptt-talking-portrait.png"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    ui_.settle();
    ui_.screenshot(picture(name));
    auto bounds = screen.view()->bounds();
    ui::Rect clock = screen.timeLB->frame(), line = screen.userIsTalking->frame(), button = screen.tor->frame();
    EXPECT_TRUE(bounds.contains(clock));
    EXPECT_TRUE(bounds.contains(line));
    EXPECT_FALSE(clock.intersects(button));
    EXPECT_FALSE(line.intersects(button));
    EXPECT_FALSE(clock.intersects(line));
  }

  touch(ui::Touch::Phase::Ended);
  // The timers stop as soon as the finger lifts, before the service has confirmed the release. The
  // button takes the other path: it stays disabled until the RELEASE broadcast arrives.
  EXPECT_FALSE(screen.timersRunning());
  EXPECT_EQ(sent_.back(), "RELEASE-team@conference.sip");
  EXPECT_FALSE(screen.tor->isEnabled()) << "back only when the floor is free";
  floor("team@conference.sip/pushtt", "RELEASE-alice");
  EXPECT_TRUE(screen.tor->isEnabled());

  // Another member talks: members wait, the chairman may still press.
  floor("team@conference.sip/pushtt", "PUSH-bob");
  EXPECT_EQ(status(), "bob is talking....");
  EXPECT_FALSE(screen.tor->isEnabled());
  // The chairman message arrives while bob still holds the floor. The button coming back therefore
  // follows from the role and not from a free floor.
  floor("pushtt@ptt", "CHAIRMAN-team@conference.sip");
  EXPECT_TRUE(screen.tor->isEnabled());
  // A new room's chairman announces the session in the room's chat.
  int announced = 0;
  // Looks through the whole history and adds one for each message with this room and this text;
  // other kinds of event fail the cast and are skipped. Expecting exactly 1 catches a missing
  // announcement as well as a repeated one.
  for (const auto& [id, e] : engine_->getHistoryService()->events())
    if (auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e))
      announced += sms->remoteParty() == "team@conference.sip" &&
                   sms->getContentAsString() == "I started a Push To Talk session.";
  EXPECT_EQ(announced, 1);
  touch(ui::Touch::Phase::Began);
  // The chairman's press sends a different command from a member's PUSH, which lets the service
  // tell the two apart.
  EXPECT_EQ(sent_.back(), "PUSHCHAIRMAN-team@conference.sip");
  touch(ui::Touch::Phase::Ended);
}

TEST_F(PushToTalkScreenTest, EndedCallClosesTheScreenAfterADelay) {
  // Either event must close the screen by itself, so each gets a fresh call and a newly opened
  // screen.
  for (auto event : {INVITE_EVENT_TERMINATING, INVITE_EVENT_TERMINATED}) {
    SCOPED_TRACE(event);
    auto& screen = open();
    inCall();
    // Drops the tips given while the call came up, so the comparison below sees just what the
    // ending adds.
    tips_->tips.clear();
    call_->setState(INVITE_STATE_TERMINATED);
    post(event);
    EXPECT_EQ(tips_->tips, std::vector<std::string>{kTip});
    // Two steps of one second stand on either side of the 1.5 s delay: after the first the window
    // still has its controller, after the second it has none.
    ui_.advance(1.0);
    EXPECT_NE(screen.window()->rootViewController(), nullptr) << "still up before 1.5 s";
    ui_.advance(1.0);
    EXPECT_EQ(screen.window()->rootViewController(), nullptr);
    EXPECT_EQ(screen.avSession(), nullptr);
    EXPECT_FALSE(CallViewController::CheckExitPtt()) << "later calls are allowed again";
  }
}

TEST_F(PushToTalkScreenTest, LeavingAnotherRoomKeepsTheCall) {
  auto& screen = open();
  inCall();
  platform::NotificationCenter::defaultCenter().post(kLeaveGroupChat, nullptr,
                                                     std::make_shared<XMPPTextObject>("myteam@conference.sip"));
  EXPECT_EQ(call_->getState(), INVITE_STATE_INCALL);
  // Leaving empties this list, so members still in it show that the screen did not treat the
  // notice as its own.
  EXPECT_FALSE(screen.PTTlistJoin().empty());
}

TEST_F(PushToTalkScreenTest, MemberCellsShowChairmanAndSpeaker) {
  auto& screen = open();
  inCall();
  // The body holds the members in brackets, separated by semicolons, then the room and last the
  // chairman. Here bob is the chairman and sits at index 1, which is why cell 1 must have the
  // thicker green border.
  floor("pushtt@ptt", "PARTICIPANTS-[alice;bob;a_member_with_a_very_long_name]-team@conference.sip-bob");
  floor("team@conference.sip/pushtt", "PUSH-a_member_with_a_very_long_name");
  ASSERT_EQ(screen.PTTlistJoin().size(), 3u);
  EXPECT_EQ(screen.number->text(), "3");
  // Asks the grid anew each time, because a reload or a rotation may put another cell at the same
  // index. A missing cell or one of another class gives null.
  auto cellOf = [&](int i) { return dynamic_cast<CellPTT*>(screen.uiCollectionView->cellForItem({0, i})); };
  for (int i = 0; i < 3; ++i) ASSERT_NE(cellOf(i), nullptr) << i;
  EXPECT_EQ(cellOf(1)->AvataView->layer().borderWidth, 1.5);
  EXPECT_EQ(cellOf(1)->AvataView->layer().borderColor, ui::Color::green());
  EXPECT_EQ(cellOf(0)->AvataView->layer().borderWidth, 1.0);
  EXPECT_TRUE(cellOf(2)->isGlowing());
  EXPECT_FALSE(cellOf(0)->isGlowing());
  EXPECT_TRUE(cellOf(2)->lblname->scrolls());
  EXPECT_FALSE(cellOf(1)->lblname->scrolls());

  // Both orientations: the controls on the screen, the gauge with the
  // buttons' margins, the member grid above the talk button.
  const struct {
    ui::Orientation orientation;
    const char* png;
    // The gauge is 38 points high, so it ends at 980 + 38 = 1018 upright and 724 + 38 = 762
    // turned. That leaves 6 points below it on a screen 1024 or 768 points high.
    double gaugeTop;
  } turns[] = {{ui::Orientation::Portrait, "ptt-portrait.png", 980},
               {ui::Orientation::LandscapeLeft, "ptt-landscape.png", 724}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.png);
    ui_.rotate(t.orientation);
    ui_.settle();
    ui_.screenshot(picture(t.png));
    auto bounds = screen.view()->bounds();
    // Makes sure the turn has really taken place; otherwise the measurements below would check the
    // same layout twice.
    ASSERT_EQ(bounds.size.width > bounds.size.height, t.orientation == ui::Orientation::LandscapeLeft);
    EXPECT_EQ(screen.tor->center().x, bounds.size.width / 2) << "the talk button follows the rotation";
    // The button sits 210 points below the middle: at a height of 1024 that is 512 + 210 = 722, at
    // 768 it is 384 + 210 = 594.
    EXPECT_EQ(screen.tor->center().y, bounds.size.height / 2 + 210);
    EXPECT_EQ(screen.customRangeBar->frame(), (ui::Rect{4, t.gaugeTop, bounds.size.width - 8, 38}));
    // The controls have different types, so they are cast to their common base to fit one list.
    for (ui::View* v : {static_cast<ui::View*>(screen.customRangeBar.get()), static_cast<ui::View*>(screen.backbnt.get()),
                        static_cast<ui::View*>(screen.audioButton.get()), static_cast<ui::View*>(screen.tor.get()),
                        static_cast<ui::View*>(screen.userIsTalking.get())})
      EXPECT_TRUE(bounds.contains(v->frame())) << v->dump();
    EXPECT_FALSE(screen.uiCollectionView->frame().intersects(screen.tor->frame()));
    EXPECT_FALSE(screen.userIsTalking->frame().intersects(screen.tor->frame()));
  }

  // The speaker's release: the reused cells stop glowing.
  floor("team@conference.sip/pushtt", "RELEASE-a_member_with_a_very_long_name");
  EXPECT_FALSE(cellOf(2)->isGlowing());
}

// The talker's glow pulses between bright and faint for as long as the
// member talks; a tapped member's cell gets the blue frame, and only one
// cell at a time.
TEST_F(PushToTalkScreenTest, TheTalkersGlowPulsesAndATappedMemberIsFramed) {
  auto& screen = open();
  inCall();
  floor("pushtt@ptt", "PARTICIPANTS-[alice;bob;carol]-team@conference.sip-bob");
  floor("team@conference.sip/pushtt", "PUSH-carol");
  auto cellOf = [&](int i) { return dynamic_cast<CellPTT*>(screen.uiCollectionView->cellForItem({0, i})); };
  ASSERT_TRUE(cellOf(2));
  ASSERT_TRUE(cellOf(2)->isGlowing());
  std::set<double> seen;
  for (int step = 0; step < 6; ++step) {
    // The opacity is read before the clock moves on by one glow interval, so each reading falls at
    // an end of the pulse. Six readings cover both ends three times, and the set would show any
    // value in between as a third member.
    seen.insert(cellOf(2)->glowOpacity());
    ui_.advance(CellPTT::kGlowSeconds);
  }
  EXPECT_EQ(seen, (std::set<double>{0.1, 1.0})) << "bright and faint in turn";
  EXPECT_EQ(cellOf(0)->glowOpacity(), 0.0) << "the others do not glow";
  floor("team@conference.sip/pushtt", "RELEASE-carol");
  // A pulse still running would read 0.1 or 1.0 here, never 0, so the zero below proves that it
  // has stopped.
  ui_.advance(2 * CellPTT::kGlowSeconds);
  EXPECT_EQ(cellOf(2)->glowOpacity(), 0.0) << "the pulse ends with the talk";

  // Finds the frame among the cell's subviews by class name and returns null if there is none,
  // which the loop below rules out before the frames are used.
  auto frameOf = [](CellPTT* cell) -> ui::View* {
    for (const auto& v : cell->subviews())
      if (std::string(v->className()) == "CustombackgroundCollectionCell") return v.get();
    return nullptr;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(frameOf(cellOf(i))) << i;
    EXPECT_TRUE(frameOf(cellOf(i))->isHidden()) << "no frame before a tap: " << i;
  }
  ASSERT_TRUE(ui_.tapItem(screen.uiCollectionView.get(), {0, 1}));
  ui_.settle();
  EXPECT_FALSE(frameOf(cellOf(1))->isHidden());
  EXPECT_EQ(frameOf(cellOf(1))->frame(), cellOf(1)->bounds()) << "round the whole cell";
  ui_.screenshot(picture("ptt-member-framed.png"));
  // Tapping a second member has to do two things: show its frame and hide the one round the first.
  ASSERT_TRUE(ui_.tapItem(screen.uiCollectionView.get(), {0, 0}));
  ui_.settle();
  EXPECT_FALSE(frameOf(cellOf(0))->isHidden());
  EXPECT_TRUE(frameOf(cellOf(1))->isHidden()) << "one framed member at a time";
}

// A headset plugged in or out during the call: the call's loudspeaker
// follows the sound service, until the screen's call ends.
TEST_F(PushToTalkScreenTest, TheCallsLoudspeakerFollowsTheHeadset) {
  using platform::audio::RouteChangeReason;
  auto& screen = open();
  EXPECT_FALSE(screen.followsAudioRoute()) << "not before the call is up";
  inCall();
  ASSERT_TRUE(screen.followsAudioRoute());
  ASSERT_TRUE(call_->isSpeakerEnabled()) << "push-to-talk starts on the loudspeaker";
  NgnSoundService* sound = engine_->getSoundService();
  // The sound service changes at once and is checked directly. The call's own loudspeaker follows
  // later, so it is waited for, up to 5 seconds.
  audio_->simulateRouteChange(std::string("HeadsetInOut"), RouteChangeReason::NewDeviceAvailable);
  ASSERT_FALSE(sound->isSpeakerEnabled());
  EXPECT_TRUE(env_.runUntil([&] { return !call_->isSpeakerEnabled(); }, platform::seconds(5)))
      << "plugged: the headset";
  audio_->simulateRouteChange(std::string("SpeakerAndMicrophone"), RouteChangeReason::Override);
  ASSERT_TRUE(sound->isSpeakerEnabled());
  EXPECT_TRUE(env_.runUntil([&] { return call_->isSpeakerEnabled(); }, platform::seconds(5)))
      << "the loudspeaker again";

  call_->setState(INVITE_STATE_TERMINATED);
  post(INVITE_EVENT_TERMINATED);
  // Past the 1.5 s closing delay, after which the screen has let go of its call.
  ui_.advance(2.0);
  ASSERT_EQ(screen.avSession(), nullptr);
  EXPECT_FALSE(screen.followsAudioRoute()) << "the call's end lets go of the route";
}

TEST_F(PushToTalkScreenTest, MembersComingAndGoingAreToldAndListed) {
  auto& screen = open();
  inCall();
  int listed = 0;
  platform::NotificationCenter::defaultCenter().addObserver(&listed, kListPTT, [&](const platform::Notification& n) {
    // The notice must name the screen as its sender, so that listeners can tell which screen's
    // list changed.
    EXPECT_EQ(n.sender, &screen);
    // The screen is the object too: the chat's bar counts the members from it.
    EXPECT_EQ(n.object.get(), &screen);
    ++listed;
  });
  // JOIN names the newcomer first and then the complete new list. The list is taken over whole, so
  // alice and bob appear as well, but just carol is announced in a toast.
  floor("team@conference.sip/pushtt", "JOIN-carol-alice;bob;carol");
  EXPECT_EQ(screen.PTTlistJoin(), (std::vector<std::string>{"alice", "bob", "carol"}));
  // LEAVE has the same form: bob is the one who left, and the list that follows no longer contains
  // him. One notice per message makes listed 2.
  floor("team@conference.sip/pushtt", "LEAVE-bob-alice;carol");
  EXPECT_EQ(screen.PTTlistJoin(), (std::vector<std::string>{"alice", "carol"}));
  EXPECT_EQ(screen.number->text(), "2");
  EXPECT_EQ(listed, 2);
  EXPECT_EQ(ui::Toast::history(),
            (std::vector<std::string>{"carol already join this room", "bob already leave this room"}));

  // The speaker drops out of the room: told, and the floor is free again.
  floor("team@conference.sip/pushtt", "PUSH-carol");
  auto presence = XMPPElement::make("presence");
  // The part after the slash is the member's nickname in the room, and "unavailable" means that
  // member has gone. Carol holds the floor, so the floor must become idle although no RELEASE was
  // sent.
  presence->setAttribute("from", "team@conference.sip/carol");
  presence->setAttribute("type", "unavailable");
  platform::NotificationCenter::defaultCenter().post(xmppnotif::kReceivePresence, nullptr, presence);
  ui_.settle();
  EXPECT_EQ(ui::Toast::history().back(), "carol offline....");
  EXPECT_EQ(screen.pttRoom()->ptt_status(), PTTStatusIdle);
  EXPECT_TRUE(screen.tor->isEnabled());
  // Leave: this side's list empties and the chat's bar is told, so it counts
  // nobody for the one who left.
  const int before = listed;
  ASSERT_TRUE(ui_.tap(screen.backbnt.get()));
  EXPECT_TRUE(screen.PTTlistJoin().empty());
  // Leaving gives one notice of its own, and the list is already empty by the time the tap
  // returns.
  EXPECT_EQ(listed, before + 1);
  // The callback writes to a local variable through a reference, so it must be removed before the
  // test returns.
  platform::NotificationCenter::defaultCenter().removeObserver(&listed);
}

TEST_F(PushToTalkScreenTest, AFullRoomsMembersFillTheGridAcrossTheTurnedScreen) {
  auto& screen = open();
  inCall();
  std::string list = "alice;bob;\xe6\x9d\x8e\xe5\xb0\x8f\xe9\xbe\x99;\xd9\x85\xd8\xad\xd9\x85\xd8\xaf";
  // Four named members and thirty generated ones make the 34 expected below.
  for (int i = 0; i < 30; ++i) list += ";member" + std::to_string(i);
  floor("pushtt@ptt", "PARTICIPANTS-[" + list + "]-team@conference.sip-bob");
  ASSERT_EQ(screen.PTTlistJoin().size(), 34u);
  // The count is the room's member count as it is, however many: no cap.
  EXPECT_EQ(screen.number->text(), "34");
  EXPECT_EQ(screen.number->frame().midY(), screen.backbnt->frame().midY()) << "level with Leave";
  EXPECT_FALSE(screen.number->frame().intersects(screen.backbnt->frame()));
  auto* grid = screen.uiCollectionView.get();
  const struct {
    ui::Orientation orientation;
    const char* png;
    // On a screen 1024 points wide the grid has 984: nine cells take 9 * 100 + 8 * 10 = 980, and a
    // tenth would not fit. At 768 it has 728: six cells take 650, and seven would need 760.
    int perRow;  // 100-point cells 10 apart in the screen less 40
  } turns[] = {{ui::Orientation::LandscapeLeft, "ptt-full-landscape.png", 9},
               {ui::Orientation::Portrait, "ptt-full-portrait.png", 6},
               {ui::Orientation::LandscapeLeft, "ptt-full-landscape.png", 9}};
  // Landscape comes twice, so the grid must lay itself out again in both directions. The second
  // landscape picture overwrites the first.
  for (const auto& t : turns) {
    SCOPED_TRACE(t.png);
    ui_.rotate(t.orientation);
    ui_.settle();
    ui_.screenshot(picture(t.png));
    EXPECT_EQ(grid->frame().width(), screen.view()->bounds().size.width - 40);
    // Index perRow - 1 is the last cell of the first line and perRow the first of the second, so
    // the two checks together fix the number of cells in a line.
    EXPECT_EQ(grid->frameForItem({0, t.perRow - 1}).y(), grid->frameForItem({0, 0}).y());
    EXPECT_GT(grid->frameForItem({0, t.perRow}).y(), grid->frameForItem({0, 0}).y()) << "the next line";
    EXPECT_LE(grid->frameForItem({0, t.perRow - 1}).maxX(), grid->bounds().width());
    // A cell left where it stood before the turn would differ from the frame the layout now gives
    // for its index.
    for (auto* cell : grid->visibleCells()) {
      auto p = grid->indexPathForCell(cell);
      ASSERT_TRUE(p);
      EXPECT_EQ(cell->frame(), grid->frameForItem(*p));
    }
    // The rest of the room is a scroll away, clear of the talk button.
    EXPECT_GT(grid->contentSize().height, grid->bounds().height());
    EXPECT_FALSE(grid->frame().intersects(screen.tor->frame()));
  }
}

TEST_F(PushToTalkScreenTest, ALongMemberNameScrollsWhileItsCellIsOnScreen) {
  auto& screen = open();
  inCall();
  floor("pushtt@ptt", "PARTICIPANTS-[alice;a_member_with_a_very_long_name]-team@conference.sip-alice");
  auto labelOf = [&](int i) {
    auto* cell = dynamic_cast<CellPTT*>(screen.uiCollectionView->cellForItem({0, i}));
    return cell ? cell->lblname.get() : nullptr;
  };
  ASSERT_NE(labelOf(0), nullptr);
  ASSERT_NE(labelOf(1), nullptr);
  // Kept for the whole test, so the offsets are read from one and the same label; the loop below
  // checks that the cell still uses it after each turn.
  auto* longName = labelOf(1);
  EXPECT_EQ(longName->scrollOffset(), 0) << "at rest first";
  // The label rests for its pause interval before it moves, so the wait must be longer than the
  // pause. The two readings half a second apart then show that it is still sliding.
  ui_.advance(longName->pauseInterval + 1.0);
  const double moved = longName->scrollOffset();
  EXPECT_GT(moved, 0);
  ui_.advance(0.5);
  EXPECT_GT(longName->scrollOffset(), moved);
  EXPECT_EQ(labelOf(0)->scrollOffset(), 0);
  EXPECT_FALSE(labelOf(0)->isAnimating()) << "a name that fits does not scroll";

  // Mid-pass in both orientations: the name slides along the cell's bottom.
  const struct {
    ui::Orientation orientation;
    const char* png;
  } turns[] = {{ui::Orientation::Portrait, "ptt-long-name-portrait.png"},
               {ui::Orientation::LandscapeLeft, "ptt-long-name-landscape.png"}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.png);
    ui_.rotate(t.orientation);
    ui_.settle();
    ui_.advance(longName->pauseInterval + 1.2);
    ASSERT_EQ(labelOf(1), longName);
    EXPECT_GT(longName->scrollOffset(), 0);
    ui_.screenshot(picture(t.png));
  }

  // The screen gone, the cells are off screen: the name stops at rest.
  screen.hide();
  // The label is read through the kept pointer here, since a hidden screen need not have a visible
  // cell to ask for.
  ui_.advance(0.5);
  EXPECT_FALSE(longName->isAnimating());
  EXPECT_EQ(longName->scrollOffset(), 0);
}

// The status line in both orientations: a speaker's name too long for it is
// shortened in the middle and " is talking...." stays whole; a name that fits
// and the longer waiting messages read whole.
TEST_F(PushToTalkScreenTest, TheStatusLineKeepsTheMessageWholeAndShortensALongNameInTheMiddle) {
  auto& screen = open();
  // Measures the text in the line's own font against its present width, so the check holds for
  // whichever orientation is showing.
  auto fitsItsLine = [&] {
    return ui::measureText(status(), screen.userIsTalking->font()).width <= screen.userIsTalking->frame().width();
  };
  const ui::Orientation turns[] = {ui::Orientation::Portrait, ui::Orientation::LandscapeLeft};
  // Still connecting: the waiting message.
  for (auto orientation : turns) {
    ui_.rotate(orientation);
    EXPECT_EQ(status(), "Connecting to the server. Please wait...");
    EXPECT_TRUE(fitsItsLine()) << status();
    ui_.screenshot(picture(orientation == ui::Orientation::Portrait ? "ptt-connecting-portrait.png"
                                                                    : "ptt-connecting-landscape.png"));
  }
  inCall();
  // What follows the speaker's name. It must survive whole, so it is cut off below and the name is
  // checked by itself.
  const std::string suffix = " is talking....";
  const struct {
    std::string name, head, tail;  // the start and end a shortened name keeps
    bool shortened;
  } speakers[] = {
      {"bob", "bob", "bob", false},
      {"maximilian_alexander_von_hohenzollern_sigmaringen_and_all_his_many_titles_from_every_land_"
       "he_ever_ruled_or_visited_on_his_travels_the_third", "maximilian_",
       "_the_third", true},
      {"\u0410\u043b\u0435\u043a\u0441\u0430\u043d\u0434\u0440\u0430_\u041a\u043e\u043d\u0441\u0442"
       "\u0430\u043d\u0442\u0438\u043d\u043e\u043f\u043e\u043b\u044c\u0441\u043a\u0430\u044f_\u0438_"
       "\u0432\u0441\u0435_\u0435\u0451_\u0442\u0438\u0442\u0443\u043b\u044b_\u0438_\u0437\u0432\u0430"
       "\u043d\u0438\u044f_\u0432\u0441\u0435\u0433\u043e_\u043a\u043e\u0440\u043e\u043b\u0435\u0432"
       "\u0441\u0442\u0432\u0430_\u0438_\u0432\u0441\u0435\u0445_\u0437\u0435\u043c\u0435\u043b\u044c_"
       "\u0438_\u0432\u0441\u0435\u0445_\u043c\u043e\u0440\u0435\u0439_\u0441\u0442\u0432\u0430",
       "\u0410\u043b\u0435", "\u0441\u0442\u0432\u0430", true},
  };
  for (const auto& who : speakers) {
    floor("team@conference.sip/pushtt", "PUSH-" + who.name);
    // The floor message is sent once and the screen is then turned, so the line has to be fitted
    // again from the full name for each width.
    for (auto orientation : turns) {
      ui_.rotate(orientation);
      SCOPED_TRACE(who.name + (orientation == ui::Orientation::Portrait ? " portrait" : " landscape"));
      std::string line = status();
      // Stops here if the line is too short; the subtraction on the next line would otherwise wrap
      // round and substr would throw.
      ASSERT_GE(line.size(), suffix.size());
      EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix);
      EXPECT_TRUE(fitsItsLine()) << line;
      std::string name = line.substr(0, line.size() - suffix.size());
      EXPECT_EQ(name.rfind(who.head, 0), 0u) << name;
      // The minimum keeps the start position from going below zero when the name is shorter than
      // the expected tail; the whole name is then compared.
      EXPECT_EQ(name.substr(name.size() - std::min(name.size(), who.tail.size())), who.tail) << name;
      // The ellipsis must be there for a shortened name and absent for one that fits, so "bob" may
      // not be cut either.
      EXPECT_EQ(name.find("\u2026") != std::string::npos, who.shortened) << name;
      if (who.shortened)
        ui_.screenshot(picture(std::string("ptt-long-speaker-") + (who.name[0] == 'm' ? "latin-" : "cyrillic-") +
                               (orientation == ui::Orientation::Portrait ? "portrait" : "landscape") + ".png"));
    }
    // Frees the floor, so the next speaker starts from an idle room and the press after the loop
    // is possible.
    floor("team@conference.sip/pushtt", "RELEASE-" + who.name);
  }
  // A message after a speaker is not fitted as a name.
  touch(ui::Touch::Phase::Began);
  EXPECT_EQ(status(), "Please waiting......");
  // The loop ended in landscape, so this is a real turn and makes the line lay itself out again.
  // The message must come through unchanged, with no trace of the last speaker's name.
  ui_.rotate(ui::Orientation::Portrait);
  EXPECT_EQ(status(), "Please waiting......");
  touch(ui::Touch::Phase::Ended);
}

}  // namespace
