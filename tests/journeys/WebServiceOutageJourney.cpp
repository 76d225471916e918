// The operator's web service is down while Alice signs in (run-peers stops
// its stand-in): the Contacts tab says the directory could not be loaded
// rather than showing an empty company with no word, and the Meetings tab
// that the meetings could not be loaded rather than that there are none.
// Once the service is started again, the directory loads by itself on the
// screen she is looking at, and the meetings when she comes back to them,
// without a new sign-in.
#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

constexpr char kDirectoryNotLoaded[] = "The directory could not be loaded. Pull down to try again.";
constexpr char kMeetingsNotLoaded[] = "The meetings could not be loaded";
constexpr char kNoMeetings[] = "No meetings in the last three days";

TEST_F(Journey, DirectoryAndMeetingsComeBackWithTheWebService) {
  std::string why;
  ASSERT_TRUE(peers().stopWebService(&why)) << why;
  Person& alice = person("alice", "alice");

  alice.tapTab("Meetings");
  // She asks for the list herself (it may have been asked before she came).
  alice.tap(Match::button("Refresh"));
  alice.waitFor(Match::text(kMeetingsNotLoaded).evenCovered(), 30s);
  EXPECT_FALSE(alice.screen().find(Match::text(kNoMeetings).evenCovered()));
  alice.picture("meetings-not-loaded");

  alice.tapTab("Contacts");
  alice.waitFor(Match::text(kDirectoryNotLoaded).evenCovered(), 30s);
  alice.picture("directory-not-loaded");

  // The service is back; Alice stays on Contacts and the directory comes
  // (the client asks again by itself: at most 30 s between its attempts).
  ASSERT_TRUE(peers().startWebService(&why)) << why;
  alice.waitFor(kCompanyGroup.evenCovered(), 60s);
  alice.waitGone(Match::text(kDirectoryNotLoaded).evenCovered(), 10s);
  alice.picture("directory-loaded");

  // The meetings, asked again as she comes back to them: none, and said so.
  alice.tapTab("Meetings");
  alice.waitFor(Match::text(kNoMeetings).evenCovered(), 30s);
  EXPECT_FALSE(alice.screen().find(Match::text(kMeetingsNotLoaded).evenCovered()));
  alice.picture("meetings-loaded");
}

}  // namespace
}  // namespace journey
