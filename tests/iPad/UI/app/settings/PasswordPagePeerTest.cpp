// The password page with the engine registered at kamailio on loopback and
// the operator stand-in as web service: a password saved on the page is the
// one the running registration's next refresh answers kamailio's challenge
// with, once the registrar knows only the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "iPad/UI/app/settings/MyProfileController.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using namespace platform::ui;
using enginetest::Posted;

constexpr char kUser[] = "gina";
constexpr char kOldPassword[] = "pw-gina-1";
constexpr char kNewPassword[] = "pw-gina-2";
constexpr char kOwnId[] = "04343";

class PasswordPagePeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(standin_.start());
    standin::Account a;
    a.id = kOwnId;
    a.accountName = kUser;
    a.password = kOldPassword;
    standin_.addAccount(a);
    NgnWebServiceEnvironment web;
    std::string hostPort = standin_.hostPort();
    web.ownId = [] { return std::string(kOwnId); };
    // Read from the configuration at each call, not copied, so requests use the digest stored at
    // that time.
    web.passwordDigest = [this] { return config_->getStringWithKey(IDENTITY_PASSWORD_MD5); };
    web.webUrl = [hostPort](const std::string& path) {
      return NgnWebAddress::xWebUrl(hostPort, "127.0.0.1", "http://unused.invalid", path);
    };
    NgnWebServiceUtils::setEnvironment(web);
  }
  void TearDown() override {
    window_.reset();
    nav_.reset();
    SipPeerFixture::TearDown();
    NgnWebServiceUtils::resetEnvironment();
    standin_.stop();
  }

  // Looks through all events held so far for a refused registration, so the wait below can end at
  // once instead of running out its time.
  bool failed() const {
    return std::any_of(posted_.begin(), posted_.end(), [](const Posted& p) {
      auto e = p.as<NgnRegistrationEventArgs>();
      return e && e->eventType() == REGISTRATION_NOK;
    });
  }

  standin::OperatorStandin standin_;
  platform::ui::testing::UiHarness ui_;
  std::shared_ptr<NavigationController> nav_;
  std::shared_ptr<Window> window_;
};

TEST_F(PasswordPagePeerTest, SavedPasswordAnswersTheNextRefreshChallenge) {
  ASSERT_TRUE(peer_->setUserPassword(kUser, kOldPassword)) << peer_->dir();
  account(kUser, kOldPassword);
  config_->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(kOldPassword));
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
  auto reg = sip_->sipRegSession();
  ASSERT_TRUE(reg);

  nav_ = std::make_shared<NavigationController>(std::make_shared<ViewController>());
  window_ = std::make_shared<Window>();
  window_->setRootViewController(nav_);
  window_->makeKeyAndVisible();
  auto page = MyProfileController::initWithNibName();
  page->setNType(MyProfileController::kPageChangePassword);
  nav_->pushViewController(page, false);
  ui_.settle();
  // The fields are there only once the page has been pushed and settled.
  ASSERT_TRUE(page->oldPass && page->newPass && page->confirmNewPass);
  ui_.typeText(page->oldPass.get(), kOldPassword);
  ui_.typeText(page->newPass.get(), kNewPassword);
  ui_.typeText(page->confirmNewPass.get(), kNewPassword);
  ASSERT_TRUE(ui_.tapBarButton(page->saveButton));
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->message(), "Change Password is successful");
  EXPECT_EQ(standin_.account(kOwnId)->password, kNewPassword);
  EXPECT_EQ(config_->getStringWithKey(IDENTITY_PASSWORD), kNewPassword);

  // The registrar now knows only the new password; the refresh's challenge
  // must be answered with it, else the registration ends.
  ASSERT_TRUE(peer_->setUserPassword(kUser, kNewPassword));
  // Emptied as a marker: the first registration has already succeeded, so a value appearing here
  // again shows that the refresh itself was answered.
  reg->setMXWebUrl("");
  ASSERT_TRUE(reg->register_());
  // Ends on success, on refusal or after ten seconds; the checks that follow tell these apart.
  env_.runUntil([&] { return !reg->mXWebUrl().empty() || failed(); }, platform::seconds(10));
  EXPECT_FALSE(failed()) << peer_->log();
  EXPECT_FALSE(reg->mXWebUrl().empty());
  EXPECT_TRUE(sip_->isRegistered());
}

}  // namespace
