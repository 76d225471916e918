/*
 * Carries the sound of one call: it describes the local audio in SDP, matches the peer's
 * description against it, then moves frames between the audio endpoints and RTP. setRemote() must
 * succeed before start(), since it picks the send codec. Captured sound goes through mute,
 * denoiser and encoder to the transport; received packets go through the jitter buffer, or a
 * directly decoded queue when there is none, then the playback volume, to the consumer. The codec
 * list, encoder and timestamps are shared between control calls and media threads under mutex_;
 * the direct queue has directMutex_.
 */
#include "stack/media/AudioSession.h"

#include <strings.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stack/media/CallAudio.h"
#include "stack/media/Dtmf.h"
#include "stack/media/MediaDefaults.h"
#include "stack/sip/StackLog.h"

namespace media {

namespace {

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Gives for example "0 PCMU/8000"; a mono codec needs no channel count, as SDP takes one channel
// when it is left out.
std::string rtpmapValue(const CodecPlugin& c) {
  std::string v = std::to_string(c.payloadType) + " " + c.name + "/" + std::to_string(c.rtpClockRate);
  // Opus at 48 kHz is always written with two channels (RFC 7587), mono or
  // not: peers refuse "opus/48000" as a codec they do not know.
  if (c.channels > 1) {
    v += "/" + std::to_string(c.channels);
  } else if (iequals(c.name, "opus") && c.rtpClockRate == 48000) {
    v += "/2";
  }
  return v;
}

}  // namespace

// The session's entry in audio_units. In a clocked session it owns the thread that paces sending,
// reading and playing; otherwise it starts none and only holds the running flag, without which
// sendFrame() and playFrame() do nothing.
class AudioSession::Unit : public AudioUnit {
 public:
  explicit Unit(AudioSession& s) : s_(s) {}
  ~Unit() override { stopUnit(); }
  int startUnit() override {
    // A second start must not reach the assignment below: replacing a std::thread that is still
    // joinable ends the process.
    if (running_.exchange(true)) return 0;
    if (s_.clocked_) {
      stopping_ = false;
      // The clock reads the received packets itself, just before it plays:
      // no thread wakes for each packet.
      s_.rtp_.setOwnerReadsRtp(true);
      thread_ = std::thread([this] { loop(); });
    }
    return 0;
  }
  void stopUnit() override {
    running_ = false;
    stopping_ = true;
    // A thread cannot join itself, so a stop called from within a frame only sets the flags, and
    // the loop ends after that round.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // A stopped clock (a pause, an interruption) hands the reading back, so
    // statistics, DTMF and the media timeout go on.
    s_.rtp_.setOwnerReadsRtp(false);
  }
  bool running() const override { return running_; }

