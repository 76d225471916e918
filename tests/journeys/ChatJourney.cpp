// Two people chatting: each opens the other's card from the company
// directory and starts a chat; the typing line, texts both ways with their
// delivery state, then a photo from the album, a recorded video and a voice
// note, each arriving at the other client. (Messages that wait: the
// chat delivery journeys.)
#include <filesystem>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// The chat's field, and the views of the bubble that holds `text`.
Match chatField() { return Match{"TextView", ""}.at(-1); }
// The option panel, opened by "+" when it is not already open (a tap on the
// field gives the keyboard, not the panel).
void openPanel(Person& p, const Match& slot) {
  if (!p.lookFor(slot, 1s)) p.tap(Match::button("+"));
}

// A bubble's picture (not a balloon or an avatar): an unnamed image, or a
// video's first frame read from the movie itself ("thumbnail"), shown until
// the bubble is drawn again from the copy the chat keeps.
std::optional<Shown> pictureIn(const Screen& s, const Shown& bubble) {
  for (const Shown* v : s.inside(bubble))
    if (v->kind == "ImageView" && (v->has("image=\"\"") || v->has("image=\"thumbnail\"")) && v->width >= 60)
      return *v;
  return std::nullopt;
}

// The last bubble of the list.
std::optional<Shown> lastBubble(const Screen& s) { return s.find(Match{"BaloonCell", ""}.at(-1).evenCovered()); }

// The last bubble holds a picture, drawn (more than a few colours where the
// list places it), and whatever `more` asks of the bubble.
template <typename F>
auto drawnPictureIn(F more) {
  return [more](const Screen& s, const displaytest::Pixels& p) {
    auto b = lastBubble(s);
    if (!b) return false;
    auto picture = pictureIn(s, *b);
    return picture && more(s, *b) && coloursIn(p, picture->x, picture->y, picture->width, picture->height) > 8;
  };
}

TEST_F(Journey, Chat) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  std::filesystem::create_directories(alice.home() + "/Media/DCIM");
  std::filesystem::copy_file(std::string(ITULVEX_SOURCE_DIR) + "/resources/Default@2x.png",
                             alice.home() + "/Media/DCIM/harbour.png");

  openChat(alice, "Bob Baker");
  openChat(bob, "Alice Archer");

  // Typing shows at the other end; Return sends, without a line break.
  alice.tap(chatField());
  alice.type("Hello Bob");
  bob.waitFor(Match::label("0101 is typing.").evenCovered());
  bob.picture("alice-is-typing");
  alice.key("Return");
  alice.waitFor(Match{"TextView", "text=\"Hello Bob\""}.evenCovered());
  // Bob has the chat open, so his read receipt can follow the delivery
  // receipt within one frame: "Delivered" is then never drawn, only "Seen".
  alice.waitUntil("the message delivered", [](const Screen& s) {
    return s.find(Match::label("Delivered").evenCovered()).has_value() ||
           s.find(Match::label("Seen").evenCovered()).has_value();
  });
  alice.waitFor(Match{"TextView", "focused text=\"\""});
  bob.waitFor(Match{"TextView", "text=\"Hello Bob\""}.evenCovered());
  bob.waitSaid("message from Alice Archer (0101): Hello Bob\n");

  bob.tap(chatField());
  bob.type("Hi Alice, all well");
  bob.key("Return");
  alice.waitFor(Match{"TextView", "text=\"Hi Alice, all well\""}.evenCovered());
  alice.picture("texts-both-ways");
  bob.picture("texts-both-ways");

  // A photo from the album.
  openPanel(alice, Match{"Button", "image=\"chat_photos.png\""});
  alice.tap(Match{"Button", "image=\"chat_photos.png\""});
  alice.tap(Match::button("Choose Existing"));
  alice.tap(Match{"Button", "label=\"harbour.png\""});
  // Each picture is looked for where the list places it, in the pixels of
  // the same frame: a list read before the picture is drawn proves nothing.
  // Bob has the chat open: he may have read it by then ("Seen").
  alice.seeUntil("photo-sent", "alice's photo drawn and delivered", drawnPictureIn([](const Screen& s, const Shown& b) {
    return s.find(Match::label("Delivered").within(b).evenCovered()).has_value() ||
           s.find(Match::label("Seen").within(b).evenCovered()).has_value();
  }), 60s);
  bob.seeUntil("photo-arrived", "the photo drawn at bob's",
               drawnPictureIn([](const Screen&, const Shown&) { return true; }), 60s);

  // A video recorded with the camera: a movie file sent and received.
  openPanel(alice, Match{"Button", "image=\"chat_video.png\""});
  alice.tap(Match{"Button", "image=\"chat_video.png\""});
  alice.tap(Match::button("Take Video"));
  alice.tap(Match::button("Record"));
  alice.tap(Match::button("Stop"));
  Shown size = alice.waitFor(Match::kindOf("AlertView"), 30s);
  EXPECT_TRUE(size.has("Want to send it?")) << size.line;
  alice.tap(Match::button("Yes").within(size));
  const Match playable{"Button", "image=\"video_start_48.png\""};
  alice.waitFor(playable.evenCovered(), 60s);
  bob.seeUntil("video-arrived", "the video's first picture drawn at bob's, to be played",
               drawnPictureIn([&](const Screen& s, const Shown& b) {
                 return s.find(playable.within(b).evenCovered()).has_value();
               }), 60s);
  EXPECT_TRUE(bob.said("message from Alice Archer (0101): (a video)")) << bob.output();

  // A voice note: held for two seconds and more on the record button.
  alice.hold(Match{"Button", "image=\"RC48.png\""});
  alice.waitFor(Match::label("00:02").evenCovered(), 20s);
  alice.release();
  bob.waitUntil("the voice note at bob's, with its length", [](const Screen& s) {
    auto b = lastBubble(s);
    return b && s.find(Match::containing("text=\"00:0").within(*b).evenCovered()) &&
           !s.find(Match::label("00:00").within(*b).evenCovered());
  }, 60s);
  bob.picture("voice-note-arrived");
  EXPECT_TRUE(bob.said("message from Alice Archer (0101): (a voice note)")) << bob.output();
  alice.picture("everything-sent");

  // Bob plays it: the bubble's button turns to stop while the clock counts
  // down, and back to play at the note's length once it has played.
  Shown note = bob.waitFor(Match{"BaloonCell", ""}.at(-1).evenCovered());
  const std::string length =
      bob.waitFor(Match::containing("text=\"00:0").within(note).evenCovered()).fact("text").value_or("");
  bob.tap(Match{"Button", "image=\"audio_start_48.png\""}.within(note));
  bob.waitFor(Match{"Button", "image=\"audio_stop_48.png\""}.within(note).evenCovered(), 10s);
  bob.picture("voice-note-playing");
  bool countedDown = false;
  bob.waitUntil("the voice note played to its end", [&](const Screen& s) {
    auto clock = s.find(Match::containing("text=\"00:").within(note).evenCovered());
    if (s.find(Match{"Button", "image=\"audio_stop_48.png\""}.within(note).evenCovered()))
      countedDown = countedDown || (clock && clock->fact("text").value_or("") < length);
    return s.find(Match{"Button", "image=\"audio_start_48.png\""}.within(note).evenCovered()) && clock &&
           clock->fact("text") == length;
  }, 30s);
  EXPECT_TRUE(countedDown) << "the clock stood at " << length << " while the note played";
  bob.picture("voice-note-played");
}

}  // namespace
}  // namespace journey
