#include "iPad/LazyLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/Log.h"

namespace lazy {

namespace {
void* resolve(void* handle, const char* soname, const char* name) {
  void* found = dlsym(handle, name);
  if (!found) LOG_ERROR("cannot find %s in %s", name, soname);
  return found;
}
}  // namespace

void* symbol(const char* soname, const char* name) {
  static std::mutex mutex;
  static std::map<std::string, void*> handles;  // null: tried and failed
  bool known = false;
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = handles.find(soname);
    if (it != handles.end()) known = true, handle = it->second;
  }
  if (known) return handle ? resolve(handle, soname, name) : nullptr;
  // Loaded outside the lock: the library's constructors take locks of their
  // own (glib's type system), and a thread holding one of those may be
  // resolving a stub right now. dlopen is itself thread-safe and counted, so
  // two threads loading at once only take the handle twice.
  handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    LOG_ERROR("cannot load %s: %s", soname, why ? why : "unknown error");
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    handle = handles.emplace(soname, handle).first->second;
  }
  return handle ? resolve(handle, soname, name) : nullptr;
}

}  // namespace lazy
