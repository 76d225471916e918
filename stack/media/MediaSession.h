// One media type's session inside a call: its SDP m= block, its RTP/RTCP
// manager and its parameters. The audio/video base carries the transport
// choice ("tcp": media over a TCP media proxy, offered as "tcp/proxy"), the
// call statistics read through MediaSessionMgr::sessionGetInt32, and the
// information and response callbacks into the signalling dialog.
//
// Threads: SDP, prepare, start and stop run on the signalling thread.
// Parameter reads may come from any thread (statistics are atomics).
// Callbacks run on the thread that detects the event.
// Ownership: owned (unique_ptr) by the call's MediaSessionMgr as its audio or
// video session; owns its RTP manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stack/media/Codec.h"
#include "stack/media/RtpManager.h"
#include "stack/media/Sdp.h"

namespace media {

class MediaSession;

using SessionInfoCallback = std::function<int(const char* message, int length)>;
using SessionResponseCallback =
    std::function<int(MediaSession* session, const char* name, const char* payload, int length)>;

class MediaSession {
 public:
  explicit MediaSession(MediaType type);
  virtual ~MediaSession();
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  MediaType type() const { return type_; }

  // Parameters; keys ignore case. Set returns false for unknown keys.
  virtual bool setInt32(const std::string& key, int32_t value);
  virtual bool setString(const std::string& key, const std::string& value);
  // Nullopt for keys the session does not answer ("srtp-enabled" included).
  virtual std::optional<int32_t> getInt32(const std::string& key) const;

  // Binds the transport, over TCP when "tcp" is set; 0 or negative
  // ("Failed to prepare transport").
  virtual int prepare();
  virtual int unprepare();
  bool prepared() const { return rtp_.prepared(); }
  // The local m= block (offer, or answer once a remote offer was applied).
  virtual SdpMedia localMedia() = 0;
  // Applies the remote m= block; 0 or negative.
  virtual int setRemote(const SdpMessage& sdp, const SdpMedia& media) = 0;
  virtual int start() = 0;
  virtual int stop() = 0;
  bool started() const { return started_; }
  // Starts again after its transport changed or it was put back as it
  // was: the last received sequence number carries over (no packet came
  // meanwhile), the inactivity clock restarts.
  int restart();

  // Signalling callbacks.
  void setInfoCallback(SessionInfoCallback cb) { infoCb_ = std::move(cb); }
  void setResponseCallback(SessionResponseCallback cb) { responseCb_ = std::move(cb); }
  // Calls the information callback ("No session info callback" without one).
  int info(const char* message, int length);
  // Calls the response callback ("No session response callback" without one).
  int response(const char* name, const char* payload, int length);

  // Media proxy identity, copied from the manager before start.
  std::string tcpCallId, tcpFrom, tcpTo;
  bool useTcp() const { return useTcp_; }
  bool preparedOverTcp() const { return preparedOverTcp_; }

  RtpManager& rtp() { return rtp_; }
  const RtpManager& rtp() const { return rtp_; }
  RtpStats rtpStats() const { return rtp_.stats(); }

 protected:
  // RTCP of the remote: report blocks about our SSRC and APP subtype 1.
  void onRtcpStats(const std::vector<RtcpPacket>& packets);
  // Every received RTP packet.
  void onRtpReceived(const RtpHeader& header);
  void resetReceiveClock();
  // Starts the RTP manager the way it was prepared. Over TCP a failed start
  // is reported as the response "transport_error" and the session goes on
  // (it sends nothing until the call switches transport), so this returns
  // 0; over UDP the manager's result.
  int startTransport();
  // The inactivity measure restarts (at every remote SDP).
  void touchReceiveTime();
  std::string remoteIpOverride_;
  std::string localIp_ = "127.0.0.1";
  RtpManager rtp_;
  std::atomic<bool> started_{false};
  std::atomic<bool> useTcp_{false};
  bool preparedOverTcp_ = false;
  bool rtcpEnabled_ = true;

 private:
  MediaType type_;
  SessionInfoCallback infoCb_;
  SessionResponseCallback responseCb_;
  std::atomic<uint8_t> fraction_{0};
  std::atomic<int32_t> cumulativeNoLost_{0};
  std::atomic<uint32_t> sendBps_{0};
  std::atomic<uint16_t> sendBufferWatermark_{0};
  std::atomic<uint16_t> lastReceiveSeq_{0};
  std::atomic<int64_t> lastReceiveTimeMs_{0};
};

// Monotonic milliseconds.
int64_t monotonicMs();

}  // namespace media
