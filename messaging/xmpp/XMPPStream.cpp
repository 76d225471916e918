#include "messaging/xmpp/XMPPStream.h"

#include <poll.h>
#include <pthread.h>
#include <strophe.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "messaging/xmpp/XMPPLibraryMemory.h"
#include "messaging/xmpp/XMPPStanzaConversion.h"
#include "messaging/xmpp/XMPPStreamManagement.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/Signals.h"

namespace {

enum class State { Disconnected, Connecting, Authenticated };

// How long a close waits at most for a running sign-in to end (see
// requestClose); never past the attempt's own time-out. A loaded machine
// takes seconds for the TLS handshake and the SASL exchange.
constexpr auto kSignInEndBound = std::chrono::seconds(10);

// A server that has said nothing for a ping interval is pinged (XEP-0199);
// one that does not answer within kPingAnswer (or the interval, when that
// is shorter) is taken for gone. A frozen server, or a path that drops
// packets, leaves the socket open: nothing else would ever notice.
constexpr int kDefaultPingIntervalMs = 30000;
constexpr int kPingAnswerMs = 10000;
constexpr const char* kPingIdPrefix = "itulvex-ping-";

// A signed-in stream sleeps in poll() until the server sends, a command is
// posted or its next check is due. libstrophe reads at most 4 KiB a pass and
// does not wait less for what TLS has already decrypted: a record (up to
// 16 KiB) read in part is finished by passes without waiting, run until the
// socket has had nothing for kQuietPasses of them.
constexpr int kQuietPasses = 4;
// Passes in a row before commands get their turn again (a flooding server).
constexpr int kMaxPassesInARow = 256;
// The longest sleep: nothing of the library's own is timed while signed in,
// this only bounds a surprise.
constexpr int kLongestSleepMs = 60000;

// The socket libstrophe made last on this thread. Each stream has a worker
// thread of its own, so this is the socket of that stream's connection.
thread_local int tLastSocket = -1;

// Worker. libstrophe leaves a stanza it has begun writing out of its send
// queue's length: a space after each (allowed between stanzas) keeps the
// length above zero until the stanza is all written, so that the sleep
// waits for the socket to take the rest.
void queueRaw(xmpp_conn_t* conn, const std::string& text) {
  xmpp_send_raw(conn, text.data(), text.size());
  xmpp_send_raw(conn, " ", 1);
}

int recordSocket(xmpp_conn_t* conn, void* sock) {
  tLastSocket = *static_cast<int*>(sock);
  return xmpp_sockopt_cb_keepalive(conn, sock);
}

void initializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmpp_initialize(); });
}

