// The login screen as a user drives it, with a SIP service whose state the
// test sets: the field checks, what a sign-in writes, how registration
// events move the overlay, the controls, the alerts and the window, the
// one silent retry on the fail-over server, the saved-account list, the
// keyboard and rotation layout, and how the screen looks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnAccountCheck.h"
#include "iPad/UI/app/AppUrl.h"
#include "whiteboard/DataApp.h"
#include "platform/Device.h"
#include "platform/Paths.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"
#include "messaging/xmpp/XMPPService.h"

namespace {

using namespace logintest;
using platform::ui::Orientation;
using platform::ui::ProgressOverlay;

constexpr char kServer[] = "127.0.0.1";
constexpr char kFailOver[] = "127.0.0.1:5999";

class LoginScreenTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    platform::Device::current().setSystemVersion("8.0");
    launch();
    ASSERT_TRUE(login().isShown());
  }
  // The saved accounts a person picks from: the start routine's "@realm"
  // profile for the defaults names no user and is no account.
  std::vector<std::string> profiles() {
    auto all = engine_->getProfileService()->getProfiles();
    std::erase_if(all, [](const std::string& name) { return name.empty() || name.front() == '@'; });
    return all;
  }
  platform::ui::PickerView* picker() {
    auto& pop = login().popoverController;
    if (!pop) return nullptr;
    return dynamic_cast<platform::ui::PickerView*>(
        pop->contentViewController()->view()->viewWithTag(LoginViewController::kPickerTag));
  }
  bool controlsEnabled() {
    auto& s = login();
    return s.loginButton->isEnabled() && s.SettingNetworkButton->isEnabled() && s.bt->isEnabled() &&
           s.remem->isEnabled() && s.userName->isEnabled() && s.password->isEnabled() && s.domain->isEnabled();
  }
  void dismissAlerts() {
    for (auto* alert : ui_.alerts()) alert->dismissWithClickedButtonIndex(0, false);
  }
  // Saves an account with its own settings, as an earlier sign-in left it.
  void saveAccount(const std::string& name, const std::string& user, const std::string& server, bool remember) {
    engine_->getProfileService()->addProfile(name);
    engine_->setProfile(name);
    if (!user.empty()) config().setStringWithKey(IDENTITY_IMPI, user);
    config().setStringWithKey(NETWORK_SERVER, server);
    config().setStringWithKey(IDENTITY_PASSWORD, "pw-" + user);
    config().setBoolWithKey(REMEMBER_IDENTITY_PASSWORD, remember);
  }
};

TEST_F(LoginScreenTest, FieldsThatCannotSignInAlertAndWriteNothing) {
  const struct {
    const char* user;
    const char* server;
    const char* alert;
  } cases[] = {
      {"   ", kServer, "Please enter the user id!"},
      {"\t\n", kServer, "Please enter the user id!"},
      {"42", "  ", "Please enter the server!"},
      {"42", "my server.com", "Please enter the valid server domain or ip address!"},
  };
  auto before = profiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("|") + c.server);
    typeAccount(c.user, "secret", c.server);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    EXPECT_EQ(topAlertMessage(), c.alert);
    EXPECT_FALSE(ui_.overlayVisible());
    EXPECT_EQ(scripted_->registerCalls, 0);
    EXPECT_EQ(profiles(), before);
    dismissAlerts();
  }
}

TEST_F(LoginScreenTest, SignInWritesTheAccountInTheServicesOwnIdForm) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"42", "042"}, {"042", "042"}, {"  42 ", "042"},
               // An account name (a verify-code sign-in's, left in the field
               // by a Logout) is no id: nothing goes in front of it.
               {"bob", "bob"}, {" bob ", "bob"}};
  int calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    typeAccount(c.typed, "secret", std::string(" ") + kServer);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    EXPECT_EQ(scripted_->registerCalls, ++calls);
    std::string account = std::string(c.stored) + "@" + kServer;
    EXPECT_EQ(profiles().front(), account);
    EXPECT_EQ(engine_->profile(), account);
    EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), c.stored);
    EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD_MD5), NgnStringUtils::md5(std::string("secret")));
    EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), kServer);
    EXPECT_EQ(config().getStringWithKey(NETWORK_SERVER), kServer);
    EXPECT_EQ(login().currentServer(), kServer);
    EXPECT_TRUE(ui_.overlayVisible());  // until the registration events say more
    EXPECT_EQ(ui_.overlayStatus(), "Login...");
  }
}

