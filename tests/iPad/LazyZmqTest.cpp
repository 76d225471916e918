// The application's stand-ins for libzmq: the library is not mapped until
// the first call; then a socket is made, set up and connected, a message is
// queued for the peer, an empty poll and receive time out, and the error is
// libzmq's own (with its own text).
#include <zmq.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

TEST(LazyZmq, LoadsOnFirstCallAndQueuesAMessage) {
  EXPECT_FALSE(mapped("libzmq"));
  void* context = zmq_ctx_new();
  ASSERT_NE(context, nullptr);
  EXPECT_TRUE(mapped("libzmq"));
  EXPECT_EQ(zmq_ctx_set(context, ZMQ_IO_THREADS, 1), 0);
  void* socket = zmq_socket(context, ZMQ_DEALER);
  ASSERT_NE(socket, nullptr);
  int linger = 0;
  EXPECT_EQ(zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger), 0);
  // Nobody listens there: the connection is tried in the background and
  // the message waits in the socket's queue.
  EXPECT_EQ(zmq_connect(socket, "tcp://127.0.0.1:9"), 0);
  EXPECT_EQ(zmq_send(socket, "hello", 5, ZMQ_DONTWAIT), 5);

  zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
  EXPECT_EQ(zmq_poll(&item, 1, 10), 0);
  zmq_msg_t message;
  ASSERT_EQ(zmq_msg_init(&message), 0);
  EXPECT_EQ(zmq_msg_size(&message), 0u);
  EXPECT_NE(zmq_msg_data(&message), nullptr);
  EXPECT_EQ(zmq_msg_recv(&message, socket, ZMQ_DONTWAIT), -1);
  EXPECT_EQ(zmq_errno(), EAGAIN);
  EXPECT_STREQ(zmq_strerror(EAGAIN), std::strerror(EAGAIN));
  EXPECT_EQ(zmq_msg_close(&message), 0);
  EXPECT_EQ(zmq_close(socket), 0);
  EXPECT_EQ(zmq_ctx_term(context), 0);
}

}  // namespace
