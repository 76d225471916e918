// SIP over TLS from the engine to kamailio, whose certificate comes from a
// CA made for the test with openssl: the CA given through the SIP
// service's setting lets the registration through; without it the
// handshake is refused and the log says why (also when OpenSSL's
// SSL_CERT_FILE points at the CA). A CA path that cannot be read
// is refused up front and changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

class SipTlsPeerTest : public stacktest::KamailioSuite<SipTlsPeerTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.tls = true;
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    auto engine = stacktest::startEngine(env_.home());
    config_ = engine.config;
    sip_ = engine.sip;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto e = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(n.object)) types_.push_back(e->eventType());
        });
    stacktest::setLoopbackAccount(*config_, "alice", "secret", peer_->tlsPort());
    config_->setStringWithKey(NETWORK_TRANSPORT, "tls");
  }
  void TearDown() override {
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  // Runs the main loop until a registration event of `type` was posted.
  bool waitRegistration(NgnRegistrationEventType type) {
    return env_.runUntil([&] { return std::find(types_.begin(), types_.end(), type) != types_.end(); },
                         platform::seconds(15));
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  NgnConfigurationService* config_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::vector<int> types_;
};

TEST_F(SipTlsPeerTest, RegistersWithTheGivenCa) {
  std::string error;
  ASSERT_TRUE(sip_->setCertificateAuthority(peer_->caFile(), &error)) << error;
  EXPECT_EQ(config_->getStringWithKey(SECURITY_SSL_FILE_KEY_CA), peer_->caFile());
  ASSERT_EQ(sip_->registerIdentity(), 1);
  EXPECT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
}

TEST_F(SipTlsPeerTest, TheFolderHoldingTheCaWorksToo) {
  ASSERT_TRUE(sip_->setCertificateAuthority(peer_->dir()));
  ASSERT_EQ(sip_->registerIdentity(), 1);
  EXPECT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
}

// Only the setting names the CA: OpenSSL's variable for it does not count.
TEST_F(SipTlsPeerTest, WithoutTheCaTheHandshakeFailsAndTheLogSaysWhy) {
  setenv("SSL_CERT_FILE", peer_->caFile().c_str(), 1);
  int registered = sip_->registerIdentity();
  bool refused = waitRegistration(REGISTRATION_NOK);
  unsetenv("SSL_CERT_FILE");
  ASSERT_EQ(registered, 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::count(types_.begin(), types_.end(), REGISTRATION_OK), 0);
  EXPECT_TRUE(env_.logContains("certificate is not trusted")) << "no reason in the log";
}

TEST_F(SipTlsPeerTest, AnUnreadableCaIsRefusedAndChangesNothing) {
  ASSERT_TRUE(sip_->setCertificateAuthority(peer_->caFile()));
  for (std::string path : {env_.root().string() + "/missing.pem", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    std::string error;
    EXPECT_FALSE(sip_->setCertificateAuthority(path, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(config_->getStringWithKey(SECURITY_SSL_FILE_KEY_CA), peer_->caFile());
  }
}

}  // namespace
