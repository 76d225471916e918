// The codec table, the denoiser and jitter-buffer switches, and the pause
// and resume of the audio units.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/audio/RecordingAudioDevice.h"
#include "stack-extensions/media/MediaSwitches.h"
#include "stack/media/AudioUnits.h"
#include "stack/media/Plugins.h"
#include "stack/sip/StackLog.h"

namespace media {
namespace {

// Gathers the stack's log text for as long as the object lives. The callback holds a pointer to
// this object, so the destructor has to unregister it, and the object must stay where it was
// built. The mutex keeps has() from reading the text while a log line is being added.
struct LogCapture {
  LogCapture() {
    stack::setDebugLevel(4);
    stack::setDebugCallback([this](stack::LogKind, const std::string& t) {
      std::lock_guard<std::mutex> lock(m);
      text += t;
    });
  }
  ~LogCapture() { stack::setDebugCallback({}); }
  bool has(const std::string& s) {
    std::lock_guard<std::mutex> lock(m);
    return text.find(s) != std::string::npos;
  }
  std::mutex m;
  std::string text;
};

// Pairs the name with the payload type because the name alone is ambiguous: OPUS, SPEEX and H264
// each have several entries.
std::vector<std::string> registeredNames() {
  std::vector<std::string> out;
  for (auto* p : codec_registry::all()) out.push_back(std::string(p->name) + "/" + std::to_string(p->payloadType));
  return out;
}

// Needs the table in its initial order, so it has to run before the tests that set priorities:
// those reorder the table for the rest of the process.
TEST(CodecTable, HasTheNineteenEntriesInOrder) {
  struct Row {
    int64_t id;
    const char* name;
    int pt;
  } rows[] = {
      {0x10, "GSM", 3},           {0x20, "PCMA", 8},           {0x40, "PCMU", 0},           {0x8000, "G722", 9},
      {0x100, "SPEEX", 97},       {0x200, "SPEEX", 98},        {0x400, "SPEEX", 99},        {0x4000, "g729", 18},
      {0x800, "OPUS", 120},       {0x1000, "OPUS", 124},       {0x4000000, "VP8", 125},     {0x100000, "H264", 104},
      {0x200000, "H264", 105},    {0x2000000, "MP4V-ES", 121}, {0x40000, "H263-1998", 103}, {0x80000, "H263-2000", 102},
      {0x1000000, "theora", 126}, {0x20000, "H263", 34},       {0x10000, "H261", 31}};
  auto table = tdav_codec_table();
  ASSERT_EQ(table.size(), 19u);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(table[i].id, rows[i].id) << i;
    EXPECT_STREQ(table[i].plugin->name, rows[i].name) << i;
    EXPECT_EQ(table[i].plugin->payloadType, rows[i].pt) << i;
    EXPECT_TRUE(tdav_codec_is_supported(rows[i].id));
  }
  // Rows 8 and 9 are both named OPUS; the 48000 Hz RTP clock is checked on the first and the 16000
  // Hz sample rate on the second.
  EXPECT_EQ(table[8].plugin->rtpClockRate, 48000);
  EXPECT_EQ(table[9].plugin->sampleRate, 16000);
  EXPECT_FALSE(tdav_codec_is_supported(0x1));
}

TEST(CodecTable, SetCodecsRegistersTheMaskInTableOrder) {
  codec_registry::clear();
  // The order of the registered codecs comes from the table, not from the mask: GSM is row 0 and
  // g729 row 7. Each call also replaces the earlier selection, which is why the next list no
  // longer holds either of them.
  tdav_set_codecs(0x10 | 0x4000);  // G.729 and GSM, given in any order
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"GSM/3", "g729/18"}));
  tdav_set_codecs(0x40 | 0x20 | 0x1000);
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"PCMA/8", "PCMU/0", "OPUS/124"}));
  tdav_set_codecs(0);
  EXPECT_TRUE(registeredNames().empty());
}

