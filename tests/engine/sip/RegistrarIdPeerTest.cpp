// The user id follows the registrar's X-ID on every answer: a registrar that
// sends none (kamailio on loopback answering without X-ID) leaves the engine
// with an empty id instead of the one an earlier registrar gave.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnRegistrationSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

class RegistrarIdPeerTest : public stacktest::KamailioSuite<RegistrarIdPeerTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.users = "alice:secret";
    // The reply carries X-Web but no X-ID, so the test can tell an answer that was read without an
    // id from one that was never read.
    options.registerReply = "X-Web: 127.0.0.1:8088/app";
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    auto engine = stacktest::startEngine(env_.home());
    engine_ = engine.engine;
    sip_ = engine.sip;
    // Added before any REGISTER goes out, so no outcome is missed; `this` is the key TearDown
    // removes it by.
    platform::NotificationCenter::defaultCenter().addObserver(this, kNgnRegistrationEventArgs_Name,
                                                              [this](const platform::Notification& n) {
                                                                if (auto e = n.objectAs<NgnRegistrationEventArgs>())
                                                                  types_.push_back(e->eventType());
                                                              });
    stacktest::setLoopbackAccount(*engine.config, "alice", "secret", peer_->port());
  }
  // Runs even when SetUp stopped at its first assertion, hence the null check on sip_. The
  // observer captures `this`, so it must go before the fixture does.
  void TearDown() override {
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  NgnEngine* engine_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::vector<int> types_;
};

TEST_F(RegistrarIdPeerTest, AnswerWithoutXIdClearsTheUserId) {
  // The engine keeps the id with a leading zero, "4242" becoming "04242"; the check below proves
  // there is an old id to clear.
  engine_->setZevriID(std::string("4242"));  // from an earlier registrar
  ASSERT_EQ(engine_->zevriID(), "04242");
  ASSERT_EQ(sip_->registerIdentity(), 1);
  // The result is not checked here: on a timeout the next assertion fails and prints the
  // registrar's log.
  env_.runUntil([&] { return std::count(types_.begin(), types_.end(), REGISTRATION_OK) > 0; }, platform::seconds(8));
  ASSERT_TRUE(sip_->isRegistered()) << peer_->log();
  auto reg = sip_->sipRegSession();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->mXWebUrl(), "127.0.0.1:8088/app");  // the answer was read
  EXPECT_EQ(reg->mXZEVRIId(), "");
  // An unset id would read "(none)" and a stale one "04242"; only an id set to the empty string
  // passes.
  EXPECT_EQ(engine_->zevriID().value_or("(none)"), "");
}

}  // namespace
