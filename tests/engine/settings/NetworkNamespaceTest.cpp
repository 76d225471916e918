// The kernel watch in a network namespace made for the test: a veth pair
// with an address and a default route; removing the route must post exactly
// one "NgnNetworkEventArgs_Name" and leave the network unreachable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/services/impl/NgnNetworkEventArgs.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "platform/NotificationCenter.h"
#include "platform/net/Reachability.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Creates the namespace and removes it (with its links) on every path out.
class TestNamespace {
 public:
  explicit TestNamespace(const std::string& tag) : name_("itv-settings-" + tag + std::to_string(getpid())) {
    sh("ip netns del " + name_);
    ok_ = sh("ip netns add " + name_) == 0;
  }
  ~TestNamespace() {
    if (ok_) sh("ip netns del " + name_);
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::string path() const { return "/run/netns/" + name_; }
  int exec(const std::string& command) const { return sh("ip netns exec " + name_ + " " + command); }

 private:
  std::string name_;
  bool ok_ = false;
};

TEST(NetworkNamespace, RemovingTheDefaultRoutePostsOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; skipped";
  TestNamespace ns("a");
  if (!ns.ok()) GTEST_SKIP() << "`ip netns add` is not permitted here; skipped";
  ASSERT_EQ(ns.exec("ip link add itv0 type veth peer name itv1"), 0);
  ASSERT_EQ(ns.exec("ip link set itv0 up"), 0);
  ASSERT_EQ(ns.exec("ip link set itv1 up"), 0);
  ASSERT_EQ(ns.exec("ip addr add 10.213.0.1/24 dev itv0"), 0);
  ASSERT_EQ(ns.exec("ip route add default via 10.213.0.2 dev itv0"), 0);

  platform::test::PlatformTestEnv env(platform::test::PlatformTestEnv::MainClock::Real);
  env.echoLog(false);
  std::string path = ns.path();
  platform::net::Reachability::setFactory([path](std::string* error) -> std::unique_ptr<platform::net::Reachability> {
    return platform::net::NetlinkReachability::create(path, error);
  });
  int events = 0;
  platform::NotificationCenter::defaultCenter().addObserver(&events, kNgnNetworkEventArgs_Name,
                                                            [&](const platform::Notification&) { ++events; });

  {
    NgnNetworkService network;
    ASSERT_TRUE(network.start());
    // The veth's carrier may settle just after the route was added.
    ASSERT_TRUE(env.runUntil([&] { return network.isReachable(); }, platform::seconds(5)));
    EXPECT_EQ(network.getNetworkType(), NgnNetworkType_WLAN);
    events = 0;

    ASSERT_EQ(ns.exec("ip route del default"), 0);
    ASSERT_TRUE(env.runUntil([&] { return events > 0; }, platform::seconds(5))) << "no event";
    // Give any duplicate a chance to arrive.
    env.runUntil([] { return false; }, platform::milliseconds(300));
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(network.isReachable());
    EXPECT_EQ(network.getNetworkType(), NgnNetworkType_WLAN);
  }
  platform::NotificationCenter::defaultCenter().removeObserver(&events);
  platform::net::Reachability::setFactory({});
}

// A default route over a mobile-broadband link (named like one) gives the
// mobile network type; a route without a gateway is direct.
TEST(NetworkNamespace, MobileLinkAndDirectRoute) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root; skipped";
  TestNamespace ns("b");
  if (!ns.ok()) GTEST_SKIP() << "`ip netns add` is not permitted here; skipped";
  ASSERT_EQ(ns.exec("ip link add wwan0 type veth peer name itv1"), 0);
  ASSERT_EQ(ns.exec("ip link set wwan0 up"), 0);
  ASSERT_EQ(ns.exec("ip link set itv1 up"), 0);
  ASSERT_EQ(ns.exec("ip route add default dev wwan0"), 0);

  platform::test::PlatformTestEnv env(platform::test::PlatformTestEnv::MainClock::Real);
  env.echoLog(false);
  std::string path = ns.path();
  platform::net::Reachability::setFactory([path](std::string* error) -> std::unique_ptr<platform::net::Reachability> {
    return platform::net::NetlinkReachability::create(path, error);
  });
  {
    NgnNetworkService network;
    ASSERT_TRUE(network.start());
    ASSERT_TRUE(env.runUntil([&] { return network.isReachable(); }, platform::seconds(5)));
    EXPECT_EQ(network.getNetworkType(), NgnNetworkType_WWAN);
    EXPECT_TRUE(network.getReachability() & NgnNetworkReachability_IsDirect);

    // Taking the link down makes the network unreachable.
    ASSERT_EQ(ns.exec("ip link set itv1 down"), 0);
    EXPECT_TRUE(env.runUntil([&] { return !network.isReachable(); }, platform::seconds(5)));
  }
  platform::net::Reachability::setFactory({});
}

}  // namespace
