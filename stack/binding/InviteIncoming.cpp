// The peer's requests in a call: a new INVITE, CANCEL, BYE, INFO, PRACK,
// re-INVITE and UPDATE, and the ACK of our 2xx.
#include <strings.h>

#include <cstdlib>

#include "stack/binding/CallSession.h"
#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipEvent.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/DialogPolicy.h"
#include "stack/sip/StackLog.h"

namespace binding {

using namespace invite;

namespace {
// How long the peer's ask for video waits for the person's answer: within
// the time a proxy gives an INVITE that has had a provisional answer.
constexpr std::chrono::milliseconds kVideoAskMs{30000};
}  // namespace

bool InviteDialog::takeInvite(int transaction, const stack::Message& message, const stack::Source& origin) {
  stack::SipAgent& agent = *core().agent();
  takeRequest(transaction, message, origin);
  localTag = stack::randomToken();
  routeSet = routeSetFrom(message, false);
  cseq = 1000;
  InviteData& d = *invite_;
  std::string offer = message.hasSdp() ? message.body() : std::string();
  d.mediaType = offer.empty() ? twrap_media_audio : sdpMediaType(offer);
  if (d.mediaType == 0) {
    agent.reply(transaction, message, 488, "Not Acceptable Here");
    return false;
  }
  d.media = newCallMedia(d.mediaType, core().localAddress());
  if (!offer.empty() && !applyRemote(offer)) {
    agent.reply(transaction, message, 488, "Not Acceptable Here");
    return false;
  }
  if (auto expires = static_cast<unsigned>(leadingNumber(message.headerValue("Session-Expires")))) {
    if (expires < sessionTimerMinimum()) {
      rejectShortInterval(transaction, message);
      return false;
    }
    d.sessionExpires = expires;
  }
  d.peer100rel = hasOptionTag(message, "Supported", "100rel") || hasOptionTag(message, "Require", "100rel");
  phase = Phase::kConnecting;
  return true;
}

void InviteDialog::ringIfTaken() {
  if (!owner || answered) return;
  answerInvite(serverTransaction, *request, source, 180, "Ringing", {}, {});
  armPeerProbe();
}

void InviteDialog::onCancel(int transaction, const stack::Message& cancel) {
  core().agent()->reply(transaction, cancel, 200, "OK");
  if (!outgoing && !answered && request) {
    answerInvite(serverTransaction, *request, source, 487, "Request Terminated", {}, {});
    answered = true;
    terminate("Call Cancelled", &cancel);
  }
}

void InviteDialog::cancelVideoAsk(int transaction, const stack::Message& cancel) {
  core().agent()->reply(transaction, cancel, 200, "OK");
  refuseVideoAsk(487, "Request Terminated");
}

bool InviteDialog::onRequest(int transaction, const stack::Message& request, const stack::Source& origin) {
  std::string method = request.method();
  if (method == "BYE") {
    onBye(transaction, request);
  } else if (method == "INFO") {
    onInfo(transaction, request);
  } else if (method == "OPTIONS") {
    onOptions(transaction, request);
  } else if (method == "PRACK") {
    onPrack(transaction, request);
  } else if (method == "INVITE" || method == "UPDATE") {
    onRefresh(transaction, request, origin);
  } else {
    return false;
  }
  return true;
}

void InviteDialog::onBye(int transaction, const stack::Message& bye) {
  core().agent()->reply(transaction, bye, 200, "OK");
  InviteData& d = *invite_;
  std::string phrase = stack::DialogPolicy::current()->peerByePhrase(bye.headerValues("Reason"));
  d.lastErrorPhrase = phrase;
  d.lastErrorCode = 903;
  emitInvite(tsip_invite_i_request, 800, "Incoming Request", &bye);
  terminate(phrase, &bye);
}

void InviteDialog::onOptions(int transaction, const stack::Message& options) {
  auto response = stack::Message::newResponse(options, 200, "OK");
  if (!response) return;
  addAllow(*response);
  response->touched();
  core().agent()->transactions().respond(transaction, std::move(response));
}

void InviteDialog::onInfo(int transaction, const stack::Message& info) {
  std::string type = info.headerValue("Content-Type").value_or("");
  int code = stack::DialogPolicy::current()->infoAnswer(type);
  if (code == 200) {
    if (invite_->media) invite_->media->forceKeyFrame();
    core().agent()->reply(transaction, info, 200, "OK");
  } else {
    STACK_ERROR("s0000_Any_2_Any_X_iINFO: %s", type.c_str());
    core().agent()->reply(transaction, info, 415, "Unsupported Media Type");
  }
}

void InviteDialog::onPrack(int transaction, const stack::Message& prack) {
  InviteData& d = *invite_;
  // RAck: RSeq, CSeq number and method of the provisional answer.
  auto rack = prack.headerValue("RAck").value_or("");
  auto rseq = static_cast<uint32_t>(leadingNumber(rack));
  if (rseq == 0 || rseq > d.rseq || outgoing) {
    core().agent()->reply(transaction, prack, 481, "Call/Transaction Does Not Exist");
    return;
  }
  if (d.reliable && rseq == d.rseq) stopReliable();
  core().agent()->reply(transaction, prack, 200, "OK");
}

void InviteDialog::onRefresh(int transaction, const stack::Message& refresh, const stack::Source& origin) {
  // Our own re-INVITE is out: the two offers crossed, each side answers
  // the other's 491 and tries again after its wait (RFC 3261 14.2). The
  // same while the peer's last INVITE has not been acknowledged yet (our
  // 2xx goes on until its ACK): one offer at a time, every INVITE answered.
  if (refresh.method() == "INVITE" && answerAgain(transaction, refresh)) return;
  bool pending = invite_->reinviteOut || invite_->ok || invite_->videoAsk;
  if (phase != Phase::kConnected || (pending && refresh.method() == "INVITE")) {
    core().agent()->reply(transaction, refresh, 491, "Request Pending");
    return;
  }
  auto expires = static_cast<unsigned>(leadingNumber(refresh.headerValue("Session-Expires")));
  if (expires && expires < sessionTimerMinimum()) {
    rejectShortInterval(transaction, refresh);
    return;
  }
  InviteData& d = *invite_;
  bool addsVideo = refresh.hasSdp() && (sdpMediaType(refresh.body()) & twrap_media_video) &&
                   !(d.mediaType & twrap_media_video);
  if (addsVideo && refresh.method() == "UPDATE") {
    // An UPDATE is answered at once, and nobody turns a camera on
    // unasked: the peer may ask with a re-INVITE.
    core().agent()->reply(transaction, refresh, 488, "Not Acceptable Here");
    return;
  }
  if (addsVideo) {
    // The person is asked first, as for a video call; the re-INVITE waits
    // for the answer, a while at most.
    core().agent()->reply(transaction, refresh, 100, "Trying");
    d.videoAskTransaction = transaction;
    d.videoAsk = refresh.clone();
    d.videoAskFrom = origin;
    std::weak_ptr<InviteDialog> weak = weakSelf<InviteDialog>();
    d.videoAskTimer = core().agent()->loop().addTimer(kVideoAskMs, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->invite_->videoAskTimer = 0;
      STACK_INFO("Video asked in call %u was not answered in time", self->id);
      self->refuseVideoAsk(480, "Temporarily Unavailable");
    });
    emitInvite(tsip_m_updating, 180, "Video asked", &refresh);
    return;
  }
  answerRefresh(transaction, refresh, origin, expires);
}

