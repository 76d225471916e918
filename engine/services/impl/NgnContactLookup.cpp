#include "engine/services/impl/NgnContactLookup.h"

#include "engine/services/impl/NgnContact.h"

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

std::shared_ptr<NgnContact> NgnContactLookup::contactForNumber(const std::string& number) {
  std::shared_ptr<const Function> lookup;
  {
    std::lock_guard lock(g_mutex);
    lookup = g_lookup;
  }
  // Called outside our lock: the lookup takes the contact services' locks.
  return lookup ? (*lookup)(number) : nullptr;
}

std::optional<std::string> NgnContactLookup::displayNameForNumber(const std::string& number) {
  auto contact = contactForNumber(number);
  if (!contact) return std::nullopt;
  auto name = contact->displayName();
  if (!name || name->empty()) return std::nullopt;
  return name;
}
