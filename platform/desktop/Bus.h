// Internal to platform/desktop: what the desktop's services on D-Bus share
// (libdbus): where the session and system buses are, a private connection
// to one, a method call that waits a bounded time, and the arguments these
// services pass.
//
// Threads: any; a connection is used by one thread at a time.
#pragma once

#include <dbus/dbus.h>

#include <optional>
#include <string>

namespace platform::desktop::bus {

// The session bus's address: the environment's, else the per-user bus of
// the runtime folder. Never an autolaunched one (that would start a bus
// daemon of our own behind the desktop's back). Empty when there is none.
std::string sessionAddress();
// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the standard one.
std::string systemAddress();

// A private connection to the bus at `address`, registered (it has a
// unique name); null with `why` when the bus cannot be reached.
DBusConnection* connect(const std::string& address, std::string* why);
// Closes and releases what connect() made.
void disconnect(DBusConnection* connection);

// Sends `request` (consumed) and waits at most `timeoutMs` for the reply;
// null with `why` on an error or no answer. `errorName`, when given, gets the
// error's D-Bus name ("org.freedesktop.DBus.Error.ServiceUnknown").
DBusMessage* call(DBusConnection* connection, DBusMessage* request, int timeoutMs, std::string* why,
                  std::string* errorName = nullptr);

// The bus refuses (and libdbus aborts on) text that is not UTF-8.
std::string validUtf8(const std::string& text);
void appendString(DBusMessageIter* it, const std::string& text);

// A variant holding a number (double, int32 or uint32) as a double; nothing
// for any other type.
std::optional<double> variantDouble(DBusMessageIter* variant);

}  // namespace platform::desktop::bus
