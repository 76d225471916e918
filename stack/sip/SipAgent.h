// The core of one SIP stack: its signalling thread, transports and
// transactions, plus what every request needs before it leaves (top Via
// with branch and rport, Max-Forwards, User-Agent, the transport hook's
// parameters) and the digest answer to a 401 or 407. Dialogs and the
// binding classes are built on it.
//
// Received requests that break the message grammar are answered by the
// agent without a transaction (see onUnparsed); malformed responses are
// logged and dropped.
//
// Thread safety: start, stop, runSync and setRequestHandler from any thread
// except the signalling thread; everything else on the signalling thread (use
// runSync or loop().post()). Handlers are called on the signalling thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stack/sip/DigestAuth.h"
#include "stack/sip/EventLoop.h"
#include "stack/sip/Message.h"
#include "stack/sip/TransactionLayer.h"
#include "stack/sip/Transport.h"

namespace stack {

struct AgentConfig {
  TransportConfig transport;
  std::string userAgent;  // User-Agent of every request; empty: none
  // Compartment id of messages that do not carry their own (the stack's
  // compression compartment); empty: none.
  std::string compartment;
};

// The end of a client request: the final response, or a status the stack
// made up when there was none (408 on timeout, 503 when it could not be
// sent) with `response` null. Provisional responses arrive too.
using ResponseHandler = std::function<void(int status, const Message* response)>;

class SipAgent {
 public:
  explicit SipAgent(AgentConfig config);
  ~SipAgent();
  SipAgent(const SipAgent&) = delete;
  SipAgent& operator=(const SipAgent&) = delete;

  // Starts the signalling thread and opens the transports.
  bool start();
  // Closes the transports and joins the thread; pending transactions end
  // without reports.
  void stop();
  bool running() const { return loop_.running(); }
  // Runs `task` on the signalling thread and waits for it.
  bool runSync(const std::function<void()>& task) { return loop_.runSync(task); }

  EventLoop& loop() { return loop_; }
  TransportLayer& transport() { return transport_; }
  // While a failed connection is reported to the requests that went over
  // it (their handlers hear 503 without a response): why it failed, as a
  // person reads it; empty at any other time.
  const std::string& failingConnection() const { return failingConnection_; }
  TransactionLayer& transactions() { return transactions_; }
  // Borrowed; set before start.
  void setHook(TransportHook* hook) { transport_.setHook(hook); }

  // A new request with From (and a fresh tag), To, Call-ID, CSeq 1 and
  // Max-Forwards; null when a URI does not parse.
  std::unique_ptr<Message> newRequest(const std::string& method, const std::string& requestUri, const std::string& from,
                                      const std::string& to);
  // "<sip:user@ip:port;transport=...>" for this agent on `kind`.
  std::string contactUri(const std::string& user, TransportKind kind) const;

  // Sends `request` to `dest` in a client transaction. With `credentials`,
  // a 401 or 407 is answered once (again only when the server says the
  // nonce was stale and gives a new one) before the response is reported,
  // and only when it comes from `dest`'s address, in one of the
  // credentials' realms, and, inside a dialog (a To tag), from a proxy
  // (407). Of several challenges the strongest is answered (SHA-256 before
  // MD5). A challenge not answered is the request's outcome. `onAnswered`
  // hears when the request goes again with an answer: a new transaction,
  // whose branch and CSeq a CANCEL must name from then on. Signalling
  // thread.
  bool sendRequest(std::unique_ptr<Message> request, const Endpoint& dest, ResponseHandler handler,
                   std::optional<Credentials> credentials = std::nullopt, std::function<void()> onAnswered = {});

  // New requests in server transactions; answer with reply(). A request
  // whose Request-URI scheme is not sip, sips or tel is answered 416 here
  // and never reaches the handler. Any thread.
  void setRequestHandler(TransactionLayer::RequestHandler handler);
  // Sends a `status` response to server transaction `id` (a To tag is added
  // to final responses that lack one). Signalling thread.
  bool reply(int id, const Message& request, int status, const std::string& phrase, const std::string& body = {},
             const std::string& contentType = {});

 private:
  struct Pending;
  bool sendPending(std::shared_ptr<Pending> pending);
  void onResponse(const std::shared_ptr<Pending>& pending, const Message& response);
  // Sends the request again with the answer to the 401/407 `response`;
  // false (logged) when the challenge is not answered.
  bool answerChallenge(const std::shared_ptr<Pending>& pending, const Message& response);
  void addTopVia(Message& request, const Endpoint& dest);
  // Received bytes the parser refused: a request is answered (400 with what
  // is wrong, or 505) when its Via can be read; the rest is logged. True
  // when it was answered.
  bool onUnparsed(std::string_view text, const ParseError& error, const Source& source);

  AgentConfig config_;
  EventLoop loop_;
  TransportLayer transport_;
  TransactionLayer transactions_;
  const Source* receiving_ = nullptr;  // the message being dispatched (signalling thread)
  std::string failingConnection_;      // signalling thread
};

}  // namespace stack
