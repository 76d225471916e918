#include "whiteboard/DorvuZMQ.h"

#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>

#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "whiteboard/WhiteboardFrames.h"
#include "whiteboard/WhiteboardText.h"

namespace {

constexpr int kPollMillis = 20;
// Longest wait for the server's reply to one chunk or to the handshake.
constexpr auto kReplyWait = std::chrono::seconds(5);
// The server's answer to each chunk on its default port.
const std::string kChunkAnswer = "pong";
// Longest a sender waits for its command to leave.
constexpr auto kSendWait = std::chrono::seconds(30);

// The millisecond time with six decimals. The decimals count the sockets
// made, so two sockets made in one millisecond (two boards in one process)
// never share an identity on the server's ROUTER.
std::string identityNow() {
  static std::atomic<unsigned> made{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%06u", static_cast<long long>(millis), ++made % 1000000);
  return text;
}

void setOptions(void* socket) {
  int on = 1, idle = 17, interval = 1;
  zmq_setsockopt(socket, ZMQ_TCP_KEEPALIVE, &on, sizeof on);
  zmq_setsockopt(socket, ZMQ_TCP_KEEPALIVE_IDLE, &idle, sizeof idle);
  zmq_setsockopt(socket, ZMQ_TCP_KEEPALIVE_INTVL, &interval, sizeof interval);
  std::string id = identityNow();
  zmq_setsockopt(socket, ZMQ_ROUTING_ID, id.data(), id.size());
}

// TCP keep-alives are answered by the relay's kernel even while the relay
// itself is frozen; ZeroMQ's pings are answered by the relay's own library.
// The TTL asks the relay to drop this client after as long a silence.
void setSocketHeartbeat(void* socket, std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
  int ivl = static_cast<int>(interval.count()), out = static_cast<int>(timeout.count());
  int ttl = std::min(ivl + out, 6553500);
  zmq_setsockopt(socket, ZMQ_HEARTBEAT_IVL, &ivl, sizeof ivl);
  zmq_setsockopt(socket, ZMQ_HEARTBEAT_TIMEOUT, &out, sizeof out);
  zmq_setsockopt(socket, ZMQ_HEARTBEAT_TTL, &ttl, sizeof ttl);
}

// Watches the request socket for its connection being set up and dropped.
// Returns the PAIR socket that receives the events, or null.
void* monitorSocket(void* context, void* socket) {
  static std::atomic<unsigned> made{0};
  std::string address = "inproc://whiteboard-monitor-" + std::to_string(++made);
  if (zmq_socket_monitor(socket, address.c_str(), ZMQ_EVENT_HANDSHAKE_SUCCEEDED | ZMQ_EVENT_DISCONNECTED) != 0)
    return nullptr;
  void* monitor = zmq_socket(context, ZMQ_PAIR);
  if (monitor && zmq_connect(monitor, address.c_str()) == 0) return monitor;
  if (monitor) zmq_close(monitor);
  zmq_socket_monitor(socket, nullptr, 0);
  return nullptr;
}

// The next event of a monitor (0 when none is waiting).
uint16_t monitorEvent(void* monitor) {
  zmq_msg_t msg;
  zmq_msg_init(&msg);
  if (zmq_msg_recv(&msg, monitor, ZMQ_DONTWAIT) < 0) {
    zmq_msg_close(&msg);
    return 0;
  }
  uint16_t event = 0;
  if (zmq_msg_size(&msg) >= sizeof event) std::memcpy(&event, zmq_msg_data(&msg), sizeof event);
  bool more = zmq_msg_more(&msg);
  zmq_msg_close(&msg);
  while (more) {  // the endpoint
    zmq_msg_init(&msg);
    more = zmq_msg_recv(&msg, monitor, ZMQ_DONTWAIT) >= 0 && zmq_msg_more(&msg);
    zmq_msg_close(&msg);
  }
  return event;
}

void closeSocket(void*& socket) {
  if (!socket) return;
  int linger = 0;  // a closed connection's queue is of no use to anybody
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
  zmq_close(socket);
  socket = nullptr;
}

std::optional<std::string> receive(void* socket, int flags) {
  zmq_msg_t msg;
  zmq_msg_init(&msg);
  if (zmq_msg_recv(&msg, socket, flags) < 0) {
    zmq_msg_close(&msg);
    return std::nullopt;
  }
  std::string bytes(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
  zmq_msg_close(&msg);
  return bytes;
}

}  // namespace

// One queued send: its messages, whether each waits for a reply, and what a
// reply means.
struct DorvuZMQ::Op {
  enum class Kind { kFrame, kRaw, kHandshake };
  Kind kind = Kind::kFrame;
  std::vector<std::string> messages;
  bool awaitEach = false;
  size_t next = 0;
  std::promise<bool> done;
};

DorvuZMQ::DorvuZMQ() = default;

DorvuZMQ::~DorvuZMQ() {
  stop_.store(true);
  if (io_.joinable()) {
    if (io_.get_id() == std::this_thread::get_id())
      io_.detach();  // not reached by the session; see the header
    else
      io_.join();
  }
}

#define LOCKED_FIELD(getter, setter, member)          \
  std::string DorvuZMQ::getter() const {              \
    std::lock_guard<std::mutex> lock(mutex_);         \
    return member;                                    \
  }                                                   \
  void DorvuZMQ::setter(const std::string& value) {   \
    std::lock_guard<std::mutex> lock(mutex_);         \
    member = value;                                   \
  }
LOCKED_FIELD(user, setUser, user_)
LOCKED_FIELD(group, setGroup, group_)
LOCKED_FIELD(groupPass, setGroupPass, groupPass_)
LOCKED_FIELD(endpoint, setEndpoint, endpoint_)
#undef LOCKED_FIELD

void DorvuZMQ::setHeartbeat(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeatInterval_ = interval;
  heartbeatTimeout_ = timeout;
}

bool DorvuZMQ::isIoThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return io_.joinable() && io_.get_id() == std::this_thread::get_id();
}

void DorvuZMQ::ensureThread() {
  // mutex_ held
  if (!io_.joinable() && !ioEnded_) io_ = std::thread([this] { run(); });
}

void DorvuZMQ::ConnectGroupWithEndPoint(const std::string& endpoint) {
  status_.store(kConnecting);
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = endpoint;
  pendingDealer_ = endpoint;
  dealerChanged_ = true;
  ensureThread();
}

void DorvuZMQ::pollerwithEndPoint(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingSub_ = endpoint;
  subChanged_ = true;
  ensureThread();
}

void DorvuZMQ::enqueue(std::shared_ptr<Op> op, bool front) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ioEnded_ || stop_.load() || (!io_.joinable() && !dealerChanged_)) {
    op->done.set_value(false);
    return;
  }
  if (front)
    ops_.push_front(std::move(op));
  else
    ops_.push_back(std::move(op));
}

