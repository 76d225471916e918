/*
 * Carries the media of a call between its audio and video sessions and SDP. loadSessions() brings
 * the sessions into line with mediaTypes_ and the chosen transports; getLocalSdp() prepares and
 * describes them, and applyRemote() hands them the peer's m= blocks. A session that changes
 * transport is unprepared, noted in switched_ if it ran, and started again by restartSwitched()
 * once the peer's description is applied. saveSession() and restoreSession() bracket an offer that
 * may fail. mutex_ is not recursive: loadSessions(), applyRemote() and restartSwitched() expect it
 * held and must not call the public methods that lock it.
 */
#include "stack/media/MediaSessionMgr.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "stack/media/MediaDefaults.h"
#include "stack/sip/StackLog.h"

using media::SdpMessage;

namespace {
// Guards both hooks and stays held while one runs, so setSdpHooks() waits for a running hook to
// return. It is taken after a manager's mutex_; keep that order.
std::mutex gHooksMutex;
MediaSessionMgr::LocalSdpHook gLocalHook;
MediaSessionMgr::RemoteSdpHook gRemoteHook;

// Follows the peer's choice of transport ("tcp/proxy" or not, per m= line)
// and its "kdcand" address override, which replaces the c= address for all
// media while the peer's SDPs carry it. True when a transport changed.
bool followRemoteTransport(const std::vector<media::MediaSession*>& sessions, const SdpMessage& sdp) {
  bool changed = false;
  for (const auto& m : sdp.media) {
    for (auto* s : sessions) {
      const char* name = s->type() == media::kMediaAudio ? "audio" : s->type() == media::kMediaVideo ? "video" : "";
      bool tcp = media::sdpIsTcpProxy(m);
      if (m.media != name || tcp == s->useTcp()) continue;
      // Records the choice only. The session keeps its old transport until loadSessions() sees
      // useTcp() differ from preparedOverTcp() and unprepares it.
      s->setInt32("tcp", tcp ? 1 : 0);
      changed = true;
      STACK_INFO("The media transport protocol had changed to %s\n", tcp ? "TCP" : "UDP");
    }
  }
  auto override = media::sdpKdcandRemoteIp(sdp);
  for (auto* s : sessions) {
    if (override) STACK_INFO("remote-ip:%s, type:%x\n", override->c_str(), static_cast<unsigned>(s->type()));
    // Written even without an override, so that an address from an earlier SDP does not outlast
    // it.
    s->setString("remote-ip", override.value_or(""));
  }
  return changed;
}
}  // namespace

// Makes no sessions yet: changed_ starts true, so the first local or remote SDP loads them. An
// empty address falls back to loopback.
MediaSessionMgr::MediaSessionMgr(const std::string& localIp, int mediaTypes)
    : localIp_(localIp.empty() ? "127.0.0.1" : localIp), mediaTypes_(toStackMedia(mediaTypes)) {
  // The mask keeps 31 bits, so the id in the o= line is never negative. It stays fixed for the
  // manager's life; only version_ moves.
  sessionId_ = static_cast<long long>(std::random_device{}() & 0x7FFFFFFF);
}

MediaSessionMgr::~MediaSessionMgr() { stop(); }

// The result is a bit mask that callers test with &, so the value for audio and video matches both
// sessions.
int MediaSessionMgr::toStackMedia(int m) {
  switch (m) {
    case 1:
      return media::kMediaAudio;
    case 2:
      return media::kMediaVideo;
    case 3:
      return media::kMediaAudioVideo;
    case 4:
      return media::kMediaMsrp;
    default:
      return media::kMediaNone;
  }
}

