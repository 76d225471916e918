// The registrar of the operator's set-up pings its contacts and drops one
// that answers none for a while. Our client answers the pings (over UDP and
// TCP), so it stays reachable; stopped for longer than the registrar waits
// (SIGSTOP, as a closed lid), it is dropped, and once it runs again it
// registers at once: a MESSAGE reaches it within seconds, not at its next
// refresh.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/PlatformTestEnv.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Stops this whole process, every thread, for `seconds`, and wakes it from
// a child. Just before the wake the child asks the registrar (kamcmd on
// `ctlSocket`) whether `user` still has a contact: true when he had.
// Between fork and exit the child calls only what is safe there.
std::optional<bool> stoppedFor(int seconds, const std::string& ctlSocket, const std::string& user) {
  // kamcmd exits 0 on its errors too: whether it printed a contact counts.
  std::string ask = "kamcmd -s unix:" + ctlSocket + " ul.lookup location " + user + " | grep -q 'Address: '";
  const char* argv[] = {"sh", "-c", ask.c_str(), nullptr};
  pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    kill(parent, SIGSTOP);
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
    int code = 2;
    pid_t asker = fork();
    if (asker == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execve("/bin/sh", const_cast<char* const*>(argv), environ);
      _exit(127);
    }
    int status = 0;
    if (asker > 0 && waitpid(asker, &status, 0) == asker && WIFEXITED(status) && WEXITSTATUS(status) <= 1)
      code = WEXITSTATUS(status);
    kill(parent, SIGCONT);
    _exit(code);
  }
  int status = 0;
  while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

class RegistrarPingPeerTest : public stacktest::KamailioSuite<RegistrarPingPeerTest> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    // The operator's set-up, whose registrar pings; no presence server is
    // needed for that.
    options.presence = "127.0.0.1:" + std::to_string(stacktest::freeLoopbackPort());
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    auto engine = stacktest::startEngine(env_.home());
    config_ = engine.config;
    sip_ = engine.sip;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnMessagingEventArgs_Name, [this](const platform::Notification& n) {
          if (auto m = std::dynamic_pointer_cast<NgnMessagingEventArgs>(n.object)) messages_.push_back(m);
        });
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnRegistrationEventArgs_Name, [this](const platform::Notification& n) {
          if (auto r = std::dynamic_pointer_cast<NgnRegistrationEventArgs>(n.object)) registrations_.push_back(r);
        });
  }

  void TearDown() override {
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (bob_) bob_->recorder.clearTaken();
    if (bob_) bob_->stack.reset();
    bob_.reset();
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  void registerAlice(const std::string& transport) {
    stacktest::setLoopbackAccount(*config_, "alice", "secret", peer_->port());
    config_->setStringWithKey(NETWORK_TRANSPORT, transport);
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(env_.runUntil(
        [&] {
          for (const auto& r : registrations_)
            if (r->eventType() == REGISTRATION_OK) return true;
          return false;
        },
        platform::seconds(8)))
        << peer_->log();
  }

  // Bob, a binding stack of ours, sends Alice `text`; true when it reached
  // her within `seconds` (her client then confirms it).
  bool bobSays(const std::string& text, double seconds) {
    if (!bob_) {
      bob_ = std::make_unique<Bob>();
      bob_->stack = std::make_unique<SipStack>(&bob_->recorder, "sip:127.0.0.1", "bob", "sip:bob@127.0.0.1");
      bob_->stack->setPassword("secret");
      bob_->stack->setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
      if (!bob_->stack->start()) return false;
    }
    MessagingSession message(bob_->stack.get());
    message.setToUri("sip:alice@127.0.0.1");
    message.addHeader("Content-Type", "text/plain");
    if (!message.send(text.data(), static_cast<unsigned>(text.size()))) return false;
    std::shared_ptr<NgnMessagingEventArgs> got;
    env_.runUntil(
        [&] {
          for (const auto& m : messages_)
            if (m->eventType() == MESSAGING_EVENT_INCOMING && m->payload() == text) got = m;
          return got != nullptr;
        },
        platform::seconds(seconds));
    if (got && got->confirmation()) got->confirmation()->confirm();
    return got != nullptr;
  }

  void answersPingsAndIsBackAtOnceAfterAStop(const std::string& transport) {
    registerAlice(transport);
    // Her answer to the registrar's ping, on her registration's transport.
    std::string record;
    bool answered = false;
    for (auto start = Clock::now(); !answered && Clock::now() - start < std::chrono::seconds(20);) {
      record = peer_->contactsOf("alice");
      answered = record.find("Socket: " + transport + ":") != std::string::npos &&
                 record.find("KA-Roundtrip: ") != std::string::npos &&
                 record.find("KA-Roundtrip: 0\n") == std::string::npos;
      if (!answered) env_.runUntil([] { return false; }, platform::seconds(0.5));
    }
    EXPECT_TRUE(answered) << "no answer to the registrar's ping: " << record << peer_->log();
    ASSERT_TRUE(bobSays("before the stop", 8));

    // Stopped past the registrar's patience (20 s unanswered, checked
    // every 8 s, dropped at the next check).
    auto dropped = stoppedFor(40, peer_->dir() + "/ctl.sock", "alice");
    auto woken = Clock::now();
    ASSERT_TRUE(dropped.has_value()) << "the stop did not happen as planned";
    EXPECT_FALSE(*dropped) << "the registrar kept a contact that answered nothing for 40 s";

    bool reached = false;
    for (int n = 0; !reached && Clock::now() - woken < std::chrono::seconds(10); ++n)
      reached = bobSays("after the stop " + std::to_string(n), 1.5);
    EXPECT_TRUE(reached) << "not reachable after the wake: " << peer_->contactsOf("alice") << peer_->log();
    EXPECT_LT(Clock::now() - woken, std::chrono::seconds(8)) << "reachable again only after a while";
  }

  struct Bob {
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
  };

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  NgnConfigurationService* config_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::vector<std::shared_ptr<NgnMessagingEventArgs>> messages_;
  std::vector<std::shared_ptr<NgnRegistrationEventArgs>> registrations_;
  std::unique_ptr<Bob> bob_;
};

TEST_F(RegistrarPingPeerTest, OverUdpAnswersThePingsAndIsBackAtOnceAfterAStop) {
  answersPingsAndIsBackAtOnceAfterAStop("udp");
}

TEST_F(RegistrarPingPeerTest, OverTcpAnswersThePingsAndIsBackAtOnceAfterAStop) {
  answersPingsAndIsBackAtOnceAfterAStop("tcp");
}

}  // namespace
