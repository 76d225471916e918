// What one person does at the service reaches the others: a meeting Alice
// makes on the New Meeting form has a board and documents that open from its
// call page for both members (the same board: a stroke crosses), and Bob,
// invited, finds the Meetings badge after a restart; the picture Alice takes
// for her profile shows on Bob's Contacts, her card, his Chats and his call
// page, also after he restarts; and the directory search finds Bob Baker by
// "baker".
#include <cairo.h>

#include <cstdlib>
#include <filesystem>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// A call page's board or documents, or the alert that they cannot open.
const Match kAlert = Match::kindOf("AlertView").evenCovered();

// `what` opened on the meeting's call page: the screen `shows`, no alert.
void opens(Person& p, const std::string& button, const Match& shows, const std::string& step) {
  p.tap(Match::button(button));
  Screen s = p.waitUntil(step, [&](const Screen& s) { return s.find(shows) || s.find(kAlert); }, 30s);
  if (auto alert = s.find(kAlert)) p.fail(button + " did not open: " + alert->line);
  p.picture(step);
}

// A picture drawn from a file (a contact's own), not a named image.
const Match kPicture{"ImageView", "image=\"\""};

// Orange, the colour of the picture Alice takes.
bool orange(unsigned c) {
  return (c >> 16 & 255) > 220 && (c >> 8 & 255) > 130 && (c >> 8 & 255) < 200 && (c & 255) < 60;
}

// Whether the middle of `v` shows Alice's picture (its orange border).
bool showsAlicesPicture(const displaytest::Pixels& p, const Shown& v) {
  int n = 0, all = 0;
  for (int y = v.y; y < v.y + v.height && y < p.height; ++y)
    for (int x = v.x; x < v.x + v.width && x < p.width; ++x, ++all) n += orange(p.at(x, y)) ? 1 : 0;
  return all > 0 && n * 5 > all;
}

// Whether a picture of the screen shows Alice's.
bool anyShowsAlicesPicture(const Screen& s, const displaytest::Pixels& p) {
  for (const Shown* v : s.all(kPicture))
    if (showsAlicesPicture(p, *v)) return true;
  return false;
}

// An orange square with a purple circle, in Alice's photo album.
void takePicture(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 200);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0.65, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.5, 0, 0.5);
  cairo_arc(cr, 100, 100, 45, 0, 6.3);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

TEST_F(Journey, AMeetingsBoardAndDocumentsForEveryMember) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  // Made on the New Meeting form, starting now, with Bob.
  alice.tapTab("Meetings");
  alice.tap(Match::button("+"));
  alice.tap(Match::containing("text=\"Tulvex   ("));
  alice.tap(Match{"TableViewCell", "text=\"Bob Baker\""});
  alice.tap(Match::containing("placeholder=\"Topic\""));
  alice.type("Design review");
  alice.tap(Match::button("Create"));
  alice.waitFor(Match::button("Whiteboard"), 60s);
  bob.tap(Match::button("Join"), 60s);
  const Match board = Match::kindOf("DrawingPad").evenCovered();
  bob.waitUntil("the call page, or the board it was invited to", [&](const Screen& s) {
    return s.find(Match::button("Whiteboard")) || s.find(board);
  }, 60s);

  // The board opens on both call pages, and it is one board: Alice's
  // stroke arrives on Bob's. Alice's opening invites Bob's page to it; a
  // page that has not followed yet opens it by its button.
  opens(alice, "Whiteboard", board, "alice-board");
  Screen bobs = bob.waitUntil("Bob's board, or his call page", [&](const Screen& s) {
    return s.find(board) || s.find(Match::button("Whiteboard"));
  }, 30s);
  if (!bobs.find(board) && !bob.lookFor(board, 5s)) opens(bob, "Whiteboard", board, "bob-board");
  bob.picture("bob-board");
  displaytest::Pixels before = bob.pixels();
  alice.tap(Match::containing("label=\"expandTool\""));
  alice.tap(Match::containing("label=\"Shapes\""));
  alice.tap(Match::containing("image=\"brush_s2\""));
  alice.drag({{200, 300}, {250, 330}, {300, 380}, {400, 400}});
  bob.seeUntil("stroke-arrived", "Alice's stroke on Bob's board", [&](const Screen&, const displaytest::Pixels& p) {
    return coloursIn(p, 190, 290, 220, 120) > 2 && differ(before, p, 50);
  });

  // Back on her call page, Alice opens the documents: her invitation takes
  // Bob from the board to the same documents. Back on his call page, Bob's
  // own button opens them too.
  const Match documents = Match::text("Tulvex-deck.pdf").evenCovered();
  if (!alice.lookFor(Match::containing("label=\"Back\""), 1s)) alice.tap(Match::containing("label=\"expandTool\""));
  alice.tap(Match::containing("label=\"Back\""));
  opens(alice, "Documents", documents, "alice-documents");
  bob.waitUntil("Alice's documents in place of Bob's board", [&](const Screen& s) {
    return s.find(documents) && !s.find(board);
  }, 30s);
  bob.picture("bob-documents-followed");
  bob.tap(Match::button("Back"));
  bob.waitFor(Match::button("End"));
  opens(bob, "Documents", documents, "bob-documents");
  for (Person* p : {&alice, &bob}) {
    p->tap(Match::button("Back"));
    p->waitFor(Match::button("End"));
  }

  // Bob leaves, and after a restart his Meetings tab says that a meeting
  // he is invited to goes on.
  size_t said = bob.output().size();
  bob.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, said);
  Person& again = restart(bob);
  again.waitUntil("the Meetings badge", [](const Screen& s) {
    auto tabs = s.find(Match::kindOf("TabBar").evenCovered());
    return tabs && tabs->has("Meetings (M)");
  }, 60s);
  again.picture("badge-after-restart");
}

