// The inside of XMPPStream, shared by its sources: XMPPStream.cpp (the
// public calls, and dispatching what came in on the main thread),
// XMPPStreamWorker.cpp (the worker thread: its loop, its sleep on the
// socket, liveness pings and closing) and XMPPStreamConnection.cpp (signing
// in, and libstrophe's handlers of what the server sends). Internal to the
// messaging library.
//
// Threads: as each member says (main thread, worker, any thread).
#pragma once

#include <strophe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messaging/xmpp/XMPPLibraryMemory.h"
#include "messaging/xmpp/XMPPStream.h"
#include "messaging/xmpp/XMPPStreamManagement.h"

namespace xmpp_stream {

enum class State { Disconnected, Connecting, Authenticated };

// How long a close waits at most for a running sign-in to end (see
// requestClose); never past the attempt's own time-out. A loaded machine
// takes seconds for the TLS handshake and the SASL exchange.
inline constexpr auto kSignInEndBound = std::chrono::seconds(10);

// A server that has said nothing for a ping interval is pinged (XEP-0199);
// one that does not answer within kPingAnswer (or the interval, when that
// is shorter) is taken for gone. A frozen server, or a path that drops
// packets, leaves the socket open: nothing else would ever notice.
inline constexpr int kDefaultPingIntervalMs = 30000;
inline constexpr const char* kPingIdPrefix = "itulvex-ping-";
// The ping after a stanza that must reach the server (sendElementConfirmed):
// its answer shows the server read everything written before it.
inline constexpr const char* kConfirmIdPrefix = "itulvex-confirm-";

// Worker. libstrophe leaves a stanza it has begun writing out of its send
// queue's length: a space after each (allowed between stanzas) keeps the
// length above zero until the stanza is all written, so that the sleep
// waits for the socket to take the rest.
void queueRaw(xmpp_conn_t* conn, const std::string& text);

// `s` made safe inside a double-quoted XML attribute.
std::string escapeAttr(const std::string& s);

}  // namespace xmpp_stream

struct XMPPStream::Impl : std::enable_shared_from_this<XMPPStream::Impl> {
  using State = xmpp_stream::State;

  XMPPStream* owner = nullptr;  // main thread; null once the stream is gone

  // Configuration, read by the worker when a connect starts.
  mutable std::mutex configMutex;
  std::string host;
  int port = 5222;
  std::optional<XMPPJID> jid;
  std::string password;
  std::filesystem::path caFile;

  std::atomic<State> state{State::Disconnected};

  // Main-thread only.
  XMPPStreamDelegate* delegate = nullptr;
  std::vector<std::weak_ptr<XMPPModule>> modules;
  // The incoming stanza being dispatched, and whether someone holds its
  // acknowledgement back (holdIncoming).
  struct Dispatching {
    uint64_t epoch = 0, number = 0;
    bool held = false;
  };
  std::optional<Dispatching> dispatching;

  // Acknowledgements of what the server sent (any thread; see the class).
  std::shared_ptr<XMPPStreamManagement> management;

  std::mutex sendObserverMutex;
  std::function<void(const XMPPElementPtr&)> sendObserver;

  std::mutex uuidMutex;
  std::mt19937_64 uuidRandom{std::random_device{}()};

  // Worker.
  std::mutex queueMutex;
  std::condition_variable queueCv;
  std::deque<std::function<void()>> commands;
  bool stopping = false;
  std::thread worker;
  // Wakes the worker from its poll() on the socket when a command is posted.
  int wakeFd = -1;

  XMPPLibraryMemory memory;
  xmpp_ctx_t* ctx = nullptr;  // made with each connection, freed with it
  xmpp_conn_t* conn = nullptr;
  xmpp_log_t logger{};
  bool authFailed = false;
  bool releaseConn = false;
  bool timedOut = false;
  // A close asked for (closeWanted) and the stream's end sent (closeSent).
  bool closeWanted = false;
  bool closeSent = false;
  std::chrono::steady_clock::time_point closeBy;
  std::string lastError;
  std::chrono::steady_clock::time_point deadline;
  // Liveness (worker): when the server last sent anything, and the ping
  // awaited since when.
  std::atomic<int> pingIntervalMs{xmpp_stream::kDefaultPingIntervalMs};
  std::chrono::steady_clock::time_point heardAt;
  std::optional<std::chrono::steady_clock::time_point> pingSentAt;
  unsigned pingsSent = 0;
  bool serverSilent = false;
  // Worker: stanzas that must reach the server, by the number of the ping
  // written after them; settled true at that ping's answer, false when the
  // connection ends first.
  std::map<unsigned, std::function<void(bool)>> confirming;
  unsigned confirmsSent = 0;
  // Worker: a stanza nested too deep was dropped. The XML parser keeps a
  // record of every level it ever opened until it is freed (30,000 levels:
  // megabytes, scattered through the heap), so the stream is closed and the
  // service signs in again on a fresh one.
  bool parserBloated = false;

  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void startWorker();

