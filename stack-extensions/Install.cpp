/*
 * Connects the program's own functions to the hooks the binding layer offers, then installs the
 * INVITE dialog policy. Most of the work is deferred: the lambdas are only stored here and run
 * when the binding layer calls them.
 */
#include "stack-extensions/Install.h"

#include <memory>
#include <mutex>

#include "stack-extensions/BBQComp.h"
#include "stack-extensions/BBQCompHook.h"
#include "stack-extensions/Extensions.h"
#include "stack-extensions/InviteExtensions.h"
#include "stack-extensions/media/MediaSwitches.h"
#include "stack/binding/StackExtensions.h"
#include "stack/sip/DialogPolicy.h"

void tsip_extensions_install_into_stacks() {
  static std::once_flag once;
  // Callers that arrive during the first installation wait until it is finished, so each returns
  // with everything in place.
  std::call_once(once, [] {
    binding::StackExtensions extensions;
    extensions.registerHeaders = [] { tsip_extensions_install(); };
    // Each call makes a new hook, so the reporter and the warn-once flag are not shared between
    // hooks.
    extensions.makeTransportHook = []() -> std::unique_ptr<stack::TransportHook> {
      return std::make_unique<BBQCompHook>();
    };
    extensions.compressesCompartment = [](std::string_view id) { return tsip_bbqcomp_is_compartment(id); };
    extensions.initMedia = [] { return media::tdav_init(); };
    extensions.setDenoiser = [](int value) { media::tdav_set_denoiser(value); };
    extensions.setJitterBuffer = [](int value) { media::tdav_set_jitterbuffer(value); };
    extensions.setCodecs = [](int64_t mask) { media::tdav_set_codecs(mask); };
    extensions.setCodecPriority = [](int64_t codec, int priority) {
      return media::tdav_codec_set_priority(codec, priority);
    };
    binding::installStackExtensions(std::move(extensions));
    stack::DialogPolicy::install(std::make_shared<invite_ext::InviteDialogPolicy>());
  });
}
