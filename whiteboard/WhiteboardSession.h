// One whiteboard session: joins a group on the whiteboard server, keeps the
// connection alive, gates and queues what arrives, sends the local user's
// commands through one send thread, and leaves the group. The whiteboard
// screen owns one and forwards its life (load, appear, disappear, exit) and
// its Connect button here.
//
// A lost connection (the transport's heartbeat or a closed connection)
// puts a joined board back to connecting behind the waiting overlay, under
// the connect watchdog, while the transport greets the server anew; the new
// handshake, registration and synchronisation bring it back in session.
//
// Receiving: every "ChatMessageReceived" of the current transport passes the
// receive gate (duplicates, "pong", held back until the board is in
// session); accepted commands run on one serial command queue in arrival
// order. Sending: commands queue here and one send thread frames them.
// Timers (keep-alive 9 s, registration retry 2 s, connect watchdog 16 s or
// 7 s, mark refresh 1 s) run on the main run loop, so a test's virtual clock
// drives them.
//
// Fetches that members and the server order go through the session's fetch
// queue (WhiteboardFetches): held to the group's servers, dropped when the
// board is left, ended with the session.
//
// Threads: the life-cycle operations and the Connect button run on the main
// thread; the open-group request waits on the shared pool and its reply
// is read on the main thread. The gate runs on the transport's I/O
// thread (and on the main thread for awaited replies); sendQueueMessage may
// be called from any thread. View hooks are called on the main thread,
// except the canvas and screen calls of the dispatcher (command queue).
// Ownership: owned by the whiteboard screen; the canvas and view outlive it.
// Destroying it stops the transport and the send thread first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "whiteboard/DorvuZMQ.h"
#include "whiteboard/WhiteboardCanvas.h"
#include "whiteboard/WhiteboardDispatcher.h"
#include "whiteboard/WhiteboardFetches.h"

// What the session asks of its screen besides drawing. Every hook has a
// default that does nothing.
class WhiteboardSessionView {
 public:
  virtual ~WhiteboardSessionView() = default;
  virtual void showWaitingOverlay(const std::string& /*text*/) {}
  virtual void dismissWaitingOverlay() {}
  virtual void showAlert(const std::string& /*title*/, const std::string& /*message*/) {}
  // The Connect button's title and the Invite button follow the state.
  virtual void connectionChanged(bool /*connected*/) {}
  // Dismiss (opened from a call) or pop the screen.
  virtual void leaveScreen(bool /*fromCall*/) {}
  virtual void resetDrawing() {}
  virtual void refeshMarker() {}
  // The board's synchronisation data has arrived (the documents' part).
  virtual void applySyncData(const platform::Value& /*info*/) {}
  // Non-drawing commands of the dispatcher.
  virtual void showServerMessage(const std::string& /*text*/) {}
  virtual void scrollTo(double /*x*/, double /*y*/) {}
  virtual void openWebPage(const std::string& /*url*/) {}
  // A member of the group sent a command (called on a receive loop).
  virtual void memberSeen(const std::string& /*user*/) {}
  // The server's list of the group's online members (command queue).
  virtual void membersOnline(const std::vector<std::string>& /*names*/) {}
  virtual void processNavigationPage(const std::string& /*document*/, int /*page*/, int /*drawIndex*/) {}
  virtual void processNewDocument(const std::string& /*id*/, int /*pages*/, const std::string& /*name*/) {}
  virtual void processSynDataAtPageWithLink(const std::string& /*link*/) {}
  virtual void downloadPicture(const DownloadQueue& /*item*/) {}
  virtual void getDocumentPdfFileWithString(const std::vector<std::string>& /*fields*/) {}
};

class WhiteboardSession : private WhiteboardScreen {
 public:
  static constexpr auto kKeepAlive = platform::seconds(9);
  static constexpr auto kRetry = platform::seconds(2);
  static constexpr auto kConnectWatchdog = platform::seconds(16);
  static constexpr auto kShortWatchdog = platform::seconds(7);
  static constexpr auto kMarkRefresh = platform::seconds(1);

  WhiteboardSession(WhiteboardCanvas& canvas, WhiteboardSessionView& view);
  ~WhiteboardSession() override;
  WhiteboardSession(const WhiteboardSession&) = delete;
  WhiteboardSession& operator=(const WhiteboardSession&) = delete;

  // --- Set before the screen is shown (main thread) -----------------------
  std::string server, group, groupPass, exHost, remoteParty;
  int port = 0;
  bool isFromCall = false, isFromMessage = false, isPartner = false;
  // The whiteboard user (DataApp's name and password by default).
  std::string userName, password;
  // How soon a silent relay is taken for a lost connection (the transport's
  // heartbeat; tests shorten it).
  std::chrono::milliseconds heartbeatInterval = DorvuZMQ::kHeartbeatInterval;
  std::chrono::milliseconds heartbeatTimeout = DorvuZMQ::kHeartbeatTimeout;

  // --- Screen life ---------------------------------------------------------
  void viewDidLoad();
  void viewWillAppear();
  void viewDidAppear();
  void viewWillDisappear(bool pausedOnly);