bool DorvuZMQ::sendMessageByFrame(const std::string& text, const std::atomic<bool>* cancelled) {
  auto op = std::make_shared<Op>();
  op->kind = Op::Kind::kFrame;
  op->messages = wbframe::encodeCommand(text, wbframe::currentTag());
  op->awaitEach = wbframe::awaitsReplies(endpoint());
  auto result = op->done.get_future();
  bool onIo = isIoThread();
  enqueue(op);
  if (onIo) return true;  // the loop sends it after this pass
  auto giveUp = std::chrono::steady_clock::now() + kSendWait;
  while (result.wait_for(std::chrono::milliseconds(kPollMillis)) != std::future_status::ready) {
    bool late = std::chrono::steady_clock::now() > giveUp;
    if (!late && !(cancelled && cancelled->load())) continue;
    // Withdrawn while still queued; once on the wire it is waited for.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(ops_.begin(), ops_.end(), op);
    if (it != ops_.end()) {
      ops_.erase(it);
      return false;
    }
  }
  return result.get();
}

bool DorvuZMQ::sendData(const std::string& bytes) {
  auto op = std::make_shared<Op>();
  op->kind = Op::Kind::kRaw;
  op->messages = {bytes};
  auto result = op->done.get_future();
  bool onIo = isIoThread();
  enqueue(op);
  if (onIo) return true;
  return result.wait_for(kSendWait) == std::future_status::ready && result.get();
}

bool DorvuZMQ::sendCommandWithData(const std::string& text, const std::string& bytes) {
  auto op = std::make_shared<Op>();
  op->kind = Op::Kind::kRaw;
  op->messages = wbframe::encodeData(text, bytes, wbframe::currentTag());
  auto result = op->done.get_future();
  bool onIo = isIoThread();
  enqueue(op);
  if (onIo) return true;
  return result.wait_for(kSendWait) == std::future_status::ready && result.get();
}

void DorvuZMQ::authenZMQKey(const std::string& answer) {
  auto op = std::make_shared<Op>();
  op->kind = Op::Kind::kHandshake;
  op->messages = {answer};
  op->awaitEach = true;
  enqueue(op, true);
}