 private:
  void loop() {
    auto period = std::chrono::milliseconds(defaults::audioPtimeMs.load());
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      s_.sendFrame();
      s_.rtp_.readRtp();
      s_.playFrame();
      // Steps from the previous due time, not from now, so working time does not add up to drift:
      // with a 20 ms period, a round that took 5 ms sleeps 15, and a late round is made up by
      // shorter sleeps.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  AudioSession& s_;
  std::atomic<bool> running_{false}, stopping_{false};
  std::thread thread_;
};

AudioSession::AudioSession() : MediaSession(kMediaAudio), unit_(std::make_unique<Unit>(*this)) {
  // Both plug-ins are optional: the pointers stay null when none is registered, and the code below
  // tests them before use.
  if (const JitterBufferPlugin* jb = jitter_registry::find(kMediaAudio)) jitter_ = jb->create();
  if (const DenoiserPlugin* dn = denoiser_registry::get()) denoiser_ = dn->create();
  buildOfferCodecs();
  rtp_.setRtpHandler([this](const RtpPacket& p) { onRtp(p); });
}

AudioSession::~AudioSession() {
  // Ends the clock thread while the members it uses still exist. For a session that was prepared
  // by localMedia() but not started this does nothing, so the transport is released separately.
  stop();
  rtp_.unprepare();
}

void AudioSession::buildOfferCodecs() {
  codecs_.clear();
  for (const CodecPlugin* c : codec_registry::all())
    if (c->type == kMediaAudio && c->create) codecs_.push_back(*c);
}

void AudioSession::setProducer(std::shared_ptr<platform::audio::PcmSource> source) { producer_ = std::move(source); }
void AudioSession::setConsumer(std::shared_ptr<platform::audio::PcmSink> sink) { consumer_ = std::move(sink); }

bool AudioSession::setInt32(const std::string& key, int32_t value) { return MediaSession::setInt32(key, value); }

bool AudioSession::producerSetInt32(const std::string& key, int32_t value) {
  if (iequals(key, "mute")) {
    producerMuted_ = value != 0;
    return true;
  }
  return false;
}

bool AudioSession::consumerSetInt32(const std::string& key, int32_t value) {
  if (iequals(key, "mute")) {
    if (value) {
      unit_->muted = true;
      audio_units::pauseAll();
    } else {
      audio_units::resumeAll();
      unit_->muted = false;
    }
    return true;
  }
  if (iequals(key, "speaker")) {
    consumerSpeaker_ = value != 0;
    STACK_INFO("tdav_consumer_audiounit_set speaker: %d\n", static_cast<int>(value));
    audio_units::setSpeaker(consumerSpeaker_);
    return true;
  }
  return false;
}

SdpMedia AudioSession::localMedia() {
  // The port written below is known only once the transport is prepared, so an offer made before
  // start() prepares it here.
  if (!prepared()) prepare();
  SdpMedia m;
  m.media = "audio";
  m.port = rtp_.localPort();
  m.protocol = useTcp_ ? "tcp/proxy" : (defaults::avpfMode == 2 ? "RTP/AVPF" : "RTP/AVP");
  for (const auto& c : codecs_) m.formats.push_back(std::to_string(c.payloadType));
  m.formats.push_back(std::to_string(dtmfPt_));
  m.addAttribute("ptime", std::to_string(defaults::audioPtimeMs.load()));
  for (const auto& c : codecs_) {
    m.addAttribute("rtpmap", rtpmapValue(c));
    if (c.fmtp) m.addAttribute("fmtp", std::to_string(c.payloadType) + " " + c.fmtp);
  }
  m.addAttribute("rtpmap", std::to_string(dtmfPt_) + " telephone-event/8000");
  m.addAttribute("fmtp", std::to_string(dtmfPt_) + " 0-15");
  m.addAttribute("sendrecv");
  return m;
}

int AudioSession::setRemote(const SdpMessage& sdp, const SdpMedia& m) {
  std::vector<CodecPlugin> matched;
  // A successful call leaves only the matched codecs in codecs_, so a later re-offer is matched
  // against those and not against the whole registry.
  std::vector<CodecPlugin> offered = codecs_;
  if (offered.empty()) return -2;
  for (const auto& f : m.formats) {
    int pt = sdpPayloadType(f);
    if (pt < 0) continue;
    auto map = m.rtpmap(pt);
    if (map && strcasecmp(map->name.c_str(), "telephone-event") == 0) {
      dtmfPt_ = pt;
      continue;
    }
    for (const auto& c : offered) {
      // With an rtpmap, name and clock rate decide. Without one only static types match, by
      // number: a bare 0 matches a local codec of type 0, while a bare 97 is skipped because
      // dynamic numbers have no fixed meaning.
      bool same = map ? strcasecmp(map->name.c_str(), c.name) == 0 && map->clockRate == c.rtpClockRate
                      : pt < 96 && pt == c.payloadType;
      if (!same) continue;
      CodecPlugin n = c;
      // The peer's number replaces ours: a codec we list as 111 and the peer as 96 is sent as 96.
      // Matches keep the order of the peer's formats, so the front one is its first choice.
      n.payloadType = static_cast<uint8_t>(pt);
      matched.push_back(n);
      break;
    }
  }
  if (matched.empty()) {
    STACK_ERROR("No audio codec matches the remote offer\n");
    return -2;
  }
  std::string ip = remoteIpOverride_.empty() ? sdp.connectionAddress(m) : remoteIpOverride_;
  if (m.port == 0) {
    STACK_INFO("Audio stream refused by the remote party\n");
    return -3;
  }
  // A failure up to this point leaves codecs_ and the send codec as they were, though dtmfPt_ may
  // already hold the peer's number.
  if (rtp_.setRemote(ip, static_cast<uint16_t>(m.port)) != 0) return -4;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    codecs_ = std::move(matched);
    const CodecPlugin& first = codecs_.front();
    bool same = sendCodec_ && strcasecmp(sendCodec_->name, first.name) == 0 &&
                sendCodec_->rtpClockRate == first.rtpClockRate && sendCodec_->payloadType == first.payloadType;
    // A re-offer with the same codec (hold, resume, refresh) keeps the
    // encoder and its timing. A new one is kept for the session's life:
    // the media threads use the send codec outside this lock.
    if (!same) {
      usedSendCodecs_.push_back(first);
      // Points into usedSendCodecs_, so that container must keep its elements in place as it
      // grows; with a vector, the next codec change could leave a media thread holding a dangling
      // pointer.
      sendCodec_ = &usedSendCodecs_.back();
      encoder_ = sendCodec_->create();
      rtp_.setClockRate(sendCodec_->rtpClockRate);
    }
  }
  // Must come after the block above: negotiatedCodecs() locks mutex_ itself and would deadlock
  // inside it.
  if (jitter_) jitter_->setCodecs(negotiatedCodecs());
  std::vector<uint8_t> pts{static_cast<uint8_t>(dtmfPt_)};
  for (const auto& c : negotiatedCodecs()) pts.push_back(c.payloadType);
  rtp_.setAcceptedPayloadTypes(pts);
  remoteApplied_ = true;
  touchReceiveTime();
  return 0;
}

int AudioSession::start() {
  if (started_) return 0;
  if (!sendCodec_) {
    STACK_ERROR("Audio session started before negotiation\n");
    return -1;
  }
  STACK_INFO("trtp_manager_start_2, TMEDIA_SESSION(self)->use_tcp: %d\n", useTcp_ ? 1 : 0);
  int rc = prepare();
  if (rc != 0) return rc;
  if (jitter_ &&
      jitter_->open(static_cast<uint32_t>(sendCodec_->frameMs), static_cast<uint32_t>(sendCodec_->sampleRate)) != 0) {
    STACK_WARN("Jitter buffer failed to open; decoding without it\n");
    // onRtp() and playFrame() test the pointer on each call, so dropping it switches both to
    // direct decoding. This has to happen before the transport starts and packets can arrive.
    jitter_.reset();
  }
  if (denoiser_ && denoiser_->open(frameSamples(), sampleRate()) != 0) denoiser_.reset();
  rc = startTransport();
  if (rc != 0) return rc;
  resetReceiveClock();
  // Set before the unit starts, since frames are skipped while it is false.
  started_ = true;
  unit_->started = true;
  audio_units::add(unit_.get());
  unit_->startUnit();
  return 0;
}

int AudioSession::stop() {
  if (!started_) return 0;
  unit_->started = false;
  audio_units::remove(unit_.get());
  // The order matters: the clock thread uses the transport, jitter buffer and denoiser, and
  // arriving packets are put into the jitter buffer. So the clock ends first, then the transport,
  // and the plug-ins are closed last.
  unit_->stopUnit();
  rtp_.stop();
  if (jitter_) jitter_->close();
  if (denoiser_) denoiser_->close();
  started_ = false;
  return 0;
}

const CodecPlugin* AudioSession::sendCodec() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendCodec_;
}

