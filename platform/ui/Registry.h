// Stands in for interface files: a name maps to code that builds the views
// of an interface and binds them to the owner's outlets. A controller whose
// nib name is registered loads its view through it; cells and other views
// are loaded by name with an owner. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class InterfaceRegistry {
 public:
  // Builds the top-level views; the builder sets the owner's outlets (cast
  // the owner to the class it expects) and, for a controller, may call
  // setView itself. The first top-level view becomes a controller's view
  // when the builder did not set one.
  using Builder = std::function<std::vector<ViewPtr>(platform::Object* owner)>;

  static InterfaceRegistry& shared();

  void add(const std::string& name, Builder builder);
  bool contains(const std::string& name) const;
  void remove(const std::string& name);
  // The interface's top-level views; empty (and a log line) when the name
  // is unknown.
  std::vector<ViewPtr> load(const std::string& name, platform::Object* owner = nullptr) const;
  // The first top-level view of type T, or null.
  template <class T>
  std::shared_ptr<T> loadFirst(const std::string& name, platform::Object* owner = nullptr) const {
    for (auto& v : load(name, owner))
      if (auto t = std::dynamic_pointer_cast<T>(v)) return t;
    return nullptr;
  }
  std::vector<std::string> names() const;
  void clear();

 private:
  std::map<std::string, Builder> builders_;
};

}  // namespace platform::ui
