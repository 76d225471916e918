// Signing in and staying registered against real peers: kamailio as the
// registrar (a second one as the fail-over server its X-Tag names), the
// operator stand-in for the verify-code road. A stopped registrar is a
// closed port: over TCP each attempt fails at once, so the tests take
// seconds; the back-off itself runs on the main loop's virtual clock. A
// silent registrar costs the REGISTER's whole transaction time (32 s).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/app/login/BackRegisterDelay.h"
#include "iPad/UI/app/settings/SettingNetWorkView.h"
#include "iPad/UI/app/settings/SettingView.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "platform/ui/Navigation.h"
#include "platform/Clock.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/RawPeer.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using namespace logintest;
using stacktest::KamailioOptions;
using stacktest::KamailioPeer;

constexpr char kUser[] = "042";
constexpr char kPassword[] = "secret";

std::string hostPort(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class SignInPeerTest : public LoginTest {
 protected:
  SignInPeerTest() : LoginTest(Sip::Real) {}

  void SetUp() override {
    LoginTest::SetUp();
    if (HasFatalFailure()) return;
    launch();
    ASSERT_TRUE(login().isShown());
  }
  void TearDown() override {
    sip().stopStackSynchronously();
    LoginTest::TearDown();
  }

  // A registrar on `port` (0: a free one) whose REGISTER answers name the
  // fail-over server `failOver` ("" none).
  std::unique_ptr<KamailioPeer> startRegistrar(uint16_t port = 0, const std::string& failOver = "",
                                               const std::string& users = "042:secret") {
    KamailioOptions options;
    options.users = users;
    options.port = port;
    options.recordRoute = true;  // logs every request it sees, with its transport
    options.registerReply = "X-Web: " + web_.hostPort() + "\r\nX-ID: 042";
    if (!failOver.empty()) options.registerReply += "\r\nX-Tag: servers=" + failOver;
    std::string error;
    auto peer = KamailioPeer::start(options, &error);
    if (!peer) ADD_FAILURE() << "kamailio: " << error;
    return peer;
  }

  // The stored settings of an account signing in with the realm (which
  // may carry the registrar's port), as an earlier sign-in left them.
  void storeAccount(const std::string& realm, const std::string& password = kPassword) {
    auto& c = config();
    c.setStringWithKey(IDENTITY_IMPI, std::string(kUser));
    c.setStringWithKey(IDENTITY_PASSWORD, password);
    c.setStringWithKey(NETWORK_SERVER, realm);
    c.setStringWithKey(NETWORK_REALM, realm);
    c.setIntWithKey(NETWORK_PCSCF_PORT, 0);  // the realm's port counts
    c.setStringWithKey(NETWORK_TRANSPORT, std::string("tcp"));
    c.setBoolWithKey(NATT_USE_STUN, false);
  }

  // Registered, and the shell has taken the success event (the stack's
  // thread sets the state before the event reaches the main loop).
  bool registered() {
    return pump([&] { return sip().isRegistered() && sip().isAllowAutoLoginAfterOffline(); });
  }
  // The fade-out after success.
  void finishFade() { ui_.advance(0.5); }
  int registersSeen(const KamailioPeer& peer, const std::string& transport = "") {
    std::string log = peer.log(), needle = "relay: request REGISTER ";
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
      size_t end = log.find('\n', at);
      if (transport.empty() || log.substr(at, end - at).find("from " + transport + ":") != std::string::npos) ++n;
    }
    return n;
  }
  // Signs in through the login screen as `user` at the registrar on `port`
  // (entered in the account's network settings, over UDP).
  void signInAs(const std::string& user, uint16_t port) {
    typeAccount(user, kPassword, "127.0.0.1");
    ASSERT_TRUE(ui_.tap(login().SettingNetworkButton));
    ui_.advance(0.5);
    auto* settings = dynamic_cast<SettingNetWorkView*>(login().presentedViewController());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(ui_.tapRow(settings->tableView, {SettingNetWorkView::kSectionTransport, 0}));
    ASSERT_TRUE(ui_.tap(settings->txtport.get()));
    while (!settings->txtport->text().empty()) ASSERT_TRUE(ui_.deleteBackward(settings->txtport.get()));
    ui_.typeText(settings->txtport.get(), std::to_string(port));
    ui_.pressReturn(settings->txtport.get());
    ASSERT_TRUE(ui_.tapBarButton(settings->btnDone));
    ui_.advance(0.5);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    ASSERT_TRUE(registered());
    finishFade();
    ASSERT_FALSE(login().isShown());
  }
  // The Logout button of the settings tab, then the login screen.
  void signOut() {
    auto tabs = shell_->tabBarController();
    bool tapped = false;
    for (size_t i = 0; i < tabs->viewControllers().size() && !tapped; ++i)
      if (auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs->viewControllers()[i].get()))
        if (dynamic_cast<SettingView*>(nav->topViewController())) {
          ui_.selectTab(tabs.get(), static_cast<int>(i));
          ui_.settle();
          tapped = ui_.tapButton("Logout");
        }
    ASSERT_TRUE(tapped);
    ASSERT_TRUE(pump([&] {
      ui_.settle();
      return login().isShown() && !sip().isRegistered();
    }));
  }
  // The conversation list's rows on the Chats tab.
  std::vector<std::string> chatRows() {
    shell_->selectTabMessages();
    ui_.settle();
    auto list = shell_->messagesViewController();
    if (list->tableView->isHidden()) return {};
    return ui_.tableRows(list->tableView);
  }
  // The text in the field of `party`'s chat, opened from the list and left again.
  std::string draftIn(const std::string& party, const std::string& type = "") {
    shell_->selectTabMessages();
    shell_->showChatWindow(party, nullptr, false, false);
    ui_.settle();
    auto chat = shell_->chatViewController();
    std::string text = chat->textView->text();
    if (!type.empty()) ui_.typeText(chat->textView, type);
    shell_->messagesViewController()->navigationController()->popViewController(false);
    ui_.settle();
    return text;
  }

  bool pendingAttempt() { return shell_->timerBackRegister && shell_->timerBackRegister->isValid(); }
};