std::vector<CodecPlugin> AudioSession::negotiatedCodecs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return codecs_;
}

int AudioSession::frameSamples() const {
  const CodecPlugin* c = sendCodec();
  // Before negotiation this falls back to 160 samples, which with the 8000 Hz of sampleRate()
  // makes a frame of 20 ms.
  return c ? c->frameSamples() : 160;
}

int AudioSession::sampleRate() const {
  const CodecPlugin* c = sendCodec();
  return c ? c->sampleRate : 8000;
}

JitterStats AudioSession::jitterStats() const { return jitter_ ? jitter_->stats() : JitterStats{}; }

AudioUnit& AudioSession::audioUnit() { return *unit_; }

int AudioSession::sendFrame() {
  if (!started_ || !unit_->running()) return 0;
  std::vector<int16_t>& pcm = sendPcm_;
  // Filled with silence first, so a missing producer or a short read still gives a full frame.
  pcm.assign(static_cast<size_t>(frameSamples()), 0);
  if (producer_) producer_->read(pcm.data(), pcm.size());
  // Muting follows the read, so the producer is still drained and frames of silence keep going
  // out.
  if (producerMuted_) std::fill(pcm.begin(), pcm.end(), int16_t{0});
  if (denoiser_) denoiser_->processCapture(pcm.data());
  // One packet, reused: sending a frame allocates nothing.
  std::lock_guard<std::mutex> sending(sendMutex_);
  // sendMutex_ stays held until sendRtp() returns because the shared packet is read there, while
  // mutex_ is released before the network call. Whoever needs both must take sendMutex_ first.
  RtpPacket& packet = sendPacket_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!encoder_) return 0;
    encoded_.resize(4000);
    int n = encoder_->encode(pcm.data(), encoded_.data(), encoded_.size());
    packet.header.timestamp = timestamp_;
    // Advances before the return below, so time on hold still counts: at 160 ticks a frame, 50
    // unsent frames move it by 8000, and the peer sees a gap of the right length after resuming.
    timestamp_ += static_cast<uint32_t>(sendCodec_->frameTicks());
    if (n <= 0 || !send_) return 0;
    packet.payload.assign(encoded_.begin(), encoded_.begin() + n);
    packet.header.payloadType = sendCodec_->payloadType;
    // Marks the first packet that really goes out; frames held back above do not use the mark up.
    packet.header.marker = firstPacket_;
    firstPacket_ = false;
  }
  return rtp_.sendRtp(&packet);
}

