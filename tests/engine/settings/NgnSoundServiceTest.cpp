/*
 * Drives NgnSoundService against a RecordingAudioDevice, which logs device calls as text lines, so
 * the tests can compare both the calls and their order. The fixture supplies stand-alone sound
 * files and one device; each test builds the service on that device. Where the starting route
 * matters it is set before the service is constructed, because the service takes its first speaker
 * and headset state from it. Later changes arrive through simulateRouteChange(), and clearEvents()
 * separates one step's calls from the next. One test outside the fixture opens the application's
 * own sounds instead.
 */
#include "engine/services/impl/NgnSoundService.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Device.h"
#include "platform/audio/RecordingAudioDevice.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using platform::audio::PortDescription;
using platform::audio::RecordingAudioDevice;
using platform::audio::RouteChangeReason;
using platform::test::PlatformTest;
using Lines = std::vector<std::string>;

class SoundTest : public PlatformTest {
 protected:
  void SetUp() override {
    env.echoLog(false);
    resources = env.root() / "resources";
    std::filesystem::create_directories(resources);
    // The contents are not real audio. What counts is that a file exists under the name the
    // service opens, as MissingSoundFileFailsAndLogs shows by deleting one.
    for (const char* name : {"ringtone.mp3", "ringbacktone.wav", "keepawake.wav"}) {
      std::ofstream(resources / name) << "sound";
    }
    env.setResources(resources);
    device = std::make_shared<RecordingAudioDevice>();
  }

  std::filesystem::path resources;
  std::shared_ptr<RecordingAudioDevice> device;
};

TEST_F(SoundTest, TonesLoopFromTheStartOnOnePlayerEach) {
  NgnSoundService sound(device);
  ASSERT_TRUE(sound.playRingTone());
  // The line "system 4095" is the one vibrate() produces in SystemSounds, so a ring tone vibrates
  // before it plays. The stop and seek come even on a new player, which makes every ring begin at
  // position 0.
  EXPECT_EQ(device->events(), (Lines{"system 4095", "open ringtone.mp3", "stop ringtone.mp3", "seek ringtone.mp3 0",
                                     "play ringtone.mp3 loops=-1"}));
  device->clearEvents();
  ASSERT_TRUE(sound.playRingTone());
  ASSERT_TRUE(sound.stopRingTone());
  ASSERT_TRUE(sound.stopRingTone());  // not playing: nothing to stop
  // There is no open line this time, because the player from the first call is reused. The first
  // stop belongs to the restart, the last one to stopRingTone(); the second stopRingTone() still
  // returns true but reaches no device.
  EXPECT_EQ(device->events(), (Lines{"system 4095", "stop ringtone.mp3", "seek ringtone.mp3 0",
                                     "play ringtone.mp3 loops=-1", "stop ringtone.mp3"}));

  device->clearEvents();
  ASSERT_TRUE(sound.playMeetingNotifyTone());
  ASSERT_TRUE(sound.playRingBackTone());
  ASSERT_TRUE(sound.playKeepAwakeSoundLooping(false));
  ASSERT_TRUE(sound.playKeepAwakeSoundLooping(true));
  // The keep-awake sound is neither stopped nor rewound before it plays. Its argument selects
  // loops=1 or loops=-1, and the second call reuses the player opened by the first.
  EXPECT_EQ(device->events(), (Lines{"system 4095", "open ringtone.mp3", "stop ringtone.mp3", "seek ringtone.mp3 0",
                                     "play ringtone.mp3 loops=-1",  // the meeting tone's own player
                                     "open ringbacktone.wav", "stop ringbacktone.wav", "seek ringbacktone.wav 0",
                                     "play ringbacktone.wav loops=-1", "open keepawake.wav",
                                     "play keepawake.wav loops=1", "play keepawake.wav loops=-1"}));
}

TEST_F(SoundTest, MissingSoundFileFailsAndLogs) {
  std::filesystem::remove(resources / "ringbacktone.wav");
  NgnSoundService sound(device);
  EXPECT_FALSE(sound.playRingBackTone());
  EXPECT_TRUE(env.logContains("Failed to create audio player(ringbacktone.wav): "));
  // Stopping a tone whose player could not be created still succeeds, so a caller need not
  // remember whether playing worked.
  EXPECT_TRUE(sound.stopRingBackTone());
  EXPECT_TRUE(sound.playKeepAwakeSoundLooping(true)) << "other sounds unaffected";
}