TEST_F(SignInPeerTest, SignsInThroughTheLoginScreenWithTheTransportChosenInTheNetworkSettings) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  typeAccount("42", kPassword, "127.0.0.1");

  // The network settings of the account being entered: port and UDP.
  ASSERT_TRUE(ui_.tap(login().SettingNetworkButton));
  ui_.advance(0.5);  // the presentation
  auto* settings = dynamic_cast<SettingNetWorkView*>(login().presentedViewController());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(engine_->profile(), std::string("042@127.0.0.1"));
  ASSERT_TRUE(ui_.tapRow(settings->tableView, {SettingNetWorkView::kSectionTransport, 0}));
  ASSERT_TRUE(ui_.tap(settings->txtport.get()));
  while (!settings->txtport->text().empty()) ASSERT_TRUE(ui_.deleteBackward(settings->txtport.get()));
  ui_.typeText(settings->txtport.get(), std::to_string(registrar->port()));
  ui_.pressReturn(settings->txtport.get());
  ASSERT_TRUE(ui_.tapBarButton(settings->btnDone));
  ui_.advance(0.5);
  EXPECT_EQ(login().presentedViewController(), nullptr);

  ASSERT_TRUE(ui_.tap(login().loginButton));
  ASSERT_TRUE(registered()) << registrar->log();
  finishFade();
  EXPECT_FALSE(login().isShown());
  EXPECT_EQ(ui_.keyWindow(), shell_->window());
  EXPECT_EQ(shell_->tabBarController()->selectedIndex(), 1);
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(ui_.alerts().empty());
  EXPECT_TRUE(config().getBoolWithKey(AUTO_LOGIN));
  EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), kUser);
  EXPECT_GT(registersSeen(*registrar, "udp"), 0);
  EXPECT_EQ(registersSeen(*registrar, "tcp"), 0);
  // Signed in, the engine asks the operator's services (named by X-Web)
  // for the user's meetings.
  EXPECT_TRUE(pump([&] { return !web_.requestsTo("/service/syncx.php").empty(); }, std::chrono::milliseconds(5000)));
}

