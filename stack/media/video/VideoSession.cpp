#include "stack/media/video/VideoSession.h"

#include <strings.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "stack/media/MediaDefaults.h"
#include "stack/media/video/VideoConvert.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

const char kPictureFastUpdateBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder><picture_fast_update>"
    "</picture_fast_update></to_encoder></vc_primitive></media_control>";

namespace {

constexpr int64_t kKeyFrameSpacingMs = 500;
constexpr size_t kHistoryMin = 20, kHistoryMax = 160;
// The encoder's packets go out together at a picture's end, or when this
// many are waiting.
constexpr size_t kSendBatch = 16;
constexpr int kMaxBandwidthStep = 8;
// Default bit-rate field (units of 100 bit/s) until the call sets "bps".
constexpr int kDefaultBitrateField = 2560;
// RTP payloads stay below a typical path MTU with room for the headers.
constexpr size_t kMaxPayload = 900;
// Received payload buffers kept for reuse.
constexpr size_t kSparePayloads = 64;

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

VideoSession::VideoSession() : MediaSession(kMediaVideo), clock_([] { return monotonicMs(); }) {
  for (const VideoCodecPlugin* p : video_codec_registry::all()) {
    if (!p->create) continue;
    std::string fmtp;
    if (auto c = p->create()) fmtp = c->sdpAttGet("fmtp");
    codecs_.push_back({p, p->payloadType, fmtp});
  }
  rtp_.setClockRate(90000);
  rtp_.setRtpHandler([this](RtpPacket& p) { onRtp(p); });
  rtp_.setTickHandler([this] { return decodeReady(); });
  rtp_.setRtcpHandler([this](const std::vector<RtcpPacket>& p) {
    onRtcpStats(p);
    onRtcp(p);
  });
  timestamp_ = std::random_device{}();
  outgoing_.resize(kSendBatch);
  history_.resize(kHistoryMax + 2);  // capacity + 1 kept, and the slot being filled
  bitrateField_ = kDefaultBitrateField;
  bandwidthLevel_ = defaults::bandwidthLevel.load();
  if (ProxyVideoProducer::isRegistered()) {
    producer_ = ProxyPluginMgr::make<ProxyVideoProducer>();
    producer_->setFrameSink([this](const uint8_t* data, size_t size) {
      PixelFormat format;
      if (!fromChroma(producer_->chroma(), &format)) return -1;
      // Encoded from the producer's buffer: no copy of the picture.
      VideoPicture f(format, static_cast<int>(producer_->actualWidth()), static_cast<int>(producer_->actualHeight()),
                     data, size);
      if (VideoFrame::byteSize(format, f.width, f.height) != size) return -1;
      return sendFrame(f, producer_->getRotation());
    });
    producer_->setPacketSink([this](const uint8_t* data, size_t size, unsigned duration, bool marker) {
      return sendPayload(data, size, duration, marker);
    });
  }
  if (ProxyVideoConsumer::isRegistered()) consumer_ = ProxyPluginMgr::make<ProxyVideoConsumer>();
}

VideoSession::~VideoSession() {
  stop();
  if (producer_) {
    producer_->setFrameSink(nullptr);
    producer_->setPacketSink(nullptr);
  }
  rtp_.unprepare();
}

int64_t VideoSession::now() const { return clock_(); }

void VideoSession::setClock(Clock clock) {
  clock_ = clock ? std::move(clock) : Clock([] { return monotonicMs(); });
}

void VideoSession::setDirection(bool send, bool receive) {
  send_ = send;
  receive_ = receive;
}

void VideoSession::setFrameHandler(FrameHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  frameHandler_ = std::move(handler);
}

void VideoSession::setPlanesHandler(PlanesHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  planesHandler_ = std::move(handler);
}

std::shared_ptr<VideoCodec> VideoSession::encoder() const {
  std::lock_guard<std::mutex> lock(codecPtrMutex_);
  return encoder_;
}

const VideoCodecPlugin* VideoSession::sendCodec() const {
  std::lock_guard<std::mutex> lock(codecPtrMutex_);
  return sendPlugin_;
}

int VideoSession::sendPayloadType() const {
  std::lock_guard<std::mutex> lock(codecPtrMutex_);
  return sendPt_;
}

size_t VideoSession::historyCapacity() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyCapacity_;
}

