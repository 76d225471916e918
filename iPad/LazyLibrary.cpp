#include "iPad/LazyLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/Log.h"

namespace lazy {

void* symbol(const char* soname, const char* name) {
  static std::mutex mutex;
  static std::map<std::string, void*> handles;  // null: tried and failed
  void* handle;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = handles.find(soname);
    if (it == handles.end()) {
      handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = dlerror();
        LOG_ERROR("cannot load %s: %s", soname, why ? why : "unknown error");
      }
      handles.emplace(soname, handle);
    } else {
      handle = it->second;
    }
  }
  if (!handle) return nullptr;
  void* found = dlsym(handle, name);
  if (!found) LOG_ERROR("cannot find %s in %s", name, soname);
  return found;
}

}  // namespace lazy
