// A client behind a NAT, as at home or on a mobile network. The test's own
// namespace is the public side: kamailio and bob listen on a public
// address there. A router namespace joins it to a home namespace where alice
// has a private address; the router rewrites her packets' source (nft
// masquerade to a range of public ports), and nothing else joins the home
// to the public side: whatever reaches alice went through the NAT's
// mappings. kamailio keeps the address a REGISTER came from as the way to
// its user, as an operator's edge does for clients behind NATs.
//
// Alice's stack lives in the home namespace: it is made and started by the
// test's thread while that thread has entered the namespace, and its own
// threads (and so its sockets) stay there.
//
// Needs root, `ip netns`, nft and conntrack; skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "stack/binding/ActionConfig.h"
#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace {

using stacktest::EventRecorder;
using stacktest::RecordedEvent;
using namespace std::chrono_literals;

constexpr int kBusyHere = 486;

using testsupport::run;

// The three networks, named after our pid so tests running side by side
// never share one; deleted (with their links) on destruction.
//   public:  10.(212..215).a.(b+1) here  <->  10.(212..215).a.(b+2) the router
//   home:    172.(16..19).a.(b+1) the router  <->  172.(16..19).a.(b+2) alice
class NatNetwork {
 public:
  NatNetwork() {
    std::string pid = std::to_string(getpid());
    int p = static_cast<int>(getpid());
    router_ = "itx-nat-r" + pid;
    home_ = "itx-nat-h" + pid;
    publicHere_ = "itxpa" + pid;
    publicRouter_ = "itxpb" + pid;
    homeRouter_ = "itxha" + pid;
    homeClient_ = "itxhb" + pid;
    int base = (p & 31) * 8;
    std::string publicNet = "10." + std::to_string(212 + ((p >> 13) & 3)) + "." + std::to_string((p >> 5) & 255) + ".";
    std::string homeNet = "172." + std::to_string(16 + ((p >> 13) & 3)) + "." + std::to_string((p >> 5) & 255) + ".";
    publicIp_ = publicNet + std::to_string(base + 1);
    routerPublicIp_ = publicNet + std::to_string(base + 2);
    routerHomeIp_ = homeNet + std::to_string(base + 1);
    clientIp_ = homeNet + std::to_string(base + 2);
    const std::string r = "ip -n " + router_ + " ";
    const std::string h = "ip -n " + home_ + " ";
    ok_ = run("ip netns add " + router_) && run("ip netns add " + home_) &&
          run("ip link add " + publicHere_ + " type veth peer name " + publicRouter_) &&
          run("ip link set " + publicRouter_ + " netns " + router_) &&
          run("ip addr add " + publicIp_ + "/29 dev " + publicHere_) && run("ip link set " + publicHere_ + " up") &&
          run(r + "addr add " + routerPublicIp_ + "/29 dev " + publicRouter_) &&
          run(r + "link set " + publicRouter_ + " up") && run(r + "link set lo up") &&
          run(r + "link add " + homeRouter_ + " type veth peer name " + homeClient_) &&
          run(r + "link set " + homeClient_ + " netns " + home_) &&
          run(r + "addr add " + routerHomeIp_ + "/29 dev " + homeRouter_) && run(r + "link set " + homeRouter_ + " up") &&
          run(h + "addr add " + clientIp_ + "/29 dev " + homeClient_) && run(h + "link set " + homeClient_ + " up") &&
          run(h + "link set lo up") && run(h + "route add default via " + routerHomeIp_) &&
          run(inRouter("sysctl -w net.ipv4.ip_forward=1")) && startNat(kFirstPorts);
  }
  ~NatNetwork() {
    run("ip link del " + publicHere_);
    run("ip netns del " + home_);
    run("ip netns del " + router_);
  }
  bool ok() const { return ok_; }
  const std::string& home() const { return home_; }
  const std::string& publicIp() const { return publicIp_; }
  const std::string& routerPublicIp() const { return routerPublicIp_; }

