/*
 * Holds what a call's media sessions have in common: parameters set and read by key, transport
 * setup over UDP or a TCP proxy, and receive statistics. The TCP choice starts from the process
 * defaults, can be changed by key, and is applied to the transport when prepare() runs;
 * startTransport() then follows how the manager was prepared. RTCP reports and received headers
 * update atomics that getInt32() reads without a lock. Derived classes supply start() and stop(),
 * which restart() and unprepare() call.
 */
#include "stack/media/MediaSession.h"

#include <strings.h>

#include <chrono>

#include "stack/media/MediaDefaults.h"
#include "stack/media/RtpTcp.h"
#include "stack/sip/StackLog.h"

namespace media {

// The steady clock keeps elapsed times right when the wall clock is changed.
int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

MediaSession::MediaSession(MediaType type) : type_(type) {
  useTcp_ = (type == kMediaVideo ? tmedia_defaults_get_video_tcp() : tmedia_defaults_get_audio_tcp()) != 0;
  rtcpEnabled_ = !useTcp_;
  rtp_.setRtcpEnabled(rtcpEnabled_);
  rtp_.setPortRange(defaults::rtpPortMin, defaults::rtpPortMax);
  rtp_.setRtcpInterval(std::chrono::milliseconds(defaults::rtcpIntervalMs.load()));
  rtp_.setRtcpHandler([this](const std::vector<RtcpPacket>& p) { onRtcpStats(p); });
  // A lost media-proxy connection is a transport error of the call.
  rtp_.setTransportErrorHandler([this] { response("transport_error", "", 0); });
  lastReceiveTimeMs_ = monotonicMs();
}

MediaSession::~MediaSession() = default;

bool MediaSession::setInt32(const std::string& key, int32_t value) {
  const char* k = key.c_str();
  if (strcasecmp(k, "tcp") == 0) {
    useTcp_ = value != 0;
    rtcpEnabled_ = !useTcp_;
    // A started manager is left as it is; the new flag is then used by the next UDP prepare().
    if (!started_) rtp_.setRtcpEnabled(rtcpEnabled_);
    return true;
  }
  if (strcasecmp(k, "rtcp-enabled") == 0) {
    // TCP wins: with "tcp" set, asking for RTCP leaves it off but still returns true.
    rtcpEnabled_ = value != 0 && !useTcp_;
    if (!started_) rtp_.setRtcpEnabled(rtcpEnabled_);
    return true;
  }
  // Accepted without effect, so callers do not see these keys as unknown.
  if (strcasecmp(k, "rtcpmux-enabled") == 0 || strcasecmp(k, "avpf-enabled") == 0) return true;
  if (strcasecmp(k, "rtcp-interval") == 0 && value > 0) {
    rtp_.setRtcpInterval(std::chrono::milliseconds(value));
    return true;
  }
  return false;
}

bool MediaSession::setString(const std::string& key, const std::string& value) {
  if (strcasecmp(key.c_str(), "remote-ip") == 0) {
    remoteIpOverride_ = value;
    return true;
  }
  if (strcasecmp(key.c_str(), "local-ip") == 0) {
    // Once prepared, a new address is ignored, though the key still counts as handled.
    if (!prepared()) {
      localIp_ = value;
      rtp_.setLocalIp(value);
    }
    return true;
  }
  return false;
}

std::optional<int32_t> MediaSession::getInt32(const std::string& key) const {
  const char* k = key.c_str();
  if (strcasecmp(k, "send_bps") == 0) return static_cast<int32_t>(sendBps_.load());
  if (strcasecmp(k, "send_buffer_watermark") == 0) return sendBufferWatermark_.load();
  if (strcasecmp(k, "fraction") == 0) return fraction_.load();
  if (strcasecmp(k, "cumulative_no_lost") == 0) return cumulativeNoLost_.load();
  if (strcasecmp(k, "last_receive_seq") == 0) return lastReceiveSeq_.load();
  if (strcasecmp(k, "last_receive_time_duration") == 0)
    return static_cast<int32_t>(static_cast<uint32_t>(monotonicMs() - lastReceiveTimeMs_.load()));
  if (strcasecmp(k, "tcp") == 0) return useTcp_ ? 1 : 0;
  return std::nullopt;
}

int MediaSession::prepare() {
  if (rtp_.prepared()) return 0;
  // Remembered separately because "tcp" may change while this transport is still in use.
  preparedOverTcp_ = useTcp_;
  rtp_.setLocalIp(localIp_);
  int rc;
  if (useTcp_) {
    rtp_.setRtcpEnabled(false);
    STACK_ERROR("trtp_manager_prepare_2\n");
    rc = trtp_manager_prepare_2(&rtp_);
  } else {
    STACK_INFO("trtp_manager_prepare\n");
    rtp_.setRtcpEnabled(rtcpEnabled_);
    rc = rtp_.prepare();
  }
  if (rc != 0) {
    STACK_ERROR("Failed to prepare transport\n");
    return rc;
  }
  return 0;
}

int MediaSession::unprepare() {
  if (!rtp_.prepared()) {
    STACK_INFO("Session already unprepared\n");
    return 0;
  }
  // The session stops before its transport is taken away.
  stop();
  rtp_.unprepare();
  return 0;
}

int MediaSession::info(const char* message, int length) {
  if (!infoCb_) {
    STACK_WARN("No session info callback\n");
    return 0;
  }
  return infoCb_(message, length);
}

int MediaSession::response(const char* name, const char* payload, int length) {
  if (!responseCb_) {
    STACK_WARN("No session response callback\n");
    return 0;
  }
  return responseCb_(this, name, payload, length);
}

void MediaSession::onRtcpStats(const std::vector<RtcpPacket>& packets) {
  uint32_t ours = rtp_.ssrc();
  for (const auto& p : packets) {
    if (p.type == kRtcpSR || p.type == kRtcpRR) {
      for (const auto& b : p.reports) {
        // A report may cover several senders; only the block about our own SSRC describes our
        // loss.
        if (b.ssrc != ours) continue;
        fraction_ = b.fractionLost;
        cumulativeNoLost_ = b.cumulativeLost;
        break;
      }
    } else if (p.type == kRtcpAPP && p.count == 1) {
      // The length field alone carries the figure: 299 gives 4 * 300 = 1200 for send_bps and 299
      // for the watermark.
      sendBps_ = 4u * (static_cast<uint32_t>(p.length) + 1);
      sendBufferWatermark_ = p.length;
    }
  }
}

void MediaSession::onRtpReceived(const RtpHeader& header) {
  lastReceiveSeq_ = header.sequence;
  lastReceiveTimeMs_ = monotonicMs();
}

int MediaSession::startTransport() {
  // Asks the manager rather than useTcp_, so a "tcp" change after prepare() cannot mismatch the
  // start.
  if (!rtp_.preparedOverTcp()) return rtp_.start();
  rtp_.setRtcpEnabled(false);
  int rc = trtp_manager_start_2(&rtp_, tcpCallId.c_str(), tcpFrom.c_str(), tcpTo.c_str(), type_ == kMediaAudio);
  if (rc < 0) {
    STACK_ERROR("TCP media transport failed to start (%d)\n", rc);
    response("transport_error", "", 0);
  }
  return 0;
}

int MediaSession::restart() {
  // Read before start(), which may clear it.
  uint16_t seq = lastReceiveSeq_.load();
  int rc = start();
  // A packet received since the start has set its own number.
  uint16_t fresh = 0;
  // Writes the old number only if the current one is 0: a saved 4711 returns after a clear, but a
  // newly received 4712 stays.
  lastReceiveSeq_.compare_exchange_strong(fresh, seq);
  return rc;
}

void MediaSession::resetReceiveClock() {
  lastReceiveSeq_ = 0;
  lastReceiveTimeMs_ = monotonicMs();
}

// Unlike resetReceiveClock(), leaves the last sequence number alone.
void MediaSession::touchReceiveTime() { lastReceiveTimeMs_ = monotonicMs(); }

}  // namespace media
