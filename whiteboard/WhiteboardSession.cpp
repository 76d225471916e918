#include "whiteboard/WhiteboardSession.h"

#include <chrono>
#include <cstdlib>

#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/WBData.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardLimits.h"
#include "whiteboard/WhiteboardText.h"

namespace {

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

// How long a send thread rests after a command could not be handed over.
constexpr auto kSendRetryPause = std::chrono::milliseconds(200);

}  // namespace

WhiteboardSession::WhiteboardSession(WhiteboardCanvas& canvas, WhiteboardSessionView& view)
    : userName(DataApp::getInstance()->username()),
      password(DataApp::getInstance()->passWord()),
      view_(view),
      dispatcher_(canvas, *this) {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, DorvuZMQ::kChatMessageReceived,
                     [this](const platform::Notification& n) { ReceiveZMQsms(n); });
  center.addObserver(this, DorvuZMQ::kChatMessageReceivedDocInfo,
                     [this](const platform::Notification& n) { handleChatMessageReceivedDocInfo(n); });
  center.addObserver(this, DorvuZMQ::kConnectionLost, [this](const platform::Notification& n) { connectionLost(n); });
}

WhiteboardSession::~WhiteboardSession() {
  alive_->store(false);
  // Fetch jobs call the screen: they end before it goes.
  fetches_->close();
  std::shared_ptr<DorvuZMQ> m;
  {
    std::lock_guard<std::mutex> lock(meMutex_);
    m = std::move(me_);
  }
  if (m) {
    m->setIsStopZMQ(true);
    m->stopZMQ();
    m.reset();
  }
  stopSendThread();
  stopTimers();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  commands_.drain();
}

std::shared_ptr<DorvuZMQ> WhiteboardSession::me() const {
  std::lock_guard<std::mutex> lock(meMutex_);
  return me_;
}

int32_t WhiteboardSession::wbStatus() const {
  auto m = me();
  return m ? m->wb_status() : DorvuZMQ::kIdle;
}

bool WhiteboardSession::hasTransport() const { return me() != nullptr; }

std::vector<std::string> WhiteboardSession::pendingSends() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return {sendQueue_.begin(), sendQueue_.end()};
}

size_t WhiteboardSession::heldMessages() const {
  std::lock_guard<std::mutex> lock(gateMutex_);
  return received_.size();
}

// --- Timers on the main loop ------------------------------------------------

void WhiteboardSession::later(platform::Duration after, std::function<void()> job) {
  auto alive = alive_;
  auto handle = platform::RunLoop::main().postAfter(after, [alive, job = std::move(job)] {
    if (alive->load()) job();
  });
  std::lock_guard<std::mutex> lock(timerMutex_);
  std::erase_if(delayed_, [](const platform::DelayedHandle& h) { return !h.isPending(); });
  delayed_.push_back(handle);
}

void WhiteboardSession::startWatchdog(platform::Duration after) {
  later(after, [this] { trackTimeOut(); });
}

void WhiteboardSession::stopTimers() {
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (countdownTimer_) countdownTimer_->invalidate();
  if (markTimer_) markTimer_->invalidate();
  countdownTimer_.reset();
  markTimer_.reset();
  for (auto& h : delayed_) h.cancel();
  delayed_.clear();
}

// --- Screen life ------------------------------------------------------------

void WhiteboardSession::viewDidLoad() {
  WBData::resetInstance();
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    backup_.clear();
    received_.clear();
  }
  initWB();
  scheduleMarkRefresh();
}

void WhiteboardSession::scheduleMarkRefresh() {
  // Every second, just after the wall clock's second turns: the mark's
  // phase follows that clock (wb::markShownNow), and so, within the
  // moment a redraw takes, does every board's picture of it.
  using namespace std::chrono;
  auto since = platform::RunLoop::main().clock().wallNow().time_since_epoch();
  auto intoSecond = duration_cast<nanoseconds>(since) % nanoseconds(kMarkRefresh);
  platform::Duration wait = nanoseconds(kMarkRefresh) - intoSecond + milliseconds(10);
  auto alive = alive_;
  auto timer = platform::Timer::scheduled(wait, false, [this, alive](platform::Timer&) {
    if (!alive->load()) return;
    view_.refeshMarker();
    scheduleMarkRefresh();
  });
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (markTimer_) markTimer_->invalidate();
  markTimer_ = timer;
}