  // (Re)starts the router's source NAT with public ports from `firstPort`
  // up, forgetting every mapping it had: a router that restarted.
  bool startNat(int firstPort) {
    std::string ports = std::to_string(firstPort) + "-" + std::to_string(firstPort + 999);
    return run(inRouter("nft 'flush ruleset; add table ip nat; add chain ip nat post { type nat hook postrouting "
                        "priority srcnat; }; add rule ip nat post oifname \"" +
                        publicRouter_ + "\" meta l4proto { tcp, udp } masquerade to :" + ports + "'")) &&
           run(inRouter("conntrack -F"));
  }
  // How long an idle mapping lives (UDP, and an established TCP connection).
  bool setIdleTimeout(int seconds) {
    std::string s = std::to_string(seconds);
    return run(inRouter("sysctl -w net.netfilter.nf_conntrack_udp_timeout=" + s +
                        " net.netfilter.nf_conntrack_udp_timeout_stream=" + s +
                        " net.netfilter.nf_conntrack_tcp_timeout_established=" + s));
  }

  static constexpr int kFirstPorts = 30000;
  static constexpr int kRestartedPorts = 40000;

 private:
  std::string inRouter(const std::string& command) const { return "ip netns exec " + router_ + " " + command; }

  std::string router_, home_, publicHere_, publicRouter_, homeRouter_, homeClient_;
  std::string publicIp_, routerPublicIp_, routerHomeIp_, clientIp_;
  bool ok_ = false;
};

