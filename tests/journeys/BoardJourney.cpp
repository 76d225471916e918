// The board and the documents of a video call, Alice and Bob in one call:
// the documents of the call's group (the document service's list), a
// document Alice uploads opened by Bob with the bytes she uploaded, the
// office page on a desktop without a browser saying none could open it, the
// office page and the samples closing back to the documents and the call;
// a PDF of the list presented to Bob, who follows its page turns, and
// whose own turn Alice's viewer follows; the viewer turned with the window
// (one page upright, facing pages on its side); then the board opened on
// both sides over what was on screen; a stroke arriving on the other board;
// a mark both boards blink in the same seconds, Clear clearing both; the
// page exported as the screen shows it, and an export that fails said to
// have failed. Every step waits for what the windows show (or the program
// says), never for a fixed time: a loaded machine only takes longer.
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/Shell.h"

namespace journey {
namespace {


// A button of the video page; its controls hide after a while, and a tap on
// the picture brings them back.
void tapVideoButton(Person& p, const std::string& title) {
  if (!p.lookFor(Match::button(title), 2s)) p.tap(Match::kindOf("ImageScrollView"));
  p.tap(Match::button(title));
}

struct Area {
  int x, y, w, h;
};

// Pixels of `area` whose colour `is` says.
template <typename F>
int count(const displaytest::Pixels& p, Area a, F is) {
  int n = 0;
  for (int y = std::max(0, a.y); y < std::min(p.height, a.y + a.h); ++y)
    for (int x = std::max(0, a.x); x < std::min(p.width, a.x + a.w); ++x) n += is(p.at(x, y)) ? 1 : 0;
  return n;
}
bool red(unsigned c) { return (c >> 16 & 255) > 200 && (c >> 8 & 255) < 60 && (c & 255) < 60; }
bool white(unsigned c) { return (c >> 16 & 255) > 240 && (c >> 8 & 255) > 240 && (c & 255) > 240; }
bool near(unsigned a, unsigned b) {
  for (int shift : {16, 8, 0})
    if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 24) return false;
  return true;
}
// The colour of a deck page's band (blue, green, orange) at its middle.
bool bandOf(const displaytest::Pixels& p, unsigned band, Area a) {
  return count(p, a, [&](unsigned c) { return near(c, band); }) > a.w * a.h / 2;
}

// A PNG file as pixels (cairo reads it).
displaytest::Pixels readPng(const std::string& path) {
  displaytest::Pixels out;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.rgb.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
  }
  cairo_surface_destroy(s);
  return out;
}

// One frame of a board with its mark: what the board says it painted (the
// mark on or off, and the wall clock's second it was painted in) and the
// frame's pixels, read between two looks at the same frame.
struct MarkFrame {
  unsigned long long frame = 0;
  bool on = false;
  long long second = 0;
  displaytest::Pixels pixels;
  std::string line;
};

std::optional<MarkFrame> markFrame(Person& p) {
  Screen before = p.screen();
  auto painter = before.valid ? before.find(Match::containing("mark=\"").evenCovered()) : std::nullopt;
  if (!painter) return std::nullopt;
  std::optional<displaytest::Pixels> pixels = p.pixelsOf(before);
  if (!pixels) return std::nullopt;  // the window changed meanwhile
  MarkFrame f;
  f.frame = before.frame;
  f.on = painter->has("mark=\"on\"");
  f.second = std::atoll(painter->fact("markSecond").value_or("0").c_str());
  f.pixels = std::move(*pixels);
  f.line = painter->line;
  return f;
}

// A folder whose "xdg-open" answers as xdg-utils does on a desktop with no
// program set for what it is given (status 3, "no method available"):
// put first on a client's PATH, no browser takes a page it opens.
std::string desktopWithoutPrograms(const std::string& work) {
  std::string folder = work + "/no-programs";
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/xdg-open";
  std::ofstream(program) << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  return "PATH=" + folder + ":" + (path && *path ? path : "/usr/bin:/bin");
}

