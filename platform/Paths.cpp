#include "platform/Paths.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/Files.h"

#ifndef ITULVEX_SOURCE_DIR
#define ITULVEX_SOURCE_DIR "."
#endif

namespace platform::paths {

namespace fs = std::filesystem;

namespace {

struct Roots {
  std::mutex mutex;
  std::optional<fs::path> home;
  std::optional<fs::path> resources;
};

Roots& roots() {
  static Roots r;
  return r;
}

fs::path defaultHome() {
  if (const char* h = std::getenv("ITULVEX_HOME"); h && *h) return h;
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local/share/itulvex";
  return fs::temp_directory_path() / "itulvex";
}

}  // namespace

fs::path home() {
  Roots& r = roots();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.home ? *r.home : defaultHome();
}

namespace {

// The folders are made on first use, the home and everything the
// application makes in it for the user only (chats, attachments and
// settings live there); a failure shows up later as the error of whatever
// opens a file there.
fs::path ensured(fs::path p) {
  fs::path h = home();
  std::error_code ec;
  fs::create_directories(h.parent_path(), ec);
  files::createPrivateFolders(h);
  files::createPrivateFolders(p);
  return p;
}

}  // namespace

fs::path documents() { return ensured(home() / "Documents"); }
fs::path library() { return ensured(home() / "Library"); }
fs::path caches() { return ensured(home() / "Library" / "Caches"); }
fs::path temporary() { return ensured(home() / "tmp"); }

fs::path resources() {
  Roots& r = roots();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.resources) return *r.resources;
  if (const char* p = std::getenv("ITULVEX_RESOURCES"); p && *p) return p;
  return fs::path(ITULVEX_SOURCE_DIR) / "resources";
}

void setHome(const fs::path& home) {
  Roots& r = roots();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.home = home;
}

void setResources(const fs::path& resources) {
  Roots& r = roots();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.resources = resources;
}

void reset() {
  Roots& r = roots();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.home.reset();
  r.resources.reset();
}

}  // namespace platform::paths
