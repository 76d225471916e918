// Ways in to meeting and report screens that come only after something
// happened: a meeting another person starts, a sign-in, a page left of the
// one the tab opens on.
// Each takes the steps a person (or the colleague who starts the meeting)
// takes and ends on the hidden screen itself.
//
// Test thread only.
#pragma once

#include <string>

#include "tests/journeys/support/Person.h"

namespace crawl {

// The ways in below by name.
inline const std::string kMeetingPopUp = "Bob's meeting";
inline const std::string kRecentParticipants = "Recent participants";
inline const std::string kFacebookPlaces = "Facebook places";
inline const std::string kVideoQuality = "Video quality";
inline const std::string kMeetingDuration = "A new meeting's duration";

// Takes the way in of that name (one of the above) for Alice, with Bob at
// the other client; false for a name not among them.
bool takeWayIn(const std::string& name, journey::Person& alice, journey::Person& bob);

// Bob starts a meeting now with Alice and Carol (on the first time from the
// Meetings tab's +, afterwards by deleting the last one, which goes on for
// ever at the service, and making it again from the history), leaves its
// room, and Alice's client pops up its invitation. Ends on the pop-up.
// The meeting also gives Alice a listed meeting (its Guide) and recent
// participants.
void meetingPopUp(journey::Person& alice, journey::Person& bob);

// The Meetings tab's recent participants (those of Bob's meeting, so after
// meetingPopUp()), the first set of them opened. Ends on that set's screen.
void recentParticipants(journey::Person& alice);

// The Share tab's Facebook pane, signed in (once; the session stays), and
// its Pick Place. Ends on the place picker.
void facebookPlaces(journey::Person& alice);

// The Meetings tab's new meeting (its +) and the choices of its Duration.
// Ends on the choices' pop-over.
void newMeetingDuration(journey::Person& alice);

// The Video Reports tab's settings page (the page left of the list it
// opens on) and its video quality's drop-down. Ends on the drop-down.
void videoQualityChoices(journey::Person& alice);

}  // namespace crawl
