/*
 * Checks how NgnNetworkService turns reachability flags into a network type, a compressed flag
 * value and change events. Most tests install a factory that hands the service a
 * ManualReachability; the test sets flags on it and turns the main loop, and the fixture counts
 * the events that come out. The factory's settings are read when a watch is made, so they must be
 * set before start(). The last test uses the platform's own watch and counts threads instead.
 */
#include "engine/services/impl/NgnNetworkService.h"

#include <gtest/gtest.h>

#include "engine/services/impl/NgnNetworkEventArgs.h"
#include "platform/NotificationCenter.h"
#include "platform/net/Reachability.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/ThreadCount.h"

namespace {

using namespace platform::net;
using platform::test::PlatformTest;

// Installs manual watches as the platform's reachability and keeps a handle
// on the last one made, so the test can change the flags.
class NetworkTest : public PlatformTest {
 protected:
  void SetUp() override {
    env.echoLog(false);
    Reachability::setFactory([this](std::string* error) -> std::unique_ptr<Reachability> {
      ++made;
      if (failCreate) {
        *error = "no netlink";
        return nullptr;
      }
      auto watch = std::make_unique<ManualReachability>(initialFlags);
      watch->setReadable(readable);
      watch->setScheduleFails(scheduleFails);
      // The service owns the watch; this plain pointer only borrows it. It is valid until the
      // service is destroyed or replaces the watch, and a replacement overwrites it here.
      current = watch.get();
      return watch;
    });
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnNetworkEventArgs_Name, [this](const platform::Notification& n) {
          // Counts only notifications that carry the expected argument type with event type 0, so
          // any other payload posted under the same name is ignored.
          if (n.objectAs<NgnNetworkEventArgs>() && n.objectAs<NgnNetworkEventArgs>()->eventType == 0) ++events;
        });
  }
  void TearDown() override {
    // The observer and the factory both captured this, and both are registered globally, so they
    // must be removed before the fixture goes away.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    Reachability::setFactory({});
  }

  uint32_t initialFlags = kReachable;
  bool readable = true;
  bool scheduleFails = false;
  bool failCreate = false;
  int made = 0;
  int events = 0;
  ManualReachability* current = nullptr;
};

TEST_F(NetworkTest, StartReadsTypeAndReachability) {
  struct Case {
    const char* what;
    uint32_t flags;
    int type;
    bool reachable;
  };
  const Case cases[] = {
      {"Wi-Fi", kReachable, NgnNetworkType_WLAN, true},
      {"mobile only", kReachable | kIsWWAN, NgnNetworkType_WWAN, true},
      {"no network", 0, NgnNetworkType_WLAN, false},
      {"connection required", kReachable | kConnectionRequired, NgnNetworkType_WLAN, false},
      {"direct link", kReachable | kIsDirect, NgnNetworkType_WLAN, true},
  };
  for (const Case& c : cases) {
    // Set before start(), because the factory copies the flags into the watch at the moment it
    // makes it.
    initialFlags = c.flags;
    NgnNetworkService network;
    ASSERT_TRUE(network.start()) << c.what;
    EXPECT_EQ(network.getNetworkType(), c.type) << c.what;
    EXPECT_EQ(network.isReachable(), c.reachable) << c.what;
  }
}

TEST_F(NetworkTest, CompressedFlags) {
  // The two flags compress to 2 | 4, which is 6. In the last case three flags go in and the single
  // bit 16 comes out, so not every flag has a compressed bit of its own.
  EXPECT_EQ(NgnNetworkService::compressFlags(kReachable | kConnectionRequired), 6);
  EXPECT_EQ(NgnNetworkService::compressFlags(kIsLocalAddress | kIsDirect | kTransientConnection), 32 | 64 | 1);
  EXPECT_EQ(NgnNetworkService::compressFlags(kConnectionOnDemand | kIsWWAN | kInterventionRequired), 16);
}