void WhiteboardSession::viewWillAppear() {
  if (!me()) initWB();
  auto settings = WBData::getInstance();
  if (settings->isLogOut()) {
    if (isConnected()) localDisconnect();
    view_.resetDrawing();
    WBData::resetInstance();
    WBData::getInstance()->setIsLogOut(false);
  }
}

void WhiteboardSession::viewDidAppear() {
  dispatcher_.needGroupSwith.store(false);
  {
    std::lock_guard<std::mutex> lock(gateMutex_);
    backup_.clear();
    received_.clear();
  }
  startWatchdog(kConnectWatchdog);
  if (!isRunning()) startSendThread();
}

void WhiteboardSession::viewWillDisappear(bool pausedOnly) {
  if (isConnected() && isFromMessage && !pausedOnly) {
    localDisconnect();
    isFromMessage = false;
  }
}

// --- Connecting -------------------------------------------------------------

void WhiteboardSession::initWB() {
  auto m = std::make_shared<DorvuZMQ>();
  m->setGroup(group);
  m->setGroupPass(groupPass);
  m->setUser(userName);
  m->setIsStopZMQ(false);
  m->setEndpoint("tcp://" + server + ":" + std::to_string(port));
  m->setHeartbeat(heartbeatInterval, heartbeatTimeout);
  dispatcher_.setIdentity(userName, server);
  nameGroupServers();
  {
    std::lock_guard<std::mutex> lock(meMutex_);
    me_ = m;
  }
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive] {
    if (alive->load()) view_.showWaitingOverlay("Connecting whiteboard...");
  });
  ConnectToZMQwithHot(server, std::to_string(port));
}

void WhiteboardSession::ConnectToZMQwithHot(const std::string& host, const std::string& portText) {
  auto m = me();
  if (!m) return;
  std::string endpoint = "tcp://" + host + ":" + portText;
  m->ConnectGroupWithEndPoint(endpoint);
  // "tcp", "//host", "port": the subscriber is on the port plus one.
  size_t last = endpoint.rfind(':');
  long requestPort = std::strtol(endpoint.c_str() + last + 1, nullptr, 10);
  m->pollerwithEndPoint(endpoint.substr(0, last) + ":" + std::to_string(requestPort + 1));
}

void WhiteboardSession::nameGroupServers() {
  auto environment = NgnWebServiceUtils::environment();
  fetches_->setServers({server, exHost, environment.whiteboardHost ? environment.whiteboardHost() : std::string()});
}

bool WhiteboardSession::joining() const {
  auto m = me();
  return m && m->wb_status() == DorvuZMQ::kConnecting;
}

void WhiteboardSession::switchServer(const std::string& host, const std::string& portText) {
  fetches_->addServer(host);
  ConnectToZMQwithHot(host, portText);
  startWatchdog(kShortWatchdog);
}

void WhiteboardSession::trackTimeOut() {
  auto m = me();
  if (!m || m->wb_status() != DorvuZMQ::kConnecting) return;
  dispatcher_.needGroupSwith.store(false);
  view_.dismissWaitingOverlay();
  disconnectWB();
}

void WhiteboardSession::connectionLost(const platform::Notification& n) {
  auto m = me();
  if (!m || n.sender != m.get()) return;
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, m] {
    if (!alive->load() || me() != m) return;
    // A board disconnected locally shows nothing live; its transport
    // reconnects on its own.
    if (!isConnected() || m->wb_status() != DorvuZMQ::kConnecting) return;
    view_.showWaitingOverlay("Connecting whiteboard...");
    startWatchdog(kConnectWatchdog);
  });
}

// --- The receive gate -------------------------------------------------------

