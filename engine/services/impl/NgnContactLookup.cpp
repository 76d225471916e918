#include "engine/services/impl/NgnContactLookup.h"

#include <memory>
#include <utility>
#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<const NgnContactLookup::Function> g_lookup;
const void* g_owner = nullptr;
}  // namespace

void NgnContactLookup::install(const void* owner, Function lookup) {
  std::lock_guard lock(g_mutex);
  g_lookup = lookup ? std::make_shared<const Function>(std::move(lookup)) : nullptr;
  g_owner = owner;
}

void NgnContactLookup::remove(const void* owner) {
  std::lock_guard lock(g_mutex);
  if (g_owner != owner) return;
  g_lookup.reset();
  g_owner = nullptr;
}

std::optional<std::string> NgnContactLookup::displayNameForNumber(const std::string& number) {
  std::shared_ptr<const Function> lookup;
  {
    std::lock_guard lock(g_mutex);
    lookup = g_lookup;
  }
  if (!lookup) return std::nullopt;
  auto name = (*lookup)(number);
  if (name && name->empty()) return std::nullopt;
  return name;
}