size_t AudioSession::playFrame() {
  if (!started_ || !unit_->running()) return 0;
  size_t n = static_cast<size_t>(frameSamples());
  std::vector<int16_t>& pcm = playPcm_;
  pcm.assign(n, 0);
  if (jitter_) {
    // The size is in bytes, two per sample: 160 samples ask for 320.
    jitter_->get(pcm.data(), n * 2);
  } else {
    std::lock_guard<std::mutex> lock(directMutex_);
    // When the queue holds less than a frame, the rest stays silent.
    size_t take = std::min(n, directPcm_.size());
    std::copy(directPcm_.begin(), directPcm_.begin() + static_cast<long>(take), pcm.begin());
    directPcm_.erase(directPcm_.begin(), directPcm_.begin() + static_cast<long>(take));
  }
  // As loud as the person set the call; the echo canceller hears what the
  // loudspeaker plays.
  applyCallPlaybackVolume(pcm.data(), n);
  if (denoiser_) denoiser_->echoPlayback(pcm.data());
  if (consumer_) consumer_->write(pcm.data(), n);
  return n;
}

void AudioSession::setDirection(bool send, bool receive) {
  // The clock runs on regardless: with sending off frames are still encoded but not sent, and with
  // receiving off voice packets are dropped while DTMF digits are still reported.
  send_ = send;
  receive_ = receive;
}