void WhiteboardSession::ReceiveZMQsms(const platform::Notification& n) {
  auto m = me();
  if (!m || n.sender != m.get()) return;
  auto message = n.objectAs<WBMessage>();
  if (!message || !message->text || message->text->empty()) return;
  const std::string& text = *message->text;
  std::unique_lock<std::mutex> gate(gateMutex_);
  if (backup_.count(text) || text == "pong") return;
  backup_.insert(text);
  received_.push_back(text);
  switch (m->wb_status()) {
    case DorvuZMQ::kConnecting:
      // The connecting texts are taken as they come; what else arrived
      // meanwhile stays held, in order, for the synchronised board.
      if (containsAny(text, {"sock_handshake", "sgroup_switch", "register_group", "sync_data", "update_ulevel"}))
        handleChatMessageReceived(gate, true);
      else if (containsAny(text, {"<success>", "<wrong>"}))
        startWatchdog(kShortWatchdog);
      break;
    case DorvuZMQ::kInSession:
      handleChatMessageReceived(gate, false);
      break;
    default:
      break;  // held until the board is in session
  }
}

void WhiteboardSession::handleChatMessageReceived(std::unique_lock<std::mutex>& gate, bool newest) {
  (void)gate;  // held by the caller
  if (received_.empty()) return;
  std::string text;
  if (newest) {
    text = std::move(received_.back());
    received_.pop_back();
  } else {
    text = std::move(received_.front());
    received_.pop_front();
  }
  if (text.find("sock_handshake") != std::string::npos) {
    answerHandshake(text);
  } else if (text.find("Wrong ID and Password") != std::string::npos) {
    later(platform::Duration::zero(), [this] { trackTimeOut(); });
  } else if (text.find(" <Unauthorized>") != std::string::npos) {
    later(platform::Duration::zero(), [this] { disconnectWB(); });
  } else if (text.find("frame") != std::string::npos) {
    // "frame>seq>sender>...": the sender is on the board (the server's own
    // commands are not a member's).
    for (const auto& frame : wbtext::frames(text)) {
      auto sender = wbtext::senderOf(frame);
      if (sender && !sender->empty() && *sender != "server" && frame.rfind("frame>", 0) == 0) view_.memberSeen(*sender);
    }
    commands_.async([this, text] { dispatcher_.doFrameProcess(text); });
  }
}

void WhiteboardSession::answerHandshake(const std::string& text) {
  auto f = wbtext::fields(text);
  if (f.size() < 2 || f[1].empty()) return;
  std::string nonce = f[1].substr(0, f[1].size() - 1);
  std::string answer = f[0] + ">" + NgnStringUtils::sha1(nonce);
  if (auto m = me()) m->authenZMQKey(answer);
}

void WhiteboardSession::handleChatMessageReceivedDocInfo(const platform::Notification& n) {
  auto m = me();
  if (!m || n.sender != m.get()) return;
  auto doc = n.objectAs<WBDocInfo>();
  platform::Value info = doc ? doc->info : platform::Value();
  auto alive = alive_;
  if (doc && doc->fetchFailed) {
    // As a connect that timed out: the overlay goes and so does the transport.
    platform::dispatch::mainAsync([this, alive, m] {
      if (!alive->load() || me() != m) return;
      dispatcher_.needGroupSwith.store(false);
      view_.dismissWaitingOverlay();
      disconnectWB();
    });
    return;
  }
  platform::dispatch::mainAsync([this, alive, m, info] {
    if (!alive->load() || me() != m) return;
    view_.applySyncData(info);
    m->setWb_status(DorvuZMQ::kInSession);
    {
      std::unique_lock<std::mutex> gate(gateMutex_);
      while (!received_.empty()) handleChatMessageReceived(gate, false);
    }
    view_.dismissWaitingOverlay();
  });
}

// --- Registration and keep-alive ---------------------------------------------