std::string escapeAttr(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"')
      out += "&quot;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

struct XMPPStream::Impl : std::enable_shared_from_this<XMPPStream::Impl> {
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
  std::atomic<int> pingIntervalMs{kDefaultPingIntervalMs};
  std::chrono::steady_clock::time_point heardAt;
  std::optional<std::chrono::steady_clock::time_point> pingSentAt;
  unsigned pingsSent = 0;
  bool serverSilent = false;
  // Worker: a stanza nested too deep was dropped. The XML parser keeps a
  // record of every level it ever opened until it is freed (30,000 levels:
  // megabytes, scattered through the heap), so the stream is closed and the
  // service signs in again on a fresh one.
  bool parserBloated = false;

  ~Impl() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void startWorker() {
    if (worker.joinable()) return;
    initializeLibraryOnce();
    logger.handler = &Impl::logHandler;
    logger.userdata = this;
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    worker = std::thread([this] {
      pthread_setname_np(pthread_self(), "xmpp-stream");
      run();
    });
  }

  void post(std::function<void()> command) {
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      commands.push_back(std::move(command));
    }
    wake();
  }

  // Any thread.
  void wake() {
    queueCv.notify_one();
    uint64_t one = 1;
    if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
      // Only a counter at its limit refuses, and that wakes the worker anyway.
    }
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> lock(queueMutex);
        if (conn == nullptr) queueCv.wait(lock, [this] { return stopping || !commands.empty(); });
        batch.swap(commands);
        if (stopping && batch.empty()) break;
      }
      for (auto& c : batch) c();
      if (conn != nullptr) {
        acknowledgeHandled();
        if (signedInAndOpen())
          sleepUntilSomethingToDo();
        else
          xmpp_run_once(ctx, 10);  // a sign-in or a close: seconds at most
        if (state.load() == State::Connecting && std::chrono::steady_clock::now() > deadline && !timedOut) {
          timedOut = true;
          LOG_ERROR("XMPPStream: connect timed out, abandoning the attempt");
          sendClose();
        }
        closeIfDue();
        checkLiveness();
        if (releaseConn) releaseConnection();
      }
    }
    closeConnection();
  }

  // Worker.
  static int socketFd() { return tLastSocket; }

  // Worker.
  bool signedInAndOpen() const {
    return state.load() == State::Authenticated && !closeWanted && !closeSent && !releaseConn && socketFd() >= 0 &&
           xmpp_conn_is_connected(conn);
  }

  // Worker, signed in: writes what is queued, reads what has come, then
  // sleeps on the socket and the wake-up until the next liveness check.
  void sleepUntilSomethingToDo() {
    bool more = passesUntilQuiet();
    if (releaseConn || !signedInAndOpen()) return;
    checkLiveness();
    if (closeSent) return;
    if (xmpp_conn_send_queue_len(conn) > 0) xmpp_run_once(ctx, 0);
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socketFd(), POLLIN, 0}};
    if (xmpp_conn_send_queue_len(conn) > 0) fds[1].events |= POLLOUT;
    int rc = ::poll(fds, 2, more ? 0 : msToNextCheck());
    if (rc > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;
      if (::read(wakeFd, &count, sizeof count) < 0) {
        // Already read: nothing to clear.
      }
    }
    if (rc > 0 && fds[1].revents != 0) passesUntilQuiet();
  }

  // Worker: library passes without waiting until the socket has been quiet
  // for kQuietPasses of them; true when stopped early with more to read.
  bool passesUntilQuiet() {
    int quiet = 0;
    for (int pass = 0; pass < kMaxPassesInARow; ++pass) {
      pollfd fd{socketFd(), POLLIN, 0};
      bool readable = ::poll(&fd, 1, 0) > 0;
      xmpp_run_once(ctx, 0);
      if (releaseConn || conn == nullptr || !xmpp_conn_is_connected(conn)) return false;
      quiet = readable ? 0 : quiet + 1;
      if (quiet >= kQuietPasses) return false;
    }
    return true;
  }

  // Worker: until checkLiveness has something to do.
  int msToNextCheck() const {
    int every = pingIntervalMs.load();
    if (every <= 0) return kLongestSleepMs;
    auto due = pingSentAt ? *pingSentAt + std::chrono::milliseconds(std::min(every, kPingAnswerMs))
                          : heardAt + std::chrono::milliseconds(every);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kLongestSleepMs));
  }

  // Worker: the connection, its context and what the library still held
  // through them.
  void releaseConnection() {
    if (conn != nullptr) xmpp_conn_release(conn);
    conn = nullptr;
    tLastSocket = -1;
    releaseConn = false;
    if (ctx != nullptr) xmpp_ctx_free(ctx);
    ctx = nullptr;
    if (memory.blocks() > 0)
      platform::log::linef("XMPPStream: %zu blocks the chat library left behind freed", memory.blocks());
    memory.freeAll();
  }

  // Worker: closes the stream once a running sign-in has ended, or after
  // `bound`. libstrophe keeps its SCRAM state until its handler of the
  // server's last SASL answer runs: a stream closed or released between the
  // two leaves that state behind (a sign-in that never ends still does).
  void requestClose(std::chrono::steady_clock::duration bound) {
    if (conn == nullptr || xmpp_conn_is_disconnected(conn)) return;
    if (!closeWanted) {
      closeWanted = true;
      closeBy = std::min(deadline, std::chrono::steady_clock::now() + bound);
    }
    closeIfDue();
  }

  void closeIfDue() {
    if (!closeWanted || closeSent || conn == nullptr) return;
    if (state.load() == State::Connecting) {
      if (std::chrono::steady_clock::now() < closeBy) return;
      platform::log::linef("XMPPStream: the sign-in did not end in time, closed during it");
    }
    sendClose();
  }

  // Once per connection: a second close would arm libstrophe's timer again.
  void sendClose() {
    if (closeSent) return;
    closeSent = true;
    // What was handled is acknowledged before the end: the server would
    // otherwise deliver it again, or bounce it to its sender.
    acknowledgeHandled();
    xmpp_disconnect(conn);
  }

  // Worker: tells the server how many of its stanzas are handled, once more
  // are (or when it asks: `asked`).
  void acknowledgeHandled(bool asked = false) {
    if (conn == nullptr || state.load() != State::Authenticated || !xmpp_conn_is_connected(conn)) return;
    if (auto a = management->acknowledgement(asked)) queueRaw(conn, *a);
  }

  // Worker: pings a server that has been quiet for an interval, and closes
  // the connection when the ping goes unanswered.
  void checkLiveness() {
    if (parserBloated && conn != nullptr && !closeSent) {
      platform::log::line("XMPPStream: closing the stream to free what its parser kept of a deep stanza");
      sendClose();
      return;
    }
    int every = pingIntervalMs.load();
    if (every <= 0 || conn == nullptr || state.load() != State::Authenticated || closeWanted || closeSent) return;
    auto now = std::chrono::steady_clock::now();
    if (pingSentAt) {
      int wait = std::min(every, kPingAnswerMs);
      if (now - *pingSentAt < std::chrono::milliseconds(wait)) return;
      LOG_ERROR("XMPPStream: the server did not answer a ping within %d ms; the connection is dead", wait);
      serverSilent = true;
      // libstrophe gives the server's closing a moment, then drops the
      // socket and reports the disconnect.
      sendClose();
      return;
    }
    if (now - heardAt < std::chrono::milliseconds(every)) return;
    std::string domain;
    {
      std::lock_guard<std::mutex> lock(configMutex);
      if (jid) domain = jid->domain;
    }
    std::string ping = "<iq type=\"get\" id=\"" + std::string(kPingIdPrefix) + std::to_string(++pingsSent) +
                       "\" to=\"" + escapeAttr(domain) + "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>";
    queueRaw(conn, ping);
    pingSentAt = now;
  }

  // Worker: closes a live connection (a running sign-in may end first),
  // bounded to a second after that.
  void closeConnection() {
    if (conn == nullptr) return;
    if (!xmpp_conn_is_disconnected(conn)) {
      requestClose(kSignInEndBound);
      auto until = std::max(closeBy, std::chrono::steady_clock::now()) + std::chrono::seconds(1);
      while (!releaseConn && std::chrono::steady_clock::now() < until) {
        xmpp_run_once(ctx, 10);
        closeIfDue();
      }
    }
    releaseConnection();
  }

  // Worker.
  bool startConnect(std::chrono::steady_clock::duration timeout, std::string* error) {
    if (conn != nullptr) closeConnection();
    // OpenSSL writes through libstrophe with plain write(): a server that
    // closed under a write (a TLS alert, a stanza) would otherwise raise
    // SIGPIPE. Ignored, the write fails and libstrophe reports a disconnect.
    platform::ignoreSigpipe();
    std::string jidText, pass, hostText;
    int portValue;
    std::filesystem::path ca;
    {
      std::lock_guard<std::mutex> lock(configMutex);
      jidText = jid ? jid->full() : "";
      pass = password;
      hostText = host;
      portValue = port;
      ca = caFile;
    }
    ctx = xmpp_ctx_new(memory.hooks(), &logger);
    conn = ctx ? xmpp_conn_new(ctx) : nullptr;
    if (conn == nullptr) {
      *error = "out of memory";
      releaseConnection();
      return false;
    }
    // Stream management is ours (XMPPStreamManagement.h), not libstrophe's.
    xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
    xmpp_conn_set_jid(conn, jidText.c_str());
    xmpp_conn_set_pass(conn, pass.c_str());
    if (!ca.empty()) xmpp_conn_set_cafile(conn, ca.c_str());
    xmpp_conn_set_certfail_handler(conn, &Impl::certFailed);
    tLastSocket = -1;
    xmpp_conn_set_sockopt_callback(conn, &recordSocket);
    // libstrophe keeps one registration per function and userdata, so each
    // stanza kind has its own entry point.
    xmpp_handler_add(conn, &Impl::messageHandler, nullptr, "message", nullptr, this);
    xmpp_handler_add(conn, &Impl::presenceHandler, nullptr, "presence", nullptr, this);
    xmpp_handler_add(conn, &Impl::iqHandler, nullptr, "iq", nullptr, this);
    xmpp_handler_add(conn, &Impl::streamErrorHandler, XMPP_NS_STREAMS, "error", nullptr, this);
    xmpp_handler_add(conn, &Impl::managementHandler, XMPPStreamManagement::kNamespace, nullptr, nullptr, this);
    management->reset();
    authFailed = false;
    timedOut = false;
    serverSilent = false;
    parserBloated = false;
    pingSentAt.reset();
    closeWanted = closeSent = false;
    lastError.clear();
    deadline = std::chrono::steady_clock::now() + timeout;
    int rc = xmpp_connect_client(conn, hostText.empty() ? nullptr : hostText.c_str(),
                                 static_cast<unsigned short>(portValue), &Impl::connHandler, this);
    if (rc != XMPP_EOK) {
      *error = "cannot start connecting to " + hostText + ":" + std::to_string(portValue);
      releaseConnection();
      return false;
    }
    return true;
  }

  static int certFailed(const xmpp_tlscert_t* cert, const char* const message) {
    const char* subject = xmpp_tlscert_get_string(cert, XMPP_CERT_SUBJECT);
    LOG_ERROR("XMPPStream: server certificate rejected (%s): %s", subject ? subject : "?", message ? message : "?");
    return 0;
  }

  static void logHandler(void* userdata, xmpp_log_level_t level, const char* area, const char* msg) {
    auto* self = static_cast<Impl*>(userdata);
    std::string_view a = area ? area : "", m = msg ? msg : "";
    if (a == "auth" &&
        (m.find("auth failed") != std::string_view::npos || m.find("Cannot authenticate") != std::string_view::npos ||
         m.find("authentication failed") != std::string_view::npos)) {
      self->authFailed = true;
    }
    // libstrophe reads the stream's features itself; its debug line of
    // them is where the offer of stream management shows.
    if (a == "xmpp" && (m.rfind("RECV: <features", 0) == 0 || m.rfind("RECV: <stream:features", 0) == 0))
      self->management->noteFeatures(m);
    if (level >= XMPP_LEVEL_WARN || std::getenv("ITULVEX_XMPP_DEBUG") != nullptr) {
      if (level >= XMPP_LEVEL_ERROR) self->lastError = std::string(m);
      // Debug output carries whole stanzas; the log gets their start.
      std::string shown = platform::log::excerpt(m);
      if (level >= XMPP_LEVEL_ERROR)
        LOG_ERROR("XMPPStream [%.*s] %s", static_cast<int>(a.size()), a.data(), shown.c_str());
      else
        platform::log::linef("XMPPStream [%.*s] %s", static_cast<int>(a.size()), a.data(), shown.c_str());
    }
  }

  static void connHandler(xmpp_conn_t* c, xmpp_conn_event_t event, int error, xmpp_stream_error_t* streamError,
                          void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (event == XMPP_CONN_CONNECT) {
      self->heardAt = std::chrono::steady_clock::now();
      self->pingSentAt.reset();
      self->state.store(State::Authenticated);
      if (self->closeWanted) return;  // closed during the sign-in: the close follows at once
      if (self->management->offered()) queueRaw(c, XMPPStreamManagement::kEnable);
      bool secured = xmpp_conn_is_secured(c) != 0;
      self->toMain([secured](Impl& impl, XMPPStream& s) {
        if (auto* d = impl.delegate) d->xmppStreamSocketDidConnect(s);
        if (secured && impl.delegate) impl.delegate->xmppStreamDidSecure(s);
        if (auto* d = impl.delegate) d->xmppStreamDidConnect(s);
        if (auto* d = impl.delegate) d->xmppStreamDidAuthenticate(s);
        for (auto& m : impl.liveModules()) m->xmppModuleDidAuthenticate(s);
      });
      return;
    }
    if (event == XMPP_CONN_RAW_CONNECT) return;
    bool wasAuthenticated = self->state.load() == State::Authenticated;
    self->state.store(State::Disconnected);
    self->releaseConn = true;
    std::string reason;
    if (self->timedOut) {
      reason = "connect timed out";
    } else if (self->serverSilent) {
      reason = "the server does not answer";
    } else if (self->parserBloated) {
      reason = "closed after a stanza nested too deep";
    } else if (streamError != nullptr && streamError->text != nullptr) {
      reason = streamError->text;
    } else if (streamError != nullptr) {
      reason = "stream error " + std::to_string(static_cast<int>(streamError->type));
    } else if (error != 0) {
      reason = std::strerror(error);
    } else if (!self->lastError.empty()) {
      reason = self->lastError;
    } else {
      reason = "connection closed";
    }
    bool authFailed = self->authFailed && !wasAuthenticated;
    self->toMain([reason, authFailed](Impl& impl, XMPPStream& s) {
      if (auto* d = impl.delegate) {
        if (authFailed)
          d->xmppStreamDidNotAuthenticate(s, reason);
        else
          d->xmppStreamDidDisconnect(s, reason);
      }
    });
  }

  static int messageHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }
  static int presenceHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }
  static int iqHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }
  static int streamErrorHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }

  static int stanzaHandler(xmpp_conn_t* c, xmpp_stanza_t* stanza, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->heardAt = std::chrono::steady_clock::now();
    self->pingSentAt.reset();
    const char* id = xmpp_stanza_get_id(stanza);
    const char* name = xmpp_stanza_get_name(stanza);
    bool isStanza = name && (std::strcmp(name, "message") == 0 || std::strcmp(name, "presence") == 0 ||
                             std::strcmp(name, "iq") == 0);
    uint64_t epoch = self->management->epoch();
    uint64_t number = isStanza ? self->management->count() : 0;
    // The answer to our own ping is for nobody else.
    if (id && name && std::strcmp(name, "iq") == 0 && std::strncmp(id, kPingIdPrefix, std::strlen(kPingIdPrefix)) == 0) {
      self->management->handled(epoch, number);
      return 1;
    }
    XMPPElementPtr element = XMPPElementFromStanza(stanza);
    if (!element) {
      LOG_ERROR("XMPPStream: <%s> stanza nested deeper than %d elements dropped", name ? name : "",
                XMPPElement::kMaxDepth);
      self->management->handled(epoch, number);
      self->parserBloated = true;
      return 1;
    }
    if (element->name() == "iq") self->answerRequest(c, *element);
    // A stanza whose stream is gone before it is dispatched stays
    // unacknowledged: nobody handled it.
    self->toMain([element, epoch, number](Impl& impl, XMPPStream& s) { impl.dispatch(s, element, epoch, number); });
    return 1;
  }

  // Worker: the server's side of stream management.
  static int managementHandler(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    self->heardAt = std::chrono::steady_clock::now();
    self->pingSentAt.reset();
    const char* name = xmpp_stanza_get_name(stanza);
    std::string_view n = name ? name : "";
    if (n == "enabled") {
      self->management->enable();
      platform::log::linef("XMPPStream: stream management on: what is received is acknowledged once handled");
    } else if (n == "failed") {
      LOG_ERROR("XMPPStream: the server refused stream management; messages in flight may be lost with the connection");
    } else if (n == "r") {
      self->acknowledgeHandled(true);
    }
    return 1;
  }

  // Account data (roster pushes) comes from the server: without a "from",
  // or from our own bare address; anyone else could plant contacts whose
  // subscriptions are then approved unasked. Any thread.
  bool fromOwnAccount(const std::string& from) {
    if (from.empty()) return true;
    auto sender = XMPPJID::parse(from);
    std::lock_guard<std::mutex> lock(configMutex);
    return sender && jid && sender->resource.empty() && sender->user == jid->user &&
           strcasecmp(sender->domain.c_str(), jid->domain.c_str()) == 0;
  }

  // Worker: every get or set needs an answer. Roster pushes and pings are
  // acknowledged; nothing else is served by this client.
  void answerRequest(xmpp_conn_t* c, const XMPPElement& iq) {
    std::string type = iq.attributeString("type");
    if (type != "get" && type != "set") return;
    std::string id = escapeAttr(iq.attributeString("id"));
    std::string from = iq.attributeString("from");
    std::string to = from.empty() ? "" : " to=\"" + escapeAttr(from) + "\"";
    bool known = (type == "set" && iq.elementForName("query", "jabber:iq:roster") && fromOwnAccount(from)) ||
                 (type == "get" && iq.elementForName("ping", "urn:xmpp:ping"));
    std::string reply = known ? "<iq type=\"result\" id=\"" + id + "\"" + to + "/>"
                              : "<iq type=\"error\" id=\"" + id + "\"" + to +
                                    "><error type=\"cancel\"><service-unavailable "
                                    "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>";
    queueRaw(c, reply);
  }

  std::vector<std::shared_ptr<XMPPModule>> liveModules() {
    std::vector<std::shared_ptr<XMPPModule>> out;
    std::erase_if(modules, [](const std::weak_ptr<XMPPModule>& w) { return w.expired(); });
    for (auto& w : modules) {
      if (auto m = w.lock()) out.push_back(m);
    }
    return out;
  }

  // Main thread. The stanza counts as handled once the delegate and the
  // modules are done with it, unless one of them held it (holdIncoming).
  void dispatch(XMPPStream& s, const XMPPElementPtr& e, uint64_t epoch = 0, uint64_t number = 0) {
    auto outer = dispatching;
    dispatching = Dispatching{epoch, number, false};
    deliver(s, e);
    bool held = dispatching && dispatching->held;
    dispatching = outer;
    if (!held) management->handled(epoch, number);
  }

  void deliver(XMPPStream& s, const XMPPElementPtr& e) {
    const std::string& name = e->name();
    if (name == "message") {
      for (auto& m : liveModules()) m->xmppModuleDidReceiveMessage(s, e);
      if (delegate) delegate->xmppStreamDidReceiveMessage(s, e);
    } else if (name == "presence") {
      for (auto& m : liveModules()) m->xmppModuleDidReceivePresence(s, e);
      if (delegate) delegate->xmppStreamDidReceivePresence(s, e);
    } else if (name == "iq") {
      for (auto& m : liveModules()) m->xmppModuleDidReceiveIQ(s, e);
      if (delegate) delegate->xmppStreamDidReceiveIQ(s, e);
    } else if (delegate) {
      delegate->xmppStreamDidReceiveError(s, e);
    }
  }

  // Runs the job on the main loop while the stream still exists.
  void toMain(std::function<void(Impl&, XMPPStream&)> job) {
    platform::dispatch::mainAsync([weak = weak_from_this(), job = std::move(job)] {
      auto self = weak.lock();
      if (self && self->owner) job(*self, *self->owner);
    });
  }
};

