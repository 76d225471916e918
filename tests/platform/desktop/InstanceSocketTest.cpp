// The running instance's socket: a later start's address reaches it, whole
// and only from the same user's processes; nothing listening means "run
// normally"; a socket an ended instance left is taken over, one a live
// instance holds is not.
#include "platform/desktop/InstanceSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::InstanceSocket;

class InstanceSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = env_.root() / "runtime";
    std::filesystem::create_directories(runtime_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  // Runs the main loop until `addresses` holds `count` of them.
  bool receive(const std::vector<std::string>& addresses, size_t count) {
    return testsupport::waitFor(
        [&] {
          env_.loop().runUntilIdle();
          return addresses.size() >= count;
        },
        10s, 10ms);
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  std::filesystem::path runtime_;
  std::optional<std::string> saved_;
};

TEST_F(InstanceSocketTest, ALaterStartsAddressReachesTheListeningInstance) {
  auto path = InstanceSocket::socketPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path().parent_path(), runtime_);
  std::string why;
  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex:/call?id=0102", &why), InstanceSocket::HandOver::NoInstance);

  std::vector<std::string> received;
  auto listener = InstanceSocket::listen(
      *path, [&](const std::string& a) { received.push_back(a); }, &why);
  ASSERT_TRUE(listener) << why;
  struct stat folder {
  }, socket{};
  ASSERT_EQ(stat(path->parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(path->c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex://0101:pw@default/call?id=0102", &why),
            InstanceSocket::HandOver::Taken)
      << why;
  ASSERT_TRUE(receive(received, 1));
  EXPECT_EQ(received[0], "tulvex://0101:pw@default/call?id=0102");

  // A second instance runs without the socket; the first keeps it.
  EXPECT_FALSE(InstanceSocket::listen(
      *path, [](const std::string&) {}, &why));
  EXPECT_NE(why.find("another instance"), std::string::npos) << why;

  // Gone with its instance.
  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex:/x", &why), InstanceSocket::HandOver::NoInstance);
}

TEST_F(InstanceSocketTest, AddressesThatAreNotOneLineOfTextAreRefused) {
  auto path = InstanceSocket::socketPath();
  std::vector<std::string> received;
  std::string why;
  auto listener = InstanceSocket::listen(
      *path, [&](const std::string& a) { received.push_back(a); }, &why);
  ASSERT_TRUE(listener) << why;
  const std::string cases[] = {"", "tulvex:/call\nid=1", std::string("tulvex:/\x01"),
                               "tulvex:/" + std::string(InstanceSocket::kMaxAddress, 'a')};
  for (const auto& address : cases) {
    why.clear();
    EXPECT_EQ(InstanceSocket::handOver(*path, address, &why), InstanceSocket::HandOver::Failed) << address.size();
    EXPECT_FALSE(why.empty());
  }
  // A peer that sends a line with a control character is told why.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path->c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const char line[] = "tulvex:/\x07\n";
  ASSERT_EQ(send(fd, line, sizeof line - 1, 0), ssize_t(sizeof line - 1));
  char reply[128] = {};
  ASSERT_GT(recv(fd, reply, sizeof reply - 1, 0), 0);
  close(fd);
  EXPECT_EQ(std::string(reply).rfind("refused:", 0), 0u) << reply;
  env_.loop().runUntilIdle();
  EXPECT_TRUE(received.empty());
}

// The instance's own vetting says no with a reason the start is told; and
// a start that gave up before it heard the "ok" (the instance was stopped
// meanwhile, and the start said it failed) leaves nothing to arrive later.
TEST_F(InstanceSocketTest, OnlyAnAddressTheStartKnowsWasTakenArrives) {
  auto path = InstanceSocket::socketPath();
  std::vector<std::string> received;
  std::string why;
  auto listener = InstanceSocket::listen(
      *path, [&](const std::string& a) { received.push_back(a); }, &why,
      [](const std::string& a) { return a.find("bad") != std::string::npos ? std::string("no bad links") : ""; });
  ASSERT_TRUE(listener) << why;
  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex:/bad", &why), InstanceSocket::HandOver::Failed);
  EXPECT_NE(why.find("refused: no bad links"), std::string::npos) << why;

  // Sent, then gone without waiting for the answer.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path->c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const char line[] = "tulvex:/given-up\n";
  ASSERT_EQ(send(fd, line, sizeof line - 1, 0), ssize_t(sizeof line - 1));
  close(fd);

  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex:/good", &why), InstanceSocket::HandOver::Taken) << why;
  ASSERT_TRUE(receive(received, 1));
  std::this_thread::sleep_for(200ms);  // not a check: a late copy would come now
  env_.loop().runUntilIdle();
  EXPECT_EQ(received, std::vector<std::string>{"tulvex:/good"});
}

TEST_F(InstanceSocketTest, ASocketAnEndedInstanceLeftIsTakenOver) {
  auto path = InstanceSocket::socketPath();
  std::filesystem::create_directories(path->parent_path());
  chmod(path->parent_path().c_str(), 0755);  // made loose: tightened again
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path->c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);  // bound, never listened: what a killed instance leaves
  std::vector<std::string> received;
  std::string why;
  auto listener = InstanceSocket::listen(
      *path, [&](const std::string& x) { received.push_back(x); }, &why);
  ASSERT_TRUE(listener) << why;
  struct stat folder {};
  ASSERT_EQ(stat(path->parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(InstanceSocket::handOver(*path, "tulvex:/open", &why), InstanceSocket::HandOver::Taken) << why;
  EXPECT_TRUE(receive(received, 1));
}

TEST(InstanceSocketPathTest, NoRuntimeFolderNoSocket) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(InstanceSocket::socketPath());
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_FALSE(InstanceSocket::socketPath());
  if (saved)
    setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
