/*
 * Holds the sign-in data, the current stream and its roster behind signInMutex_, so that threads
 * read whole values while the main thread connects. setupStream builds a stream from the stored
 * host, port and authority file and publishes it with its roster; startAttempt then gives a stream
 * the address and password and connects it. markAttemptStarted and attemptOverdue keep the time of
 * an attempt, which startAttempt does not record itself. takeStream ends the cycle by handing the
 * stream out and leaving both pointers null.
 */
#include "messaging/xmpp/XMPPServiceConnection.h"

#include "messaging/xmpp/XMPPRoster.h"
#include "platform/Log.h"

namespace {

// The operator's chat host; login normally names the server.
constexpr const char* kDefaultChatHost = "im.vantrelmore.com";
constexpr int kDefaultChatPort = 80;

}  // namespace

XMPPServiceConnection::XMPPServiceConnection() : server_(kDefaultChatHost), port_(kDefaultChatPort) {}

// Copies the four values under one lock, so they belong to the same sign-in. Calling server() and
// then myPassword() could straddle a storeSignIn and pair old with new.
XMPPServiceConnection::SignIn XMPPServiceConnection::signIn() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return {server_, port_, myJID_, myPassword_};
}

// The comparison must come before the fields are overwritten. An empty old value does not count as
// a change, nor does a new port or password. The flag is only raised here, never lowered, and the
// single setters below do not touch it.
void XMPPServiceConnection::storeSignIn(const SignIn& signIn) {
  std::lock_guard<std::mutex> lock(signInMutex_);
  if ((!server_.empty() && server_ != signIn.server) || (!myJID_.empty() && myJID_ != signIn.jid)) {
    needRestoreGroup = true;
  }
  server_ = signIn.server;
  port_ = signIn.port;
  myJID_ = signIn.jid;
  myPassword_ = signIn.password;
}

#define XMPP_SIGNIN_PROPERTY(getter, setter, field)              \
  std::string XMPPServiceConnection::getter() const {            \
    std::lock_guard<std::mutex> lock(signInMutex_);              \
    return field;                                                \
  }                                                              \
  void XMPPServiceConnection::setter(const std::string& value) { \
    std::lock_guard<std::mutex> lock(signInMutex_);              \
    field = value;                                               \
  }
XMPP_SIGNIN_PROPERTY(server, setServer, server_)
XMPP_SIGNIN_PROPERTY(myJID, setMyJID, myJID_)
XMPP_SIGNIN_PROPERTY(myPassword, setMyPassword, myPassword_)
XMPP_SIGNIN_PROPERTY(deviceToken, setDeviceToken, deviceToken_)
XMPP_SIGNIN_PROPERTY(deviceType, setDeviceType, deviceType_)
XMPP_SIGNIN_PROPERTY(appID, setAppID, appID_)
#undef XMPP_SIGNIN_PROPERTY

int XMPPServiceConnection::port() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return port_;
}

void XMPPServiceConnection::setPort(int port) {
  std::lock_guard<std::mutex> lock(signInMutex_);
  port_ = port;
}

void XMPPServiceConnection::setCertificateAuthorityFile(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(signInMutex_);
  caFile_ = file;
}

std::string XMPPServiceConnection::savedRoomsKey() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return myJID_ + "_" + server_ + "_groups";
}

std::shared_ptr<XMPPStream> XMPPServiceConnection::stream() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return xmppStream_;
}

std::shared_ptr<XMPPRoster> XMPPServiceConnection::roster() const {
  std::lock_guard<std::mutex> lock(signInMutex_);
  return xmppRoster_;
}

void XMPPServiceConnection::setupStream(XMPPStreamDelegate* delegate) {
  auto stream = std::make_shared<XMPPStream>();
  stream->setDelegate(delegate);
  std::string host;
  int port;
  std::filesystem::path ca;
  {
    // Copied out so that the lock is not held while the stream is configured. The new stream
    // becomes visible through stream() only at the end, fully set up and with its roster added.
    std::lock_guard<std::mutex> lock(signInMutex_);
    host = server_;
    port = port_;
    ca = caFile_;
  }
  platform::log::linef("self.server : %s, self.port: %i", host.c_str(), port);
  stream->setHostName(host);
  stream->setHostPort(port);
  stream->setCertificateAuthorityFile(ca);
  stream->setPingInterval(platform::seconds(pingInterval_.load()));
  customCertEvaluation_ = true;
  enableTLS_ = true;
  auto roster = std::make_shared<XMPPRoster>();
  stream->addModule(roster);
  std::lock_guard<std::mutex> lock(signInMutex_);
  xmppStream_ = std::move(stream);
  xmppRoster_ = std::move(roster);
}

// The roster is dropped with the stream it was added to, so roster() cannot return one whose
// stream was given up.
std::shared_ptr<XMPPStream> XMPPServiceConnection::takeStream() {
  std::shared_ptr<XMPPStream> stream;
  std::lock_guard<std::mutex> lock(signInMutex_);
  stream.swap(xmppStream_);
  xmppRoster_.reset();
  return stream;
}

bool XMPPServiceConnection::startAttempt(XMPPStream& stream, const std::string& jid, const std::string& password,
                                         std::string* error) {
  stream.setMyJID(XMPPJID::parse(jid));
  {
    std::lock_guard<std::mutex> lock(signInMutex_);
    password_ = password;
    // Set again although setupStream did so: a file chosen after the stream was built still
    // applies to this attempt.
    stream.setCertificateAuthorityFile(caFile_);
  }
  stream.setPassword(password);
  return stream.connectWithTimeout(platform::seconds(connectTimeout_.load()), error);
}

void XMPPServiceConnection::markAttemptStarted() {
  connecting = true;
  connectStarted_ = std::chrono::steady_clock::now();
}

// With the 20 s default time-out and a grace of 5, true once more than 25 s have passed. False
// whenever no attempt is marked, however old the start time is.
bool XMPPServiceConnection::attemptOverdue(double graceSeconds) const {
  return connecting && std::chrono::steady_clock::now() - connectStarted_ >
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               platform::seconds(connectTimeout_.load() + graceSeconds));
}