XMPPStream::XMPPStream() : impl_(std::make_shared<Impl>()) {
  impl_->owner = this;
  impl_->management = std::make_shared<XMPPStreamManagement>([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->wake();
  });
}

XMPPStream::~XMPPStream() {
  impl_->owner = nullptr;
  impl_->delegate = nullptr;
  if (impl_->worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(impl_->queueMutex);
      impl_->stopping = true;
    }
    impl_->wake();
    impl_->worker.join();
  }
}

void XMPPStream::setHostName(std::string host) {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  impl_->host = std::move(host);
}

std::string XMPPStream::hostName() const {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  return impl_->host;
}

void XMPPStream::setHostPort(int port) {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  impl_->port = port;
}

int XMPPStream::hostPort() const {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  return impl_->port;
}

void XMPPStream::setMyJID(std::optional<XMPPJID> jid) {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  impl_->jid = std::move(jid);
}

std::optional<XMPPJID> XMPPStream::myJID() const {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  return impl_->jid;
}

bool XMPPStream::isFromOwnAccount(const std::string& from) const { return impl_->fromOwnAccount(from); }

void XMPPStream::setPassword(std::string password) {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  impl_->password = std::move(password);
}

void XMPPStream::setCertificateAuthorityFile(std::filesystem::path file) {
  std::lock_guard<std::mutex> lock(impl_->configMutex);
  impl_->caFile = std::move(file);
}

