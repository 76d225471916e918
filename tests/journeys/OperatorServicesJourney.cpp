// The operator's services a person reaches from the window, each at the
// peers' own (tools/run-peers hands their addresses to the client): the
// sign-in with a verify code read off its picture, the version check that
// offers the update, and a video report uploaded to the report server,
// which lists it.
#include <filesystem>

#include "platform/video/MovieAsset.h"
#include "tests/journeys/support/Journey.h"
#include "tests/support/Shell.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

// The code the peers' web service asks for (operator_standin's own).
constexpr char kVerifyCode[] = "ab12c";

// A first start: the intro pages to their "Got it" (no push notice: the
// window has its own push channel).
void throughTheIntro(Person& p) {
  EXPECT_FALSE(p.screen().find(Match::kindOf("AlertView").evenCovered())) << p.screen().text;
  for (int swipe = 0; swipe < 4 && !p.lookFor(Match::button("Got it"), 2s); ++swipe) {
    p.drag({{650, 500}, {500, 500}, {300, 500}, {100, 500}});
  }
  p.tap(Match::button("Got it"));
}

TEST_F(Journey, OperatorServices) {
  const ServiceUser& user = peers().user("alice");
  // A report recorded earlier, waiting in the reports' folder.
  const std::string reports = work() + "/alice/Documents/app/video";
  std::filesystem::create_directories(reports);
  ASSERT_TRUE(platform::video::writeTestMovie(reports + "/12-01-2026-93000.mov", 30, 0.1, 320, 240));

  Person& alice = person("alice", "");
  throughTheIntro(alice);

  // Signing in with the account's name, its password and the code of the
  // picture the web service draws.
  alice.tap(Match::containing("placeholder=\"User ID\""));
  alice.type(user.account);
  alice.waitFor(Match{"TextField", "text=\"" + user.account + "\""});
  alice.tap(Match::containing("placeholder=\"Password\""));
  alice.type(peers().password());
  alice.tap(Match::button("Verify Code"));
  Shown code = alice.waitFor(Match::containing("placeholder=\"Verify Code\""));
  // The picture is above the code's field: it holds the code's strokes,
  // not one colour.
  auto [shown, pixels] = alice.seeUntil("verify-code", "the code's picture", [&](const Screen& s, const auto& p) {
    for (const Shown* image : s.all(Match{"ImageView", ""}.evenCovered())) {
      if (image->y + image->height > code.y || image->y < code.y - 120) continue;
      if (coloursIn(p, image->x, image->y, image->width, image->height) > 8) return true;
    }
    return false;
  }, 30s);
  (void)shown;
  (void)pixels;
  alice.tap(Match::containing("placeholder=\"Verify Code\""));
  alice.type(kVerifyCode);
  alice.waitFor(Match{"TextField", std::string("text=\"") + kVerifyCode + "\""});
  alice.tap(Match::button("Login").at(-1));
  alice.waitSaid("main window drawn into", 60s);
  alice.waitFor(Match::label("Registered as " + user.id).evenCovered(), 30s);
  alice.picture("signed-in-with-the-code");
  EXPECT_FALSE(alice.screen().find(Match::label("Can not connect the server!").evenCovered()));

  // The version check asks the peers' web service, which offers a newer
  // version.
  alice.tapTab("Settings");
  alice.tap(Match::label("Check Version..."));
  Shown offer = alice.waitFor(Match::kindOf("AlertView"), 30s);
  alice.picture("update-offered");
  EXPECT_TRUE(offer.has("The new version: 1.2.3")) << offer.line;
  EXPECT_TRUE(alice.screen().find(Match::button("Update Now").within(offer))) << offer.line;
  alice.tap(Match::button("No").within(offer));
  alice.waitGone(Match::kindOf("AlertView"));

  // The report goes to the peers' report server, which lists it.
  alice.tapTab("Video Reports");
  const std::string name = "12-01-2026-93000";
  for (int swipe = 0; swipe < 3 && !alice.lookFor(Match::containing("Local video"), 2s); ++swipe)
    alice.drag({{650, 600}, {450, 600}, {250, 600}, {100, 600}});
  alice.waitFor(Match::containing(name), 30s);
  alice.picture("report-waiting");
  alice.tap(Match::containing(name));
  const std::string listing = "curl -s 'http://" + peers().value("ITULVEX_PEERS_REPORTS") + "/list'";
  std::string listed;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        listed = testsupport::commandOutput(listing);
        return listed.find("user " + user.id + " part 1 of 1") != std::string::npos;
      },
      60s, 200ms))
      << "the report server lists:\n" << listed;
  // Uploaded, it leaves the list of those waiting.
  alice.waitGone(Match::containing(name), 30s);
  alice.picture("report-uploaded");
  EXPECT_FALSE(alice.screen().find(Match::kindOf("AlertView"))) << "an alert after the upload";
}

}  // namespace
}  // namespace journey