void WhiteboardSession::doRegisterGroup(const std::vector<std::string>& command) {
  if (command.size() > 1 && command[1] == "Retry") {
    later(kRetry, [this] { retryConnect(); });
    return;
  }
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive] {
    if (!alive->load()) return;
    auto timer = platform::Timer::scheduled(kKeepAlive, true, [this, alive](platform::Timer&) {
      if (alive->load()) advanceTimer();
    });
    {
      std::lock_guard<std::mutex> lock(timerMutex_);
      if (countdownTimer_) countdownTimer_->invalidate();
      countdownTimer_ = timer;
    }
    if (!connected_.exchange(true)) view_.dismissWaitingOverlay();
    view_.connectionChanged(true);
  });
}

void WhiteboardSession::retryConnect() { sendQueueMessage(wbcmd::registerRetry(userName, group, groupPass)); }

void WhiteboardSession::advanceTimer() {
  if (!isConnected()) return;
  auto m = me();
  if (m && m->wb_status() == DorvuZMQ::kInSession) sendQueueMessage(wbcmd::keepAlive());
}

void WhiteboardSession::synchronise(const std::string& url) {
  auto m = me();
  if (!m) return;
  // The server that keeps the board's data while joining is the group's too.
  if (m->wb_status() == DorvuZMQ::kConnecting) fetches_->addServer(url);
  m->doSynData(url);
}

// --- The send queue -----------------------------------------------------------

void WhiteboardSession::sendQueueMessage(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendQueue_.push_back(text);
  }
  sendReady_.notify_all();
}

bool WhiteboardSession::sendMessageWithData(const std::string& text, const std::string& bytes) {
  auto m = me();
  if (!m) return false;
  platform::dispatch::globalAsync([m, text, bytes] {
    if (!m->sendCommandWithData(text, bytes)) platform::log::linef("whiteboard: a picture was not sent");
  });
  return true;
}

void WhiteboardSession::startSendThread() {
  stopSendThread();
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(sendMutex_);
  sendCancelled_ = cancelled;
  running_.store(true);
  sendThread_ = std::thread([this, cancelled] { sendQueueMessageThreadMain(cancelled); });
}

void WhiteboardSession::stopSendThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendCancelled_) sendCancelled_->store(true);
    sendCancelled_.reset();
    thread = std::move(sendThread_);
  }
  sendReady_.notify_all();
  if (thread.joinable()) thread.join();
  running_.store(false);
}

void WhiteboardSession::sendQueueMessageThreadMain(std::shared_ptr<std::atomic<bool>> cancelled) {
  bool held = false;  // logged once per run of failed hand-overs
  while (!cancelled->load()) {
    std::string text;
    {
      std::unique_lock<std::mutex> lock(sendMutex_);
      sendReady_.wait_for(lock, std::chrono::seconds(1),
                          [&] { return cancelled->load() || !sendQueue_.empty(); });
      if (cancelled->load() || sendQueue_.empty()) continue;
      text = std::move(sendQueue_.front());
      sendQueue_.pop_front();
    }
    auto m = me();
    bool sent = !cancelled->load() && m && m->sendMessageByFrame(text, cancelled.get());
    if (sent) {
      held = false;
      continue;
    }
    if (!held) platform::log::linef("whiteboard: not connected, commands wait to be sent");
    held = true;
    // Not handed over (cancelled, stopped or not connected yet): it goes
    // back to the front, to be sent by this thread or the next one.
    std::unique_lock<std::mutex> lock(sendMutex_);
    sendQueue_.push_front(std::move(text));
    sendReady_.wait_for(lock, kSendRetryPause, [&] { return cancelled->load(); });
  }
}

// --- Open group ------------------------------------------------------------------

void WhiteboardSession::clientRequestOpenGroup(const std::string& serverText) {
  server = serverText;
  if (openingGroup_.exchange(true)) return;
  auto alive = alive_;
  // On the shared pool: the service may take its whole time-out, and the
  // screen may go meanwhile; the reply is read only while the session lives.
  platform::dispatch::globalAsync([this, alive, user = userName, pass = password] {
    auto reply = NgnWebServiceUtils::openConferenceGroup(user, pass);
    platform::dispatch::mainAsync([this, alive, reply] {
      if (!alive->load()) return;
      openingGroup_.store(false);
      applyOpenGroupReply(reply);
    });
  });
}

