// A chat body from another user through the bubble's text path: cut to
// what the bubble shows, laid out with emoticon pictures when it may be,
// else measured as plain text. The input is the body; a first byte with the
// high bit set makes the rest a unit repeated to 200 KB, the size of the
// bodies that once took a minute on the main thread.
//
// Beyond not crashing: the split gives back the text, in parts that are
// codes or runs holding none; the layout places every byte of the text but
// its line breaks, one piece per code and per row of a run, on rows 19
// apart; a text longer than the bound is never laid out with pictures; and
// every input is done within a time limit that only work proportional to
// the body can meet (a quadratic split or layout of a 200 KB body takes
// seconds to minutes).
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "iPad/UI/chat/BaloonGeometry.h"
#include "iPad/UI/chat/EmotionTextView.h"
#include "platform/Log.h"
#include "platform/ui/Font.h"
#include "tests/support/ThreadCpuTime.h"

namespace {

namespace emotion = chat::emotion;

constexpr size_t kRepeatedBytes = 200000;
constexpr size_t kLongestUnit = 64;
// The bubble's path for a 200 KB body takes milliseconds; a quadratic one
// takes seconds. Counted in the thread's CPU time, so a loaded machine does
// not count; generous for a sanitized build.
constexpr auto kTimeLimit = std::chrono::milliseconds(1500);

// The application's list (resources/iTulvexArray.plist) and a code that is
// a prefix of another, for ties at one place.
const std::vector<std::string> kCodes = {"[smile]", "[laugh]",    "[wink]",     "[sad]",    "[cry]",
                                         "[angry]", "[surprise]", "[love]",     "[cool]",   "[kiss]",
                                         "[sleepy]", "[shy]",     "[tongue]",   "[thumbsup]", "[thumbsdown]",
                                         ":-",      ":-)"};

void fail(const char* what) {
  std::fprintf(stderr, "emotion layout: %s\n", what);
  std::abort();
}

int codeOf(const std::string& part) {
  for (size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == part) return int(i);
  return -1;
}

void checkSplit(const std::string& text) {
  std::string joined;
  for (const auto& part : emotion::getImageRange(text, kCodes)) {
    if (part.empty()) fail("an empty part");
    // A run holds no code: the earliest code always starts a part.
    if (codeOf(part) < 0 && emotion::checkEmotions(part, kCodes)) fail("a run holding a code");
    joined += part;
  }
  if (joined != text) fail("the parts are not the text");
}

void checkLayout(const std::string& text) {
  const platform::ui::Font font = platform::ui::Font::system(15);
  const emotion::Layout layout = emotion::layout(text, kCodes, font);
  std::string placed, lines;
  for (char c : text)
    if (c != '\n') lines += c;
  for (const auto& piece : layout.pieces) {
    if (piece.text.empty()) fail("an empty piece");
    if (piece.code >= 0 && kCodes[size_t(piece.code)] != piece.text) fail("a picture of another code");
    const double row = piece.frame.origin.y / emotion::kRowHeight;
    if (row != std::floor(row) || row < 0) fail("a piece off the rows");
    if (piece.frame.origin.x < 0 || piece.frame.origin.x >= emotion::kWrapX) fail("a piece starting past the wrap");
    placed += piece.text;
  }
  if (placed != lines) fail("the pieces are not the text");
  if (layout.frame.size.width > emotion::kWrapX) fail("wider than the wrap");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    // The font machinery loads once per process, not per body.
    (void)platform::ui::measureText("a", platform::ui::Font::system(15), 648);
    return true;
  }();
  (void)quiet;
  std::string body(reinterpret_cast<const char*>(data), size);
  if (!body.empty() && (static_cast<unsigned char>(body[0]) & 0x80)) {
    const std::string unit = body.substr(1, kLongestUnit);
    body.clear();
    if (!unit.empty())
      while (body.size() < kRepeatedBytes) body += unit;
  }

  const auto start = testsupport::threadCpuTime();
  // The bubble's path: the shown text, then pictures or plain text.
  const std::string shown = chat::baloon::shownText(body);
  if (shown.size() > chat::baloon::kMaxShownTextBytes + 3) fail("shown text past its bound");
  if (body.size() <= chat::baloon::kMaxShownTextBytes && shown != body) fail("a short text changed");
  const bool pictures = emotion::laysOutEmotions(shown, kCodes);
  if (pictures && shown.size() > emotion::kMaxEmotionTextBytes) fail("pictures for a text past the bound");
  if (pictures)
    checkLayout(shown);
  else if (!shown.empty())
    (void)platform::ui::measureText(shown, platform::ui::Font::system(15), 648);
  // The split alone of the whole body, as long as it is.
  checkSplit(body);
  if (testsupport::threadCpuTime() - start > kTimeLimit) fail("past the time limit");
  return 0;
}
