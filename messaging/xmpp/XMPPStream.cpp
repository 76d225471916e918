/*
 * Joins the caller's threads, the worker and the main run loop into one stream. Outgoing stanzas
 * are serialised on the calling thread and posted to the worker, which checks the state again
 * before writing. Incoming ones run as main-loop jobs through dispatch, which hands them to the
 * modules and then the delegate, and reports them to stream management as handled unless a handler
 * took a hold. Jobs refer to the shared Impl, not to the XMPPStream, so they can outlast it.
 */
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

bool XMPPStream::Impl::fromOwnAccount(const std::string& from) {
  if (from.empty()) return true;
  auto sender = XMPPJID::parse(from);
  std::lock_guard<std::mutex> lock(configMutex);
  return sender && jid && sender->resource.empty() && sender->user == jid->user &&
         strcasecmp(sender->domain.c_str(), jid->domain.c_str()) == 0;
}

// Returns strong references in a separate vector, so modules stay alive through a delivery and a
// handler may add or remove modules without upsetting the caller's loop. One removed during a
// delivery can still receive that stanza.
std::vector<std::shared_ptr<XMPPModule>> XMPPStream::Impl::liveModules() {
  std::vector<std::shared_ptr<XMPPModule>> out;
  std::erase_if(modules, [](const std::weak_ptr<XMPPModule>& w) { return w.expired(); });
  for (auto& w : modules) {
    if (auto m = w.lock()) out.push_back(m);
  }
  return out;
}

// The previous record is saved and put back, so a dispatch nested inside a handler does not lose
// the outer stanza's hold. `held` has to be read before that restore.
void XMPPStream::Impl::dispatch(XMPPStream& s, const XMPPElementPtr& e, uint64_t epoch, uint64_t number) {
  auto outer = dispatching;
  dispatching = Dispatching{epoch, number, false};
  deliver(s, e);
  bool held = dispatching && dispatching->held;
  dispatching = outer;
  if (!held) management->handled(epoch, number);
}

