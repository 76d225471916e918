/*
 * Runs a private D-Bus session bus for a test and plays the desktop on it: a notification server,
 * a location service when a position is given, and a default browser that writes down its
 * addresses. start() lays out the files, launches dbus-daemon, claims the bus names, then hands
 * the connection to one thread, which answers calls in handle(). The test's accessors never touch
 * that connection. They share notices, clicks and the start count with the thread under one mutex,
 * and a click is queued for the thread to send. Browser openings come back through a text file
 * instead.
 */
#include "tests/support/DesktopBus.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kGeoClue = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Location/1";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";

// A file that is missing or can't be opened reads as an empty string, which handedAddresses()
// relies on before the first opening.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves the iterator where it is, so callers step on themselves. An argument of another type, or
// none at all, gives an empty string.
std::string stringArg(DBusMessageIter* it) {
  const char* s = nullptr;
  if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &s);
  return s ? s : "";
}

// libdbus wants the address of the pointer for a string, hence &s on the local copy of the
// parameter.
void appendString(DBusMessageIter* it, const char* s) { dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &s); }

// Builds one {sv} entry. A container must be closed before its parent is used again, so the
// variant is closed first and the entry after it.
void appendDoubleEntry(DBusMessageIter* dict, const char* key, double value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  appendString(&entry, key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "d", &variant);
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

}  // namespace

// The connection belongs to start() until the thread begins, to the thread while it runs, and to
// the destructor after the join, so it needs no lock. The position is set before the thread starts
// and only read afterwards.
struct DesktopBus::Service {
  std::optional<Position> position;
  DBusConnection* connection = nullptr;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::unique_ptr<stacktest::ProcessPeer> daemon;

  mutable std::mutex mutex;
  std::vector<Notice> notices;          // guarded by mutex
  std::vector<uint32_t> clicks;         // to send; guarded by mutex
  int locationStarts = 0;               // guarded by mutex
  uint32_t nextId = 1;                  // the thread's