size_t VideoSession::historySize() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyCount_;
}

VideoJitterStats VideoSession::jitterStats() const {
  std::lock_guard<std::mutex> lock(jitterMutex_);
  return jitter_.stats();
}

// --- parameters ---

bool VideoSession::setInt32(const std::string& key, int32_t value) {
  if (iequals(key, "bandwidth-level")) {
    bandwidthLevel_ = value;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
    if (encoder_) encoder_->setBandwidthLevel(value);
    for (auto& [pt, d] : decoders_) d->setBandwidthLevel(value);
    return true;
  }
  if (iequals(key, "force_iframe")) {
    if (value != 0) keyFrameRequested("force_iframe");
    return true;
  }
  return MediaSession::setInt32(key, value);
}

bool VideoSession::producerSetInt32(const std::string& key, int32_t value) {
  STACK_INFO("Set producer value %s: %d\n", key.c_str(), value);
  if (iequals(key, "bps")) {
    int field = value * 10;
    bitrateField_ = field;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
    if (encoder_) {
      STACK_INFO("Set %s bitrate %d\n", sendPlugin_ ? sendPlugin_->name : "", field);
      encoder_->setBitrateField(field);
    }
    for (auto& [pt, d] : decoders_)
      if (d != encoder_) d->setBitrateField(field);
    return true;
  }
  return false;
}

bool VideoSession::consumerSetInt32(const std::string& key, int32_t value) {
  STACK_INFO("Set comsumer value %s: %d\n", key.c_str(), value);
  return false;
}

bool VideoSession::codecSetInt32(const std::string& key, int32_t value) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  auto enc = encoder();
  return enc && enc->set(key, value) == 0;
}

// --- negotiation ---

SdpMedia VideoSession::localMedia() {
  if (!prepared()) prepare();
  SdpMedia m;
  m.media = "video";
  m.port = rtp_.localPort();
  m.protocol = useTcp_ ? "tcp/proxy" : (defaults::avpfMode == 2 ? "RTP/AVPF" : "RTP/AVP");
  for (const auto& c : codecs_) m.formats.push_back(std::to_string(c.payloadType));
  auto enc = encoder();
  for (const auto& c : codecs_) {
    m.addAttribute("rtpmap",
                   std::to_string(c.payloadType) + " " + c.plugin->name + "/" + std::to_string(c.plugin->rtpClockRate));
    // The sending payload type describes the encoder; another one answers
    // with the parameters the peer offered it with (a codec echoes what it
    // accepted, e.g. H.264's packetization mode).
    const bool sendEntry = enc && c.plugin == sendCodec() && static_cast<int>(c.payloadType) == sendPayloadType();
    std::string fmtp = sendEntry ? enc->sdpAttGet("fmtp") : std::string();
    if (fmtp.empty()) {
      if (auto tmp = c.plugin->create()) {
        if (remoteApplied_ && !c.fmtp.empty()) tmp->sdpAttMatch("fmtp", c.fmtp);
        fmtp = tmp->sdpAttGet("fmtp");
      }
    }
    if (!fmtp.empty()) m.addAttribute("fmtp", std::to_string(c.payloadType) + " " + fmtp);
  }
  m.addAttribute("rtcp-fb", "* nack");
  m.addAttribute("rtcp-fb", "* nack pli");
  m.addAttribute("rtcp-fb", "* ccm fir");
  m.addAttribute("sendrecv");
  return m;
}

