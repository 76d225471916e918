/*
 * Negotiates the codecs of a video stream, joins codecs, RTP transport and proxy plug-ins through
 * callbacks, and starts and stops them in order. The constructor fills the offer from the codec
 * registry, localMedia() writes it as an m= block, and setRemote() narrows it to what the peer
 * accepts, leaving one encoder and a map of decoders by payload type. The encoder object also
 * serves as the decoder of the sending payload type. start() fails until setRemote() has
 * succeeded; stop() keeps the negotiated result, so start() may follow again. Where the codec
 * locks nest, the order is decodeMutex_, encoderMutex_, codecPtrMutex_.
 */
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
#include "stack/media/video/VideoSessionLimits.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

using namespace video_session;

namespace {

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// The handlers and sinks set here capture `this`, so the session has to stay at one address, and
// the destructor has to detach them before the members go.
VideoSession::VideoSession() : MediaSession(kMediaVideo), clock_([] { return monotonicMs(); }) {
  for (const VideoCodecPlugin* p : video_codec_registry::all()) {
    if (!p->create) continue;
    std::string fmtp;
    // A throw-away codec is made just to read its default parameters; the codecs that do the work
    // come from makeCodec().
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
  // RTP timestamps start at a random value, as RTP asks; only the differences between pictures
  // carry meaning.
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
      // Plane positions follow from format and size, so a buffer of another length is refused:
      // 640x480 in I420 has to be 307200 + 2 x 76800 = 460800 bytes.
      if (VideoFrame::byteSize(format, f.width, f.height) != size) return -1;
      return sendFrame(f, producer_->getRotation());
    });
    producer_->setPacketSink([this](const uint8_t* data, size_t size, unsigned duration, bool marker) {
      return sendPayload(data, size, duration, marker);
    });
  }
  if (ProxyVideoConsumer::isRegistered()) consumer_ = ProxyPluginMgr::make<ProxyVideoConsumer>();
}

// stop() returns at once for a session that is not running, but localMedia() may have prepared the
// transport without a start, so unprepare() is called in either case. The sinks are cleared
// because they point at this object.
VideoSession::~VideoSession() {
  stop();
  if (producer_) {
    producer_->setFrameSink(nullptr);
    producer_->setPacketSink(nullptr);
  }
  rtp_.unprepare();
}

int64_t VideoSession::now() const { return clock_(); }

// An empty clock brings back the monotonic one, so now() can call clock_ without a check.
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

// Returns a shared pointer, so the codec outlives a swap by setRemote() while the caller uses it.
// The mutex is not recursive: code that already holds codecPtrMutex_ has to read encoder_
// directly.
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
    // Stored before the codecs are told, so that makeCodec() gives the same level to codecs made
    // later, or when none exists yet.
    bandwidthLevel_ = value;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
    if (encoder_) encoder_->setBandwidthLevel(value);
    for (auto& [pt, d] : decoders_) d->setBandwidthLevel(value);
    return true;
  }
  if (iequals(key, "force_iframe")) {
    // A value of 0 asks for nothing, yet the key still counts as handled.
    if (value != 0) keyFrameRequested("force_iframe");
    return true;
  }
  return MediaSession::setInt32(key, value);
}

