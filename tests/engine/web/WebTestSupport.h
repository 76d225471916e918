// Shared set-up of the web-service tests: an operator stand-in on a free
// loopback port with one account, and the client's environment pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace webtest {

inline standin::Account alice() {
  standin::Account a;
  a.id = "01001";
  a.accountName = "alice";
  a.password = "s3cret";
  a.name = "Alice";
  a.email = "alice@example.test";
  a.sipServer = "sip.example.test";
  a.token = "tok-01001";
  return a;
}

inline standin::Account bob() {
  standin::Account b;
  b.id = "01002";
  b.accountName = "bob";
  b.password = "pw";
  b.name = "Bob";
  return b;
}

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    standin_.addAccount(alice());
    standin_.addAccount(bob());
    useStandin();
  }
  void TearDown() override {
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
  }

  // The environment a signed-in alice has when the registration's X-Web
  // names the stand-in.
  void useStandin(std::string ownId = alice().id) {
    std::string xWeb = standin_.hostPort();
    std::string sws = standin_.hostPort();
    NgnWebServiceEnvironment env;
    env.ownId = [ownId] { return ownId; };
    env.passwordDigest = [] { return standin::md5Hex(alice().password); };
    env.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    env.whiteboardHost = [sws] { return sws; };
    NgnWebServiceUtils::setEnvironment(env);
  }

  standin::OperatorStandin standin_;
};

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/itulvex-web-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status.
inline int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace webtest