int AudioSession::sendDtmf(int event) {
  if (!started_ || !send_ || event < 0 || event > 15) return -1;
  uint32_t ts;
  int step;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    step = sendCodec_ ? sendCodec_->frameTicks() : 160;
    // An event is known by its timestamp: digits sent back to back must not
    // share one, or the receiver takes the second for the first again.
    ts = timestamp_;
    // The signed difference stays right when the 32-bit timestamp wraps: 0x10 minus 0xFFFFFFF0 is
    // 32, so the former counts as later.
    if (haveSentDtmf_ && static_cast<int32_t>(ts - nextDtmfTimestamp_) < 0) ts = nextDtmfTimestamp_;
    haveSentDtmf_ = true;
    // Reserves three frames for the digit. With a step of 160, one sent at 1000 reserves up to
    // 1480, and a second sent at once starts there.
    nextDtmfTimestamp_ = ts + static_cast<uint32_t>(step * 3);
  }
  // Three progress packets (the first marked), then the end three times.
  for (int i = 0; i < 6; ++i) {
    DtmfEvent e;
    e.event = static_cast<uint8_t>(event);
    e.end = i >= 3;
    // At a step of 160 the durations run 160, 320, 480 and then stay at 480 for the three end
    // packets, which are repeated so that losing one does not lose the digit.
    e.duration = static_cast<uint16_t>(step * std::min(i + 1, 3));
    RtpPacket p;
    p.header.payloadType = static_cast<uint8_t>(dtmfPt_);
    p.header.timestamp = ts;
    p.header.marker = i == 0;
    p.payload = encodeDtmf(e);
    rtp_.sendRtp(&p);
  }
  return 0;
}

void AudioSession::onRtp(const RtpPacket& packet) {
  // Comes ahead of the checks, so digits and packets dropped on hold count as received too.
  onRtpReceived(packet.header);
  if (packet.header.payloadType == dtmfPt_) {
    auto e = decodeDtmf(packet.payload.data(), packet.payload.size());
    // Only an end packet reports a digit, and its repeats are known by their equal timestamp.
    // haveDtmf_ lets the first digit through whatever its timestamp is.
    if (e && e->end && (!haveDtmf_ || lastDtmfTimestamp_ != packet.header.timestamp)) {
      haveDtmf_ = true;
      lastDtmfTimestamp_ = packet.header.timestamp;
      std::function<void(char)> handler;
      {
        std::lock_guard<std::mutex> lock(dtmfMutex_);
        // Copied under the lock but called outside it, so a handler that leads back to dtmfMutex_
        // does not deadlock.
        handler = dtmfHandler_;
      }
      if (handler) handler(dtmfChar(e->event));
    }
    return;
  }
  if (!receive_) return;
  if (jitter_) {
    jitter_->put(packet.payload.data(), packet.payload.size(), &packet.header);
    return;
  }
  // Without a jitter buffer packets are decoded as they come.
  std::lock_guard<std::mutex> lock(directMutex_);
  if (packet.header.payloadType != directPt_) {
    directDecoder_.reset();
    directPt_ = packet.header.payloadType;
    // Takes mutex_ while directMutex_ is held, so code holding mutex_ must not lock directMutex_.
    // If no codec has this payload type, the decoder stays null and the packet is ignored.
    for (const auto& c : negotiatedCodecs())
      if (c.payloadType == directPt_) directDecoder_ = c.create();
  }
  if (!directDecoder_) return;
  std::vector<int16_t>& pcm = directDecoded_;  // reused: no allocation per packet
  pcm.resize(5760);
  int n = directDecoder_->decode(packet.payload.data(), packet.payload.size(), pcm.data(), pcm.size());
  if (n > 0) directPcm_.insert(directPcm_.end(), pcm.begin(), pcm.begin() + n);
  constexpr size_t kMaxBuffered = 48000;
  // Bounds the queue when frames arrive faster than they are played: the oldest samples go, so of
  // 48100 queued the first 100 are dropped.
  if (directPcm_.size() > kMaxBuffered)
    directPcm_.erase(directPcm_.begin(), directPcm_.end() - static_cast<long>(kMaxBuffered));
}

}  // namespace media
