// Calls between our stack and baresip (auto-answer), both registered with
// kamailio on loopback: signalling only (ringing, connect, hold, hang-up
// both ways); the media is checked elsewhere.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"

namespace {

using stacktest::RecordedEvent;

bool waitForText(stacktest::ProcessPeer& process, const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (process.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void consoleCommand(uint16_t port, const std::string& command) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, command.data(), command.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

TEST(BaresipCallTest, CallsBothWays) {
  if (system("command -v baresip >/dev/null 2>&1") != 0) GTEST_SKIP() << "baresip is not installed";
  std::string error;
  auto kamailio = stacktest::KamailioPeer::start({}, &error);
  ASSERT_TRUE(kamailio) << error;

  std::string dir = kamailio->dir() + "/baresip";
  std::filesystem::create_directories(dir);
  uint16_t sipPort = stacktest::freeLoopbackPort();
  uint16_t consolePort = stacktest::freeLoopbackPort();
  std::ofstream(dir + "/config") << "sip_listen\t127.0.0.1:" << sipPort << "\n"
                                 << "module_path\t/usr/lib/baresip/modules\n"
                                 << "module\tcons.so\nmodule\tg711.so\n"
                                 << "module_app\taccount.so\nmodule_app\tcontact.so\nmodule_app\tmenu.so\n"
                                 << "cons_listen\t127.0.0.1:" << consolePort << "\n"
                                 << "audio_player\tnone\naudio_source\tnone\n"
                                 << "rtp_timeout\t0\n";
  std::ofstream(dir + "/accounts") << "<sip:bob@127.0.0.1>;auth_pass=secret;answermode=auto;outbound=\"sip:127.0.0.1:"
                                   << kamailio->port() << "\";regint=60\n";
  std::ofstream(dir + "/contacts") << "\"Alice\" <sip:alice@127.0.0.1>\n";
  auto baresip = stacktest::ProcessPeer::start({"baresip", "-f", dir}, dir + "/log", 60);
  ASSERT_TRUE(baresip);
  ASSERT_TRUE(waitForText(*baresip, "200 OK", 10000)) << baresip->log();

  stacktest::EventRecorder recorder;
  recorder.setOnIncoming([](SipSession*, const RecordedEvent&) {});
  SipStack alice(&recorder, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
  alice.setPassword("secret");
  alice.setProxyCSCF("127.0.0.1", kamailio->port(), "udp", "ipv4");
  alice.setLocalIP("127.0.0.1");
  ASSERT_TRUE(alice.start());
  {
    RegistrationSession registration(&alice);
    ASSERT_TRUE(registration.register_());
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.kind == "dialog" && e.code == 901; }));

    // Out: baresip answers by itself.
    CallSession call(&alice);
    ASSERT_TRUE(call.callAudio("sip:bob@127.0.0.1"));
    auto connected = recorder.waitFor(
        [&](const auto& e) { return e.kind == "dialog" && e.code == 901 && e.session == call.getId(); });
    ASSERT_TRUE(connected) << baresip->log();
    ASSERT_TRUE(call.hold());
    ASSERT_TRUE(recorder.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_hold_ok; }))
        << baresip->log();
    ASSERT_TRUE(call.resume());
    ASSERT_TRUE(
        recorder.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_m_local_resume_ok; }));
    ASSERT_TRUE(call.hangup());
    ASSERT_TRUE(recorder.waitFor(
        [&](const auto& e) { return e.kind == "dialog" && e.code == 903 && e.session == call.getId(); }));
    ASSERT_TRUE(waitForText(*baresip, "session closed", 5000)) << baresip->log();

    // In: baresip dials alice, alice answers, baresip hangs up.
    consoleCommand(consolePort, "/dial sip:alice@127.0.0.1\n");
    auto incoming = recorder.waitFor([](const auto& e) { return e.kind == "invite" && e.type == tsip_i_newcall; });
    ASSERT_TRUE(incoming) << baresip->log();
    EXPECT_EQ(incoming->code, 0);
    auto* answered = static_cast<CallSession*>(recorder.taken(0));
    ASSERT_TRUE(answered);
    ASSERT_TRUE(waitForText(*baresip, "180 Ringing", 5000)) << baresip->log();
    ASSERT_TRUE(answered->accept());
    ASSERT_TRUE(waitForText(*baresip, "established", 5000)) << baresip->log();
    consoleCommand(consolePort, "/hangup\n");
    auto ended = recorder.waitFor(
        [&](const auto& e) { return e.kind == "dialog" && e.code == 903 && e.session == answered->getId(); });
    ASSERT_TRUE(ended) << baresip->log();
    EXPECT_EQ(ended->phrase, "Call Terminated");
    recorder.clearTaken();
  }
  alice.stop();
}

}  // namespace
