/*
 * Sends notifications and receives clicks on them through one worker thread that alone uses the
 * D-Bus connection. Public calls queue a job and write a byte to a pipe; the worker's loop sleeps
 * in poll on that pipe and on the bus socket, runs the jobs, then handles the incoming signals.
 * notify records the service's id with the caller's tag, and handle looks the tag up again when a
 * click arrives and posts it to the main run loop. The destructor sets the stop flag, wakes the
 * worker and joins it before the shared state goes.
 */
#include "platform/desktop/DesktopNotifications.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/desktop/Bus.h"

namespace platform::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// notify sends this key and handle compares against it, so both must use the same one. Services
// commonly invoke "default" when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";
// A service that does not answer within this long is taken as absent.
constexpr int kCallTimeoutMs = 2000;
constexpr uint8_t kNormalUrgency = 1;

// For services that read the body as markup: the text shows as written.
std::string escapedMarkup(const std::string& text) {
  // Each input character is looked at once and the output is not scanned again, so the ampersands
  // added here are not escaped a second time. "a<b" becomes "a&lt;b".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

using bus::appendString;
using bus::validUtf8;

// Appends one key and variant pair to an open "{sv}" array. The signature must match the type, and
// the inner container has to be closed before the outer one.
template <class T>
void appendHint(DBusMessageIter* dict, const char* key, int type, const char* signature, T value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
  dbus_message_iter_append_basic(&variant, type, &value);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

}  // namespace

struct DesktopNotifications::Worker {
  std::string appName;
  std::function<void(uint64_t)> opened;

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  bool stopping = false;                   // guarded by mutex
  // Read end, then write end. -1 marks an end that was not made, which the destructors skip.
  int wake[2] = {-1, -1};
  std::thread thread;

  // The worker's own.
  DBusConnection* connection = nullptr;
  // Never reset, so there is one attempt in the worker's life: neither a failed connection nor one
  // lost later is tried again.
  bool connectTried = false;
  // Asked once on connecting and used for every body after that.
  bool markupBody = false;
  // Used on the worker thread only, hence no lock. An entry stays until the service reports its
  // notification closed.
  std::map<uint32_t, uint64_t> shown;  // the service's id -> the caller's tag

  // Runs once the thread is joined or was never started. A private connection must be closed
  // before its last reference is dropped.
  ~Worker() {
    if (connection) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The job is dropped unrun. For serviceAvailable this destroys the promise, which the
      // waiting caller sees as a future_error.
      if (stopping) return;
      jobs.push_back(std::move(job));
    }
    // Written after the job is queued, so the worker finds the job when it wakes. The byte's value
    // has no meaning.
    char byte = 1;
    // The result can be ignored: the pipe does not block, and a write that fails because it is
    // full means unread bytes are there to wake the worker anyway.
    [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
  }

  // Connects on first use; false (logged once) when there is no bus.
  bool connect() {
    if (connection) return true;
    if (connectTried) return false;
    connectTried = true;
    std::string address = bus::sessionAddress();
    if (address.empty()) {
      platform::log::line("desktop: no session bus (DBUS_SESSION_BUS_ADDRESS unset): no desktop notifications");
      return false;
    }
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the process, so the worker
    // may close it.
    DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
    // A connection opened by address has to register with the bus before it can send other
    // messages.
    if (c && !dbus_bus_register(c, &error)) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
      c = nullptr;
    }
    if (!c) {
      platform::log::linef("desktop: cannot reach the session bus (%s): no desktop notifications",
                           dbus_error_is_set(&error) ? error.message : "unknown error");
      dbus_error_free(&error);
      return false;
    }
    // libdbus must not end the process when the bus goes away; run notices the loss and carries on
    // without it.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    std::string rule =
        std::string("type='signal',sender='") + kService + "',interface='" + kInterface + "',path='" + kPath + "'";
    // Given an error to fill, this call waits for the bus's answer. A refusal is only logged:
    // notifications still show, but their clicks may not come back.
    dbus_bus_add_match(c, rule.c_str(), &error);
    if (dbus_error_is_set(&error)) {
      platform::log::linef("desktop: notification signals not available (%s)", error.message);
      dbus_error_free(&error);
    }
    // Set before hasCapability, which sends its question through this member.
    connection = c;
    markupBody = hasCapability("body-markup");
    return true;
  }

  // Takes over the request and releases it; a non-null reply is the caller's to release. It blocks
  // the worker for up to kCallTimeoutMs, and signals that arrive meanwhile are queued for run.
  DBusMessage* call(DBusMessage* request) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, request, kCallTimeoutMs, &error);
    dbus_message_unref(request);
    if (!reply) {
      platform::log::linef("desktop: the notification service did not answer (%s)",
                           dbus_error_is_set(&error) ? error.message : "no reply");
      dbus_error_free(&error);
    }
    return reply;
  }

  bool hasCapability(const std::string& capability) {
    DBusMessage* reply = call(dbus_message_new_method_call(kService, kPath, kInterface, "GetCapabilities"));
    // No answer counts as not having the capability, so bodies are then sent unescaped.
    if (!reply) return false;
    bool found = false;
    DBusMessageIter it, list;
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
      dbus_message_iter_recurse(&it, &list);
      while (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&list, &name);
        if (name && capability == name) found = true;
        dbus_message_iter_next(&list);
      }
    }
    dbus_message_unref(reply);
    return found;
  }

  bool nameHasOwner() {
    if (!connect()) return false;
    // The question goes to the bus itself, which knows who holds the name, not to the notification
    // service.
    DBusMessage* request = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner");
    DBusMessageIter it;
    dbus_message_iter_init_append(request, &it);
    appendString(&it, kService);
    DBusMessage* reply = call(request);
    if (!reply) return false;
    // libdbus writes a 32-bit value for a boolean, so a C++ bool would be too small to receive it.
    dbus_bool_t owned = FALSE;
    DBusMessageIter r;
    if (dbus_message_iter_init(reply, &r) && dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_BOOLEAN)
      dbus_message_iter_get_basic(&r, &owned);
    dbus_message_unref(reply);
    return owned;
  }

  void notify(const DesktopNotice& notice) {
    if (!connect()) return;
    DBusMessage* request = dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
    DBusMessageIter it, actions, hints;
    dbus_message_iter_init_append(request, &it);
    // Notify's arguments go by position: application, replaced id, icon, summary, body, actions,
    // hints, timeout. The appends below must keep this order.
    appendString(&it, appName);
    // 0 asks for a new notification; another id would replace the one already shown under it.
    dbus_uint32_t replaces = 0;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces);
    appendString(&it, notice.iconPath);
    appendString(&it, notice.summary);
    appendString(&it, markupBody ? escapedMarkup(notice.body) : notice.body);
    // Actions are a flat list of pairs, a key followed by its label, so entries must be added two
    // at a time.
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &actions);
    appendString(&actions, kDefaultAction);
    appendString(&actions, "Open");
    dbus_message_iter_close_container(&it, &actions);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints);
    if (!notice.desktopEntry.empty()) {
      // Kept in a local because the hint takes a pointer into it.
      std::string entry = validUtf8(notice.desktopEntry);
      appendHint(&hints, "desktop-entry", DBUS_TYPE_STRING, "s", entry.c_str());
    }
    appendHint(&hints, "urgency", DBUS_TYPE_BYTE, "y", kNormalUrgency);
    dbus_message_iter_close_container(&it, &hints);
    dbus_int32_t timeout = -1;  // the service's own
    dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &timeout);
    DBusMessage* reply = call(request);
    if (!reply) return;
    dbus_uint32_t id = 0;
    DBusMessageIter r;
    if (dbus_message_iter_init(reply, &r) && dbus_message_iter_get_arg_type(&r) == DBUS_TYPE_UINT32)
      dbus_message_iter_get_basic(&r, &id);
    dbus_message_unref(reply);
    // If the service answers 7 for a notice with tag 42, a later ActionInvoked for 7 hands 42 to
    // the opened handler. An id of 0 means no usable answer and is not stored.
    if (id != 0) shown[id] = notice.tag;
  }

  void handle(DBusMessage* message) {
    DBusMessageIter it;
    dbus_uint32_t id = 0;
    // Both signals of interest start with the notification's id. Other messages on the connection,
    // such as the bus's own with a string first, end here.
    if (!dbus_message_iter_init(message, &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32) return;
    dbus_message_iter_get_basic(&it, &id);
    auto known = shown.find(id);
    if (known == shown.end()) return;  // another program's
    if (dbus_message_is_signal(message, kInterface, "NotificationClosed")) {
      // The id is forgotten, so an action reported after the close is ignored.
      shown.erase(known);
    } else if (dbus_message_is_signal(message, kInterface, "ActionInvoked")) {
      const char* key = nullptr;
      if (!dbus_message_iter_next(&it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING) return;
      dbus_message_iter_get_basic(&it, &key);
      if (!key || std::string(key) != kDefaultAction) return;
      // Tag and callback are copied so that the posted closure does not need the Worker, which may
      // be gone by the time it runs.
      uint64_t tag = known->second;
      auto callback = opened;
      platform::RunLoop::main().post([callback, tag] {
        if (callback) callback(tag);
      });
    }
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> now;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Jobs still in the queue are not run once stopping is set.
        if (stopping) return;
        // The whole queue is taken under the lock and run without it, so post never waits behind a
        // bus call. Jobs run in the order they were queued.
        now.swap(jobs);
      }
      for (auto& job : now) job();
      int busFd = -1;
      if (connection) {
        // A timeout of 0 only moves what is ready. The queue must be emptied before poll: a signal
        // already read during a job's blocking call no longer makes the socket readable, and would
        // otherwise sit there until something else woke the worker.
        dbus_connection_read_write(connection, 0);
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
          handle(message);
          dbus_message_unref(message);
        }
        if (!dbus_connection_get_is_connected(connection)) {
          platform::log::line("desktop: the session bus went away: no more desktop notifications");
          dbus_connection_close(connection);
          dbus_connection_unref(connection);
          // From here connect returns false, because connectTried stays set, and later notices are
          // dropped.
          connection = nullptr;
        } else if (!dbus_connection_get_unix_fd(connection, &busFd)) {
          busFd = -1;
        }
      }
      pollfd fds[2] = {{wake[0], POLLIN, 0}, {busFd, POLLIN, 0}};
      // Without a bus only the pipe is watched. There is no timeout, so new work has to come with
      // a byte in the pipe. An interrupted poll simply goes round again.
      if (poll(fds, busFd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        // Takes up to 64 wake-ups at once. If more are waiting, the pipe stays readable and the
        // next poll returns at once; an extra round with no jobs does no harm.
        char buffer[64];
        [[maybe_unused]] ssize_t n = read(wake[0], buffer, sizeof buffer);
      }
    }
  }
};

