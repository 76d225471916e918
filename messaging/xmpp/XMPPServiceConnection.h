// The connection side of the chat service: the sign-in data, the stream and
// its roster, and the state of the connection (connected, an attempt under
// way and since when, signed out by the user, rooms to restore from the
// server). The service decides when to connect; this keeps what it decides
// on.
//
// Threads: any thread. The sign-in data and the stream pointer are under one
// lock; the flags are atomic. The stream itself is driven on the main thread.
// Owned by XMPPService, which it lives and dies with.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/xmpp/XMPPStream.h"

class XMPPRoster;

class XMPPServiceConnection {
 public:
  struct SignIn {
    std::string server;
    int port = 0;
    std::string jid;
    std::string password;
  };

  // Starts with the operator's chat host and port.
  XMPPServiceConnection();

  SignIn signIn() const;
  // Stores the sign-in data; asks for the saved rooms to be restored from the
  // server when the server or the user changed.
  void storeSignIn(const SignIn& signIn);

  std::string server() const;
  void setServer(const std::string& server);
  int port() const;
  void setPort(int port);
  std::string myJID() const;
  void setMyJID(const std::string& jid);
  std::string myPassword() const;
  void setMyPassword(const std::string& password);
  std::string deviceToken() const;
  void setDeviceToken(const std::string& token);
  std::string deviceType() const;
  void setDeviceType(const std::string& type);
  std::string appID() const;
  void setAppID(const std::string& appID);
  void setCertificateAuthorityFile(const std::filesystem::path& file);
  // "<user>_<server>_groups".
  std::string savedRoomsKey() const;

  std::shared_ptr<XMPPStream> stream() const;
  std::shared_ptr<XMPPRoster> roster() const;
  // Builds a stream (with its roster) for the stored server, reporting to
  // the delegate, and makes it the current one.
  void setupStream(XMPPStreamDelegate* delegate);
  // Gives up the current stream (and roster); null when there is none.
  std::shared_ptr<XMPPStream> takeStream();
  // Starts an attempt on the stream as the user (a full address). False
  // with the stream's reason when it cannot start.
  bool startAttempt(XMPPStream& stream, const std::string& jid, const std::string& password, std::string* error);
  // Marks an attempt under way from now.
  void markAttemptStarted();
  // An attempt under way for longer than the time-out plus the grace.
  bool attemptOverdue(double graceSeconds) const;

  void setConnectTimeout(double seconds) { connectTimeout_.store(seconds > 0 ? seconds : 20.0); }
  // Given to each stream set up from now on.
  void setPingInterval(double seconds) {
    if (seconds > 0) pingInterval_.store(seconds);
  }

  std::atomic<bool> needRestoreGroup{true};
  std::atomic<bool> isXmppConnected{false};
  std::atomic<bool> userLogout{false};
  std::atomic<bool> connected{false};
  std::atomic<bool> connecting{false};

 private:
  mutable std::mutex signInMutex_;
  std::string server_;
  int port_;
  std::string myJID_;
  std::string myPassword_;
  std::string password_;
  std::string deviceToken_, deviceType_, appID_;
  std::filesystem::path caFile_;
  std::shared_ptr<XMPPStream> xmppStream_;
  std::shared_ptr<XMPPRoster> xmppRoster_;
  // Written when an attempt starts (main thread), read by the 6 s check.
  std::chrono::steady_clock::time_point connectStarted_{};
  std::atomic<bool> customCertEvaluation_{false};
  std::atomic<bool> enableTLS_{false};
  std::atomic<double> connectTimeout_{20.0};
  std::atomic<double> pingInterval_{30.0};
};
