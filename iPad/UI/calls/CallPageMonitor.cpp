// The media checks of a call in state 5: the 1.0 s statistics tick and the
// UDP/TCP switch it decides.
#include <mutex>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/CallPage.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "stack/media/MediaSessionMgr.h"

namespace {

constexpr int kAudio = 1;
constexpr int kVideo = 2;

std::string localized(const std::string& text) { return platform::Bundle::main().localizedString(text); }

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
std::optional<CallPage::MediaStatistics>& installedSource() {
  static std::optional<CallPage::MediaStatistics> source;
  return source;
}

CallPage::MediaStatistics currentSource() {
  std::lock_guard lock(sourceMutex());
  if (installedSource()) return *installedSource();
  CallPage::MediaStatistics stack;
  stack.ready = [](NgnAVSession& s) { return s.isConnected() && s.getMediaSessionMgr() != nullptr; };
  stack.read = [](NgnAVSession& s, int media, const char* key) {
    MediaSessionMgr* mgr = s.getMediaSessionMgr();
    return mgr ? mgr->sessionGetInt32(media, key) : 0;
  };
  return stack;
}

}  // namespace

void CallPage::setMediaStatistics(std::optional<MediaStatistics> source) {
  std::lock_guard lock(sourceMutex());
  installedSource() = std::move(source);
}

void CallPage::startInCallStatistics() {
  _lastPacketLost = 0;
  _last_seq_frame = 0;
  _receive_data_count = 0;
  reconnecting = false;
  reconnectCount = 0;
  exitFlag = false;
  stopInCallStatistics();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  m_timerConf = platform::Timer::scheduled(platform::seconds(1.0), true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) static_cast<CallPage*>(self.get())->timerInCallTick();
  });
}

void CallPage::stopInCallStatistics() {
  if (!m_timerConf) return;
  m_timerConf->invalidate();
  m_timerConf.reset();
}

void CallPage::timerInCallTick() {
  auto session = avSession();
  if (!session) return;
  MediaStatistics stats = currentSource();
  if (!stats.ready(*session)) return;

  if (reconnecting) {
    if (reconnectCount++ < kReconnectGiveUpTicks) return;
    endCall(localized("Fail to reconnect."));
    return;
  }

  int vTcp = stats.read(*session, kVideo, "tcp");
  int aTcp = stats.read(*session, kAudio, "tcp");
  int seq = stats.read(*session, kAudio, "last_receive_seq");
  int aSilence = stats.read(*session, kAudio, "last_receive_time_duration");
  int vSilence = videoPage_ ? stats.read(*session, kVideo, "last_receive_time_duration") : 0;
  bool held = session->isLocalHeld() || session->isRemoteHeld();

  if (videoPage_) setRemoteVideoShown(vSilence <= kRemoteVideoSilenceMs);

  bool outgoing = session->isOutgoing();
  if (!videoPage_ || outgoing) {
    if (seq != _last_seq_frame) {
      _last_seq_frame = seq;
      ++_receive_data_count;
    }
    if (vTcp == 0) {
      int lost = stats.read(*session, kVideo, "cumulative_no_lost");
      int fraction = stats.read(*session, kVideo, "fraction");
      stats.read(*session, kVideo, "send_bps");
      if (lost != _lastPacketLost) {
        platform::log::linef("Total lost packet=%d, packet loss rate=%d", lost, fraction);
        _lastPacketLost = lost;
      }
    }
  }

  if (outgoing) {
    if (held) return;
    auto agent = session->remoteUserAgent();
    // Peers that send no User-Agent, or name "jexo" in it, only get the
    // long-silence rule.
    bool slowPeer = !agent || agent->find("jexo") != std::string::npos;
    bool silent = aSilence > kLongAudioSilenceMs || forceReConnection ||
                  (!slowPeer && aSilence > kShortAudioSilenceMs && _receive_data_count < kEarlyCallPacketTicks);
    if (!silent) return;
    bool toTcp = aTcp == 0;
    startTransportSwitch(toTcp, toTcp);
    return;
  }

  if (exitFlag || held) return;
  int audioSilence = stats.read(*session, kAudio, "last_receive_time_duration");
  int videoSilence = stats.read(*session, kVideo, "last_receive_time_duration");
  if (audioSilence >= kBrokenConnectionSilenceMs && videoSilence >= kBrokenConnectionSilenceMs) {
    endCall(localized("The Connection is broken"));
  }
}

void CallPage::endCall(const std::string& text) {
  platform::ui::ProgressOverlay::show(text);
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  std::shared_ptr<NgnAVSession> session = avSession();
  platform::dispatch::mainAsync([weak, session] {
    auto self = weak.lock();
    if (!self) return;
    auto* page = static_cast<CallPage*>(self.get());
    if (page->exitFlag) return;
    page->stopInCallStatistics();
    session->hangUpCall();
    page->exitFlag = true;
  });
}

void CallPage::startTransportSwitch(bool videoTcp, bool audioTcp) {
  auto session = avSession();
  if (!session) return;
  reconnecting = true;
  reconnectCount = 0;
  platform::ui::ProgressOverlay::show(localized("The network is not stable now, we are connecting again..."));
  forceReConnection = false;
  setTransportTitle(audioTcp ? "TCP" : "UDP");
  // The re-INVITE must not hold the main thread; the job keeps the call
  // alive while it runs, even if the page closes meanwhile.
  platform::dispatch::globalAsync([session, videoTcp, audioTcp] { session->setMediaProtocol(videoTcp, audioTcp); });
}
