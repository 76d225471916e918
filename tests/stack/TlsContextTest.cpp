// The TLS client context on its own: what it writes to a peer that has gone
// away fails as an error of that session and never raises SIGPIPE (whose
// default action would end the whole process).
#include "stack/sip/TlsContext.h"

#include <gtest/gtest.h>

#include <csignal>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace stack {
namespace {

TEST(TlsContextTest, WritingToAClosedPeerIsAnErrorNotASignal) {
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  ASSERT_EQ(current.sa_handler, SIG_DFL) << "SIGPIPE must keep its default action for this test to mean anything";
  TlsContext tls;
  ASSERT_TRUE(tls.init(TlsSettings{}));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  close(pair[1]);
  SSL* ssl = tls.newClient(pair[0], "127.0.0.1");
  ASSERT_NE(ssl, nullptr);
  // The handshake's first step writes the ClientHello to the closed peer.
  int result = SSL_do_handshake(ssl);
  EXPECT_LE(result, 0);
  EXPECT_EQ(SSL_get_error(ssl, result), SSL_ERROR_SYSCALL);
  EXPECT_EQ(errno, EPIPE);
  SSL_free(ssl);
  close(pair[0]);
}

}  // namespace
}  // namespace stack
