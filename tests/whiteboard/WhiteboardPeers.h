// Shared set-up of the whiteboard's peer tests: the operator stand-in (group
// service and synchronisation data) and the whiteboard relay on free
// loopback ports, a platform with a virtual main loop, and helpers to run
// the main loop while waiting for the peers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tests/whiteboard/WhiteboardFakes.h"
#include "tools/operator-standin/OperatorStandin.h"
#include "tools/wb-relay/WbRelay.h"
#include "whiteboard/WhiteboardSession.h"

namespace wbtest {

inline constexpr const char* kGroup = "g1";
inline constexpr const char* kGroupPass = "pw";

// One board: its event log, canvas, view and session.
struct Board {
  explicit Board(const std::string& user) : session(canvas, view) { session.userName = user; }
  EventLog log;
  RecordingCanvas canvas{log};
  RecordingView view{log};
  WhiteboardSession session;
};

class WhiteboardPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin.start());
    std::string host = standin.hostPort();
    NgnWebServiceEnvironment environment;
    environment.whiteboardHost = [host] { return host; };
    NgnWebServiceUtils::setEnvironment(environment);
  }
  void TearDown() override {
    boards.clear();
    relay->stop();
    standin.stop();
    NgnWebServiceUtils::resetEnvironment();
  }

  bool startRelay(wbrelay::WbRelay::Options options = {}) {
    options.groups[kGroup] = kGroupPass;
    options.syncUrl = standin.syncUrl(kGroup);
    return relay->start(options);
  }

  // A board of `user` on the relay, connecting (the screen has loaded).
  Board& open(const std::string& user, int port = 0) {
    boards.push_back(std::make_unique<Board>(user));
    Board& b = *boards.back();
    b.session.server = "127.0.0.1";
    b.session.port = port ? port : relay->port();
    b.session.group = kGroup;
    b.session.groupPass = kGroupPass;
    b.session.initWB();
    return b;
  }

  // Runs the main loop's ready jobs (never moving the virtual clock) until
  // `cond` holds or the bound passes.
  template <typename F>
  bool pump(F cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return cond();
        },
        limit);
  }

  bool inSession(Board& b) {
    return pump([&] { return b.session.isConnected() && b.session.wbStatus() == DorvuZMQ::kInSession; });
  }

  platform::test::PlatformTestEnv env;
  standin::OperatorStandin standin;
  // A relay starts once; freshRelay gives the next case a new one.
  void freshRelay() {
    boards.clear();
    relay->stop();
    relay = std::make_unique<wbrelay::WbRelay>();
  }
  std::unique_ptr<wbrelay::WbRelay> relay = std::make_unique<wbrelay::WbRelay>();
  std::vector<std::unique_ptr<Board>> boards;
};

// A relayed frame of `sender` carrying `command`.
inline std::string frame(const std::string& sender, const std::string& command, int sequence = 5) {
  return "frame>" + std::to_string(sequence) + ">" + sender + ">7>" + command + "\x03\x04";
}

}  // namespace wbtest
