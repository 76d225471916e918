// How many threads this process has now: for the checks that a component
// makes its threads when it has work for them, not when it is made.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace testsupport {

inline size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

}  // namespace testsupport
