/*
 * Turns the public call operations into work on the INVITE dialog behind the session. Each
 * operation first copies its arguments into local values, then passes a lambda to withCore, which
 * gives it the StackCore; the lambda checks the state and calls the dialog. An operation succeeds
 * only if the lambda ran and the dialog step was accepted, which is why the results combine `ran`
 * and `ok`. The lambdas capture locals by reference, so they must be finished when withCore
 * returns.
 */
#include "stack/binding/CallSession.h"

#include "stack/binding/InviteDialog.h"
#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "stack/sip/StackLog.h"

using binding::InviteDialog;
using binding::Pairs;
using binding::Reinvite;
using binding::StackCore;

namespace {

// The INVITE dialog of a call session, which every one is made with.
InviteDialog& dialogOf(const std::shared_ptr<binding::SessionState>& state) {
  // The cast is unchecked: a session built over a given state must be handed an InviteDialog, as
  // the constructor for outgoing calls makes itself.
  return static_cast<InviteDialog&>(*state);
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

// Gives the incoming session away once: the caller must then delete it, and a second call returns
// null.
CallSession* InviteEvent::takeCallSessionOwnership() const { return incoming_.release(); }

InviteSession::InviteSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
    : SipSession(stack, std::move(state)) {}

bool InviteSession::accept(const ActionConfig* config) {
  // Code 0 means that no response line was set. The phrase is taken only together with a code, so
  // a phrase set with code 0 is ignored and "200 OK" is used.
  int code = config && config->responseCode() ? config->responseCode() : 200;
  std::string phrase = config && config->responseCode() ? config->responsePhrase() : "OK";
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    // Only an incoming INVITE that has no answer yet can be accepted. The check runs inside the
    // lambda, next to the action, so that the state cannot be judged too early.
    if (!core.running() || state_->outgoing || state_->answered) return;
    dialogOf(state_).accept(code, phrase, extra);
    // Read back from the state, since accept() on the dialog reports nothing here: true only if
    // the dialog really marked the call answered.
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
    dialogOf(state_).reject(code, phrase, extra);
    // Unlike accept, this reports only that the refusal was handed to the dialog.
    ok = true;
  });
  return ran && ok;
}

bool InviteSession::hangup(const ActionConfig* config) {
  // Without a configuration the dialog gets code 0 and an empty phrase, so no default is chosen at
  // this level, unlike in reject.
  int code = config ? config->responseCode() : 0;
  std::string phrase = config ? config->responsePhrase() : std::string();
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    // Before a call was started and after it ended there is nothing to hang up, and the result is
    // false.
    if (!core.running() || state_->phase == binding::Phase::kTerminated || state_->phase == binding::Phase::kNone) {
      return;
    }
    dialogOf(state_).hangup(extra, code, phrase);
    ok = true;
  });
  return ran && ok;
}

bool InviteSession::sendInfo(const void* payload, unsigned size, const ActionConfig* config) {
  // A payload pointer takes precedence over the configuration's payload, even with size 0, which
  // sends an empty body. The explicit size keeps zero bytes inside the data.
  std::string body =
      payload ? std::string(static_cast<const char*>(payload), size) : (config ? config->payload() : std::string());
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran = withCore([&](StackCore& core) {
    if (core.running()) ok = dialogOf(state_).sendInfo(body, extra);
  });
  return ran && ok;
}

MediaSessionMgr* InviteSession::getMediaMgr() {
  MediaSessionMgr* mgr = nullptr;
  // Stays null when the lambda does not run. There is no running() check, so the manager can still
  // be asked for when the core is not running.
  withCore([&](StackCore&) { mgr = dialogOf(state_).mediaManager(); });
  return mgr;
}

CallSession::CallSession(SipStack* stack) : InviteSession(stack, std::make_shared<InviteDialog>()) {}

CallSession::CallSession(SipStack* stack, std::shared_ptr<binding::SessionState> state)
    : InviteSession(stack, std::move(state)) {}

// The phase decides what happens: connected changes the media of the running call, none or
// terminated starts a new one, and the phases between are refused. A session can thus be used
// again after its call ended. The URI must be non-empty even for a media change, which does not
// use it.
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
      ok = dialogOf(state_).changeMedia(mediaType, extra);
      return;
    }
    if (phase != binding::Phase::kNone && phase != binding::Phase::kTerminated) return;
    dialogOf(state_).call(mediaType, uri, extra);
    // The dialog's call() returns nothing here, so success is read from the phase it moved to.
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
  // The result says only that the values reached the dialog. No running() check is made, so the
  // timer can be set ahead of the call.
  return withCore([&](StackCore&) { dialogOf(state_).setSessionTimer(timeout, r); });
}

bool CallSession::hold(const ActionConfig* config) {
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran =
      withCore([&](StackCore& core) { ok = core.running() && dialogOf(state_).reinvite(Reinvite::kHold, extra); });
  return ran && ok;
}

bool CallSession::resume(const ActionConfig* config) {
  Pairs extra = headersOf(config);
  bool ok = false;
  bool ran =
      withCore([&](StackCore& core) { ok = core.running() && dialogOf(state_).reinvite(Reinvite::kResume, extra); });
  return ran && ok;
}

bool CallSession::sendDTMF(int number) {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && dialogOf(state_).sendDtmf(number); });
  return ran && ok;
}

bool CallSession::answerVideo(bool accept) {
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && dialogOf(state_).answerVideo(accept); });
  return ran && ok;
}

bool CallSession::setMediaProtocol(bool video, bool audio) {
  // Serves only to build the parameter map with the keys in their usual form: video true and audio
  // false give (2, "tcp") = "1" and (1, "tcp") = "0".
  ActionConfig config;
  config.setMediaInt(twrap_media_video, "tcp", video ? 1 : 0);
  config.setMediaInt(twrap_media_audio, "tcp", audio ? 1 : 0);
  auto media = config.media();
  bool ok = false;
  bool ran = withCore([&](StackCore& core) { ok = core.running() && dialogOf(state_).changeMedia(255, {}, &media); });
  return ran && ok;
}