std::string DorvuZMQ::registrationText(const std::string& group, const std::string& user, const std::string& pass) {
  return "register_group>{\"g\":\"" + wbtext::jsonEscaped(group) + "\",\"u\":\"" + wbtext::jsonEscaped(user) +
         "\",\"x\":\"" + wbtext::jsonEscaped(pass) + "\"}";
}

void DorvuZMQ::doRegisterGroup() { queueRegistration(false); }

void DorvuZMQ::queueRegistration(bool front) {
  auto op = std::make_shared<Op>();
  op->kind = Op::Kind::kFrame;
  op->messages = wbframe::encodeCommand(registrationText(group(), user(), groupPass()), wbframe::currentTag());
  op->awaitEach = wbframe::awaitsReplies(endpoint());
  enqueue(op, front);
}

void DorvuZMQ::doSynData(const std::string& url) {
  status_.store(kSynchronising);
  NgnURLRequest request;
  request.url = url;
  request.setValue("Content-Type", "text/xml; charset=utf-8");
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body || !response.isSuccess()) {
    platform::log::linef("doSynData: no data (%s)", body ? "HTTP error" : error.description.c_str());
    // Said, not left waiting in the synchronising state: the session ends
    // the attempt as a failed connect.
    platform::NotificationCenter::defaultCenter().post(kChatMessageReceivedDocInfo, this,
                                                       std::make_shared<WBDocInfo>(platform::Value(), true));
    return;
  }
  platform::Value info = NgnWebServiceUtils::parseReply(*body);
  if (info.isNull()) platform::log::linef("Error parsing JSON.");
  platform::NotificationCenter::defaultCenter().post(kChatMessageReceivedDocInfo, this,
                                                     std::make_shared<WBDocInfo>(std::move(info)));
}

void DorvuZMQ::postMessageNotification(const std::string& text) {
  const void* sender = this;
  platform::dispatch::mainAsync([sender, text] {
    platform::NotificationCenter::defaultCenter().post(kChatMessageReceived, sender,
                                                       std::make_shared<WBMessage>(text));
  });
}

void DorvuZMQ::stopZMQ() {
  stop_.store(true);
  std::thread io;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!io_.joinable() || io_.get_id() == std::this_thread::get_id()) return;
    io = std::move(io_);
  }
  io.join();
}