TEST_F(LoginScreenTest, APasswordNotRememberedSignsInButIsNotWrittenToTheDisk) {
  // Every settings file's bytes.
  auto onDisk = [] {
    std::string all;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(platform::paths::library() / "Preferences", ec)) {
      std::ifstream in(f.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  };
  const std::string digest = NgnStringUtils::md5(std::string("secret"));
  typeAccount("42", "secret", kServer);
  ASSERT_TRUE(login().remem->isOn());
  ASSERT_TRUE(ui_.toggle(login().remem));
  ASSERT_FALSE(login().remem->isOn());
  ASSERT_TRUE(ui_.tap(login().loginButton));
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  ui_.advance(0.5);
  EXPECT_FALSE(login().isShown());
  ASSERT_TRUE(config().synchronize());
  const std::string disk = onDisk();
  EXPECT_EQ(disk.find("secret"), std::string::npos);
  EXPECT_EQ(disk.find(digest), std::string::npos);
  // The run signs in again and reaches the web services with them.
  EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD), "secret");
  EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD_MD5), digest);
  EXPECT_FALSE(config().getBoolWithKey(REMEMBER_IDENTITY_PASSWORD));
  EXPECT_TRUE(config().getBoolWithKey(AUTO_LOGIN));
}

TEST_F(LoginScreenTest, RegistrationEventsMoveOverlayControlsAlertAndWindow) {
  typeAccount("42", "secret", kServer);
  ASSERT_TRUE(ui_.tap(login().loginButton));

  scripted_->state = CONN_STATE_CONNECTING;
  postRegistrationEvent(REGISTRATION_INPROGRESS);
  EXPECT_FALSE(controlsEnabled());
  EXPECT_TRUE(ui_.overlayVisible());

  scripted_->state = CONN_STATE_TERMINATED;
  postRegistrationEvent(REGISTRATION_NOK, 408, "Request Timeout");
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Login Failed");
  EXPECT_EQ(topAlertMessage(), "Can not connect the server!\r\n\r\nRequest Timeout");
  EXPECT_TRUE(controlsEnabled());
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_TRUE(login().isShown());

  // A registration that succeeds meanwhile (the automatic retries) takes
  // the failure alert away with the screen.
  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  ui_.advance(0.5);  // the fade-out
  EXPECT_FALSE(login().isShown());
  EXPECT_TRUE(ui_.alerts().empty());
  EXPECT_EQ(ui_.keyWindow(), shell_->window());
  EXPECT_EQ(shell_->tabBarController()->selectedIndex(), 1);
  EXPECT_TRUE(config().getBoolWithKey(AUTO_LOGIN));
  EXPECT_TRUE(controlsEnabled());
  // The whiteboard signs its requests with what the user typed.
  EXPECT_EQ(DataApp::getInstance()->username(), "042");
  EXPECT_EQ(DataApp::getInstance()->passWord(), "secret");
}

// A link held until the sign-in (given at start) asks just as the screen
// fades out: the screen takes its own failure alert with it, not the
// link's question.
TEST_F(LoginScreenTest, ALinksQuestionOutlivesTheScreenGoing) {
  typeAccount("42", "secret", kServer);
  ASSERT_TRUE(ui_.tap(login().loginButton));
  scripted_->state = CONN_STATE_TERMINATED;
  postRegistrationEvent(REGISTRATION_NOK, 408, "Request Timeout");
  ASSERT_EQ(ui_.alerts().size(), 1u);

  scripted_->state = CONN_STATE_CONNECTED;
  postRegistrationEvent(REGISTRATION_OK);
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex:/call?id=0102"));
  ui_.settle();
  ui_.advance(0.5);  // the fade-out
  EXPECT_FALSE(login().isShown());
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.topAlert()->tag(), app::iTulvexAppDelegate::kLinkCallAlertTag);
  EXPECT_EQ(ui_.topAlert()->title(), "Call");
  EXPECT_TRUE(ui_.tapAlertButton("Cancel"));
  EXPECT_TRUE(ui_.alerts().empty());
}

