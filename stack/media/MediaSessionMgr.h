// The media of one call: one session per media type (audio, video), SDP offer and answer built from and applied to
// those sessions, their start and stop, the process-wide media defaults, and the parameter reads and writes the binding
// layer offers.
//
// Binding media values: 1 audio, 2 video, 3 audio and video, 4 MSRP, any
// other none.
//
// Threads: offer/answer, start and stop on the signalling thread (the INVITE
// dialog's); sessionGetInt32 and the parameter setters from any thread; the
// static defaults from any thread (they affect sessions created afterwards).
// Ownership: owned (unique_ptr) by the call's ManagedCallMedia, which makes it
// with the call and keeps it to the call's end; owns the audio and video
// sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stack/media/AudioSession.h"
#include "stack/media/ProxyPlugins.h"
#include "stack/media/Sdp.h"
#include "stack/media/video/VideoSession.h"

class MediaSessionMgr {
 public:
  // `localIp` is the address offered in SDP; `mediaTypes` the binding media
  // value of the call.
  MediaSessionMgr(const std::string& localIp, int mediaTypes);
  ~MediaSessionMgr();
  MediaSessionMgr(const MediaSessionMgr&) = delete;
  MediaSessionMgr& operator=(const MediaSessionMgr&) = delete;

  // Defaults of new media sessions (each returns true).
  static bool defaultsSetAudioTcpEnabled(bool enabled);
  static bool defaultsSetVideoTcpEnabled(bool enabled);
  static bool defaultsSetAvpfMode(int mode);
  static bool defaultsSetBandwidthLevel(int level);
  static int defaultsGetBandwidthLevel();
  static bool defaultsSetPrefVideoSize(int size);
  static bool defaultsSetEchoSuppEnabled(bool enabled);
  static bool defaultsSetAgcEnabled(bool enabled);
  static bool defaultsSetVadEnabled(bool enabled);
  static bool defaultsSetNoiseSuppEnabled(bool enabled);
  static bool defaultsSetSRtpMode(int mode);
  static bool defaultsSetIceEnabled(bool enabled);
  // The STUN server whose answers give the media their server-reflexive
  // address (empty host: none).
  static bool defaultsSetStunServer(const std::string& host, uint16_t port);
  static bool defaultsSetRtpPortRange(int min, int max);
  // RTCP report interval of new sessions (5000 ms by default).
  static bool defaultsSetRtcpInterval(int ms);

  // The last value written by the sessions of `media` that answer `key`;
  // 0 when none does.
  int32_t sessionGetInt32(int media, const char* key);
  bool sessionSetInt32(int media, const char* key, int32_t value);
  bool sessionSetString(int media, const char* key, const char* value);
  bool consumerSetInt32(int media, const char* key, int32_t value);
  bool producerSetInt32(int media, const char* key, int32_t value);
  // The producer or consumer of the audio or video session, or null (logs
  // "Invalid media type", "Unknown session with media type = %d" or
  // "Invalid state").
  const ProxyPlugin* findProxyPlugin(int media, bool consumer);

  // The local SDP: an offer, or the answer after a remote offer.
  std::optional<media::SdpMessage> getLocalSdp();
  // Applies a remote offer or answer; 0 or negative.
  int setRemoteSdp(const media::SdpMessage& sdp);
  int setRemoteSdp(const std::string& text);
  int start();
  int stop();
  // Before an offer of ours that may change the sessions (a re-INVITE):
  // remembers the media types, the direction, each session's transport,
  // local port and whether it runs, and the peer's description applied
  // last.
  void saveSession();
  // When that offer failed (refused, or answered with nothing usable): the
  // sessions as saved, over the same transport and local ports (when still
  // free), with the peer's saved description, running again if they ran.
  // 0; -1 nothing saved; else the failure of a step.
  int restoreSession();
  // Any thread (the call's media reads it beside the dialog's thread).
  bool started() const { return started_.load(); }

  media::AudioSession* audioSession();
  // The video session of a video call (null without one, or when no video
  // codec is registered).
  media::VideoSession* videoSession();
  // The sessions in the manager's order.
  std::vector<media::MediaSession*> sessions();
  const std::string& localIp() const { return localIp_; }
  int mediaTypes() const { return mediaTypes_; }
  // Set when the next local SDP must be rebuilt from fresh sessions.
  void markChanged() { changed_ = true; }
  // The binding media value of the call from now on (a media update):
  // sessions of the new types join at the next SDP, others leave.
  void setMediaTypes(int bindingMedia);
  // The direction attribute of every m= block of the local SDP from now on
  // ("sendrecv", "sendonly", "recvonly" or "inactive"); a change moves the
  // origin's version like any other change of the description.
  void setLocalDirection(const std::string& direction);
  std::string localDirection();

  // Call identity the TCP media proxy set-up carries (from the dialog).
  std::string tcpCallId, tcpFrom, tcpTo;

  // Hooks for the program's additions: the local SDP after its m= lines are
  // built, and a remote SDP after it has been applied.
  using LocalSdpHook = std::function<void(MediaSessionMgr& mgr, media::SdpMessage& sdp)>;
  using RemoteSdpHook = std::function<void(MediaSessionMgr& mgr, const media::SdpMessage& sdp)>;
  static void setSdpHooks(LocalSdpHook local, RemoteSdpHook remote);

 private:
  void loadSessions();
  // setRemoteSdp with mutex_ held.
  int applyRemote(const media::SdpMessage& sdp);
  // Starts again, over their transport now, the sessions in switched_ that
  // ran (while the manager runs), and empties it; mutex_ held.
  void restartSwitched();
  static int toStackMedia(int bindingMedia);
  // With ICE on, each m= block offers its candidates (host, and the
  // server-reflexive address a STUN server gave) with our credentials; with
  // STUN alone, a block whose socket the server sees elsewhere (a NAT) is
  // offered at that address.
  void addNatTraversal(media::SdpMessage& sdp);

  // What saveSession keeps.
  struct SavedSession {
    media::MediaType type;
    bool useTcp;
    uint16_t port;
    bool started;
  };
  struct Saved {
    int mediaTypes;
    std::string direction;
    std::optional<media::SdpMessage> remote;
    std::vector<SavedSession> sessions;
  };

  std::string localIp_;
  int mediaTypes_;
  std::mutex mutex_;
  std::unique_ptr<media::AudioSession> audio_;
  ProxyPluginMgr::Ptr<ProxyPlugin> audioProducer_, audioConsumer_;
  std::unique_ptr<media::VideoSession> video_;
  // Written under mutex_; read without it by started().
  std::atomic<bool> started_{false};
  bool changed_ = true;
  bool haveRemote_ = false;
  long long sessionId_;
  long long version_ = 0;
  std::string lastBody_;
  // The peer's description applied last, and what saveSession kept.
  std::optional<media::SdpMessage> lastRemote_;
  std::optional<Saved> saved_;
  // Running sessions stopped to change transport, started again once the
  // remote SDP over the new transport is applied.
  std::set<media::MediaSession*> switched_;
  std::string direction_ = "sendrecv";
  // Our ICE credentials, made with the first offer that needs them.
  std::string iceUfrag_, icePwd_;
};