void XMPPStream::setPingInterval(platform::Duration interval) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  impl_->pingIntervalMs.store(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
}

void XMPPStream::setDelegate(XMPPStreamDelegate* delegate) { impl_->delegate = delegate; }

void XMPPStream::addModule(const std::shared_ptr<XMPPModule>& module) {
  if (module) impl_->modules.push_back(module);
}

void XMPPStream::removeModule(const XMPPModule* module) {
  std::erase_if(impl_->modules, [module](const std::weak_ptr<XMPPModule>& w) {
    auto m = w.lock();
    return !m || m.get() == module;
  });
}

bool XMPPStream::connectWithTimeout(platform::Duration timeout, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!myJID()) {
    *error = "no JID set";
    return false;
  }
  State expected = State::Disconnected;
  if (!impl_->state.compare_exchange_strong(expected, State::Connecting)) {
    *error = "the stream is not disconnected";
    return false;
  }
  impl_->startWorker();
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto impl = impl_;
  impl_->post([impl, promise, timeout] {
    std::string why;
    bool ok = impl->startConnect(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout), &why);
    if (!ok) impl->state.store(State::Disconnected);
    promise->set_value(ok ? std::string() : (why.empty() ? "cannot connect" : why));
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    *error = "the stream's worker did not answer";
    return false;
  }
  *error = future.get();
  return error->empty();
}