TEST(CodecTable, PriorityMovesTheCodecAndSwapsTheTable) {
  LogCapture log;
  codec_registry::clear();
  tdav_set_codecs(0x10 | 0x4000 | 0x800 | 0x1000);
  // The settings' order: Opus 16 kHz first, then Opus, GSM and G.729.
  EXPECT_EQ(tdav_codec_set_priority(0x1000, 0), 0);
  // Target positions are given in ascending order, so a later call does not disturb the rows
  // already placed. The registered codecs follow at once, with no new tdav_set_codecs.
  EXPECT_EQ(tdav_codec_set_priority(0x800, 1), 0);
  EXPECT_EQ(tdav_codec_set_priority(0x10, 2), 0);
  EXPECT_EQ(tdav_codec_set_priority(0x4000, 3), 0);
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"OPUS/124", "OPUS/120", "GSM/3", "g729/18"}));
  auto table = tdav_codec_table();
  EXPECT_EQ(table[0].id, 0x1000);
  EXPECT_EQ(table[1].id, 0x800);
  EXPECT_EQ(table[2].id, 0x10);
  EXPECT_EQ(table[3].id, 0x4000);
  // Beyond the table: the last position.
  EXPECT_EQ(tdav_codec_set_priority(0x20, 40), 0);
  // The table has 19 rows, so position 40 ends up at index 18.
  EXPECT_EQ(tdav_codec_table()[18].id, 0x20);
  // A negative position gives -1 and an unknown id gives -2. The id must equal one row's id: 0x3
  // matches none and is logged.
  EXPECT_EQ(tdav_codec_set_priority(0x20, -1), -1);
  EXPECT_EQ(tdav_codec_set_priority(0x3, 1), -2);
  EXPECT_TRUE(log.has("cannot find codec with id=3"));
  // A later selection walks the reordered table.
  tdav_set_codecs(0x20 | 0x10);
  // GSM now sits in row 2 and PCMA in row 18, so GSM comes first.
  EXPECT_EQ(registeredNames(), (std::vector<std::string>{"GSM/3", "PCMA/8"}));
}

TEST(CodecTable, VideoEntriesBringTheirVideoCodecs) {
  // Video codecs live in a registry of their own, filled by the same mask. The 0x40 in the masks
  // below is PCMU, an audio codec, so it does not show up here.
  auto videoNames = [] {
    std::vector<std::string> out;
    for (auto* p : video_codec_registry::all())
      out.push_back(std::string(p->name) + "/" + std::to_string(p->payloadType));
    return out;
  };
  video_codec_registry::clear();
  tdav_set_codecs(0x40 | 0x100000 | 0x200000 | 0x4000000);
  EXPECT_EQ(videoNames(), (std::vector<std::string>{"VP8/125", "H264/104", "H264/105"}));
  EXPECT_EQ(tdav_codec_set_priority(0x200000, 0), 0);  // swaps with the table's first entry
  EXPECT_EQ(videoNames(), (std::vector<std::string>{"H264/105", "VP8/125", "H264/104"}));
  tdav_set_codecs(0x40 | 0x100000);
  // A new mask drops the video codecs it leaves out, and one with audio bits alone empties the
  // video registry.
  EXPECT_EQ(videoNames(), (std::vector<std::string>{"H264/104"}));
  tdav_set_codecs(0x40);
  EXPECT_TRUE(videoNames().empty());
}

// Three outcomes are told apart: 1 and 8 select a buffer, 4 is known but not available and falls
// back to the default 8, and the values in the list of bad ones are refused and leave the choice
// alone. 0 removes the audio buffer.
TEST(Switches, JitterBufferChoice) {
  LogCapture log;
  auto audioJb = [] {
    const JitterBufferPlugin* p = jitter_registry::find(kMediaAudio);
    return p ? std::string(p->description) : std::string();
  };
  tdav_set_jitterbuffer(1);
  EXPECT_EQ(audioJb(), "Audio/video JitterBuffer based on Speakup");
  tdav_set_jitterbuffer(8);
  EXPECT_EQ(audioJb(), "Audio JitterBuffer based on NETEQ PROJECT");
  // Choosing a buffer replaces the one before it; the registry does not grow, even when the same
  // choice is repeated.
  EXPECT_EQ(jitter_registry::all().size(), 1u);
  tdav_set_jitterbuffer(8);
  EXPECT_EQ(jitter_registry::all().size(), 1u);
  tdav_set_jitterbuffer(4);
  EXPECT_TRUE(log.has("jitterbuffer not available: 4, using default"));
  EXPECT_EQ(tdav_jitterbuffer_switch(), 8);
  EXPECT_EQ(audioJb(), "Audio JitterBuffer based on NETEQ PROJECT");
  for (int bad : {3, 5, 6, 7, 9, -1}) tdav_set_jitterbuffer(bad);
  EXPECT_TRUE(log.has("Invalid argument: 9"));
  EXPECT_EQ(tdav_jitterbuffer_switch(), 8);
  tdav_set_jitterbuffer(0);
  EXPECT_EQ(tdav_jitterbuffer_switch(), 0);
  EXPECT_EQ(audioJb(), "");
  // The choice is shared by the whole process, so the default is put back for the tests that
  // follow.
  tdav_set_jitterbuffer(8);
}

