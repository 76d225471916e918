/*
 * Keeps at most one route-change handler on the shared audio device and, for each report, passes
 * on whether the route read at that moment is a loudspeaker one.
 */
#include "iPad/UI/calls/AudioRouteListener.h"

#include <strings.h>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/audio/AudioDevice.h"

bool AudioRouteListener::isSpeakerRoute(const std::string& name) {
  return strcasecmp(name.c_str(), "SpeakerAndMicrophone") == 0 || strcasecmp(name.c_str(), "Speaker") == 0;
}

void AudioRouteListener::install(std::weak_ptr<void> alive, Notify notify) {
  remove();
  device_ = platform::audio::AudioDevice::shared();
  if (!device_) return;
  std::weak_ptr<platform::audio::AudioDevice> device = device_;
  token_ = device_->addRouteChangeHandler(
      [alive, notify, device](const platform::audio::AudioDevice::Route&, platform::audio::RouteChangeReason) {
        // The route as the session reads it now, not as the report says.
        auto d = device.lock();
        // With the device gone or no current route the name is empty, which counts as not the
        // loudspeaker.
        std::string name = d ? d->currentRoute().value_or("") : std::string();
        bool speaker = isSpeakerRoute(name);
        platform::dispatch::mainAsync([alive, notify, speaker, name] {
          auto page = alive.lock();
          if (!page) return;
          notify(speaker);
          platform::log::linef("Speaker Change To: %s", name.c_str());
        });
      });
}

void AudioRouteListener::remove() {
  // A token of 0 means no watch, so a repeated call does nothing; the device must still be held
  // here to take its handler back.
  if (device_ && token_) device_->removeRouteChangeHandler(token_);
  token_ = 0;
  device_.reset();
}