std::shared_ptr<VideoCodec> VideoSession::makeCodec(const VideoCodecPlugin* plugin) {
  std::shared_ptr<VideoCodec> c(plugin->create());
  if (!c) return nullptr;
  c->setOutSize(plugin->defaultWidth, plugin->defaultHeight);
  c->setInSize(plugin->defaultWidth, plugin->defaultHeight);
  c->setFps(plugin->defaultFps);
  c->setBitrateField(bitrateField_);
  c->setBandwidthLevel(bandwidthLevel_);
  c->setMaxPayload(kMaxPayload);
  c->setRtpCallback([this](const uint8_t* data, size_t size, uint32_t duration, bool marker) {
    return queuePayload(data, size, duration, marker, false);
  });
  c->setSkipCallback([this](uint32_t duration) {
    // A picture left out to keep the bit rate: the next one is stamped when
    // it was taken, so the receiver plays the pictures at their pace.
    std::lock_guard<std::mutex> lock(sendMutex_);
    timestamp_ += duration;
  });
  c->setInfoCallback([this](int type) {
    if (type == VideoCodec::kInfoKeyFrameNeeded) askPeerForKeyFrame(false);
  });
  c->setPendingProbe([this] {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    return jitter_.pendingFrames();
  });
  return c;
}

int VideoSession::setRemote(const SdpMessage& sdp, const SdpMedia& m) {
  if (codecs_.empty()) {
    STACK_ERROR("No video codec to negotiate\n");
    return -2;
  }
  std::vector<Negotiated> matched;
  std::vector<std::shared_ptr<VideoCodec>> matchedCodecs;
  std::vector<Negotiated> offered = remoteApplied_ ? std::vector<Negotiated>{} : codecs_;
  if (remoteApplied_) {
    // A later description may only use codecs still known to the registry.
    for (const VideoCodecPlugin* p : video_codec_registry::all())
      if (p->create) offered.push_back({p, p->payloadType, ""});
  }
  for (const auto& f : m.formats) {
    int pt = sdpPayloadType(f);
    if (pt < 0) continue;
    auto map = m.rtpmap(pt);
    for (const auto& c : offered) {
      bool same = map ? strcasecmp(map->name.c_str(), c.plugin->name) == 0 && map->clockRate == c.plugin->rtpClockRate
                      : pt == c.payloadType && pt < 96;
      if (!same) continue;
      std::string fmtp = m.fmtp(pt).value_or("");
      auto codec = makeCodec(c.plugin);
      if (!codec || !codec->sdpAttMatch("fmtp", fmtp)) continue;
      matched.push_back({c.plugin, static_cast<uint8_t>(pt), fmtp});
      matchedCodecs.push_back(codec);
      break;
    }
  }
  // One codec offered on several payload types (H.264 in both packetization
  // modes): the codec's preferred parameters go first, where the peer listed
  // the codec first.
  if (matched.size() > 1) {
    std::vector<size_t> order;
    for (size_t i = 0; i < matched.size(); ++i) {
      bool placed = false;
      for (size_t k = 0; k < order.size() && !placed; ++k) placed = matched[order[k]].plugin == matched[i].plugin;
      if (placed) continue;
      std::vector<size_t> group;
      for (size_t j = i; j < matched.size(); ++j)
        if (matched[j].plugin == matched[i].plugin) group.push_back(j);
      std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
        return matchedCodecs[a]->sdpPreference(matched[a].fmtp) > matchedCodecs[b]->sdpPreference(matched[b].fmtp);
      });
      order.insert(order.end(), group.begin(), group.end());
    }
    std::vector<Negotiated> sorted;
    std::vector<std::shared_ptr<VideoCodec>> sortedCodecs;
    for (size_t i : order) {
      sorted.push_back(matched[i]);
      sortedCodecs.push_back(matchedCodecs[i]);
    }
    matched = std::move(sorted);
    matchedCodecs = std::move(sortedCodecs);
  }
  std::shared_ptr<VideoCodec> firstCodec = matchedCodecs.empty() ? nullptr : matchedCodecs.front();
  if (matched.empty()) {
    STACK_ERROR("No video codec matches the remote offer\n");
    return -2;
  }
  if (m.port == 0) {
    STACK_INFO("Video stream refused by the remote party\n");
    return -3;
  }
  std::string ip = remoteIpOverride_.empty() ? sdp.connectionAddress(m) : remoteIpOverride_;
  if (rtp_.setRemote(ip, static_cast<uint16_t>(m.port)) != 0) return -4;
  decltype(matched) negotiated;
  {
    // A running session may be decoding or encoding with the codecs swapped
    // here.
    std::lock_guard<std::mutex> decoding(decodeMutex_);
    std::lock_guard<std::mutex> lock(encoderMutex_);
    std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
    bool keep = encoder_ && sendPlugin_ == matched.front().plugin;
    if (!keep) {
      if (encoder_) encoder_->close();
      encoder_ = firstCodec;
      if (started_) encoder_->open();
    }
    sendPlugin_ = matched.front().plugin;
    sendPt_ = matched.front().payloadType;
    // Decoders by the payload types the peer will send.
    std::map<uint8_t, std::shared_ptr<VideoCodec>> decoders;
    decoders[static_cast<uint8_t>(sendPt_)] = encoder_;
    for (size_t i = 1; i < matched.size(); ++i) {
      auto old = decoders_.find(matched[i].payloadType);
      if (old != decoders_.end() && old->second != encoder_) decoders[matched[i].payloadType] = old->second;
    }
    // Payload types we offered for a negotiated codec and the answer does
    // not use stay decodable (a peer may answer one of our H.264 types and
    // send with another); kept through later descriptions that leave them
    // unused.
    std::vector<Negotiated> extra;
    auto listed = [&](uint8_t pt) {
      for (const auto& f : m.formats)
        if (sdpPayloadType(f) == pt) return true;
      return false;
    };
    auto sameCodec = [&](const VideoCodecPlugin* p) {
      for (const auto& n : matched)
        if (strcasecmp(n.plugin->name, p->name) == 0) return true;
      return false;
    };
    std::vector<Negotiated> candidates = remoteApplied_ ? alsoReceived_ : offered;
    for (const auto& c : candidates) {
      bool taken = listed(c.payloadType);
      for (const auto& e : extra) taken = taken || e.payloadType == c.payloadType;
      if (taken || !c.plugin->create || !sameCodec(c.plugin)) continue;
      extra.push_back({c.plugin, c.payloadType, ""});
    }
    for (const auto& e : extra) {
      auto old = decoders_.find(e.payloadType);
      if (old != decoders_.end() && old->second != encoder_ && !decoders.count(e.payloadType))
        decoders[e.payloadType] = old->second;
    }
    for (auto& [pt, d] : decoders_)
      if (!decoders.count(pt) && d != encoder_ && d->opened()) d->close();
    decoders_ = std::move(decoders);
    alsoReceived_ = std::move(extra);
    negotiated = matched;
    negotiated.insert(negotiated.end(), alsoReceived_.begin(), alsoReceived_.end());
    codecs_ = std::move(matched);
  }
  std::vector<uint8_t> pts;
  for (const auto& c : negotiated) pts.push_back(static_cast<uint8_t>(c.payloadType));
  rtp_.setAcceptedPayloadTypes(pts);
  remoteApplied_ = true;
  touchReceiveTime();
  return 0;
}

