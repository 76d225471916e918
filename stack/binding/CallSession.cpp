#include "stack/binding/CallSession.h"

#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/sip/StackLog.h"

using binding::Pairs;
using binding::StackCore;

namespace {

std::shared_ptr<binding::SessionState> newCallState() {
  auto state = std::make_shared<binding::SessionState>(binding::Kind::kInvite);
  state->invite = std::make_shared<binding::InviteData>();
  return state;
}

Pairs headersOf(const ActionConfig* config) { return config ? config->headers() : Pairs{}; }

}  // namespace

InviteEvent::InviteEvent(short code, std::string phrase, InviteSession* session, std::unique_ptr<SipMessage> message,
                         SipStack* stack, tsip_invite_event_type_t type, int mediaType,
                         std::unique_ptr<CallSession> incoming)
    : SipEvent(code, std::move(phrase), session, std::move(message), stack),
      type_(type),
      mediaType_(mediaType),
      typed_(session),
      incoming_(std::move(incoming)) {}

InviteEvent::~InviteEvent() = default;

CallSession* InviteEvent::takeCallSessionOwnership() const { return incoming_.release(); }

InviteSession::InviteSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
    : SipSession(stack, std::move(state)) {}

bool InviteSession::accept(const ActionConfig* config) {
  int code = config && config->responseCode() ? config->responseCode() : 200;
  std::string phrase = config && config->responseCode() ? config->responsePhrase() : "OK";
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running() || state_->outgoing || state_->answered) return;
    core.acceptCall(state_, code, phrase, extra);
    ok = state_->answered;
  });
  return ran && ok;
}

bool InviteSession::reject(const ActionConfig* config) {
  int code = config && config->responseCode() ? config->responseCode() : 603;
  std::string phrase = config && config->responseCode() ? config->responsePhrase() : "Decline";
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running() || state_->outgoing || state_->answered) return;
    core.rejectCall(state_, code, phrase, extra);
    ok = true;
  });
  return ran && ok;
}

bool InviteSession::hangup(const ActionConfig* config) {
  int code = config ? config->responseCode() : 0;
  std::string phrase = config ? config->responsePhrase() : std::string();
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (!core.running() || state_->phase == binding::Phase::kTerminated || state_->phase == binding::Phase::kNone) {
      return;
    }
    core.hangupCall(state_, extra, code, phrase);
    ok = true;
  });
  return ran && ok;
}

bool InviteSession::sendInfo(const void* payload, unsigned size, const ActionConfig* config) {
  std::string body =
      payload ? std::string(static_cast<const char*>(payload), size) : (config ? config->payload() : std::string());
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (core.running()) ok = core.sendCallInfo(state_, body, extra);
  });
  return ran && ok;
}

MediaSessionMgr* InviteSession::getMediaMgr() {
  MediaSessionMgr* mgr = nullptr;
  withCore([&](StackCore&) {
    if (state_->invite && state_->invite->media) mgr = state_->invite->media->manager();
  });
  return mgr;
}

CallSession::CallSession(SipStack* stack) : InviteSession(stack, newCallState()) {}

CallSession::CallSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
    : InviteSession(stack, std::move(state)) {}

bool CallSession::call(int mediaType, const char* remoteUri, const ActionConfig* config) {
  if (!remoteUri || !*remoteUri) return false;
  std::string uri = remoteUri;
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    auto phase = state_->phase;
    if (!core.running()) return;
    if (phase == binding::Phase::kConnected) {
      // A call that is up: a re-INVITE with the new media types.
      ok = core.changeCallMedia(state_, mediaType, extra);
      return;
    }
    if (phase != binding::Phase::kNone && phase != binding::Phase::kTerminated) return;
    core.callNow(state_, mediaType, uri, extra);
    ok = state_->phase == binding::Phase::kConnecting;
  });
  return ran && ok;
}

bool CallSession::callAudio(const char* remoteUri, const ActionConfig* config) {
  return call(twrap_media_audio, remoteUri, config);
}
bool CallSession::callAudioVideo(const char* remoteUri, const ActionConfig* config) {
  return call(twrap_media_audiovideo, remoteUri, config);
}
bool CallSession::callVideo(const char* remoteUri, const ActionConfig* config) {
  return call(twrap_media_video, remoteUri, config);
}

bool CallSession::setSessionTimer(unsigned timeout, const char* refresher) {
  std::string r = refresher ? refresher : "";
  return withCore([&](StackCore&) {
    state_->invite->sessionExpires = timeout;
    state_->invite->refresher = r;
  });
}

bool CallSession::hold(const ActionConfig* config) {
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && core.reinviteCall(state_, 1, extra); });
  return ran && ok;
}

bool CallSession::resume(const ActionConfig* config) {
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && core.reinviteCall(state_, 2, extra); });
  return ran && ok;
}

bool CallSession::sendDTMF(int number) {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && core.sendCallDtmf(state_, number); });
  return ran && ok;
}

bool CallSession::setMediaProtocol(bool video, bool audio) {
  ActionConfig config;
  config.setMediaInt(twrap_media_video, "tcp", video ? 1 : 0);
  config.setMediaInt(twrap_media_audio, "tcp", audio ? 1 : 0);
  auto media = config.media();
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && core.changeCallMedia(state_, 255, {}, &media); });
  return ran && ok;
}