TEST(Switches, DenoiserChoice) {
  LogCapture log;
  tdav_set_denoiser(1);
  ASSERT_NE(denoiser_registry::get(), nullptr);
  EXPECT_STREQ(denoiser_registry::get()->description, "Audio Denoiser based on Speex");
  tdav_set_denoiser(3);
  EXPECT_TRUE(log.has("Invalid argument: 3"));
  // Unlike the jitter buffer, an unavailable denoiser has no fallback: the call is logged and the
  // earlier choice 1 stays in force.
  tdav_set_denoiser(2);
  EXPECT_TRUE(log.has("Denoiser not available: 2"));
  EXPECT_EQ(tdav_denoiser_switch(), 1);
  EXPECT_NE(denoiser_registry::get(), nullptr);
  tdav_set_denoiser(0);
  EXPECT_EQ(denoiser_registry::get(), nullptr);
  EXPECT_EQ(tdav_denoiser_switch(), 0);
  tdav_set_denoiser(1);
}

TEST(Switches, InitRegistersTheDefaults) {
  auto device = std::make_shared<platform::audio::RecordingAudioDevice>();
  platform::audio::AudioDevice::setShared(device);
  // Starting from an empty registry shows that the 19 codecs come from tdav_init itself.
  codec_registry::clear();
  EXPECT_EQ(tdav_init(), 0);
  EXPECT_EQ(codec_registry::all().size(), 19u);
  EXPECT_STREQ(jitter_registry::find(kMediaAudio)->description, "Audio JitterBuffer based on NETEQ PROJECT");
  EXPECT_STREQ(resampler_registry::get()->description, "Audio Resampler based on Speex");
  EXPECT_NE(denoiser_registry::get(), nullptr);
  platform::audio::AudioDevice::setShared(nullptr);
}

// An audio unit that counts its starts and stops. It begins as running, so a pause has something
// to stop. With failFirst set, the first start fails and leaves it stopped; the count goes up
// before that check, so the failed attempt is counted and the second one succeeds.
class FakeUnit : public AudioUnit {
 public:
  int startUnit() override {
    ++starts;
    if (failFirst && starts == 1) return kAudioUnitUnspecifiedError;
    running_ = true;
    return 0;
  }
  void stopUnit() override {
    ++stops;
    running_ = false;
  }
  bool running() const override { return running_; }
  int starts = 0, stops = 0;
  bool failFirst = false;
  bool running_ = true;
};

TEST(AudioUnits, PauseTwiceStopsOnceAndResumeRestartsStartedUnits) {
  auto device = std::make_shared<platform::audio::RecordingAudioDevice>();
  platform::audio::AudioDevice::setShared(device);
  FakeUnit running, idle;
  // Resume goes by this flag: the unit with started false is not started again.
  running.started = true;
  idle.started = false;
  audio_units::add(&running);
  audio_units::add(&idle);
  tdav_audiounit_resumeAudioUnit();  // without a pause: nothing
  EXPECT_EQ(running.starts, 0);
  tdav_audiounit_pauseAudioUnit();
  tdav_audiounit_pauseAudioUnit();
  EXPECT_EQ(running.stops, 1);
  EXPECT_TRUE(tdav_audiounit_paused());
  // Forgets the events up to here, so the speaker override found below must come from the resume.
  device->clearEvents();
  tdav_audiounit_resumeAudioUnit();
  EXPECT_EQ(running.starts, 1);
  EXPECT_EQ(idle.starts, 0);
  EXPECT_FALSE(tdav_audiounit_paused());
  // The route was the loudspeaker when paused: the override comes back.
  auto events = device->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "override speaker"), events.end());
  // The units are locals registered by address, so they must be taken out before they go out of
  // scope.
  audio_units::remove(&running);
  audio_units::remove(&idle);
  platform::audio::AudioDevice::setShared(nullptr);
}

TEST(AudioUnits, ResumeRetriesOnceAfterUnspecifiedError) {
  // A short delay keeps the test quick while still long enough to measure; 1000 ms is set again at
  // the end.
  tdav_audiounit_set_retry_delay_ms(50);
  FakeUnit unit;
  unit.started = true;
  unit.failFirst = true;
  audio_units::add(&unit);
  tdav_audiounit_pauseAudioUnit();
  auto t0 = std::chrono::steady_clock::now();
  tdav_audiounit_resumeAudioUnit();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  // One failed start and one retry make two.
  EXPECT_EQ(unit.starts, 2);
  EXPECT_FALSE(tdav_audiounit_paused());
  audio_units::remove(&unit);
  tdav_audiounit_set_retry_delay_ms(1000);
}

}  // namespace
}  // namespace media
