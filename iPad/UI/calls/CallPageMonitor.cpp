// The media checks of a call in state 5: the 1.0 s statistics tick and the
// UDP/TCP switch it decides.
#include <algorithm>
#include <mutex>

#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPage.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "stack/binding/ActionConfig.h"
#include "stack/media/MediaSessionMgr.h"

namespace {

constexpr int kAudio = 1;
constexpr int kVideo = 2;

// The notices of the media checks (the string table's keys).
constexpr char kSwitchNotice[] = "The network is not stable now, we are connecting again...";
constexpr char kButtonSwitchNotice[] = "Reconnecting now, please wait...";
constexpr char kGiveUpNotice[] = "Fail to reconnect.";
constexpr char kBrokenNotice[] = "The Connection is broken";
constexpr char kTcpFailedNotice[] =
    "Media over TCP failed: the media proxy cannot be reached. The call goes back to UDP.";
constexpr double kTcpFailedSeconds = 5.0;

using ui_text::localized;

bool overlayShows(std::initializer_list<const char*> keys) {
  using platform::ui::ProgressOverlay;
  if (!ProgressOverlay::isVisible() || ProgressOverlay::kind() != ProgressOverlay::Kind::Status) return false;
  std::string shown = ProgressOverlay::status();
  for (const char* key : keys)
    if (shown == localized(key)) return true;
  return false;
}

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
  switchedInThisSilence = false;
  exitFlag = false;
  tcpFailed = false;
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
  // The call's length in the history keeps up with it, and knows when the
  // other side was last heard.
  {
    int heardAgo = stats.read(*session, kAudio, "last_receive_time_duration");
    // Video counts only once it has brought something: a stream that never
    // did reads 0, which is no sign of the other side.
    if (videoPage_ && stats.read(*session, kVideo, "last_receive_seq") > 0)
      heardAgo = std::min(heardAgo, stats.read(*session, kVideo, "last_receive_time_duration"));
    session->noteCallRunning(heardAgo / 1000.0);
  }

  if (reconnecting) {
    // Audio arriving again while the switch is under way: the network is
    // fine, its notice goes (the switch itself runs on to its answer).
    if (stats.read(*session, kAudio, "last_receive_seq") != _last_seq_frame) dismissSwitchNotice();
    if (reconnectCount++ < kReconnectGiveUpTicks) return;
    endCall(kGiveUpNotice);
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
      switchedInThisSilence = false;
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
    bool silent = aSilence > kLongAudioSilenceMs ||
                  (!slowPeer && aSilence > kShortAudioSilenceMs && _receive_data_count < kEarlyCallPacketTicks);
    // One switch for a silence: after a refused one, the call goes on as
    // it was until audio arrives again.
    if (!forceReConnection && (!silent || switchedInThisSilence)) return;
    if (silent) switchedInThisSilence = true;
    // After media over TCP failed, both media go (back) to UDP.
    bool toTcp = aTcp == 0 && !tcpFailed;
    startTransportSwitch(toTcp, toTcp);
    return;
  }

  if (exitFlag || held) return;
  int audioSilence = stats.read(*session, kAudio, "last_receive_time_duration");
  int videoSilence = stats.read(*session, kVideo, "last_receive_time_duration");
  if (audioSilence >= kBrokenConnectionSilenceMs && videoSilence >= kBrokenConnectionSilenceMs) {
    endCall(kBrokenNotice);
  }
}

void CallPage::endCall(const std::string& notice) {
  platform::ui::ProgressOverlay::show(localized(notice));
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  std::shared_ptr<NgnAVSession> session = avSession();
  platform::dispatch::mainAsync([weak, session, notice] {
    auto self = weak.lock();
    if (!self) return;
    auto* page = static_cast<CallPage*>(self.get());
    if (page->exitFlag) return;
    page->stopInCallStatistics();
    // The BYE says why (RFC 3326; the peer took it: cause 200), and the
    // call ends with that text as its reason.
    ActionConfig reason;
    reason.addHeader("Reason", ("SIP;cause=200;text=\"" + notice + "\"").c_str());
    session->hangUpCall(&reason);
    page->exitFlag = true;
  });
}

void CallPage::transportSwitchRefused(short code) {
  platform::log::linef("The transport switch was refused (%d): the call goes on as it was", code);
  reconnecting = false;
  reconnectCount = 0;
  dismissSwitchNotice();
  // The transport button names the transport the media runs over again.
  auto session = avSession();
  MediaStatistics stats = currentSource();
  if (videoPage_ && session && stats.ready(*session))
    setTransportTitle(stats.read(*session, kVideo, "tcp") ? "TCP" : "UDP");
}

bool CallPage::mediaRunsOverTcp() const {
  auto session = avSession();
  MediaStatistics stats = currentSource();
  if (!session || !stats.ready(*session)) return false;
  return stats.read(*session, kAudio, "tcp") != 0 || stats.read(*session, kVideo, "tcp") != 0;
}

void CallPage::tcpMediaFailed() {
  platform::log::line("Media over TCP failed (the media proxy cannot be reached): back to UDP");
  tcpFailed = true;
  platform::ui::ProgressOverlay::showError(localized(kTcpFailedNotice), kTcpFailedSeconds);
}

void CallPage::dismissSwitchNotice() {
  if (overlayShows({kSwitchNotice, kButtonSwitchNotice})) platform::ui::ProgressOverlay::dismiss();
}

bool CallPage::showsGiveUpNotice() { return overlayShows({kGiveUpNotice, kBrokenNotice}); }

bool CallPage::showsTcpFailedNotice() {
  using platform::ui::ProgressOverlay;
  return ProgressOverlay::isVisible() && ProgressOverlay::status() == localized(kTcpFailedNotice);
}

bool CallPage::showsMonitorNotice() {
  return overlayShows({kSwitchNotice, kButtonSwitchNotice, kGiveUpNotice, kBrokenNotice});
}

void CallPage::startTransportSwitch(bool videoTcp, bool audioTcp) {
  auto session = avSession();
  if (!session) return;
  reconnecting = true;
  reconnectCount = 0;
  // The notice of a failed TCP media path stays up while the media go back.
  if (!showsTcpFailedNotice()) platform::ui::ProgressOverlay::show(localized(kSwitchNotice));
  forceReConnection = false;
  setTransportTitle(audioTcp ? "TCP" : "UDP");
  // The re-INVITE must not hold the main thread; the job keeps the call
  // alive while it runs, even if the page closes meanwhile.
  platform::dispatch::globalAsync([session, videoTcp, audioTcp] { session->setMediaProtocol(videoTcp, audioTcp); });
}
