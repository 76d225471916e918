// The XMPP library (libstrophe, and with it libexpat, libssl and libcrypto),
// loaded on first use instead of at process start: the chat connection is
// made after the REGISTER. Linked into the application only, as
// LazyAvLibraries.cpp. Without the library no context or connection can be
// made (null, -1) and the failure is logged once.
//
// Threads: any.
#include <strophe.h>

#include "iPad/LazyLibrary.h"

namespace {
constexpr const char* kStrophe = "libstrophe.so.0";
}  // namespace

#define LAZY_XMPP(ret, name, params, args) LAZY_FUNCTION(kStrophe, -1, ret, name, params, args)

LAZY_XMPP(void, xmpp_initialize, (void), ())
LAZY_XMPP(xmpp_ctx_t*, xmpp_ctx_new, (const xmpp_mem_t* mem, const xmpp_log_t* log), (mem, log))
LAZY_XMPP(void, xmpp_ctx_free, (xmpp_ctx_t * ctx), (ctx))
LAZY_XMPP(void, xmpp_run_once, (xmpp_ctx_t * ctx, unsigned long timeout), (ctx, timeout))
LAZY_XMPP(xmpp_conn_t*, xmpp_conn_new, (xmpp_ctx_t * ctx), (ctx))
LAZY_XMPP(int, xmpp_conn_release, (xmpp_conn_t * conn), (conn))
// Without the library there is no connection: it counts as disconnected.
LAZY_FUNCTION(kStrophe, 1, int, xmpp_conn_is_disconnected, (xmpp_conn_t * conn), (conn))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_conn_is_secured, (xmpp_conn_t * conn), (conn))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_conn_is_connected, (xmpp_conn_t * conn), (conn))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_conn_send_queue_len, (const xmpp_conn_t* conn), (conn))
LAZY_XMPP(void, xmpp_conn_set_cafile, (xmpp_conn_t* const conn, const char* path), (conn, path))
LAZY_XMPP(void, xmpp_conn_set_certfail_handler, (xmpp_conn_t* const conn, xmpp_certfail_handler hndl), (conn, hndl))
LAZY_XMPP(int, xmpp_conn_set_flags, (xmpp_conn_t * conn, long flags), (conn, flags))
LAZY_XMPP(void, xmpp_conn_set_jid, (xmpp_conn_t * conn, const char* jid), (conn, jid))
LAZY_XMPP(void, xmpp_conn_set_pass, (xmpp_conn_t * conn, const char* pass), (conn, pass))
LAZY_XMPP(void, xmpp_conn_set_sockopt_callback, (xmpp_conn_t * conn, xmpp_sockopt_callback callback),
          (conn, callback))
LAZY_XMPP(int, xmpp_connect_client,
          (xmpp_conn_t * conn, const char* altdomain, unsigned short altport, xmpp_conn_handler callback,
           void* userdata),
          (conn, altdomain, altport, callback, userdata))
LAZY_XMPP(void, xmpp_disconnect, (xmpp_conn_t * conn), (conn))
LAZY_XMPP(void, xmpp_handler_add,
          (xmpp_conn_t * conn, xmpp_handler handler, const char* ns, const char* name, const char* type,
           void* userdata),
          (conn, handler, ns, name, type, userdata))
LAZY_XMPP(void, xmpp_send_raw, (xmpp_conn_t * conn, const char* data, size_t len), (conn, data, len))
// Handed to the library as the connection's socket-options callback, so
// only ever called once the library is loaded.
LAZY_XMPP(int, xmpp_sockopt_cb_keepalive, (xmpp_conn_t * conn, void* sock), (conn, sock))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_stanza_get_attribute_count, (xmpp_stanza_t * stanza), (stanza))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_stanza_get_attributes, (xmpp_stanza_t * stanza, const char** attr, int attrlen),
              (stanza, attr, attrlen))
LAZY_XMPP(xmpp_stanza_t*, xmpp_stanza_get_children, (xmpp_stanza_t * stanza), (stanza))
LAZY_XMPP(const char*, xmpp_stanza_get_name, (xmpp_stanza_t * stanza), (stanza))
LAZY_XMPP(const char*, xmpp_stanza_get_id, (xmpp_stanza_t * stanza), (stanza))
LAZY_XMPP(xmpp_stanza_t*, xmpp_stanza_get_next, (xmpp_stanza_t * stanza), (stanza))
LAZY_XMPP(const char*, xmpp_stanza_get_text_ptr, (xmpp_stanza_t * stanza), (stanza))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_stanza_is_tag, (xmpp_stanza_t * stanza), (stanza))
LAZY_FUNCTION(kStrophe, 0, int, xmpp_stanza_is_text, (xmpp_stanza_t * stanza), (stanza))
LAZY_XMPP(const char*, xmpp_tlscert_get_string, (const xmpp_tlscert_t* cert, xmpp_cert_element_t elmnt),
          (cert, elmnt))
