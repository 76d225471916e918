// Connection attempts against a server that accepts TCP and then never
// speaks: the attempt is abandoned after the connect time-out and the 6 s
// check starts the next one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "messaging/xmpp/XMPPService.h"
#include "tests/messaging/xmpp/XMPPTestSupport.h"
#include "tests/support/PlatformTestEnv.h"

using platform::test::PlatformTestEnv;

namespace {

// Listens on a loopback port; the kernel completes the handshakes, nobody
// ever reads or answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(XMPPServiceConnectTest, AStuckConnectIsAbandonedAndTheNextCheckTriesAgain) {
  PlatformTestEnv env(PlatformTestEnv::MainClock::Real);
  env.echoLog(false);
  SilentServer server;
  auto service = XMPPService::create();
  xmpptest::Recorder recorder(service.get());
  service->setConnectTimeout(1.0);
  ASSERT_TRUE(service->login("127.0.0.1", server.port(), "0911", "pw"));
  EXPECT_TRUE(service->connecting());
  ASSERT_TRUE(
      env.runUntil([&] { return recorder.count("GROUP_CHAT_DISCONNECT", "Disconnect") == 1; }, platform::seconds(5)));
  EXPECT_FALSE(service->connecting());
  EXPECT_TRUE(env.logContains("connect timed out"));
  ASSERT_TRUE(
      env.runUntil([&] { return recorder.count("GROUP_CHAT_DISCONNECT", "CONNECTING") == 2; }, platform::seconds(8)));
  EXPECT_EQ(XMPPService::reconnectTimerCount(), 1);
  service->logout();
  platform::dispatch::drainGlobal();
}