void XMPPStream::Impl::deliver(XMPPStream& s, const XMPPElementPtr& e) {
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

// The job is skipped if the Impl is gone or the destructor has cleared `owner`; the locked pointer
// keeps the Impl alive while the job runs.
void XMPPStream::Impl::toMain(std::function<void(Impl&, XMPPStream&)> job) {
  platform::dispatch::mainAsync([weak = weak_from_this(), job = std::move(job)] {
    auto self = weak.lock();
    if (self && self->owner) job(*self, *self->owner);
  });
}

XMPPStream::XMPPStream() : impl_(std::make_shared<Impl>()) {
  impl_->owner = this;
  // Impl owns the management object, so a strong pointer in this callback would form a cycle and
  // neither would be freed.
  impl_->management = std::make_shared<XMPPStreamManagement>([weak = std::weak_ptr<Impl>(impl_)] {
    if (auto impl = weak.lock()) impl->wake();
  });
}

XMPPStream::~XMPPStream() {
  // Cleared first, so main-loop jobs still queued find no owner and do nothing.
  impl_->owner = nullptr;
  impl_->delegate = nullptr;
  if (impl_->worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(impl_->queueMutex);
      // Set before the wake: a worker woken earlier could see no stop request and go back to
      // sleep, and the join would hang.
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

// Returns a copy made under the lock, so a later setHostName cannot change the string in the
// caller's hands.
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
  // The clamp to 0..86,400,000 ms makes the cast to int lossless; a negative interval becomes 0,
  // which turns pings off.
  impl_->pingIntervalMs.store(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
}

void XMPPStream::setDelegate(XMPPStreamDelegate* delegate) { impl_->delegate = delegate; }

// Held weakly, so the caller must keep the module alive. Modules are called in the order added,
// and one added twice is called twice.
void XMPPStream::addModule(const std::shared_ptr<XMPPModule>& module) {
  if (module) impl_->modules.push_back(module);
}

void XMPPStream::removeModule(const XMPPModule* module) {
  std::erase_if(impl_->modules, [module](const std::weak_ptr<XMPPModule>& w) {
    auto m = w.lock();
    // Expired entries go too, so a module may call this from its own destructor, when its weak
    // pointer no longer locks.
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
  // The exchange lets one caller alone claim the stream; a second concurrent call sees Connecting
  // and fails.
  if (!impl_->state.compare_exchange_strong(expected, State::Connecting)) {
    *error = "the stream is not disconnected";
    return false;
  }
  impl_->startWorker();
  // Shared with the job, which may run after the wait below has given up and this frame is gone.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto impl = impl_;
  impl_->post([impl, promise, timeout] {
    std::string why;
    bool ok = impl->startConnect(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout), &why);
    // Reset before the promise is set, so a caller told of the failure can try again at once.
    if (!ok) impl->state.store(State::Disconnected);
    // An empty string stands for success, so a failure without a reason needs some text.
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
  // Called on a copy of the function, outside the lock, so the observer may itself replace the
  // observer or send. It also sees stanzas that are dropped below.
  if (observer) observer(element.copy());
  std::string text = element.XMLString();
  if (!isAuthenticated() || !impl_->worker.joinable()) {
    LOG_ERROR("XMPPStream: not connected, dropped <%s id=\"%s\">", element.name().c_str(),
              element.attributeString("id").c_str());
    return;
  }
  auto impl = impl_;
  impl_->post([impl, text = std::move(text)] {
    // Checked again because the connection can end between queuing and this job's turn.
    if (impl->conn != nullptr && impl->state.load() == State::Authenticated) {
      queueRaw(impl->conn, text);
    } else {
      LOG_ERROR("XMPPStream: connection lost, a stanza was dropped");
    }
  });
}

void XMPPStream::sendElementConfirmed(const XMPPElement& element, std::function<void(bool)> settled) {
  std::function<void(const XMPPElementPtr&)> observer;
  {
    std::lock_guard<std::mutex> lock(impl_->sendObserverMutex);
    observer = impl_->sendObserver;
  }
  if (observer) observer(element.copy());
  // Answers through the main loop even on immediate failure, so `settled` never runs inside the
  // sending call.
  auto tell = [](std::function<void(bool)> settled, bool arrived) {
    if (settled) platform::dispatch::mainAsync([settled = std::move(settled), arrived] { settled(arrived); });
  };
  if (!isAuthenticated() || !impl_->worker.joinable()) {
    tell(std::move(settled), false);
    return;
  }
  auto impl = impl_;
  // The text is made now, on the calling thread, so the caller may change the element afterwards.
  // `mutable` is needed to move `settled` out of the closure.
  impl_->post([impl, tell, text = element.XMLString(), settled = std::move(settled)]() mutable {
    if (impl->conn != nullptr && impl->state.load() == State::Authenticated)
      impl->writeConfirmed(text, std::move(settled));
    else
      tell(std::move(settled), false);
  });
}

std::string XMPPStream::generateUUID() {
  uint64_t a, b;
  {
    // Each draw changes the generator's state, and callers may be on different threads.
    std::lock_guard<std::mutex> lock(impl_->uuidMutex);
    a = impl_->uuidRandom();
    b = impl_->uuidRandom();
  }
  // The masks fix the first digit of the third group to 4 and of the fourth to 8, 9, A or B: a
  // third group of CDEF becomes 4DEF, a fourth of 3F12 becomes BF12.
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
  // Tells dispatch not to report the stanza as handled when the handlers return.
  d->held = true;
  return impl_->management->hold(d->epoch, d->number);
}

void XMPPStream::injectIncoming(const XMPPElementPtr& stanza) {
  if (!stanza) return;
  // Queued rather than called directly, so handlers run after this returns and holdIncoming works
  // as for a received stanza.
  impl_->toMain([stanza](Impl& impl, XMPPStream& s) { impl.dispatch(s, stanza); });
}
