// XMPPStream's worker thread: its loop over posted commands, its sleep on
// the socket while signed in, the liveness pings, and closing the stream.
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
#include "messaging/xmpp/XMPPStreamImpl.h"
#include "messaging/xmpp/XMPPStreamManagement.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/LogExcerpt.h"
#include "platform/Signals.h"

using namespace xmpp_stream;

namespace {

// How long a ping waits for its answer (or the interval, when shorter).
constexpr int kPingAnswerMs = 10000;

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

void initializeLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmpp_initialize(); });
}

}  // namespace

void XMPPStream::Impl::startWorker() {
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

void XMPPStream::Impl::post(std::function<void()> command) {
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    commands.push_back(std::move(command));
  }
  wake();
}

void XMPPStream::Impl::wake() {
  queueCv.notify_one();
  uint64_t one = 1;
  if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
    // Only a counter at its limit refuses, and that wakes the worker anyway.
  }
}

void XMPPStream::Impl::run() {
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

bool XMPPStream::Impl::signedInAndOpen() const {
  return state.load() == State::Authenticated && !closeWanted && !closeSent && !releaseConn && socketFd() >= 0 &&
         xmpp_conn_is_connected(conn);
}

void XMPPStream::Impl::sleepUntilSomethingToDo() {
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

bool XMPPStream::Impl::passesUntilQuiet() {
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

int XMPPStream::Impl::msToNextCheck() const {
  int every = pingIntervalMs.load();
  if (every <= 0) return kLongestSleepMs;
  auto due = pingSentAt ? *pingSentAt + std::chrono::milliseconds(std::min(every, kPingAnswerMs))
                        : heardAt + std::chrono::milliseconds(every);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kLongestSleepMs));
}

void XMPPStream::Impl::requestClose(std::chrono::steady_clock::duration bound) {
  if (conn == nullptr || xmpp_conn_is_disconnected(conn)) return;
  if (!closeWanted) {
    closeWanted = true;
    closeBy = std::min(deadline, std::chrono::steady_clock::now() + bound);
  }
  closeIfDue();
}

void XMPPStream::Impl::closeIfDue() {
  if (!closeWanted || closeSent || conn == nullptr) return;
  if (state.load() == State::Connecting) {
    if (std::chrono::steady_clock::now() < closeBy) return;
    platform::log::linef("XMPPStream: the sign-in did not end in time, closed during it");
  }
  sendClose();
}

void XMPPStream::Impl::sendClose() {
  if (closeSent) return;
  closeSent = true;
  // What was handled is acknowledged before the end: the server would
  // otherwise deliver it again, or bounce it to its sender.
  acknowledgeHandled();
  xmpp_disconnect(conn);
}

void XMPPStream::Impl::acknowledgeHandled(bool asked) {
  if (conn == nullptr || state.load() != State::Authenticated || !xmpp_conn_is_connected(conn)) return;
  if (auto a = management->acknowledgement(asked)) queueRaw(conn, *a);
}

void XMPPStream::Impl::checkLiveness() {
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
  std::string ping = "<iq type=\"get\" id=\"" + std::string(kPingIdPrefix) + std::to_string(++pingsSent) + "\" to=\"" +
                     escapeAttr(domain) + "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>";
  queueRaw(conn, ping);
  pingSentAt = now;
}

void XMPPStream::Impl::writeConfirmed(const std::string& text, std::function<void(bool)> settled) {
  queueRaw(conn, text);
  std::string domain;
  {
    std::lock_guard<std::mutex> lock(configMutex);
    if (jid) domain = jid->domain;
  }
  unsigned number = ++confirmsSent;
  queueRaw(conn, "<iq type=\"get\" id=\"" + std::string(kConfirmIdPrefix) + std::to_string(number) + "\" to=\"" +
                     escapeAttr(domain) + "\"><ping xmlns=\"urn:xmpp:ping\"/></iq>");
  confirming[number] = std::move(settled);
}

void XMPPStream::Impl::settleConfirmed(std::optional<unsigned> upTo, bool arrived) {
  std::vector<std::function<void(bool)>> settled;
  for (auto it = confirming.begin(); it != confirming.end() && (!upTo || it->first <= *upTo);) {
    settled.push_back(std::move(it->second));
    it = confirming.erase(it);
  }
  if (settled.empty()) return;
  // Told on the main thread, also when the stream has gone by then.
  platform::dispatch::mainAsync([settled = std::move(settled), arrived] {
    for (const auto& s : settled)
      if (s) s(arrived);
  });
}

void XMPPStream::Impl::closeConnection() {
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