TEST_F(SoundTest, SystemSounds) {
  NgnSoundService sound(device);
  // The system sound is 1200 plus the digit, so 0 gives 1200 and 11 gives 1211. The values 12 and
  // -1 are out of range: they return false and leave no line in the events compared below.
  const std::pair<int, bool> digits[] = {{0, true}, {9, true}, {11, true}, {12, false}, {-1, false}};
  for (auto [digit, ok] : digits) EXPECT_EQ(sound.playDtmf(digit), ok) << digit;
  EXPECT_TRUE(sound.playMessageTone());
  EXPECT_TRUE(sound.vibrate());
  EXPECT_EQ(device->events(), (Lines{"system 1200", "system 1209", "system 1211", "system 1007", "system 4095"}));
}

TEST_F(SoundTest, SpeakerRouting) {
  device->setRoute(std::string("ReceiverAndMicrophone"));
  // Two Bluetooth inputs are offered so that the events show which one is picked: headset, not
  // car.
  device->setAvailableInputs({{"MicrophoneBuiltIn", "mic"}, {"BluetoothHFP", "car"}, {"BluetoothHFP", "headset"}});
  NgnSoundService sound(device);
  EXPECT_FALSE(sound.isSpeakerEnabled());

  ASSERT_TRUE(sound.setSpeakerEnabled(true));
  EXPECT_TRUE(sound.isSpeakerEnabled());
  // The category comes first, then the input, and the override last.
  EXPECT_EQ(device->events(),
            (Lines{"category playandrecord options=7", "input BluetoothHFP headset", "override speaker"}));

  device->clearEvents();
  // False here means there was nothing to switch, and the device is left untouched.
  EXPECT_FALSE(sound.setKeytoneToSpeaker()) << "already on";
  EXPECT_TRUE(device->events().empty());

  // From here the device rejects overrides, so the service must report failure and keep its
  // earlier speaker state.
  device->setRefuseOverrides(true);
  EXPECT_FALSE(sound.setSpeakerEnabled(false));
  EXPECT_TRUE(sound.isSpeakerEnabled()) << "a refused override changes nothing";
  EXPECT_FALSE(sound.setSpeakerToDefault(true));

  device->setRefuseOverrides(false);
  // With version 6.1, switching the loudspeaker off sets the category and the override but selects
  // no Bluetooth input.
  platform::Device::current().setSystemVersion("6.1");
  device->clearEvents();
  ASSERT_TRUE(sound.setSpeakerEnabled(false));
  EXPECT_EQ(device->events(), (Lines{"category playandrecord options=7", "override none"}));
  // The loudspeaker is off now, so the same call that returned false above has work to do and
  // returns true.
  ASSERT_TRUE(sound.setKeytoneToSpeaker());
  EXPECT_TRUE(sound.isSpeakerEnabled());
}

