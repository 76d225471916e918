// The shared set-up of the SIP layer's peer tests: kamailio on loopback for
// the whole suite (users alice, bob, echo, moved, and carol and dave for
// peers that cannot unregister; the registrar answers with
// X-Web, X-ID 4242 and X-Tag, "moved" is redirected), a fresh engine with
// its SIP service per test, every SIP notification the engine posts, and a
// second user agent (a binding stack of ours registered as bob).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/stack/support/KamailioSuite.h"
#include "tests/support/PlatformTestEnv.h"

namespace enginetest {

struct Posted {
  std::string name;
  std::shared_ptr<platform::Object> object;
  template <class T>
  std::shared_ptr<T> as() const {
    return std::dynamic_pointer_cast<T>(object);
  }
};

class SipPeerFixture : public stacktest::KamailioSuite<SipPeerFixture> {
 public:
  static stacktest::KamailioOptions kamailioOptions() {
    stacktest::KamailioOptions options;
    options.users = "alice:secret bob:secret echo:secret moved:secret carol:secret dave:secret frank:fr4nk-Pw-91";
    options.registerReply =
        "X-Web: 127.0.0.1:8088/app\r\nX-ID: 4242\r\nX-Tag: SWS=wb.example.com;ptt;servers=127.0.0.1";
    options.redirectReply = "X-Tag: servers=backup.example.com";
    return options;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(peer_, nullptr) << error_;
    auto engine = stacktest::startEngine(env_.home());
    engine_ = engine.engine;
    config_ = engine.config;
    sip_ = engine.sip;
    for (const char* name : {kNgnRegistrationEventArgs_Name, kNgnMessagingEventArgs_Name, kNgnOptionEventArgs_Name,
                             kNgnStackEventArgs_Name, kNgnSubscriptionEventArgs_Name, kNgnInviteEventArgs_Name}) {
      platform::NotificationCenter::defaultCenter().addObserver(this, name, [this](const platform::Notification& n) {
        posted_.push_back({n.name, n.object});
      });
    }
  }

  void TearDown() override {
    baresip_.reset();
    if (sip_) sip_->stop();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (bob_) {
      bob_->recorder.clearTaken();
      // Withdrawn, so the next test's requests to bob are not forked to a
      // contact nobody answers any more.
      if (bob_->registration && bob_->registration->unRegister()) {
        bob_->recorder.waitFor(
            [id = bob_->registration->getId()](const stacktest::RecordedEvent& e) {
              return e.kind == "dialog" && e.code == tsip_event_code_dialog_terminated && e.session == id;
            },
            3000);
      }
      bob_->registration.reset();
      bob_->stack.reset();
    }
    NgnEngine::destroyInstance();
    env_.runUntilIdle();
  }

  void account(const std::string& user, const std::string& password = "secret") {
    stacktest::setLoopbackAccount(*config_, user, password, peer_->port());
  }

  // Runs the main loop until a posted notification matches; returns it.
  std::optional<Posted> waitPosted(const std::function<bool(const Posted&)>& match, int seconds = 8) {
    std::optional<Posted> found;
    size_t seen = 0;
    env_.runUntil(
        [&] {
          for (; seen < posted_.size(); ++seen) {
            if (match(posted_[seen])) {
              found = posted_[seen];
              return true;
            }
          }
          return false;
        },
        platform::seconds(seconds));
    return found;
  }
  std::optional<Posted> waitRegistration(NgnRegistrationEventType type) {
    return waitPosted([type](const Posted& p) {
      auto e = p.as<NgnRegistrationEventArgs>();
      return e && e->eventType() == type;
    });
  }
  std::vector<int> registrationTypes() const {
    std::vector<int> types;
    for (const auto& p : posted_) {
      if (auto e = p.as<NgnRegistrationEventArgs>()) types.push_back(e->eventType());
    }
    return types;
  }

  void registerAs(const std::string& user) {
    account(user);
    ASSERT_EQ(sip_->registerIdentity(), 1);
    ASSERT_TRUE(waitRegistration(REGISTRATION_OK)) << peer_->log();
  }

  // The second user agent: a binding stack of ours registered as bob.
  struct Peer {
    stacktest::EventRecorder recorder;
    std::unique_ptr<SipStack> stack;
    std::unique_ptr<RegistrationSession> registration;
  };
  void startBob() {
    bob_ = std::make_unique<Peer>();
    bob_->recorder.interestingHeaders.push_back("Subject");
    bob_->stack = std::make_unique<SipStack>(&bob_->recorder, "sip:127.0.0.1", "bob", "sip:bob@127.0.0.1");
    bob_->stack->setPassword("secret");
    bob_->stack->setProxyCSCF("127.0.0.1", peer_->port(), "udp", "ipv4");
    bob_->stack->addHeader("User-Agent", "Scripted-Peer/1.0");
    ASSERT_TRUE(bob_->stack->start());
    bob_->registration = std::make_unique<RegistrationSession>(bob_->stack.get());
    ASSERT_TRUE(bob_->registration->register_());
    ASSERT_TRUE(bob_->recorder.waitFor([](const stacktest::RecordedEvent& e) {
      return e.kind == "dialog" && e.code == tsip_event_code_dialog_connected;
    }));
  }

  // baresip registered as `user` into baresip_; a second try when its ports
  // were taken meanwhile by another test on the machine.
  bool startBaresip(const std::string& user, bool autoAnswer = false) {
    stacktest::BaresipOptions options;
    options.user = user;
    options.autoAnswer = autoAnswer;
    std::string error;
    for (int attempt = 0; attempt < 2 && !baresip_; ++attempt) {
      std::string dir = env_.root().string() + "/baresip-" + std::to_string(attempt);
      baresip_ = stacktest::BaresipPeer::start(dir, peer_->port(), options, &error);
    }
    EXPECT_TRUE(baresip_) << error;
    return baresip_ != nullptr;
  }

  platform::test::PlatformTestEnv env_{platform::test::PlatformTestEnv::MainClock::Real};
  NgnEngine* engine_ = nullptr;
  NgnConfigurationService* config_ = nullptr;
  NgnSipService* sip_ = nullptr;
  std::vector<Posted> posted_;
  std::unique_ptr<Peer> bob_;
  std::unique_ptr<stacktest::BaresipPeer> baresip_;
};

}  // namespace enginetest
