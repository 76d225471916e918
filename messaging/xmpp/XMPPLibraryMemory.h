// libstrophe's allocations through one context, tracked so that what the
// library leaves behind can be freed (see the class).
#pragma once

#include <strophe.h>

#include <cstdlib>
#include <unordered_set>

// The blocks libstrophe takes through one context. Its SCRAM sign-in keeps
// its state until it handles the server's last SASL answer, and nothing else
// frees it: a connection that ends before that answer (an attempt that timed
// out, a server gone or frozen in the middle of a sign-in) leaves the state
// behind. Each connection has a context of its own; once both are released,
// whatever the library still holds through them is freed here. Worker only.
class XMPPLibraryMemory {
 public:
  XMPPLibraryMemory() : hooks_{&allocate, &release, &resize, this} {}
  ~XMPPLibraryMemory() { freeAll(); }
  XMPPLibraryMemory(const XMPPLibraryMemory&) = delete;
  XMPPLibraryMemory& operator=(const XMPPLibraryMemory&) = delete;

  const xmpp_mem_t* hooks() const { return &hooks_; }
  size_t blocks() const { return live_.size(); }
  // Only once the context and its connection are released.
  void freeAll() {
    for (void* p : live_) std::free(p);
    live_.clear();
  }

 private:
  static void* allocate(size_t size, void* userdata) {
    void* p = std::malloc(size);
    if (p) static_cast<XMPPLibraryMemory*>(userdata)->live_.insert(p);
    return p;
  }
  static void release(void* p, void* userdata) {
    if (!p) return;
    static_cast<XMPPLibraryMemory*>(userdata)->live_.erase(p);
    std::free(p);
  }
  static void* resize(void* p, size_t size, void* userdata) {
    if (!p) return allocate(size, userdata);
    auto& live = static_cast<XMPPLibraryMemory*>(userdata)->live_;
    void* q = std::realloc(p, size);
    // realloc to 0 bytes frees; a failed one leaves the block as it was.
    if (q || size == 0) live.erase(p);
    if (q) live.insert(q);
    return q;
  }

  std::unordered_set<void*> live_;
  xmpp_mem_t hooks_;
};
