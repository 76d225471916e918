// The set-up of the bad-network peer tests: kamailio on loopback for each
// test, alice (our stack) reaching it only through a LossyRelay (the relay
// is her outbound proxy and the address her Contact announces, so every
// request and answer between her and the registrar crosses it), and
// baresip registered directly as bob, answering by itself.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stack/binding/CallSession.h"
#include "stack/binding/SipStack.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/support/BaresipPeer.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/support/LossyRelay.h"

namespace lossytest {

using stacktest::RecordedEvent;
using testsupport::RelayDirection;

class LossyNetworkTest : public ::testing::Test {
 protected:
  // Seeds differ per test, but each test's losses are the same every run.
  // `recordRoute`: kamailio stays in the path of every in-dialog request.
  void startNetwork(uint32_t seed, bool recordRoute = false) {
    std::string error;
    stacktest::KamailioOptions options;
    options.users = "alice:secret bob:secret carol:secret";  // carol: a bare party's calls
    options.recordRoute = recordRoute;
    kamailio_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_TRUE(kamailio_) << error;
    sipRelay_ = testsupport::LossyRelay::start(kamailio_->port(), seed, 1, &error);
    ASSERT_TRUE(sipRelay_) << error;
    recorder_.setOnIncoming([](SipSession*, const RecordedEvent&) {});
    alice_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    alice_->setPassword("secret");
    alice_->setLocalIP("127.0.0.1");
    alice_->setProxyCSCF("127.0.0.1", sipRelay_->clientPort(), "udp", "ipv4");
    alice_->setAoR("127.0.0.1", sipRelay_->farPort());
    ASSERT_TRUE(alice_->start());
  }

  void TearDown() override {
    recorder_.clearTaken();
    registration_.reset();
    if (alice_) alice_->stop();
    bob_.reset();
    sipRelay_.reset();
    mediaRelays_.clear();
  }

  // Registers alice (through the relay); `expires` 0 keeps the default.
  bool registerAlice(unsigned expires = 0) {
    registration_ = std::make_unique<RegistrationSession>(alice_.get());
    if (expires) registration_->setExpires(expires);
    if (!registration_->register_()) return false;
    return dialogEvent(tsip_event_code_dialog_connected, registration_->getId(), 30000).has_value();
  }

  bool startBob(const stacktest::BaresipOptions& options = {}) {
    std::string error;
    bob_ = stacktest::BaresipPeer::start(kamailio_->dir() + "/baresip", kamailio_->port(), options, &error);
    EXPECT_TRUE(bob_) << error;
    return bob_ != nullptr;
  }

  // A media relay (RTP and RTCP) for each of `media` ("audio", "video"),
  // and the SIP relay's rewrite that sends that media through it: our
  // offer names the relay's far side to baresip, baresip's answer names
  // the relay's client side to us.
  void routeMediaThroughRelays(const std::vector<std::string>& media, uint32_t seed) {
    for (const auto& name : media) {
      std::string error;
      auto relay = testsupport::LossyRelay::start(0, seed++, 2, &error);
      ASSERT_TRUE(relay) << error;
      mediaRelays_[name] = std::move(relay);
    }
    sipRelay_->setRewrite([this](RelayDirection direction, std::string& message) {
      for (auto& [name, relay] : mediaRelays_) {
        if (direction == RelayDirection::kUp) {
          if (auto ours = testsupport::replaceSdpMediaPort(message, name, relay->farPort())) {
            relay->setClientTarget(*ours);
          }
        } else if (auto theirs = testsupport::replaceSdpMediaPort(message, name, relay->clientPort())) {
          relay->setFarTarget(*theirs);
        }
      }
    });
  }

  // Our answers to kamailio's requests cross the relay too: its Via names
  // the relay's client side on the way down and itself again on the way up.
  // (Left alone, our answers would follow kamailio's Via straight to it.)
  void answersThroughRelay() {
    std::string kamailioVia = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(kamailio_->port()) + ";";
    std::string relayVia = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipRelay_->clientPort()) + ";";
    sipRelay_->setRewrite([kamailioVia, relayVia](RelayDirection direction, std::string& message) {
      bool response = message.rfind("SIP/2.0 ", 0) == 0;
      const std::string& from = direction == RelayDirection::kDown ? kamailioVia : relayVia;
      const std::string& to = direction == RelayDirection::kDown ? relayVia : kamailioVia;
      if (response == (direction == RelayDirection::kDown)) return;  // only requests down, answers up
      size_t at = message.find(from);
      if (at != std::string::npos && at < message.find("\r\n\r\n")) message.replace(at, from.size(), to);
    });
  }

  std::optional<RecordedEvent> dialogEvent(short code, unsigned session, int timeoutMs = 20000) {
    return recorder_.waitFor(
        [=](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == session; }, timeoutMs);
  }
  size_t dialogCount(short code, unsigned session) {
    return recorder_.count([=](const auto& e) { return e.kind == "dialog" && e.code == code && e.session == session; });
  }

  std::unique_ptr<stacktest::KamailioPeer> kamailio_;
  std::unique_ptr<testsupport::LossyRelay> sipRelay_;
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> alice_;
  std::unique_ptr<RegistrationSession> registration_;
  std::unique_ptr<stacktest::BaresipPeer> bob_;
  std::map<std::string, std::unique_ptr<testsupport::LossyRelay>> mediaRelays_;
};

}  // namespace lossytest
