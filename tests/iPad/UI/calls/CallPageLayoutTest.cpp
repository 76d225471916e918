// The call pages' geometry and figures that need no views: the audio page's
// bottom band with and without the numpad, its call clock, the video
// page's toolbar, layer rotation and pick/hang-up band, and the memory
// figure of its diagnostics.
#include <gtest/gtest.h>

#include <cmath>

#include "iPad/UI/calls/AudioCallLayout.h"
#include "iPad/UI/calls/AudioRouteListener.h"
#include "iPad/UI/calls/VideoCallLayout.h"

namespace {

using platform::ui::Rect;
using platform::ui::Size;

// The interface file's band: hang-up 40 from the left, 80 high at y 30.
audiocall::BottomButtons bandFromInterface(double bandWidth) {
  // The accept and hide-numpad frames start at x 0, so any other x in a result was set by the
  // layout; only their 300 width and y 30 carry information in.
  return {Rect(40, 30, bandWidth - 80, 80), Rect(0, 30, 300, 80), Rect(0, 30, 300, 80)};
}

// Two buttons sit as a centred pair: 300 + 40 + 300 = 640, so a 1024 band starts them at (1024 -
// 640) / 2 = 192 and 192 + 300 + 40 = 532. Hang-up alone keeps its incoming width until that
// exceeds the band less 40 on each side: 688 in a 500 band becomes 420.
TEST(AudioCallLayoutTest, BottomBandByWhichButtonsShow) {
  struct Case {
    const char* what;
    double band;
    bool acceptHidden, hideNumpadHidden;
    double hangupX, hangupW, acceptX, hideX;
    double fromBand = 768;  // the band the frames were sized for
  } cases[] = {
      {"ringing, 1024 band", 1024, false, true, 192, 300, 532, 532},
      {"ringing, 768 band", 768, false, true, 64, 300, 404, 404},
      {"numpad open in a call", 1024, true, false, 192, 300, 0, 532},
      {"call without numpad: centred, width kept", 1024, true, true, (1024 - 688) / 2.0, 688, 0, 0},
      {"call turned to portrait: narrowed to the band", 768, true, true, 40, 688, 0, 0, 1024},
      {"narrower band than the padding allows", 500, true, true, 40, 420, 0, 0},
  };
  for (const auto& c : cases) {
    auto f = audiocall::resetBottomButtons(c.band, c.acceptHidden, c.hideNumpadHidden, bandFromInterface(c.fromBand), 40);
    EXPECT_EQ(f.hangup.x(), c.hangupX) << c.what;
    EXPECT_EQ(f.hangup.width(), c.hangupW) << c.what;
    EXPECT_EQ(f.hangup.y(), 30) << c.what;
    // A hidden accept button has no expected place; the table's 0 is only a filler then.
    if (!c.acceptHidden) {
      EXPECT_EQ(f.accept.x(), c.acceptX) << c.what;
    }
    // Accept and hide-numpad take the same right-hand place, so hide-numpad's x is checked while
    // ringing too, although the button is hidden.
    if (!c.acceptHidden || !c.hideNumpadHidden) {
      EXPECT_EQ(f.hideNumpad.x(), c.hideX) << c.what;
    }
  }
}

// Opened, hang-up starts at half the padding and each button is half the band less three quarters
// of the padding: for 1024 and 64, x 32 and width 512 - 48 = 464.
TEST(AudioCallLayoutTest, NumpadSplitsTheBandAndClosingSpansItAgain) {
  struct Case {
    double band, padding;
    double hangupX, width, hideX;
  } cases[] = {
      {700, 40, 20, 320, 352},  // 700 / 2 - 30 = 320; 20 + 320 + 10 + 2
      {768, 40, 20, 354, 386},
      {1024, 64, 32, 464, 32 + 464 + 16 + 2},
  };
  for (const auto& c : cases) {
    auto opened = audiocall::numpadOpened(c.band, c.padding, bandFromInterface(c.band));
    EXPECT_EQ(opened.hangup.x(), c.hangupX) << c.band;
    EXPECT_EQ(opened.hangup.width(), c.width) << c.band;
    EXPECT_EQ(opened.hideNumpad.x(), c.hideX) << c.band;
    EXPECT_EQ(opened.hideNumpad.width(), c.width) << c.band;

    // Closing starts from the split frames, so the full width must come from the band and padding,
    // not from the halved hang-up: 700 - 2 * 40 = 620.
    auto closed = audiocall::numpadClosed(c.band, c.padding, opened);
    EXPECT_EQ(closed.hangup, Rect(c.padding, opened.hideNumpad.y(), c.band - 2 * c.padding, 80)) << c.band;
  }
}

// Minutes never carry into hours: 3725 s is 62 * 60 + 5, and 36000 s widens the minutes to three
// digits.
TEST(AudioCallLayoutTest, ClockCountsMinutesPastTheHour) {
  struct Case {
    int seconds;
    const char* text;
  } cases[] = {{0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {3599, "59:59"}, {3725, "62:05"}, {36000, "600:00"}};
  for (const auto& c : cases) EXPECT_EQ(audiocall::clockText(c.seconds), c.text) << c.seconds;
}

// The whole name has to match, not just its start: "SpeakerAndHeadset" is no loudspeaker route,
// nor is an empty name.
TEST(AudioCallLayoutTest, LoudspeakerRoutesByNameInAnyCase) {
  struct Case {
    const char* route;
    bool speaker;
  } cases[] = {{"SpeakerAndMicrophone", true},
               {"speakerandmicrophone", true},
               {"Speaker", true},
               {"SPEAKER", true},
               {"ReceiverAndMicrophone", false},
               {"HeadsetInOut", false},
               {"SpeakerAndHeadset", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(AudioRouteListener::isSpeakerRoute(c.route), c.speaker) << c.route;
}

// Five buttons make 5 * 60 = 300, so x is (768 - 300) / 2 = 234 and y is 1024 - 52 = 972.
TEST(VideoCallLayoutTest, ToolbarIsSixtyPointsPerButtonCentredAtTheBottom) {
  EXPECT_EQ(videocall::toolbarFrame({768, 1024}, 5), Rect(234, 972, 300, 52));
  EXPECT_EQ(videocall::toolbarFrame({768, 1024}, 6), Rect(204, 972, 360, 52));
  EXPECT_EQ(videocall::toolbarFrame({1024, 768}, 6), Rect(332, 716, 360, 52));
}

// The flag tells whether pick is hidden. Shown, the pair is centred with a gap of 40; hidden,
// hang-up centres by itself at (768 - 300) / 2 = 234.
TEST(VideoCallLayoutTest, PickAndHangUpShareTheBandOrHangUpStandsAlone) {
  videocall::PickHangUp frames{Rect(0, 10, 300, 60), Rect(0, 10, 300, 60)};
  auto both = videocall::placePickHangUp(768, false, frames);
  EXPECT_EQ(both.hangup.x(), 64);
  EXPECT_EQ(both.pick.x(), 404);
  auto alone = videocall::placePickHangUp(768, true, frames);
  EXPECT_EQ(alone.hangup.x(), 234);
}

// The figure is the used share of one gigabyte, so 250 MB free gives 75. More free than that must
// clamp to 0, as an unsigned subtraction would wrap.
TEST(VideoCallLayoutTest, MemoryFigureNeverWrapsRound) {
  struct Case {
    uint64_t freeBytes;
    int percent;
  } cases[] = {
      {0, 100},  // nothing free (or unknown)
      {250000000, 75},
      {990000000, 1},       // 990 MB free
      {1000000000, 0},      // exactly the gigabyte
      {24000000000ull, 0},  // far more than the gigabyte: no wrap to a huge figure
  };
  for (const auto& c : cases) EXPECT_EQ(videocall::memoryUsePercent(c.freeBytes), c.percent) << c.freeBytes;
  // The real free memory varies by machine and moment, so only the range can be checked.
  int now = videocall::memoryUsePercent(videocall::freeMemoryBytes());
  EXPECT_GE(now, 0);
  EXPECT_LE(now, 100);
}

}  // namespace
