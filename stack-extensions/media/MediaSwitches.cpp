/*
 * Keeps the process-wide choice of codecs, denoiser and jitter buffer and carries it into the
 * plug-in registries. The setters store a number and update the registry at once; tdav_init opens
 * the audio session, registers the supported table entries and applies the stored choices. The
 * order of the codec table gives the codecs their priorities, and its mutex stays held while the
 * codec registries are brought into line with it. Separately, a pause stops the audio units and
 * remembers whether sound went to the speaker, and a resume restores that route and starts them
 * again.
 */
#include "stack-extensions/media/MediaSwitches.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/audio/AudioDevice.h"
#include "stack-extensions/media/NetEqJitterBuffer.h"
#include "stack-extensions/media/h264/H264Codec.h"
#include "stack/media/AudioUnits.h"
#include "stack/media/Plugins.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/sip/StackLog.h"

namespace media {

namespace {

std::atomic<int> gDenoiser{1};
std::atomic<int> gJitterBuffer{8};
// Set when a pause stops a unit; cleared by a resume that starts one or finds none.
std::atomic<bool> gPaused{false};
std::atomic<bool> gSpeakerRoute{false};
std::atomic<int> gRetryDelayMs{1000};
std::atomic<bool> gAudioSessionReady{false};

// Video codecs are announced here; their plug-ins arrive with the video session.
CodecPlugin videoCodec(const char* description, const char* name, uint8_t pt) {
  return CodecPlugin{description, kMediaVideo, name, pt, 90000, 90000, 1, 33, nullptr, {}};
}

// A function-local static, as for the codecs below: built on first use, it keeps one address until
// exit, and that address is what the table stores and supportedLocked compares.
const CodecPlugin& vp8() {
  static const CodecPlugin p = videoCodec("VP8 codec", "VP8", 125);
  return p;
}
const CodecPlugin& h264bp() {
  static const CodecPlugin p = videoCodec("H264 Base Profile codec", "H264", 104);
  return p;
}
const CodecPlugin& h264mp() {
  static const CodecPlugin p = videoCodec("H264 Main Profile codec", "H264", 105);
  return p;
}
const CodecPlugin& mp4v() {
  static const CodecPlugin p = videoCodec("MP4V-ES codec", "MP4V-ES", 121);
  return p;
}
const CodecPlugin& h263p() {
  static const CodecPlugin p = videoCodec("H263-1998 codec", "H263-1998", 103);
  return p;
}
const CodecPlugin& h263pp() {
  static const CodecPlugin p = videoCodec("H263-2000 codec", "H263-2000", 102);
  return p;
}
const CodecPlugin& theora() {
  static const CodecPlugin p = videoCodec("Theora codec", "theora", 126);
  return p;
}
const CodecPlugin& h263() {
  static const CodecPlugin p = videoCodec("H263-1996 codec", "H263", 34);
  return p;
}
const CodecPlugin& h261() {
  static const CodecPlugin p = videoCodec("H261 codec", "H261", 31);
  return p;
}

std::mutex gTableMutex;
// Call only with gTableMutex held, since priority moves change the vector in place. Each id is a
// single bit, so a mask can select entries independently.
std::vector<CodecTableEntry>& table() {
  static std::vector<CodecTableEntry> t = {
      {0x10, &codecs::gsm()},
      {0x20, &codecs::pcma()},
      {0x40, &codecs::pcmu()},
      {0x8000, &codecs::g722()},
      {0x100, &codecs::speexNb()},
      {0x200, &codecs::speexWb()},
      {0x400, &codecs::speexUwb()},
      {0x4000, &codecs::g729()},
      {0x800, &codecs::opus48()},
      {0x1000, &codecs::opus16()},
      {0x4000000, &vp8(), &codecs::vp8()},
      {0x100000, &h264bp(), &codecs::h264Base()},
      {0x200000, &h264mp(), &codecs::h264Main()},
      {0x2000000, &mp4v()},
      {0x40000, &h263p()},
      {0x80000, &h263pp()},
      {0x1000000, &theora()},
      {0x20000, &h263()},
      {0x10000, &h261()},
  };
  return t;
}

bool supportedLocked(const CodecTableEntry& e) {
  if (e.id == 0x100000) return e.plugin == &h264bp() || e.plugin == &h264mp();
  if (e.id == 0x200000) return e.plugin == &h264bp() || e.plugin == &h264mp();
  return true;
}

}  // namespace

int tdav_denoiser_switch() { return gDenoiser; }
int tdav_jitterbuffer_switch() { return gJitterBuffer; }

// 2, 4 and unknown values are logged and leave both the switch and the registry as they were.
void tdav_set_denoiser(int value) {
  switch (value) {
    case 0:
      gDenoiser = 0;
      denoiser_registry::set(nullptr);
      break;
    case 1:
      gDenoiser = 1;
      denoiser_registry::set(&speexdsp::denoiser());
      break;
    case 2:
    case 4:
      STACK_ERROR("Denoiser not available: %d\n", value);
      break;
    default:
      STACK_ERROR("Invalid argument: %d\n", value);
  }
}

void tdav_set_jitterbuffer(int value) {
  switch (value) {
    case 0:
      gJitterBuffer = 0;
      jitter_registry::removeWithin(kMediaAudio);
      return;
    case 1:
      gJitterBuffer = 1;
      jitter_registry::add(&speexdsp::speakup());
      return;
    case 2:
    case 4:
      STACK_ERROR("jitterbuffer not available: %d, using default\n", value);
      // Unlike in the denoiser switch, 2 and 4 do change the choice here: they end up as 8.
      [[fallthrough]];
    case 8:
      gJitterBuffer = 8;
      jitter_registry::add(&netEqJitterBufferPlugin());
      return;
    default:
      STACK_ERROR("Invalid argument: %d\n", value);
  }
}

// Returns a copy, so the caller can walk it without the lock while another thread reorders the
// table.
std::vector<CodecTableEntry> tdav_codec_table() {
  std::lock_guard<std::mutex> lock(gTableMutex);
  return table();
}

bool tdav_codec_is_supported(int64_t id) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (const auto& e : table())
    if (e.id == id) return supportedLocked(e);
  return false;
}