// Moves the calling thread into a named network namespace, and back on
// destruction.
class EnteredNamespace {
 public:
  explicit EnteredNamespace(const std::string& name) {
    back_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = back_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~EnteredNamespace() {
    if (entered_ && setns(back_, CLONE_NEWNET) != 0) std::abort();  // the rest of the test would run on the wrong network
    if (back_ >= 0) close(back_);
  }
  bool entered() const { return entered_; }

 private:
  int back_ = -1;
  bool entered_ = false;
};

struct User {
  EventRecorder recorder;
  std::unique_ptr<SipStack> stack;
  std::unique_ptr<RegistrationSession> registration;
  ~User() {
    recorder.clearTaken();
    registration.reset();
    stack.reset();
  }
};

bool dialog(const RecordedEvent& e, int code) { return e.kind == "dialog" && e.code == code; }
bool accepted(const RecordedEvent& e) { return e.kind == "registration" && e.code == 200; }

class NatPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    if (!run("ip netns list")) GTEST_SKIP() << "`ip netns` is not available";
    if (!run("nft --version")) GTEST_SKIP() << "nft (nftables) is not installed";
    if (!run("conntrack --version")) GTEST_SKIP() << "conntrack is not installed";
    net_ = std::make_unique<NatNetwork>();
    ASSERT_TRUE(net_->ok()) << "the NAT's namespaces could not be set up";
    stacktest::KamailioOptions options;
    options.extraListen = net_->publicIp();
    options.natClients = true;
    std::string error;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_TRUE(kamailio_) << error;
    stack::setDebugLevel(2);
    bob_ = std::make_unique<User>();
    bob_->stack = makeStack(*bob_, "bob", "udp");
    bob_->stack->setLocalIP(net_->publicIp().c_str());
    ASSERT_TRUE(bob_->stack->start());
  }
  void TearDown() override {
    if (alice_) signOffAlice();
    bob_.reset();
    SipStack::setValue("KeepAlivesInterval", 30);
    stack::setDebugLevel(3);
  }

  std::unique_ptr<SipStack> makeStack(User& user, const std::string& name, const char* transport) {
    const std::string& server = net_->publicIp();
    auto stack = std::make_unique<SipStack>(&user.recorder, ("sip:" + server).c_str(), name.c_str(),
                                            ("sip:" + name + "@" + server).c_str());
    stack->setPassword("secret");
    stack->setProxyCSCF(server.c_str(), kamailio_->port(), transport, "ipv4");
    return stack;
  }

  // Alice, in the home namespace, keeping alive every `keepAliveSeconds`
  // (0: never) and asking for bindings of `expires` seconds; registered.
  // She takes every MESSAGE and refuses every call as busy.
  void registerAlice(const char* transport, int keepAliveSeconds, unsigned expires) {
    SipStack::setValue("KeepAlivesInterval", keepAliveSeconds);
    alice_ = std::make_unique<User>();
    alice_->recorder.interestingHeaders.push_back("Contact");
    alice_->recorder.setOnIncoming([](SipSession* session, const RecordedEvent& event) {
      if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
      if (event.kind == "invite") {
        ActionConfig busy;
        busy.setResponseLine(kBusyHere, "Busy Here");
        static_cast<InviteSession*>(session)->reject(&busy);
      }
    });
    {
      EnteredNamespace home(net_->home());
      ASSERT_TRUE(home.entered()) << "could not enter " << net_->home();
      alice_->stack = makeStack(*alice_, "alice", transport);
      ASSERT_TRUE(alice_->stack->start());
    }
    alice_->registration = std::make_unique<RegistrationSession>(alice_->stack.get());
    alice_->registration->setExpires(expires);
    ASSERT_TRUE(alice_->registration->register_());
    auto answer = alice_->recorder.waitFor(accepted);
    ASSERT_TRUE(answer) << "alice did not register through the NAT\n" << kamailio_->log();
    // kamailio saw her at the router's public address.
    EXPECT_NE(answer->headers["Contact"].find("received=\"sip:" + net_->routerPublicIp() + ":"), std::string::npos)
        << answer->headers["Contact"];
  }

  // Alice withdraws her binding (kamailio would fork later requests to it,
  // and hold a refusal from her next binding until the stale one timed out)
  // and is gone. The end that counts is her registration's own: a refused
  // call's dialog ended earlier, and so may an earlier flow of hers.
  void signOffAlice() {
    if (alice_->registration) {
      unsigned id = alice_->registration->getId();
      const auto ended = [id](const RecordedEvent& e) {
        return dialog(e, tsip_event_code_dialog_terminated) && e.session == id;
      };
      size_t before = alice_->recorder.count(ended);
      if (alice_->registration->unRegister()) {
        EXPECT_TRUE(testsupport::waitFor([&] { return alice_->recorder.count(ended) > before; }, 10s))
            << "alice's binding was not withdrawn\n"
            << kamailio_->log();
      }
    }
    alice_.reset();
  }

  // Bob sends alice a MESSAGE; true when she got it within `waitMs`. Bob's
  // request is dropped unanswered when she did not (an answer may take a
  // transaction's whole time-out).
  bool messageReachesAlice(const std::string& text, int waitMs = 5000) {
    MessagingSession session(bob_->stack.get());
    session.setToUri(("sip:alice@" + net_->publicIp()).c_str());
    session.addHeader("Content-Type", "text/plain");
    EXPECT_TRUE(session.send(text.data(), static_cast<unsigned>(text.size())));
    bool got = alice_->recorder
                   .waitFor([&](const RecordedEvent& e) {
                     return e.kind == "messaging" && e.type == tsip_i_request && e.body == text;
                   },
                            waitMs)
                   .has_value();
    if (!got) return false;
    unsigned id = session.getId();
    auto answer = bob_->recorder.waitFor(
        [id](const RecordedEvent& e) { return e.kind == "messaging" && e.type == tsip_ao_request && e.session == id; });
    EXPECT_TRUE(answer && answer->code == 200) << "alice's 200 did not come back to bob";
    return true;
  }

  std::unique_ptr<NatNetwork> net_;
  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  std::unique_ptr<User> bob_;
  std::unique_ptr<User> alice_;
};

// Registered through the NAT, alice is reached at the address kamailio saw:
// bob's MESSAGE arrives, and so does his call, whose refusal comes back.
TEST_F(NatPeerTest, RequestsReachTheClientAtItsPublicAddress) {
  for (const char* transport : {"udp", "tcp"}) {
    SCOPED_TRACE(transport);
    registerAlice(transport, 30, 60);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(messageReachesAlice(std::string("hello over ") + transport)) << kamailio_->log();

    CallSession call(bob_->stack.get());
    ASSERT_TRUE(call.callAudio(("sip:alice@" + net_->publicIp()).c_str()));
    EXPECT_TRUE(alice_->recorder.waitFor(
        [](const RecordedEvent& e) { return e.kind == "invite" && e.type == tsip_i_newcall; }, 5000))
        << "bob's call did not reach alice\n"
        << kamailio_->log();
    auto ended = bob_->recorder.waitFor([&](const RecordedEvent& e) {
      return dialog(e, tsip_event_code_dialog_terminated) && e.session == call.getId();
    });
    ASSERT_TRUE(ended) << "alice's refusal did not come back to bob\n" << kamailio_->log();
    EXPECT_EQ(ended->status, kBusyHere);
    signOffAlice();
  }
}

