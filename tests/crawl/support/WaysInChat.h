// Ways in to what a chat holds besides text, and to a room's push-to-talk.
// Bob, at the start, shares with Alice what a colleague shares (a picture
// from his album, a movie filmed with the camera, where he is) and makes a
// room of their chat with Carol; Alice's ways in are the few taps a person
// takes from the tab bar to the chat whose bubbles open the viewers, to its
// camera recorder, and to the room's push-to-talk.
// Test thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/journeys/support/Person.h"
#include "tests/support/DesktopBus.h"

namespace crawl {

// Bob's desktop in `folder`: a location service there gives him a place to
// share. Throws journey::Stop when it does not start.
std::unique_ptr<testsupport::DesktopBus> bobsDesktop(const std::string& folder);

// Bob, in his chat with Alice (the other side's greet() opened it), sends
// her the picture, the movie and his location, then makes the chat a room
// with Carol and writes in it; done once all reached Alice.
void shareWithAlice(journey::Person& bob, journey::Person& alice);

// The names of the ways in below, as the crawl lists them.
std::vector<std::string> chatWaysIn();
// Takes the way in named `entry` at Alice's client; false when it is none
// of these.
bool takeChatWayIn(const std::string& entry, journey::Person& alice);

// Alice's chat with Bob: his bubbles are one tap from the picture, movie
// and map viewers.
void openBobsChat(journey::Person& alice);
// Bob's picture in that chat, opened, and its action list (the viewer's
// Action button).
void openPictureActions(journey::Person& alice);
// The camera recorder of that chat ("+", Video, Take Video). It closes only
// once it has filmed, so the crawl starts the program again after it; it
// comes last of these.
void openCameraRecorder(journey::Person& alice);
// The push-to-talk of the room Bob made.
void openRoomTalk(journey::Person& alice);

}  // namespace crawl
