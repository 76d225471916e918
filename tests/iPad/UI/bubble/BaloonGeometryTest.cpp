// Where a bubble's parts go, as tables of cases: media bubbles and avatars
// on both sides, the text bubble, the failure icon; and the emoticon text
// view's splitting and layout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/EmotionTextView.h"
#include "platform/ui/Font.h"

namespace {

using namespace chat::baloon;
using platform::ui::Font;
using platform::ui::measureText;

std::string str(const Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " + std::to_string(r.size.width) +
         ", " + std::to_string(r.size.height) + ")";
}
#define EXPECT_RECT(r, X, Y, W, H) EXPECT_EQ(str(r), str(Rect(X, Y, W, H)))

// A day separator at (0, 0, W, 20), shown: T = 30.
const Rect kDaySeparator(0, 0, 700, 20);

TEST(BaloonGeometry, MediaBubbleAndAvatarByKindAndSide) {
  struct Case {
    const char* what;
    Frame frame;
    Media kind;
    Size image;
    Rect bubble, picture, avatar;
    double topAfter, height;
  };
  const Frame left{700, 50, true};
  const Frame right{700, 50, false};
  const Frame rightFailedEditing{700, 50, false, true, true};
  const Frame leftEditing{700, 50, true, true};
  const Frame rightOld{700, 50, false, false, false, 6};
  const std::vector<Case> cases = {
      {"left picture",
       left,
       Media::Picture,
       {200, 150},
       {77, 25, 222, 188},
       {14, 14, 200, 150},
       {20, 163, 50, 50},
       177,
       178},
      {"right picture",
       right,
       Media::Picture,
       {200, 150},
       {408, 25, 222, 188},
       {8, 14, 200, 150},
       {635, 163, 50, 50},
       177,
       178},
      // e = 20 and f = 24 move the right side in.
      {"right picture, failed while editing",
       rightFailedEditing,
       Media::Picture,
       {200, 150},
       {364, 25, 222, 188},
       {8, 14, 200, 150},
       {591, 163, 50, 50},
       177,
       178},
      {"left picture while editing",
       leftEditing,
       Media::Picture,
       {200, 150},
       {97, 25, 222, 188},
       {14, 14, 200, 150},
       {20, 163, 50, 50},
       177,
       178},
      {"left video",
       left,
       Media::Video,
       {160, 120},
       {77, 25, 182, 158},
       {14, 14, 160, 120},
       {20, 133, 50, 50},
       195,
       148},
      {"right location",
       right,
       Media::Location,
       {120, 120},
       {488, 25, 142, 158},
       {8, 14, 120, 120},
       {635, 133, 50, 50},
       177,
       148},
      {"left card", left, Media::Card, {}, {77, 20, 122, 123}, {14, 14, 100, 80}, {12, 95, 48, 48}, 135, 108},
      {"right card", right, Media::Card, {}, {508, 20, 122, 123}, {10, 14, 100, 80}, {640, 95, 48, 48}, 135, 108},
      {"right card, old platform",
       rightOld,
       Media::Card,
       {},
       {508, 20, 122, 123},
       {8, 14, 100, 80},
       {637, 93, 48, 48},
       135,
       108},
      {"left voice", left, Media::Voice, {}, {77, 35, 102, 78}, {14, 14, 80, 50}, {20, 63, 50, 50}, 105, 78},
      {"right voice", right, Media::Voice, {}, {528, 35, 102, 78}, {8, 14, 80, 50}, {635, 63, 50, 50}, 105, 78},
      {"voice file missing",
       left,
       Media::VoiceMissing,
       {60, 40},
       {77, 25, 102, 88},
       {0, 0, 60, 40},
       {20, 63, 50, 50},
       105,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MediaPlacement p = placeMedia(c.frame, c.kind, runningTop(kDaySeparator, true), c.image);
    EXPECT_EQ(str(p.bubble), str(c.bubble));
    EXPECT_EQ(str(p.picture), str(c.picture));
    EXPECT_EQ(str(avatarAfterMedia(c.frame, c.kind, p.bubble)), str(c.avatar));
    EXPECT_EQ(p.topAfter, c.topAfter);
    EXPECT_EQ(p.height, c.height);
  }
}

TEST(BaloonGeometry, RunningTopStartsUnderTheDaySeparator) {
  EXPECT_EQ(runningTop(Rect(0, 0, 700, 20), true), 30);
  EXPECT_EQ(runningTop(Rect(0, 0, 700, 20), false), 20);
  EXPECT_EQ(runningTop(Rect(0, 2.5, 700, 20.7), false), 23);
}

TEST(BaloonGeometry, VoiceClockAndVideoOverlaySitInsideTheBubble) {
  EXPECT_RECT(placeMedia({700, 50, true}, Media::Voice, 30, {}).clock, 70, 25, 80, 35);
  EXPECT_RECT(placeMedia({700, 50, false}, Media::Voice, 30, {}).clock, -90, 25, 80, 35);
  EXPECT_RECT(videoPlayOverlay({160, 120}), 56, 36, 48, 48);
  EXPECT_RECT(videoPlayOverlay({101, 77}), 26, 14, 48, 48);
}

// The caption's text view draws 8 points in from each edge: the box is 16
// wider and taller than the text it wraps, right under the picture.
TEST(BaloonGeometry, CaptionBoxHoldsItsTextInsideTheTextViewsInsets) {
  struct Case {
    Rect picture;
    double textHeight;
    Rect box;
    double wrap;
  };
  const std::vector<Case> cases = {
      {{14, 14, 200, 150}, 17, {14, 164, 200, 33}, 184},
      {{8, 14, 160, 120}, 68, {8, 134, 160, 84}, 144},
      // Too narrow for a few letters a line: no caption wraps there.
      {{8, 14, 39, 30}, 17, {8, 44, 39, 33}, 0},
      {{8, 14, 40, 30}, 17, {8, 44, 40, 33}, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(str(c.picture));
    EXPECT_EQ(str(captionFrame(c.picture, c.textHeight)), str(c.box));
    EXPECT_EQ(captionWrapWidth(c.picture.size.width), c.wrap);
  }
}

TEST(BaloonGeometry, TextBubble) {
  struct Case {
    const char* what;
    Frame frame;
    Size text, time;
    Rect label, back, nudged, avatar;
  };
  const std::vector<Case> cases = {
      // One line (th <= 44) sits 26 lower than the top.
      {"left one line",
       {700, 50, true},
       {100, 18},
       {40, 18},
       {85, 61, 120, 28},
       {72.5, 41, 139, 48},
       {85, 58, 120, 28},
       {20, 38.5, 50, 50}},
      {"left one line, platform 6",
       {700, 50, true, false, false, 6},
       {100, 18},
       {40, 18},
       {85, 61, 120, 28},
       {72.5, 41, 139, 48},
       {85, 56, 120, 28},
       {20, 36.5, 50, 50}},
      {"right one line",
       {700, 50, false},
       {100, 18},
       {40, 18},
       {500, 61, 120, 28},
       {491, 41, 139, 48},
       {498, 58, 120, 28},
       {634, 38.5, 50, 50}},
      // A multi-line text starts at y0; the time is wider than the text.
      {"right three lines, failed and editing",
       {700, 50, false, true, true},
       {30, 54},
       {45, 18},
       {511, 35, 65, 64},
       {502, 15, 84, 84},
       {509, 32, 65, 64},
       {590, 48.5, 50, 50}},
      {"left editing",
       {700, 50, true, true},
       {100, 18},
       {40, 18},
       {105, 61, 120, 28},
       {92.5, 41, 139, 48},
       {105, 58, 120, 28},
       {20, 38.5, 50, 50}},
      // Wider than the table: clamped to W - 10.
      {"too wide",
       {300, 50, true},
       {400, 60},
       {40, 18},
       {85, 35, 290, 70},
       {72.5, 15, 309, 90},
       {85, 32, 290, 70},
       {20, 54.5, 50, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TextPlacement p = placeText(c.frame, c.text, c.time, 30);
    EXPECT_EQ(p.y0, 35);
    EXPECT_EQ(str(p.label), str(c.label));
    EXPECT_EQ(str(p.back), str(c.back));
    EXPECT_EQ(str(p.nudged), str(c.nudged));
    EXPECT_EQ(str(p.avatar), str(c.avatar));
  }
  EXPECT_EQ(textWrapWidth({700}, false), 580);
  EXPECT_EQ(textWrapWidth({700}, true), 510);
}

// Under the day separator a multi-line text keeps the one-line place, so
// its bubble stays below the date line; elsewhere it rises as before.
TEST(BaloonGeometry, MultiLineTextUnderTheDateLineDoesNotRiseIntoIt) {
  const Frame left{700, 50, true};
  const TextPlacement risen = placeText(left, {300, 54}, {40, 18}, 30);
  const TextPlacement kept = placeText(left, {300, 54}, {40, 18}, 30, true);
  EXPECT_EQ(risen.label.origin.y, 35);
  EXPECT_EQ(kept.label.origin.y, 61);
  EXPECT_GE(kept.back.origin.y, 30) << "the bubble starts below the running top";
  EXPECT_EQ(kept.back.size.height, risen.back.size.height);
  EXPECT_EQ(kept.avatar.origin.y - risen.avatar.origin.y, 26);
  const TextPlacement oneLine = placeText(left, {100, 18}, {40, 18}, 30, true);
  EXPECT_EQ(oneLine.label.origin.y, 61) << "a one-line text is unchanged";
  struct Case {
    bool showDate, textOnly;
    double drop;
  };
  for (const Case& c : std::vector<Case>{{true, true, 26}, {true, false, 0}, {false, true, 0}, {false, false, 0}})
    EXPECT_EQ(multiLineDrop(c.showDate, c.textOnly), c.drop) << c.showDate << c.textOnly;
}

TEST(BaloonGeometry, FailedIconAndSideLabels) {
  EXPECT_RECT(failedIcon({700}, 35, 178, false), 676, -66, 24, 24);
  EXPECT_RECT(failedIcon({700}, 35, 28, true), 676, 49, 24, 24);
  const Rect avatar(635, 163, 50, 50);
  EXPECT_RECT(timeLabel({700, 50, false}, avatar, false, false), 555, 193, 60, 20);
  EXPECT_RECT(timeLabel({700, 50, false}, avatar, true, false), 550, 193, 60, 20);
  EXPECT_RECT(timeLabel({700, 50, false}, avatar, false, true), 485, 193, 130, 20);
  EXPECT_RECT(timeLabel({700, 50, true}, Rect(20, 163, 50, 50), true, false), 100, 193, 60, 20);
  // Editing moves the left bubble in by 20: the time stays inside it.
  EXPECT_RECT(timeLabel({700, 50, true, true}, Rect(20, 163, 50, 50), false, false), 115, 193, 60, 20);
  // Beside the bubble of a voice note with no file, away from the avatar.
  EXPECT_RECT(timeLabelBesideBubble({700, 50, true}, Rect(20, 63, 50, 50), Rect(77, 25, 102, 88), 60), 184, 93, 60,
              20);
  EXPECT_RECT(timeLabelBesideBubble({700, 50, false}, Rect(635, 63, 50, 50), Rect(528, 25, 102, 88), 130), 393, 93,
              130, 20);
  EXPECT_RECT(senderLabel(Rect(20, 163, 50, 50)), 10, 213, 80, 20);
  EXPECT_RECT(statusLabel(avatar), 555, 213, 80, 20);
}

TEST(EmotionTextView, SplitsAtTheEarliestCodeAndTheEarlierCodeOfAPlace) {
  using chat::emotion::getImageRange;
  struct Case {
    std::string text;
    std::vector<std::string> codes, parts;
    bool has;
  };
  const std::vector<Case> cases = {
      {"hello", {}, {}, false},
      {"hello", {":)"}, {"hello"}, false},
      {":)", {":)"}, {":)"}, true},
      {"a:)b:(c", {":(", ":)"}, {"a", ":)", "b", ":(", "c"}, true},
      // Both start at 1: the one earlier in the list wins.
      {"x:-)", {":-", ":-)"}, {"x", ":-", ")"}, true},
      {"x:-)", {":-)", ":-"}, {"x", ":-)"}, true},
      {":):)", {":)"}, {":)", ":)"}, true},
      {"", {":)"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(getImageRange(c.text, c.codes), c.parts);
    EXPECT_EQ(chat::emotion::checkEmotions(c.text, c.codes), c.has);
  }
}

TEST(EmotionTextView, LaysOutRowsOf19ThatWrapAt730) {
  using chat::emotion::layout;
  const Font font = Font::system(15);
  const std::vector<std::string> codes = {":)", ":("};
  const double charHeight = measureText("a", font, 730).height;
  const double charWidth = measureText("a", font, 730).width;

  // One code: 18 x 19 at (5, 7).
  auto one = layout(":)", codes, font);
  EXPECT_RECT(one.frame, 5, 7, 18, 19);
  ASSERT_EQ(one.pieces.size(), 1u);
  EXPECT_EQ(one.pieces[0].code, 0);
  EXPECT_RECT(one.pieces[0].frame, 0, 0, 18, 18);

  // Two lines: 38 high; a code after characters follows them. A run of
  // characters is one piece as wide as its characters.
  auto two = layout("aa\n:(a", codes, font);
  EXPECT_EQ(two.frame.size.height, 38);
  ASSERT_EQ(two.pieces.size(), 3u);
  EXPECT_EQ(two.pieces[0].text, "aa");
  EXPECT_RECT(two.pieces[0].frame, 0, 0, 2 * charWidth, charHeight);
  EXPECT_RECT(two.pieces[1].frame, 0, 19, 18, 18);
  EXPECT_EQ(two.pieces[1].code, 1);
  EXPECT_EQ(two.pieces[2].text, "a");
  EXPECT_RECT(two.pieces[2].frame, 18, 19, charWidth, charHeight);
  EXPECT_EQ(two.frame.size.width, std::max(2 * charWidth, 18 + charWidth));

  // A run that reaches x = 730 goes on in a piece of its own on the next
  // row, from the character that would have started at or past 730.
  const int perRow = int(std::ceil((730 - 18) / charWidth));  // after a code
  auto run = layout(":)" + std::string(size_t(perRow + 3), 'a'), codes, font);
  ASSERT_EQ(run.pieces.size(), 3u);
  EXPECT_EQ(run.pieces[1].text, std::string(size_t(perRow), 'a'));
  EXPECT_RECT(run.pieces[1].frame, 18, 0, perRow * charWidth, charHeight);
  EXPECT_EQ(run.pieces[2].text, "aaa");
  EXPECT_RECT(run.pieces[2].frame, 0, 19, 3 * charWidth, charHeight);
  EXPECT_RECT(run.frame, 5, 7, 730, 38);

  // Past x = 730 the line goes on 19 lower at x = 0, and the view is 730 wide.
  const int fit = 730 / 18 + 1;  // the code that starts at or past 730 wraps
  std::string codesOnly;
  for (int i = 0; i <= fit; ++i) codesOnly += ":)";
  auto wrapped = layout(codesOnly, codes, font);
  ASSERT_EQ(wrapped.pieces.size(), size_t(fit + 1));
  EXPECT_RECT(wrapped.pieces[fit - 1].frame, 18.0 * (fit - 1), 0, 18, 18);
  EXPECT_RECT(wrapped.pieces[fit].frame, 0, 19, 18, 18);
  EXPECT_RECT(wrapped.frame, 5, 7, 730, 38);
  // A short line after a wrapped one keeps the view 730 wide.
  EXPECT_EQ(layout(codesOnly + "\na", codes, font).frame.size.width, 730);

  // No text, no rows.
  EXPECT_RECT(layout("", codes, font).frame, 5, 7, 0, 0);
}

TEST(BaloonText, ALongTextShowsCutAtACharacter) {
  using chat::baloon::kMaxShownTextBytes;
  using chat::baloon::shownText;
  const std::string ellipsis = "\u2026";
  const std::string full(kMaxShownTextBytes, 'a');
  const std::string han = "\u4e2d";  // three bytes
  struct Case {
    const char* name;
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"short", "hello", "hello"},
      {"at the bound", full, full},
      {"one past", full + "b", full + ellipsis},
      // The bound falls inside the character: it goes whole.
      {"inside a character", std::string(kMaxShownTextBytes - 1, 'a') + han, std::string(kMaxShownTextBytes - 1, 'a') + ellipsis},
      {"bytes that start no character", std::string(kMaxShownTextBytes + 10, '\x80'),
       std::string(kMaxShownTextBytes - 3, '\x80') + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownText(c.text), c.shown);
  }
}

}  // namespace

// A room's leave and join lines name the person where a name is known.
TEST(BaloonText, ARoomsLeaveLineNamesThePerson) {
  auto names = [](const std::string& id) { return id == "0103" ? std::string("Carol Cooper") : std::string(); };
  struct Case {
    std::string line, shown;
  } cases[] = {
      {"0103 has just left this group", "Carol Cooper has just left this group"},
      {"0103 has just joined this group", "Carol Cooper has just joined this group"},
      {"0109 has just left this group", "0109 has just left this group"},  // nobody known by that id
      {"has just left this group", "has just left this group"},
      {"Carol said 0103 has just left this group", "Carol said 0103 has just left this group"},
      {"hello", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::baloon::namedSystemLine(c.line, names), c.shown) << c.line;
}
