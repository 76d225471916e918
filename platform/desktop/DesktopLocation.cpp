/*
 * Gets one position from GeoClue over D-Bus without blocking the main thread. locate starts a
 * thread that runs askBus on the session bus and, if that gives no fix and sets absent, on the
 * system bus; askBus uses Asking for the single calls. The result is posted to the main run loop,
 * where the request is joined and cleared. A Request shared by the owner, the thread and the
 * posted closure carries the stop flag that ends the work early.
 */
#include "platform/desktop/DesktopLocation.h"

#include <atomic>
#include <thread>
#include <utility>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/desktop/Bus.h"

namespace platform::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManager = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClient = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocation = "org.freedesktop.GeoClue2.Location";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The service's "exact" accuracy level: the person asked for where they are.
constexpr dbus_uint32_t kAccuracyExact = 8;
// A service that does not answer a call within this long is taken as absent;
// also how long a stopping request may still take.
constexpr int kCallTimeoutMs = 3000;
// The longest single wait for a signal, and so the delay before awaitLocation notices a stop or
// the deadline.
constexpr int kPollMs = 100;

// Only these two errors mean that nobody holds the name. With any other error makeClient clears
// absent, and locate does not go on to the system bus.
bool unknownService(const std::string& errorName) {
  return errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// One request's work on one bus.
class Asking {
 public:
  // Both are borrowed: askBus disconnects the connection after its last use, and the stop flag
  // lives in the Request that the thread's closure holds.
  Asking(DBusConnection* c, const std::atomic<bool>& stop) : c_(c), stop_(stop) {}

  // The client's object path; empty with `why` (and `absent` when the bus has
  // no such service).
  std::string makeClient(bool* absent, std::string* why) {
    std::string errorName;
    DBusMessage* reply =
        bus::call(c_, dbus_message_new_method_call(kService, kManagerPath, kManager, "GetClient"), kCallTimeoutMs,
                  why, &errorName);
    if (!reply) {
      *absent = unknownService(errorName);
      return {};
    }
    const char* path = nullptr;
    DBusMessageIter it;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH)
      dbus_message_iter_get_basic(&it, &path);
    // The path points into the reply's memory, so it is copied before the reply is released.
    std::string client = path ? path : "";
    dbus_message_unref(reply);
    if (client.empty()) *why = "the location service gave no client";
    return client;
  }

  // Type and signature must describe the same D-Bus type, and T its C form: DBUS_TYPE_STRING with
  // "s" and a const char*, DBUS_TYPE_UINT32 with "u" and a dbus_uint32_t. libdbus reads the value
  // through its address, which for a string is the address of the pointer.
  template <class T>
  bool setProperty(const std::string& object, const char* name, int type, const char* signature, T value,
                   std::string* why) {
    DBusMessage* request = dbus_message_new_method_call(kService, object.c_str(), kProperties, "Set");
    DBusMessageIter it, variant;
    dbus_message_iter_init_append(request, &it);
    // Set takes the interface, the property's name and the value wrapped in a variant, in this
    // order.
    bus::appendString(&it, kClient);
    bus::appendString(&it, name);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, &value);
    dbus_message_iter_close_container(&it, &variant);
    DBusMessage* reply = bus::call(c_, request, kCallTimeoutMs, why);
    // The reply carries nothing of use; its arrival alone means success.
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  }

  bool callClient(const std::string& client, const char* method, std::string* why) {
    DBusMessage* reply =
        bus::call(c_, dbus_message_new_method_call(kService, client.c_str(), kClient, method), kCallTimeoutMs, why);
    if (reply) dbus_message_unref(reply);
    return reply != nullptr;
  }

  // The path of the location object the client reports first, waiting for
  // its LocationUpdated signal until `deadline`; empty when none came.
  std::string awaitLocation(const std::string& client, std::chrono::steady_clock::time_point deadline) {
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      // Returns after at most kPollMs, or with false once the connection is lost, when no signal
      // can come any more.
      if (!dbus_connection_read_write(c_, kPollMs)) return {};
      while (DBusMessage* m = dbus_connection_pop_message(c_)) {
        std::string found;
        const char* path = dbus_message_get_path(m);
        // The path check keeps out signals meant for another client object. Messages that do not
        // match are dropped.
        if (dbus_message_is_signal(m, kClient, "LocationUpdated") && path && client == path) {
          DBusMessageIter it;
          const char* newer = nullptr;
          // The signal carries the old location's path and then the new one; the step to the next
          // argument skips the old.
          if (dbus_message_iter_init(m, &it) && dbus_message_iter_next(&it) &&
              dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_OBJECT_PATH)
            dbus_message_iter_get_basic(&it, &newer);
          // D-Bus has no null path, so "/" stands for no location, and the wait goes on.
          if (newer && std::string(newer) != "/") found = newer;
        }
        dbus_message_unref(m);
        if (!found.empty()) return found;
      }
    }
    return {};
  }

  std::optional<DesktopLocation::Fix> readLocation(const std::string& object, std::string* why) {
    // GetAll brings the coordinates and the accuracy in one round trip, so they come from the same
    // answer.
    DBusMessage* request = dbus_message_new_method_call(kService, object.c_str(), kProperties, "GetAll");
    DBusMessageIter it;
    dbus_message_iter_init_append(request, &it);
    bus::appendString(&it, kLocation);
    DBusMessage* reply = bus::call(c_, request, kCallTimeoutMs, why);
    if (!reply) return std::nullopt;
    // Optionals tell a missing property from a real 0, which is a valid latitude on the equator.
    std::optional<double> latitude, longitude, accuracy;
    DBusMessageIter r, dict;
    if (dbus_message_iter_init(reply, &r) && dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&r, &dict);
      // The iterator's type turns invalid past the last entry, which ends the loop; an empty
      // dictionary never enters it.
      while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&entry, &key);
        if (key && dbus_message_iter_next(&entry) && dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
          dbus_message_iter_recurse(&entry, &variant);
          std::string name = key;
          if (name == "Latitude") latitude = bus::variantDouble(&variant);
          if (name == "Longitude") longitude = bus::variantDouble(&variant);
          if (name == "Accuracy") accuracy = bus::variantDouble(&variant);
        }
        dbus_message_iter_next(&dict);
      }
    }
    dbus_message_unref(reply);
    if (!latitude || !longitude) {
      *why = "the location service's position has no latitude or longitude";
      return std::nullopt;
    }
    // An accuracy of 0 can mean that the service gave none, so it is no promise of an exact
    // position.
    return DesktopLocation::Fix{*latitude, *longitude, accuracy.value_or(0)};
  }

 private:
  DBusConnection* c_;
  const std::atomic<bool>& stop_;
};