TEST_F(LoginScreenTest, FailureRetriesOnceOnTheFailOverServerButNeverAfterA401) {
  const struct {
    short code;
    bool retries;
  } cases[] = {{408, true}, {503, true}, {401, false}};
  engine_->putSecondServers(kServer, kFailOver);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    typeAccount("42", "secret", kServer);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    int calls = scripted_->registerCalls;
    postRegistrationEvent(REGISTRATION_NOK, c.code, "");
    env_.runUntilIdle();  // the retry is queued behind the event
    if (c.retries) {
      EXPECT_TRUE(ui_.alerts().empty());
      EXPECT_EQ(scripted_->registerCalls, calls + 1);
      EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), kFailOver);
      EXPECT_EQ(login().currentServer(), kFailOver);
      // The second failure of the same sign-in is reported.
      postRegistrationEvent(REGISTRATION_NOK, c.code, "");
      env_.runUntilIdle();
      EXPECT_EQ(scripted_->registerCalls, calls + 1);
    } else {
      EXPECT_EQ(scripted_->registerCalls, calls);
      EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), kServer);
    }
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Login Failed");
    dismissAlerts();
  }
}

// An account the server refuses (401, 403) that never signed in here is not
// kept on the saved list; one saved before stays, and so does one whose
// sign-in failed for another reason (it may be tried again).
TEST_F(LoginScreenTest, ARefusedNewAccountIsNotKeptOnTheSavedList) {
  saveAccount("042@" + std::string(kServer), "042", kServer, true);
  const struct {
    const char* user;
    short code;  // 0: signed in
    bool kept;
  } cases[] = {
      {"77", 401, false}, {"78", 403, false}, {"42", 401, true}, {"79", 408, true}, {"80", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.code));
    typeAccount(c.user, "secret", kServer);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    const std::string account = "0" + std::string(c.user) + "@" + kServer;
    ASSERT_FALSE(profiles().empty());
    EXPECT_EQ(profiles().front(), account) << "listed while it signs in";
    if (c.code)
      postRegistrationEvent(REGISTRATION_NOK, c.code, "");
    else
      postRegistrationEvent(REGISTRATION_OK);
    env_.runUntilIdle();
    auto listed = profiles();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), account), c.kept ? 1 : 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "042@" + std::string(kServer)), 1);
    dismissAlerts();
    if (c.code == 408) {
      // A later refusal of another sign-in (a link's) drops nothing typed here.
      postRegistrationEvent(REGISTRATION_NOK, 401, "");
      env_.runUntilIdle();
      listed = profiles();
      EXPECT_EQ(std::count(listed.begin(), listed.end(), account), 1);
      dismissAlerts();
    }
    if (!c.code) break;
  }
}

// The remembered password signs in again as stored: after the verify-code
// sign-in that is the service's token (password and hash alike), not to be
// hashed again; a password typed anew is hashed.
TEST_F(LoginScreenTest, TheRememberedPasswordSignsInAgainAsItWasStored) {
  const std::string token = "5f4dcc3b5aa765d61d8327deb882cf99";
  const struct {
    const char* typed;  // nullptr: the remembered one, as the screen shows it
    std::string hash;
  } cases[] = {{nullptr, token}, {"secret", NgnStringUtils::md5("secret")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "remembered");
    saveAccount("042@" + std::string(kServer), "042", kServer, true);
    config().setStringWithKey(IDENTITY_PASSWORD, token);
    config().setStringWithKey(IDENTITY_PASSWORD_MD5, token);
    login().fillFieldsFromSettings();
    if (c.typed) {
      while (!login().password->text().empty()) ASSERT_TRUE(ui_.deleteBackward(login().password));
      ASSERT_TRUE(ui_.typeText(login().password, c.typed));
    }
    ASSERT_TRUE(ui_.tap(login().loginButton));
    EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD_MD5), c.hash);
    // Not answered: the screen stays for the next try.
    postRegistrationEvent(REGISTRATION_NOK, 408, "");
    env_.runUntilIdle();
    dismissAlerts();
  }
}

