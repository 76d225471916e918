// An upload whose server goes away in the middle of the body, over HTTP and
// HTTPS, in a child process whose SIGPIPE would end it: the exchange must
// fail with an error and the process go on.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "WebTestSupport.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SigpipeChild.h"

namespace {

// Accepts one connection, reads the request head and the first
// `bodyBytes` of the body, then resets the connection with the rest of the
// body unread. With `certDir` it speaks TLS (srv.pem, srv.key).
class ClosingServer {
 public:
  ClosingServer(std::string certDir, size_t bodyBytes) : certDir_(std::move(certDir)), bodyBytes_(bodyBytes) {
    fd_ = testsupport::bindLoopback(SOCK_STREAM, &port_);
    ::listen(fd_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);  // ends a waiting accept
    thread_.join();
    ::close(fd_);
  }
  std::string url() const {
    return std::string(certDir_.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + "/m2/x.php";
  }
  bool closedMidBody() const { return closed_.load(); }

 private:
  void serve() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    if (!certDir_.empty()) {
      ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_file(ctx, (certDir_ + "/srv.pem").c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx, (certDir_ + "/srv.key").c_str(), SSL_FILETYPE_PEM);
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) ERR_clear_error();
    }
    std::string got;
    char buf[16384];
    size_t head = std::string::npos;
    while (head == std::string::npos || got.size() < head + 4 + bodyBytes_) {
      int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(c, buf, sizeof buf, 0));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (head == std::string::npos) head = got.find("\r\n\r\n");
    }
    closed_ = head != std::string::npos && got.size() >= head + 4 + bodyBytes_;
    linger hard{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(c);
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }

  std::string certDir_;
  size_t bodyBytes_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

enum Result { kOk = 0, kAnswered = 10, kNoError, kServerDidNotCut };

int uploadIntoAClose(const std::string& certDir) {
  ClosingServer server(certDir, 256 * 1024);
  NgnURLRequest r;
  r.url = server.url();
  r.method = "POST";
  r.setValue("Content-Type", "application/octet-stream");
  r.body.assign(48u << 20, 'u');  // far more than the socket buffers hold
  if (!certDir.empty()) r.caFile = certDir + "/ca.pem";
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(r, nullptr, &error);
  if (body) return kAnswered;
  if (error.code == 0 || error.description.empty()) return kNoError;
  std::fprintf(stderr, "upload failed as it should: %d %s\n", error.code, error.description.c_str());
  return server.closedMidBody() ? kOk : kServerDidNotCut;
}

// Its argument: the folder of the server's certificates, empty for plain HTTP.
const testsupport::ChildBody kUploadIntoAClose{
    "uploadIntoAClose", [](const testsupport::ChildArgs& args) { return uploadIntoAClose(args.at(0)); }};

class UploadClosedMidBody : public ::testing::TestWithParam<bool> {};

TEST_P(UploadClosedMidBody, FailsWithAnErrorAndTheProcessLivesOn) {
  bool tls = GetParam();
  webtest::TempDir dir;
  std::string certDir;
  if (tls) {
    certDir = dir.path();
    std::string cmd = "cd " + certDir +
                      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout ca.key -out ca.pem -days 2 -subj /CN=ItulvexTestCA && "
                      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
                      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
                      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
                      "-days 2 -extfile ext";
    ASSERT_EQ(webtest::run(cmd + " >" + certDir + "/log 2>&1"), 0) << webtest::readFile(certDir + "/log");
  }
  auto outcome = testsupport::runWithDefaultSigpipe(kUploadIntoAClose, {certDir});
  EXPECT_TRUE(outcome.ok()) << outcome.describe() << " (10: answered, 11: no error, 12: server did not cut)";
}

INSTANTIATE_TEST_SUITE_P(Transports, UploadClosedMidBody, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Https" : "Http"); });

}  // namespace
