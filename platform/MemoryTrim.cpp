#include "platform/MemoryTrim.h"

#include <malloc.h>

#include "platform/Log.h"
#include "platform/Sanitizers.h"

#if defined(ITULVEX_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace platform::memory {

void shareOneHeap() {
#if !defined(ITULVEX_ASAN)
  mallopt(M_ARENA_MAX, 1);
#endif
}

size_t heldFreeBytes() {
#if defined(ITULVEX_ASAN)
  // The sanitizer's heap beyond what is allocated: its free chunks and its
  // quarantine of freed ones.
  size_t heap = __sanitizer_get_heap_size(), used = __sanitizer_get_current_allocated_bytes();
  return heap > used ? heap - used : 0;
#else
  // Every arena's free chunks, whether at the top or between used ones.
  struct mallinfo2 info = mallinfo2();
  return info.fordblks;
#endif
}

void releaseHeldMemory() {
#if defined(ITULVEX_ASAN)
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

Trimmer::Trimmer(Duration period, size_t threshold, RunLoop& loop) : threshold_(threshold) {
  timer_ = Timer::scheduled(period, true, [this](Timer&) { check(); }, loop);
}

Trimmer::~Trimmer() {
  if (timer_) timer_->invalidate();
}

void Trimmer::check() {
  // The allocator still counts a returned page as free: a trim is due when
  // more has been freed since the last one, not for what it gave back then.
  size_t held = heldFreeBytes();
  if (held < lastHeld_) lastHeld_ = held;  // used again since
  if (held < lastHeld_ + threshold_) return;
  releaseHeldMemory();
  platform::log::linef("memory: %zu KiB freed since the last trim given back", (held - lastHeld_) / 1024);
  lastHeld_ = heldFreeBytes();
}

}  // namespace platform::memory
