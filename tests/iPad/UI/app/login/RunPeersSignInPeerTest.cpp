// The login screen against the peers a user gets from tools/run-peers
// (started alone with --peers-only): the service's users sign in with the
// ids README gives, typed with or without their leading "0", and a wrong
// password or a name that is no id is refused with the screen's alert, its
// title a text rather than a string key.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnContact.h"
#include "tests/iPad/UI/app/login/LoginFixture.h"

extern char** environ;

namespace {

using namespace logintest;

// The run script's peers for the whole suite; their addresses from the file
// the script writes.
class RunPeers {
 public:
  bool start(const std::filesystem::path& folder, std::string* why) {
    envFile_ = folder / "peers.env";
    log_ = folder / "run-peers.log";
    std::string command = "PEER_LIFETIME=120 exec " ITULVEX_SOURCE_DIR "/tools/run-peers --peers-only " +
                          envFile_.string() + " " ITULVEX_BINARY_DIR "/bin >" + log_.string() + " 2>&1 </dev/null";
    const char* argv[] = {"bash", "-c", command.c_str(), nullptr};
    if (::posix_spawn(&pid_, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      *why = "cannot start run-peers";
      return false;
    }
    // The peers' start: kamailio, the stand-in, prosody with its users.
    bool ready = testsupport::waitFor([&] { return output().find("run-peers: peers ready") != std::string::npos ||
                                                   ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                      std::chrono::seconds(60), std::chrono::milliseconds(100));
    if (!ready || !std::filesystem::exists(envFile_)) {
      *why = "the peers did not start:\n" + output();
      return false;
    }
    std::ifstream in(envFile_);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // the script stops its peers
    int status = 0;
    if (!testsupport::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30),
                              std::chrono::milliseconds(50))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path envFile_, log_;
  std::map<std::string, std::string> values_;
};

class RunPeersSignInPeerTest : public LoginTest {
 public:
  static void SetUpTestSuite() {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) {
      why_ = "kamailio is not installed";
      return;
    }
    folder_ = std::filesystem::temp_directory_path() / ("itulvex-run-peers-signin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    peers_ = new RunPeers;
    if (!peers_->start(folder_, &why_)) {
      peers_->stop();
      delete peers_;
      peers_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (peers_) peers_->stop();
    delete peers_;
    peers_ = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 protected:
  RunPeersSignInPeerTest() : LoginTest(Sip::Real) {}

  void SetUp() override {
    if (!peers_ && why_ == "kamailio is not installed") GTEST_SKIP() << why_;
    ASSERT_TRUE(peers_) << why_;
    LoginTest::SetUp();
    if (HasFatalFailure()) return;
    launch();
    ASSERT_TRUE(login().isShown());
  }
  void TearDown() override {
    // Without the peers the test ended before the engine was made.
    if (engine_) sip().stopStackSynchronously();
    LoginTest::TearDown();
  }

  // Types the account on the screen with the peers' registrar port in the
  // account's settings (the server field holds a host only) and signs in.
  void signIn(const std::string& user, const std::string& password) {
    std::string sip = peers_->value("ITULVEX_PEERS_SIP");
    typeAccount(user, password, "127.0.0.1");
    // The account the screen signs in as: an id in its "0..." form, an
    // account name as typed.
    const bool isId = user.find_first_not_of("0123456789") == std::string::npos;
    engine_->setProfile((isId ? NgnContact::covertToZEVRIId(user) : user) + "@127.0.0.1");
    config().setIntWithKey(NETWORK_PCSCF_PORT, std::atoi(sip.substr(sip.rfind(':') + 1).c_str()));
    config().setStringWithKey(NETWORK_TRANSPORT, std::string("udp"));
    config().setBoolWithKey(NATT_USE_STUN, false);
    ASSERT_TRUE(ui_.tap(login().loginButton));
  }

  static inline RunPeers* peers_ = nullptr;
  static inline std::string why_;
  static inline std::filesystem::path folder_;
};

// Refused first (a wrong password, an account name where the id goes),
// each with the screen's alert, then signed in with the id README gives.
TEST_F(RunPeersSignInPeerTest, TheReadmesUserSignsInAfterRefusalsThatSayWhy) {
  EXPECT_EQ(peers_->value("ITULVEX_PEERS_PASSWORD"), "secret");
  EXPECT_NE(peers_->value("ITULVEX_PEERS_USERS").find("0101:alice:Alice"), std::string::npos);
  const struct {
    const char* user;
    const char* password;
  } refused[] = {{"0101", "not-the-password"}, {"alice", "secret"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.user);
    signIn(c.user, c.password);
    ASSERT_TRUE(pump([&] { return ui_.topAlert() != nullptr; })) << peers_->output();
    EXPECT_EQ(ui_.topAlert()->title(), "Login Failed");
    EXPECT_EQ(topAlertMessage().rfind("The username or password is incorrect!", 0), 0u) << topAlertMessage();
    EXPECT_FALSE(sip().isRegistered());
    EXPECT_TRUE(login().loginButton->isEnabled());
    ui_.tapAlertButton("OK");
  }
  signIn("0101", "secret");
  ASSERT_TRUE(pump([&] { return sip().isRegistered(); })) << topAlertMessage();
  EXPECT_TRUE(ui_.alerts().empty()) << topAlertMessage();
  EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), "0101");
  EXPECT_EQ(sip().getZEVRIID().value_or(""), "0101") << "the registrar answers the user's own id";
}

TEST_F(RunPeersSignInPeerTest, AnIdTypedWithoutItsZeroSignsInToo) {
  signIn("102", "secret");
  ASSERT_TRUE(pump([&] { return sip().isRegistered(); })) << topAlertMessage();
  EXPECT_EQ(config().getStringWithKey(IDENTITY_IMPI), "0102");
  EXPECT_EQ(sip().getZEVRIID().value_or(""), "0102");
}

}  // namespace