// Priorities count only the selected entries, and video codecs have a count of their own. In the
// initial order, 0x4000060 gives PCMA 0, PCMU 1 and VP8 2, with VP8's video codec at 0; the other
// entries are removed. Mask bits without a table entry have no effect.
void tdav_set_codecs(int64_t mask) {
  std::lock_guard<std::mutex> lock(gTableMutex);
  int priority = 0;
  int videoPriority = 0;
  for (const auto& e : table()) {
    if (!(mask & e.id)) {
      codec_registry::remove(e.plugin);
      if (e.video) video_codec_registry::remove(e.video);
    } else if (supportedLocked(e)) {
      codec_registry::add(e.plugin, priority++);
      if (e.video) video_codec_registry::add(e.video, videoPriority++);
    }
  }
}

int tdav_codec_set_priority(int64_t id, int priority) {
  if (priority < 0) {
    STACK_ERROR("Invalid parameter\n");
    return -1;
  }
  std::lock_guard<std::mutex> lock(gTableMutex);
  auto& t = table();
  size_t index = t.size();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].id == id) index = i;
  if (index == t.size()) {
    STACK_ERROR("cannot find codec with id=%d\n", static_cast<int>(id));
    return -2;
  }
  // A position past the end means the last one, 18 for 19 entries. The two entries trade places
  // and the others stay: moving 0x8000 from 3 to 0 in the initial order puts GSM at 3 and leaves
  // PCMA and PCMU at 1 and 2.
  size_t position = std::min<size_t>(static_cast<size_t>(priority), t.size() - 1);
  std::swap(t[index], t[position]);
  const CodecTableEntry& moved = t[position];
  // A codec that is not registered only changes its place in the table; the new place counts when
  // tdav_set_codecs or tdav_init registers it.
  if (moved.video && video_codec_registry::contains(moved.video)) {
    // Its place among the registered video codecs that precede it in the table.
    int videoPosition = 0;
    for (size_t i = 0; i < position; ++i)
      if (t[i].video && video_codec_registry::contains(t[i].video)) ++videoPosition;
    video_codec_registry::add(moved.video, videoPosition);
  }
  if (supportedLocked(moved) && codec_registry::contains(moved.plugin))
    return codec_registry::add(moved.plugin, static_cast<int>(position));
  return 0;
}