bool MediaSessionMgr::defaultsSetAudioTcpEnabled(bool e) { return media::tmedia_defaults_set_audio_tcp(e) == 0; }
bool MediaSessionMgr::defaultsSetVideoTcpEnabled(bool e) { return media::tmedia_defaults_set_video_tcp(e) == 0; }
bool MediaSessionMgr::defaultsSetAvpfMode(int m) {
  media::defaults::avpfMode = m;
  return true;
}
bool MediaSessionMgr::defaultsSetBandwidthLevel(int l) {
  media::defaults::bandwidthLevel = l;
  return true;
}
int MediaSessionMgr::defaultsGetBandwidthLevel() { return media::defaults::bandwidthLevel; }
bool MediaSessionMgr::defaultsSetPrefVideoSize(int s) {
  media::defaults::prefVideoSize = s;
  return true;
}
bool MediaSessionMgr::defaultsSetEchoSuppEnabled(bool e) {
  media::defaults::echoSupp = e;
  return true;
}
bool MediaSessionMgr::defaultsSetAgcEnabled(bool e) {
  media::defaults::agc = e;
  return true;
}
bool MediaSessionMgr::defaultsSetVadEnabled(bool e) {
  media::defaults::vad = e;
  return true;
}
bool MediaSessionMgr::defaultsSetNoiseSuppEnabled(bool e) {
  media::defaults::noiseSupp = e;
  return true;
}
bool MediaSessionMgr::defaultsSetSRtpMode(int m) {
  media::defaults::srtpMode = m;
  return true;
}
bool MediaSessionMgr::defaultsSetIceEnabled(bool e) {
  media::defaults::iceEnabled = e;
  return true;
}
bool MediaSessionMgr::defaultsSetStunServer(const std::string& host, uint16_t port) {
  media::defaults::setStunServer(host, port);
  return true;
}
// Both limits are checked before either is stored, so a refused range leaves the old one whole.
// The range must span at least three ports: 1024 to 1025 is refused, 1024 to 1026 accepted.
bool MediaSessionMgr::defaultsSetRtpPortRange(int min, int max) {
  if (min < 1024 || max > 65535 || min + 1 >= max) return false;
  media::defaults::rtpPortMin = min;
  media::defaults::rtpPortMax = max;
  return true;
}
bool MediaSessionMgr::defaultsSetRtcpInterval(int ms) {
  if (ms <= 0) return false;
  media::defaults::rtcpIntervalMs = ms;
  return true;
}

// Replaces both hooks together; an empty function removes its hook, since callers test it first.
// Calling this from inside a hook would deadlock on gHooksMutex.
void MediaSessionMgr::setSdpHooks(LocalSdpHook local, RemoteSdpHook remote) {
  std::lock_guard<std::mutex> lock(gHooksMutex);
  gLocalHook = std::move(local);
  gRemoteHook = std::move(remote);
}

// Needs mutex_ held. Running it again is harmless to sessions that already fit: it only adds
// missing ones, drops unwanted idle ones and unprepares those whose transport changed.
void MediaSessionMgr::loadSessions() {
  if ((mediaTypes_ & media::kMediaAudio) && !audio_) {
    audio_ = std::make_unique<media::AudioSession>();
    audio_->setString("local-ip", localIp_);
    audioProducer_ = ProxyPluginMgr::make<ProxyAudioProducer>();
    audioConsumer_ = ProxyPluginMgr::make<ProxyAudioConsumer>();
  }
  // A running session stays: callers hold it, and an m= line cannot vanish
  // from a later offer anyway.
  if (!(mediaTypes_ & media::kMediaAudio) && audio_ && !audio_->started()) {
    audio_.reset();
    audioProducer_.reset();
    audioConsumer_.reset();
  }
  if ((mediaTypes_ & media::kMediaVideo) && !video_) {
    bool haveCodec = false;
    // A registered codec counts only if it has a create function; without one that does, the call
    // goes on with audio alone or with no session.
    for (const media::VideoCodecPlugin* p : media::video_codec_registry::all()) haveCodec = haveCodec || p->create;
    if (haveCodec) {
      video_ = std::make_unique<media::VideoSession>();
      video_->setString("local-ip", localIp_);
    } else {
      STACK_WARN("No video codec available; the call offers no video\n");
    }
  }
  if (!(mediaTypes_ & media::kMediaVideo) && video_ && !video_->started()) video_.reset();
  // Sessions whose transport choice changed are prepared again.
  for (auto* s : sessions()) {
    if (s->prepared() && s->useTcp() != s->preparedOverTcp()) {
      STACK_INFO("The meida %s Transport Protocol will be changed to: %s\n",
                 s->type() == media::kMediaAudio ? "audio" : "video", s->useTcp() ? "TCP" : "UDP");
      // Must come before unprepare(), while started() still tells whether the session ran;
      // restartSwitched() relies on this note to start it again.
      if (s->started()) switched_.insert(s);
      s->unprepare();
    }
  }
  changed_ = false;
}

