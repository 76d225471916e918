// XMPPStream's connection: signing in with libstrophe, and its handlers of
// what the server sends (the connection's events, stanzas, stream
// management), which run on the worker thread.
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
#include <utility>
#include <vector>

#include "messaging/xmpp/XMPPLibraryMemory.h"
#include "messaging/xmpp/XMPPStanzaConversion.h"
#include "messaging/xmpp/XMPPStreamImpl.h"
#include "messaging/xmpp/XMPPStreamManagement.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/Signals.h"

using namespace xmpp_stream;

namespace {

// The socket libstrophe made last on this thread. Each stream has a worker
// thread of its own, so this is the socket of that stream's connection.
thread_local int tLastSocket = -1;
// Why the server's certificate was refused, on the thread that runs the
// connection: the close that follows gives only a generic TLS failure.
thread_local std::string tCertificateRejection;

int recordSocket(xmpp_conn_t* conn, void* sock) {
  tLastSocket = *static_cast<int*>(sock);
  return xmpp_sockopt_cb_keepalive(conn, sock);
}

}  // namespace

namespace xmpp_stream {

void queueRaw(xmpp_conn_t* conn, const std::string& text) {
  xmpp_send_raw(conn, text.data(), text.size());
  xmpp_send_raw(conn, " ", 1);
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

}  // namespace xmpp_stream

int XMPPStream::Impl::socketFd() { return tLastSocket; }

void XMPPStream::Impl::releaseConnection() {
  // What waited for the server's answer when the connection ended may not
  // have reached it.
  settleConfirmed(std::nullopt, false);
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

bool XMPPStream::Impl::startConnect(std::chrono::steady_clock::duration timeout, std::string* error) {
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
  tCertificateRejection.clear();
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

int XMPPStream::Impl::certFailed(const xmpp_tlscert_t* cert, const char* const message) {
  const char* subject = xmpp_tlscert_get_string(cert, XMPP_CERT_SUBJECT);
  LOG_ERROR("XMPPStream: server certificate rejected (%s): %s", subject ? subject : "?", message ? message : "?");
  tCertificateRejection = std::string("server certificate rejected: ") + (message ? message : "no reason given");
  return 0;
}

void XMPPStream::Impl::logHandler(void* userdata, xmpp_log_level_t level, const char* area, const char* msg) {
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

void XMPPStream::Impl::connHandler(xmpp_conn_t* c, xmpp_conn_event_t event, int error, xmpp_stream_error_t* streamError,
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
  if (!tCertificateRejection.empty()) {
    reason = std::exchange(tCertificateRejection, std::string());
  } else if (self->timedOut) {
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

int XMPPStream::Impl::messageHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }

int XMPPStream::Impl::presenceHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }

int XMPPStream::Impl::iqHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }

int XMPPStream::Impl::streamErrorHandler(xmpp_conn_t* c, xmpp_stanza_t* s, void* u) { return stanzaHandler(c, s, u); }

int XMPPStream::Impl::stanzaHandler(xmpp_conn_t* c, xmpp_stanza_t* stanza, void* userdata) {
  auto* self = static_cast<Impl*>(userdata);
  self->heardAt = std::chrono::steady_clock::now();
  self->pingSentAt.reset();
  const char* id = xmpp_stanza_get_id(stanza);
  const char* name = xmpp_stanza_get_name(stanza);
  bool isStanza =
      name && (std::strcmp(name, "message") == 0 || std::strcmp(name, "presence") == 0 || std::strcmp(name, "iq") == 0);
  uint64_t epoch = self->management->epoch();
  uint64_t number = isStanza ? self->management->count() : 0;
  // The answer to our own ping is for nobody else.
  if (id && name && std::strcmp(name, "iq") == 0 && std::strncmp(id, kPingIdPrefix, std::strlen(kPingIdPrefix)) == 0) {
    self->management->handled(epoch, number);
    return 1;
  }
  // Nor is that of a ping after stanzas that must arrive (an error answer,
  // from a server without pings, shows as much).
  if (id && name && std::strcmp(name, "iq") == 0 &&
      std::strncmp(id, kConfirmIdPrefix, std::strlen(kConfirmIdPrefix)) == 0) {
    self->management->handled(epoch, number);
    char* end = nullptr;
    unsigned long confirmed = std::strtoul(id + std::strlen(kConfirmIdPrefix), &end, 10);
    if (end && *end == '\0' && confirmed <= self->confirmsSent)
      self->settleConfirmed(static_cast<unsigned>(confirmed), true);
    return 1;
  }
  XMPPElementPtr element = XMPPElementFromStanza(stanza);
  if (!element) {
    LOG_ERROR("XMPPStream: <%s> stanza nested deeper than %d elements dropped", name ? name : "",
              XMPPElement::kMaxDepth);
    // Handled (the server does not send it again), and the stream closed:
    // only a fresh parser gives back what this one kept of its depth.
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

int XMPPStream::Impl::managementHandler(xmpp_conn_t*, xmpp_stanza_t* stanza, void* userdata) {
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

void XMPPStream::Impl::answerRequest(xmpp_conn_t* c, const XMPPElement& iq) {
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