std::shared_ptr<VideoCodec> VideoSession::decoderFor(uint8_t payloadType) {
  std::lock_guard<std::mutex> lock(codecPtrMutex_);
  auto it = decoders_.find(payloadType);
  if (it != decoders_.end()) return it->second;
  // Another negotiated (or still accepted) format: its own decoder, made on
  // first use.
  for (const auto* list : {&codecs_, &alsoReceived_}) {
    for (const auto& c : *list) {
      if (c.payloadType != payloadType) continue;
      auto d = makeCodec(c.plugin);
      if (!d || d->open() != 0) return nullptr;
      decoders_[payloadType] = d;
      return d;
    }
  }
  return nullptr;
}

// --- start and stop ---

int VideoSession::start() {
  if (started_) return 0;
  auto enc = encoder();
  if (!enc) {
    STACK_ERROR("Video session started before negotiation\n");
    return -1;
  }
  STACK_INFO("trtp_manager_start_2, TMEDIA_SESSION(self)->use_tcp: %d\n", useTcp_ ? 1 : 0);
  int rc = prepare();
  if (rc != 0) return rc;
  {
    std::lock_guard<std::mutex> lock(encoderMutex_);
    if (!enc->opened() && enc->open() != 0) {
      STACK_ERROR("Failed to open the video codec\n");
      return -2;
    }
  }
  {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    jitter_.reset();
  }
  rc = startTransport();
  if (rc != 0) return rc;
  resetReceiveClock();
  started_ = true;
  // The consumer is ready before the first camera frame can be encoded.
  if (producer_) rc = producer_->prepare(enc->outWidth(), enc->outHeight(), enc->fps());
  if (consumer_) {
    rc = consumer_->prepare(enc->inWidth(), enc->inHeight(), enc->fps());
    rc = consumer_->start();
  }
  if (producer_) rc = producer_->start();
  return rc;
}

