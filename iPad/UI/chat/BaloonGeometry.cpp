/*
 * Turns plain sizes and flags into the frames of a chat row, and prepares two strings for it. For
 * media, runningTop gives the top, placeMedia builds the bubble from contentWidth and contentX and
 * returns the top for what follows, and avatarAfterMedia hangs the avatar on the bubble's foot.
 * placeText does the same for text in one call, avatar included, and the label functions then work
 * from the avatar's frame. Nothing is kept between calls, so one row needs the same Frame at each
 * step or its parts drift apart.
 */
#include "iPad/UI/chat/BaloonGeometry.h"

#include <algorithm>

namespace chat::baloon {

namespace {
constexpr double kMediaAvatar = 50;
constexpr double kCardAvatar = 48;
constexpr double kCardWidth = 100;
constexpr double kVoiceWidth = 80;
constexpr double kFailedSide = 24;
// The platform's text view draws its text this far in from each edge.
constexpr double kCaptionInset = 8;
// Narrower than this a caption would stand one letter a line: none shows.
constexpr double kCaptionNarrowest = 24;
}  // namespace

double runningTop(const Rect& daySeparator, bool showDate) {
  return int(daySeparator.origin.y + daySeparator.size.height) + (showDate ? 10 : 0);
}

// With an avatar of 50 the left side starts at 77, or 97 while editing. On the right a 100 wide
// content in a 320 table starts at 320 - 100 - 50 - 42 = 128; editing moves it to 108, and the
// failed mark 24 further, since failedIcon takes the right edge.
int contentX(const Frame& f, double cw) {
  if (f.left) return int(f.avatarWidth + (f.editing ? 47 : 27));
  const double e = f.editing ? 20 : 0;
  const double fail = f.failed ? 24 : 0;
  return int(f.tableWidth - cw - f.avatarWidth - 42 - e - fail);
}

double contentWidth(Media kind, Size image) {
  switch (kind) {
    case Media::Card:
      return kCardWidth;
    case Media::Voice:
    case Media::VoiceMissing:
      return kVoiceWidth;
    default:
      return image.width;
  }
}

MediaPlacement placeMedia(const Frame& f, Media kind, double top, Size image) {
  const int u = int(top + 5);
  const double x = contentX(f, contentWidth(kind, image));
  const double inset = f.left ? 14 : 8;
  MediaPlacement p;
  switch (kind) {
    case Media::Picture:
    case Media::Location:
    case Media::Video:
      // The 22 extra points of width split into 14 and 8, the wider margin on the avatar's side.
      // The height leaves 14 above the picture and 24 below it.
      p.bubble = Rect(x, u - 10, image.width + 22, image.height + 38);
      p.picture = Rect(inset, 14, image.width, image.height);
      p.topAfter = u + (kind == Media::Video ? 160 : 142);
      p.height = image.height + 28;
      break;
    case Media::Card:
      p.bubble = Rect(x, u - 15, 122, 122 + 1);
      p.picture = Rect(f.left ? 14 : (f.platformMajor >= 7 ? 10 : 8), 14, 100, 80);
      p.topAfter = u + 100;
      p.height = 108;
      break;
    case Media::Voice:
      p.bubble = Rect(x, u, 102, 78);
      p.picture = Rect(inset, 14, 80, 50);
      // Mostly outside the 102 wide bubble: 70 to 150 on the left side, -90 to -10 on the right,
      // so the bubble must not clip its subviews.
      p.clock = Rect(f.left ? 70 : -90, 25, 80, 35);
      p.topAfter = u + 70;
      p.height = 78;
      break;
    case Media::VoiceMissing:
      p.bubble = Rect(x, u - 10, 102, 88);
      p.picture = Rect(0, 0, image.width, image.height);
      p.topAfter = u + 70;
      p.height = 0;
      break;
  }
  return p;
}

// Measured from the bubble's foot, so a bubble that grows for a caption must have its final height
// first.
Rect avatarAfterMedia(const Frame& f, Media kind, const Rect& b) {
  const double bottom = b.origin.y + b.size.height;
  const double right = b.origin.x + b.size.width;
  if (kind != Media::Card) {
    return f.left ? Rect(20, bottom - kMediaAvatar, kMediaAvatar, kMediaAvatar)
                  : Rect(right + 5, bottom - kMediaAvatar, kMediaAvatar, kMediaAvatar);
  }
  if (f.platformMajor < 7) {
    return f.left ? Rect(12, bottom - 50, kCardAvatar, kCardAvatar)
                  : Rect(right + 7, bottom - 50, kCardAvatar, kCardAvatar);
  }
  return f.left ? Rect(12, bottom - kCardAvatar, kCardAvatar, kCardAvatar)
                : Rect(right + 10, bottom - kCardAvatar, kCardAvatar, kCardAvatar);
}

Rect videoPlayOverlay(Size image) {
  return Rect(int((image.width - 48) * 0.5), int((image.height - 48) * 0.5), 48, 48);
}

Rect captionFrame(const Rect& picture, double textHeight) {
  return Rect(picture.origin.x, picture.origin.y + picture.size.height, picture.size.width,
              textHeight + 2 * kCaptionInset);
}

double captionWrapWidth(double pictureWidth) {
  const double wrap = pictureWidth - 2 * kCaptionInset;
  return wrap >= kCaptionNarrowest ? wrap : 0;
}

double textWrapWidth(const Frame& f, bool hasAccessory) { return f.tableWidth - 50 - (hasAccessory ? 140 : 70); }

double multiLineDrop(bool showDate, bool textOnly) { return showDate && textOnly ? 26 : 0; }

TextPlacement placeText(const Frame& f, Size text, Size time, double top, bool belowDate) {
  TextPlacement p;
  double tw = std::max(text.width, time.width) + 20;
  const double th = text.height + 10;
  if (tw + 10 > f.tableWidth) tw = f.tableWidth - 10;
  p.y0 = int(top + 5);
  const double y = th > 44 && !belowDate ? p.y0 : p.y0 + 26;
  const double e = f.editing ? 20 : 0;
  const double fail = f.failed ? 24 : 0;
  const double x =
      f.left ? f.avatarWidth + (f.editing ? 35 : 15) + 20 : f.tableWidth - 10 - tw - e - fail - f.avatarWidth - 20;
  p.label = Rect(x, y, tw, th);
  p.back = Rect(f.left ? x - 12.5 : x - 9, y - 20, int(tw + 19), th + 20);
  if (f.left)
    p.nudged = Rect(x, y - (f.platformMajor == 6 ? 5 : 3), tw, th);
  else
    p.nudged = Rect(x - 2, y - 3, tw, th);
  const Rect& n = p.nudged;
  // Placed from the nudged label, not the first one: its foot ends 2.5 below the text box, and a
  // changed nudge moves the avatar too.
  p.avatar =
      f.left ? Rect(20, n.origin.y + th - 47.5, 50, 50) : Rect(n.origin.x + tw + 16, n.origin.y + th - 47.5, 50, 50);
  return p;
}

Rect failedIcon(const Frame& f, int y0, double height, bool textOnly) {
  Rect r(f.tableWidth - kFailedSide, (y0 - 12.0) - height * 0.5, kFailedSide, kFailedSide);
  if (textOnly) r.origin.y += 40;
  return r;
}

Rect timeLabel(const Frame& f, const Rect& avatar, bool card, bool scheduled) {
  const double c = card ? 5 : 0;
  const double ay = avatar.origin.y + avatar.size.height - 20;
  // While editing the left bubble stands 20 further in; the time goes with it
  // (it stood 5 to 10 points outside the bubble's left edge).
  if (f.left) return Rect(avatar.origin.x + 75 + c + (f.editing ? 20 : 0), ay, 60, 20);
  // Both right-hand forms end at the same x: with a 50 wide avatar at 265, 115 + 130 and 185 + 60
  // are both 245. An unscheduled card's label ends 5 further left.
  if (scheduled) return Rect(avatar.origin.x - 100 - avatar.size.width, ay, 130, 20);
  return Rect(avatar.origin.x - c - 30 - avatar.size.width, ay, 60, 20);
}

Rect timeLabelBesideBubble(const Frame& f, const Rect& avatar, const Rect& bubble, double width) {
  const double ay = avatar.origin.y + avatar.size.height - 20;
  if (f.left) return Rect(bubble.origin.x + bubble.size.width + 5, ay, width, 20);
  return Rect(bubble.origin.x - 5 - width, ay, width, 20);
}

Rect senderLabel(const Rect& avatar) {
  return Rect(avatar.origin.x - 10, avatar.origin.y + avatar.size.height, avatar.size.width + 30, 20);
}

Rect statusLabel(const Rect& avatar) {
  return Rect(avatar.origin.x - 30 - avatar.size.width, avatar.origin.y + avatar.size.height, avatar.size.width + 30,
              20);
}

std::string namedSystemLine(const std::string& line, const std::function<std::string(const std::string&)>& nameOf) {
  for (const char* tail : {" has just left this group", " has just joined this group"}) {
    size_t at = line.find(tail);
    if (at == std::string::npos || at == 0) continue;
    std::string id = line.substr(0, at);
    // A space before the tail means an ordinary sentence, not an id, so the line is left alone.
    if (id.find(' ') != std::string::npos) return line;
    std::string name = nameOf ? nameOf(id) : std::string();
    return name.empty() ? line : name + line.substr(at);
  }
  return line;
}

// text[cut] is the first byte dropped; while it is a continuation byte the cut would split a
// character. A three-byte character starting at 8190 moves the cut from 8192 to 8190. The ellipsis
// adds 3 bytes, so the result can pass the limit by that much.
std::string shownText(const std::string& text) {
  if (text.size() <= kMaxShownTextBytes) return text;
  size_t cut = kMaxShownTextBytes;
  // Back to the start of a UTF-8 character (one is at most 4 bytes long).
  for (int i = 0; i < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return text.substr(0, cut) + "\u2026";
}

}  // namespace chat::baloon