// Audio comes before video, which fixes the order of the m= blocks and lets addNatTraversal() pair
// block and session by index. The pointers are not owned and hold only until loadSessions() drops
// a session.
std::vector<media::MediaSession*> MediaSessionMgr::sessions() {
  std::vector<media::MediaSession*> out;
  if (audio_) out.push_back(audio_.get());
  if (video_) out.push_back(video_.get());
  return out;
}

// Takes no lock, so an SDP hook, which runs with mutex_ held, can call it.
media::AudioSession* MediaSessionMgr::audioSession() { return audio_.get(); }

media::VideoSession* MediaSessionMgr::videoSession() { return video_.get(); }

void MediaSessionMgr::setMediaTypes(int bindingMedia) {
  std::lock_guard<std::mutex> lock(mutex_);
  int types = toStackMedia(bindingMedia);
  // An unchanged value leaves changed_ alone. Otherwise the sessions themselves are adjusted
  // later, when the next SDP calls loadSessions().
  if (types == mediaTypes_) return;
  mediaTypes_ = types;
  changed_ = true;
}

void MediaSessionMgr::setLocalDirection(const std::string& direction) {
  std::lock_guard<std::mutex> lock(mutex_);
  direction_ = direction;
}

std::string MediaSessionMgr::localDirection() {
  std::lock_guard<std::mutex> lock(mutex_);
  return direction_;
}

// When both sessions answer the key, the later one wins: asking with media value 3 gives the video
// session's value.
int32_t MediaSessionMgr::sessionGetInt32(int m, const char* key) {
  if (!key) return 0;
  int types = toStackMedia(m);
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t value = 0;
  for (auto* s : sessions()) {
    if (!(s->type() & types)) continue;
    if (auto v = s->getInt32(key)) value = *v;
  }
  return value;
}

bool MediaSessionMgr::sessionSetInt32(int m, const char* key, int32_t value) {
  if (!key) return false;
  int types = toStackMedia(m);
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the missing session if the call's media types include it, so a parameter set before
  // the first offer has a session to land in. sessionSetString() does not do this and returns
  // false then.
  if (!audio_ && (types & media::kMediaAudio) && (mediaTypes_ & media::kMediaAudio)) loadSessions();
  if (!video_ && (types & media::kMediaVideo) && (mediaTypes_ & media::kMediaVideo)) loadSessions();
  bool handled = false;
  // The setter stands left of || so that it runs for each matching session even after one has
  // accepted the key.
  for (auto* s : sessions())
    if (s->type() & types) handled = s->setInt32(key, value) || handled;
  return handled;
}

bool MediaSessionMgr::sessionSetString(int m, const char* key, const char* value) {
  if (!key || !value) return false;
  int types = toStackMedia(m);
  std::lock_guard<std::mutex> lock(mutex_);
  bool handled = false;
  for (auto* s : sessions())
    if (s->type() & types) handled = s->setString(key, value) || handled;
  return handled;
}

// Reaches one session at most, audio first: with media value 3 the video session gets the key only
// when there is no audio session. producerSetInt32() chooses the same way.
bool MediaSessionMgr::consumerSetInt32(int m, const char* key, int32_t value) {
  if (!key) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if ((toStackMedia(m) & media::kMediaAudio) && audio_) return audio_->consumerSetInt32(key, value);
  if ((toStackMedia(m) & media::kMediaVideo) && video_) return video_->consumerSetInt32(key, value);
  return false;
}

bool MediaSessionMgr::producerSetInt32(int m, const char* key, int32_t value) {
  if (!key) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if ((toStackMedia(m) & media::kMediaAudio) && audio_) return audio_->producerSetInt32(key, value);
  if ((toStackMedia(m) & media::kMediaVideo) && video_) return video_->producerSetInt32(key, value);
  return false;
}

