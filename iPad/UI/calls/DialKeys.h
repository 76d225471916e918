// The key pad of the call-log screens: digit keys tagged 0 to 9, "*" 10,
// "#" 11, voice call 12, chat 13, Messages 14, video call 15, and a delete
// key also tagged 13 with a handler of its own. Keys report their touch
// down and their release (inside or not).
//
// Threads: main thread only.
// Ownership: the returned view holds its keys; the screen adds it to its view.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Controls.h"

namespace dialkeys {

enum Tag { kStar = 10, kHash = 11, kVoiceCall = 12, kChat = 13, kMessages = 14, kVideoCall = 15, kDelete = 13 };

struct Handlers {
  std::function<void(platform::ui::Button&)> down;
  std::function<void(platform::ui::Button&)> up;
  std::function<void(platform::ui::Button&)> deleteDown;
};

struct KeyPad {
  std::shared_ptr<platform::ui::View> view;
  std::shared_ptr<platform::ui::Button> deleteKey;
};

// The keys laid out in `size`; `owner` identifies the targets.
KeyPad build(platform::ui::Size size, const void* owner, Handlers handlers);

}  // namespace dialkeys
