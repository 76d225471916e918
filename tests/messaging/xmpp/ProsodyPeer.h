// A throw-away prosody on loopback for the chat-service peer tests, with the
// "service.sip" component beside it. Started by the constructor (users given
// as "name:password"), stopped by the destructor even when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace xmpptest {

inline int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

class ProsodyPeer {
 public:
  explicit ProsodyPeer(const std::vector<std::string>& users) {
    std::string pattern = (std::filesystem::temp_directory_path() / "itulvex-prosody-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot create a temporary folder";
      return;
    }
    dir_ = pattern;
    // The ports are free when picked but another process may take one
    // before prosody binds it: then prosody is started again on others.
    std::string failures;
    for (int attempt = 0; attempt < 4 && !started_; ++attempt) {
      c2sPort_ = freeLoopbackPort();
      do {
        componentPort_ = freeLoopbackPort();
      } while (componentPort_ == c2sPort_);
      std::string cmd =
          script() + " start " + dir_.string() + " " + std::to_string(c2sPort_) + " " + std::to_string(componentPort_);
      for (const auto& u : users) cmd += " " + u;
      cmd += " > " + (dir_ / "start.out").string() + " 2>&1";
      started_ = std::system(cmd.c_str()) == 0;
      if (!started_) failures += readFile(dir_ / "start.out");
    }
    if (!started_) {
      ADD_FAILURE() << "prosody did not start: " << failures;
      return;
    }
    startComponent();
  }

  ~ProsodyPeer() {
    stopComponent();
    stop();
    if (!std::getenv("ITULVEX_KEEP_TEST_DIR")) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  bool started() const { return started_; }
  int port() const { return c2sPort_; }
  // Where components connect, and their secret (every component's).
  int componentPort() const { return componentPort_; }
  std::string componentSecret() const {
    std::string secret = readFile(dir_ / "component.secret");
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    return secret;
  }
  std::filesystem::path caFile() const { return dir_ / "certs" / "ca.crt"; }
  const std::filesystem::path& dir() const { return dir_; }

  void stop() {
    if (!dir_.empty()) std::system((script() + " stop " + dir_.string() + " >/dev/null 2>&1").c_str());
  }
  bool restart() { return std::system((script() + " restart " + dir_.string() + " >/dev/null 2>&1").c_str()) == 0; }
  // Sends `sig` to prosody (SIGSTOP freezes it with its sockets open,
  // SIGCONT wakes it); false when it is not running.
  bool signal(int sig) const {
    std::ifstream in(dir_ / "prosody.launch.pid");
    pid_t pid = 0;
    return (in >> pid) && pid > 0 && ::kill(pid, sig) == 0;
  }

  // The requests the component has seen, one JSON object each.
  std::vector<nlohmann::json> componentEvents() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "component.log");
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  std::vector<nlohmann::json> componentEvents(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (auto& j : componentEvents()) {
      if (j.value("event", "") == event) out.push_back(j);
    }
    return out;
  }
  std::string serverLog() const { return readFile(dir_ / "prosody.log"); }

 private:
  static std::string script() { return std::string(ITULVEX_SOURCE_DIR) + "/tools/xmpp/prosody-peer"; }

  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void startComponent() {
    std::string binary = std::string(ITULVEX_BINARY_DIR) + "/bin/tulvex-service-component";
    std::string secret = readFile(dir_ / "component.secret");
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == ' ')) secret.pop_back();
    std::string port = std::to_string(componentPort_);
    std::string log = (dir_ / "component.log").string();
    std::vector<std::string> args = {binary, "--port", port, "--secret", secret, "--log", log};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its output goes to a file: an inherited stdout would keep the test's
    // pipe open after the test.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (dir_ / "component.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int rc = ::posix_spawn(&componentPid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << binary;
      componentPid_ = 0;
      return;
    }
    // Up when it has logged in to the server. A loaded machine (the whole
    // suite runs in parallel) can take prosody a while to accept it.
    testsupport::waitFor([&] { return !componentEvents("online").empty(); }, std::chrono::seconds(30),
                         std::chrono::milliseconds(50));  // each look reads the component's log
    if (componentEvents("online").empty()) ADD_FAILURE() << "the service component did not come online";
  }

  void stopComponent() {
    if (componentPid_ <= 0) return;
    ::kill(componentPid_, SIGTERM);
    int status = 0;
    testsupport::waitFor([&] { return ::waitpid(componentPid_, &status, WNOHANG) != 0; }, std::chrono::seconds(1),
                         std::chrono::milliseconds(20));
    if (::waitpid(componentPid_, &status, WNOHANG) == 0) {
      ::kill(componentPid_, SIGKILL);
      ::waitpid(componentPid_, &status, 0);
    }
    componentPid_ = 0;
  }

  std::filesystem::path dir_;
  int c2sPort_ = 0;
  int componentPort_ = 0;
  bool started_ = false;
  pid_t componentPid_ = 0;
};

}  // namespace xmpptest