  // Creates the transport and starts connecting.
  void initWB();
  void ConnectToZMQwithHot(const std::string& host, const std::string& port);
  // The Connect button: open a group when not connected, else disconnect
  // locally (the transport stays and received commands still apply).
  void connectButtonAction();
  // Asks the group service for a group on the shared pool and reads the
  // reply on the main thread (a slow service leaves the screen responsive
  // and ends in the "Can't connect to server" alert); a request while one
  // is under way is ignored.
  void clientRequestOpenGroup(const std::string& serverText);
  bool isOpeningGroup() const { return openingGroup_.load(); }
  void initNetworkCommunication(const std::string& host, int port);
  void trackTimeOut();
  // Closes the transport and leaves the screen.
  void disconnectWB();
  // Ends the session from outside (the call's page closed).
  void exit();

  // --- Sending -------------------------------------------------------------
  void sendQueueMessage(const std::string& text);
  // A picture upload, sent beside the queue on the shared pool (its frames
  // wait for the server's answers). The job holds the transport, not the
  // session, so the screen may close meanwhile. False without a transport.
  bool sendMessageWithData(const std::string& text, const std::string& bytes);
  // Where the builders' commands go: the current document and page.
  wbcmd::Place place() const { return dispatcher_.place(); }
  WhiteboardDispatcher& dispatcher() { return dispatcher_; }
  // The fetches the board's members and server order (any thread).
  const std::shared_ptr<WhiteboardFetches>& fetches() const { return fetches_; }

  // --- State, for the screen and tests -------------------------------------
  bool isConnected() const { return connected_.load(); }
  bool isRunning() const { return running_.load(); }
  int32_t wbStatus() const;
  bool hasTransport() const;
  std::vector<std::string> pendingSends() const;
  size_t heldMessages() const;
  // Waits until the commands handed to the command queue so far have run.
  void drainCommands() { commands_.drain(); }
  // Runs `job` on the command queue between two commands and waits for it:
  // what the commands build can be read there while they keep arriving.
  void onCommandQueue(const std::function<void()>& job) { commands_.sync(job); }

 private:
  // WhiteboardScreen, for the dispatcher.
  void doRegisterGroup(const std::vector<std::string>& command) override;
  bool joining() const override;
  void switchServer(const std::string& host, const std::string& port) override;
  void synchronise(const std::string& url) override;
  void showServerMessage(const std::string& text) override;
  void scrollTo(double x, double y) override;
  void openWebPage(const std::string& url) override;
  void processNavigationPage(const std::string& documentId, int page, int drawIndex) override;
  void processNewDocument(const std::string& documentId, int pageCount, const std::string& name) override;
  void processSynDataAtPageWithLink(const std::string& link) override;
  void downloadPicture(const DownloadQueue& item) override;
  void getDocumentPdfFileWithString(const std::vector<std::string>& fields) override;
  void membersOnline(const std::vector<std::string>& names) override;

  std::shared_ptr<DorvuZMQ> me() const;
  void ReceiveZMQsms(const platform::Notification& n);
  void handleChatMessageReceivedDocInfo(const platform::Notification& n);
  void connectionLost(const platform::Notification& n);
  // Takes the oldest held text (or the one that just arrived) and acts on
  // it; the gate lock is held.
  void handleChatMessageReceived(std::unique_lock<std::mutex>& gate, bool newest);
  void answerHandshake(const std::string& text);
  void retryConnect();
  void advanceTimer();
  void startSendThread();
  void stopSendThread();
  void sendQueueMessageThreadMain(std::shared_ptr<std::atomic<bool>> cancelled);
  void localDisconnect();
  void startWatchdog(platform::Duration after);
  void later(platform::Duration after, std::function<void()> job);
  // The mark's refresh, once a second just after the wall clock's second.
  void scheduleMarkRefresh();
  void stopTimers();
  void applyOpenGroupReply(const std::optional<std::string>& reply);
  void nameGroupServers();

  WhiteboardSessionView& view_;
  WhiteboardDispatcher dispatcher_;
  platform::dispatch::SerialQueue commands_{"whiteboard.commands"};

  mutable std::mutex meMutex_;
  std::shared_ptr<DorvuZMQ> me_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> openingGroup_{false};
  std::shared_ptr<WhiteboardFetches> fetches_ = std::make_shared<WhiteboardFetches>();

  // The receive gate: the de-duplication list and the held texts.
  mutable std::mutex gateMutex_;
  std::unordered_set<std::string> backup_;
  std::deque<std::string> received_;

  // The send queue and its thread.
  mutable std::mutex sendMutex_;
  std::condition_variable sendReady_;
  std::deque<std::string> sendQueue_;
  std::thread sendThread_;
  std::shared_ptr<std::atomic<bool>> sendCancelled_;
  std::atomic<bool> running_{false};

  // Timers and delayed calls on the main loop.
  std::mutex timerMutex_;
  std::shared_ptr<platform::Timer> countdownTimer_, markTimer_;
  std::vector<platform::DelayedHandle> delayed_;
  // Cleared at destruction so that jobs already posted do nothing.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
