// The four RFC 3261 transaction state machines (client and server, INVITE
// and non-INVITE) of libosip2, driven by the stack's event loop: received
// messages are matched to transactions, retransmissions and timers run from
// the loop, and every message a transaction sends goes through the
// TransportLayer.
//
// Thread safety: the signalling thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "stack/sip/Message.h"
#include "stack/sip/Transport.h"

struct osip;
struct osip_transaction;

namespace stack {

// What a client transaction reports to its owner.
struct ClientEvents {
  // Every response (provisional and final) for the request.
  std::function<void(const Message& response)> onResponse;
  // Timer B or F expired without a final response.
  std::function<void()> onTimeout;
  // The request could not be sent.
  std::function<void()> onTransportError;
};

class TransactionLayer {
 public:
  // A new request in a new server transaction `id`; the owner answers with
  // respond(id, ...).
  using RequestHandler = std::function<void(int id, const Message& request, const Source& source)>;
  // Messages that match no transaction: ACK for a 2xx, 2xx retransmissions.
  using StrayHandler = std::function<void(std::unique_ptr<Message> message, const Source& source)>;

  explicit TransactionLayer(TransportLayer& transport);
  ~TransactionLayer();
  TransactionLayer(const TransactionLayer&) = delete;
  TransactionLayer& operator=(const TransactionLayer&) = delete;

  bool init();

  void setRequestHandler(RequestHandler handler) { onRequest_ = std::move(handler); }
  void setStrayHandler(StrayHandler handler) { onStray_ = std::move(handler); }

  // Starts a client transaction for `request` (which must carry its top
  // Via, From, To, Call-ID and CSeq) towards `dest`. Returns its id, or 0
  // when it could not be started.
  int sendRequest(std::unique_ptr<Message> request, const Endpoint& dest, ClientEvents events);
  // Sends `response` in server transaction `id`; false when the transaction
  // is gone.
  bool respond(int id, std::unique_ptr<Message> response);

  // Entry point of the transport for every received message.
  void onMessage(std::unique_ptr<Message> message, const Source& source);
  // A stream connection to `source` failed: client transactions waiting on
  // it report a transport error now instead of at their timeout.
  void onConnectionFailed(const Source& source);
  // Runs queued transaction events and due timers; returns how long the
  // loop may sleep before the next timer.
  std::chrono::milliseconds runPending();

  size_t activeCount() const { return contexts_.size(); }

 private:
  struct Context;
  static int sendCallback(osip_transaction* tr, osip_message_t* message, char* host, int port, int socket);
  static void messageCallback(int type, osip_transaction* tr, osip_message_t* message);
  static void killCallback(int type, osip_transaction* tr);
  static void transportErrorCallback(int type, osip_transaction* tr, int error);
  static TransactionLayer* self(osip_transaction* tr);
  void executeAll();
  void reap();

  TransportLayer& transport_;
  osip* osip_ = nullptr;
  std::map<int, std::unique_ptr<Context>> contexts_;
  std::vector<osip_transaction*> dead_;
  RequestHandler onRequest_;
  StrayHandler onStray_;
};

}  // namespace stack