TEST_F(LoginScreenTest, AutomaticSignInRunsOnlyWhenRememberedAndOnceRegistered) {
  const struct {
    bool remember, autoLogin, signsIn;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.remember) + std::to_string(c.autoLogin));
    int calls = scripted_->registerCalls;
    login().hide();
    ui_.advance(0.5);
    login().remem->setOn(c.remember);
    config().setBoolWithKey(AUTO_LOGIN, c.autoLogin);
    login().show();
    ui_.settle();
    EXPECT_EQ(scripted_->registerCalls - calls, c.signsIn ? 1 : 0);
    if (c.signsIn) {
      // Signing in with the stored settings: the first failure may switch.
      engine_->putSecondServers(config().getStringWithKey(NETWORK_SERVER), kFailOver);
      postRegistrationEvent(REGISTRATION_NOK, 408, "");
      env_.runUntilIdle();
      EXPECT_EQ(scripted_->registerCalls - calls, 2);
    }
  }
}

TEST_F(LoginScreenTest, ShowingTwiceFadesInOnceAndHidingAHiddenScreenDoesNothing) {
  // Only the login's own fades count: the shell behind it may animate too.
  auto fades = [] {
    std::string names;
    for (const auto& a : platform::ui::View::animationLog())
      if (a.name.rfind("login fade", 0) == 0) names += a.name + ";";
    return names;
  };
  platform::ui::View::clearAnimationLog();
  login().show();
  EXPECT_EQ(fades(), "");
  login().hide();
  ui_.advance(0.5);
  EXPECT_FALSE(login().isShown());
  EXPECT_EQ(fades(), "login fade out;");
  login().hide();
  ui_.advance(0.5);
  EXPECT_EQ(fades(), "login fade out;");
  EXPECT_EQ(ui_.keyWindow(), shell_->window());
  login().show();
  ui_.settle();
  EXPECT_EQ(ui_.keyWindow(), login().loginWindow());
  EXPECT_EQ(fades(), "login fade out;login fade in;");
}

TEST_F(LoginScreenTest, KeyboardLiftsThePanelInLandscapeOnly) {
  const struct {
    Orientation orientation;
    double x, restY, typingY;
  } cases[] = {
      {Orientation::LandscapeRight, 352, 270, 5},
      {Orientation::LandscapeLeft, 352, 270, 5},
      {Orientation::Portrait, 225, 350, 350},
  };
  for (const auto& c : cases) {
    ui_.rotate(c.orientation);
    ui_.settle();
    auto* panel = login().viewInput;
    EXPECT_EQ(panel->frame().origin.x, c.x);
    EXPECT_EQ(panel->frame().origin.y, c.restY);
    ASSERT_TRUE(ui_.tap(login().userName));
    ui_.advance(0.4);
    EXPECT_EQ(panel->frame().origin.y, c.typingY);
    login().userName->resignFirstResponder();
    ui_.advance(0.4);
    EXPECT_EQ(panel->frame().origin.y, c.restY);
  }
}

