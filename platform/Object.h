// Root of objects carried through the platform's generic channels (the object
// of a notification, a timer's user info): receivers recover the concrete type
// with std::dynamic_pointer_cast.
#pragma once

namespace platform {

class Object {
 public:
  virtual ~Object() = default;
};

}  // namespace platform
