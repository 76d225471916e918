// The audio session: codec negotiation in its m= block, the capture path
// (producer -> denoiser -> encoder -> RTP) and the playback path (RTP ->
// jitter buffer -> consumer), RFC 4733 DTMF both ways, and its audio unit.
//
// The session's audio unit is a clock that runs one capture and one playback
// frame per packet time. A session that is not clocked (setClocked(false),
// for tests and benchmarks) is driven by calling sendFrame and playFrame,
// as fast as the caller wishes.
//
// Threads: negotiation, start and stop on the signalling thread; sendFrame
// on the capture side, playFrame on the playback side (the clock thread when
// clocked); received packets arrive on the clock thread while it runs (it
// reads them from the socket just before each playback frame, so no thread
// wakes per packet), else on the RTP thread.
// Ownership: owned (unique_ptr) by the call's MediaSessionMgr, which makes it
// when the call's media includes audio and keeps it while it runs, up to the
// call's end; owns its codecs, jitter buffer and audio unit; the producer and
// consumer are shared with the call's audio provider.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/PcmStream.h"
#include "stack/media/AudioUnits.h"
#include "stack/media/MediaSession.h"
#include "stack/media/Plugins.h"

namespace media {

class AudioSession : public MediaSession {
 public:
  AudioSession();
  ~AudioSession() override;

  void setProducer(std::shared_ptr<platform::audio::PcmSource> source);
  void setConsumer(std::shared_ptr<platform::audio::PcmSink> sink);
  void setClocked(bool clocked) { clocked_ = clocked; }
  // Receives each telephone event once, when its end arrives (on the RTP
  // thread). May be set while the session runs.
  void setDtmfHandler(std::function<void(char digit)> handler) {
    std::lock_guard<std::mutex> lock(dtmfMutex_);
    dtmfHandler_ = std::move(handler);
  }

  bool setInt32(const std::string& key, int32_t value) override;
  // "mute" silences the capture; see MediaSessionMgr for the consumer side.
  bool producerSetInt32(const std::string& key, int32_t value);
  // "mute": non-zero pauses every audio unit, zero resumes them.
  // "speaker": kept as the consumer's speaker flag and handed to the audio
  // units' speaker switch.
  bool consumerSetInt32(const std::string& key, int32_t value);
  bool consumerSpeaker() const { return consumerSpeaker_; }

  SdpMedia localMedia() override;
  int setRemote(const SdpMessage& sdp, const SdpMedia& media) override;
  int start() override;
  int stop() override;

  // One capture frame: read, denoise, encode, send. Bytes sent.
  int sendFrame();
  // One playback frame: pull from the jitter buffer, write to the consumer.
  // Returns the samples played.
  size_t playFrame();
  // Sends a telephone event (0-15); -1 when not started, not sending or
  // out of range.
  int sendDtmf(int event);
  // Which way the media flows, from the directions of offer and answer: a
  // session that may not send sends no packets (its clock still runs, so
  // timestamps stay true to time), one that may not receive plays nothing
  // of what arrives (statistics still count it).
  void setDirection(bool send, bool receive);
  bool sending() const { return send_; }
  bool receiving() const { return receive_; }

  // The codec used for sending, null before negotiation.
  const CodecPlugin* sendCodec() const;
  std::vector<CodecPlugin> negotiatedCodecs() const;
  int frameSamples() const;
  int sampleRate() const;
  JitterStats jitterStats() const;
  bool hasJitterBuffer() const { return jitter_ != nullptr; }
  bool hasDenoiser() const { return denoiser_ != nullptr; }
  AudioUnit& audioUnit();

 private:
  class Unit;
  void onRtp(const RtpPacket& packet);
  void clockLoop();
  void buildOfferCodecs();

  std::vector<CodecPlugin> codecs_;  // offered or negotiated, with their payload types
  bool remoteApplied_ = false;
  std::atomic<int> dtmfPt_{101};
  mutable std::mutex mutex_;                // send codec and encoder
  const CodecPlugin* sendCodec_ = nullptr;  // into usedSendCodecs_
  std::list<CodecPlugin> usedSendCodecs_;
  std::unique_ptr<Codec> encoder_;
  uint32_t timestamp_ = 0;
  uint32_t nextDtmfTimestamp_ = 0;  // after the last event sent
  bool haveSentDtmf_ = false;
  bool firstPacket_ = true;
  std::unique_ptr<JitterBuffer> jitter_;
  std::unique_ptr<Codec> directDecoder_;  // without a jitter buffer
  int directPt_ = -1;
  std::mutex directMutex_;
  std::vector<int16_t> directPcm_;
  std::vector<int16_t> directDecoded_;  // one packet's samples (under directMutex_)
  // Frame buffers kept between frames: no allocation per packet.
  std::vector<int16_t> sendPcm_;  // capture side
  std::vector<uint8_t> encoded_;  // under mutex_
  std::mutex sendMutex_;          // sendPacket_
  RtpPacket sendPacket_;          // its header and payload filled under mutex_ too
  std::vector<int16_t> playPcm_;  // playback side
  std::unique_ptr<Denoiser> denoiser_;
  std::shared_ptr<platform::audio::PcmSource> producer_;
  std::shared_ptr<platform::audio::PcmSink> consumer_;
  std::atomic<bool> producerMuted_{false};
  std::atomic<bool> consumerSpeaker_{false};
  std::atomic<bool> send_{true}, receive_{true};
  bool clocked_ = true;
  std::unique_ptr<Unit> unit_;
  std::mutex dtmfMutex_;
  std::function<void(char)> dtmfHandler_;
  uint32_t lastDtmfTimestamp_ = 0;
  bool haveDtmf_ = false;
};

}  // namespace media
