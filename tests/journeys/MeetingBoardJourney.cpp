// Three colleagues in a meeting, with its board and its documents. Alice
// makes a meeting with Bob and Carol that starts now, Bob joins it from the
// pop-up, and each call page lists who is in the meeting; the board Alice
// opens from the meeting opens for Bob too, and both draw on it. Carol comes
// later: every page then lists the three, she lands on the running board
// and it shows what the others drew (the three boards' pictures alike), and every board's Manager
// lists the three members, once each. Alice presents the deck of the
// meeting's documents: Bob's and Carol's viewers show it, and the page Bob
// turns moves Alice's and Carol's viewers. Carol leaves and joins again:
// she lands on the presented deck at the others' page, and the board and
// documents she opens leave the others in the presentation.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

const char kTopic[] = "Design review";

bool white(unsigned c) { return (c >> 16 & 255) > 235 && (c >> 8 & 255) > 235 && (c & 255) > 235; }

// Pixels of the region that are not white.
int inked(const displaytest::Pixels& p, int x, int y, int w, int h) {
  int n = 0;
  for (int j = std::max(0, y); j < std::min(p.height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(p.width, x + w); ++i) n += white(p.at(i, j)) ? 0 : 1;
  return n;
}

// The two strokes' places on the board (window pixels, portrait).
const std::vector<std::pair<int, int>> kAlicesStroke{{150, 360}, {230, 400}, {310, 440}, {400, 470}};
const std::vector<std::pair<int, int>> kBobsStroke{{150, 640}, {230, 680}, {310, 720}, {400, 750}};
bool showsBothStrokes(const displaytest::Pixels& p) {
  return inked(p, 140, 350, 270, 130) > 150 && inked(p, 140, 630, 270, 130) > 150;
}
// The part of the board the strokes are drawn on.
displaytest::Pixels boardPart(const displaytest::Pixels& p) {
  displaytest::Pixels part;
  part.width = 400;
  part.height = 500;
  for (int y = 320; y < 320 + part.height; ++y)
    for (int x = 100; x < 100 + part.width; ++x) part.rgb.push_back(p.at(x, y));
  return part;
}

// On the meeting's call page: the room answered, its name shown, and the
// participants line as given.
void onThePage(Person& p, const std::string& step, const std::string& participants) {
  p.seeUntil(
      step, "the meeting's page with " + participants,
      [&](const Screen& s, const displaytest::Pixels&) {
        return s.find(Match::button("End").evenCovered()) && s.find(Match::label(kTopic).evenCovered()) &&
               s.find(Match::label(participants).evenCovered()) && s.find(Match::button("Whiteboard").evenCovered());
      },
      60s);
}

// The pop-up that calls the person into the meeting, then the meeting.
void joinFromThePopUp(Person& p) {
  p.tap(Match::button("Join"), 60s);
  p.waitFor(Match::button("End").evenCovered(), 60s);
}

// The New Meeting form, starting now, with `invitees`, made.
void makeMeetingNow(Person& p, std::initializer_list<const char*> invitees) {
  p.tapTab("Meetings");
  p.tap(Match::button("+"));
  p.tap(Match::containing("text=\"Tulvex   ("));
  for (const char* name : invitees) p.tap(Match{"TableViewCell", std::string("text=\"") + name + "\""});
  p.tap(Match::containing("placeholder=\"Topic\""));
  p.type(kTopic);
  p.tap(Match::button("Create"));
}

// A tool of the board's tool box (slid in first when it is out).
void tapTool(Person& p, const std::string& label) {
  Match tool = Match::containing("label=\"" + label + "\"");
  if (!p.lookFor(tool, 2s)) p.tap(Match::containing("label=\"expandTool\""));
  p.tap(tool);
}

void drawStroke(Person& p, const std::vector<std::pair<int, int>>& points) {
  tapTool(p, "Shapes");
  p.tap(Match::containing("image=\"brush_s2\""));
  p.drag(points);
}

// The Manager's member list: the texts of the rows of its table (the one
// with the "Available" section), one a row.
std::vector<std::string> members(const Screen& s) {
  std::vector<std::string> rows;
  auto header = s.find(Match{"TableViewHeaderFooterView", "text=\"Available\""});
  if (!header) return rows;
  for (const Shown* table : s.all(Match::kindOf("TableView"))) {
    if (!overlap(*table, *header)) continue;
    for (const Shown* cell : s.inside(*table)) {
      if (cell->kind != "TableViewCell") continue;
      for (const Shown* part : s.inside(*cell))
        if (part->kind == "Label" && part->fact("text")) rows.push_back(*part->fact("text"));
    }
    break;
  }
  return rows;
}

TEST_F(Journey, MeetingBoardAndDocumentsForThree) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");

  // Alice makes the meeting, starting now, and is in its room alone.
  makeMeetingNow(alice, {"Bob Baker", "Carol Cooper"});
  onThePage(alice, "alice-alone", "Participants: Alice Archer");

  // Bob joins from the pop-up: both pages list both.
  joinFromThePopUp(bob);
  onThePage(bob, "bob-joined", "Participants: Alice Archer, Bob Baker");
  onThePage(alice, "alice-with-bob", "Participants: Alice Archer, Bob Baker");

  // The board Alice opens from the meeting opens for Bob too; both draw.
  alice.tap(Match::button("Whiteboard"));
  alice.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  bob.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  drawStroke(alice, kAlicesStroke);
  drawStroke(bob, kBobsStroke);
  for (Person* p : {&alice, &bob})
    p->seeUntil("both-strokes", "Alice's and Bob's strokes",
                [](const Screen&, const displaytest::Pixels& px) { return showsBothStrokes(px); });

  // Carol comes later: she lands on the board the others draw on, untouched
  // by her, and it shows what they drew: the three boards alike.
  joinFromThePopUp(carol);
  carol.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  auto carols = carol.seeUntil("carol-board", "the strokes drawn before Carol came",
                               [](const Screen&, const displaytest::Pixels& px) { return showsBothStrokes(px); });
  displaytest::Pixels boards[] = {boardPart(alice.picture("alice-board")), boardPart(bob.picture("bob-board")),
                                  boardPart(carols.second)};
  EXPECT_FALSE(differ(boards[0], boards[2], 400)) << "Carol's board and Alice's";
  EXPECT_FALSE(differ(boards[1], boards[2], 400)) << "Carol's board and Bob's";

  // Every board's Manager lists the three members, once each.
  for (Person* p : {&alice, &bob, &carol}) {
    tapTool(*p, "Manager");
    Screen listed = p->waitUntil("three members", [](const Screen& s) { return members(s).size() == 3; });
    p->picture("manager");
    std::vector<std::string> rows = members(listed);
    // The same three on every board, the person's own row as "Me (id)".
    int me = 0;
    std::vector<std::string> ids;
    for (const auto& row : rows) {
      bool own = row.rfind("Me (", 0) == 0 && row.back() == ')';
      me += own ? 1 : 0;
      ids.push_back(own ? row.substr(4, row.size() - 5) : row);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(me, 1) << p->name() << ": " << ::testing::PrintToString(rows);
    EXPECT_EQ(ids, (std::vector<std::string>{"0101", "0102", "0103"})) << p->name();
    p->tap(Match::button("Done"));
  }

  // Back on their pages, every page lists the three.
  for (Person* p : {&alice, &bob, &carol}) {
    tapTool(*p, "Back");
    onThePage(*p, p->name() + "-with-carol", "Participants: Alice Archer, Bob Baker, Carol Cooper");
  }

  // Alice presents the deck of the meeting's documents; a page Bob turns
  // moves the others.
  alice.tap(Match::button("Documents"));
  alice.tap(Match::text("Tulvex-deck.pdf"), 30s);
  alice.waitFor(Match::label("Page 1 of 3"), 30s);
  alice.tap(Match::button("Present"));
  for (Person* p : {&bob, &carol}) p->waitFor(Match::label("Page 1 of 3"), 30s);
  bob.tapAt(740, 600);  // the next-page edge
  bob.waitFor(Match::label("Page 2 of 3"));
  for (Person* p : {&alice, &carol})
    p->seeUntil("followed-bob", "the page Bob turned to",
                [](const Screen& s, const displaytest::Pixels&) { return s.find(Match::label("Page 2 of 3")); }, 30s);

  // Carol leaves and comes back while Alice presents: she lands on the
  // presented deck, at the page the others are on.
  carol.tap(Match::button("Close"));
  carol.tap(Match::button("Back"));  // the documents the meeting's invitation opened
  carol.tap(Match::button("End"));
  carol.waitGone(Match::button("End"), 30s);
  carol.tapTab("Meetings");
  carol.tap(Match{"TableViewCell", std::string("text=\"") + kTopic + "\""}, 30s);
  carol.tap(Match::button("Join"));
  carol.waitFor(Match::button("End").evenCovered(), 60s);
  auto landed = carol.lookFor(Match::label("Page 2 of 3"), 60s);
  EXPECT_TRUE(landed) << "Carol, back in the meeting, is not shown the presentation that is running";
  carol.picture("carol-back");
  if (landed) carol.tap(Match::button("Close"));

  // The board and the documents she opens from the meeting do not take the
  // others out of the presentation: Bob turns on and Alice follows, then
  // Alice turns back and Bob follows.
  carol.tap(Match::button("Whiteboard"));
  carol.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  bob.tapAt(740, 600);
  for (Person* p : {&bob, &alice})
    p->seeUntil("after-carols-board", "the presentation on its last page",
                [](const Screen& s, const displaytest::Pixels&) { return s.find(Match::label("Page 3 of 3")); }, 30s);
  tapTool(carol, "Back");
  carol.tap(Match::button("Documents"));
  carol.waitFor(Match::text("Tulvex-deck.pdf"), 30s);
  alice.tapAt(30, 600);  // the previous-page edge
  for (Person* p : {&alice, &bob})
    p->seeUntil("after-carols-documents", "the presentation back on its second page",
                [](const Screen& s, const displaytest::Pixels&) { return s.find(Match::label("Page 2 of 3")); }, 30s);
}

// One who leaves a meeting leaves its board and its presentation with it.
// Alice presents the deck and closes it: Bob's viewer closes too. Both
// draw on the meeting's board; Bob goes back to the call and hangs up: he
// lands off the call, with no board left open. Coming back, he lands on
// the board, still open on Alice's side, and it shows what was drawn, his
// own stroke too; no deck is handed to him, Alice having closed it.
TEST_F(Journey, MeetingLeftTakesItsBoardAndPresentationAlong) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  makeMeetingNow(alice, {"Bob Baker"});
  onThePage(alice, "alice-alone", "Participants: Alice Archer");
  joinFromThePopUp(bob);
  onThePage(bob, "bob-joined", "Participants: Alice Archer, Bob Baker");

  // The deck presented, then closed by its presenter: Bob's viewer goes.
  alice.tap(Match::button("Documents"));
  alice.tap(Match::text("Tulvex-deck.pdf"), 30s);
  alice.waitFor(Match::label("Page 1 of 3"), 30s);
  alice.tap(Match::button("Present"));
  bob.waitFor(Match::label("Page 1 of 3"), 30s);
  alice.tap(Match::button("Close"));
  bob.waitGone(Match::label("Page 1 of 3"), 30s);
  alice.tap(Match::button("Back"));
  bob.tap(Match::button("Back"));  // the documents Alice's invitation opened

  // Both draw on the meeting's board.
  alice.tap(Match::button("Whiteboard"));
  alice.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  bob.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  drawStroke(alice, kAlicesStroke);
  drawStroke(bob, kBobsStroke);
  for (Person* p : {&alice, &bob})
    p->seeUntil("both-strokes", "Alice's and Bob's strokes",
                [](const Screen&, const displaytest::Pixels& px) { return showsBothStrokes(px); });

  // Bob goes back to the call and hangs up: no board is left for him.
  tapTool(bob, "Back");
  bob.tap(Match::button("End"));
  bob.waitGone(Match::button("End"), 30s);
  bob.seeUntil("bob-left", "the tabs, with no board", [](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::containing("Meetings")) && !s.find(Match::kindOf("DrawingPad"));
  });

  // Back in the meeting, he lands on the board Alice still has open, and it
  // shows both strokes; no deck was handed.
  bob.tapTab("Meetings");
  bob.tap(Match{"TableViewCell", std::string("text=\"") + kTopic + "\""}, 30s);
  bob.tap(Match::button("Join"));
  bob.waitFor(Match::button("End").evenCovered(), 60s);
  bob.waitFor(Match::kindOf("DrawingPad").evenCovered(), 30s);
  auto back = bob.seeUntil("bob-board-again", "Alice's and his own earlier strokes",
                           [](const Screen&, const displaytest::Pixels& px) { return showsBothStrokes(px); });
  EXPECT_FALSE(back.first.find(Match::containing("Page 1 of 3").evenCovered())) << "a closed deck handed on";
}

}  // namespace
}  // namespace journey
