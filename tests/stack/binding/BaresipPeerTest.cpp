// MESSAGE both ways between our stack and baresip, both registered with
// kamailio on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::RecordedEvent;

// Searches the whole log at each look, so text written before the call counts too. The result is
// false only once the timeout has passed without a match.
bool waitForText(stacktest::ProcessPeer& process, const std::string& text, int timeoutMs) {
  return testsupport::waitFor([&] { return process.log().find(text) != std::string::npos; },
                              std::chrono::milliseconds(timeoutMs),
                              std::chrono::milliseconds(50));  // each look reads the whole log
}

// Sends the command as one UDP datagram to loopback. Nothing is reported back, so the caller
// learns whether it took effect from what the receiver then does.
void consoleCommand(uint16_t port, const std::string& command) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

TEST(BaresipPeerTest, MessagesBothWays) {
  if (system("command -v baresip >/dev/null 2>&1") != 0) GTEST_SKIP() << "baresip is not installed";
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start({}, &error);
  ASSERT_TRUE(kamailio) << error;

  // baresip as bob, with alice as its current contact and a UDP console.
  std::string dir = kamailio->dir() + "/baresip";
  // An ofstream creates a file but not its directory, so this has to come before the three writes.
  std::filesystem::create_directories(dir);
  uint16_t sipPort = stacktest::freeLoopbackPort();
  uint16_t consolePort = stacktest::freeLoopbackPort();
  // Each ofstream here is a temporary, closed at the end of its statement, so the files are
  // complete before baresip starts and reads them.
  std::ofstream(dir + "/config") << "sip_listen\t127.0.0.1:" << sipPort << "\n"
                                 << "module_path\t/usr/lib/baresip/modules\n"
                                 << "module\tcons.so\n"
                                 << "module_app\taccount.so\nmodule_app\tcontact.so\nmodule_app\tmenu.so\n"
                                 << "cons_listen\t127.0.0.1:" << consolePort << "\n"
                                 << "audio_player\tnone\naudio_source\tnone\n";
  std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1>;auth_pass=secret;outbound=\"sip:127.0.0.1:"
                                   << kamailio->port() << "\";regint=60\n";
  std::ofstream(dir + "/contacts") << "\"Alice\" <sip:alice@127.0.0.1>\n";
  auto baresip = stacktest::ProcessPeer::start({"baresip", "-f", dir}, dir + "/log", 60);
  ASSERT_TRUE(baresip);
  // A 200 OK in the log is taken as the sign that bob is registered; without this wait alice's
  // MESSAGE could reach kamailio before it knows where bob is.
  ASSERT_TRUE(waitForText(*baresip, "200 OK", 10000)) << baresip->log();

  stack::setDebugLevel(2);
  stacktest::EventRecorder recorder;
  // A response may name its software in either header, so both are recorded and the check below
  // searches them joined; an absent one adds an empty string.
  recorder.interestingHeaders.push_back("User-Agent");
  recorder.interestingHeaders.push_back("Server");
  recorder.setOnIncoming([](SipSession* session, const RecordedEvent& event) {
    if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
  });
  SipStack alice(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  alice.setPassword("secret");
  alice.setProxyCSCF("127.0.0.1", kamailio->port(), "udp", "ipv4");
  alice.setLocalIP("127.0.0.1");
  ASSERT_TRUE(alice.start());
  {
    // The inner scope destroys both sessions before alice.stop(), as they were made on that stack.
    RegistrationSession registration(&alice);
    ASSERT_TRUE(registration.register_());
    // No session id is needed in the match: the registration is the only session so far.
    ASSERT_TRUE(recorder.waitFor(
        [](const auto& e) { return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected; }));

    MessagingSession message(&alice);
    message.setToUri("sip:bob@127.0.0.1");
    message.addHeader("Content-Type", "text/plain");
    std::string text = "hello-baresip";
    ASSERT_TRUE(message.send(text.data(), static_cast<unsigned>(text.size())));
    auto answer = recorder.waitFor([](const auto& e) { return e.kind == "messaging" && e.type == tsip_ao_request; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 200);
    // baresip itself answered (bob has no other contact).
    EXPECT_NE((answer->headers["User-Agent"] + answer->headers["Server"]).find("baresip"), std::string::npos)
        << answer->headers["User-Agent"] << answer->headers["Server"];

    // The command names no recipient, so it goes to the current contact, alice.
    consoleCommand(consolePort, "/message hello-from-baresip\n");
    auto received = recorder.waitFor([](const auto& e) {
      return e.kind == "messaging" && e.type == tsip_i_request && e.body == "hello-from-baresip";
    });
    ASSERT_TRUE(received) << baresip->log();
    EXPECT_NE(received->headers["From"].find("sip:bob@127.0.0.1"), std::string::npos);
    // The recorder is declared before the stack and so outlives it; releasing the incoming
    // sessions here destroys them while their stack still exists.
    recorder.clearTaken();
  }
  alice.stop();
  stack::setDebugLevel(3);
}

}  // namespace