bool InviteDialog::answerRefresh(int transaction, const stack::Message& refresh, const stack::Source& origin,
                                 unsigned expires) {
  std::optional<std::string> sdp = refreshAnswerSdp(refresh);
  if (!sdp) {
    // An offer we cannot take is refused; the call goes on as it was.
    core().agent()->reply(transaction, refresh, 488, "Not Acceptable Here");
    return false;
  }
  refreshTarget(refresh);
  // Every request answered here refreshes the session: with its own
  // interval, else the one running.
  if (refresh.method() == "UPDATE") {
    answerUpdate(transaction, refresh, origin, expires, *sdp);
  } else {
    answerInvite(transaction, refresh, origin, 200, "OK", {}, *sdp);
  }
  InviteData& d = *invite_;
  if (expires) {
    armSessionTimer(expires, d.answerRefresher == "uas");
  } else if (d.activeExpires) {
    armSessionTimer(d.activeExpires, d.weRefresh);
  }
  return true;
}

bool InviteDialog::answerVideo(bool accept) {
  InviteData& d = *invite_;
  if (!d.videoAsk) return false;
  if (!accept || phase != Phase::kConnected) {
    refuseVideoAsk(603, "Decline");
    return true;
  }
  if (d.videoAskTimer) core().agent()->loop().cancelTimer(d.videoAskTimer);
  d.videoAskTimer = 0;
  std::unique_ptr<stack::Message> asked = std::move(d.videoAsk);
  int transaction = std::exchange(d.videoAskTransaction, 0);
  auto expires = static_cast<unsigned>(leadingNumber(asked->headerValue("Session-Expires")));
  // Taken, the call's media follow the offer (event 15); an offer the
  // media cannot take is refused as any other.
  if (!answerRefresh(transaction, *asked, d.videoAskFrom, expires))
    emitInvite(tsip_m_updating, 488, "Not Acceptable Here", asked.get());
  return true;
}