int VideoSession::stop() {
  if (!started_) return 0;
  if (producer_) producer_->stop();
  rtp_.stop();  // and with it the decoding
  if (consumer_) consumer_->stop();
  started_ = false;
  std::lock_guard<std::mutex> lock(encoderMutex_);
  std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
  // Decoders of other payload types are made again on first use after a
  // restart (a transport switch stops and starts the session).
  for (auto it = decoders_.begin(); it != decoders_.end();) {
    if (it->second == encoder_) {
      ++it;
      continue;
    }
    it->second->close();
    it = decoders_.erase(it);
  }
  if (encoder_) encoder_->close();
  return 0;
}

// --- sending ---

int VideoSession::sendFrame(const VideoPicture& picture, int rotation) {
  if (!started_ || !send_) return 0;
  if (!encoder()) return -1;
  // An I420 picture is encoded where it lies; others are converted once.
  VideoFrame converted;
  VideoPicture i420 = picture;
  if (picture.format != PixelFormat::kI420) {
    converted = toI420(picture);
    i420 = converted;
  }
  if (!i420.valid()) {
    LOG_RATE_LIMITED(STACK_WARN("Invalid video picture\n"));
    return -1;
  }
  // Under the encoder lock only: the receive thread decodes meanwhile.
  std::lock_guard<std::mutex> lock(encoderMutex_);
  auto enc = encoder();  // renegotiation swaps it under this lock
  if (!enc) return -1;
  if (enc->signalsRotation()) {
    enc->setOutSize(i420.width, i420.height);
    enc->setRotation(rotation);
    const int rc = enc->encode(i420) < 0 ? -1 : 0;
    flushPayloads();
    return rc;
  }
  if (rotation % 360 != 0) {
    converted = rotateI420(i420, rotation);
    i420 = converted;
  }
  if (rotation != lastRotation_) {
    enc->set("rotation", rotation);
    lastRotation_ = rotation;
  }
  enc->setOutSize(i420.width, i420.height);
  const int rc = enc->encode(i420) < 0 ? -1 : 0;
  flushPayloads();
  return rc;
}

int VideoSession::sendPayload(const uint8_t* data, size_t size, uint32_t duration, bool marker) {
  return queuePayload(data, size, duration, marker, true);
}

int VideoSession::queuePayload(const uint8_t* data, size_t size, uint32_t duration, bool marker, bool now) {
  if (rtp_.started() && send_ && data && size) {
    size_t failed = 0;
    {
      std::lock_guard<std::mutex> lock(sendMutex_);
      RtpPacket& p = outgoing_[outgoingCount_++];
      p.header.marker = marker;
      p.header.csrc.clear();
      p.hasExtension = false;
      // Every slot's buffer (they go round through the history) takes the
      // largest payload once, so a larger picture later grows none of them.
      if (p.payload.capacity() < size) p.payload.reserve(std::max(size, kMaxPayload));
      p.payload.assign(data, data + size);
      int pt = sendPayloadType();
      p.header.payloadType = static_cast<uint8_t>(pt < 0 ? 0 : pt);
      p.header.timestamp = timestamp_;
      // A picture's packets share one timestamp; the next picture starts
      // one duration later.
      if (marker) timestamp_ += duration;
      if (now || marker || outgoingCount_ == outgoing_.size()) failed = flushLocked();
    }
    reportSendFailures(failed);
  }
  return keyFrameRequested_.exchange(false) ? 1 : 0;
}