// The router forgets a mapping idle for 2 s. Alice's keep-alives (STUN
// binding requests over UDP every second, which kamailio answers, pings over
// TCP every half second) keep hers: after half as long again bob's MESSAGE
// still arrives. Without keep-alives it does
// not, which shows the forgetting is real.
TEST_F(NatPeerTest, KeepAlivesHoldTheMapping) {
  constexpr int kIdleSeconds = 2;
  ASSERT_TRUE(net_->setIdleTimeout(kIdleSeconds));
  struct Case {
    const char* transport;
    int keepAliveSeconds;
    bool reached;
  } cases[] = {
      {"udp", 1, true},
      {"tcp", 1, true},
      {"udp", 0, false},
      {"tcp", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + (c.keepAliveSeconds ? " with keep-alives" : " without keep-alives"));
    registerAlice(c.transport, c.keepAliveSeconds, 60);
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 * kIdleSeconds));
    EXPECT_EQ(messageReachesAlice("still there?", c.reached ? 5000 : 1500), c.reached) << kamailio_->log();
    signOffAlice();
  }
}

// The router restarts: every mapping is gone and new ones take other public
// ports. Over TCP the next ping finds the connection dead; over UDP the
// answer to the next STUN keep-alive names the new public port. Either way
// the stack reports the lost flow (702) at that keep-alive, long before a
// refresh (the binding is granted for a minute), and its owner registers
// again (as the engine does); bob's MESSAGE then reaches alice again.
TEST_F(NatPeerTest, RegistersAgainWhenTheNatForgetsItsMapping) {
  struct Case {
    const char* transport;
    int keepAliveSeconds;
    unsigned expires;
    std::chrono::milliseconds bound;  // from the restart to registered again
  } cases[] = {
      {"udp", 1, 60, 4000ms},
      {"tcp", 1, 60, 4000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transport);
    ASSERT_TRUE(net_->startNat(NatNetwork::kFirstPorts));
    registerAlice(c.transport, c.keepAliveSeconds, c.expires);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(messageReachesAlice(std::string("before over ") + c.transport)) << kamailio_->log();

    const auto lost = [](const RecordedEvent& e) { return dialog(e, tsip_event_code_dialog_transport_error); };
    size_t registrations = alice_->recorder.count(accepted);
    ASSERT_TRUE(net_->startNat(NatNetwork::kRestartedPorts));
    auto restarted = std::chrono::steady_clock::now();
    // Alice's owner's part: a lost flow is registered again at once.
    bool reRegistered = false;
    bool again = testsupport::waitFor(
        [&] {
          if (!reRegistered && alice_->recorder.count(lost) > 0) {
            reRegistered = true;
            alice_->registration->register_();
          }
          return alice_->recorder.count(accepted) > registrations;
        },
        c.bound + 1000ms);
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted).count();
    ASSERT_TRUE(again) << "not registered again after the NAT's restart\n" << kamailio_->log();
    std::cerr << c.transport << ": registered again " << took << " ms after the NAT's restart\n";
    EXPECT_LE(took, c.bound.count());
    EXPECT_TRUE(reRegistered) << "the lost flow is what tells";
    std::string contact;
    for (const RecordedEvent& e : alice_->recorder.events()) {
      auto found = e.headers.find("Contact");
      if (accepted(e) && found != e.headers.end()) contact = found->second;
    }
    EXPECT_NE(contact.find("received=\"sip:" + net_->routerPublicIp() + ":4"), std::string::npos)
        << "kamailio did not see the new public port: " << contact;
    EXPECT_TRUE(messageReachesAlice(std::string("after over ") + c.transport)) << kamailio_->log();
    signOffAlice();
  }
}

}  // namespace
