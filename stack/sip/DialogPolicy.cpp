/*
 * Keeps the process's one DialogPolicy behind a mutex; a caller of current() shares ownership, so
 * the policy it holds outlives a later install().
 */
#include "stack/sip/DialogPolicy.h"

#include <mutex>

namespace stack {
namespace {

std::mutex gMutex;

std::shared_ptr<const DialogPolicy>& slot() {
  static std::shared_ptr<const DialogPolicy> policy = std::make_shared<DialogPolicy>();
  return policy;
}

}  // namespace

void DialogPolicy::install(std::shared_ptr<const DialogPolicy> policy) {
  std::lock_guard lock(gMutex);
  slot() = policy ? std::move(policy) : std::make_shared<DialogPolicy>();
}

std::shared_ptr<const DialogPolicy> DialogPolicy::current() {
  std::lock_guard lock(gMutex);
  return slot();
}

}  // namespace stack