TEST_F(LoginScreenTest, SavedAccountsArePickedDeletedAndFilledIn) {
  saveAccount("043@10.1.1.1", "043", "10.1.1.1", true);
  saveAccount("042@127.0.0.1", "042", "127.0.0.1", false);
  saveAccount("044@example.org", "", "", false);  // no settings of its own yet
  typeAccount("042", "", "127.0.0.1");
  ASSERT_TRUE(ui_.tap(login().bt));
  ASSERT_NE(picker(), nullptr);
  auto names = profiles();
  ASSERT_EQ(picker()->numberOfRows(0), static_cast<int>(names.size()));
  auto all = engine_->getProfileService()->getProfiles();
  ASSERT_GT(all.size(), names.size()) << "the start routine keeps an \"@realm\" profile";
  for (int row = 0; row < picker()->numberOfRows(0); ++row)
    EXPECT_NE(login().titleForRow(*picker(), row, 0).front(), '@') << "an account without a user id offered";
  EXPECT_EQ(picker()->selectedRow(0), 1);  // the entered account
  EXPECT_EQ(login().mPickedProfile, "042@127.0.0.1");

  // Done on an account with settings fills the fields from them.
  ASSERT_TRUE(ui_.pickRow(picker(), 2));
  ASSERT_TRUE(ui_.tapButton("Done"));
  ui_.settle();
  EXPECT_TRUE(ui_.popovers().empty());
  EXPECT_EQ(login().userName->text(), "043");
  EXPECT_EQ(login().domain->text(), "10.1.1.1");
  EXPECT_TRUE(login().remem->isOn());
  EXPECT_EQ(login().password->text(), "pw-043");
  // ... and Login signs in with it.
  int calls = scripted_->registerCalls;
  ASSERT_TRUE(ui_.tap(login().loginButton));
  EXPECT_EQ(scripted_->registerCalls, calls + 1);
  EXPECT_EQ(engine_->profile(), std::string("043@10.1.1.1"));
  EXPECT_EQ(config().getStringWithKey(NETWORK_REALM), "10.1.1.1");
  EXPECT_EQ(config().getStringWithKey(IDENTITY_PASSWORD), "pw-043");
  EXPECT_EQ(profiles().front(), "043@10.1.1.1");
  ProgressOverlay::dismiss();

  // Done on one without an id splits its name.
  ASSERT_TRUE(ui_.tap(login().bt));
  names = profiles();
  auto unset = std::find(names.begin(), names.end(), "044@example.org");
  ASSERT_NE(unset, names.end());
  ASSERT_TRUE(ui_.pickRow(picker(), static_cast<int>(unset - names.begin())));
  ASSERT_TRUE(ui_.tapButton("Done"));
  EXPECT_EQ(login().userName->text(), "044");
  EXPECT_EQ(login().domain->text(), "example.org");
  EXPECT_TRUE(login().remem->isOn());

  // Deleting the last row picks the new last row; the list stays open.
  ASSERT_TRUE(ui_.tap(login().bt));
  int last = picker()->numberOfRows(0) - 1;
  ASSERT_TRUE(ui_.pickRow(picker(), last));
  std::string deleted = login().mPickedProfile;
  ASSERT_TRUE(ui_.tapButton("Delete"));
  auto left = profiles();
  EXPECT_EQ(std::count(left.begin(), left.end(), deleted), 0);
  EXPECT_EQ(login().remIndex, last - 1);
  EXPECT_EQ(login().mPickedProfile, left.back());
  EXPECT_FALSE(ui_.popovers().empty());

  // Deleting every account empties the id and password and refills the server.
  while (!profiles().empty()) ASSERT_TRUE(ui_.tapButton("Delete"));
  EXPECT_EQ(login().userName->text(), "");
  EXPECT_EQ(login().password->text(), "");
  EXPECT_TRUE(login().mPickedProfile.empty());
  EXPECT_EQ(picker()->numberOfRows(0), 1);
  ASSERT_TRUE(ui_.tapButton("Done"));
  EXPECT_TRUE(ui_.popovers().empty());
}

