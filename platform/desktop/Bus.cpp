/*
 * Finds a bus address, opens a private connection to it and makes blocking method calls over it.
 * An address function feeds connect(), whose connection serves call() until disconnect() releases
 * it. Failures come back as null with a text in `why`, which must not be null.
 */
#include "platform/desktop/Bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform::desktop::bus {

std::string sessionAddress() {
  // A variable that is set but empty counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  // The socket must really exist, so a session without a bus gives an empty address, which
  // connect() turns down at once.
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + socket;
}

std::string systemAddress() {
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address) return address;
  return "unix:path=/run/dbus/system_bus_socket";
}

DBusConnection* connect(const std::string& address, std::string* why) {
  if (address.empty()) {
    *why = "no bus address";
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  if (c && !dbus_bus_register(c, &error)) {
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(c);
    dbus_connection_unref(c);
    c = nullptr;
  }
  if (!c) {
    *why = dbus_error_is_set(&error) ? error.message : "unknown error";
    dbus_error_free(&error);
    return nullptr;
  }
  // Otherwise libdbus could end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  return c;
}

void disconnect(DBusConnection* connection) {
  if (!connection) return;
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

DBusMessage* call(DBusConnection* connection, DBusMessage* request, int timeoutMs, std::string* why,
                  std::string* errorName) {
  if (!request) {
    *why = "out of memory";
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, request, timeoutMs, &error);
  // The request is released whether or not a reply came, so the caller must not use it again. A
  // reply is the caller's to release.
  dbus_message_unref(request);
  if (!reply) {
    *why = dbus_error_is_set(&error) ? error.message : "no reply";
    // `errorName` is left as it was when the call succeeds, so a caller should pass it in empty.
    if (errorName && dbus_error_is_set(&error) && error.name) *errorName = error.name;
    dbus_error_free(&error);
  }
  return reply;
}

std::string validUtf8(const std::string& text) {
  if (dbus_validate_utf8(text.c_str(), nullptr)) return text;
  std::string plain;
  for (unsigned char c : text) plain += c < 0x80 ? char(c) : '?';
  return plain;
}

void appendString(DBusMessageIter* it, const std::string& text) {
  std::string valid = validUtf8(text);
  // libdbus wants the address of the pointer and copies the text, so `valid` may go when this
  // returns.
  const char* s = valid.c_str();
  dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s);
}

std::optional<double> variantDouble(DBusMessageIter* variant) {
  // The iterator must already be inside the variant; one still standing on the variant itself
  // gives nothing.
  switch (dbus_message_iter_get_arg_type(variant)) {
    case DBUS_TYPE_DOUBLE: {
      double d = 0;
      dbus_message_iter_get_basic(variant, &d);
      return d;
    }
    case DBUS_TYPE_UINT32: {
      dbus_uint32_t u = 0;
      dbus_message_iter_get_basic(variant, &u);
      return double(u);
    }
    case DBUS_TYPE_INT32: {
      dbus_int32_t i = 0;
      dbus_message_iter_get_basic(variant, &i);
      return double(i);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace platform::desktop::bus
