// Why a call failed, read on the caller's page: a number nobody has (404,
// a video call as a call link places it) and a call the other side
// declined (603). A call page after a call that
// used the numpad starts fresh; Video on an audio call adds video on both
// sides once the other side accepts it.
#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// How much the picture in `v` changes from sample to sample along its rows
// and down its columns (the mean of the colour steps on a 7-pixel grid,
// inner part only). Each step spans the whole gap to the next sample, so
// every edge between two samples counts: steps of one pixel would see the
// sharp edges of bars and square only where a sample happens to fall on
// one, and an upright picture could measure alike both ways.
std::pair<double, double> rowAndColumnChange(const displaytest::Pixels& p, const Shown& v) {
  constexpr int kGrid = 7;
  auto step = [](unsigned a, unsigned b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
  };
  double rows = 0, columns = 0;
  int n = 0;
  for (int y = v.y + v.height / 8; y < v.y + v.height * 7 / 8 - kGrid; y += kGrid)
    for (int x = v.x + v.width / 8; x < v.x + v.width * 7 / 8 - kGrid; x += kGrid) {
      rows += step(p.at(x, y), p.at(x + kGrid, y));
      columns += step(p.at(x, y), p.at(x, y + kGrid));
      ++n;
    }
  return {rows / std::max(n, 1), columns / std::max(n, 1)};
}

// Until the picture in `remote` shows colours (a frame came) standing
// upright: colours changing along the rows, not down the columns, as the
// bars of the other's test pattern do (its square, moving, adds a little
// down the columns). A frame that does not yet (the first, coarse ones) is
// waited past; a failure gives what the last frame measured.
template <typename F>
displaytest::Pixels seeUpright(Person& p, const std::string& step, const std::string& what, const Shown& remote,
                               F also, std::chrono::milliseconds bound) {
  double rows = 0, columns = 0;
  bool framed = false;
  try {
    return p
        .seeUntil(step, what,
                  [&](const Screen& s, const displaytest::Pixels& shot) {
                    if (!also(s, shot) || coloursIn(shot, remote.x + remote.width / 4, remote.y + remote.height / 4,
                                                    remote.width / 2, remote.height / 2) <= 2)
                      return false;
                    framed = true;
                    std::tie(rows, columns) = rowAndColumnChange(shot, remote);
                    return rows > 3 * columns;
                  },
                  bound)
        .second;
  } catch (const Stop&) {
    if (framed)
      ADD_FAILURE() << p.name() << ": " << what << ": the last frame changes " << rows << " along the rows, "
                    << columns << " down the columns";
    throw;
  }
}

// The page's failure notice.
void readsNotice(Person& p, const std::string& step, const std::string& text) {
  // The notice shows for two seconds: watched in the view list alone, which
  // is read faster than the window's pixels; its first line, as the
  // registrar's reason may follow it.
  p.waitFor(Match::containing("text=\"" + text).evenCovered(), 30s);
  p.picture(step);
}

TEST_F(Journey, CallFailures) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");

  // A number nobody has, called with video (as a call link calls): the
  // registrar's 404 reads on Alice's video page.
  alice.tapTab("Dial Pad");
  for (const char* key : {"0", "1", "0", "5"}) alice.tap(Match::button(key));
  alice.tap(Match::button("Video"));
  readsNotice(alice, "offline", "The peer is offline!");
  alice.waitSaid("call ended (404");
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // Bob declines: 603, read as a call not answered.
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Audio call"));
  bob.waitFor(Match::label("Incoming call..."), 30s);
  bob.tap(Match::button("End"));
  readsNotice(alice, "declined", "The peer does not answer call!");
  alice.waitSaid("call ended (603");
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // A call that uses the numpad and ends with it open.
  alice.tap(Match::button("Audio call"));
  answer(bob);
  waitCallState(alice, "In Call");
  alice.tap(Match::button("Keypad"));
  alice.tap(Match::button("5"));
  alice.waitFor(Match::label("5"));
  alice.picture("numpad-open");
  size_t before = alice.output().size();
  bob.tap(Match::button("End"));
  alice.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // The next call's page starts fresh: the option panel, the Keypad
  // button unlit, no digits.
  alice.tap(Match::button("Audio call"));
  answer(bob);
  Screen fresh = alice.waitUntil("the fresh call page", [](const Screen& s) {
    return s.find(Match::label("In Call")) && s.find(Match::button("Keypad"));
  }, 30s);
  alice.picture("fresh-page");
  auto keypad = fresh.find(Match::button("Keypad"));
  EXPECT_FALSE(keypad->has(" selected") || keypad->has("Keypad_audio_Selected")) << keypad->line;
  EXPECT_FALSE(fresh.find(Match::label("5").evenCovered())) << "the last call's digits";
  EXPECT_FALSE(fresh.find(Match::button("Hide").evenCovered())) << "the last call's numpad";

  // Video on the audio call: Bob is asked first, as for a video call (his
  // camera stays off until he accepts); then both sides go to the video
  // page and see the other's camera.
  alice.tap(Match::button("Video"));
  bob.waitFor(Match::label("Would like Video Call..."), 30s);
  bob.picture("video-asked");
  bob.tap(Match::button("Accept"));
  for (Person* p : {&alice, &bob}) {
    Shown remote = p->waitFor(Match{"VideoView", ""}.evenCovered(), 30s);
    // The other's test pattern stands as in its own preview: upright bars.
    seeUpright(*p, "video-added", "the other's camera upright", remote, [](const Screen&, const displaytest::Pixels&) {
      return true;
    }, 60s);  // the first key frame can be slow on a loaded machine
  }
  // Turned to landscape, the picture stands upright and reaches the right
  // edge: no light band at x 896 to 1024.
  alice.rotate();
  Shown remote = alice.waitFor(Match{"VideoView", ""}.evenCovered(), 30s);
  const displaytest::Pixels landscape =
      seeUpright(alice, "video-landscape", "the picture upright in landscape", remote,
                 [](const Screen& s, const displaytest::Pixels& p) { return s.landscape && p.width >= 1024; }, 30s);
  double brightness = 0;
  int samples = 0;
  for (int y = 200; y < 700; y += 10)
    for (int x = 900; x < 1024; x += 10) {
      unsigned c = landscape.at(x, y);
      brightness += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
      ++samples;
    }
  EXPECT_LT(brightness / samples / 3, 200) << "a light band at the right edge";
  endVideoCall(alice);
  bob.waitSaid("call ended (");
}

}  // namespace
}  // namespace journey
