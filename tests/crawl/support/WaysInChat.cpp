#include "tests/crawl/support/WaysInChat.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/journeys/support/Steps.h"

namespace crawl {

namespace {

using journey::Match;
using journey::Person;
using namespace std::chrono_literals;

const Match kPhotos{"Button", "image=\"chat_photos.png\""};
const Match kMovie{"Button", "image=\"chat_video.png\""};
const Match kLocation{"Button", "image=\"chat_location.png\""};
const Match kTalk{"Button", "image=\"chat_ptt.png\""};
// The room's row in Alice's Chats list names its other members.
const Match kRoomRow{"Label", "Carol Cooper"};
const Match kRoomTitle = Match::label("Group chat (3)").evenCovered();
const std::string kBobsChat = "Bob's chat";
const std::string kCamera = "Bob's chat: camera recorder";
const std::string kPictureActions = "Bob's picture: actions";
const std::string kRoomTalk = "the room's push-to-talk";
// Uploads and the room's invitation go through the peers: a loaded machine
// takes a while.
constexpr auto kDelivered = 60s;

// The chat's option panel, opened by "+" when it is not open already.
void openPanel(Person& p, const Match& slot) {
  if (!p.lookFor(slot, 1s)) p.tap(Match::button("+"));
}

void say(Person& p, const std::string& text) {
  p.tap(Match{"TextView", ""}.at(-1));
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

// A row of the Chats list, opened; false when the list has none.
bool openFromChats(Person& p, const Match& row, const Match& opened) {
  p.tapTab("Chats");
  auto found = p.lookFor(row, 3s);
  if (!found) return false;
  p.tapAt(found->middleX(), found->middleY());
  p.waitFor(opened);
  return true;
}

// Until the chat shows Bob's picture, movie and location as bubbles that
// open them (each fetched as the chat first shows it), so the crawl finds
// the same bubbles whenever it looks; bounded, the chat is crawled as it is.
void waitForBobsMedia(Person& alice) {
  auto ready = [](const journey::Screen& s) {
    int media = 0;
    for (const journey::Shown* cell : s.all(Match{"BaloonCell", ""}))
      for (const journey::Shown* v : s.inside(*cell))
        if (v->kind == "Button" && v->has("title=\"\"") && !v->fact("image")) ++media;
    return media >= 3 && s.find(Match{"Button", "image=\"video_start_48.png\""}.evenCovered());
  };
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!ready(alice.screen()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(200ms);
}

void share(Person& bob, Person& alice) {
  const size_t heard = alice.output().size();
  std::filesystem::create_directories(bob.home() + "/Media/DCIM");
  std::filesystem::copy_file(std::string(ITULVEX_SOURCE_DIR) + "/resources/Default@2x.png",
                             bob.home() + "/Media/DCIM/harbour.png", std::filesystem::copy_options::overwrite_existing);
  openPanel(bob, kPhotos);
  bob.tap(kPhotos);
  bob.tap(Match::button("Choose Existing"));
  bob.tap(Match{"Button", "label=\"harbour.png\""});

  openPanel(bob, kMovie);
  bob.tap(kMovie);
  bob.tap(Match::button("Take Video"));
  bob.tap(Match::button("Record"));
  bob.tap(Match::button("Stop"));
  journey::Shown size = bob.waitFor(Match::kindOf("AlertView"), 30s);
  bob.tap(Match::button("Yes").within(size));

  openPanel(bob, kLocation);
  bob.tap(kLocation);
  bob.waitFor(Match::kindOf("MapView"), 30s);
  bob.tap(Match::button("Done"));

  alice.waitSaid(": (a picture)", kDelivered, heard);
  alice.waitSaid(": (a video)", kDelivered, heard);
  alice.waitSaid(": (a location)", kDelivered, heard);

  // The room: the chat with Carol added, and a line in it that brings it to
  // Alice's Chats list.
  bob.tap(Match{"Button", "image=\"user.png\""});
  bob.tap(Match::text("Add More Participants"));
  bob.tap(journey::kCompanyGroup);
  bob.tap(Match::label("Carol Cooper"));
  bob.tap(Match::button("Done"));
  bob.waitFor(kRoomTitle, 30s);
  const size_t invited = alice.output().size();
  say(bob, "Push to talk?");
  alice.waitSaid("Push to talk?", kDelivered, invited);
}

}  // namespace

std::unique_ptr<testsupport::DesktopBus> bobsDesktop(const std::string& folder) {
  std::string why;
  auto desk = testsupport::DesktopBus::start(folder, testsupport::DesktopBus::Position{60.169857, 24.938379}, &why);
  if (!desk) throw journey::Stop("Bob's desktop did not start: " + why);
  return desk;
}

void shareWithAlice(Person& bob, Person& alice) {
  try {
    share(bob, alice);
  } catch (const journey::Stop& stop) {
    // What Bob could not share is missing from the crawl's reach, which
    // says so; the rest is crawled all the same.
    std::printf("crawl: Bob could not share with Alice: %.300s\n", stop.what());
  }
}

void openBobsChat(Person& alice) {
  if (!openFromChats(alice, Match::label("Bob Baker"), Match::containing("text=\"Bob Baker (")))
    journey::openChat(alice, "Bob Baker");
  waitForBobsMedia(alice);
}

void openPictureActions(Person& alice) {
  openBobsChat(alice);
  // His bubbles open the viewers: the picture's comes first, as he sent it
  // first.
  const journey::Screen s = alice.screen();
  for (const journey::Shown* cell : s.all(Match{"BaloonCell", ""}))
    for (const journey::Shown* v : s.inside(*cell))
      if (v->kind == "Button" && v->has("title=\"\"") && !v->fact("image")) {
        alice.tapAt(v->middleX(), v->middleY());
        alice.waitFor(Match::containing("screen=ChatImageViewController"));
        alice.tap(Match::button("Action"));
        alice.waitFor(Match::containing("screen=SelectedActionViewController"));
        return;
      }
  alice.fail("Bob's picture is not in his chat");
}

void openCameraRecorder(Person& alice) {
  openBobsChat(alice);
  // A time chosen for the chat's next message (the calendar's Done) that
  // has passed keeps "+" closed behind an alert: its banner cancels it.
  if (auto banner = alice.screen().find(Match::containing("click this to cancel")))
    alice.tapAt(banner->middleX(), banner->middleY());
  openPanel(alice, kMovie);
  alice.tap(kMovie);
  alice.tap(Match::button("Take Video"));
  alice.waitFor(Match::button("Record"));
}

void openRoomTalk(Person& alice) {
  if (!openFromChats(alice, kRoomRow, kRoomTitle)) alice.fail("the room Bob made is not in the Chats list");
  openPanel(alice, kTalk);
  alice.tap(kTalk);
  alice.waitFor(Match::button("Hold to talk"), 30s);
}

std::vector<std::string> chatWaysIn() { return {kBobsChat, kPictureActions, kRoomTalk, kCamera}; }

bool takeChatWayIn(const std::string& entry, Person& alice) {
  if (entry == kBobsChat)
    openBobsChat(alice);
  else if (entry == kCamera)
    openCameraRecorder(alice);
  else if (entry == kPictureActions)
    openPictureActions(alice);
  else if (entry == kRoomTalk)
    openRoomTalk(alice);
  else
    return false;
  return true;
}

}  // namespace crawl