// The proxy port the person typed on the network page for an account the
// registrar refuses stays with the screen: the next account typed at the
// same server shows it on its network page and signs in there, not at a
// port nobody chose.
TEST_F(SignInPeerTest, ThePortSetOnTheNetworkPageOutlivesARefusedAccount) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  const std::string port = std::to_string(registrar->port());
  typeAccount("carol", kPassword, "127.0.0.1");
  ASSERT_TRUE(ui_.tap(login().SettingNetworkButton));
  ui_.advance(0.5);
  auto* settings = dynamic_cast<SettingNetWorkView*>(login().presentedViewController());
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(ui_.tap(settings->txtport.get()));
  while (!settings->txtport->text().empty()) ASSERT_TRUE(ui_.deleteBackward(settings->txtport.get()));
  ui_.typeText(settings->txtport.get(), port);
  ui_.pressReturn(settings->txtport.get());
  ASSERT_TRUE(ui_.tapBarButton(settings->btnDone));
  ui_.advance(0.5);

  ASSERT_TRUE(ui_.tap(login().loginButton));
  ASSERT_TRUE(pump([&] { return ui_.topAlert() && ui_.topAlert()->title() == "Login Failed"; })) << registrar->log();
  EXPECT_GT(registersSeen(*registrar), 0) << "the refused account did not reach the port typed";
  ASSERT_TRUE(ui_.tapAlertButton("OK"));

  // The user id changed to one the registrar knows.
  ASSERT_TRUE(ui_.tap(login().userName));
  while (!login().userName->text().empty()) ASSERT_TRUE(ui_.deleteBackward(login().userName));
  ui_.typeText(login().userName, "42");
  ASSERT_TRUE(ui_.tap(login().SettingNetworkButton));
  ui_.advance(0.5);
  settings = dynamic_cast<SettingNetWorkView*>(login().presentedViewController());
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->txtport->text(), port);
  ASSERT_TRUE(ui_.tapBarButton(settings->btnDone));
  ui_.advance(0.5);
  ASSERT_TRUE(ui_.tap(login().loginButton));
  ASSERT_TRUE(registered()) << registrar->log();
  EXPECT_EQ(sip().getSipStack()->proxy()->port, registrar->port());
}

TEST_F(SignInPeerTest, AWrongPasswordAlertsAtOnceEvenWithAFailOverServer) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  engine_->putSecondServers("127.0.0.1", hostPort(stacktest::freeLoopbackPort()));
  typeAccount("42", "wrong", "127.0.0.1");
  engine_->setProfile(std::string("042@127.0.0.1"));
  config().setIntWithKey(NETWORK_PCSCF_PORT, registrar->port());
  ASSERT_TRUE(ui_.tap(login().loginButton));
  ASSERT_TRUE(pump([&] { return ui_.topAlert() != nullptr; })) << registrar->log();
  EXPECT_EQ(ui_.topAlert()->title(), "Login Failed");
  EXPECT_EQ(topAlertMessage().rfind("The username or password is incorrect!", 0), 0u) << topAlertMessage();
  EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), "127.0.0.1");
  EXPECT_FALSE(sip().isRegistered());
  EXPECT_TRUE(login().isShown());
  EXPECT_TRUE(login().loginButton->isEnabled());
}

TEST_F(SignInPeerTest, AFailingRegistrarSwitchesOnceToTheFailOverServerThenAlerts) {
  const struct {
    const char* what;
    bool answers503;  // else stopped (a closed port)
    bool failOverUp;
  } cases[] = {
      {"stopped, fail-over up", false, true},
      {"503, fail-over up", true, true},
      {"stopped, fail-over stopped", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A registrar kamailio's template cannot make answer 503: a bare party.
    stacktest::RawPeer unavailable;
    unavailable.setCustom([&](int id, const stack::Message& request) {
      unavailable.agent.reply(id, request, 503, "Service Unavailable");
      return true;
    });
    std::unique_ptr<KamailioPeer> failOver;
    uint16_t failOverPort = 0;
    if (c.failOverUp) {
      failOver = startRegistrar();
      ASSERT_TRUE(failOver);
      failOverPort = failOver->port();
    } else {
      failOverPort = stacktest::freeLoopbackPort();
    }
    uint16_t firstPort = stacktest::freeLoopbackPort();
    while (firstPort == failOverPort) firstPort = stacktest::freeLoopbackPort();
    std::string first = hostPort(firstPort);
    if (c.answers503) {
      ASSERT_TRUE(unavailable.start());
      first = hostPort(unavailable.port);
    }
    storeAccount(first);
    engine_->putSecondServers(first, hostPort(failOverPort));
    login().setCurrentServer(first);
    login().loginToSipServer();
    if (c.failOverUp) {
      ASSERT_TRUE(registered());
      finishFade();
      EXPECT_FALSE(login().isShown());
    } else {
      ASSERT_TRUE(pump([&] { return ui_.topAlert() != nullptr; }));
      // Closed ports refuse the REGISTER: the alert says it and why.
      EXPECT_EQ(topAlertMessage().rfind("Transport error", 0), 0u) << topAlertMessage();
      EXPECT_TRUE(login().isShown());
    }
    if (c.answers503) {
      EXPECT_FALSE(unavailable.received("REGISTER").empty());
    }
    EXPECT_EQ(ui_.alerts().size(), c.failOverUp ? 0u : 1u);  // the switch itself is silent
    EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), hostPort(failOverPort));
    EXPECT_EQ(login().currentServer(), hostPort(failOverPort));
    sip().stopStackSynchronously();
    for (auto* alert : ui_.alerts()) alert->dismissWithClickedButtonIndex(0, false);
    env_.runUntilIdle();
    login().show();
    ui_.settle();
  }
}