// Takes exactly one media type, so value 3 is refused. The pointer is not owned and goes stale
// once its session is dropped.
const ProxyPlugin* MediaSessionMgr::findProxyPlugin(int m, bool consumer) {
  int types = toStackMedia(m);
  if (types != media::kMediaAudio && types != media::kMediaVideo) {
    STACK_ERROR("Invalid media type\n");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (types == media::kMediaVideo ? !video_ : !audio_) {
    STACK_ERROR("Unknown session with media type = %d\n", types);
    return nullptr;
  }
  const ProxyPlugin* p = types == media::kMediaVideo
                             ? (consumer ? static_cast<const ProxyPlugin*>(video_->consumer()) : video_->producer())
                             : (consumer ? audioConsumer_.get() : audioProducer_.get());
  if (!p) STACK_ERROR("Invalid state\n");
  return p;
}

std::optional<SdpMessage> MediaSessionMgr::getLocalSdp() {
  std::lock_guard<std::mutex> lock(mutex_);
  // changed_ forces a reload even when sessions exist, so types set by setMediaTypes() take effect
  // in this description.
  if (changed_ || sessions().empty()) loadSessions();
  if (sessions().empty()) {
    STACK_ERROR("No media session to offer\n");
    return std::nullopt;
  }
  bool v6 = localIp_.find(':') != std::string::npos;
  const char* ipver = v6 ? "IP6" : "IP4";
  SdpMessage sdp;
  sdp.session.push_back({'v', "0"});
  sdp.session.push_back({'o', ""});  // filled below once the version is known
  sdp.session.push_back({'s', "-"});
  sdp.session.push_back({'c', std::string("IN ") + ipver + " " + localIp_});
  sdp.session.push_back({'t', "0 0"});
  auto [stunHost, stunPort] = media::defaults::stunServer();
  for (auto* s : sessions()) {
    // A session already prepared is described as it is, so a repeated offer keeps its port. The
    // STUN server is handed over before prepare(), and a failure there abandons the whole
    // description.
    if (!s->prepared()) {
      s->rtp().setStunServer(stunHost, stunPort);
      if (s->prepare() != 0) return std::nullopt;
    }
    sdp.media.push_back(s->localMedia());
  }
  addNatTraversal(sdp);
  for (auto& m : sdp.media) {
    // Strips all four direction attributes first, so each block ends up with just the one from
    // direction_.
    for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"}) m.removeAttributes(d);
    m.addAttribute(direction_);
  }
  {
    std::lock_guard<std::mutex> hooks(gHooksMutex);
    // Both mutex_ and gHooksMutex are held here, so a hook must not call manager methods that
    // lock, such as sessionSetInt32() or localDirection(). Its edits come before the comparison
    // with lastBody_ and so can move the version.
    if (gLocalHook) gLocalHook(*this, sdp);
  }
  media::sdpSetKdcand(&sdp, localIp_);
  // The version moves only when the description itself changes.
  sdp.session[1].value = "";
  std::string body = sdp.toString();
  if (body != lastBody_) {
    ++version_;
    lastBody_ = body;
  }
  sdp.session[1].value =
      "- " + std::to_string(sessionId_) + " " + std::to_string(version_) + " IN " + ipver + " " + localIp_;
  return sdp;
}

void MediaSessionMgr::addNatTraversal(SdpMessage& sdp) {
  bool ice = media::defaults::iceEnabled;
  auto list = sessions();
  // Made once and then reused. Fresh credentials in each offer would change the body and move the
  // version each time.
  if (ice && iceUfrag_.empty()) {
    // RFC 8445 5.3: at least 24 bits of randomness for the fragment, 128
    // for the password, in ICE characters.
    static const char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::random_device random;
    // Each character carries 6 bits, so the fragment has 48 and the password 144.
    for (int i = 0; i < 8; ++i) iceUfrag_ += kIceChars[random() % 64];
    for (int i = 0; i < 24; ++i) icePwd_ += kIceChars[random() % 64];
  }
  for (size_t i = 0; i < sdp.media.size() && i < list.size(); ++i) {
    media::SdpMedia& m = sdp.media[i];
    media::MediaSession* s = list[i];
    // Only UDP blocks with a live port are handled; TCP media and refused blocks keep what
    // localMedia() gave them.
    if (s->useTcp() || m.port == 0) continue;
    auto reflexive = s->rtp().reflexive();
    bool elsewhere = reflexive && (reflexive->first != localIp_ || reflexive->second != m.port);
    if (!ice) {
      if (elsewhere) {
        // With STUN alone the block itself is rewritten: a socket on port 4000 that the server
        // sees on 62000 is offered as 62000. The c= line goes in front because SDP wants it before
        // the attributes.
        m.port = reflexive->second;
        m.lines.insert(m.lines.begin(), {'c', std::string("IN ") +
                                                  (reflexive->first.find(':') != std::string::npos ? "IP6 " : "IP4 ") +
                                                  reflexive->first});
      }
      continue;
    }
    s->rtp().setIcePassword(icePwd_);
    m.removeAttributes("ice-ufrag");
    m.removeAttributes("ice-pwd");
    m.removeAttributes("candidate");
    m.addAttribute("ice-ufrag", iceUfrag_);
    m.addAttribute("ice-pwd", icePwd_);
    std::string port = std::to_string(m.port);
    // The priority is (126 << 24) + (65535 << 8) + 255 for a host candidate. RTCP, component 2,
    // ends in 254 and so is one lower; the reflexive candidate uses 100 in place of 126, which
    // ranks it below both.
    m.addAttribute("candidate", "1 1 UDP 2130706431 " + localIp_ + " " + port + " typ host");
    if (s->rtp().rtcpEnabled())
      m.addAttribute("candidate", "1 2 UDP 2130706430 " + localIp_ + " " + std::to_string(m.port + 1) + " typ host");
    if (elsewhere) {
      m.addAttribute("candidate", "2 1 UDP 1694498815 " + reflexive->first + " " + std::to_string(reflexive->second) +
                                      " typ srflx raddr " + localIp_ + " rport " + port);
    }
  }
}

// Takes no lock itself, since the overload it calls does. Text that does not parse gives -1 and
// leaves the sessions untouched.
int MediaSessionMgr::setRemoteSdp(const std::string& text) {
  std::string error;
  auto sdp = SdpMessage::parse(text, &error);
  if (!sdp) {
    STACK_ERROR("Invalid remote SDP: %s\n", error.c_str());
    return -1;
  }
  return setRemoteSdp(*sdp);
}

int MediaSessionMgr::setRemoteSdp(const SdpMessage& sdp) {
  std::lock_guard<std::mutex> lock(mutex_);
  return applyRemote(sdp);
}

int MediaSessionMgr::applyRemote(const SdpMessage& sdp) {
  if (changed_ || sessions().empty()) loadSessions();
  // A session whose transport the peer changed is prepared again over it.
  if (followRemoteTransport(sessions(), sdp)) loadSessions();
  int applied = 0;
  // Holds the result of the last block that matched a session. It is returned only if no block was
  // applied, with -2 standing in when none matched; one usable block is enough for success.
  int rc = 0;
  std::vector<media::MediaSession*> described;
  for (const auto& m : sdp.media) {
    if (m.media == "audio" && audio_) {
      rc = audio_->setRemote(sdp, m);
      if (rc == 0) ++applied, described.push_back(audio_.get());
    } else if (m.media == "video" && video_) {
      rc = video_->setRemote(sdp, m);
      if (rc == 0) ++applied, described.push_back(video_.get());
    }
  }
  haveRemote_ = true;
  {
    std::lock_guard<std::mutex> hooks(gHooksMutex);
    // Runs even when no block could be applied, and under both locks, as with the local hook.
    if (gRemoteHook) gRemoteHook(*this, sdp);
  }
  if (applied == 0) {
    STACK_ERROR("No media of the remote SDP could be used\n");
    return rc ? rc : -2;
  }
  // Kept only after at least one block was applied, so saveSession() never stores a description
  // that failed completely.
  lastRemote_ = sdp;
  // Sessions stopped by a change of transport during the call start again
  // over the new one.
  restartSwitched();
  // A session the call gained while it runs (video added by a re-INVITE)
  // starts once the peer's description of it is applied.
  if (started_) {
    for (auto* s : described) {
      // Passes over sessions that restartSwitched() has just started, and video without an agreed
      // codec. A failed start below is logged and does not fail the SDP.
      if (s->started() || (s == video_.get() && !video_->negotiated())) continue;
      s->tcpCallId = tcpCallId;
      s->tcpFrom = tcpFrom;
      s->tcpTo = tcpTo;
      if (s->start() != 0) STACK_ERROR("The media added to the call could not start\n");
    }
  }
  return 0;
}

void MediaSessionMgr::restartSwitched() {
  for (auto* s : sessions()) {
    // The set's pointers are compared with live sessions and never followed. Before start()
    // nothing is restarted and the set is just emptied.
    if (!switched_.count(s) || s->started() || !started_) continue;
    s->tcpCallId = tcpCallId;
    s->tcpFrom = tcpFrom;
    s->tcpTo = tcpTo;
    s->restart();
  }
  switched_.clear();
}

void MediaSessionMgr::saveSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  Saved saved{mediaTypes_, direction_, lastRemote_, {}};
  // A session in switched_ is stopped only for a pending transport change, so it is saved as
  // running.
  for (auto* s : sessions())
    saved.sessions.push_back({s->type(), s->useTcp(), s->rtp().localPort(), s->started() || switched_.count(s) > 0});
  saved_ = std::move(saved);
}

