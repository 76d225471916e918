// The user hears of the registration as the registrar's 200 arrives, not
// after the screens are laid out and the fonts loaded: the main job reaches
// kamailio through a relay in this test, which notes when the 200 for the
// REGISTER passes on to the client, and the client's output is read through
// a pipe, each line stamped as it comes. The bound is this machine's own
// price of loading the fonts (timed in this process, the way the client
// loads them): a line held behind the screens costs that and their layout
// on top, while one printed as the 200 is delivered costs a hand-over
// between two threads. A fault holds the line every time, a loaded machine
// only now and then: the best of a few starts is judged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/Font.h"
#include "tests/platform/ui/display/XServer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/LossyRelay.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using testsupport::RelayDirection;

// An ASan build on a loaded machine starts in seconds.
constexpr auto kRegisteredBound = 60s;
constexpr int kStarts = 3;
// Below this, the fonts' price says little: the bound is never tighter.
constexpr Millis kFloor{25};

// The client with its output (standard output and error) on a pipe that a
// thread reads, each line stamped when it arrived. Killed on destruction
// while still running, and with the test process. Test thread only, but
// for the reader it owns.
class TimedClient {
 public:
  TimedClient(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> environment = extraEnvironment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    std::vector<std::string> words{ITULVEX_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDONLY);
      if (null < 0) _exit(127);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      return;
    }
    reader_ = std::thread([this, fd = out[0]] { read(fd); });
  }
  ~TimedClient() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  TimedClient(const TimedClient&) = delete;
  TimedClient& operator=(const TimedClient&) = delete;

  bool started() const { return pid_ > 0; }
  // When a line holding `text` arrived.
  std::optional<Clock::time_point> when(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [at, line] : lines_)
      if (line.find(text) != std::string::npos) return at;
    return std::nullopt;
  }
  std::string output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& entry : lines_) all += entry.second + "\n";
    return all + partial_;
  }

 private:
  void read(int fd) {
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      partial_.append(buffer, size_t(got));
      for (size_t end; (end = partial_.find('\n')) != std::string::npos; partial_.erase(0, end + 1))
        lines_.emplace_back(now, partial_.substr(0, end));
    }
    close(fd);
  }

  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  std::string partial_;
};

// This machine's price of loading the fonts, as the client's font loader
// pays it: the first measure of the two system faces.
Millis fontsPrice() {
  Clock::time_point start = Clock::now();
  platform::ui::measureText("Xg", platform::ui::Font::system(17));
  platform::ui::measureText("Xg", platform::ui::Font::boldSystem(17));
  return Clock::now() - start;
}

class RegisteredPromptlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    char pattern[] = "/tmp/itulvex-registered-promptly-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    registrar_ = stacktest::KamailioPeer::start({}, &error);
    ASSERT_NE(registrar_, nullptr) << error;
  }

  void TearDown() override {
    relay_.reset();
    registrar_.reset();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  std::optional<Clock::time_point> answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

  // A start of the client as alice, its REGISTER
  // through the relay; the 200's stamp is cleared for it.
  std::unique_ptr<TimedClient> startClient(const std::vector<std::string>& more,
                                           const std::vector<std::string>& environment) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answered_.reset();
    }
    // A relay of its own: a relay learns its client's port from the first datagram.
    std::string error;
    relay_ = testsupport::LossyRelay::start(registrar_->port(), 1, 1, &error);
    if (!relay_) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    // Only watches: the 200 for the REGISTER is stamped as it is sent on.
    relay_->setRewrite([this](RelayDirection direction, std::string& datagram) {
      if (direction != RelayDirection::kDown) return;
      if (datagram.rfind("SIP/2.0 200", 0) != 0 || testsupport::sipCSeqMethod(datagram) != "REGISTER") return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!answered_) answered_ = Clock::now();
    });
    // One home for every start: from the second on an existing one, as a
    // person starts the client.
    std::string home = dir_ + "/home";
    std::filesystem::create_directories(home);
    std::vector<std::string> args{"--home", home, "--realm", "127.0.0.1", "--user", "alice", "--proxy",
                                  "127.0.0.1:" + std::to_string(relay_->clientPort()), "--transport", "udp"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<std::string> env{"ITULVEX_PASSWORD=secret"};
    env.insert(env.end(), environment.begin(), environment.end());
    return std::make_unique<TimedClient>(args, env);
  }

  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<testsupport::LossyRelay> relay_;
  std::string dir_;
  std::mutex mutex_;
  std::optional<Clock::time_point> answered_;
};

TEST_F(RegisteredPromptlyTest, MainJobPrintsRegisteredAsTheRegistrarsAnswerArrives) {
  std::optional<Millis> best;
  std::string runs;
  for (int n = 0; n < kStarts; ++n) {
    auto client = startClient({}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_TRUE(client && client->started());
    std::optional<Clock::time_point> said;
    ASSERT_TRUE(testsupport::waitFor([&] { return (said = client->when("iTulvex: registered (")).has_value(); },
                                     kRegisteredBound))
        << client->output() << "\nkamailio:\n"
        << registrar_->log();
    auto answer = answered();
    ASSERT_TRUE(answer) << "no 200 for a REGISTER passed the relay";
    Millis late = *said - *answer;
    runs += " " + std::to_string(late.count());
    if (!best || late < *best) best = late;
  }
  Millis bound = std::max(kFloor, fontsPrice());
  std::printf("registered line after the 200, ms:%s; bound %.1f ms\n", runs.c_str(), bound.count());
  EXPECT_LT(*best, bound) << "the \"registered\" line waits for the screens (ms after the 200:" << runs << ")";
}

// In a window the status band says "Registered as alice" once the 200 came
// (the display writes what each frame shows into the view list). How long
// after the 200 is printed: the window's first frames cost several times
// the fonts' price on a loaded machine, too much and too varied for a bound
// here; tools/desktop-bench compares the window's start with other clients.
TEST_F(RegisteredPromptlyTest, WindowDrawsRegisteredAsTheRegistrarsAnswerArrives) {
  std::string why;
  auto server = displaytest::XServer::start(&why);  // DISPLAY now names it
  if (!server) GTEST_SKIP() << why;
  std::string views = dir_ + "/views.txt";
  std::optional<Millis> best;
  std::string runs;
  for (int n = 0; n < kStarts; ++n) {
    std::filesystem::remove(views);
    auto client = startClient({"--window"}, {"ITULVEX_VIEW_LIST=" + views, "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(client && client->started());
    std::optional<Clock::time_point> drawn;
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
          std::ifstream in(views);
          std::stringstream text;
          text << in.rdbuf();
          if (text.str().find("text=\"Registered as alice\"") == std::string::npos) return false;
          drawn = Clock::now();
          return true;
        },
        kRegisteredBound))
        << client->output();
    auto answer = answered();
    ASSERT_TRUE(answer) << "no 200 for a REGISTER passed the relay";
    Millis late = *drawn - *answer;
    runs += " " + std::to_string(late.count());
    if (!best || late < *best) best = late;
  }
  std::printf("status drawn registered after the 200, ms:%s (best %.1f)\n", runs.c_str(), best->count());
}

}  // namespace