TEST_F(SignInPeerTest, VerifyCodeRoadSignsInWithWhatTheAuthenticationServerHandsOut) {
  auto registrar = startRegistrar(0, "", "043:tok-43");
  ASSERT_TRUE(registrar);
  auto& web = web_;
  web.addAccount({"043", "bob", "bob-password", "Bob", "", hostPort(registrar->port()), "tok-43", ""});
  web.setVerifyCode("AB12C");
  config().setStringWithKey(NETWORK_WEBSERVER, web.baseUrl());
  config().setIntWithKey(NETWORK_PCSCF_PORT, 0);
  config().setBoolWithKey(NATT_USE_STUN, false);

  const struct {
    const char* code;
    const char* password;
    const char* alert;  // "" signs in
  } cases[] = {
      {"zz99x", "bob-password", "Verify Code Error!"},
      {"ab12c", "not-it", "The username or password is incorrect!"},
      {"AB12C", "bob-password", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    typeAccount("bob", c.password, "");
    ASSERT_TRUE(ui_.tap(login().verifyButton));
    ASSERT_TRUE(login().verifyDialog && login().verifyDialog->isShown());
    auto* container = login().verifyDialog->contentView();
    auto* picture = dynamic_cast<platform::ui::ImageView*>(container->subviews()[1].get());
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(pump([&] { return picture->image() != nullptr; })) << "the stand-in's verify-code picture";
    auto* field =
        dynamic_cast<platform::ui::TextField*>(container->viewWithTag(LoginViewController::kVerifyCodeFieldTag));
    ASSERT_NE(field, nullptr);
    ui_.typeText(field, c.code);
    // Return in the code's field takes the dialog's Login.
    if (*c.alert)
      ASSERT_TRUE(ui_.tapButton("Login"));
    else
      ASSERT_TRUE(ui_.pressReturn(field));
    if (*c.alert) {
      ASSERT_TRUE(pump([&] { return ui_.topAlert() != nullptr; }));
      EXPECT_EQ(topAlertMessage(), c.alert);
      ui_.tapAlertButton("OK");
      continue;
    }
    ASSERT_TRUE(registered()) << registrar->log();
    finishFade();
    EXPECT_FALSE(login().isShown());
    EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), "043");
    EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD), "tok-43");
    EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), hostPort(registrar->port()));
    // The account is the id at the server the reply named, as a sign-in by
    // the fields would make it (the same contacts and history).
    EXPECT_EQ(NgnEngine::getInstance()->profile().value_or(""), "043@" + hostPort(registrar->port()));
  }
}