  // The join comes first because run() uses the connection; it can wait about 50 ms, the length of
  // one blocking read. A private connection must be closed before its last reference is dropped.
  // The daemon member is destroyed only after this body, so it outlasts the connection.
  ~Service() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
  }

  // With no fill the answer is an empty return, enough for calls that only need acknowledging.
  // Sending merely queues the message with a reference of its own, so ours is dropped at once.
  void reply(DBusMessage* call, const std::function<void(DBusMessageIter*)>& fill = {}) {
    DBusMessage* r = dbus_message_new_method_return(call);
    if (fill) {
      DBusMessageIter it;
      dbus_message_iter_init_append(r, &it);
      fill(&it);
    }
    dbus_connection_send(connection, r, nullptr);
    dbus_message_unref(r);
  }

  void signal(const char* path, const char* interface, const char* name,
              const std::function<void(DBusMessageIter*)>& fill) {
    DBusMessage* s = dbus_message_new_signal(path, interface, name);
    DBusMessageIter it;
    dbus_message_iter_init_append(s, &it);
    fill(&it);
    dbus_connection_send(connection, s, nullptr);
    dbus_message_unref(s);
  }

  // Reads the arguments by position, so each step forward matters. The replaces id is skipped: a
  // replacing call is recorded as a further notice with a new id.
  void notify(DBusMessage* call) {
    Notice n;
    DBusMessageIter it;
    dbus_message_iter_init(call, &it);
    n.app = stringArg(&it);
    dbus_message_iter_next(&it);  // replaces id
    dbus_message_iter_next(&it);  // icon
    dbus_message_iter_next(&it);
    n.summary = stringArg(&it);
    dbus_message_iter_next(&it);
    n.body = stringArg(&it);
    dbus_message_iter_next(&it);
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      DBusMessageIter actions;
      dbus_message_iter_recurse(&it, &actions);
      // Actions come as key and label in turn, so only even places are keys. In {"open",
      // "default", "default", "Show"} the match is at place 2; the label at place 1 doesn't count.
      for (int i = 0; dbus_message_iter_get_arg_type(&actions) == DBUS_TYPE_STRING; ++i) {
        if (i % 2 == 0 && stringArg(&actions) == "default") n.hasAction = true;
        dbus_message_iter_next(&actions);
      }
    }
    n.id = nextId++;
    {
      // Recorded before the reply is sent, so a caller that has its id can already be found in
      // notices().
      std::lock_guard<std::mutex> lock(mutex);
      notices.push_back(n);
    }
    dbus_uint32_t id = n.id;
    reply(call, [&](DBusMessageIter* r) { dbus_message_iter_append_basic(r, DBUS_TYPE_UINT32, &id); });
  }

  // Needs a position; handle() checks for one before calling.
  void locationProperties(DBusMessage* call) {
    reply(call, [&](DBusMessageIter* r) {
      DBusMessageIter dict;
      dbus_message_iter_open_container(r, DBUS_TYPE_ARRAY, "{sv}", &dict);
      appendDoubleEntry(&dict, "Latitude", position->latitude);
      appendDoubleEntry(&dict, "Longitude", position->longitude);
      appendDoubleEntry(&dict, "Accuracy", 25);
      dbus_message_iter_close_container(r, &dict);
    });
  }

  // Chooses by object path and member alone; the interface isn't looked at. Signals and replies
  // from the bus are dropped here, since only method calls expect an answer.
  void handle(DBusMessage* m) {
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) return;
    const std::string path = dbus_message_get_path(m) ? dbus_message_get_path(m) : "";
    const std::string member = dbus_message_get_member(m) ? dbus_message_get_member(m) : "";
    if (path == kNotificationsPath) {
      if (member == "Notify") return notify(m);
      if (member == "GetCapabilities")
        return reply(m, [](DBusMessageIter* r) {
          DBusMessageIter list;
          dbus_message_iter_open_container(r, DBUS_TYPE_ARRAY, "s", &list);
          appendString(&list, "body");
          appendString(&list, "actions");
          dbus_message_iter_close_container(r, &list);
        });
      if (member == "GetServerInformation")
        return reply(m, [](DBusMessageIter* r) {
          for (const char* s : {"journey", "itulvex", "1", "1.2"}) appendString(r, s);
        });
      if (member == "CloseNotification") return reply(m);
    }
    // Both members give the same client path, so every caller shares one client object.
    if (position && path == kManagerPath && (member == "GetClient" || member == "CreateClient"))
      return reply(m, [](DBusMessageIter* r) {
        const char* client = kClientPath;
        dbus_message_iter_append_basic(r, DBUS_TYPE_OBJECT_PATH, &client);
      });
    if (position && path == kClientPath) {
      if (member == "Set" || member == "Stop") return reply(m);
      if (member == "Start") {
        // The reply is queued before the signal on the same connection, so the caller sees Start
        // return before LocationUpdated. The count rises in between, so it already includes this
        // start when the signal arrives.
        reply(m);
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++locationStarts;
        }
        return signal(kClientPath, kClient, "LocationUpdated", [](DBusMessageIter* s) {
          const char* old = "/";
          const char* now = kLocationPath;
          dbus_message_iter_append_basic(s, DBUS_TYPE_OBJECT_PATH, &old);
          dbus_message_iter_append_basic(s, DBUS_TYPE_OBJECT_PATH, &now);
        });
      }
    }
    if (position && path == kLocationPath && member == "GetAll") return locationProperties(m);
    // Whatever wasn't matched gets an error, so the caller needn't wait for its timeout. Location
    // calls end here too when there is no position.
    DBusMessage* error = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, ("no " + member + " here").c_str());
    dbus_connection_send(connection, error, nullptr);
    dbus_message_unref(error);
  }

  void run() {
    while (!stop) {
      std::vector<uint32_t> now;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the whole queue in one swap, so the lock isn't held while the signals are built
        // and sent.
        now.swap(clicks);
      }
      for (uint32_t id : now) {
        signal(kNotificationsPath, kNotifications, "ActionInvoked", [&](DBusMessageIter* s) {
          dbus_uint32_t which = id;
          dbus_message_iter_append_basic(s, DBUS_TYPE_UINT32, &which);
          appendString(s, "default");
        });
        signal(kNotificationsPath, kNotifications, "NotificationClosed", [&](DBusMessageIter* s) {
          dbus_uint32_t which = id, reason = 2;  // dismissed by the person
          dbus_message_iter_append_basic(s, DBUS_TYPE_UINT32, &which);
          dbus_message_iter_append_basic(s, DBUS_TYPE_UINT32, &reason);
        });
      }
      // Sends what is queued and waits up to 50 ms for traffic, which bounds how late a stop or a
      // click is noticed. A false result means the connection is gone, and the thread ends.
      if (!dbus_connection_read_write(connection, 50)) return;
      // One read can bring several messages; all are handled before the next wait. Each popped
      // message is ours to release.
      while (DBusMessage* m = dbus_connection_pop_message(connection)) {
        handle(m);
        dbus_message_unref(m);
      }
    }
  }
};

