// Two media session managers on 127.0.0.1 in one call, each sending a tone
// and recording what it plays. The sessions run unclocked: run() drives
// them frame by frame as fast as the packets cross, so seconds of media take
// a fraction of that.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stack/media/MediaSessionMgr.h"
#include "tests/stack/media/ToneAnalysis.h"
#include "tests/support/WaitFor.h"

namespace media::test {

struct Endpoint {
  std::unique_ptr<MediaSessionMgr> mgr;
  std::shared_ptr<SineSource> source;
  std::shared_ptr<platform::audio::MemorySink> sink;
  AudioSession* audio = nullptr;
};

// Every 10th packet dropped and every 7th held back behind the next one.
inline RtpManager::SendFilter lossAndReorder() {
  auto count = std::make_shared<int>(0);
  auto held = std::make_shared<std::vector<uint8_t>>();
  return [count, held](std::vector<uint8_t> d) {
    int n = (*count)++;
    std::vector<std::vector<uint8_t>> out;
    if (n % 10 == 9) return out;
    if (n % 7 == 3 && held->empty()) {
      *held = std::move(d);
      return out;
    }
    out.push_back(std::move(d));
    if (!held->empty()) {
      out.push_back(std::move(*held));
      held->clear();
    }
    return out;
  };
}

class LoopbackCall {
 public:
  // Offer from a, answer from b, both started. False with `error` set.
  bool setUp(std::string* error, double hzA = 1000, double hzB = 1000) {
    a.mgr = std::make_unique<MediaSessionMgr>("127.0.0.1", 1);
    b.mgr = std::make_unique<MediaSessionMgr>("127.0.0.1", 1);
    auto offer = a.mgr->getLocalSdp();
    if (!offer) return fail(error, "no offer");
    if (b.mgr->setRemoteSdp(offer->toString()) != 0) return fail(error, "offer refused");
    auto answer = b.mgr->getLocalSdp();
    if (!answer) return fail(error, "no answer");
    if (a.mgr->setRemoteSdp(answer->toString()) != 0) return fail(error, "answer refused");
    for (auto* e : {&a, &b}) {
      e->audio = e->mgr->audioSession();
      e->audio->setClocked(false);
      int rate = e->audio->sampleRate();
      e->source = std::make_shared<SineSource>(e == &a ? hzA : hzB, rate);
      e->sink = std::make_shared<platform::audio::MemorySink>(rate);
      e->audio->setProducer(e->source);
      e->audio->setConsumer(e->sink);
    }
    // Counts what really leaves a (after any loss the test injects).
    a.audio->rtp().setSendFilter([this](std::vector<uint8_t> d) {
      auto out = filterAB ? filterAB(std::move(d)) : std::vector<std::vector<uint8_t>>{std::move(d)};
      forwardedAB += static_cast<uint32_t>(out.size());
      return out;
    });
    b.audio->rtp().setSendFilter([this](std::vector<uint8_t> d) {
      forwardedBA++;
      return std::vector<std::vector<uint8_t>>{std::move(d)};
    });
    if (a.mgr->start() != 0 || b.mgr->start() != 0) return fail(error, "start failed");
    return true;
  }

  // Runs `frames` packet times: both send one frame, wait for it to arrive,
  // then both play one frame.
  bool run(int frames) {
    for (int i = 0; i < frames; ++i) {
      a.audio->sendFrame();
      b.audio->sendFrame();
      if (!waitFor([&] {
            return b.audio->rtpStats().packetsReceived >= forwardedAB &&
                   a.audio->rtpStats().packetsReceived >= forwardedBA;
          }))
        return false;
      a.audio->playFrame();
      b.audio->playFrame();
    }
    return true;
  }

  template <typename F>
  static bool waitFor(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return testsupport::waitFor(cond, limit, std::chrono::microseconds(50));  // run() waits once per packet
  }

  Endpoint a, b;
  RtpManager::SendFilter filterAB;
  std::atomic<uint32_t> forwardedAB{0}, forwardedBA{0};

 private:
  static bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
  }
};

}  // namespace media::test
