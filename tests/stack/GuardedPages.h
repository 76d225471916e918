// Readable pages with an unreadable one after them, for texts that must be
// read where they lie: a text placed to end at the last readable byte, or a
// little before it with line ends after it, shows whether a reader touches
// a page it may not or takes bytes past a text's end for the text's.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace stack {

class GuardedPages {
 public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kReadable = 4 * kPage;

  GuardedPages() {
    void* p = mmap(nullptr, kReadable + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(p);
    if (mprotect(base_ + kReadable, kPage, PROT_NONE) != 0) std::abort();
  }
  ~GuardedPages() { munmap(base_, kReadable + kPage); }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  // `text` (at most kReadable bytes) ending `gap` bytes before the
  // unreadable page, the gap filled with LF and CR by turns. The place is
  // the same for every text: one text at a time.
  std::string_view place(std::string_view text, size_t gap) {
    if (text.size() + gap > kReadable) std::abort();
    char* const end = base_ + kReadable - gap;
    for (size_t i = 0; i < gap; ++i) end[i] = i % 2 == 0 ? '\n' : '\r';
    if (!text.empty()) std::memcpy(end - text.size(), text.data(), text.size());
    return {end - text.size(), text.size()};
  }

 private:
  char* base_ = nullptr;
};

}  // namespace stack
