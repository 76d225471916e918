/*
 * Keeps one process-wide set of entries behind a mutex; readers get their own copy, so they call
 * the entries without holding the lock.
 */
#include "stack/binding/StackExtensions.h"

#include <mutex>

namespace binding {
namespace {

std::mutex gMutex;

StackExtensions& installed() {
  static StackExtensions extensions;
  return extensions;
}

}  // namespace

void installStackExtensions(StackExtensions extensions) {
  std::lock_guard lock(gMutex);
  installed() = std::move(extensions);
}

StackExtensions stackExtensions() {
  std::lock_guard lock(gMutex);
  return installed();
}

}  // namespace binding
