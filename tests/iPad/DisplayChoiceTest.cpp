// Window or headless: the choice from options and environment, and the main
// job opening its window on a private X server and closing it on SIGTERM.
#include "iPad/DisplayChoice.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/ui/display/XServer.h"
#include "tests/support/WaitFor.h"

namespace {

using app::DisplayMode;

TEST(DisplayChoiceTest, OptionsWinOverTheEnvironment) {
  struct Case {
    std::optional<DisplayMode> forced;
    const char* display;
    const char* wayland;
    DisplayMode want;
  } cases[] = {
      {std::nullopt, ":0", nullptr, DisplayMode::Window},
      {std::nullopt, nullptr, "wayland-0", DisplayMode::Window},
      {std::nullopt, nullptr, nullptr, DisplayMode::Headless},
      {std::nullopt, "", "", DisplayMode::Headless},  // set but empty names no display
      {DisplayMode::Headless, ":0", "wayland-0", DisplayMode::Headless},
      {DisplayMode::Window, nullptr, nullptr, DisplayMode::Window},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::chooseDisplayMode(c.forced, c.display, c.wayland), c.want)
        << (c.display ? c.display : "(unset)") << " " << (c.wayland ? c.wayland : "(unset)");
}

TEST(DisplayChoiceTest, TakesItsOwnOptionsOnlyAndTheLastWins) {
  std::vector<std::string> words{"itulvex", "--window", "--user", "1001", "--headless", "--verbose"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = int(words.size());
  EXPECT_EQ(app::takeDisplayOption(argc, argv.data()), DisplayMode::Headless);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "--user");
  EXPECT_STREQ(argv[2], "1001");
  EXPECT_STREQ(argv[3], "--verbose");
  EXPECT_EQ(argv[4], nullptr);

  int none = 2;
  char* plain[] = {words[0].data(), words[2].data(), nullptr};
  EXPECT_EQ(app::takeDisplayOption(none, plain), std::nullopt);
  EXPECT_EQ(none, 2);
}

// Runs the client with `args`; its standard output comes through `out`.
pid_t startClient(const std::vector<std::string>& args, int* out) {
  // What this test checks is the window's life; the application's own leak
  // checks belong to the main job's tests.
  std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(ITULVEX_BINARY)};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  *out = fds[0];
  return pid;
}

// Reads until `text` shows (empty: until the end of output) or `limit`
// passes; returns everything read.
std::string readUntil(int fd, const std::string& text, std::chrono::seconds limit) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + limit;
  while ((text.empty() || got.find(text) == std::string::npos) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

TEST(DisplayChoiceTest, MainJobShowsItsWindowUntilTerminated) {
  std::string why;
  auto server = displaytest::XServer::start(&why);  // DISPLAY now names it
  if (!server) GTEST_SKIP() << why;
  if (!displaytest::XServer::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  char pattern[] = "/tmp/itulvex-window-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string home = pattern;

  int out = -1;
  pid_t pid = startClient({"--home", home}, &out);
  ASSERT_GT(pid, 0);
  std::string text = readUntil(out, "window open", std::chrono::seconds(60));
  EXPECT_NE(text.find("window open"), std::string::npos) << text;
  EXPECT_TRUE(server->xdotool({"search", "--name", "^iTulvex$"}));

  kill(pid, SIGTERM);
  // Everything up to the end, so the client never blocks on a full pipe.
  text += readUntil(out, "", std::chrono::seconds(30));
  int status = 0;
  // The output ends as the process does; reaping it may take a moment more.
  if (!testsupport::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(30))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the client did not end within 30 s of SIGTERM";
  }
  close(out);
  std::filesystem::remove_all(home);
  EXPECT_NE(text.find("engine stopped"), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
}

}  // namespace