TEST_F(Journey, BoardAndDocumentsInACall) {
  Person::Options withoutBrowser;
  withoutBrowser.user = "alice";
  withoutBrowser.environment = {desktopWithoutPrograms(work())};
  Person& alice = person("alice", withoutBrowser);
  // Bob's desktop opens no page either: the document he opens stays on
  // his screen, its address there to be read.
  Person::Options bobOptions = withoutBrowser;
  bobOptions.user = "bob";
  Person& bob = person("bob", bobOptions);
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Video call"));
  bob.tap(Match::button("Accept"), 30s);
  alice.waitFor(Match::button("Docs").evenCovered(), 30s);

  // The documents of the call's group, from the document service; Bob's
  // open with Alice's.
  tapVideoButton(alice, "Docs");
  alice.waitFor(Match::text("Tulvex-deck.pdf"), 30s);
  bob.waitFor(Match::text("Tulvex-deck.pdf"), 30s);
  alice.picture("documents");

  // A document Alice uploads from her documents folder reaches Bob: listed
  // after his Refresh as hers, it opens at the address the document service
  // keeps its bytes at.
  const std::string minutes = "Review minutes: the budget is approved.";
  std::filesystem::create_directories(alice.home() + "/Documents");
  std::ofstream(alice.home() + "/Documents/review-minutes.docx", std::ios::binary) << minutes;
  alice.tap(Match::button("+"));
  alice.tap(Match::text("review-minutes.docx"), 30s);
  alice.waitFor(Match::containing("message=\"complete!\""), 60s);
  alice.picture("document-uploaded");
  alice.tap(Match::button("OK"));
  alice.tapAt(60, 900);  // outside the picker, which closes
  bob.tap(Match::button("Refresh"));
  bob.tap(Match::text("review-minutes.docx"), 30s);
  Shown page = bob.waitFor(Match::kindOf("WebView").evenCovered(), 30s);
  const std::string address = page.fact("url").value_or("");
  EXPECT_NE(address.find("/files/"), std::string::npos) << page.line;
  const std::string fetched = testsupport::commandOutput("curl -s '" + address + "'");
  EXPECT_EQ(fetched, minutes) << address;
  bob.picture("document-opened");
  // The desktop has no program for it: said, then back to the documents.
  bob.tap(Match::button("OK"), 120s);
  bob.tap(Match::button("Back"));
  bob.waitFor(Match::text("Tulvex-deck.pdf"), 30s);

  // The office page and the samples each close back to the documents, and
  // the documents back to the call, whose buttons answer again.
  // Alice's desktop has no browser: once the desktop has answered, the
  // office page says that none could open it (the desktop's alert over it
  // says why), never that it is open.
  const Match refused = Match{"WebView", "browser=refused"};
  alice.tap(Match::button("Office"));
  alice.waitFor(refused.evenCovered(), 120s);
  alice.tap(Match::button("OK"), 60s);
  alice.waitFor(refused);
  EXPECT_FALSE(alice.screen().find(Match::containing("browser=opened").evenCovered()));
  alice.picture("office-no-browser");
  alice.tap(Match::button("Close"));
  alice.waitGone(Match::kindOf("WebView"));
  // The samples hand a document to the desktop, which has no program for
  // office files either: said over the samples, once it answered.
  alice.tap(Match::button("Samples"));
  alice.waitFor(refused.evenCovered(), 120s);
  alice.tap(Match::button("OK"), 60s);
  alice.tap(Match::button("Close"));
  alice.picture("documents-after-office-and-samples");
  alice.tap(Match::button("Back"));
  alice.waitGone(Match::button("Refresh").evenCovered());
  alice.waitFor(Match::button("Board").evenCovered());
  alice.picture("back-in-the-call");

  // A PDF of the list, presented to Bob, who follows its pages.
  tapVideoButton(alice, "Docs");
  alice.tap(Match::text("Tulvex-deck.pdf"));
  alice.waitFor(Match::label("Page 1 of 3"), 30s);
  alice.tap(Match::button("Present"));
  const Area band{300, 300, 160, 60};  // inside the page's coloured band
  const unsigned blue = 0x1A59CC, green = 0x269940;
  bob.seeUntil(
      "deck-presented", "the deck's first page",
      [&](const Screen& s, const displaytest::Pixels& p) {
        return s.find(Match::label("Page 1 of 3")) && bandOf(p, blue, band);
      },
      30s);
  alice.tapAt(740, 600);  // the next-page edge
  alice.waitFor(Match::label("Page 2 of 3"));
  bob.seeUntil(
      "deck-followed", "the deck's second page",
      [&](const Screen& s, const displaytest::Pixels& p) {
        return s.find(Match::label("Page 2 of 3")) && bandOf(p, green, band);
      },
      30s);
  // Bob turns the page: Alice's viewer follows him.
  const unsigned orange = 0xE5801A;
  bob.tapAt(740, 600);
  bob.waitFor(Match::label("Page 3 of 3"));
  alice.seeUntil(
      "viewer-followed", "the deck's third page, turned by Bob",
      [&](const Screen& s, const displaytest::Pixels& p) {
        return s.find(Match::label("Page 3 of 3")) && bandOf(p, orange, band);
      },
      30s);

  // Turned on its side the viewer shows facing pages, the page before the
  // one on show beside it; upright again, one page.
  alice.rotate();
  alice.seeUntil(
      "viewer-landscape", "facing pages",
      [&](const Screen& s, const displaytest::Pixels& p) {
        return s.find(Match::label("Pages 2-3 of 3")) && bandOf(p, green, {180, 240, 120, 40}) &&
               bandOf(p, orange, {700, 240, 120, 40});
      },
      30s);
  alice.rotate();
  alice.seeUntil(
      "viewer-portrait", "one page again",
      [&](const Screen& s, const displaytest::Pixels& p) {
        return s.find(Match::label("Page 3 of 3")) && bandOf(p, orange, band) &&
               bandOf(p, orange, {100, 300, 120, 60});
      },
      30s);
  alice.tap(Match::button("Close"));
  alice.tap(Match::button("Back"));
  alice.waitFor(Match::button("Board").evenCovered());

  // The board, on both sides: Bob's takes the place of his documents.
  tapVideoButton(alice, "Board");
  alice.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  bob.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  displaytest::Pixels before = bob.picture("board-opened");

  // A freehand stroke arrives on the other board.
  alice.tap(Match::containing("label=\"expandTool\""));
  alice.tap(Match::containing("label=\"Shapes\""));
  alice.tap(Match::containing("image=\"brush_s2\""));
  alice.drag({{200, 300}, {250, 330}, {300, 380}, {400, 400}});
  bob.seeUntil(
      "stroke-arrived", "Alice's stroke",
      [&](const Screen&, const displaytest::Pixels& p) {
        return coloursIn(p, 190, 290, 220, 120) > 2 && differ(before, p, 50);
      },
      20s);

  // A mark: both boards show it, and in the same seconds, also while Bob
  // draws (the boards repaint) and after Alice's Clear; Clear leaves no
  // stroke on either board.
  alice.tap(Match::containing("label=\"Mark\""));
  alice.drag({{200, 500}, {260, 560}, {320, 620}, {400, 700}});
  const Area frame{195, 495, 210, 210};
  auto shows = [&](const displaytest::Pixels& p) { return count(p, frame, red) > 500; };
  bob.seeUntil("mark-arrived", "Alice's mark", [&](const Screen&, const displaytest::Pixels& p) { return shows(p); });
  // Each board blinks the mark with the wall clock, shown in its even
  // seconds: so do all boards, in the same seconds. Frame by frame, what a
  // board painted (on or off, in which second) is what its picture shows
  // and what its second says; each is seen both on and off.
  auto samePhase = [&](const std::string& step) {
    for (Person* p : {&alice, &bob}) {
      bool sawOn = false, sawOff = false;
      unsigned long long last = 0;
      auto end = std::chrono::steady_clock::now() + 60s;
      while (!(sawOn && sawOff)) {
        if (std::chrono::steady_clock::now() > end) p->fail(step + ": the mark never blinked on " + p->name() + "'s board");
        auto f = markFrame(*p);
        if (!f || f->frame == last) {
          std::this_thread::sleep_for(50ms);
          continue;
        }
        last = f->frame;
        EXPECT_EQ(f->on, f->second % 2 == 0) << step << " on " << p->name() << "'s board: " << f->line;
        EXPECT_EQ(shows(f->pixels), f->on) << step << " on " << p->name() << "'s board: the picture, " << f->line;
        if (f->on != (f->second % 2 == 0) || shows(f->pixels) != f->on) {
          p->picture(step + "-disagrees");
          return;
        }
        (f->on ? sawOn : sawOff) = true;
      }
    }
  };
  samePhase("marked");
  bob.tap(Match::containing("label=\"expandTool\""));
  bob.tap(Match::containing("label=\"Shapes\""));
  bob.tap(Match::containing("image=\"brush_s2\""));
  bob.drag({{500, 800}, {560, 830}, {620, 860}, {700, 900}});
  samePhase("bob-drew");
  alice.tap(Match::containing("label=\"Clear\""));
  // Drawn pixels on the board, the mark's frame aside.
  auto drawn = [&](const displaytest::Pixels& px) {
    int n = 0;
    for (int y = 120; y < 940; ++y)
      for (int x = 0; x < 700; ++x) {
        if (x >= frame.x - 8 && x < frame.x + frame.w + 8 && y >= frame.y - 8 && y < frame.y + frame.h + 8) continue;
        n += white(px.at(x, y)) ? 0 : 1;
      }
    return n;
  };
  for (Person* p : {&alice, &bob})
    p->seeUntil("cleared", "no stroke left",
                [&](const Screen&, const displaytest::Pixels& px) { return drawn(px) < 50; });
  samePhase("cleared");
  alice.picture("marked-and-cleared");
  bob.picture("marked-and-cleared");

  // The page exported: the picture is what the screen shows of the board
  // (no shift, the page number's corner and the pages button aside), and
  // without the mark, which points at the page and is no part of it.
  alice.tap(Match::containing("label=\"Shapes\""));
  alice.tap(Match::containing("image=\"brush_s2\""));
  alice.drag({{120, 760}, {200, 800}, {300, 820}, {420, 900}});
  displaytest::Pixels screen = alice.picture("before-export");
  alice.tap(Match::containing("label=\"Export\""));
  alice.waitFor(Match::containing("message=\"Current screen has been saved successfully!\""));
  alice.tap(Match::button("OK"));
  const std::string album = alice.home() + "/Media/DCIM";
  displaytest::Pixels exported = readPng(album + "/whiteboard-page.png");
  std::error_code kept;  // beside the screen's picture, for a person to compare
  std::filesystem::copy_file(album + "/whiteboard-page.png", pictures() + "/13-alice-exported.png", kept);
  ASSERT_EQ(exported.width, screen.width) << album;
  ASSERT_EQ(exported.height, screen.height);
  int differing = 0, compared = 0;
  for (int y = 120; y < 950; ++y)
    for (int x = 40; x < 700; ++x) {
      if (x >= frame.x - 6 && x < frame.x + frame.w + 6 && y >= frame.y - 6 && y < frame.y + frame.h + 6) continue;
      ++compared;
      differing += near(exported.at(x, y), screen.at(x, y)) ? 0 : 1;
    }
  EXPECT_LT(differing, compared / 200) << differing << " of " << compared << " pixels differ from the screen";
  EXPECT_GT(count(exported, {120, 760, 300, 140}, [](unsigned c) { return !white(c); }), 200) << "the stroke";
  EXPECT_EQ(count(exported, frame, red), 0) << "the mark is no part of the page";

  // An album that cannot take the picture: the failure is said, and why.
  std::filesystem::remove_all(album);
  std::ofstream(album) << "not a folder";
  alice.tap(Match::containing("label=\"Export\""));
  Shown failed = alice.waitFor(Match::containing("message=\"Current screen could not be saved"));
  alice.picture("export-failed");
  EXPECT_NE(failed.line.find(album), std::string::npos) << "why: " << failed.line;
  alice.tap(Match::button("OK"));
}

}  // namespace
}  // namespace journey
