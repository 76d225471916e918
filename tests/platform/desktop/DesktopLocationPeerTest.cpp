// The machine's position from the desktop's location service: a GeoClue
// stand-in on a private session bus gives its position; a bus without the
// service (and no system bus) gives the reason there is none, in words.
#include "platform/desktop/DesktopLocation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <tuple>
#include <string>

#include "platform/RunLoop.h"
#include "tests/support/DesktopBus.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::DesktopLocation;
using testsupport::DesktopBus;

// The bus addresses are environment variables of the whole process, so each test saves them first
// and puts them back afterwards.
class DesktopLocationPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
      const char* old = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so that
      // TearDown can unset it again.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    // Never the machine's own location service.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/itulvex-test-system-bus", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // The answer of one request on the desktop of `bus` (none: no session bus).
  std::pair<std::optional<DesktopLocation::Fix>, std::string> ask(const DesktopBus* bus) {
    std::string address = "unix:path=/nonexistent/itulvex-test-bus";
    // The value starts after the first equals sign, as an address has more of its own:
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/x gives unix:path=/x. With no bus, the path to nowhere
    // stays.
    for (const auto& entry : bus ? bus->environment() : std::vector<std::string>{})
      if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) address = entry.substr(entry.find('=') + 1);
    // Set before the location object exists, so it can't have picked up an earlier address.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    DesktopLocation location("itulvex", 10s);
    // The outer optional says whether an answer came, the inner whether it holds a position; a
    // refusal is an answer too.
    std::optional<std::pair<std::optional<DesktopLocation::Fix>, std::string>> answer;
    EXPECT_TRUE(location.locate([&](std::optional<DesktopLocation::Fix> fix, const std::string& why) {
      answer.emplace(fix, why);
    }));
    // The loop has not run since the first request, so that one is still open and this one must be
    // turned down.
    EXPECT_FALSE(location.locate([](std::optional<DesktopLocation::Fix>, const std::string&) {}))
        << "a second request while the first runs";
    EXPECT_TRUE(env_.loop().runUntil([&] { return answer.has_value(); }, platform::seconds(20)));
    // If the wait runs out, the caller gets a readable reason instead of an empty optional.
    return answer.value_or(std::make_pair(std::nullopt, std::string("no answer")));
  }

  // The bus answers in real time, so the loop has to run on the real clock.
  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopLocationPeerTest, ThePositionComesFromTheLocationServiceOrTheReasonWhyNot) {
  std::string why;
  auto withService = DesktopBus::start(env_.root().string() + "/with", DesktopBus::Position{52.520008, 13.404954}, &why);
  // A machine where no private bus starts skips the test. Once one has started, the second is
  // required to start as well.
  if (!withService) GTEST_SKIP() << why;
  auto [fix, reason] = ask(withService.get());
  ASSERT_TRUE(fix) << reason;
  EXPECT_DOUBLE_EQ(fix->latitude, 52.520008);
  EXPECT_DOUBLE_EQ(fix->longitude, 13.404954);
  EXPECT_EQ(fix->accuracy, 25);
  // One start, although ask() made two requests: the refused one didn't reach the service.
  EXPECT_EQ(withService->locationStarts(), 1);

  auto withoutService = DesktopBus::start(env_.root().string() + "/without", std::nullopt, &why);
  ASSERT_TRUE(withoutService) << why;
  std::tie(fix, reason) = ask(withoutService.get());
  EXPECT_FALSE(fix);
  EXPECT_NE(reason.find("no location service"), std::string::npos) << reason;

  // Without any session bus the reason must read the same as for a bus that lacks the service.
  std::tie(fix, reason) = ask(nullptr);
  EXPECT_FALSE(fix);
  EXPECT_NE(reason.find("no location service"), std::string::npos) << reason;
}

}  // namespace
