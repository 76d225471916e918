/*
 * Sends a single request outside any dialog and turns its final answer into events for the
 * application. send() clears what an earlier exchange left, builds the request and passes the
 * agent a callback that leads to onAnswer(), which ends the session.
 */
#include "stack/binding/OneShotRequest.h"

#include "stack/binding/StackCore.h"

namespace binding {

void OneShotRequest::send(const std::string& method, const std::string& body, const Pairs& extra) {
  StackCore& core = this->core();
  // Pager mode: every request is a transaction of its own.
  callId.clear();
  localTag.clear();
  remoteTag.clear();
  routeSet.clear();
  cseq = 0;
  std::string target = to.empty() ? core.realmUri() : bareUri(to);
  auto request = core.newRequest(*this, method, target);
  // Without a request no event goes out and the phase stays as it was.
  if (!request) return;
  setHeadersAndBody(*request, extra, body, method == "MESSAGE" ? "text/plain" : nullptr);
  phase = Phase::kConnecting;
  core.emitDialog(*this, tsip_event_code_dialog_connecting, "Connecting...", nullptr);
  std::weak_ptr<OneShotRequest> weak = weakSelf<OneShotRequest>();
  stack::Endpoint dest = core.outbound(target);
  core.agent()->sendRequest(
      std::move(request), dest,
      [weak](int status, const stack::Message* response) {
        if (auto self = weak.lock()) self->onAnswer(status, response);
      },
      core.credentials(dest));
}

void OneShotRequest::onAnswer(int status, const stack::Message* response) {
  // Provisional answers are skipped. A 200 then gives the answer, connected and terminated; a 404
  // gives only the answer and terminated.
  if (status < 200) return;
  std::string phrase = response ? response->phrase() : failurePhrase(status);
  core().emitKind(*this, tsip_ao_request, static_cast<short>(status), phrase, response);
  if (status < 300) core().emitDialog(*this, tsip_event_code_dialog_connected, phrase, response);
  phase = Phase::kTerminated;
  core().emitDialog(*this, tsip_event_code_dialog_terminated, phrase, response);
}

}  // namespace binding
