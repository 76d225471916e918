// What a program adds to every binding stack beyond the dialog policy
// (stack/sip/DialogPolicy.h): its header types, its transport hook, the
// compartments it compresses, and the media switches and initialisation
// that SipStack's start, setValue, setCodecs and setCodecPriority reach.
// An empty entry does nothing (the media initialisation then succeeds
// without plug-ins; no compartment is compressed).
//
// Threads: install once at start-up, before the first stack is created
// (the engine does so when it creates its stack); stacks then read the
// entries from any thread. Ownership: kept for the rest of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "stack/sip/Transport.h"

namespace binding {

struct StackExtensions {
  // Registers the header types; called before every stack starts.
  std::function<void()> registerHeaders;
  // A transport hook for one stack (null: none).
  std::function<std::unique_ptr<stack::TransportHook>()> makeTransportHook;
  // True when messages of the compartment `id` are compressed.
  std::function<bool(std::string_view id)> compressesCompartment;
  // The media layer's set-up, once per process before the first stack
  // starts: 0, or an error that is retried by the next start.
  std::function<int()> initMedia;
  std::function<void(int)> setDenoiser;
  std::function<void(int)> setJitterBuffer;
  std::function<void(int64_t mask)> setCodecs;
  // 0; negative when refused.
  std::function<int(int64_t codec, int priority)> setCodecPriority;
};

void installStackExtensions(StackExtensions extensions);
// A copy of the installed entries.
StackExtensions stackExtensions();

}  // namespace binding