// The position from the service on the bus at `address`. `absent` tells the
// caller to look on another bus.
std::optional<DesktopLocation::Fix> askBus(const std::string& address, const std::string& desktopId,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::atomic<bool>& stop, bool* absent, std::string* why) {
  *absent = true;
  // When the connection fails absent is still true, so a bus that cannot be reached is treated
  // like one without the service.
  DBusConnection* c = bus::connect(address, why);
  if (!c) return std::nullopt;
  Asking asking(c, stop);
  std::optional<DesktopLocation::Fix> fix;
  std::string client = asking.makeClient(absent, why);
  if (!client.empty()) {
    std::string rule =
        std::string("type='signal',interface='") + kClient + "',member='LocationUpdated',path='" + client + "'";
    // The match is added before Start so that a quick first LocationUpdated is not missed. With a
    // null error argument libdbus does not wait for the bus to confirm the rule.
    dbus_bus_add_match(c, rule.c_str(), nullptr);
    // The properties have to be in place before Start, as the service checks who is asking at that
    // point. The first step that fails skips the rest.
    if (asking.setProperty(client, "DesktopId", DBUS_TYPE_STRING, "s", desktopId.c_str(), why) &&
        asking.setProperty(client, "RequestedAccuracyLevel", DBUS_TYPE_UINT32, "u", kAccuracyExact, why) &&
        asking.callClient(client, "Start", why)) {
      std::string object = asking.awaitLocation(client, deadline);
      if (!object.empty())
        fix = asking.readLocation(object, why);
      else if (!stop)
        *why = "the location service found no position in time";
      // Stop is sent whether or not a position came. Its error goes to a string of its own so that
      // it cannot replace the reason in why.
      std::string ignored;
      asking.callClient(client, "Stop", &ignored);
    }
  }
  bus::disconnect(c);
  return fix;
}

}  // namespace

// Held by shared pointer because the posted closure may still be waiting in the run loop after the
// DesktopLocation is gone; it can then still read stop.
struct DesktopLocation::Request {
  std::atomic<bool> stop{false};
  std::thread thread;
};

DesktopLocation::DesktopLocation(std::string desktopId, std::chrono::milliseconds bound)
    : desktopId_(std::move(desktopId)), bound_(bound) {}

DesktopLocation::~DesktopLocation() {
  if (!running_) return;
  // Set before the join so the thread can leave its wait. The flag is read between polls and
  // between the two buses, not inside a bus call, so the join also waits for calls under way. The
  // closure already posted sees it and leaves the destroyed object alone.
  running_->stop = true;
  if (running_->thread.joinable()) running_->thread.join();
}

bool DesktopLocation::locate(Done done) {
  // One request at a time: running_ stays set until the posted closure has run on the main loop,
  // not just until the thread is finished.
  if (running_) return false;
  auto request = std::make_shared<Request>();
  running_ = request;
  // One deadline serves both buses: with the default 20 s, a wait of 5 s on the session bus leaves
  // 15 s for the system bus. It bounds the wait for the signal; the calls have their own timeout.
  const auto deadline = std::chrono::steady_clock::now() + bound_;
  // The thread works on copies and on the shared request; `this` is only passed on to the closure
  // that runs on the main loop.
  request->thread = std::thread([this, request, done = std::move(done), id = desktopId_, deadline] {
    std::string why;
    bool absent = true;
    std::optional<Fix> fix = askBus(bus::sessionAddress(), id, deadline, request->stop, &absent, &why);
    if (!fix && absent && !request->stop) {
      // Kept apart so that the system bus's reason replaces the first one only when absent came
      // back false.
      std::string onSystem;
      fix = askBus(bus::systemAddress(), id, deadline, request->stop, &absent, &onSystem);
      if (!fix && !absent) why = onSystem;
    }
    if (!fix && absent)
      why = "this desktop has no location service (GeoClue is running on neither the session nor the system bus)";
    if (fix)
      platform::log::linef("desktop: position %.6f,%.6f within %.0f m", fix->latitude, fix->longitude, fix->accuracy);
    else if (!request->stop)
      platform::log::linef("desktop: no position: %s", why.c_str());
    platform::RunLoop::main().post([this, request, done, fix, why] {
      // Ended meanwhile: the owner is gone or going.
      if (request->stop) return;
      // Posting is the thread's last step, so this join is short. It has to happen before the
      // Request goes, since destroying a joinable std::thread ends the process.
      if (request->thread.joinable()) request->thread.join();
      // Cleared before done is called, so done may start a new request with locate.
      if (running_ == request) running_.reset();
      if (done) done(fix, why);
    });
  });
  return true;
}

}  // namespace platform::desktop