void WhiteboardSession::applyOpenGroupReply(const std::optional<std::string>& reply) {
  if (reply && reply->size() <= 10) {
    view_.dismissWaitingOverlay();
    view_.showAlert("Alert", "Can't create group! Please check corect server.");
    return;
  }
  platform::Value dic;
  if (reply) {
    dic = NgnWebServiceUtils::parseReply(std::string_view(*reply).substr(11));
    const auto& p = dic["Port"];
    std::optional<int> value = p.isString() ? wb::portOf(*p.string()) : wb::portOf(std::to_string(p.asInteger(0)));
    port = value.value_or(0);
  }
  if (auto m = me()) {
    m->setGroup(group);
    m->setGroupPass(groupPass);
  }
  if (dic.isDictionary()) {
    if (const auto* g = dic["group"].string()) group = *g;
    if (const auto* x = dic["groupPassword"].string()) groupPass = *x;
    if (const auto* host = dic["Host"].string()) {
      server = *host;
      const auto* ex = dic["ExHost"].string();
      exHost = ex ? *ex : std::string();
      nameGroupServers();
      initNetworkCommunication(server, port);
      return;
    }
  }
  view_.dismissWaitingOverlay();
  view_.showAlert("Alert", "Can't connect to server");
}

void WhiteboardSession::initNetworkCommunication(const std::string& /*host*/, int /*port*/) { startSendThread(); }

// --- Leaving ---------------------------------------------------------------------

void WhiteboardSession::connectButtonAction() {
  if (!isConnected()) {
    view_.resetDrawing();
    clientRequestOpenGroup(server);
  } else {
    localDisconnect();
  }
}

void WhiteboardSession::localDisconnect() {
  stopSendThread();
  connected_.store(false);
  view_.connectionChanged(false);
  std::lock_guard<std::mutex> lock(timerMutex_);
  if (countdownTimer_) countdownTimer_->invalidate();
  if (markTimer_) markTimer_->invalidate();
  countdownTimer_.reset();
  markTimer_.reset();
}

void WhiteboardSession::disconnectWB() {
  fetches_->drop();
  std::shared_ptr<DorvuZMQ> m;
  {
    std::lock_guard<std::mutex> lock(meMutex_);
    m = std::move(me_);
  }
  if (m) {
    m->setIsStopZMQ(true);
    m->stopZMQ();
    // Never the last reference on its own I/O thread.
    if (m->isIoThread()) platform::dispatch::globalAsync([m] {});
    m.reset();
  }
  view_.leaveScreen(isFromCall);
}

void WhiteboardSession::exit() {
  disconnectWB();
  stopSendThread();
  view_.resetDrawing();
  view_.connectionChanged(false);
  stopTimers();
  connected_.store(false);
}

// --- Non-drawing commands, forwarded to the screen ------------------------------

void WhiteboardSession::showServerMessage(const std::string& text) { view_.showServerMessage(text); }
void WhiteboardSession::scrollTo(double x, double y) { view_.scrollTo(x, y); }
void WhiteboardSession::openWebPage(const std::string& url) { view_.openWebPage(url); }
void WhiteboardSession::processNavigationPage(const std::string& documentId, int page, int drawIndex) {
  view_.processNavigationPage(documentId, page, drawIndex);
}
void WhiteboardSession::processNewDocument(const std::string& documentId, int pageCount, const std::string& name) {
  view_.processNewDocument(documentId, pageCount, name);
}
void WhiteboardSession::processSynDataAtPageWithLink(const std::string& link) {
  view_.processSynDataAtPageWithLink(link);
}
void WhiteboardSession::downloadPicture(const DownloadQueue& item) { view_.downloadPicture(item); }
void WhiteboardSession::getDocumentPdfFileWithString(const std::vector<std::string>& fields) {
  view_.getDocumentPdfFileWithString(fields);
}
void WhiteboardSession::membersOnline(const std::vector<std::string>& names) { view_.membersOnline(names); }