void DorvuZMQ::run() {
  void* context = zmq_ctx_new();
  zmq_ctx_set(context, ZMQ_IO_THREADS, 1);
  void* dealer = nullptr;
  void* sub = nullptr;
  void* monitor = nullptr;
  std::string dealerEndpoint, subEndpoint;
  // The request connection has been set up since the socket was made: its
  // drop is a lost connection, not one more failed attempt.
  bool dealerUp = false;
  std::shared_ptr<Op> current;
  bool waiting = false;
  // Commands wait until the server's handshake on this connection has been
  // answered: what a server gets before that is taken for the answer.
  bool greeted = false;
  auto waitUntil = std::chrono::steady_clock::now();
  auto post = [this](std::optional<std::string> text) {
    platform::NotificationCenter::defaultCenter().post(kChatMessageReceived, this,
                                                       std::make_shared<WBMessage>(std::move(text)));
  };
  auto finish = [&](bool sent) {
    if (current) current->done.set_value(sent);
    current.reset();
    waiting = false;
  };
  auto heartbeat = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_pair(heartbeatInterval_, heartbeatTimeout_);
  };
  auto closeDealer = [&] {
    if (monitor) {
      zmq_socket_monitor(dealer, nullptr, 0);
      closeSocket(monitor);
    }
    closeSocket(dealer);
  };
  auto connectDealer = [&](const std::string& at) {
    if (current && waiting) finish(true);  // its reply belonged to the old connection
    closeDealer();
    greeted = false;
    dealerUp = false;
    dealerEndpoint = at;
    dealer = zmq_socket(context, ZMQ_DEALER);
    setOptions(dealer);
    auto [interval, timeout] = heartbeat();
    setSocketHeartbeat(dealer, interval, timeout);
    monitor = monitorSocket(context, dealer);
    if (zmq_connect(dealer, at.c_str()) != 0)
      platform::log::linef("*** Failed to connect to endpoint [%s].", at.c_str());
    zmq_send(dealer, "Hello", 5, 0);
  };
  auto connectSub = [&](const std::string& at) {
    closeSocket(sub);
    subEndpoint = at;
    sub = zmq_socket(context, ZMQ_SUB);
    if (zmq_connect(sub, at.c_str()) != 0) platform::log::linef("*** Failed to connect to endpoint [%s].", at.c_str());
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    setOptions(sub);
    auto [interval, timeout] = heartbeat();
    setSocketHeartbeat(sub, interval, timeout);
  };

  while (!stop_.load()) {
    std::string dealerAt, subAt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (dealerChanged_) dealerAt = pendingDealer_;
      if (subChanged_) subAt = pendingSub_;
      dealerChanged_ = subChanged_ = false;
      if (!current && dealer) {
        auto next = std::find_if(ops_.begin(), ops_.end(), [&](const std::shared_ptr<Op>& op) {
          return greeted || op->kind == Op::Kind::kHandshake;
        });
        if (next != ops_.end()) {
          current = *next;
          ops_.erase(next);
        }
      }
    }
    if (!dealerAt.empty()) connectDealer(dealerAt);
    if (!subAt.empty()) connectSub(subAt);

    // Send what the current operation may send now.
    while (current && !waiting && current->next < current->messages.size()) {
      const std::string& m = current->messages[current->next++];
      if (zmq_send(dealer, m.data(), m.size(), 0) < 0)
        platform::log::linef("whiteboard send failed: %s", zmq_strerror(zmq_errno()));
      if (current->awaitEach) {
        waiting = true;
        waitUntil = std::chrono::steady_clock::now() + kReplyWait;
      }
    }
    if (current && !waiting && current->next >= current->messages.size()) {
      finish(true);
      continue;
    }

    zmq_pollitem_t items[3];
    int count = 0;
    int dealerIndex = -1, subIndex = -1, monitorIndex = -1;
    if (dealer) {
      items[count] = {dealer, 0, ZMQ_POLLIN, 0};
      dealerIndex = count++;
    }
    if (sub) {
      items[count] = {sub, 0, ZMQ_POLLIN, 0};
      subIndex = count++;
    }
    if (monitor) {
      items[count] = {monitor, 0, ZMQ_POLLIN, 0};
      monitorIndex = count++;
    }
    if (count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMillis));
      continue;
    }
    if (zmq_poll(items, count, kPollMillis) < 0) continue;

    if (monitorIndex >= 0 && (items[monitorIndex].revents & ZMQ_POLLIN)) {
      bool lost = false;
      while (uint16_t event = monitorEvent(monitor)) {
        if (event == ZMQ_EVENT_HANDSHAKE_SUCCEEDED) dealerUp = true;
        if (event == ZMQ_EVENT_DISCONNECTED && dealerUp) lost = true;
      }
      if (lost && !stop_.load()) {
        // What was sent into the dead connection is gone with it; a new
        // connection is greeted, answered and registered as the first was.
        platform::log::linef("whiteboard: the connection to %s was lost", dealerEndpoint.c_str());
        status_.store(kConnecting);
        connectDealer(dealerEndpoint);
        if (sub) connectSub(subEndpoint);
        platform::NotificationCenter::defaultCenter().post(kConnectionLost, this, nullptr);
        continue;
      }
    }

    if (dealerIndex >= 0 && (items[dealerIndex].revents & ZMQ_POLLIN)) {
      if (auto bytes = receive(dealer, ZMQ_DONTWAIT)) {
        std::optional<std::string> text;
        if (wbtext::isValidUtf8(*bytes)) text = *bytes;
        if (current && waiting && current->kind == Op::Kind::kHandshake) {
          waiting = false;
          greeted = true;
          // The registration goes before anything queued meanwhile.
          if (!text || text->find("success") != std::string::npos) queueRegistration(true);
        } else if (current && waiting && text == kChunkAnswer) {
          waiting = false;
          postMessageNotification(*text);
        } else {
          // The server's own texts (a registration answer, a relayed
          // drawing) may cross a chunk on the wire: taken for its answer,
          // one would overtake the texts before it on the main thread.
          post(std::move(text));
        }
      }
    }
    if (subIndex >= 0 && (items[subIndex].revents & ZMQ_POLLIN)) {
      if (auto bytes = receive(sub, ZMQ_DONTWAIT); bytes && wbtext::isValidUtf8(*bytes)) {
        if (auto kept = wbtext::framesFromOthers(*bytes, user())) post(std::move(*kept));
      }
    }
    if (waiting && std::chrono::steady_clock::now() > waitUntil) {
      if (current && current->kind == Op::Kind::kHandshake) greeted = true;  // go on; the server stays quiet
      platform::log::linef("whiteboard: no reply from the server within %lld s",
                           static_cast<long long>(kReplyWait.count()));
      waiting = false;  // a handshake without a reply registers nobody
    }
  }

  finish(false);
  std::deque<std::shared_ptr<Op>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(ops_);
    ioEnded_ = true;
  }
  for (auto& op : left) op->done.set_value(false);
  closeDealer();
  closeSocket(sub);
  zmq_ctx_term(context);
}
