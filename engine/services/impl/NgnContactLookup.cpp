#include "engine/services/impl/NgnContactLookup.h"

#include "engine/services/impl/NgnContact.h"

#include <memory>
#include <utility>
#include <mutex>

namespace {
// Never destroyed: an engine held by a static is destroyed at exit, in an
// order we do not control, and removes its lookup then.
struct State {
  std::mutex mutex;
  std::shared_ptr<const NgnContactLookup::Function> lookup;
  const void* owner = nullptr;
};
State& state() {
  static State* s = new State;
  return *s;
}
}  // namespace

void NgnContactLookup::install(const void* owner, Function lookup) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.lookup = lookup ? std::make_shared<const Function>(std::move(lookup)) : nullptr;
  st.owner = owner;
}

void NgnContactLookup::remove(const void* owner) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (st.owner != owner) return;
  st.lookup.reset();
  st.owner = nullptr;
}

std::shared_ptr<NgnContact> NgnContactLookup::contactForNumber(const std::string& number) {
  std::shared_ptr<const Function> lookup;
  {
    State& st = state();
    std::lock_guard lock(st.mutex);
    lookup = st.lookup;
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