bool VideoSession::producerSetInt32(const std::string& key, int32_t value) {
  STACK_INFO("Set producer value %s: %d\n", key.c_str(), value);
  if (iequals(key, "bps")) {
    // The codecs take the rate in tenths of the value's unit: a "bps" of 500 becomes a field of
    // 5000. It is stored as well, for codecs made later.
    int field = value * 10;
    bitrateField_ = field;
    std::lock_guard<std::mutex> lock(encoderMutex_);
    std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
    if (encoder_) {
      STACK_INFO("Set %s bitrate %d\n", sendPlugin_ ? sendPlugin_->name : "", field);
      encoder_->setBitrateField(field);
    }
    // The encoder is in this map under the sending payload type and already has its rate, so it is
    // passed over.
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

// False before negotiation, when there is no encoder, and also when the encoder answers the
// parameter with anything but 0.
bool VideoSession::codecSetInt32(const std::string& key, int32_t value) {
  std::lock_guard<std::mutex> lock(encoderMutex_);
  auto enc = encoder();
  return enc && enc->set(key, value) == 0;
}

// --- negotiation ---

SdpMedia VideoSession::localMedia() {
  // The port goes into the description, so the transport has to be prepared before localPort() is
  // read.
  if (!prepared()) prepare();
  SdpMedia m;
  m.media = "video";
  m.port = rtp_.localPort();
  // The feedback attributes further down are written for each of these profiles, so a peer that
  // sees plain RTP/AVP still learns that NACK, PLI and FIR are understood.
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
        // Only after setRemote() does c.fmtp hold the peer's parameters; before that it is our own
        // default, which needs no matching.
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

// Returns a configured codec that is not yet open; the caller opens it. It takes no session lock
// itself, which lets decoderFor() call it with codecPtrMutex_ held.
std::shared_ptr<VideoCodec> VideoSession::makeCodec(const VideoCodecPlugin* plugin) {
  std::shared_ptr<VideoCodec> c(plugin->create());
  if (!c) return nullptr;
  c->setOutSize(plugin->defaultWidth, plugin->defaultHeight);
  c->setInSize(plugin->defaultWidth, plugin->defaultHeight);
  c->setFps(plugin->defaultFps);
  c->setBitrateField(bitrateField_);
  c->setBandwidthLevel(bandwidthLevel_);
  c->setMaxPayload(kMaxPayload);
  // The last argument leaves the payload queued until the picture's marker, so the packets of one
  // picture go out together.
  c->setRtpCallback([this](const uint8_t* data, size_t size, uint32_t duration, bool marker) {
    return queuePayload(data, size, duration, marker, false);
  });
  c->setSkipCallback([this](uint32_t duration) {
    // A picture left out to keep the bit rate: the next one is stamped when
    // it was taken, so the receiver plays the pictures at their pace.
    std::lock_guard<std::mutex> lock(sendMutex_);
    // At 15 pictures a second a picture lasts 90000 / 15 = 6000 ticks; leaving one out moves the
    // next stamp on by 6000 more.
    timestamp_ += duration;
  });
  c->setInfoCallback([this](int type) {
    // Passing false keeps the 500 ms spacing, so a decoder that complains about each damaged
    // picture does not flood the peer with requests.
    if (type == VideoCodec::kInfoKeyFrameNeeded) askPeerForKeyFrame(false);
  });
  // The probe takes jitterMutex_, so a codec call that may run it must not be made with that lock
  // held.
  c->setPendingProbe([this] {
    std::lock_guard<std::mutex> lock(jitterMutex_);
    return jitter_.pendingFrames();
  });
  return c;
}

// Returns 0, -2 without a common codec, -3 for a refused stream (port 0) or -4 when the transport
// rejects the address. Matching works on local copies, so each of these failures leaves the codecs
// in use as they were. The codec check comes first: port 0 with no matching format gives -2.
int VideoSession::setRemote(const SdpMessage& sdp, const SdpMedia& m) {
  if (codecs_.empty()) {
    STACK_ERROR("No video codec to negotiate\n");
    return -2;
  }
  std::vector<Negotiated> matched;
  std::vector<std::shared_ptr<VideoCodec>> matchedCodecs;
  // After the first description codecs_ holds just the formats that matched. Comparing later ones
  // with the registry lets a codec dropped earlier come back.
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
      // With an rtpmap, name and clock rate decide and the number is free: the peer's 97 can match
      // a codec we list as 96. Without one only a static number, below 96, has a fixed meaning.
      bool same = map ? strcasecmp(map->name.c_str(), c.plugin->name) == 0 && map->clockRate == c.plugin->rtpClockRate
                      : pt == c.payloadType && pt < 96;
      if (!same) continue;
      std::string fmtp = m.fmtp(pt).value_or("");
      auto codec = makeCodec(c.plugin);
      // Unfit parameters rule out this entry only; the next offered one is still tried for the
      // same payload type.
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
    // Indexes into `matched` in their new order. If the peer lists codec X as 97, Y as 98 and X
    // again as 99, and X prefers 99, the groups are {99, 97} and {98}, giving 99, 97, 98.
    std::vector<size_t> order;
    for (size_t i = 0; i < matched.size(); ++i) {
      bool placed = false;
      for (size_t k = 0; k < order.size() && !placed; ++k) placed = matched[order[k]].plugin == matched[i].plugin;
      if (placed) continue;
      std::vector<size_t> group;
      for (size_t j = i; j < matched.size(); ++j)
        if (matched[j].plugin == matched[i].plugin) group.push_back(j);
      // A stable sort keeps the peer's own order between equally preferred entries.
      std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
        return matchedCodecs[a]->sdpPreference(matched[a].fmtp) > matchedCodecs[b]->sdpPreference(matched[b].fmtp);
      });
      order.insert(order.end(), group.begin(), group.end());
    }
    std::vector<Negotiated> sorted;
    std::vector<std::shared_ptr<VideoCodec>> sortedCodecs;
    // Both lists are rebuilt from the same indexes, because entry i of one describes the codec at
    // i of the other.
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
    // When the sending codec stays the same, the working encoder goes on with its state and the
    // newly matched one is dropped.
    bool keep = encoder_ && sendPlugin_ == matched.front().plugin;
    if (!keep) {
      if (encoder_) encoder_->close();
      encoder_ = firstCodec;
      // Before start() the new encoder stays closed; start() opens it.
      if (started_) encoder_->open();
    }
    sendPlugin_ = matched.front().plugin;
    sendPt_ = matched.front().payloadType;
    // Decoders by the payload types the peer will send.
    std::map<uint8_t, std::shared_ptr<VideoCodec>> decoders;
    decoders[static_cast<uint8_t>(sendPt_)] = encoder_;
    // Further formats keep a decoder they already have; for the others decoderFor() makes one when
    // needed.
    for (size_t i = 1; i < matched.size(); ++i) {
      auto old = decoders_.find(matched[i].payloadType);
      // If the encoder is kept and sending moves from 96 to 97, the old entry for 96 is still the
      // encoder. It is not carried over, so 96 gets a decoder of its own.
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
    // Our offer is at hand only the first time, as codecs_ is overwritten below; afterwards
    // alsoReceived_ carries what was left of it.
    std::vector<Negotiated> candidates = remoteApplied_ ? alsoReceived_ : offered;
    for (const auto& c : candidates) {
      // A number the peer lists now has the peer's meaning. If we offered one codec as 96 and 97
      // and the answer lists only 97, then 96 stays decodable.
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
    // Copied before `matched` is moved into codecs_, so the payload types can be collected after
    // the locks are released.
    negotiated = matched;
    negotiated.insert(negotiated.end(), alsoReceived_.begin(), alsoReceived_.end());
    codecs_ = std::move(matched);
  }
  std::vector<uint8_t> pts;
  for (const auto& c : negotiated) pts.push_back(static_cast<uint8_t>(c.payloadType));
  rtp_.setAcceptedPayloadTypes(pts);
  // Set only now, since the steps above use it to tell the first description from a later one.
  remoteApplied_ = true;
  touchReceiveTime();
  return 0;
}

// Null for a payload type that was not negotiated, or when its codec cannot be made or opened. A
// failure is not remembered, so the next call tries again. codecPtrMutex_ is held during open(),
// so open() must not call back into encoder() or sendCodec().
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
  // A second start() does nothing and reports success.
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
    // Packets left from an earlier run must go before the transport brings new ones, or the old
    // sequence position would decide which of them count as late.
    std::lock_guard<std::mutex> lock(jitterMutex_);
    jitter_.reset();
  }
  rc = startTransport();
  if (rc != 0) return rc;
  resetReceiveClock();
  // From here on the session counts as started even if a plug-in reports an error, so after such a
  // result stop() is still needed to undo it.
  started_ = true;
  // The consumer is ready before the first camera frame can be encoded.
  if (producer_) rc = producer_->prepare(enc->outWidth(), enc->outHeight(), enc->fps());
  if (consumer_) {
    // The consumer is given the size of incoming pictures, the producer the size the encoder
    // sends.
    rc = consumer_->prepare(enc->inWidth(), enc->inHeight(), enc->fps());
    rc = consumer_->start();
  }
  if (producer_) rc = producer_->start();
  return rc;
}

// The sources stop before what they feed: the producer first, so no new picture reaches the
// encoder, then the transport, then the consumer.
int VideoSession::stop() {
  if (!started_) return 0;
  if (producer_) producer_->stop();
  rtp_.stop();  // and with it the decoding
  if (consumer_) consumer_->stop();
  started_ = false;
  // Locked only after the transport has stopped, because a decode still finishing may need
  // codecPtrMutex_ in decoderFor().
  std::lock_guard<std::mutex> lock(encoderMutex_);
  std::lock_guard<std::mutex> ptrs(codecPtrMutex_);
  // Decoders of other payload types are made again on first use after a
  // restart (a transport switch stops and starts the session).
  for (auto it = decoders_.begin(); it != decoders_.end();) {
    // The encoder keeps its place in the map, since start() opens the same object again; it is
    // closed once, after the loop.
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

}  // namespace media
