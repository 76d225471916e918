// Where the parts of a message bubble go: the media bubble of each kind and
// the picture inside it, the text bubble, the avatar and the failure icon.
// Pure functions of the table's width, the avatar's width, the side, the
// table's editing state, the failed mark and the sizes being laid out, so
// the rules can be checked without a cell. All frames are in the cell's
// space unless said to be inside the media bubble; whole-number positions
// come from truncation, as the rules want.
//
// Threads: any (no state).
#pragma once

#include <functional>

#include <cstddef>
#include <string>

#include "platform/ui/Geometry.h"

namespace chat::baloon {

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

// What every rule reads.
struct Frame {
  double tableWidth = 0;    // W
  double avatarWidth = 50;  // aw
  bool left = false;        // incoming side
  bool editing = false;     // the table is in editing mode (e = 20)
  bool failed = false;      // status 8 or 64 (f = 24)
  int platformMajor = 17;
};

// The media kinds that get a media bubble.
enum class Media { Picture, Location, Card, Voice, VoiceMissing, Video };

// The running top before the first kind: the day separator's bottom, 10
// lower when the separator shows.
double runningTop(const Rect& daySeparator, bool showDate);
// Content x of a kind `contentWidth` wide.
int contentX(const Frame& f, double contentWidth);

struct MediaPlacement {
  Rect bubble;          // the media bubble (btnImage)
  Rect picture;         // inside the bubble: picture view or play button
  Rect clock;           // inside the bubble: the voice clock (voice only)
  double topAfter = 0;  // T after the kind
  double height = 0;    // H for the failure icon (0: unchanged)
};
// A kind's bubble at running top `top` with the shown image `image` (the
// card and voice kinds ignore it but for a missing voice file).
MediaPlacement placeMedia(const Frame& f, Media kind, double top, Size image);
// The content width of a kind (picture, location, video: the image's width).
double contentWidth(Media kind, Size image);
// The avatar after a media kind with bubble `bubble`.
Rect avatarAfterMedia(const Frame& f, Media kind, const Rect& bubble);
// The play overlay of a video, inside the picture view.
Rect videoPlayOverlay(Size image);
// The caption under a picture `picture` (inside the bubble) whose text,
// wrapped in `captionWrapWidth`, is `textHeight` high. Its text view draws
// 8 points in from every edge, so the box is 16 taller than the text; the
// media bubble grows by the box's height.
Rect captionFrame(const Rect& picture, double textHeight);
// The width a caption under a picture `pictureWidth` wide wraps in; 0 when
// the picture is too narrow to hold any text.
double captionWrapWidth(double pictureWidth);

struct TextPlacement {
  double wrapWidth = 0;  // width the text is measured in
  Rect label;            // labelContent before the nudge
  Rect back;             // the bubble image behind the text
  Rect nudged;           // labelContent after the nudge
  Rect avatar;           // the avatar of a text-only message
  int y0 = 0;            // int(T + 5)
};
// Wrap width of the text: narrower when the cell shows an accessory button.
double textWrapWidth(const Frame& f, bool hasAccessory);
// The text bubble for a text of measured size `text` whose short time text
// measures `time`, at running top `top`. A multi-line text rises 26 toward
// the row's top, except under the day separator (`belowDate`), where it
// would run into the date line: there it sits as a one-line text does.
TextPlacement placeText(const Frame& f, Size text, Size time, double top, bool belowDate = false);
// How much lower than its running top a multi-line text sits: 26 under the
// day separator of a text-only message, else 0. Row heights add it.
double multiLineDrop(bool showDate, bool textOnly);
// The failure icon: `y0` is the text's int(T + 5), `height` the content
// height H; a text-only message sits 40 lower.
Rect failedIcon(const Frame& f, int y0, double height, bool textOnly);

// The time label next to the avatar (c = 5 for a contact card); a scheduled
// message's label is wider.
Rect timeLabel(const Frame& f, const Rect& avatar, bool card, bool scheduled);
// The time label of a voice note whose file is missing: its waiting image
// fills the bubble down to the foot where the time would go, so the label
// stands beside the bubble instead, at the same height, on the side away
// from the avatar. `width` is the label's width (60, or 130 scheduled).
Rect timeLabelBesideBubble(const Frame& f, const Rect& avatar, const Rect& bubble, double width);
// The sender or status label under the avatar.
Rect senderLabel(const Rect& avatar);
// How much wider than senderLabel a long sender's name may make it before it
// takes two lines, and the label's height then.
constexpr double kSenderLabelGrowth = 30;
constexpr double kSenderLabelTwoLines = 28;
// A room's line "<id> has just left this group" (or joined) with the
// person's name for the id, where `nameOf` knows one; the line as it is
// otherwise.
std::string namedSystemLine(const std::string& line, const std::function<std::string(const std::string&)>& nameOf);
Rect statusLabel(const Rect& avatar);

// The most of a message's text a bubble or a conversation row lays out (a
// long article, with room to spare): laying text out costs its length at
// every reload and drawing of the list, and the text comes from other
// users. A longer text shows cut at a character, ending in "..." (U+2026);
// the message keeps it whole (copy, forward, history).
inline constexpr size_t kMaxShownTextBytes = 8192;
std::string shownText(const std::string& text);

}  // namespace chat::baloon