void InviteDialog::refuseVideoAsk(int code, const std::string& phrase) {
  InviteData& d = *invite_;
  if (!d.videoAsk) return;
  if (d.videoAskTimer) core().agent()->loop().cancelTimer(d.videoAskTimer);
  d.videoAskTimer = 0;
  std::unique_ptr<stack::Message> asked = std::move(d.videoAsk);
  int transaction = std::exchange(d.videoAskTransaction, 0);
  // Refused, the call goes on as it was (RFC 3261 14.2).
  answerInvite(transaction, *asked, d.videoAskFrom, code, phrase, {}, {});
  emitInvite(tsip_m_updating, static_cast<short>(code), phrase, asked.get());
}

std::optional<std::string> InviteDialog::refreshAnswerSdp(const stack::Message& refresh) {
  InviteData& d = *invite_;
  if (!refresh.hasSdp()) {
    if (refresh.method() != "INVITE") return std::string();
    d.offerInOk = true;
    return d.media->localSdp(localDirection());  // we offer, the ACK answers
  }
  std::string offer = refresh.body();
  // The peer adds video to the call (or takes it away): the call's media
  // follow the offer, and the application hears of its new type.
  int wanted = sdpMediaType(offer);
  int before = d.mediaType;
  if (wanted != 0 && wanted != before && d.media->setMediaType(wanted)) d.mediaType = wanted;
  if (!applyRemote(offer)) {
    if (d.mediaType != before && d.media->setMediaType(before)) d.mediaType = before;
    return std::nullopt;
  }
  Direction remote = sdpDirection(offer);
  bool held = remote == Direction::kSendOnly || remote == Direction::kInactive;
  if (held != d.remoteHold) {
    d.remoteHold = held;
    emitInvite(held ? tsip_m_remote_hold : tsip_m_remote_resume, 200, held ? "Remote hold" : "Remote resume", &refresh);
  }
  std::string answer = d.media->localSdp(answerDirection(remote, localDirection()));
  if (d.mediaType != before) emitInvite(tsip_m_updated, 200, "Media type changed", &refresh);
  return answer;
}

bool InviteDialog::answerAgain(int transaction, const stack::Message& invite) {
  InviteData& d = *invite_;
  if (!d.ok || invite.method() != "INVITE") return false;
  auto branch = [](const stack::Message& m) { return m.headerParamValue("Via", "branch").value_or(""); };
  if (branch(invite).empty() || branch(invite) != branch(*d.ok) ||
      leadingNumber(invite.headerValue("CSeq")) != leadingNumber(d.ok->headerValue("CSeq")))
    return false;
  // Another 491 or 482 here would be a final answer of its own, and the
  // peer's ACK (which may carry the INVITE's branch) would end that
  // transaction instead of reaching the call.
  core().agent()->transactions().respond(transaction, d.ok->clone());
  return true;
}

void InviteDialog::onStray(const stack::Message& message) {
  InviteData& d = *invite_;
  if (message.isRequest()) {
    if (message.method() != "ACK") return;
    if (d.okTimer) core().agent()->loop().cancelTimer(d.okTimer);
    d.okTimer = 0;
    d.ok.reset();
    if (d.offerInOk && message.hasSdp()) {
      d.offerInOk = false;
      applyRemote(message.body());
      startMedia();
      settleAgreedMedia();
    }
    return;
  }
  if (message.status() < 200 || message.status() >= 300 || message.method() != "INVITE") return;
  const std::string number = cseqNumber(message);
  // A retransmitted 2xx to our INVITE: our ACK was lost.
  if (d.ack && cseqNumber(*d.ack) == number) {
    core().agent()->transport().send(*d.ack, d.ackDest);
    return;
  }
  // The answer to a re-INVITE of ours we gave up on (nothing came back in
  // time, the proxy between us away): the peer took what it offered and
  // waits for its ACK, or it ends the call. It gets the ACK; the call goes
  // on as it runs here, offered again so the peer follows it.
  const unsigned answered = static_cast<unsigned>(std::strtoul(number.c_str(), nullptr, 10));
  const unsigned acked = d.ack ? static_cast<unsigned>(std::strtoul(cseqNumber(*d.ack).c_str(), nullptr, 10)) : 0;
  if (phase != Phase::kConnected || answered <= acked || answered > cseq) return;
  STACK_WARN("A late answer to re-INVITE %u of call %u: acknowledged, the session as it runs offered again",
             answered, id);
  sendAck(message);
  if (!d.reinviteOut) reinvite(Reinvite::kSessionRefresh, {});
}

}  // namespace binding
