// The shell's registration control with a SIP service whose state the test
// sets: when a failure schedules the next attempt and after how long, that
// only one attempt is ever pending, the fail-over step, the push-token
// refresh, a registration replaced elsewhere, network changes and the codec
// mask at stack start. Time is the main loop's virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "iPad/UI/app/login/BackRegisterDelay.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "whiteboard/WBData.h"
#include "platform/Clock.h"
#include "stack/binding/StackExtensions.h"
#include "stack/media/MediaSessionMgr.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"

namespace {

using namespace logintest;

constexpr char kRealm[] = "127.0.0.1";
constexpr char kFailOverServer[] = "127.0.0.1:5999";

class RegistrationControlTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    launch();
    // Signed out of view: the login screen observes nothing while hidden.
    login().hide();
    ui_.advance(0.5);
    config().setStringWithKey(NETWORK_REALM, std::string(kRealm));
  }
  app::iTulvexAppDelegate& shell() { return *shell_; }
  void fail() {
    postRegistrationEvent(REGISTRATION_NOK, 503, "Service Unavailable");
    env_.runUntilIdle();
  }
  bool pending() { return shell().timerBackRegister && shell().timerBackRegister->isValid(); }
  // Each case starts with the login screen hidden, no attempt planned and
  // `retries` attempts made so far.
  void startCase(int retries) {
    login().hide();
    ui_.advance(0.5);
    if (shell().timerBackRegister) shell().timerBackRegister->invalidate();
    shell().timerBackRegister.reset();
    shell().m_nBackRetryCount = retries;
  }
};