// The authentication server accepts and never answers: the verify-code
// dialog and the sign-in come back at once, the screen keeps working while
// the requests run, each ends within the web client's time-outs with no
// picture or the failure alert, and once the server answers again the same
// dialog signs in.
TEST_F(SignInPeerTest, ASilentAuthenticationServerNeverHoldsTheScreen) {
  auto registrar = startRegistrar(0, "", "043:tok-43");
  ASSERT_TRUE(registrar);
  web_.addAccount({"043", "bob", "bob-password", "Bob", "", hostPort(registrar->port()), "tok-43", ""});
  web_.setVerifyCode("AB12C");
  config().setStringWithKey(NETWORK_WEBSERVER, web_.baseUrl());
  config().setIntWithKey(NETWORK_PCSCF_PORT, 0);
  config().setBoolWithKey(NATT_USE_STUN, false);
  NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(3), std::chrono::seconds(3));
  struct RestoreTimeouts {
    ~RestoreTimeouts() { NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(15), std::chrono::seconds(30)); }
  } restore;
  web_.setPathHang("/oauth/x.php", true);
  typeAccount("bob", "bob-password", "");

  // Each step returns while its request is still unanswered (the server
  // holds it for longer than the web client waits).
  ASSERT_TRUE(ui_.tap(login().verifyButton));
  ASSERT_TRUE(login().verifyDialog && login().verifyDialog->isShown());
  auto* container = login().verifyDialog->contentView();
  auto* picture = dynamic_cast<platform::ui::ImageView*>(container->subviews()[1].get());
  ASSERT_NE(picture, nullptr);
  auto* spinner = dynamic_cast<platform::ui::ActivityIndicator*>(
      picture->viewWithTag(LoginViewController::kVerifyIndicatorTag));
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(login().authRequestsRunning(), 1);
  ASSERT_TRUE(pump([&] { return login().authRequestsRunning() == 0; }, std::chrono::milliseconds(10000)));
  EXPECT_FALSE(picture->image());
  EXPECT_FALSE(spinner->isAnimating());

  auto* field =
      dynamic_cast<platform::ui::TextField*>(container->viewWithTag(LoginViewController::kVerifyCodeFieldTag));
  ASSERT_NE(field, nullptr);
  ui_.typeText(field, "ab12c");
  login().verifyDialog->userTapButton(0);
  EXPECT_EQ(login().authRequestsRunning(), 1) << "the sign-in waited for the server";
  EXPECT_EQ(ui_.topAlert(), nullptr);
  EXPECT_TRUE(ui_.overlayVisible());
  EXPECT_FALSE(login().loginButton->isEnabled());
  ASSERT_TRUE(pump([&] { return ui_.topAlert() != nullptr; }, std::chrono::milliseconds(10000)));
  EXPECT_EQ(topAlertMessage().rfind("Can not connect the server!", 0), 0u) << topAlertMessage();
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(login().loginButton->isEnabled());
  EXPECT_FALSE(sip().isRegistered());
  ui_.tapAlertButton("OK");

  // The server answers again: a tap on the picture fetches a new one, and
  // the code signs in.
  web_.setPathHang("/oauth/x.php", false);
  ASSERT_TRUE(ui_.tap(login().verifyButton));
  container = login().verifyDialog->contentView();
  picture = dynamic_cast<platform::ui::ImageView*>(container->subviews()[1].get());
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(pump([&] { return picture->image() != nullptr; }));
  picture->setImage(nullptr);
  ASSERT_TRUE(ui_.tap(picture));
  ASSERT_TRUE(pump([&] { return picture->image() != nullptr; })) << "a tap asks for a new picture";
  field = dynamic_cast<platform::ui::TextField*>(container->viewWithTag(LoginViewController::kVerifyCodeFieldTag));
  ASSERT_NE(field, nullptr);
  ui_.typeText(field, "AB12C");
  login().verifyDialog->userTapButton(0);
  ASSERT_TRUE(registered()) << registrar->log();
  EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), "043");
}

TEST_F(SignInPeerTest, BackOffReachesTheRegistrarAgainWhenItIsBack) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  uint16_t port = registrar->port();
  storeAccount(hostPort(port));
  login().loginToSipServer();
  ASSERT_TRUE(registered());
  finishFade();
  registrar.reset();  // stopped: the connection closes, attempts are refused
  ASSERT_TRUE(pump([&] { return pendingAttempt(); }));
  // The first attempt may be rescheduled by the SIP service's own retry
  // after the lost connection; from the second on each one is refused at
  // once and schedules the next.
  env_.advance(platform::seconds(app::backRegisterDelaySeconds(shell_->m_nBackRetryCount)));
  ASSERT_TRUE(pump([&] { return shell_->m_nBackRetryCount >= 1 && pendingAttempt(); }));
  for (int attempt = 2; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    int32_t count = shell_->m_nBackRetryCount;
    double delay = app::backRegisterDelaySeconds(count);
    env_.advance(platform::milliseconds(static_cast<int64_t>(delay * 1000) - 10));
    EXPECT_EQ(shell_->m_nBackRetryCount, count);
    env_.advance(platform::milliseconds(10));
    EXPECT_EQ(shell_->m_nBackRetryCount, count + 1);
    ASSERT_TRUE(pump([&] { return pendingAttempt(); }));
  }
  EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), hostPort(port));  // no fail-over stored
  registrar = startRegistrar(port);
  ASSERT_TRUE(registrar);
  env_.advance(platform::seconds(app::backRegisterDelaySeconds(shell_->m_nBackRetryCount)));
  ASSERT_TRUE(registered());
  // The stack reports the registration before the main loop has handled its
  // event (which ends the back-off): await that, as a loaded machine is late.
  EXPECT_TRUE(pump([&] { return shell_->m_nBackRetryCount == 0; }));
  env_.runUntilIdle();
  EXPECT_EQ(shell_->m_nBackRetryCount, 0);
  EXPECT_FALSE(pendingAttempt());
  EXPECT_FALSE(login().isShown());
}

