// The run script's peers as a whiteboard opened from the running client finds
// them: tools/run-peers starts kamailio, the operator stand-in and the
// whiteboard relay; the stand-in's group service (the registration's "sws"
// host) opens a call's group on the relay, whose synchronisation data comes
// from the stand-in, and two members of that group draw together.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/WhiteboardCommands.h"

extern char** environ;

namespace {

using namespace wbtest;

class RunPeersWhiteboard : public ::testing::Test {
 protected:
  void TearDown() override {
    boards.clear();
    NgnWebServiceUtils::resetEnvironment();
    if (pid > 0) {
      ::kill(pid, SIGTERM);  // the script forwards it and stops its peers
      int status = 0;
      bool ended = testsupport::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                        std::chrono::seconds(40), std::chrono::milliseconds(50));
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      EXPECT_TRUE(ended) << output();
    }
  }

  // Starts the script with the client staying registered.
  bool start() {
    log = env.root() / "run-peers.log";
    std::string command = "PEER_LIFETIME=60 DISPLAY= WAYLAND_DISPLAY= exec " ITULVEX_SOURCE_DIR
                          "/tools/run-peers " ITULVEX_BINARY_DIR "/bin --picture " +
                          (env.root() / "main.png").string() + " >" + log.string() + " 2>&1 </dev/null";
    const char* argv[] = {"bash", "-c", command.c_str(), nullptr};
    return ::posix_spawn(&pid, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
  }

  std::string output() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  template <typename F>
  bool pump(F cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return testsupport::waitFor(
        [&] {
          env.runUntilIdle();
          return cond();
        },
        limit);
  }

  platform::test::PlatformTestEnv env;
  std::filesystem::path log;
  pid_t pid = -1;
  std::vector<std::unique_ptr<Board>> boards;
};

TEST_F(RunPeersWhiteboard, AGroupOpenedThroughTheGroupServiceIsServedByTheRelay) {
  if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
  ASSERT_TRUE(start());
  // "run-peers: whiteboard server on 127.0.0.1:P (group service on HOST:PORT)"
  const std::string kLine = "run-peers: whiteboard server on 127.0.0.1:";
  int relayPort = 0;
  std::string groupService, text;
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        text = output();
        auto at = text.find(kLine);
        if (at == std::string::npos || text.find("iTulvex: registered") == std::string::npos) return false;
        std::string rest = text.substr(at + kLine.size(), text.find('\n', at) - at - kLine.size());
        relayPort = std::atoi(rest.c_str());
        auto open = rest.find("(group service on "), close = rest.find(')');
        if (open == std::string::npos || close == std::string::npos) return false;
        groupService = rest.substr(open + 18, close - open - 18);
        return relayPort > 0;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100)))
      << text;

  NgnWebServiceEnvironment environment;
  environment.whiteboardHost = [groupService] { return groupService; };
  environment.ownId = [] { return std::string("0555"); };
  NgnWebServiceUtils::setEnvironment(environment);

  // The account's own group (the connection panel's Connect) is on the relay too.
  auto own = NgnWebServiceUtils::requestWBGroup("alice", "secret");
  ASSERT_TRUE(own) << "no conference group for the account";
  EXPECT_EQ((*own)[0].string() ? *(*own)[0].string() : "", "127.0.0.1");
  EXPECT_EQ((*own)[1].asInteger(0), relayPort);

  // A call's group, as the call page asks for it.
  auto group = NgnWebServiceUtils::requestWhiteboardConfenceGroup("call-7");
  ASSERT_TRUE(group);
  ASSERT_EQ((*group)[1].asInteger(0), relayPort);
  for (const char* user : {"0555", "0666"}) {
    boards.push_back(std::make_unique<Board>(user));
    auto& s = boards.back()->session;
    s.server = *(*group)[0].string();
    s.port = static_cast<int>((*group)[1].asInteger(0));
    s.group = *(*group)[2].string();
    s.groupPass = *(*group)[3].string();
    s.initWB();
  }
  for (auto& b : boards) {
    ASSERT_TRUE(pump([&] { return b->session.isConnected() && b->session.wbStatus() == DorvuZMQ::kInSession; }))
        << "the group's synchronisation data is the stand-in's\n"
        << output();
    b->session.viewDidAppear();
  }
  Board& alice = *boards[0];
  Board& bob = *boards[1];
  alice.session.sendQueueMessage(
      wbcmd::synDrawLine(alice.session.place(), {"10.0", "20.0", "30.0", "40.0"}, WBColor::rgb(1, 0, 0), 3, 0));
  ASSERT_TRUE(pump([&] { return bob.log.count("line 10.0,20.0 30.0,40.0") == 1; }));

  // A wrong group password is refused (the group keeps the first one).
  boards.push_back(std::make_unique<Board>("0777"));
  auto& intruder = boards.back()->session;
  intruder.server = "127.0.0.1";
  intruder.port = relayPort;
  intruder.group = *(*group)[2].string();
  intruder.groupPass = "not-the-password";
  intruder.initWB();
  EXPECT_FALSE(pump([&] { return intruder.isConnected(); }, std::chrono::seconds(2)));
}

}  // namespace
