// The web-service client inside a running engine: identity, settings and the
// registration answer's addresses come from the engine.

#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

class EngineEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    standin_.addAccount(webtest::alice());
    NgnWebServiceUtils::resetEnvironment();
    NgnEngine::Options options;
    options.documents = env_.root() / "documents";
    engine_ = NgnEngine::resetInstance(std::move(options));
    config_ = engine_->getConfigurationService();
    engine_->setZevriIDValue("01001");
    // The digest is stored, not the password; the request sends it unchanged as user_secret.
    config_->setStringWithKey(IDENTITY_PASSWORD_MD5, standin::md5Hex("s3cret"));
  }
  void TearDown() override {
    // The source is static and would outlive the test, so its callbacks are cleared before the
    // engine goes.
    NgnWebAddress::setRegistrationSource(nullptr, nullptr);
    NgnEngine::destroyInstance();
    standin_.stop();
  }

  // Declared first, so it is destroyed last: the engine's documents lie under its root.
  platform::test::PlatformTestEnv env_;
  standin::OperatorStandin standin_;
  // Borrowed from the engine singleton, as is config_; neither may be used after destroyInstance.
  NgnEngine* engine_ = nullptr;
  NgnConfigurationService* config_ = nullptr;
};

TEST_F(EngineEnvironmentTest, XWebOfTheRegistrationNamesTheServiceWithTheRealmForLoopback) {
  config_->setStringWithKey(NETWORK_REALM, "localhost");
  std::string xWeb = standin_.hostPort();  // "127.0.0.1:<port>"
  NgnWebAddress::setRegistrationSource([xWeb] { return xWeb; }, nullptr);
  EXPECT_EQ(NgnWebServiceUtils::serviceUrl(),
            "http://localhost:" + std::to_string(standin_.port()) + "/service/syncx.php");

  NgnWebReply reply = NgnWebServiceUtils::getMyInfo();
  EXPECT_EQ(NgnWebServiceUtils::checkResult(reply), 0);
  EXPECT_EQ(reply["accountName"].asString(), "alice");
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").body,
            "x=140&zEvriId=01001&user_secret=" + standin::md5Hex("s3cret"));
}

// Order matters here: the address set before setProfile is the global one, the address set after
// it belongs to alice's profile. The .invalid name cannot resolve, so using it would also fail the
// getMeetings call.
TEST_F(EngineEnvironmentTest, WithoutXWebTheGlobalWebServerIsUsedWhateverTheAccountSays) {
  config_->setStringWithKey(NETWORK_WEBSERVER, standin_.baseUrl());
  config_->setProfile("alice");
  config_->setStringWithKey(NETWORK_WEBSERVER, "http://account-only.invalid");
  EXPECT_EQ(NgnWebServiceUtils::serviceUrl(), standin_.baseUrl() + "/service/syncx.php");
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getMeetings()), 0);
}

TEST_F(EngineEnvironmentTest, WhiteboardHostComesFromTheSwsTagOrDefaults) {
  config_->setStringWithKey(NETWORK_REALM, "realm.test");
  // Asks for the environment at every call, so each change of source below is seen. With no source
  // the default wins even though a realm is set; a loopback answer gives the realm; any other host
  // is taken with its port.
  auto host = [] { return NgnWebServiceUtils::environment().whiteboardHost(); };
  EXPECT_EQ(host(), NgnWebAddress::kDefaultWhiteboardHost);
  NgnWebAddress::setRegistrationSource(nullptr, [] { return "127.0.0.1"; });
  EXPECT_EQ(host(), "realm.test");
  NgnWebAddress::setRegistrationSource(nullptr, [] { return "wb.test:8088"; });
  EXPECT_EQ(host(), "wb.test:8088");
}

// A working server address is set first, so the empty request list shows that the missing identity
// stopped the call, not the lack of a destination.
TEST_F(EngineEnvironmentTest, NoSignedInUserMeansNoRequest) {
  config_->setStringWithKey(NETWORK_WEBSERVER, standin_.baseUrl());
  engine_->setZevriIDValue(std::nullopt);
  EXPECT_EQ(NgnWebServiceUtils::checkResult(NgnWebServiceUtils::getAllZEVRIContacts()), 3);
  EXPECT_TRUE(standin_.requests().empty());
}

}  // namespace