TEST_F(SignInPeerTest, BackOffMovesToTheFailOverServerTheRegistrarNamedBeforeTheFourthAttempt) {
  auto failOver = startRegistrar();
  ASSERT_TRUE(failOver);
  uint16_t failOverPort = failOver->port();
  auto registrar = startRegistrar(0, hostPort(failOverPort));
  ASSERT_TRUE(registrar);
  std::string realm = hostPort(registrar->port());
  storeAccount(realm);
  login().loginToSipServer();
  ASSERT_TRUE(registered());
  finishFade();
  ASSERT_EQ(engine_->getSecondServers(realm), hostPort(failOverPort));  // from its X-Tag
  registrar.reset();
  ASSERT_TRUE(pump([&] { return pendingAttempt(); }));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), realm);
    env_.advance(platform::seconds(app::backRegisterDelaySeconds(shell_->m_nBackRetryCount)));
    ASSERT_TRUE(pump([&] { return pendingAttempt(); }));
  }
  EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), hostPort(failOverPort));
  env_.advance(platform::seconds(app::backRegisterDelaySeconds(shell_->m_nBackRetryCount)));
  ASSERT_TRUE(registered());
  EXPECT_GT(registersSeen(*failOver), 0);
}

TEST_F(SignInPeerTest, ANewPushTokenWhileRegisteredRefreshesTheRegistrationAtOnce) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  storeAccount(hostPort(registrar->port()));
  login().loginToSipServer();
  ASSERT_TRUE(registered());
  ASSERT_TRUE(pump([&] { return registersSeen(*registrar) >= 2; }));
  int before = registersSeen(*registrar);
  engine_->setDeviceToken(std::string("c0ffee"));
  EXPECT_TRUE(pump([&] { return registersSeen(*registrar) > before; }, std::chrono::milliseconds(5000)))
      << registrar->log();
  EXPECT_TRUE(sip().isRegistered());
}

TEST_F(SignInPeerTest, ARegistrationReplacedElsewhereEndsOnTheLoginScreen) {
  auto registrar = startRegistrar();
  ASSERT_TRUE(registrar);
  storeAccount(hostPort(registrar->port()));
  login().loginToSipServer();
  ASSERT_TRUE(registered());
  finishFade();
  ASSERT_FALSE(login().isShown());
  // As the SIP layer posts it for an OPTIONS carrying X-Replace.
  postRegistrationEvent(REGISTRATION_REPLACED, 400, "");
  ASSERT_TRUE(pump([&] { return !sip().isRegistered() && login().isShown(); }));
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Login lost");
  EXPECT_FALSE(config().getBoolWithKey(AUTO_LOGIN));
  env_.advance(platform::seconds(60));
  EXPECT_FALSE(sip().isRegistered());  // nothing signs in again by itself
}

