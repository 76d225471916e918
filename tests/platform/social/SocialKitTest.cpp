/*
 * Runs the Facebook session, request, picker and profile picture classes and the compose sheet
 * against an in-process timeline that answers in place of the service. A test scripts the outcome
 * on the shared timeline, acts through the session, a connection or a sheet, and settles the
 * harness so that waiting completions run before their results are checked. The timeline, the
 * active session and the compose sheet's accounts and posts are process-wide, so what one test
 * leaves behind would reach the next without the fixture's resets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "platform/social/Facebook.h"
#include "platform/social/FacebookLogin.h"
#include "platform/social/SocialCompose.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::social {
namespace {

class SocialKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FacebookTimeline::shared().reset();
    // The permission cases call reset() again and still expect the service to answer, so a reset
    // must not switch reachability off.
    FacebookTimeline::shared().setReachable(true);  // the tests' own stand-in service
    SocialComposeViewController::reset();
  }
  void TearDown() override {
    FacebookTimeline::shared().reset();
    SocialComposeViewController::reset();
  }
  // Declared before the harness, so it is built first and destroyed last.
  platform::test::PlatformTestEnv env;
  ui::testing::UiHarness ui;
};

// Without the user's own picture the box shows the kit's blank figure, not a
// bare grey square, signed out and in.
TEST_F(SocialKitTest, TheProfilePictureShowsABlankFigureOnItsBox) {
  for (const char* id : {"", "1001"}) {
    SCOPED_TRACE(id);
    auto box = ui::make<FacebookProfilePictureView>(ui::Rect(0, 0, 200, 200));
    box->setProfileID(id);
    auto shot = ui::snapshot(*box);
    ASSERT_TRUE(shot);
    // Allows 0.02 per channel, about 5 steps out of 255, so rounding in the renderer does not
    // count as a difference. Alpha is not compared.
    auto same = [](ui::Color a, ui::Color b) {
      return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 && std::abs(a.b - b.b) < 0.02;
    };
    // A pixel near the corner, clear of the figure, must be plain background. It then serves as
    // the reference that the figure's pixels have to differ from.
    const ui::Color corner = shot->pixel(4, 4);
    EXPECT_TRUE(same(corner, box->backgroundColor()));
    // The head, and the shoulders at the bottom edge.
    for (auto [x, y] : {std::pair{100, 74}, std::pair{100, 196}}) {
      // The points are given on the 200-point box and scaled to the picture: at 400 pixels a side,
      // (100, 196) reads pixel (200, 392).
      EXPECT_FALSE(same(shot->pixel(x * shot->pixelWidth() / 200, y * shot->pixelHeight() / 200), corner))
          << x << "," << y;
    }
  }
}

// Sends one publish request per row. The last row scripts Grant on a closed session, which shows
// that the session's state is checked ahead of the scripted answer.
TEST_F(SocialKitTest, PermissionPromptAnswersArriveLaterOnTheMainLoop) {
  struct Case {
    const char* name;
    bool open;
    FacebookTimeline::PermissionAnswer answer;
    // Empty means that the request succeeds.
    std::optional<FacebookError::Category> error;
    bool granted;
  };
  const Case cases[] = {
      {"granted", true, FacebookTimeline::PermissionAnswer::Grant, std::nullopt, true},
      {"declined", true, FacebookTimeline::PermissionAnswer::Decline, FacebookError::Category::UserCancelled, false},
      {"failed", true, FacebookTimeline::PermissionAnswer::Fail, FacebookError::Category::Permissions, false},
      {"closed session", false, FacebookTimeline::PermissionAnswer::Grant,
       FacebookError::Category::AuthenticationReopenSession, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also closes the active session and sets the prompt count back. Without it the last row would
    // find the session opened by the rows before, and the count would grow from row to row.
    FacebookTimeline::shared().reset();
    auto& s = FacebookSession::activeSession();
    if (c.open) s.openWithUser("Ann Lee");
    FacebookTimeline::shared().setPermissionAnswer(c.answer);
    bool called = false;
    std::optional<FacebookError> got;
    // The completion writes to this iteration's locals by reference, so it has to run in settle()
    // before they go out of scope.
    s.requestNewPublishPermissions({"publish_actions"}, DefaultAudience::Friends,
                                   [&](FacebookSession&, std::optional<FacebookError> e) {
                                     called = true;
                                     got = e;
                                   });
    EXPECT_FALSE(called) << "the answer must not come inside the request";
    ui.settle();
    ASSERT_TRUE(called);
    // Presence is compared first and the category read when both sides hold one, so a mismatch is
    // reported without reading an empty optional.
    EXPECT_EQ(got.has_value(), c.error.has_value());
    if (got && c.error) {
      EXPECT_EQ(got->category, *c.error);
    }
    EXPECT_EQ(s.hasPermission("publish_actions"), c.granted);
    // The audience is recorded even when the request is declined, fails or meets a closed session.
    EXPECT_EQ(s.lastRequestedAudience(), DefaultAudience::Friends);
    // A closed session is turned away before the user is asked, hence 0 prompts there and 1 in the
    // other rows.
    EXPECT_EQ(FacebookTimeline::shared().permissionPrompts(), c.open ? 1 : 0);
  }
}

TEST_F(SocialKitTest, PostsReachTheTimelineWithIdsAndFailuresPostNothing) {
  auto& timeline = FacebookTimeline::shared();
  FacebookSession::activeSession().openWithUser("Ann Lee");

  // Collects the answers of every connection in the order they arrive, and is cleared between
  // rounds so that the indexes below start at 0 again.
  std::vector<std::pair<platform::Value, std::optional<FacebookError>>> answers;
  auto handler = [&](FacebookRequestConnection&, const platform::Value& r, std::optional<FacebookError> e) {
    answers.emplace_back(r, e);
  };
  auto conn = FacebookRequestConnection::create();
  conn->setErrorBehavior(FacebookRequestConnection::ErrorBehavior::ReconnectSession);
  conn->addRequest(FacebookRequest::photoUpload({0x89, 'P', 'N', 'G'}), handler);
  conn->addRequest(FacebookRequest::statusUpdate("hello"), handler);
  conn->start();
  // A second start must not send again: the two requests give two answers and two posts, not four.
  conn->start();
  conn.reset();  // the connection lives until its completions ran
  ui.settle();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_EQ(timeline.posts().size(), 2u);
  // Answers and posts both follow the order of addRequest, so index 0 is the photo and index 1 the
  // status.
  EXPECT_EQ(answers[0].first["id"].asString(), timeline.posts()[0].id);
  EXPECT_NE(timeline.posts()[0].id, timeline.posts()[1].id);
  EXPECT_EQ(timeline.posts()[1].message, "hello");
  EXPECT_EQ(timeline.posts()[1].user, "Ann Lee");

  // A scripted failure, an empty status and a closed session post nothing.
  answers.clear();
  // Meant for "x" alone: it must be used up by the time "z" is posted below.
  timeline.failNextRequest({FacebookError::Category::Server, 1, "down", {}});
  auto failing = FacebookRequestConnection::create();
  failing->addRequest(FacebookRequest::statusUpdate("x"), handler);
  failing->addRequest(FacebookRequest::statusUpdate(""), handler);
  failing->start();
  FacebookSession::activeSession().close();
  auto closed = FacebookRequestConnection::create();
  closed->addRequest(FacebookRequest::statusUpdate("y"), handler);
  closed->start();
  ui.settle();
  ASSERT_EQ(answers.size(), 3u);
  for (auto& a : answers) EXPECT_TRUE(a.second.has_value());
  // The third answer belongs to the request started after close(), so it has to ask for the
  // session to be reopened rather than repeat the scripted server error.
  EXPECT_EQ(answers[2].second->category, FacebookError::Category::AuthenticationReopenSession);
  // Still the two posts of the first round.
  EXPECT_EQ(timeline.posts().size(), 2u);

  // The result may carry the id under "postId".
  FacebookSession::activeSession().openWithUser("Ann Lee");
  // From here a result names the new post under "postId" and leaves "id" out, so callers have to
  // look for both keys.
  timeline.setResultKeyIsId(false);
  answers.clear();
  auto other = FacebookRequestConnection::create();
  other->addRequest(FacebookRequest::statusUpdate("z"), handler);
  other->start();
  ui.settle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first.contains("id"));
  EXPECT_EQ(answers[0].first["postId"].asString(), timeline.posts().back().id);
}

// Where no service answers (a desktop where no test turned the stand-in on),
// a sign-in, a permission and a post fail with the same words for the user,
// nothing is posted, and the pickers say why they list nothing.
TEST_F(SocialKitTest, WithoutTheServiceNothingSignsInOrPostsAndThePickersSayWhy) {
  auto& timeline = FacebookTimeline::shared();
  timeline.setReachable(false);
  FacebookError error;
  EXPECT_FALSE(timeline.signIn("ann.lee@example.org", "secret", &error));
  EXPECT_EQ(error.userMessage, FacebookTimeline::kUnavailable);

  // Opening a session this way works without the service. The failures below therefore come from
  // the unreachable service and not from a closed session, which would be a different error.
  FacebookSession::activeSession().openWithUser("Ann Lee");  // a session left from before
  std::vector<std::optional<FacebookError>> failures;
  FacebookSession::activeSession().requestNewPublishPermissions(
      {"publish_actions"}, DefaultAudience::Friends,
      [&](FacebookSession&, std::optional<FacebookError> e) { failures.push_back(e); });
  auto conn = FacebookRequestConnection::create();
  conn->addRequest(FacebookRequest::statusUpdate("hello"),
                   [&](FacebookRequestConnection&, const platform::Value&, std::optional<FacebookError> e) {
                     failures.push_back(e);
                   });
  conn->start();
  ui.settle();
  ASSERT_EQ(failures.size(), 2u);
  for (const auto& f : failures) {
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->userMessage, FacebookTimeline::kUnavailable);
  }
  EXPECT_TRUE(timeline.posts().empty());
  EXPECT_FALSE(FacebookSession::activeSession().hasPermission("publish_actions"));

  // Both lists are static and shared by all pickers, so the test empties them again before it
  // ends.
  FacebookFriendPickerViewController::setFriends({{{"name", "Cy Young"}, {"id", "3"}}});
  FacebookPlacePickerViewController::setPlaces({{"1", "Cafe", "food", 10.0, 106.0}});
  auto friends = std::make_shared<FacebookFriendPickerViewController>();
  auto places = std::make_shared<FacebookPlacePickerViewController>();
  // The same point as the cafe, so the place is within range once the service is reachable.
  places->setLocationCoordinate(10.0, 106.0);
  // The same pickers go through both states, unreachable first. The second load must therefore
  // fill the list and also take down the message left by the first.
  for (int reachable = 0; reachable < 2; ++reachable) {
    SCOPED_TRACE(reachable ? "reachable" : "unreachable");
    timeline.setReachable(reachable);
    friends->view();
    places->view();
    friends->loadData();
    places->loadData();
    // Each picker has one entry set, so the flag doubles as the expected count: 0 unreachable, 1
    // reachable.
    EXPECT_EQ(friends->shown().size(), size_t(reachable));
    EXPECT_EQ(places->shown().size(), size_t(reachable));
    std::string dumped = friends->view()->dump() + places->view()->dump();
    EXPECT_EQ(dumped.find(FacebookTimeline::kUnavailable) != std::string::npos, !reachable) << dumped;
  }
  // Reachable, but empty: the pickers say so rather than show a blank list.
  FacebookFriendPickerViewController::setFriends({});
  // Thousands of kilometres from the cafe, which is still in the list: the place picker comes up
  // empty because of distance, the friend picker because its list is empty.
  places->setLocationCoordinate(-40.0, 20.0);
  friends->loadData();
  places->loadData();
  std::string dumped = friends->view()->dump() + places->view()->dump();
  EXPECT_NE(dumped.find("Facebook lists no friends for this account."), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("Facebook knows no place within 1000 m of this point."), std::string::npos) << dumped;
  FacebookPlacePickerViewController::setPlaces({});
}

// Accounts are kept per service: one for Twitter makes that sheet available and leaves Facebook's
// unavailable. Without an account the factory returns null instead of a sheet that could not post.
TEST_F(SocialKitTest, ComposeSheetNeedsAnAccountAndRecordsOnlyDonePosts) {
  using S = SocialComposeViewController;
  EXPECT_FALSE(S::isAvailableForServiceType(ServiceType::Twitter));
  EXPECT_EQ(S::composeViewControllerForServiceType(ServiceType::Twitter), nullptr);
  S::setAccountConfigured(ServiceType::Twitter, true);
  EXPECT_FALSE(S::isAvailableForServiceType(ServiceType::Facebook));

  int completions = 0;
  for (auto r : {S::Result::Cancelled, S::Result::Done}) {
    auto sheet = S::composeViewControllerForServiceType(ServiceType::Twitter);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->setInitialText("hi there"));
    EXPECT_TRUE(sheet->addImage(ui::Image::solid({4, 4}, ui::Color::whiteColor())));
    // A null image is refused and not counted, so the recorded post below holds one image.
    EXPECT_FALSE(sheet->addImage(nullptr));
    sheet->setCompletionHandler([&](S::Result) { ++completions; });
    sheet->finish(r);
    // Were the second call to count, the two sheets would give 4 completions and 2 posts instead
    // of 2 and 1.
    sheet->finish(r);  // a sheet ends once
  }
  // Cancelling also calls the handler, so both sheets report while Done alone records a post.
  EXPECT_EQ(completions, 2);
  ASSERT_EQ(S::postedItems().size(), 1u);
  EXPECT_EQ(S::postedItems()[0].text, "hi there");
  EXPECT_EQ(S::postedItems()[0].images.size(), 1u);
}

}  // namespace
}  // namespace platform::social