TEST_F(RegistrationControlTest, AnEventSchedulesTheNextAttemptOnlyWhenOneMayFollow) {
  const struct {
    const char* what;
    NgnConnectionState state;
    bool byUser, allowed;
    bool schedules, showsLogin;
  } cases[] = {
      {"connecting, started by the user", CONN_STATE_CONNECTING, true, true, false, false},
      {"terminated, not by the user", CONN_STATE_TERMINATED, false, true, true, false},
      {"terminating, by the user", CONN_STATE_TERMINATING, true, true, true, false},
      {"terminating, not by the user", CONN_STATE_TERMINATING, false, true, false, false},
      {"terminated, re-login withdrawn", CONN_STATE_TERMINATED, true, false, false, true},
      {"connecting, re-login withdrawn", CONN_STATE_CONNECTING, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(5);
    scripted_->state = c.state;
    sip().setRegisteredByUser(c.byUser);
    sip().setAllowAutoLoginAfterOffline(c.allowed);
    fail();
    EXPECT_EQ(pending(), c.schedules);
    EXPECT_EQ(login().isShown(), c.showsLogin);
    EXPECT_EQ(shell().m_nBackRetryCount, c.allowed ? 5 : 0);
  }
  // Registered: re-login allowed from now on, the count starts again.
  scripted_->state = CONN_STATE_CONNECTED;
  sip().setAllowAutoLoginAfterOffline(false);
  postRegistrationEvent(REGISTRATION_OK);
  env_.runUntilIdle();
  EXPECT_TRUE(sip().isAllowAutoLoginAfterOffline());
  EXPECT_EQ(shell().m_nBackRetryCount, 0);
}

// The main thread may take a success only after the registration it reports
// has gone again (busy while the registrar went away right after its 200):
// the success still counts, so it and the loss that follows schedule the
// next attempt (one at a time), unless the user signed out in between.
TEST_F(RegistrationControlTest, ASuccessTakenAfterTheLossStillLetsTheLossScheduleAnAttempt) {
  const struct {
    const char* what;
    bool byUserStill;  // no sign-out since the stack's success
    bool schedules, showsLogin;
  } cases[] = {
      {"registration lost meanwhile", true, true, false},
      {"signed out meanwhile", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startCase(4);
    sip().setAllowAutoLoginAfterOffline(false);  // a first sign-in
    sip().setRegisteredByUser(c.byUserStill);
    scripted_->state = CONN_STATE_NONE;  // the lost registration's session is gone
    postRegistrationEvent(REGISTRATION_OK);
    env_.runUntilIdle();
    EXPECT_EQ(sip().isAllowAutoLoginAfterOffline(), c.byUserStill);
    // The registration it reports is gone: an attempt is planned already.
    EXPECT_EQ(pending(), c.schedules);
    auto planned = shell().timerBackRegister;
    postRegistrationEvent(REGISTRATION_NOK, 903, "Transport error");
    env_.runUntilIdle();
    EXPECT_EQ(pending(), c.schedules);
    EXPECT_EQ(login().isShown(), c.showsLogin);
    if (c.schedules) {
      EXPECT_FALSE(planned->isValid()) << "the loss's attempt replaces it";
      EXPECT_EQ(shell().m_nBackRetryCount, 0);
      int calls = scripted_->registerCalls;
      env_.advance(platform::seconds(app::backRegisterDelaySeconds(0)));
      EXPECT_EQ(scripted_->registerCalls, calls + 1);
    }
  }
}

TEST_F(RegistrationControlTest, EachAttemptWaitsTheDelayOfItsCountAndOnlyOneIsPending) {
  const struct {
    int32_t count;
    double seconds;
  } cases[] = {{0, 2}, {1, 2}, {2, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}};
  scripted_->state = CONN_STATE_TERMINATED;
  sip().setAllowAutoLoginAfterOffline(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    shell().m_nBackRetryCount = c.count;
    fail();
    auto first = shell().timerBackRegister;
    fail();  // a second event replaces the pending attempt
    ASSERT_TRUE(pending());
    EXPECT_FALSE(first->isValid());
    int calls = scripted_->registerCalls;
    env_.advance(platform::milliseconds(static_cast<int64_t>(c.seconds * 1000) - 10));
    EXPECT_EQ(scripted_->registerCalls, calls);
    env_.advance(platform::milliseconds(10));
    EXPECT_EQ(scripted_->registerCalls, calls + 1);
    EXPECT_EQ(shell().m_nBackRetryCount, c.count + 1);
    EXPECT_FALSE(pending());
  }
}

// A refusal that says when to come back (503 with Retry-After) holds the
// next attempt back that long (an hour at most); the count's own delay
// stays the floor, and the wait asked for applies to the next attempt only.
TEST_F(RegistrationControlTest, ARefusalWithRetryAfterHoldsTheNextAttemptBack) {
  const struct {
    const char* retryAfter;  // nullptr: none
    double seconds;
  } cases[] = {{"120", 120}, {"1", 2}, {"99999", 3600}, {"junk", 2}, {nullptr, 2}};
  scripted_->state = CONN_STATE_TERMINATED;
  sip().setAllowAutoLoginAfterOffline(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retryAfter ? c.retryAfter : "none");
    startCase(0);
    auto args = std::make_shared<NgnRegistrationEventArgs>(1, REGISTRATION_NOK, 503, "Service Unavailable");
    if (c.retryAfter) args->putExtraWithKey("retry-after", platform::Value(std::string(c.retryAfter)));
    platform::NotificationCenter::defaultCenter().post(kNgnRegistrationEventArgs_Name, nullptr, args);
    env_.runUntilIdle();
    ASSERT_TRUE(pending());
    int calls = scripted_->registerCalls;
    env_.advance(platform::milliseconds(static_cast<int64_t>(c.seconds * 1000) - 10));
    EXPECT_EQ(scripted_->registerCalls, calls);
    env_.advance(platform::milliseconds(10));
    EXPECT_EQ(scripted_->registerCalls, calls + 1);
    // The attempt's own failure, without a Retry-After, waits as usual.
    fail();
    ASSERT_TRUE(pending());
    calls = scripted_->registerCalls;
    env_.advance(platform::seconds(2));
    EXPECT_EQ(scripted_->registerCalls, calls + 1);
  }
}

TEST_F(RegistrationControlTest, TheFourthAttemptGoesToTheFailOverServerWhenOneIsStored) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    config().setStringWithKey(NETWORK_REALM, std::string(kRealm));
    if (stored) engine_->putSecondServers(kRealm, kFailOverServer);
    scripted_->state = CONN_STATE_TERMINATED;
    sip().setAllowAutoLoginAfterOffline(true);
    shell().m_nBackRetryCount = 0;
    for (int attempt = 1; attempt <= 4; ++attempt) {
      fail();
      // Scheduled attempt `attempt`: the realm moves before the fourth.
      bool moved = stored && attempt >= 4;
      EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), moved ? kFailOverServer : kRealm) << attempt;
      env_.advance(platform::seconds(app::backRegisterDelaySeconds(shell().m_nBackRetryCount)));
    }
  }
}

