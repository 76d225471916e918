// The operator_standin program as tools start it: it prints its address,
// serves the accounts given on the command line and ends on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/services/impl/OAuthHelper.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

TEST(StandinProgram, ServesTheGivenAccountAndStopsOnSigterm) {
  const std::string program = std::string(ITULVEX_BINARY_DIR) + "/bin/operator_standin";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "--port", "0", "--verify-code", "Q7w2e", "--account",
          "01009:dora:pw1:sip.dora.test", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char line[256] = {0};
  ASSERT_TRUE(fgets(line, sizeof line, lines)) << "no address printed";
  std::string text = line;
  auto at = text.find("http://");
  ASSERT_NE(at, std::string::npos) << text;
  std::string base = text.substr(at, text.find_first_of("\r\n", at) - at);

  OAuthHelper oauth(base);
  EXPECT_TRUE(oauth.requireVerifyCodeImage().has_value());
  platform::Value record = oauth.auth("dora", "pw1", "q7w2e");
  ASSERT_TRUE(record.isDictionary()) << "lastError " << oauth.lastError();
  EXPECT_EQ(record["sip_svr"].asString(), "sip.dora.test");
  EXPECT_EQ(record["zevri_id"].asString(), "01009");
  EXPECT_TRUE(oauth.auth("dora", "wrong", "q7w2e").isNull());
  EXPECT_EQ(oauth.lastError(), 400);

  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  testsupport::waitFor(
      [&] {
        done = waitpid(pid, &status, WNOHANG);
        return done != 0;
      },
      5s, 10ms);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "operator_standin did not stop on SIGTERM";
  }
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(lines);
}

}  // namespace