// A sign-in link handed to the client standing at the login screen may come
// from any page: it asks first, and one its server does not take leaves the
// remembered account, its server, port and password, and the saved
// accounts as they were.
TEST_F(LoginScreenTest, AHandedOverSignInLinkAsksFirstAndOneThatFailsLeavesEverySetting) {
  saveAccount("0103@127.0.0.1", "0103", kServer, true);
  config().setStringWithKey(NETWORK_REALM, kServer);
  config().setStringWithKey(NETWORK_PCSCF_HOST_2, kServer);
  config().setIntWithKey(NETWORK_PCSCF_PORT, 5060);
  struct Settings {
    std::string profile, user, password, realm, server, proxy;
    long long port;
    std::vector<std::string> accounts;
    bool operator==(const Settings&) const = default;
  };
  auto settings = [&] {
    return Settings{engine_->profile().value_or(""),
                    config().getStringWithKey(IDENTITY_IMPI),
                    config().getStringWithKey(IDENTITY_PASSWORD),
                    config().getStringWithKey(NETWORK_REALM),
                    config().getStringWithKey(NETWORK_SERVER),
                    config().getStringWithKey(NETWORK_PCSCF_HOST_2),
                    static_cast<long long>(config().getIntWithKey(NETWORK_PCSCF_PORT)),
                    profiles()};
  };
  const Settings before = settings();
  std::vector<NgnAccountCheck::Account> checked;
  NgnAccountCheck::Result answer;
  shell_->accountChecker = [&](NgnAccountCheck::Account account,
                               std::function<void(const NgnAccountCheck::Result&)> done) {
    checked.push_back(std::move(account));
    done(answer);
  };

  const struct {
    const char* link;
    const char* who;
    const char* button;
    NgnAccountCheck::Result answer;
    const char* told;  // the failure's alert, "" for none
  } cases[] = {
      {"tulvex://0101:secret@127.0.0.1:9/", "0101 at 127.0.0.1:9", "Cancel", {}, ""},
      {"tulvex://0101:secret@127.0.0.1:9/", "0101 at 127.0.0.1:9", "Sign In",
       {NgnAccountCheck::Outcome::Unreachable, 0, "Connection refused"},
       "The server at 127.0.0.1:9 could not be reached for 0101 (Connection refused)."},
      {"tulvex://0103:badpass@127.0.0.1:31133/", "0103 at 127.0.0.1:31133", "Sign In",
       {NgnAccountCheck::Outcome::Refused, 401, "Unauthorized"},
       "The server at 127.0.0.1:31133 refused 0103 with this password (401 Unauthorized)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.button);
    checked.clear();
    answer = c.answer;
    const int registers = scripted_->registerCalls;
    ASSERT_TRUE(ui_.openURLFromOutside(c.link, "desktop"));
    ui_.settle();
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Sign In");
    EXPECT_EQ(topAlertMessage(), std::string("A link asks to sign in as ") + c.who + ". Sign in?");
    EXPECT_EQ(scripted_->registerCalls, registers) << "nothing is sent before the person says yes";
    EXPECT_EQ(settings(), before);
    ASSERT_TRUE(ui_.tapAlertButton(c.button));
    ui_.settle();
    EXPECT_EQ(checked.size(), std::string(c.button) == "Sign In" ? 1u : 0u);
    EXPECT_EQ(scripted_->registerCalls, registers);
    EXPECT_EQ(settings(), before);
    if (*c.told) {
      EXPECT_EQ(topAlertMessage(), c.told);
      ASSERT_TRUE(ui_.tapAlertButton("OK"));
    }
    EXPECT_TRUE(ui_.alerts().empty());
    EXPECT_TRUE(login().isShown());
  }

  // Yes to an account its server takes: the person is signed in as it.
  answer = {NgnAccountCheck::Outcome::Accepted, 200, "OK"};
  const int registers = scripted_->registerCalls;
  ASSERT_TRUE(ui_.openURLFromOutside("tulvex://0101:secret@127.0.0.1:31133/", "desktop"));
  ui_.settle();
  EXPECT_EQ(topAlertMessage(), "A link asks to sign in as 0101 at 127.0.0.1:31133. Sign in?");
  ASSERT_TRUE(ui_.tapAlertButton("Sign In"));
  EXPECT_EQ(scripted_->registerCalls, registers + 1);
  EXPECT_EQ(engine_->profile().value_or(""), "0101@127.0.0.1");
  EXPECT_EQ(config().getIntWithKey(NETWORK_PCSCF_PORT), 31133);
}

// The login screen is where a signed-out person stands, also while its
// network page covers it: the chat, logged out as the screen came, stays
// logged out until the screen goes (a sign-in).
TEST_F(LoginScreenTest, TheNetworkPageKeepsASignedOutPersonOfflineInTheChat) {
  auto xmpp = shell_->xmppService();
  ASSERT_TRUE(xmpp);
  ASSERT_TRUE(login().isShown());
  ASSERT_TRUE(xmpp->isUserLogout()) << "the screen logs the chat out as it comes";
  ASSERT_TRUE(ui_.tap(login().SettingNetworkButton));
  ui_.advance(1);  // its animation in: the screen beneath has disappeared
  ASSERT_NE(login().presentedViewController(), nullptr);
  EXPECT_TRUE(xmpp->isUserLogout()) << "the chat may connect again behind the network page";
  ASSERT_TRUE(ui_.tapButton("Done"));
  ui_.advance(1);  // its animation out
  EXPECT_EQ(login().presentedViewController(), nullptr);
  EXPECT_TRUE(xmpp->isUserLogout());
}

TEST_F(LoginScreenTest, LooksLikeATabletSignInScreen) {
  saveAccount("042@127.0.0.1", "042", "127.0.0.1", true);
  saveAccount("043@10.1.1.1", "043", "10.1.1.1", true);
  engine_->setProfile(std::string("042@127.0.0.1"));
  login().hide();
  ui_.advance(0.5);
  login().show();
  ui_.settle();
  // Kept in the test's folder, and copied to $ITULVEX_UI_PICTURES when set.
  auto shot = [&](const std::string& name) {
    const auto png = env_.root() / (name + ".png");
    if (!ui_.screenshot(png)) return false;
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    return true;
  };
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui_.rotate(o);
    ui_.settle();
    std::string side = isLandscape(o) ? "landscape" : "portrait";
    ASSERT_TRUE(shot("login-" + side));
    ASSERT_TRUE(ui_.tap(login().bt));
    ui_.settle();
    ASSERT_TRUE(shot("login-accounts-" + side));
    ui_.tapOutsidePopover();
    ui_.settle();
    typeAccount("   ", "", kServer);
    ASSERT_TRUE(ui_.tap(login().loginButton));
    ASSERT_TRUE(shot("login-alert-" + side));
    dismissAlerts();
  }
  EXPECT_TRUE(std::filesystem::exists(env_.root() / "login-alert-portrait.png"));
}