size_t VideoSession::flushLocked() {
  const size_t n = outgoingCount_;
  if (n == 0) return 0;
  outgoingCount_ = 0;
  bool sent[kSendBatch];
  // The history is held from before the packets leave until they are kept:
  // a NACK that overtakes the rest of its picture (short round trip, busy
  // sender) waits for them instead of finding nothing to resend.
  std::lock_guard<std::mutex> lock(historyMutex_);
  const size_t ok = rtp_.sendRtpBatch(outgoing_.data(), n, sent);
  for (size_t i = 0; i < n; ++i)
    if (sent[i]) keepSentLocked(&outgoing_[i]);
  return n - ok;
}

void VideoSession::flushPayloads() {
  size_t failed;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    failed = flushLocked();
  }
  reportSendFailures(failed);
}

void VideoSession::reportSendFailures(size_t failed) {
  for (size_t i = 0; i < failed; ++i) {
    LOG_RATE_LIMITED(STACK_ERROR("Failed to send packet\n"));
    response("transport_error", "", 0);
  }
}

void VideoSession::keepSentLocked(RtpPacket* packet) {
  // capacity + 1 packets are kept, the oldest leaving first.
  if (historyCount_ > historyCapacity_) {
    historyHead_ = (historyHead_ + 1) % history_.size();
    --historyCount_;
  }
  // The slot's old packet goes back to the caller, buffers and all.
  std::swap(history_[(historyHead_ + historyCount_) % history_.size()].packet, *packet);
  ++historyCount_;
}

// --- key frames ---

void VideoSession::codecAction(int value) {
  // Sent without the encoder lock: the codec keeps the flag and the
  // quantiser step in atomics.
  auto enc = encoder();
  if (enc && enc->opened()) enc->set("action", value);
}

void VideoSession::keyFrameRequested(const char* why) {
  int64_t t = now();
  if (t - lastKeyFrameRequest_.load() <= kKeyFrameSpacingMs) return;
  STACK_INFO("Key frame requested (%s)\n", why);
  keyFrameRequested_ = true;
  codecAction(0);
  lastKeyFrameRequest_ = t;
  keyFramesForced_++;
}

void VideoSession::askPeerForKeyFrame(bool always) {
  int64_t t = now();
  if (!always && t - lastFastUpdate_.load() <= kKeyFrameSpacingMs) return;
  // Counted before the INFO leaves: the peer may answer it before this thread runs again.
  lastFastUpdate_ = t;
  keyFramesAsked_++;
  info(kPictureFastUpdateBody, static_cast<int>(sizeof kPictureFastUpdateBody - 1));
  if (always) LOG_RATE_LIMITED(STACK_INFO("Request resend of I frame\n"));
}

int VideoSession::sendPli() { return rtp_.sendRtcp({makePli(rtp_.ssrc(), rtp_.remoteSsrc())}); }

int VideoSession::sendFir() { return rtp_.sendRtcp({makeFir(rtp_.ssrc(), rtp_.remoteSsrc(), firSequence_++)}); }

int VideoSession::sendNack(const std::vector<uint16_t>& sequences) {
  if (sequences.empty()) return 0;
  return rtp_.sendRtcp({makeNack(rtp_.ssrc(), rtp_.remoteSsrc(), sequences)});
}

// --- RTCP ---

void VideoSession::onRtcp(const std::vector<RtcpPacket>& packets) {
  const uint32_t ours = rtp_.ssrc();
  for (const auto& p : packets) {
    if (p.type == kRtcpSR || p.type == kRtcpRR) {
      onReport(p);
      continue;
    }
    auto fb = parseRtcpFeedback(p);
    if (!fb) continue;
    switch (fb->kind) {
      case RtcpFeedback::Kind::kNack:
        if (fb->mediaSsrc == ours || fb->mediaSsrc == 0) onNack(fb->sequences);
        break;
      case RtcpFeedback::Kind::kPli: {
        if (fb->mediaSsrc != ours && fb->mediaSsrc != 0) break;
        // A lone PLI is often a decoder's passing hiccup; a second one
        // within 500 ms means the picture is really lost.
        int64_t t = now();
        int64_t previous = lastPli_.exchange(t);
        if (previous != 0 && t - previous < kKeyFrameSpacingMs) keyFrameRequested("PLI");
        break;
      }
      case RtcpFeedback::Kind::kFir:
        for (const auto& e : fb->firs)
          if (e.ssrc == ours) {
            keyFrameRequested("FIR");
            break;
          }
        break;
    }
    feedbackReceived_++;
  }
}

