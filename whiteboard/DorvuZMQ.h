// The whiteboard's connection to the whiteboard server over ZeroMQ: a DEALER
// socket on tcp://host:port for commands and the server's direct answers, a
// SUB socket on port + 1 for what the other members draw. Outgoing commands
// are framed (WhiteboardFrames.h); every received text is posted as
// "ChatMessageReceived" (object: WBMessage, sender: this object).
//
// One I/O thread of the object owns the context and both sockets: no socket
// is touched by another thread. ConnectGroupWithEndPoint and
// pollerwithEndPoint hand their endpoint to that thread (starting it on first
// use) and return; sends are queued to it. Its poll is bounded, so stopZMQ
// ends it within a poll period; the context ends after the loop.
//
// Threads: every operation may be called from any thread. Received texts are
// posted synchronously on the I/O thread, in the order they arrive; the
// server's answer ("pong") awaited after a framed chunk is posted on the main
// thread (any other text arriving meanwhile is not taken for it, and the
// wait ends after 5 s without one). sendMessageByFrame blocks its caller
// until the command is on the wire (and its replies awaited), except on the
// I/O thread itself, where it only queues. Commands wait until the server's
// handshake on the current connection has been answered.
//
// A relay that goes silent (frozen, or its host gone without closing) is
// found by ZeroMQ's own heartbeats on both sockets: a connection that
// answers no ping within the heartbeat time-out is dropped. A dropped
// request connection that had been set up is a lost connection: the state
// goes back to 1, both sockets are made anew on the same endpoints (greeting
// with "Hello", so the server hands out a new handshake) and
// "WhiteboardConnectionLost" is posted on the I/O thread.
// Ownership: owned by the whiteboard session for one connection. It must not
// be destroyed on its own I/O thread (the session hands the last reference
// to another thread then).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Object.h"
#include "platform/Value.h"

// The object of "ChatMessageReceived": the text, or none when the bytes were
// not valid UTF-8.
struct WBMessage : platform::Object {
  explicit WBMessage(std::optional<std::string> t) : text(std::move(t)) {}
  std::optional<std::string> text;
};

// The object of "ChatMessageReceived_DocInfo": the parsed data, or null.
struct WBDocInfo : platform::Object {
  explicit WBDocInfo(platform::Value v, bool noData = false) : info(std::move(v)), fetchFailed(noData) {}
  platform::Value info;
  // The fetch brought no data at all (the board cannot be joined).
  bool fetchFailed = false;
};

class DorvuZMQ {
 public:
  static constexpr const char* kChatMessageReceived = "ChatMessageReceived";
  static constexpr const char* kChatMessageReceivedDocInfo = "ChatMessageReceived_DocInfo";
  static constexpr const char* kConnectionLost = "WhiteboardConnectionLost";
  // A ping every 5 s, answered within 10 s: a silent relay is seen within
  // 15 s, before the second keep-alive (9 s) after it went quiet.
  static constexpr std::chrono::milliseconds kHeartbeatInterval{5000};
  static constexpr std::chrono::milliseconds kHeartbeatTimeout{10000};
  enum Status : int32_t { kIdle = 0, kConnecting = 1, kSynchronising = 5, kInSession = 6 };

  DorvuZMQ();
  ~DorvuZMQ();
  DorvuZMQ(const DorvuZMQ&) = delete;
  DorvuZMQ& operator=(const DorvuZMQ&) = delete;

  std::string user() const;
  void setUser(const std::string& user);
  std::string group() const;
  void setGroup(const std::string& group);
  std::string groupPass() const;
  void setGroupPass(const std::string& pass);
  std::string endpoint() const;
  void setEndpoint(const std::string& endpoint);
  bool isStopZMQ() const { return stop_.load(); }
  void setIsStopZMQ(bool stop) { stop_.store(stop); }
  // The heartbeat of the sockets made from now on (tests shorten it).
  void setHeartbeat(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);
  int32_t wb_status() const { return status_.load(); }
  void setWb_status(int32_t status) { status_.store(status); }

  // (Re)connects the request socket to `endpoint` and greets the server with
  // "Hello"; the state becomes 1 (connecting).
  void ConnectGroupWithEndPoint(const std::string& endpoint);
  // (Re)connects the subscriber socket to `endpoint` (the port plus one).
  void pollerwithEndPoint(const std::string& endpoint);
  // Sends the text framed. False when it was not sent (stopped, no request
  // socket yet, or withdrawn because `cancelled` was set or 30 s passed
  // while it waited for the handshake); the caller may send it again.
  bool sendMessageByFrame(const std::string& text, const std::atomic<bool>* cancelled = nullptr);
  bool sendMessage(const std::string& text) { return sendMessageByFrame(text); }
  // Sends the bytes as one raw message; no reply is awaited.
  bool sendData(const std::string& bytes);
  // A command with attached bytes (a picture upload), cut into 7168-byte
  // pieces; no reply is awaited.
  bool sendCommandWithData(const std::string& text, const std::string& bytes);
  // Sends the handshake answer raw; a reply holding "success" (or one that
  // is not UTF-8) is followed by the group registration.
  void authenZMQKey(const std::string& answer);
  // Sends the group registration (values JSON-escaped).
  void doRegisterGroup();
  // Fetches the board's synchronisation data on the calling thread and posts
  // "ChatMessageReceived_DocInfo" there; the state becomes 5.
  void doSynData(const std::string& url);
  // Posts "ChatMessageReceived" with the text on the main thread.
  void postMessageNotification(const std::string& text);
  // Ends the I/O thread (joined unless called on it), closing both sockets
  // and then the context. Unsent commands are given back to their callers.
  void stopZMQ();
  bool isIoThread() const;
  // The registration text of `group`, `user` and `groupPass`.
  static std::string registrationText(const std::string& group, const std::string& user, const std::string& pass);

 private:
  struct Op;
  struct Io;
  void enqueue(std::shared_ptr<Op> op, bool front = false);
  void queueRegistration(bool front);
  void ensureThread();
  void run();

  mutable std::mutex mutex_;
  std::string user_, group_, groupPass_, endpoint_;
  std::string pendingDealer_, pendingSub_;
  std::chrono::milliseconds heartbeatInterval_ = kHeartbeatInterval, heartbeatTimeout_ = kHeartbeatTimeout;
  bool dealerChanged_ = false, subChanged_ = false;
  std::deque<std::shared_ptr<Op>> ops_;
  bool ioEnded_ = false;
  std::thread io_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> status_{kIdle};
};
