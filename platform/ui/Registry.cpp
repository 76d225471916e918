/*
 * Keeps one table from interface names to the functions that build their views. Builders are added
 * first, and a later load by name runs the matching one for the given owner.
 */
#include "platform/ui/Registry.h"

#include "platform/Log.h"
#include "platform/ui/MainThread.h"

namespace platform::ui {

InterfaceRegistry& InterfaceRegistry::shared() {
  static InterfaceRegistry r;
  return r;
}

// A name added twice keeps the later builder.
void InterfaceRegistry::add(const std::string& name, Builder builder) { builders_[name] = std::move(builder); }

bool InterfaceRegistry::contains(const std::string& name) const { return builders_.count(name) != 0; }

void InterfaceRegistry::remove(const std::string& name) { builders_.erase(name); }

// The views come fresh from the builder on each call; the registry keeps none of them.
std::vector<ViewPtr> InterfaceRegistry::load(const std::string& name, platform::Object* owner) const {
  UI_MAIN_THREAD();
  auto it = builders_.find(name);
  if (it == builders_.end()) {
    platform::log::line("interface \"" + name + "\" is not registered");
    return {};
  }
  auto builder = it->second;  // a builder may register further interfaces
  return builder(owner);
}

// Sorted by name, as the map keeps its keys.
std::vector<std::string> InterfaceRegistry::names() const {
  std::vector<std::string> n;
  for (auto& [k, v] : builders_) n.push_back(k);
  return n;
}

void InterfaceRegistry::clear() { builders_.clear(); }

}  // namespace platform::ui