// A registrar that is there and never answers: over UDP a socket nobody
// reads, over TCP a listener whose connections the kernel accepts and
// nobody reads.
class SilentRegistrar {
 public:
  explicit SilentRegistrar(bool tcp) {
    fd_ = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (tcp && ::listen(fd_, 8) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot bind a silent registrar";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentRegistrar() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class SilentRegistrarSignInTest : public SignInPeerTest, public ::testing::WithParamInterface<const char*> {};

// The first sign-in while the registrar is silent: the user gets the
// failure alert once the REGISTER's transaction gives up (32 s), nothing
// says registered meanwhile or after, and once the registrar is back on
// that address the next sign-in succeeds in the same run.
TEST_P(SilentRegistrarSignInTest, FailsWithinTheTransactionTimeOutAndSignsInOnceTheRegistrarIsBack) {
  const bool tcp = std::string(GetParam()) == "tcp";
  SilentRegistrar silent(tcp);
  ASSERT_NE(silent.port(), 0);
  typeAccount("42", kPassword, "127.0.0.1");
  engine_->setProfile(std::string("042@127.0.0.1"));  // the account's network settings
  config().setIntWithKey(NETWORK_PCSCF_PORT, silent.port());
  config().setStringWithKey(NETWORK_TRANSPORT, std::string(GetParam()));
  config().setBoolWithKey(NATT_USE_STUN, false);
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ui_.tap(login().loginButton));
  auto* indicator = shell_->registrationStatusView.get();  // the main window's, under the login screen
  ASSERT_NE(indicator, nullptr);
  bool everRegistered = false;
  ASSERT_TRUE(pump(
      [&] {
        everRegistered = everRegistered || sip().isRegistered() || indicator->text().rfind("Registered", 0) == 0;
        return ui_.topAlert() != nullptr;
      },
      std::chrono::milliseconds(50000)))
      << "no failure shown";
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, std::chrono::seconds(45)) << "the failure came late";
  EXPECT_FALSE(everRegistered);
  EXPECT_FALSE(sip().isRegistered());
  // Over UDP the transaction gives up; over TCP the registrar's connection
  // ends first, a transport error with its reason.
  EXPECT_EQ(topAlertMessage().rfind(tcp ? "Transport error" : "Can not connect the server!", 0), 0u)
      << topAlertMessage();
  EXPECT_EQ(ui_.alerts().size(), 1u);
  EXPECT_TRUE(login().isShown());
  EXPECT_TRUE(login().loginButton->isEnabled());
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_EQ(indicator->text(), "Not registered");

  // The registrar comes back on the same address; the user taps sign-in
  // again.
  silent.close();
  auto registrar = startRegistrar(silent.port());
  ASSERT_TRUE(registrar);
  ui_.tapAlertButton("OK");
  ASSERT_TRUE(ui_.tap(login().loginButton));
  ASSERT_TRUE(registered()) << registrar->log();
  finishFade();
  EXPECT_FALSE(login().isShown());
  EXPECT_GT(registersSeen(*registrar, GetParam()), 0);
  EXPECT_TRUE(pump([&] { return indicator->text().rfind("Registered as", 0) == 0; })) << indicator->text();
}

INSTANTIATE_TEST_SUITE_P(Transports, SilentRegistrarSignInTest, ::testing::Values("udp", "tcp"),
                         [](const auto& info) { return std::string(info.param); });

// Two users of the tablet one after the other: the second signs in after the
// first signed out and sees nothing of the first's (conversations, drafts,
// registration line); the first signs back in and finds it all again.
TEST_F(SignInPeerTest, ASecondUserSeesNothingOfTheFirstAndTheFirstFindsItAllAgain) {
  auto registrar = startRegistrar(0, "", "042:secret 043:secret");
  ASSERT_TRUE(registrar);
  signInAs("42", registrar->port());
  if (HasFatalFailure()) return;
  ASSERT_EQ(engine_->profile(), std::string("042@127.0.0.1"));
  auto e = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0999", "for 42 only", "text/plain");
  ASSERT_TRUE(engine_->getHistoryService()->addEvent(e));
  ui_.settle();
  EXPECT_EQ(draftIn("0999", "the first user's draft"), "");
  auto firstRows = chatRows();
  ASSERT_EQ(firstRows.size(), 1u);
  EXPECT_NE(firstRows[0].find("[Draft] the first user's draft"), std::string::npos) << firstRows[0];
  EXPECT_TRUE(ui_.findLabel("Registered as 042")) << ui_.dump();

  signOut();
  if (HasFatalFailure()) return;
  signInAs("43", registrar->port());
  if (HasFatalFailure()) return;
  ASSERT_EQ(engine_->profile(), std::string("043@127.0.0.1"));
  EXPECT_TRUE(chatRows().empty()) << "the first user's conversation";
  EXPECT_EQ(draftIn("0999"), "") << "the first user's draft";
  EXPECT_TRUE(ui_.findLabel("Registered as 043")) << ui_.dump();
  EXPECT_FALSE(ui_.findLabel("Registered as 042"));

  signOut();
  if (HasFatalFailure()) return;
  signInAs("42", registrar->port());
  if (HasFatalFailure()) return;
  auto rows = chatRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("0999"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("[Draft] the first user's draft"), std::string::npos) << rows[0];
  EXPECT_EQ(draftIn("0999"), "the first user's draft");
}

}  // namespace
