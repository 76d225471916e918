// The desktop's push channel: each line of the listener's stream that is a
// JSON object reaches the application as the payload dictionary; anything
// else is dropped without stopping the stream; the stand-in's listener
// hears only the user with the right secret.
#include "platform/desktop/PushChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::PushChannel;

// Context switches so far of this process's threads named `name`: a thread
// that sleeps until something happens switches once per wake-up.
long threadSwitches(const std::string& name) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string comm_name;
    std::getline(comm, comm_name);
    if (comm_name != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // Only the thread's own sleeps count: a busy machine preempting it is not a wake-up.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

TEST(PushChannelParseTest, OnlyJsonObjectsOfBoundedDepthArePayloads) {
  struct Case {
    std::string line;
    bool payload;
  } cases[] = {
      {R"({"aps":{"alert":{"loc-key":"tulvex_mcc"}},"meeting_id":"5000"})", true},
      {R"({})", true},
      {R"([1,2])", false},
      {R"("text")", false},
      {R"({"aps":)", false},
      {"not json", false},
      {std::string(33, '[') + std::string(33, ']'), false},
      {"{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}", true},
      {"{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}", false},
      {"{\"a\":\"" + std::string(PushChannel::kMaxLine, 'x') + "\"}", false},
  };
  for (const auto& c : cases) {
    std::string why;
    auto d = PushChannel::parsePayload(c.line, &why);
    EXPECT_EQ(d.has_value(), c.payload) << c.line.substr(0, 80) << " " << why;
    if (!c.payload) {
      EXPECT_FALSE(why.empty());
    }
  }
  auto d = PushChannel::parsePayload(R"({"aps":{"alert":{"loc-key":"tulvex_msg"}},"n":3})", nullptr);
  ASSERT_TRUE(d);
  platform::Value v(*d);
  EXPECT_EQ(v["aps"]["alert"]["loc-key"].asString(), "tulvex_msg");
  EXPECT_EQ(v["n"].asInteger(), 3);
}

class PushChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.addAccount({"0101", "alice", "secret", "Alice Archer", "", "127.0.0.1", "", ""});
    standin_.addAccount({"0102", "bob", "secret", "Bob Baker", "", "127.0.0.1", "", ""});
    ASSERT_TRUE(standin_.start());
  }
  PushChannel::Endpoint endpoint(const std::string& secret) {
    return {standin_.baseUrl() + "/push/listen.php", "id=0101&secret=" + secret};
  }
  bool until(const std::function<bool()>& condition, std::chrono::milliseconds within = 10s) {
    return testsupport::waitFor(
        [&] {
          env_.loop().runUntilIdle();
          return condition();
        },
        within, 10ms);
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  standin::OperatorStandin standin_;
};

TEST_F(PushChannelTest, PayloadsPushedToTheUserArriveInOrderAndBadLinesAreDropped) {
  std::vector<platform::Dictionary> got;
  PushChannel channel(endpoint(standin::md5Hex("secret")), [&](const platform::Dictionary& d) { got.push_back(d); });
  ASSERT_TRUE(until([&] { return standin_.pushListeners("0101") == 1; }));
  EXPECT_EQ(standin_.push("0102", standin::Json{{"for", "bob"}}), 0);
  EXPECT_EQ(standin_.push("0101", standin::Json{{"aps", {{"alert", {{"loc-key", "tulvex_msg"}}}}}}), 1);
  EXPECT_EQ(standin_.push("0101", standin::Json{{"seq", 2}}), 1);
  ASSERT_TRUE(until([&] { return got.size() == 2; }));
  EXPECT_EQ(platform::Value(got[0])["aps"]["alert"]["loc-key"].asString(), "tulvex_msg");
  EXPECT_EQ(platform::Value(got[1])["seq"].asInteger(), 2);
}

// A listening channel sleeps between lines (a speed check or a short poll
// wakes it every second or more often) and still hands a payload over at once.
TEST_F(PushChannelTest, AQuietStreamLetsTheReaderSleep) {
  std::vector<platform::Dictionary> got;
  PushChannel channel(endpoint(standin::md5Hex("secret")), [&](const platform::Dictionary& d) { got.push_back(d); });
  ASSERT_TRUE(until([&] { return standin_.pushListeners("0101") == 1; }));
  long before = threadSwitches("push-channel");
  ASSERT_GT(before, 0) << "no push-channel thread found";
  std::this_thread::sleep_for(2500ms);
  EXPECT_LE(threadSwitches("push-channel") - before, 2) << "the quiet stream's reader is polling";
  auto pushed = std::chrono::steady_clock::now();
  EXPECT_EQ(standin_.push("0101", standin::Json{{"seq", 1}}), 1);
  ASSERT_TRUE(until([&] { return got.size() == 1; }));
  EXPECT_LT(std::chrono::steady_clock::now() - pushed, 2s);
}

// The web service started again: pushes sent before the channel has found
// it again reach the channel once it is back, in order, the same one twice
// once.
TEST_F(PushChannelTest, PushesSentWhileTheChannelIsAwayArriveWhenItIsBack) {
  std::vector<platform::Dictionary> got;
  PushChannel channel(endpoint(standin::md5Hex("secret")), [&](const platform::Dictionary& d) { got.push_back(d); });
  ASSERT_TRUE(until([&] { return standin_.pushListeners("0101") == 1; }));
  standin::OperatorStandin::Options same;
  same.port = standin_.port();
  standin_.stop();
  standin::OperatorStandin again;
  again.addAccount({"0101", "alice", "secret", "Alice Archer", "", "127.0.0.1", "", ""});
  ASSERT_TRUE(again.start(same));
  const standin::Json meeting{{"aps", {{"alert", {{"loc-key", "tulvex_mcc"}}}}}, {"meeting_id", "5001"}};
  const standin::Json contact{{"aps", {{"alert", {{"loc-key", "tulvex_contact"}}}}}};
  EXPECT_EQ(again.push("0101", meeting), 0);
  EXPECT_EQ(again.push("0101", contact), 0);
  EXPECT_EQ(again.push("0101", contact), 0);
  ASSERT_TRUE(until([&] { return got.size() >= 2; })) << "nothing came after the channel was back";
  EXPECT_FALSE(until([&] { return got.size() > 2 || again.pushListeners("0101") == 0; }, 1s));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(platform::Value(got[0])["meeting_id"].asString(), "5001");
  EXPECT_EQ(platform::Value(got[1])["aps"]["alert"]["loc-key"].asString(), "tulvex_contact");
  // Back, it takes pushes as they come again.
  EXPECT_EQ(again.push("0101", standin::Json{{"seq", 3}}), 1);
  ASSERT_TRUE(until([&] { return got.size() == 3; }));
  again.stop();
}

TEST_F(PushChannelTest, AWrongSecretIsNotListenedTo) {
  std::vector<platform::Dictionary> got;
  PushChannel channel(endpoint("0123456789abcdef0123456789abcdef"),
                      [&](const platform::Dictionary& d) { got.push_back(d); });
  ASSERT_TRUE(until([&] { return !standin_.requestsTo("/push/listen.php").empty(); }));
  EXPECT_EQ(standin_.pushListeners("0101"), 0);
  EXPECT_EQ(standin_.push("0101", standin::Json{{"seq", 1}}), 0);
}

}  // namespace