DesktopNotifications::DesktopNotifications(std::string appName, std::function<void(uint64_t)> opened)
    : worker_(std::make_shared<Worker>()) {
  worker_->appName = std::move(appName);
  worker_->opened = std::move(opened);
  // Non-blocking, so neither a caller's write nor the worker's read can hang; close-on-exec, so
  // programs started by this process do not inherit the ends.
  if (pipe2(worker_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    platform::log::line("desktop: cannot make the notifications' wake-up pipe: no desktop notifications");
    return;
  }
  // A plain pointer is enough because the destructor joins the thread before it lets go of the
  // Worker.
  worker_->thread = std::thread([w = worker_.get()] { w->run(); });
}

DesktopNotifications::~DesktopNotifications() {
  {
    std::lock_guard<std::mutex> lock(worker_->mutex);
    // Set under the lock, so a post that runs at the same time either queues before it or sees it
    // and drops its job.
    worker_->stopping = true;
  }
  // Without this byte the worker could stay in poll for good and the join below would not return.
  char byte = 1;
  if (worker_->wake[1] >= 0) [[maybe_unused]]
    ssize_t n = write(worker_->wake[1], &byte, 1);
  // Waits for the jobs the worker has already taken, including their bus calls.
  if (worker_->thread.joinable()) worker_->thread.join();
}

void DesktopNotifications::show(const DesktopNotice& notice) {
  // No thread means the pipe could not be made; the notice is dropped.
  if (!worker_->thread.joinable()) return;
  worker_->post([w = worker_.get(), notice] { w->notify(notice); });
}

bool DesktopNotifications::serviceAvailable() {
  if (!worker_->thread.joinable()) return false;
  // Shared because std::function needs a copyable job, and because the job may still set the
  // answer after this call has given up waiting.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answer->get_future();
  worker_->post([w = worker_.get(), answer] { answer->set_value(w->nameHasOwner()); });
  // 2 * 2000 + 500 = 4500 ms: one timeout for GetCapabilities on first connecting, one for
  // NameHasOwner, and a margin. Jobs queued earlier use up the same time, so false can also mean
  // that the worker was busy.
  if (result.wait_for(std::chrono::milliseconds(2 * kCallTimeoutMs + 500)) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {  // dropped: the worker is stopping
    return false;
  }
}

}  // namespace platform::desktop