namespace {

int audioSessionInit() {
  if (gAudioSessionReady) return 0;
  auto device = platform::audio::AudioDevice::shared();
  using namespace platform::audio;
  if (!device->setCategory(Category::PlayAndRecord, kMixWithOthers | kDuckOthers | kAllowBluetooth)) {
    STACK_ERROR("AudioSessionSetProperty(kAudioSessionProperty_AudioCategory) failed with status code=%d\n", -1);
    return -2;
  }
  // Set only after success, so the next tdav_init tries again after a failure.
  gAudioSessionReady = true;
  return 0;
}

}  // namespace

int tdav_init() {
  // The session comes first: if it fails, no registry has been touched.
  int rc = audioSessionInit();
  if (rc != 0) return rc;
  {
    std::lock_guard<std::mutex> lock(gTableMutex);
    int priority = 0;
    int videoPriority = 0;
    // Goes through the whole table whatever was selected before, so a selection with
    // tdav_set_codecs has to follow this call.
    for (const auto& e : table()) {
      if (!supportedLocked(e)) continue;
      codec_registry::add(e.plugin, priority++);
      if (e.video) video_codec_registry::add(e.video, videoPriority++);
    }
  }
  if (gDenoiser == 1)
    denoiser_registry::set(&speexdsp::denoiser());
  else
    denoiser_registry::set(nullptr);
  resampler_registry::set(&speexdsp::resampler());
  // Going through the setter applies a choice that was stored before initialisation.
  tdav_set_jitterbuffer(gJitterBuffer);
  audio_units::setPauseHandlers(tdav_audiounit_pauseAudioUnit, tdav_audiounit_resumeAudioUnit);
  return 0;
}

void tdav_audiounit_pauseAudioUnit() {
  // A second pause must not get past this test, or it would overwrite the route remembered by the
  // first.
  if (audio_units::count() == 0 || gPaused) return;
  audio_units::forEach([](AudioUnit& u) {
    gPaused = true;
    STACK_INFO("tdav_audiounit_pauseAudioUnit\n");
    u.stopUnit();
  });
  gSpeakerRoute = false;
  auto route = platform::audio::AudioDevice::shared()->currentRoute();
  if (route && (strcasecmp(route->c_str(), "SpeakerAndMicrophone") == 0 || strcasecmp(route->c_str(), "Speaker") == 0))
    gSpeakerRoute = true;
}

void tdav_audiounit_resumeAudioUnit() {
  STACK_INFO("tdav_audiounit_resumeAudioUnit\n");
  // With no units there is nothing to restart, and a flag left set would block the next pause.
  if (!gPaused || audio_units::count() == 0) {
    gPaused = false;
    return;
  }
  using namespace platform::audio;
  auto device = AudioDevice::shared();
  device->setCategory(Category::PlayAndRecord, kMixWithOthers | kDuckOthers | kAllowBluetooth);
  device->overrideOutputAudioPort(gSpeakerRoute ? OutputOverride::Speaker : OutputOverride::None);
  audio_units::forEach([](AudioUnit& u) {
    if (!u.started) return;
    int status = u.startUnit();
    STACK_INFO("tdav_audiounit_resumeAudioUnit :%ld\n", static_cast<long>(status));
    if (status == kAudioUnitUnspecifiedError) {
      // One retry, for this status only. The wait blocks the calling thread and is repeated for
      // each unit that fails this way.
      std::this_thread::sleep_for(std::chrono::milliseconds(gRetryDelayMs.load()));
      status = u.startUnit();
      STACK_INFO("tdav_audiounit_resumeAudioUnit :%ld\n", static_cast<long>(status));
    }
    // One started unit is enough to end the pause. If none starts, the flag stays set and a later
    // resume can try again.
    if (status == 0) gPaused = false;
  });
}

bool tdav_audiounit_paused() { return gPaused; }

void tdav_audio_interruption(bool begin) {
  if (begin) {
    STACK_INFO("interruptionListenerCallback: kAudioSessionBeginInterruption\n");
    tdav_audiounit_pauseAudioUnit();
  } else {
    STACK_INFO("interruptionListenerCallback: kAudioSessionEndInterruption\n");
    tdav_audiounit_resumeAudioUnit();
  }
}

void tdav_audiounit_set_retry_delay_ms(int ms) { gRetryDelayMs = ms < 0 ? 0 : ms; }

}  // namespace media