bool XMPPStream::isDisconnected() const { return impl_->state.load() == State::Disconnected; }

bool XMPPStream::isAuthenticated() const { return impl_->state.load() == State::Authenticated; }

void XMPPStream::disconnect() {
  if (!impl_->worker.joinable()) return;
  auto impl = impl_;
  impl_->post([impl] { impl->requestClose(kSignInEndBound); });
}

void XMPPStream::sendElement(const XMPPElement& element) {
  std::function<void(const XMPPElementPtr&)> observer;
  {
    std::lock_guard<std::mutex> lock(impl_->sendObserverMutex);
    observer = impl_->sendObserver;
  }
  if (observer) observer(element.copy());
  std::string text = element.XMLString();
  if (!isAuthenticated() || !impl_->worker.joinable()) {
    LOG_ERROR("XMPPStream: not connected, dropped <%s id=\"%s\">", element.name().c_str(),
              element.attributeString("id").c_str());
    return;
  }
  auto impl = impl_;
  impl_->post([impl, text = std::move(text)] {
    if (impl->conn != nullptr && impl->state.load() == State::Authenticated) {
      queueRaw(impl->conn, text);
    } else {
      LOG_ERROR("XMPPStream: connection lost, a stanza was dropped");
    }
  });
}

std::string XMPPStream::generateUUID() {
  uint64_t a, b;
  {
    std::lock_guard<std::mutex> lock(impl_->uuidMutex);
    a = impl_->uuidRandom();
    b = impl_->uuidRandom();
  }
  a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // variant 1
  char out[37];
  std::snprintf(out, sizeof out, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return out;
}

void XMPPStream::setSendObserver(std::function<void(const XMPPElementPtr&)> observer) {
  std::lock_guard<std::mutex> lock(impl_->sendObserverMutex);
  impl_->sendObserver = std::move(observer);
}

std::shared_ptr<XMPPIncomingHold> XMPPStream::holdIncoming() {
  auto& d = impl_->dispatching;
  if (!d) return nullptr;
  d->held = true;
  return impl_->management->hold(d->epoch, d->number);
}

void XMPPStream::injectIncoming(const XMPPElementPtr& stanza) {
  if (!stanza) return;
  impl_->toMain([stanza](Impl& impl, XMPPStream& s) { impl.dispatch(s, stanza); });
}
