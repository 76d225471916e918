// Gives back to the system the heap memory a burst of work freed. glibc's
// allocator keeps what a thread freed in that thread's arena, and gives back
// only a large free stretch at the top of it: after a burst (thousands of
// SIP requests, a huge stanza dropped) the pages stay the process's, RSS
// stays high though nothing holds them. A trim returns every free page.
// Under AddressSanitizer its own allocator is purged (quarantine included).
//
// Threads: heldFreeBytes and releaseHeldMemory from any thread (the
// allocator locks its arenas); a Trimmer is made, run and dropped on the
// thread of its run loop.
// Ownership: a Trimmer owns its timer; the process's entry point keeps one.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Clock.h"
#include "platform/RunLoop.h"

namespace platform::memory {

// Makes every thread allocate from one heap. glibc gives each thread that
// allocates concurrently an arena of its own, and cannot return what such an
// arena freed at its top even when asked (a trim returns only the main heap's
// top): a burst handled on one thread (the SIP transport's, the chat's) kept
// its memory for good. With one heap, what a burst freed can go back. Call it
// first thing in main, before any thread starts.
void shareOneHeap();

// Bytes the allocator holds free instead of returning them; 0 when it
// cannot tell.
size_t heldFreeBytes();
// Returns the free pages to the system.
void releaseHeldMemory();

// Watches the allocator from `loop`: every `period`, when more than
// `threshold` bytes were freed since the last release, releases them (and
// logs how much).
class Trimmer {
 public:
  static constexpr size_t kDefaultThreshold = 4 * 1024 * 1024;
  Trimmer(Duration period, size_t threshold = kDefaultThreshold, RunLoop& loop = RunLoop::main());
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;
  // Checks now (what the timer does).
  void check();

 private:
  size_t threshold_;
  size_t lastHeld_ = 0;
  std::shared_ptr<Timer> timer_;
};

}  // namespace platform::memory