  void post(std::function<void()> command);

  // Any thread.
  void wake();

  void run();

  // Worker.
  static int socketFd();

  // Worker.
  bool signedInAndOpen() const;

  // Worker, signed in: writes what is queued, reads what has come, then
  // sleeps on the socket and the wake-up until the next liveness check.
  void sleepUntilSomethingToDo();

  // Worker: library passes without waiting until the socket has been quiet
  // for kQuietPasses of them; true when stopped early with more to read.
  bool passesUntilQuiet();

  // Worker: until checkLiveness has something to do.
  int msToNextCheck() const;

  // Worker: the connection, its context and what the library still held
  // through them.
  void releaseConnection();

  // Worker: closes the stream once a running sign-in has ended, or after
  // `bound`. libstrophe keeps its SCRAM state until its handler of the
  // server's last SASL answer runs: a stream closed or released between the
  // two leaves that state behind (a sign-in that never ends still does).
  void requestClose(std::chrono::steady_clock::duration bound);

  void closeIfDue();

  // Once per connection: a second close would arm libstrophe's timer again.
  void sendClose();

  // Worker: tells the server how many of its stanzas are handled, once more
  // are (or when it asks: `asked`).
  void acknowledgeHandled(bool asked = false);

  // Worker: pings a server that has been quiet for an interval, and closes
  // the connection when the ping goes unanswered.
  void checkLiveness();

  // Worker: writes `text` and a ping after it; `settled` hears (on the main
  // thread) whether the server answered it.
  void writeConfirmed(const std::string& text, std::function<void(bool)> settled);
  // Worker: the answer to confirming ping `number` (every stanza up to it
  // arrived), or the end of the connection (`arrived` false for all).
  void settleConfirmed(std::optional<unsigned> upTo, bool arrived);

  // Worker: closes a live connection (a running sign-in may end first),
  // bounded to a second after that.
  void closeConnection();

  // Worker.
  bool startConnect(std::chrono::steady_clock::duration timeout, std::string* error);

  static int certFailed(const xmpp_tlscert_t* cert, const char* const message);

  static void logHandler(void* userdata, xmpp_log_level_t level, const char* area, const char* msg);

  static void connHandler(xmpp_conn_t* c, xmpp_conn_event_t event, int error, xmpp_stream_error_t* streamError,
                          void* userdata);

  static int messageHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u);
  static int presenceHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u);
  static int iqHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u);
  static int streamErrorHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u);

  static int stanzaHandler(xmpp_conn_t* c, xmpp_stanza_t* stanza, void* userdata);

  // Worker: the server's side of stream management.
  static int managementHandler(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata);

  // Account data (roster pushes) comes from the server: without a "from",
  // or from our own bare address; anyone else could plant contacts whose
  // subscriptions are then approved unasked. Any thread.
  bool fromOwnAccount(const std::string& from);

  // Worker: every get or set needs an answer. Roster pushes and pings are
  // acknowledged; nothing else is served by this client.
  void answerRequest(xmpp_conn_t* c, const XMPPElement& iq);

  std::vector<std::shared_ptr<XMPPModule>> liveModules();

  // Main thread. The stanza counts as handled once the delegate and the
  // modules are done with it, unless one of them held it (holdIncoming).
  void dispatch(XMPPStream& s, const XMPPElementPtr& e, uint64_t epoch = 0, uint64_t number = 0);

  void deliver(XMPPStream& s, const XMPPElementPtr& e);

  // Runs the job on the main loop while the stream still exists.
  void toMain(std::function<void(Impl&, XMPPStream&)> job);
};