void VideoSession::onReport(const RtcpPacket& report) {
  const uint32_t ours = rtp_.ssrc();
  auto block = std::find_if(report.reports.begin(), report.reports.end(),
                            [&](const RtcpReportBlock& b) { return b.ssrc == ours; });
  if (block == report.reports.end()) return;
  const int f = block->fractionLost;
  const int level = f >= 64 ? 2 : (f > 22 ? 1 : 0);
  std::lock_guard<std::mutex> lock(bwMutex_);
  const bool worse = f >= 64 || level > lossLevel_;
  if (worse) {
    lossLevel_ = level;
    if (downgradeCountdown_ > 0) {
      --downgradeCountdown_;
      return;
    }
    int old = bwStep_;
    int step = std::min(old + 1, kMaxBandwidthStep);
    if (step < -1) step = 0;
    bwStep_ = step;
    if (step != old) {
      STACK_INFO("Downgrade bandwidth %d->%d\n", old, step);
      codecAction(1);
    }
  } else {
    if (upgradeCountdown_ > 0) {
      --upgradeCountdown_;
      return;
    }
    int old = bwStep_;
    int step = std::clamp(old - 1, 0, kMaxBandwidthStep);
    bwStep_ = step;
    if (step != old) {
      STACK_INFO("Upgrade bandwidth %d->%d\n", old, step);
      codecAction(2);
    }
  }
  lossLevel_ = 0;
  upgradeCountdown_ = 6;
  downgradeCountdown_ = 2;
}

void VideoSession::onNack(const std::vector<uint16_t>& sequences) {
  // Each number is answered once per NACK, however often the NACK lists it:
  // one 1500-byte NACK of repeated items would otherwise make us resend the
  // kept packets thousands of times.
  std::bitset<65536> answered;
  for (uint16_t seq : sequences) {
    if (answered.test(seq)) continue;
    answered.set(seq);
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(historyMutex_);
      if (historyCount_ == 0) {
        LOG_RATE_LIMITED(STACK_INFO("**NACK Not Found=%d\n", seq));
        continue;
      }
      uint16_t oldest = sentAt(0).header.sequence;
      int16_t behind = static_cast<int16_t>(static_cast<uint16_t>(oldest - seq));
      if (behind > 0) {
        // Gone already: keep more next time (the round trip is longer than
        // the history covers) and start the picture over.
        historyCapacity_ = std::clamp<size_t>(historyCapacity_ + static_cast<size_t>(behind), kHistoryMin, kHistoryMax);
        LOG_RATE_LIMITED(STACK_INFO(
            "**NACK requesting dropped frames [requested_frame=%d, len_drop=%d, new_buff_size=%d]. RTT is probably too "
            "high.\n",
            seq, behind, static_cast<int>(historyCapacity_)));
        historyCount_ = 0;
        dropped = true;
      } else {
        bool found = false;
        for (size_t i = 0; i < historyCount_; ++i) {
          const RtpPacket& sent = sentAt(i);
          if (sent.header.sequence != seq) continue;
          rtp_.resendRtp(sent);
          packetsResent_++;
          found = true;
          break;
        }
        if (!found) LOG_RATE_LIMITED(STACK_INFO("**NACK Not Found=%d\n", seq));
      }
    }
    if (dropped) keyFrameRequested("NACK");
  }
}

// --- receiving ---

void VideoSession::onRtp(RtpPacket& packet) {
  {
    std::lock_guard<std::mutex> lock(codecPtrMutex_);
    bool known = decoders_.count(packet.header.payloadType) != 0;
    for (const auto& c : codecs_) known = known || c.payloadType == packet.header.payloadType;
    for (const auto& c : alsoReceived_) known = known || c.payloadType == packet.header.payloadType;
    if (!known) return;
  }
  onRtpReceived(packet.header);
  if (!receive_) return;
  std::vector<uint16_t> missing;
  {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    missing = jitter_.put(std::move(packet), now());  // the payload moves in, uncopied
  }
  // The receive loop parses the next packet into this one: it gets the
  // buffer of a payload already decoded, so receiving allocates no payload.
  if (!sparePayloads_.empty()) {
    packet.payload = std::move(sparePayloads_.back());
    sparePayloads_.pop_back();
  }
  if (!missing.empty()) sendNack(missing);
}

