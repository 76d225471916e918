#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

using ::testing::ElementsAre;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSink([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(l);
    });
  }
  void TearDown() override { setSink({}); }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(LogTest, StackFormsAndPlainLines) {
  stackInfo("stack started");
  stackError("tsip_transport_send", "tsip_transport.c", 412, "Failed to send");
  stackWarn("tdav_session_av_init", "tdav_session_av.c", 90, "no codec");
  linef("Profile: %s\n", "alice");
  line("plain");
  EXPECT_THAT(lines, ElementsAre("*INFO: stack started",
                                 "***ERROR: function: tsip_transport_send",
                                 "file: tsip_transport.c", "line: 412", "MSG: Failed to send",
                                 "**WARN: function: tdav_session_av_init", "file: tdav_session_av.c",
                                 "line: 90", "MSG: no codec", "Profile: alice", "plain"));
  EXPECT_EQ(formatStackError("f", "x.c", 1, "m"), "***ERROR: function: f\nfile: x.c\nline: 1\nMSG: m");
}

TEST_F(LogTest, ReportsFromThreadsAreNotInterleaved) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) stackError("fn" + std::to_string(t), "f.c", t, "m");
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), 4u * 50 * 4);
  for (size_t i = 0; i < lines.size(); i += 4) {
    ASSERT_EQ(lines[i].rfind("***ERROR: function: fn", 0), 0u);
    std::string t = lines[i].substr(lines[i].size() - 1);
    EXPECT_EQ(lines[i + 2], "line: " + t);
  }
}

}  // namespace
}  // namespace platform::log