TEST_F(RegistrationControlTest, ANewPushTokenRefreshesAtOnceOrOnceTheConnectionCompletes) {
  scripted_->state = CONN_STATE_CONNECTED;
  engine_->setDeviceToken(std::string("token-1"));
  env_.runUntilIdle();
  ASSERT_EQ(scripted_->configInts.size(), 1u);
  EXPECT_EQ(scripted_->configInts[0], std::make_pair(std::string("registerimmediately"), 30));
  int calls = scripted_->registerCalls;

  scripted_->state = CONN_STATE_CONNECTING;
  engine_->setDeviceToken(std::string("token-2"));
  env_.runUntilIdle();
  EXPECT_TRUE(shell().scheduleRegistration);
  EXPECT_EQ(scripted_->registerCalls, calls);
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  env_.runUntilIdle();
  EXPECT_EQ(scripted_->registerCalls, calls + 1);
  EXPECT_FALSE(shell().scheduleRegistration);
  postRegistrationEvent(REGISTRATION_OK);  // the extra registration's own success
  env_.runUntilIdle();
  EXPECT_EQ(scripted_->registerCalls, calls + 1);
}

TEST_F(RegistrationControlTest, ASuccessPlacesThePendingCallOnceAndClearsIt) {
  std::vector<std::string> calls;
  platform::NotificationCenter::defaultCenter().addObserver(this, kNgnAppEventArgs_Name,
                                                            [&](const platform::Notification& n) {
                                                              if (n.userInfo["key"].asString() == "call")
                                                                calls.push_back(n.userInfo["Peer"].asString());
                                                            });
  auto meetings = shell().meetingRoomsViewController();
  ASSERT_TRUE(meetings);
  meetings->setNeedRefresh(false);
  const int reloads = meetings->backgroundJobs();
  config().setStringWithKey(CALL_AFTER_LOGIN, std::string("0777"));
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  env_.runUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"0777"});
  EXPECT_EQ(config().getStringWithKey(CALL_AFTER_LOGIN), "");
  EXPECT_GT(meetings->backgroundJobs(), reloads) << "the meetings are listed at once";
  postRegistrationEvent(REGISTRATION_OK);  // nothing pending any more
  env_.runUntilIdle();
  EXPECT_EQ(calls.size(), 1u);

  // Losing the registration forgets the pending call and logs the board out.
  config().setStringWithKey(CALL_AFTER_LOGIN, std::string("0888"));
  scripted_->state = CONN_STATE_TERMINATED;
  postRegistrationEvent(UNREGISTRATION_OK);
  env_.runUntilIdle();
  EXPECT_EQ(config().getStringWithKey(CALL_AFTER_LOGIN), "");
  EXPECT_TRUE(WBData::getInstance()->isLogOut());
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(RegistrationControlTest, ARegistrationReplacedElsewhereSignsOutWithLoginLost) {
  scripted_->state = CONN_STATE_CONNECTED;
  sip().setAllowAutoLoginAfterOffline(true);
  config().setBoolWithKey(AUTO_LOGIN, true);
  scripted_->state = CONN_STATE_NONE;  // what unRegisterIdentity leaves
  postRegistrationEvent(REGISTRATION_REPLACED, 400, "Bad Request");
  env_.runUntilIdle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Login lost");
  EXPECT_EQ(topAlertMessage(), "The same ID login at the other place.\nYou are offline forcely by the server!");
  EXPECT_FALSE(config().getBoolWithKey(AUTO_LOGIN));
  EXPECT_FALSE(sip().isAllowAutoLoginAfterOffline());
  EXPECT_FALSE(pending());
  EXPECT_TRUE(login().isShown());
}

