// The media of a call: the peer's descriptions applied (early media
// included), the media started, and the call's local side ended.
#include <strings.h>

#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/StackCore.h"
#include "stack/media/MediaSessionMgr.h"
#include "stack/sip/DialogPolicy.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

std::string invite::sdpOrigin(const std::string& sdp) {
  size_t at = 0;
  if (sdp.compare(0, 2, "o=") != 0) {
    at = sdp.find("\no=");
    if (at == std::string::npos) return {};
    ++at;
  }
  size_t end = sdp.find_first_of("\r\n", at);
  return trimmed(sdp.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

void InviteDialog::startMedia() {
  InviteData& d = *invite_;
  if (!d.media || d.mediaStarted) return;
  // A call that is ending (its BYE or CANCEL sent) starts no media again,
  // whatever answer or description crosses the hang-up.
  if (phase == Phase::kTerminating || phase == Phase::kTerminated) return;
  d.media->setCallIdentity(callId, userOf(from.empty() ? core().snapshot().impu : from), userOf(to));
  d.mediaStarted = d.media->start();
  if (!d.mediaStarted) STACK_ERROR("Failed to start the media of call %u", id);
}

void InviteDialog::settleAgreedMedia() {
  InviteData& d = *invite_;
  if (!d.media || !d.mediaStarted || !(d.mediaType & twrap_media_video)) return;
  int agreed = d.media->agreedMediaType();
  if (agreed == 0 || (agreed & twrap_media_video)) return;
  // The m= line stays in later offers (RFC 3264); only the call's type, as
  // the application sees it, loses its video.
  STACK_INFO("The video of call %u was not agreed: an audio call\n", id);
  d.mediaType = agreed;
  emitInvite(tsip_m_updated, 488, "Video could not be agreed", nullptr);
}

bool InviteDialog::applyRemote(const std::string& sdp) {
  InviteData& d = *invite_;
  if (!d.media || !d.media->setRemoteSdp(sdp)) return false;
  MediaSessionMgr* mgr = d.media->manager();
  bool video = mgr ? mgr->videoSession() != nullptr : (d.mediaType & twrap_media_video) != 0;
  if (!video) STACK_INFO("No video session found");
  // The media calls from its own threads: the work is posted to the
  // signalling thread, where the call may be gone.
  std::weak_ptr<StackCore> weakCore = core().weak_from_this();
  std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
  MediaCallbacks callbacks;
  callbacks.sendInfo = [weakCore, weak](const std::string& body) {
    auto strong = weakCore.lock();
    if (!strong || !strong->running() || weak.expired()) return false;
    strong->agent()->loop().post([weakCore, weak, body] {
      auto c = weakCore.lock();
      auto self = weak.lock();
      if (!c || !self) return;
      self->sendInfo(body, {{"Content-Type", stack::DialogPolicy::current()->keyFrameRequestType()}});
    });
    return true;
  };
  callbacks.report = [weakCore, weak](const std::string& name) {
    if (strcasecmp(name.c_str(), "transport_error") != 0) return;
    auto strong = weakCore.lock();
    if (!strong || !strong->running()) return;
    strong->agent()->loop().post([weakCore, weak] {
      auto c = weakCore.lock();
      auto self = weak.lock();
      if (c && self) self->emitInvite(tsip_m_transport, 702, "Transport Error", nullptr);
    });
  };
  d.media->setCallbacks(std::move(callbacks));
  return true;
}

Direction InviteDialog::localDirection() const {
  return invite_->localHold ? Direction::kSendOnly : Direction::kSendRecv;
}

// Early media: the description of a provisional answer to our INVITE is
// applied and the media started, so the caller hears the far end's ringback
// or announcement before the answer. A repeat of the same description (a
// retransmitted 183, a second 18x) leaves the running media alone.
void InviteDialog::startEarlyMedia(const std::string& sdp) {
  InviteData& d = *invite_;
  std::string origin = sdpOrigin(sdp);
  if (d.mediaStarted && !origin.empty() && origin == d.appliedOrigin) return;
  if (!applyRemote(sdp)) return;
  d.appliedOrigin = origin;
  startMedia();
}

void InviteDialog::terminate(const std::string& phrase, const stack::Message* message) {
  if (phase == Phase::kTerminated) return;
  InviteData& d = *invite_;
  // An ask for video still waiting ends with the call.
  if (d.videoAsk) {
    if (d.videoAskTimer) core().agent()->loop().cancelTimer(d.videoAskTimer);
    d.videoAskTimer = 0;
    answerInvite(d.videoAskTransaction, *d.videoAsk, d.videoAskFrom, 487, "Request Terminated", {}, {});
    d.videoAsk.reset();
  }
  for (auto* timer : {&d.okTimer, &d.refreshTimer, &d.expiryTimer, &d.reliableTimer, &d.glareTimer, &d.probeTimer}) {
    if (*timer) core().agent()->loop().cancelTimer(*timer);
    *timer = 0;
  }
  d.ok.reset();
  d.reliable.reset();
  d.activeExpires = 0;
  if (d.media && d.mediaStarted) d.media->stop();
  d.mediaStarted = false;
  phase = Phase::kTerminated;
  core().emitDialog(*this, tsip_event_code_dialog_terminated, phrase, message);
}

}  // namespace binding
