#include "tests/crawl/support/WaysInBoard.h"

#include <chrono>

#include "tests/journeys/support/Steps.h"

namespace crawl {

namespace {

using journey::Match;
using namespace std::chrono_literals;

// A call reaches the other client within this, on a loaded machine too.
constexpr auto kRinging = 15s;
// The call's page, the board and the list come after the peers' answers.
constexpr auto kAnswered = 30s;

// An audio call from the card, answered: its page's Whiteboard and
// Documents take taps once the call is up.
void callFromCard(journey::Person& p, Answerer& other) {
  p.tap(Match::button("Audio call"));
  other.turn(kRinging);
  journey::waitCallState(p, "In Call");
}

}  // namespace

bool openBoardInACall(journey::Person& p, Answerer& other) {
  callFromCard(p, other);
  p.tap(Match::button("Whiteboard"));
  p.waitFor(Match::kindOf("DrawingPad").evenCovered(), kAnswered);
  // The tool bar slid in (Shapes opens the shape chooser), its Colors'
  // panel (the swatch opens the colour picker) and the pages (Go To Page
  // opens the page chooser): each chooser one tap away.
  p.tap(Match::containing("label=\"expandTool\""));
  p.tap(Match::containing("label=\"Colors\""));
  p.waitFor(Match::button("Save"));
  p.tap(Match::containing("label=\"Pages\""));
  p.waitFor(Match::containing("label=\"Go To Page\""));
  return true;
}

bool openDocumentsInACall(journey::Person& p, Answerer& other) {
  callFromCard(p, other);
  p.tap(Match::button("Documents"));
  p.waitFor(Match::text("Tulvex-minutes.rtf"), kAnswered);
  return true;
}

}  // namespace crawl
