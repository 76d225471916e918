#include "tests/crawl/support/WaysInMeetingsReports.h"

#include <chrono>

#include "tests/crawl/support/WaysIn.h"
#include "tests/journeys/support/Steps.h"

namespace crawl {

namespace {

using journey::Match;
using journey::Person;
using journey::Shown;
using namespace std::chrono_literals;

const char kTopic[] = "Crawl review";
// Bob's client joins the room it made, and the room answers on a loaded
// machine within this.
constexpr auto kRoomBound = 60s;

// Bob leaves the room his Create put him in.
void leaveRoom(Person& bob) {
  bob.waitFor(Match::button("End"), kRoomBound);
  size_t before = bob.output().size();
  bob.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, before);
  bob.waitGone(Match::button("End"), 30s);
}

void startMeeting(Person& bob) {
  // Bob's chat with Alice hides the tab bar: back to the list first.
  for (int i = 0; i < 3 && bob.screen().find(Match::containing("title=\"< ")); ++i)
    bob.tap(Match::containing("title=\"< "));
  bob.tapTab("Meetings");
  // The list comes from the service: the meeting of an earlier time shows
  // within a few seconds, or there is none yet.
  if (bob.lookFor(Match{"TableViewCell", std::string("text=\"") + kTopic + "\""}, 4s)) {
    // It goes on until deleted; deleted, it waits in the history as the
    // form that makes it again.
    bob.tap(Match::button("Edit"));
    Shown listed = bob.waitFor(Match{"TableViewCell", std::string("text=\"") + kTopic + "\""});
    bob.tapAt(listed.x + 20, listed.middleY());                 // the row's delete control
    bob.tapAt(listed.x + listed.width - 40, listed.middleY());  // its Delete
    bob.waitFor(Match{"TextField", std::string("text=\"") + kTopic + "\""}, 30s);
    bob.tap(Match::button("Done"));
  } else {
    bob.tap(Match::button("+"));
    bob.tap(Match::containing("text=\"Tulvex   ("));
    bob.tap(Match{"TableViewCell", "text=\"Alice Archer\""});
    // A second person, so Alice's recent participants hold someone besides
    // the chairman who asked her.
    bob.tap(Match{"TableViewCell", "text=\"Carol Cooper\""});
    bob.tap(Match::containing("placeholder=\"Topic\""));
    bob.type(kTopic);
  }
  bob.tap(Match::button("Create"));
  leaveRoom(bob);
}

}  // namespace

void meetingPopUp(Person& alice, Person& bob) {
  startMeeting(bob);
  alice.waitFor(Match::containing("screen=PopUpMCUViewController"), 30s);
}

void recentParticipants(Person& alice) {
  alice.tapTab("Meetings");
  // Listed, Bob's meeting is in the device's meetings too, whose
  // participants the shortcut offers.
  alice.waitFor(Match{"TableViewCell", std::string("text=\"") + kTopic + "\""}.evenCovered(), 30s);
  alice.tap(Match::button("Recent Participants"));
  Shown offered = alice.waitFor(Match{"AlertView", "title=\"Recent Participants\""});
  alice.tap(Match::kindOf("TableViewCell").within(offered));
  alice.waitFor(Match::containing("screen=RecentMCU"));
}

void facebookPlaces(Person& alice) {
  alice.tapTab("Share");
  // The Facebook pane (the first of the three), whichever the tab showed
  // last.
  if (!alice.lookFor(Match::kindOf("FacebookLoginView"), 1s)) {
    Shown panes = alice.waitFor(Match::kindOf("SegmentedControl"));
    alice.tapAt(panes.x + panes.width / 6, panes.middleY());
  }
  if (!alice.lookFor(Match::button("Log out"), 1s)) {
    alice.tap(Match::button("Log in with Facebook"));
    alice.waitFor(Match{"AlertView", "title=\"Log in to Facebook\""});
    alice.tap(Match::containing("placeholder=\"E-mail\""));
    alice.type("alice@example.org");
    alice.tap(Match::containing("placeholder=\"Password\""));
    alice.type("crawl 42");
    alice.tap(Match::button("Log In"));
    alice.waitFor(Match::button("Log out"));
  }
  alice.tap(Match::button("Pick Place"));
  alice.waitFor(Match::containing("screen=FacebookPlacePickerViewController"));
}

void newMeetingDuration(Person& alice) {
  tabAtFirst(alice, "Meetings", Match::containing("screen=MeetingRoomsController"));
  alice.tap(Match::button("+"));
  alice.waitFor(Match::containing("screen=CreateMeeting"));
  alice.tap(Match::button("Duration"));
  alice.waitFor(Match::containing("screen=PopoverDurationView"));
}

void videoQualityChoices(Person& alice) {
  alice.tapTab("Video Reports");
  // The tab opens on the list; the settings are the page to its left.
  for (int swipe = 0; swipe < 3 && !alice.lookFor(Match::label("Video quality :"), 1s); ++swipe)
    alice.drag({{100, 600}, {250, 600}, {450, 600}, {650, 600}});
  Shown label = alice.waitFor(Match::label("Video quality :"));
  // Its value is a button on the same line, right of the words.
  Match value = Match::kindOf("Button");
  value.inX = label.x + label.width / 2;
  value.inY = label.y - 20;
  value.inWidth = 600;
  value.inHeight = label.height + 40;
  alice.tap(value);
  alice.waitFor(Match::containing("screen=CustomDropDownListViewController"));
}

bool takeWayIn(const std::string& name, Person& alice, Person& bob) {
  if (name == kMeetingPopUp)
    meetingPopUp(alice, bob);
  else if (name == kRecentParticipants)
    recentParticipants(alice);
  else if (name == kFacebookPlaces)
    facebookPlaces(alice);
  else if (name == kVideoQuality)
    videoQualityChoices(alice);
  else if (name == kMeetingDuration)
    newMeetingDuration(alice);
  else
    return false;
  return true;
}

}  // namespace crawl
