// The whiteboard's transport (libzmq), loaded on first use instead of at
// process start: only a whiteboard session opens sockets, and libzmq pulls
// in a dozen libraries (Kerberos, libsodium, PGM, NORM) that registering
// does not need. Without the library a call fails as libzmq's would (null
// context or socket, -1, an empty message) and the failure is logged once.
//
// Threads: any.
#include <cerrno>

#include <zmq.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kZmq = "libzmq.so.5";
}  // namespace

#define LAZY_ZMQ(error, ret, name, params, args) LAZY_FUNCTION(kZmq, error, ret, name, params, args)

LAZY_ZMQ(nullptr, void*, zmq_ctx_new, (void), ())
LAZY_ZMQ(-1, int, zmq_ctx_set, (void* context_, int option_, int optval_), (context_, option_, optval_))
LAZY_ZMQ(-1, int, zmq_ctx_term, (void* context_), (context_))
LAZY_ZMQ(nullptr, void*, zmq_socket, (void* context_, int type_), (context_, type_))
LAZY_ZMQ(-1, int, zmq_close, (void* s_), (s_))
LAZY_ZMQ(-1, int, zmq_setsockopt, (void* s_, int option_, const void* optval_, size_t optvallen_),
         (s_, option_, optval_, optvallen_))
LAZY_ZMQ(-1, int, zmq_connect, (void* s_, const char* addr_), (s_, addr_))
LAZY_ZMQ(-1, int, zmq_send, (void* s_, const void* buf_, size_t len_, int flags_), (s_, buf_, len_, flags_))
LAZY_ZMQ(-1, int, zmq_poll, (zmq_pollitem_t * items_, int nitems_, long timeout_), (items_, nitems_, timeout_))
LAZY_ZMQ(-1, int, zmq_msg_init, (zmq_msg_t * msg_), (msg_))
LAZY_ZMQ(-1, int, zmq_msg_close, (zmq_msg_t * msg_), (msg_))
LAZY_ZMQ(-1, int, zmq_msg_recv, (zmq_msg_t * msg_, void* s_, int flags_), (msg_, s_, flags_))
LAZY_ZMQ(nullptr, void*, zmq_msg_data, (zmq_msg_t * msg_), (msg_))
LAZY_ZMQ(0, size_t, zmq_msg_size, (const zmq_msg_t* msg_), (msg_))
LAZY_ZMQ(0, int, zmq_msg_more, (const zmq_msg_t* msg_), (msg_))
LAZY_ZMQ(-1, int, zmq_socket_monitor, (void* s_, const char* addr_, int events_), (s_, addr_, events_))
LAZY_ZMQ(ENOSYS, int, zmq_errno, (void), ())

// A text for every number, as libzmq's own: a caller prints it.
extern "C" const char* zmq_strerror(int errnum_) {
  static const auto real = reinterpret_cast<decltype(&::zmq_strerror)>(::lazy::symbol(kZmq, "zmq_strerror"));
  return real ? real(errnum_) : "libzmq cannot be loaded";
}
