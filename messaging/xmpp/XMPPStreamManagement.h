// Stream management (XEP-0198) on the receiving side of a chat stream. The
// server keeps every stanza it sent until the client acknowledges it, and
// when the connection ends it delivers again (or bounces to the sender)
// whatever was never acknowledged. This client acknowledges a stanza only
// once it is handled: most as soon as they are dispatched, a received chat
// message only once it is stored (XMPPIncomingHold). Acknowledgements count
// stanzas in order, so what the server is told is the run of handled
// stanzas from the first: one still held keeps every later one
// unacknowledged too, which only means the server may send those again.
//
// libstrophe's own stream management acknowledges a stanza as it is read,
// before anyone could store it: it stays off, and this layer speaks the
// protocol itself over the stream.
//
// Threads: the stream's worker counts incoming stanzas, sees the server's
// answers and writes the acknowledgements; handled() and the holds' done()
// may be called from any thread.
// Ownership: one per XMPPStream, shared with the holds it gives out (a hold
// keeps it alive, not the stream); reset at every connection, after which
// the holds of the connection before count for nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// An incoming stanza that is acknowledged to the server only at done().
// Dropped without done(), it stays unacknowledged: the server delivers it
// again, or tells its sender, when the connection ends.
class XMPPIncomingHold {
 public:
  virtual ~XMPPIncomingHold() = default;
  // The stanza is handled (a chat message: stored). Any thread; once.
  virtual void done() = 0;
};

class XMPPStreamManagement : public std::enable_shared_from_this<XMPPStreamManagement> {
 public:
  static constexpr const char* kNamespace = "urn:xmpp:sm:3";
  static constexpr const char* kEnable = "<enable xmlns=\"urn:xmpp:sm:3\"/>";

  // Called (from any thread) when an acknowledgement may have become due,
  // so the worker writes it.
  explicit XMPPStreamManagement(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Worker: a new connection. Counting stops until the server enables it.
  void reset();
  // Worker: stream features as read (their text); the last ones say
  // whether the server offers stream management.
  void noteFeatures(std::string_view features);
  bool offered() const;
  // Worker: the server's <enabled/>; every stanza from now on counts.
  void enable();
  bool enabled() const;
  // Worker: a stanza came. Its number in this connection, 0 while nothing
  // is counted (its handling then needs no acknowledgement).
  uint64_t count();
  // The connection the numbers belong to.
  uint64_t epoch() const;

  // Any thread: stanza `number` of connection `epoch` is handled. Numbers
  // of another connection, and 0, are ignored.
  void handled(uint64_t epoch, uint64_t number);
  // A hold on stanza `number` of connection `epoch`: handled at its done().
  std::shared_ptr<XMPPIncomingHold> hold(uint64_t epoch, uint64_t number);

  // Worker: the <a/> to write: always when `asked` (an answer to the
  // server's <r/>), else only when more stanzas were handled since the last
  // one went; none while not enabled.
  std::optional<std::string> acknowledgement(bool asked);
  // The count of handled stanzas in order (h), for tests and logs.
  uint64_t handledInOrder() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  uint64_t epoch_ = 0;
  bool offered_ = false;
  bool enabled_ = false;
  uint64_t received_ = 0;
  uint64_t inOrder_ = 0;       // every stanza up to this one is handled
  std::set<uint64_t> ahead_;   // handled, after one still held
  uint64_t acknowledged_ = 0;  // the h last written
};