// The verify-code dialog's hint tells how to get a new picture: drawn cut
// short it would not, in either orientation.
TEST_F(LoginScreenTest, VerifyCodeHintIsDrawnWhole) {
  for (auto o : {Orientation::Portrait, Orientation::LandscapeRight}) {
    SCOPED_TRACE(isLandscape(o) ? "landscape" : "portrait");
    ui_.rotate(o);
    ui_.settle();
    typeAccount("42", "secret", kServer);
    ASSERT_TRUE(ui_.tap(login().verifyButton));
    ui_.settle();
    ASSERT_TRUE(login().verifyDialog && login().verifyDialog->isShown());
    platform::ui::Label* hint = nullptr;
    for (auto& sub : login().verifyDialog->contentView()->subviews())
      if (auto* label = dynamic_cast<platform::ui::Label*>(sub.get())) hint = label;
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), "Enter the code shown (tap it for a new one)");
    platform::ui::Rect screen = platform::ui::Screen::bounds();
    int w = int(screen.size.width), h = int(screen.size.height);
    std::vector<unsigned char> pixels(size_t(w) * size_t(h) * 4);
    platform::ui::recordDrawnText(true);
    platform::ui::drawScreenArea(pixels.data(), w, h, w * 4, 1.0, screen);
    const auto* drawn = platform::ui::drawnText(*hint);
    ASSERT_NE(drawn, nullptr);
    EXPECT_FALSE(drawn->cut) << "the hint is cut at " << hint->frame().size.width << " points";
    EXPECT_GE(drawn->smallestSize, 12);
    platform::ui::recordDrawnText(false);
    login().verifyDialogClicked(*login().verifyDialog, 1);
    ui_.settle();
    EXPECT_FALSE(login().verifyDialog->isShown());
  }
}

// The verify-code road is a sign-in as Login is: nobody to sign in is said
// the same way, and none starts while another runs.
TEST_F(LoginScreenTest, VerifyCodeRefusesAnEmptyIdAndWaitsForARunningSignIn) {
  typeAccount("   ", "", kServer);
  ASSERT_TRUE(ui_.tap(login().verifyButton));
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(topAlertMessage(), "Please enter the user id!");
  EXPECT_FALSE(login().verifyDialog && login().verifyDialog->isShown());
  dismissAlerts();
  ui_.settle();

  typeAccount("42", "secret", kServer);
  ASSERT_TRUE(ui_.tap(login().loginButton));
  scripted_->state = CONN_STATE_CONNECTING;
  postRegistrationEvent(REGISTRATION_INPROGRESS);
  EXPECT_FALSE(login().verifyButton->isEnabled()) << "dimmed while a sign-in runs";
  ui_.tap(login().verifyButton);
  ui_.settle();
  EXPECT_FALSE(login().verifyDialog && login().verifyDialog->isShown()) << "a second sign-in while one runs";

  scripted_->state = CONN_STATE_TERMINATED;
  postRegistrationEvent(REGISTRATION_NOK, 408, "Request Timeout");
  dismissAlerts();
  ui_.settle();
  ASSERT_TRUE(ui_.tap(login().verifyButton));
  ui_.settle();
  EXPECT_TRUE(login().verifyDialog && login().verifyDialog->isShown());
}

}  // namespace