TEST_F(RegistrationControlTest, MobileDataWithoutPermissionStopsAndEndsOnLogin) {
  const struct {
    const char* what;
    uint32_t flags;
    int bandwidthLevel;
  } levels[] = {{"Wi-Fi", kWifi, 3}, {"mobile", kMobile, 1}, {"Wi-Fi again", kWifi, 3}};
  config().setBoolWithKey(NETWORK_USE_3G, true);
  for (const auto& l : levels) {
    SCOPED_TRACE(l.what);
    network_->setFlags(l.flags);
    env_.runUntilIdle();
    EXPECT_EQ(MediaSessionMgr::defaultsGetBandwidthLevel(), l.bandwidthLevel);
  }
  EXPECT_TRUE(ui_.alerts().empty());

  config().setBoolWithKey(NETWORK_USE_3G, false);
  scripted_->state = CONN_STATE_CONNECTED;
  sip().setRegisteredByUser(true);
  sip().setAllowAutoLoginAfterOffline(true);
  network_->setFlags(kMobile);
  env_.runUntilIdle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_NE(topAlertMessage().find("Please enable 3G/2.5G option"), std::string::npos);
  EXPECT_FALSE(sip().isAllowAutoLoginAfterOffline());
  EXPECT_FALSE(sip().isRegisteredByUser());
  // The stop's unregistration reaches the shell as an event: login.
  scripted_->state = CONN_STATE_NONE;
  postRegistrationEvent(UNREGISTRATION_OK);
  env_.runUntilIdle();
  EXPECT_TRUE(login().isShown());
  EXPECT_FALSE(pending());

  int calls = scripted_->registerCalls;
  network_->setFlags(kWifi);
  env_.runUntilIdle();
  EXPECT_EQ(scripted_->registerCalls, calls);  // the user signs in again
}

TEST_F(RegistrationControlTest, StackStartAppliesTheCodecMaskComputingAnUnsetOne) {
  std::vector<int64_t> applied;
  auto saved = binding::stackExtensions();
  auto recording = saved;
  recording.setCodecs = [&](int64_t mask) { applied.push_back(mask); };
  binding::installStackExtensions(recording);
  auto stackStarted = [&] {
    applied.clear();  // a settings change applies the mask too
    platform::NotificationCenter::defaultCenter().post(kNgnStackEventArgs_Name, nullptr,
                                                       std::make_shared<NgnStackEventArgs>(STACK_START_OK, ""));
    return applied;
  };
  // A stored mask is applied as it is (the settings service keeps it in
  // step with the codec switches).
  config().setIntWithKey(MEDIA_CODECS, 0x24);
  EXPECT_EQ(stackStarted(), std::vector<int64_t>{config().getIntWithKey(MEDIA_CODECS)});
  config().setIntWithKey(MEDIA_CODECS, -1);
  auto computed = stackStarted();
  ASSERT_EQ(computed.size(), 1u);
  EXPECT_EQ(computed[0], config().codecMaskFromSettings());
  EXPECT_NE(computed[0], -1);
  applied.clear();
  platform::NotificationCenter::defaultCenter().post(kNgnStackEventArgs_Name, nullptr,
                                                     std::make_shared<NgnStackEventArgs>(STACK_STOP_OK, ""));
  EXPECT_TRUE(applied.empty());
  binding::installStackExtensions(saved);
}

}  // namespace