TEST_F(SoundTest, InitialRoute) {
  struct Case {
    std::optional<std::string> route;
    bool speaker, headset;
  };
  // The name "speaker" is matched in lower case as well as at the start of a longer name. The
  // receiver counts as neither speaker nor headset, while having no route at all counts as both.
  const Case cases[] = {
      {"SpeakerAndMicrophone", true, false},   {"speaker", true, false},
      {"HeadsetInOut", false, true},           {"HeadphonesAndMicrophone", false, true},
      {"ReceiverAndMicrophone", false, false}, {std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    device->setRoute(c.route);
    // A new service for each row, since this test checks the state taken from the route at
    // construction.
    NgnSoundService sound(device);
    EXPECT_EQ(sound.isSpeakerEnabled(), c.speaker) << c.route.value_or("(none)");
    EXPECT_EQ(sound.hasHeadset(), c.headset) << c.route.value_or("(none)");
  }
}

TEST_F(SoundTest, RouteChangesFollowTheRules) {
  struct Case {
    const char* what;
    std::string startRoute;
    // What the active-call probe answers. It decides whether a switch between receiver and
    // loudspeaker is undone or accepted.
    bool inCall;
    std::optional<std::string> newRoute;
    RouteChangeReason reason;
    bool speakerAfter;
    bool headsetAfter;
    // Calls the service makes in reaction to the change; an empty list means it just updates its
    // own flags.
    Lines deviceCalls;
  };
  // Rows one and two make the same switch to the receiver: outside a call the loudspeaker is
  // forced back on, during a call the speaker flag goes to false instead. Row three is the
  // opposite direction, undone with "override none". The receiver route clears the headset flag
  // when the reason is OldDeviceUnavailable, but not when it is CategoryChange.
  const Case cases[] = {
      {"receiver outside a call puts the loudspeaker back",
       "SpeakerAndMicrophone",
       false,
       "ReceiverAndMicrophone",
       RouteChangeReason::Override,
       true,
       false,
       {"category playandrecord options=7", "override speaker"}},
      {"receiver during a call: the choice follows",
       "SpeakerAndMicrophone",
       true,
       "ReceiverAndMicrophone",
       RouteChangeReason::Override,
       false,
       false,
       {}},
      {"loudspeaker outside a call is undone",
       "ReceiverAndMicrophone",
       false,
       "SpeakerAndMicrophone",
       RouteChangeReason::Override,
       false,
       false,
       {"category playandrecord options=7", "override none"}},
      {"headphones unplugged",
       "HeadphonesAndMicrophone",
       false,
       "ReceiverAndMicrophone",
       RouteChangeReason::OldDeviceUnavailable,
       false,
       false,
       {}},
      {"other reason keeps a known headset",
       "HeadsetInOut",
       false,
       "ReceiverAndMicrophone",
       RouteChangeReason::CategoryChange,
       false,
       true,
       {}},
      {"headset plugged in",
       "ReceiverAndMicrophone",
       false,
       "HeadsetInOut",
       RouteChangeReason::NewDeviceAvailable,
       false,
       true,
       {}},
      {"no route counts as a headset",
       "ReceiverAndMicrophone",
       true,
       std::nullopt,
       RouteChangeReason::Unknown,
       false,
       true,
       {}},
  };
  for (const Case& c : cases) {
    device->setRoute(c.startRoute);
    NgnSoundService sound(device);
    // The probe refers to the loop's c, which outlives this service, as both end with the same
    // pass.
    sound.setActiveCallProbe([&] { return c.inCall; });
    // Drops anything logged while the service was set up, so that just the reaction to the change
    // is compared.
    device->clearEvents();
    device->simulateRouteChange(c.newRoute, c.reason);
    EXPECT_EQ(sound.isSpeakerEnabled(), c.speakerAfter) << c.what;
    EXPECT_EQ(sound.hasHeadset(), c.headsetAfter) << c.what;
    EXPECT_EQ(device->events(), c.deviceCalls) << c.what;
    EXPECT_TRUE(env.logContains("Speaker Change To: " + c.newRoute.value_or("(null)"))) << c.what;
  }
}

TEST_F(SoundTest, CheckHeadsetRereadsTheRoute) {
  NgnSoundService sound(device);
  EXPECT_FALSE(sound.hasHeadset());
  device->setRoute(std::string("HeadsetInOut"));
  // checkHeadset() reads the current route, returns the result and keeps it, so hasHeadset()
  // agrees afterwards.
  EXPECT_TRUE(sound.checkHeadset());
  EXPECT_TRUE(sound.hasHeadset());
  device->setRoute(std::string("SpeakerAndMicrophone"));
  EXPECT_FALSE(sound.checkHeadset());
}

// The application's own resources (not the test's copies).
TEST(ShippedSounds, EverySoundOpens) {
  // Without a setResources() call the environment's own resource directory is used, so a sound
  // missing there makes its play call return false.
  platform::test::PlatformTestEnv env;
  env.echoLog(false);
  auto device = std::make_shared<RecordingAudioDevice>();
  NgnSoundService sound(device);
  EXPECT_TRUE(sound.playRingTone());
  EXPECT_TRUE(sound.playRingBackTone());
  EXPECT_TRUE(sound.playMeetingNotifyTone());
  EXPECT_TRUE(sound.playKeepAwakeSoundLooping(true));
}

TEST_F(SoundTest, RemovedRouteHandlerIsNotCalled) {
  { NgnSoundService sound(device); }
  // The service is already destroyed. A handler still registered on the device would run on a dead
  // object, and its log line would show up in the check below.
  device->simulateRouteChange(std::string("HeadsetInOut"), RouteChangeReason::NewDeviceAvailable);
  EXPECT_FALSE(env.logContains("Speaker Change To:"));
}

}  // namespace