// On failure returns null with the reason in `why`, which must not be null. Dropping the
// half-built bus cleans up through ~Service, which copes with a missing connection or thread.
std::unique_ptr<DesktopBus> DesktopBus::start(const std::string& folder, std::optional<Position> position,
                                              std::string* why) {
  std::unique_ptr<DesktopBus> bus(new DesktopBus);
  bus->folder_ = folder;
  // The folders come first, because an ofstream doesn't create them.
  std::filesystem::create_directories(folder + "/data/applications");
  std::filesystem::create_directories(folder + "/config");
  // The default browser: writes down what it is handed.
  const std::string handler = folder + "/browser.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << folder << "/handed.txt\n";
  chmod(handler.c_str(), 0755);
  std::ofstream(folder + "/data/applications/journey-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Journey Browser\nExec=" << handler
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(folder + "/config/mimeapps.list") << "[Default Applications]\n"
                                                     "x-scheme-handler/http=journey-browser.desktop\n"
                                                     "x-scheme-handler/https=journey-browser.desktop\n";

  // The folder must be short: Linux limits a Unix socket path to about 107 characters, "/bus"
  // included.
  bus->address_ = "unix:path=" + folder + "/bus";
  bus->service_ = std::make_unique<Service>();
  Service& s = *bus->service_;
  s.position = position;
  s.daemon = stacktest::ProcessPeer::start(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus->address_}, folder + "/bus.log", 900);
  if (!s.daemon ||
      !testsupport::waitFor([&] { return access((folder + "/bus").c_str(), F_OK) == 0; }, 20s, 20ms)) {
    *why = "dbus-daemon did not start: " + readFile(folder + "/bus.log");
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  s.connection = dbus_connection_open_private(bus->address_.c_str(), &error);
  if (s.connection && !dbus_bus_register(s.connection, &error)) {
    // Cleared after closing so that ~Service doesn't close it again; the check below then reports
    // a failed open and a failed registration alike.
    dbus_connection_close(s.connection);
    dbus_connection_unref(s.connection);
    s.connection = nullptr;
  }
  if (!s.connection) {
    *why = std::string("cannot reach the journey's bus: ") + (dbus_error_is_set(&error) ? error.message : "?");
    dbus_error_free(&error);
    return nullptr;
  }
  // With this flag on, libdbus may end the whole test process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(s.connection, FALSE);
  std::vector<const char*> names{kNotifications};
  if (position) names.push_back(kGeoClue);
  for (const char* name : names) {
    // Without queueing, a name that already has an owner is refused at once. That sets no error,
    // hence the "taken" text. The names are claimed before the thread starts, as this call waits
    // for its reply on the same connection.
    if (dbus_bus_request_name(s.connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      *why = std::string("cannot own ") + name + ": " + (dbus_error_is_set(&error) ? error.message : "taken");
      dbus_error_free(&error);
      return nullptr;
    }
  }
  s.thread = std::thread([&s] { s.run(); });
  return bus;
}

// Defaulted here, where Service is a complete type and can be destroyed.
DesktopBus::~DesktopBus() = default;

std::vector<std::string> DesktopBus::environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
          "XDG_DATA_HOME=" + folder_ + "/data",
          "XDG_DATA_DIRS=" + folder_ + "/data:/usr/share",
          "XDG_CONFIG_HOME=" + folder_ + "/config",
          // xdg-open's generic desktop: the defaults above, no browser
          // named by the environment.
          "XDG_CURRENT_DESKTOP=",
          "BROWSER="};
}

std::vector<DesktopBus::Notice> DesktopBus::notices() const {
  std::lock_guard<std::mutex> lock(service_->mutex);
  return service_->notices;
}

// Only queues the id, without checking that such a notice exists or has an action; run() sends the
// signals on its next round.
void DesktopBus::click(uint32_t id) {
  std::lock_guard<std::mutex> lock(service_->mutex);
  service_->clicks.push_back(id);
}

int DesktopBus::locationStarts() const {
  std::lock_guard<std::mutex> lock(service_->mutex);
  return service_->locationStarts;
}

// One entry per opening, oldest first: "a\nb\n" gives {a, b}, with no empty entry for the last
// newline.
std::vector<std::string> DesktopBus::handedAddresses() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(folder_ + "/handed.txt"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testsupport