int MediaSessionMgr::restoreSession() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!saved_) return -1;
  Saved saved = std::move(*saved_);
  // The snapshot is used up even if a later step fails, so a second call returns -1.
  saved_.reset();
  mediaTypes_ = saved.mediaTypes;
  direction_ = saved.direction;
  // Sessions the failed offer added leave; the others go back to the
  // transport they ran over, on the port the peer knows.
  loadSessions();
  for (auto* s : sessions()) {
    auto it = std::find_if(saved.sessions.begin(), saved.sessions.end(),
                           [s](const SavedSession& k) { return k.type == s->type(); });
    if (it == saved.sessions.end()) continue;
    s->setInt32("tcp", it->useTcp ? 1 : 0);
    // For example, a session saved on UDP port 4000 and now prepared over TCP is unprepared, asks
    // for 4000 again and is prepared over UDP. One still on its saved transport and port is left
    // alone.
    bool moved = s->prepared() && (s->preparedOverTcp() != it->useTcp || s->rtp().localPort() != it->port);
    if (moved) {
      if (s->started()) switched_.insert(s);
      s->unprepare();
    }
    if (!s->prepared()) {
      s->rtp().preferPort(it->port);
      if (int rc = s->prepare(); rc != 0) return rc;
    }
    if (it->port && s->rtp().localPort() != it->port)
      STACK_WARN("The %s session cannot have its port %u again\n", s->type() == media::kMediaAudio ? "audio" : "video",
                 static_cast<unsigned>(it->port));
    // Covers sessions the failed offer had stopped; restartSwitched() skips any that still run.
    if (it->started) switched_.insert(s);
  }
  if (saved.remote) {
    // On success this has already called restartSwitched() and emptied switched_, so the call
    // below matters only without a saved description.
    int rc = applyRemote(*saved.remote);
    if (rc != 0) return rc;
  }
  // Without a description to apply, what ran runs again as it is.
  restartSwitched();
  return 0;
}

int MediaSessionMgr::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return 0;
  // Does not load sessions. With none yet, the manager still counts as started, and applyRemote()
  // starts them when the peer describes them.
  for (auto* s : sessions()) {
    s->tcpCallId = tcpCallId;
    s->tcpFrom = tcpFrom;
    s->tcpTo = tcpTo;
    // Video the peer refused or could not decode stays off; the call goes on.
    if (s == video_.get() && !video_->negotiated()) continue;
    int rc = s->start();
    // Leaves started_ false while sessions earlier in the order already run; stop() still reaches
    // those because it does not look at started_.
    if (rc != 0) return rc;
  }
  started_ = true;
  return 0;
}

int MediaSessionMgr::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto* s : sessions()) s->stop();
  started_ = false;
  return 0;
}
