// A password changed over the web service reaches the running SIP stack:
// the registrar's table is changed as the operator's would be, and the
// next REGISTER of the same registration must authenticate with the new
// password (kamailio on loopback, the operator stand-in for the web side).
#include <gtest/gtest.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using enginetest::Posted;

constexpr char kUser[] = "erin";
constexpr char kOldPassword[] = "pw-erin";
constexpr char kNewPassword[] = "n3w-erin";
constexpr char kOwnId[] = "04242";  // the registrar's X-ID as the engine keeps it

class PasswordChangePeerTest : public enginetest::SipPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    ASSERT_TRUE(standin_.start());
    standin::Account a;
    a.id = kOwnId;
    a.accountName = kUser;
    a.password = kOldPassword;
    a.name = "Erin";
    standin_.addAccount(a);
    std::string xWeb = standin_.hostPort();
    NgnWebServiceEnvironment e;
    e.ownId = [] { return std::string(kOwnId); };
    e.passwordDigest = [this] { return config_->getStringWithKey(IDENTITY_PASSWORD_MD5); };
    e.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    e.whiteboardHost = [xWeb] { return xWeb; };
    NgnWebServiceUtils::setEnvironment(e);
  }
  void TearDown() override {
    SipPeerFixture::TearDown();
    NgnWebServiceUtils::resetEnvironment();
    standin_.stop();
  }

  standin::OperatorStandin standin_;
};

TEST_F(PasswordChangePeerTest, ReRegistrationUsesTheNewPassword) {
  ASSERT_TRUE(peer_->setUserPassword(kUser, kOldPassword)) << peer_->dir();
  account(kUser, kOldPassword);
  ASSERT_EQ(sip_->registerIdentity(), 1);
  ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
  auto reg = sip_->sipRegSession();
  ASSERT_TRUE(reg);

  // The operator changes both sides; the registrar now knows only the new one.
  ASSERT_TRUE(engine_->changeMyPassword(kNewPassword));
  EXPECT_EQ(standin_.account(kOwnId)->password, kNewPassword);
  ASSERT_TRUE(peer_->setUserPassword(kUser, kNewPassword));

  // The answer to the next REGISTER writes X-Web back; a refused one ends
  // the registration.
  reg->setMXWebUrl("");
  ASSERT_TRUE(reg->register_());
  auto failed = [&] {
    return std::any_of(posted_.begin(), posted_.end(), [](const Posted& p) {
      auto e = p.as<NgnRegistrationEventArgs>();
      return e && e->eventType() == REGISTRATION_NOK;
    });
  };
  env_.runUntil([&] { return !reg->mXWebUrl().empty() || failed(); }, platform::seconds(10));
  EXPECT_FALSE(failed()) << peer_->log();
  EXPECT_FALSE(reg->mXWebUrl().empty());
  EXPECT_TRUE(sip_->isRegistered());
}

}  // namespace
