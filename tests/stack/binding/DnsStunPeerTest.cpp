// The stack's DNS helpers against dnsmasq and its STUN binding request
// against coturn, both on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::ProcessPeer;

// The process id in the name keeps test processes running at the same time off each other's logs.
std::string tempLog(const char* name) {
  return std::string("/tmp/itulvex-") + name + "-" + std::to_string(getpid()) + ".log";
}

TEST(DnsPeerTest, SrvNaptrAndEnumFromDnsmasq) {
  uint16_t port = stacktest::freeLoopbackPort();
  std::string log = tempLog("dnsmasq");
  // The two SRV records share a name and differ in priority: sip1 on port 5062 has 10, sip0 on
  // port 5061 has 0. The lower value is preferred, so sip0 must win although it is given second.
  auto dns = ProcessPeer::start({"dnsmasq", "-k", "--port=" + std::to_string(port), "--listen-address=127.0.0.1",
                                 "--bind-interfaces", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
                                 "--pid-file=", "--srv-host=_sip._udp.example.com,sip1.example.com,5062,10,5",
                                 "--srv-host=_sip._udp.example.com,sip0.example.com,5061,0,5",
                                 "--naptr-record=example.com,10,10,s,SIP+D2U,,_sip._udp.example.com",
                                 "--naptr-record=4.3.2.1.e164.arpa,100,10,u,E2U+sip,!^\\+1234$!sip:0123@example.com!"},
                                log, 60);
  ASSERT_TRUE(dns);
  stacktest::EventRecorder recorder;
  SipStack stack(&recorder, "sip:example.com", "alice", "sip:alice@example.com");
  std::string server = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(stack.addDnsServer(server.c_str()));
  // dnsmasq takes a moment to open its port (longer on a loaded machine): a
  // query is cheap, and a bad option or a taken port ends the process.
  testsupport::waitFor(
      [&] {
        // The port is of no interest yet; only a non-empty answer shows that dnsmasq is serving.
        // The wait also ends if the process dies, which the assertion after it tells apart.
        unsigned short ignored = 0;
        return !dns->running() || !stack.dnsSrv("_sip._udp.example.com", &ignored).empty();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  ASSERT_TRUE(dns->running()) << dns->log();

  unsigned short srvPort = 0;
  EXPECT_EQ(stack.dnsSrv("_sip._udp.example.com", &srvPort), "sip0.example.com");
  EXPECT_EQ(srvPort, 5061);
  unsigned short naptrPort = 0;
  // The NAPTR record has the flag "s" and points to _sip._udp.example.com, so the lookup goes on
  // to the SRV records and ends at the same host and port as above.
  EXPECT_EQ(stack.dnsNaptrSrv("example.com", "SIP+D2U", &naptrPort), "sip0.example.com");
  EXPECT_EQ(naptrPort, 5061);
  // The digits are reversed to form the name: +1234 is looked up as 4.3.2.1.e164.arpa. The
  // record's regexp then matches the whole number and replaces it with the URI.
  EXPECT_EQ(stack.dnsENUM("E2U+sip", "+1234", "e164.arpa"), "sip:0123@example.com");
  unsigned short none = 0;
  // A name without records gives an empty string.
  EXPECT_EQ(stack.dnsSrv("_sip._tcp.nowhere.example", &none), "");
  EXPECT_EQ(stack.dnsENUM("E2U+sip", "+9999", "e164.arpa"), "");
  std::remove(log.c_str());
}

TEST(StunPeerTest, CoturnReportsTheMappedAddress) {
  uint16_t port = stacktest::freeLoopbackPort();
  std::string log = tempLog("coturn");
  auto turn = ProcessPeer::start(
      {"turnserver", "-n", "--no-cli", "--listening-ip=127.0.0.1", "--listening-port=" + std::to_string(port),
       "--stun-only", "--no-tls", "--no-dtls", "--log-file=stdout", "--simple-log", "--pidfile=/dev/null",
       "--userdb=/tmp/itulvex-turndb-" + std::to_string(getpid())},
      log, 60);
  ASSERT_TRUE(turn);
  stacktest::EventRecorder recorder;
  SipStack stack(&recorder, "sip:example.com", "alice", "sip:alice@example.com");
  stack.setLocalIP("127.0.0.1");
  stack.setSTUNServer("127.0.0.1", port);
  std::optional<std::pair<std::string, unsigned short>> mapped;
  // coturn takes a moment to open its port; a binding request is cheap.
  stack::setDebugLevel(2);
  // Stops at the first answer; ten tries without one leave mapped empty, and the assertion below
  // then prints the server's log.
  for (int i = 0; i < 10 && !mapped; ++i) mapped = stack.stunBinding(500);
  stack::setDebugLevel(3);
  ASSERT_TRUE(mapped) << turn->log();
  // No NAT lies between the two on loopback, so the mapped address is the local one. The port is
  // not known beforehand, so it is only checked to be nonzero.
  EXPECT_EQ(mapped->first, "127.0.0.1");
  EXPECT_NE(mapped->second, 0);
  std::remove(log.c_str());
  std::remove(("/tmp/itulvex-turndb-" + std::to_string(getpid())).c_str());
}

}  // namespace
