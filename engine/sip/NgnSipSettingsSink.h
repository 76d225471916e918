// The stack's side of the settings pushes: the codec table goes to the
// stack, the STUN server to the SIP service's running stack, and the
// media-session defaults are kept for the media layer (read with
// mediaDefaults()).
//
// Threads: any thread (see NgnStackSettingsSink).
// Ownership: shared; made by NgnSipService when it starts and handed to
// NgnConfigurationService, which holds it; it points back at the service, which
// outlives it in the engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/services/impl/NgnStackSettingsSink.h"

class NgnSipService;

struct NgnSipMediaDefaults {
  int prefVideoSize = -1;
  int avpfMode = -1;
  int srtpMode = 0;
  bool iceEnabled = false;
};

class NgnSipSettingsSink : public NgnStackSettingsSink {
 public:
  explicit NgnSipSettingsSink(NgnSipService* service) : service_(service) {}

  void defaultsSetPrefVideoSize(int code) override { prefVideoSize_ = code; }
  void defaultsSetAvpfMode(int mode) override { avpfMode_ = mode; }
  void defaultsSetSRtpMode(int mode) override { srtpMode_ = mode; }
  // ICE goes to the media layer at once: the calls' offers carry their
  // candidates while it is on.
  void defaultsSetIceEnabled(bool enabled) override;
  void setCodecPriority(int64_t codec, int priority) override;
  void setCodecs(int64_t mask) override;
  bool hasSipStack() const override;
  void setSTUNServerIP(const std::optional<std::string>& server, uint16_t port) override;

  NgnSipMediaDefaults mediaDefaults() const {
    return {prefVideoSize_.load(), avpfMode_.load(), srtpMode_.load(), iceEnabled_.load()};
  }

 private:
  NgnSipService* service_;
  std::atomic<int> prefVideoSize_{-1}, avpfMode_{-1}, srtpMode_{0};
  std::atomic<bool> iceEnabled_{false};
};