int64_t VideoSession::decodeReady() {
  // On the RTP receive thread, after the packets that came together: a
  // picture is decoded where it arrived, with no other thread to wake.
  std::unique_lock<std::mutex> lock(jitterMutex_);
  // One picture's packet slots, reused from picture to picture.
  while (jitter_.popInto(now(), &popped_)) {
    lock.unlock();
    decodeFrame(popped_);
    lock.lock();
  }
  auto deadline = jitter_.deadline();
  if (!deadline) return -1;  // nothing waits: the next packet wakes us
  // An incomplete picture leaves at its deadline; bounded so a virtual
  // clock that jumps is noticed too.
  return std::clamp<int64_t>(*deadline - now(), 1, 20);
}

bool VideoSession::wantsPackedPictures() {
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (frameHandler_) return true;
  }
  return consumer_ && consumer_->started();
}

void VideoSession::decodeFrame(VideoJitterFrame& frame) {
  // A picture goes to the planes handler as it lies in the decoder; it is
  // packed (into the receive thread's own reused frames) only for a frame
  // handler or a consumer, and those get it after the decode lock is let go.
  const bool packed = wantsPackedPictures();
  size_t decoded = 0;
  bool needKeyFrame = false;
  {
    std::lock_guard<std::mutex> decoding(decodeMutex_);
    for (const auto& p : frame.packets) {
      auto dec = decoderFor(p.header.payloadType);
      if (!dec || !dec->opened()) continue;
      if (decoded == decodedPictures_.size()) decodedPictures_.emplace_back();
      VideoFrame& scratch = decodedPictures_[decoded];
      VideoPlanes picture;
      const int rc = dec->decodeInPlace(p.payload.data(), p.payload.size(), p.header, &scratch, &picture);
      if (rc < 0) needKeyFrame = true;
      if (rc <= 0 || !picture.valid()) continue;
      picture.timestamp = p.header.timestamp;
      {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        if (planesHandler_) planesHandler_(picture);
      }
      if (!packed) continue;
      // Packed where the codec did not do it already.
      if (picture.planes[0] != scratch.data.data() && !picture.packInto(&scratch)) continue;
      scratch.timestamp = p.header.timestamp;
      ++decoded;
    }
  }
  if (needKeyFrame) askPeerForKeyFrame(true);
  for (size_t i = 0; i < decoded; ++i) deliver(decodedPictures_[i]);
  // The payloads' buffers go back to the receiving side (a few pictures'
  // worth are kept).
  for (auto& p : frame.packets) {
    if (sparePayloads_.size() >= kSparePayloads) break;
    p.payload.clear();
    sparePayloads_.push_back(std::move(p.payload));
  }
}

void VideoSession::deliver(const VideoFrame& picture) {
  {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    if (frameHandler_) frameHandler_(picture);
  }
  if (!consumer_ || !consumer_->started()) return;
  const VideoFrame* shown = &picture;
  VideoFrame scaled;
  unsigned dw = consumer_->getDisplayWidth(), dh = consumer_->getDisplayHeight();
  if (!consumer_->getAutoResizeDisplay() && dw && dh &&
      (dw != static_cast<unsigned>(picture.width) || dh != static_cast<unsigned>(picture.height))) {
    scaled = scaleI420(picture, static_cast<int>(dw), static_cast<int>(dh));
    if (scaled.valid()) shown = &scaled;
  }
  PixelFormat format = PixelFormat::kI420;
  if (!fromChroma(consumer_->chroma(), &format)) format = PixelFormat::kI420;
  if (format == PixelFormat::kI420) {
    consumer_->consume(shown->data.data(), shown->data.size(), static_cast<unsigned>(shown->width),
                       static_cast<unsigned>(shown->height));
    return;
  }
  VideoFrame converted = fromI420(*shown, format);
  consumer_->consume(converted.data.data(), converted.data.size(), static_cast<unsigned>(converted.width),
                     static_cast<unsigned>(converted.height));
}

}  // namespace media
