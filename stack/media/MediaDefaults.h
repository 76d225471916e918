// Process-wide media defaults read when media sessions and their denoisers
// are created (the MediaSessionMgr::defaults* setters write them).
//
// Threads: atomics; any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace media::defaults {

inline std::atomic<int> audioTcp{0};
inline std::atomic<int> videoTcp{0};
inline std::atomic<int> avpfMode{0};  // 0 off (RTP/AVP)
inline std::atomic<int> bandwidthLevel{0};
inline std::atomic<int> prefVideoSize{0};
inline std::atomic<bool> echoSupp{false};
inline std::atomic<bool> agc{false};
inline std::atomic<bool> vad{false};
inline std::atomic<bool> noiseSupp{true};
inline std::atomic<int> srtpMode{0};  // 0 none, 1 optional, 2 mandatory
inline std::atomic<bool> iceEnabled{false};
inline std::atomic<int> rtpPortMin{1024};
inline std::atomic<int> rtpPortMax{65535};
inline std::atomic<int> rtcpIntervalMs{5000};
inline std::atomic<int> audioPtimeMs{20};
inline std::atomic<int> rtpBufferSize{131070};
// Payload type of RFC 4733 telephone events.
inline constexpr int kTelephoneEventPt = 101;

// The STUN server new media sessions ask for their public address (host
// empty: none), as the SIP stack's STUN setting gives it.
inline std::mutex stunMutex;
inline std::string stunHost;
inline uint16_t stunPort = 3478;
inline void setStunServer(const std::string& host, uint16_t port) {
  std::lock_guard<std::mutex> lock(stunMutex);
  stunHost = host;
  stunPort = port ? port : 3478;
}
inline std::pair<std::string, uint16_t> stunServer() {
  std::lock_guard<std::mutex> lock(stunMutex);
  return {stunHost, stunPort};
}

}  // namespace media::defaults

namespace media {
// Setters in the stack's style (each returns 0).
inline int tmedia_defaults_set_audio_tcp(int v) {
  defaults::audioTcp = v;
  return 0;
}
inline int tmedia_defaults_get_audio_tcp() { return defaults::audioTcp; }
inline int tmedia_defaults_set_video_tcp(int v) {
  defaults::videoTcp = v;
  return 0;
}
inline int tmedia_defaults_get_video_tcp() { return defaults::videoTcp; }
}  // namespace media
