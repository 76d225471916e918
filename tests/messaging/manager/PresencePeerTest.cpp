// Presence in SIP OPTIONS against kamailio: once registered, the engine's
// presence service sends its status and asks for its contacts; the
// registrar's answer (marked "X-Status: 1") replaces the table with one
// event.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::test::PlatformTestEnv;

TEST(PresencePeerTest, TheRegistrarsAnswerFillsTheTableWithOneEvent) {
  PlatformTestEnv env{PlatformTestEnv::MainClock::Real};
  stacktest::KamailioOptions options;
  options.optionsReply = "X-Status: 1";
  options.optionsBody = R"(<root><e uid="0922" status="0" status_string="at my desk"/><e uid="0933" status="1"/></root>)";
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start(options, &error);
  ASSERT_NE(kamailio, nullptr) << error;

  NgnEngine::Options engineOptions;
  engineOptions.documents = env.home() / "Documents";
  std::filesystem::create_directories(engineOptions.documents);
  NgnEngine* engine = NgnEngine::resetInstance(engineOptions);
  engine->start();
  auto* config = engine->getConfigurationService();
  config->setStringWithKey(NETWORK_REALM, "127.0.0.1");
  config->setStringWithKey(IDENTITY_IMPI, "alice");
  config->setStringWithKey(IDENTITY_PASSWORD, "secret");
  config->setStringWithKey(NETWORK_PCSCF_HOST_2, "127.0.0.1");
  config->setIntWithKey(NETWORK_PCSCF_PORT, kamailio->port());
  config->setStringWithKey(NETWORK_TRANSPORT, "udp");
  config->setBoolWithKey(NATT_USE_STUN, false);

  std::vector<std::shared_ptr<NgnPresenceEventArgs>> events;
  auto& center = platform::NotificationCenter::defaultCenter();
  int tag = 0;
  center.addObserver(&tag, kNgnPresenceEventArgs_Name, [&](const platform::Notification& n) {
    if (auto e = n.objectAs<NgnPresenceEventArgs>()) events.push_back(e);
  });

  auto* presence = engine->getPresenceService();
  auto* sip = engine->getSipService();
  ASSERT_EQ(sip->registerIdentity(), 1);
  ASSERT_TRUE(env.runUntil([&] { return !events.empty(); }, platform::seconds(10))) << kamailio->log();
  EXPECT_TRUE(sip->isRegistered());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->eventType(), PRESENCE_EVENT_ALL_CHANGED);
  EXPECT_EQ(presence->getMyPresence(), NgnPresenceStatus_Online);
  auto desk = presence->getPresence("0922");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->presenceStatus(), NgnPresenceStatus_Online);
  EXPECT_EQ(desk->note(), "at my desk");
  ASSERT_TRUE(presence->getPresence("sip:0933@127.0.0.1"));
  EXPECT_EQ(presence->getPresence("sip:0933@127.0.0.1")->presenceStatus(), NgnPresenceStatus_Busy);

  // A change of our own status goes out and is answered the same way.
  presence->setMyPresence(NgnPresenceStatus_Away, "back soon");
  ASSERT_TRUE(env.runUntil([&] { return events.size() == 2; }, platform::seconds(10)));
  EXPECT_EQ(events[1]->eventType(), PRESENCE_EVENT_ALL_CHANGED);

  center.removeObserver(&tag);
  sip->stop();
  NgnEngine::destroyInstance();
  env.runUntilIdle();
}

}  // namespace