TEST_F(NetworkTest, EachChangePostsOnce) {
  NgnNetworkService network;
  ASSERT_TRUE(network.start());
  // Gives anything queued by start() the chance to arrive; the initial reading must not count as a
  // change.
  env.runUntilIdle();
  EXPECT_EQ(events, 0);

  current->setFlags(0);
  current->setFlags(0);  // unchanged: the platform reports nothing
  env.runUntilIdle();
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(network.isReachable());
  EXPECT_EQ(network.getReachability(), 0);

  current->setFlags(kReachable | kIsWWAN);
  env.runUntilIdle();
  EXPECT_EQ(events, 2);
  EXPECT_TRUE(network.isReachable());
  EXPECT_EQ(network.getNetworkType(), NgnNetworkType_WWAN);

  EXPECT_TRUE(network.stop());
  current->setFlags(kReachable);  // the watch outlives stop
  env.runUntilIdle();
  // stop() does not silence the watch, so a change after it is still posted and the count goes
  // from 2 to 3.
  EXPECT_EQ(events, 3);
}

TEST_F(NetworkTest, FailuresOfTheWatch) {
  {
    failCreate = true;
    NgnNetworkService network;
    EXPECT_FALSE(network.start());
    // A watch that cannot be made leaves the type at None, whereas flags that were read and are
    // zero give WLAN, as in the "no network" case above.
    EXPECT_EQ(network.getNetworkType(), NgnNetworkType_None);
    EXPECT_EQ(network.getReachability(), 0);
  }
  {
    failCreate = false;
    scheduleFails = true;
    NgnNetworkService network;
    EXPECT_FALSE(network.start());
  }
  {
    scheduleFails = false;
    readable = false;
    NgnNetworkService network;
    EXPECT_TRUE(network.start()) << "unreadable flags are not an error";
    EXPECT_EQ(network.getNetworkType(), NgnNetworkType_None);
    EXPECT_FALSE(network.isReachable());
  }
}

TEST_F(NetworkTest, HostNameRestartsTheWatchOnlyWhenStarted) {
  NgnNetworkService network;
  EXPECT_TRUE(network.getReachabilityHostName().has_value());
  network.setReachabilityHostName(std::string("sip.example"));
  // Before start() the name is only stored; no watch is made for it.
  EXPECT_EQ(made, 0);
  ASSERT_TRUE(network.start());
  EXPECT_EQ(made, 1);
  network.setReachabilityHostName(std::string("sip2.example"));
  EXPECT_EQ(made, 2);
  EXPECT_EQ(network.getReachabilityHostName(), "sip2.example");
  // Clearing the name on a running service makes no new watch, so the count stays at 2.
  network.setReachabilityHostName(std::nullopt);
  EXPECT_EQ(made, 2);

  // Only the newest watch reports (the replaced ones are gone).
  network.setReachabilityHostName(std::string("sip3.example"));
  current->setFlags(0);
  env.runUntilIdle();
  EXPECT_EQ(events, 1);
}

// The kernel's watch reads the flags at start but starts its thread at the
// main loop's next turn (a start that goes on to register makes no thread
// before the REGISTER); a watch dropped before that turn starts none.
TEST_F(PlatformTest, TheKernelWatchStartsItsThreadWhenTheMainLoopTurns) {
  env.echoLog(false);
  // The baseline is taken once the thread count has settled, so threads still ending from earlier
  // work do not upset the exact comparisons below.
  const size_t before = testsupport::settledThreadCount();
  {
    // Goes out of scope before the loop turns, so the thread start it left pending must be dropped
    // with it.
    NgnNetworkService dropped;
    if (!dropped.start()) GTEST_SKIP() << "no netlink here";
  }
  env.runUntilIdle();
  EXPECT_EQ(testsupport::threadCount(), before);
  {
    NgnNetworkService network;
    ASSERT_TRUE(network.start());
    EXPECT_EQ(testsupport::threadCount(), before);
    env.runUntilIdle();
    EXPECT_EQ(testsupport::threadCount(), before + 1);
  }
  // Read straight after the scope ends, with no turn of the loop, so the watch's thread must be
  // finished by the time the service's destructor returns.
  EXPECT_EQ(testsupport::threadCount(), before);
}

}  // namespace
