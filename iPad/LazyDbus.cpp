// The libdbus functions the desktop's notifications and location call
// (platform/desktop), loaded on first use instead of at process start (a
// window run's launch asks the bus whether a notification service is
// there): a headless run never needs them. Linked into the application
// only, as LazySdl.cpp. Without the library a call answers as on failure
// (no connection, FALSE, nothing), so no notification is raised.
//
// Threads: any.
#include <dbus/dbus.h>

#include "iPad/LazyLibrary.h"

namespace {
// Defines the libdbus calls under their own names, each forwarding to the real function or
// answering zero. A caller opens a private connection and registers it on the bus. It then sends
// messages built with the append iterators, or alternates dbus_connection_read_write with
// dbus_connection_pop_message and reads what arrives with the reading iterators. Without the
// library the first step already gives a null connection, which is where callers should stop. A
// private connection has to be closed before its last reference is dropped, and each message
// received or created needs its own unref.
constexpr const char* kDbus = "libdbus-1.so.3";
}  // namespace

// One fallback serves the whole list because zero is a failure or an end for each function here: a
// null pointer, FALSE, or for dbus_message_iter_get_arg_type the invalid type that ends a reading
// loop. A function for which zero means success would need LAZY_FUNCTION with its own value.
#define LAZY_DBUS(ret, name, params, args) LAZY_FUNCTION(kDbus, 0, ret, name, params, args)

// Has to run on a DBusError before it is passed to another call. Without the library nothing fills
// the struct in, and dbus_error_is_set answers FALSE although the call failed, so callers must
// judge by the null or FALSE result and not by the error alone.
LAZY_DBUS(void, dbus_error_init, (DBusError * error), (error))
LAZY_DBUS(void, dbus_error_free, (DBusError * error), (error))
LAZY_DBUS(dbus_bool_t, dbus_error_is_set, (const DBusError* error), (error))
LAZY_DBUS(dbus_bool_t, dbus_validate_utf8, (const char* text, DBusError* error), (text, error))
LAZY_DBUS(DBusConnection*, dbus_connection_open_private, (const char* address, DBusError* error), (address, error))
LAZY_DBUS(dbus_bool_t, dbus_bus_register, (DBusConnection * connection, DBusError* error), (connection, error))
LAZY_DBUS(void, dbus_bus_add_match, (DBusConnection * connection, const char* rule, DBusError* error),
          (connection, rule, error))
LAZY_DBUS(void, dbus_connection_set_exit_on_disconnect, (DBusConnection * connection, dbus_bool_t exit),
          (connection, exit))
LAZY_DBUS(void, dbus_connection_close, (DBusConnection * connection), (connection))
LAZY_DBUS(void, dbus_connection_unref, (DBusConnection * connection), (connection))
LAZY_DBUS(dbus_bool_t, dbus_connection_get_is_connected, (DBusConnection * connection), (connection))
LAZY_DBUS(dbus_bool_t, dbus_connection_get_unix_fd, (DBusConnection * connection, int* fd), (connection, fd))
LAZY_DBUS(dbus_bool_t, dbus_connection_read_write, (DBusConnection * connection, int timeoutMs),
          (connection, timeoutMs))
LAZY_DBUS(DBusMessage*, dbus_connection_pop_message, (DBusConnection * connection), (connection))
LAZY_DBUS(DBusMessage*, dbus_connection_send_with_reply_and_block,
          (DBusConnection * connection, DBusMessage* message, int timeoutMs, DBusError* error),
          (connection, message, timeoutMs, error))
LAZY_DBUS(DBusMessage*, dbus_message_new_method_call,
          (const char* destination, const char* path, const char* interface, const char* method),
          (destination, path, interface, method))
LAZY_DBUS(void, dbus_message_unref, (DBusMessage * message), (message))
LAZY_DBUS(const char*, dbus_message_get_path, (DBusMessage * message), (message))
LAZY_DBUS(dbus_bool_t, dbus_message_is_signal, (DBusMessage * message, const char* interface, const char* name),
          (message, interface, name))
LAZY_DBUS(void, dbus_message_iter_init_append, (DBusMessage * message, DBusMessageIter* iter), (message, iter))
LAZY_DBUS(dbus_bool_t, dbus_message_iter_append_basic, (DBusMessageIter * iter, int type, const void* value),
          (iter, type, value))
LAZY_DBUS(dbus_bool_t, dbus_message_iter_open_container,
          (DBusMessageIter * iter, int type, const char* signature, DBusMessageIter* sub), (iter, type, signature, sub))
LAZY_DBUS(dbus_bool_t, dbus_message_iter_close_container, (DBusMessageIter * iter, DBusMessageIter* sub), (iter, sub))
LAZY_DBUS(dbus_bool_t, dbus_message_iter_init, (DBusMessage * message, DBusMessageIter* iter), (message, iter))
LAZY_DBUS(int, dbus_message_iter_get_arg_type, (DBusMessageIter * iter), (iter))
LAZY_DBUS(void, dbus_message_iter_get_basic, (DBusMessageIter * iter, void* value), (iter, value))
LAZY_DBUS(void, dbus_message_iter_recurse, (DBusMessageIter * iter, DBusMessageIter* sub), (iter, sub))
LAZY_DBUS(dbus_bool_t, dbus_message_iter_next, (DBusMessageIter * iter), (iter))
