// The operator_standin program as tools start it: it prints its address,
// serves the accounts given on the command line (and the company directory)
// and ends on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/services/impl/OAuthHelper.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

// The program started with `args`; its address, or empty (with the child
// reaped) when it printed none.
struct Program {
  pid_t pid = -1;
  FILE* lines = nullptr;
  std::string base;

  explicit Program(std::vector<std::string> args) {
    const std::string program = std::string(ITULVEX_BINARY_DIR) + "/bin/operator_standin";
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    lines = fdopen(out[0], "r");
    char line[256] = {0};
    if (!fgets(line, sizeof line, lines)) return;
    std::string text = line;
    auto at = text.find("http://");
    if (at != std::string::npos) base = text.substr(at, text.find_first_of("\r\n", at) - at);
  }

  // SIGTERM; the exit status, or -1 when it did not end.
  int stop() {
    kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    testsupport::waitFor(
        [&] {
          done = waitpid(pid, &status, WNOHANG);
          return done != 0;
        },
        5s, 10ms);
    if (lines) fclose(lines);
    lines = nullptr;
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Program() {
    if (lines) stop();
  }
};

TEST(StandinProgram, ServesTheGivenAccountAndStopsOnSigterm) {
  Program p({"--port", "0", "--verify-code", "Q7w2e", "--account", "01009:dora:pw1:sip.dora.test"});
  ASSERT_FALSE(p.base.empty()) << "no address printed";

  OAuthHelper oauth(p.base);
  EXPECT_TRUE(oauth.requireVerifyCodeImage().has_value());
  platform::Value record = oauth.auth("dora", "pw1", "q7w2e");
  ASSERT_TRUE(record.isDictionary()) << "lastError " << oauth.lastError();
  EXPECT_EQ(record["sip_svr"].asString(), "sip.dora.test");
  EXPECT_EQ(record["zevri_id"].asString(), "01009");
  EXPECT_TRUE(oauth.auth("dora", "wrong", "q7w2e").isNull());
  EXPECT_EQ(oauth.lastError(), 400);
  EXPECT_EQ(p.stop(), 0) << "operator_standin did not stop on SIGTERM with status 0";
}

// The company directory as the peers serve it: the top group with the
// accounts no department holds, and below it departments (one below
// another), each with its members, served as their accounts are.
TEST(StandinProgram, ServesACompanyTreeWithDepartments) {
  Program p({"--port", "0", "--account", "01009:dora:pw1:sip.test:Dora Dent", "--account",
             "01010:eve:pw2:sip.test:Eve Eckert", "--account", "01011:fay:pw3:sip.test:Fay Frost", "--account",
             "01012:gus:pw4:sip.test:Gus Grant", "--company", "Acme", "--department", "Labs:01010",
             "--department", "Labs/QA:01011", "--department", "Sales:01012"});
  ASSERT_FALSE(p.base.empty()) << "no address printed";
  std::string hostPort = p.base.substr(std::string("http://").size());
  NgnWebServiceEnvironment env;
  env.ownId = [] { return std::string("01009"); };
  env.passwordDigest = [] { return NgnStringUtils::md5("pw1"); };
  env.webUrl = [hostPort](const std::string& path) { return "http://" + hostPort + path; };
  NgnWebServiceUtils::setEnvironment(env);

  NgnWebReply tree = NgnWebServiceUtils::getCUGUserGoupTree();
  ASSERT_EQ(NgnWebServiceUtils::checkResult(tree), 0);
  // (group id, name, parent id) depth first, as the client walks it.
  std::vector<std::string> rows;
  std::function<void(const platform::Value&, const std::string&)> walk = [&](const platform::Value& groups,
                                                                            const std::string& parent) {
    for (size_t i = 0; i < groups.size(); ++i) {
      std::string id = std::to_string(groups[i]["group_id"].asInteger());
      rows.push_back(id + " " + groups[i]["group_name"].asString() + " " + parent);
      walk(groups[i]["sub_group"], id);
    }
  };
  walk(tree["group"], "Root");
  EXPECT_EQ(rows, (std::vector<std::string>{"1 Acme Root", "2 Labs 1", "3 QA 2", "4 Sales 1"}));

  auto names = [](const std::string& group) {
    std::vector<std::string> out;
    NgnWebReply users = NgnWebServiceUtils::getCUGGoupUser(group)["group_users"];
    for (size_t i = 0; i < users.size(); ++i)
      out.push_back(users[i]["user_id"].asString() + " " + users[i]["user_name"].asString() + " " +
                    users[i]["accountName"].asString());
    return out;
  };
  EXPECT_EQ(names("1"), std::vector<std::string>{"01009 Dora Dent dora"});
  EXPECT_EQ(names("2"), std::vector<std::string>{"01010 Eve Eckert eve"});
  EXPECT_EQ(names("3"), std::vector<std::string>{"01011 Fay Frost fay"});
  EXPECT_EQ(names("4"), std::vector<std::string>{"01012 Gus Grant gus"});
  NgnWebServiceUtils::resetEnvironment();
  EXPECT_EQ(p.stop(), 0);

  // A department without the company is refused.
  Program lone({"--port", "0", "--department", "Labs:01010"});
  EXPECT_TRUE(lone.base.empty());
  EXPECT_EQ(lone.stop(), 2);
}

}  // namespace