TEST_F(Journey, ANewPictureReachesColleagues) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  // The directory search finds Bob by his name in small letters.
  alice.tapTab("Contacts");
  alice.tap(Match::button("+"));
  alice.tap(Match::label("Add Tulvex Friend"));
  alice.tap(Match::containing("placeholder=\"Tulvex Id/Name...\""));
  alice.type("baker");
  alice.key("Return");
  alice.waitFor(Match{"ContactFilterCell", "name=\"Bob Baker\""}, 30s);
  alice.picture("baker-found");
  alice.tap(Match::containing("title=\"< Contacts\""));

  // Bob writes to Alice, so his Chats list her.
  openChat(bob, "Alice Archer");
  bob.tap(Match{"TextView", ""}.at(-1));
  bob.type("Nice picture?");
  bob.key("Return");
  bob.waitFor(Match::label("Delivered").evenCovered(), 30s);
  bob.tap(Match::button("< Chats"));

  // Alice takes a picture of her album for her profile.
  takePicture(alice.home() + "/Media/DCIM/face.png");
  alice.tapTab("Settings");
  alice.tap(Match::text("My Profile"));
  alice.tap(Match::label("My Avatar"));
  alice.tap(Match::button("Choose Existing"));
  alice.tap(Match{"Button", "label=\"face.png\""});
  alice.seeUntil("alice-picture", "her new picture", anyShowsAlicesPicture, 30s);

  // Bob's screens show it: his Chats, Contacts, her card and the call page.
  auto chatRow = [](Person& p, const std::string& step) {
    p.tapTab("Chats");
    p.seeUntil(step, "Alice's picture in the Chats", [](const Screen& s, const displaytest::Pixels& px) {
      auto name = s.find(Match::label("Alice Archer").evenCovered());
      if (!name) return false;
      for (const Shown* v : s.all(kPicture))
        if (std::abs(v->middleY() - name->middleY()) < 40 && showsAlicesPicture(px, *v)) return true;
      return false;
    }, 60s);
  };
  chatRow(bob, "bob-chats");
  openCard(bob, "Alice Archer");
  bob.seeUntil("bob-card", "Alice's picture on her card", anyShowsAlicesPicture);
  bob.tap(Match::button("< Contacts"));
  bob.seeUntil("bob-contacts", "Alice's picture in Contacts", [](const Screen& s, const displaytest::Pixels& p) {
    auto row = s.find(Match{"SubCell", "name=\"Alice Archer\""}.evenCovered());
    if (!row) return false;
    for (const Shown* v : s.inside(*row))
      if (v->kind == "Button" && showsAlicesPicture(p, *v)) return true;
    return false;
  });
  bob.tap(Match::label("Alice Archer"));
  bob.tap(Match::button("Audio call"));
  bob.seeUntil("bob-calling", "Alice's picture on the call page", [](const Screen& s, const displaytest::Pixels& p) {
    return s.find(Match::button("End")) && anyShowsAlicesPicture(s, p);
  }, 30s);
  size_t said = bob.output().size();
  bob.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, said);

  // After a restart too.
  Person& again = restart(bob);
  chatRow(again, "bob-chats-after-restart");
}

}  // namespace
}  // namespace journey
