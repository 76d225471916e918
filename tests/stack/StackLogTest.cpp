// Where the stack's own lines go: to the debug callback a stack installs,
// and without one to the process's log (which the program sends to its log
// file), never straight to the terminal.
#include "stack/sip/StackLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Log.h"

namespace {

TEST(StackLog, WithoutAListenerAWarningGoesToTheProcesssLog) {
  std::vector<std::string> logged;
  platform::log::setSink([&](std::string_view line) { logged.emplace_back(line); });
  stack::setDebugCallback({});
  ::testing::internal::CaptureStderr();
  stack::logWarn("announce", "ProxyPlugins.cpp", 101, "OnPluginCreated(%d,%d) failed", 1, 0);
  std::string terminal = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(terminal, "");
  EXPECT_EQ(logged, (std::vector<std::string>{"**WARN: function: announce", "file: ProxyPlugins.cpp", "line: 101",
                                              "MSG: OnPluginCreated(1,0) failed"}));

  // A stack listening takes it instead.
  logged.clear();
  std::string heard;
  stack::setDebugCallback([&](stack::LogKind, const std::string& text) { heard += text; });
  stack::logWarn("announce", "ProxyPlugins.cpp", 101, "again");
  stack::setDebugCallback({});
  platform::log::setSink({});
  EXPECT_TRUE(logged.empty());
  EXPECT_NE(heard.find("MSG: again"), std::string::npos) << heard;
}

}  // namespace
