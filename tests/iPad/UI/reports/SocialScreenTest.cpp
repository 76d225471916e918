// The sharing screen with the Facebook kit: sign-in and sign-out and the
// user name the other screens read, posts with the id the service gives,
// the publish permission, the friend pickers and the friend search.
#include <gtest/gtest.h>

#include <fstream>

#include "iPad/UI/reports/fillterPicture.h"
#include "platform/UserDefaults.h"
#include "platform/social/AccountStore.h"
#include "platform/social/SocialCompose.h"
#include "tests/iPad/UI/reports/ReportsFixture.h"

namespace reportstest {
namespace {

using namespace platform::ui;
using namespace platform::social;

class SocialScreenTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    FacebookTimeline::shared().reset();
    FacebookTimeline::shared().setReachable(true);  // the tests' own stand-in service
    SocialComposeViewController::reset();
    AccountStore::reset();
    // Row numbers, picks and search counts in the tests rest on this list and its order. The last
    // friend has an id but no name, which the list and the search have to cope with.
    FacebookFriendPickerViewController::setFriends(
        {{{"name", "Cy Young"}, {"id", "3"}}, {{"name", "Dee Cyan"}, {"id", "4"}}, {{"name", "Eve"}, {"id", "5"}},
         {{"id", "6"}}});
    // The screen is the window's root here, without a navigation. showScreen() is not called, so
    // the inherited `screen` stays null, and the inherited picker() and waitForLivePicture(),
    // which go through it, cannot be used in these tests.
    sharing = std::make_shared<fillterPicture>();
    window = std::make_shared<Window>();
    window->setRootViewController(sharing);
    window->makeKeyAndVisible();
    ui.settle();
  }
  void TearDown() override {
    // Background work is finished while the screen still exists; then the window goes, then the
    // screen. The base class comes last and finds the window already empty.
    platform::dispatch::drainGlobal();
    window.reset();
    sharing.reset();
    FacebookTimeline::shared().reset();
    ReportsTest::TearDown();
  }
  // Hands the login view a user directly, without the button and its sheet. First and last name
  // come out joined as "Ann Lee", and the id 1001 ends up in the profile picture.
  void signIn() {
    sharing->loginView()->userLogIn({{"first_name", "Ann"}, {"last_name", "Lee"}, {"id", "1001"}});
    ui.settle();
  }
  // Stays optional so that a missing value differs from an empty one: the tests expect "" when
  // nobody is signed in, and an absent key would fail that comparison.
  std::optional<std::string> userName() { return platform::UserDefaults::standard().stringForKey("fbusername"); }
  // Runs the clock for up to two seconds until an alert is up, then gives "title|message" so that
  // one comparison covers both. With no alert it returns a fixed text instead of reading through
  // null. The alert stays open; the caller dismisses it.
  std::string alertText() {
    env.runUntil([&] { return ui.topAlert() != nullptr; }, platform::seconds(2));
    return ui.topAlert() ? ui.topAlert()->title() + "|" + ui.topAlert()->message() : "(no alert)";
  }

  std::shared_ptr<fillterPicture> sharing;
};

TEST_F(SocialScreenTest, SigningInAndOutPublishesTheNameAndSwitchesTheButtons) {
  EXPECT_EQ(userName(), "");
  EXPECT_FALSE(sharing->buttonPostPhoto()->isEnabled());
  EXPECT_FALSE(sharing->buttonPostStatus()->isEnabled());  // no share dialog without an account
  signIn();
  EXPECT_EQ(userName(), "Ann Lee");
  EXPECT_EQ(sharing->labelFirstName()->text(), "Hello Ann Lee!");
  EXPECT_EQ(sharing->profilePic()->profileID(), "1001");
  for (auto* b : {sharing->buttonPostStatus(), sharing->buttonPostPhoto(), sharing->buttonPickFriends(),
                  sharing->buttonPickPlace()})
    EXPECT_TRUE(b->isEnabled());
  EXPECT_EQ(sharing->buttonPostStatus()->currentTitle(), "Post Status Update (Logged On)");
  ASSERT_NE(sharing->friendPicker(), nullptr);
  // This picker is embedded in the Facebook pane. The one opened by the pick button is a separate
  // case, presented over the screen.
  EXPECT_TRUE(sharing->friendPicker()->view()->isDescendantOf(sharing->fbView()));
  // Four rows, so the friend without a name is counted too.
  EXPECT_EQ(sharing->friendPicker()->shown().size(), 4u);

  // The account is set up before the sign-out so that the buttons can reflect it when they are
  // switched. Signed out without an account, as at the top of this test, the status button was
  // disabled; with one it stays enabled, while picking friends still needs the sign-in.
  SocialComposeViewController::setAccountConfigured(ServiceType::Facebook, true);
  sharing->loginView()->userLogOut();
  EXPECT_EQ(userName(), "");
  EXPECT_EQ(sharing->labelFirstName()->text(), "");
  EXPECT_EQ(sharing->profilePic()->profileID(), "");
  EXPECT_TRUE(sharing->buttonPostStatus()->isEnabled());  // the system's share dialog can post
  EXPECT_FALSE(sharing->buttonPickFriends()->isEnabled());
  EXPECT_EQ(sharing->buttonPostStatus()->currentTitle(), "Post Status Update (Logged Off)");
}

// The login button as a person uses it: signed out it opens the kit's
// sign-in sheet; what the service refuses is said in an alert and signs
// nobody in; an address signs in (the same address the same user) and the
// button then signs out.
TEST_F(SocialScreenTest, TheLoginButtonSignsInThroughTheSheetOrSaysWhyNot) {
  // The last row has blanks around the address and is still accepted, and the expected name
  // matches the part before the @: ann.lee gives "Ann Lee". The rows before it leave nobody signed
  // in, whether by Cancel or by a refusal.
  struct Case {
    const char* what;
    const char* email;
    const char* password;
    const char* button;
    const char* alert;  // the error alert's message, or null for none
    const char* user;   // "fbusername" afterwards
  } cases[] = {
      {"cancelled", "ann.lee@example.com", "secret", "Cancel", nullptr, ""},
      {"nothing typed", "", "", "Log In", "Enter the e-mail address and the password of your account.", ""},
      {"no password", "ann.lee@example.com", "", "Log In",
       "Enter the e-mail address and the password of your account.", ""},
      {"not an address", "crawl 42", "crawl 42", "Log In", "\"crawl 42\" is not an e-mail address.", ""},
      {"an address", " ann.lee@example.com ", "secret", "Log In", nullptr, "Ann Lee"},
  };
  auto* login = sharing->loginView();
  std::string firstId;
  // The second round repeats the refusals after a session has been opened and closed, and signs in
  // again with the same address to compare the ids.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
      // Holds at the start of a case because refused rows never signed in and the accepted row
      // signs out at its end.
      ASSERT_EQ(login->button()->currentTitle(), "Log in with Facebook");
      ASSERT_TRUE(ui.tap(login->button()));
      ui.settle();
      AlertView* sheet = ui.topAlert();
      ASSERT_NE(sheet, nullptr) << "the button did nothing";
      EXPECT_EQ(sheet->title(), "Log in to Facebook");
      // Field 0 takes the address and field 1 the password; an empty string leaves the field
      // blank.
      ui.typeText(sheet->textFieldAtIndex(0), c.email);
      ui.typeText(sheet->textFieldAtIndex(1), c.password);
      ASSERT_TRUE(sheet->userTapButton(c.button));
      ui.settle();
      if (c.alert) {
        // By now the sheet has closed, so the top alert is the error. It is dismissed here so that
        // the check for no alert below holds for refused and accepted rows alike.
        AlertView* error = ui.topAlert();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->title(), "Log in failed");
        EXPECT_EQ(error->message(), c.alert);
        error->userTapButton(0);
        ui.settle();
      }
      EXPECT_EQ(ui.topAlert(), nullptr);
      EXPECT_EQ(userName(), c.user);
      // The expected name also gives the expected session state: an empty name means signed out,
      // with both pick buttons disabled.
      bool in = std::string(c.user).size() > 0;
      EXPECT_EQ(FacebookSession::activeSession().isOpen(), in);
      EXPECT_EQ(sharing->buttonPickFriends()->isEnabled(), in);
      EXPECT_EQ(sharing->buttonPickPlace()->isEnabled(), in);
      if (!in) continue;
      EXPECT_EQ(sharing->labelFirstName()->text(), "Hello Ann Lee!");
      std::string id = sharing->profilePic()->profileID();
      EXPECT_FALSE(id.empty());
      // Round 0 stores the id, so the comparison below can first fail in round 1, when the same
      // address must give the same id.
      if (round == 0) firstId = id;
      EXPECT_EQ(id, firstId);
      EXPECT_EQ(login->button()->currentTitle(), "Log out");
      // The same button now signs out. Without this step the next round would find "Log out" where
      // it expects "Log in with Facebook".
      ASSERT_TRUE(ui.tap(login->button()));
      ui.settle();
      EXPECT_FALSE(FacebookSession::activeSession().isOpen());
      EXPECT_EQ(userName(), "");
      EXPECT_EQ(ui.topAlert(), nullptr) << "signing out asks for nothing";
    }
}

// A desktop without the service: each pane says what it cannot do, and
// nothing pretends to sign in or to post.
TEST_F(SocialScreenTest, WithoutTheServiceEachPaneSaysWhatItCannotDo) {
  // Set-up built its screen with the service reachable, so the service is switched off first and a
  // second screen is built in that state and put in the window.
  FacebookTimeline::shared().setReachable(false);
  sharing = std::make_shared<fillterPicture>();
  window->setRootViewController(sharing);
  ui.settle();
  Label* note = ui.findLabel(FacebookTimeline::kUnavailable);
  ASSERT_NE(note, nullptr) << ui.dump();
  EXPECT_TRUE(ui.isOnScreen(note));

  ASSERT_TRUE(ui.tap(sharing->loginView()->button()));
  ui.settle();
  EXPECT_EQ(alertText(), std::string("Log in failed|") + FacebookTimeline::kUnavailable) << "no sheet asking for a password";
  ASSERT_TRUE(ui.tapAlertButton("OK"));
  ui.settle();
  EXPECT_FALSE(FacebookSession::activeSession().isOpen());
  EXPECT_EQ(userName(), "");
  EXPECT_EQ(sharing->labelFirstName()->text(), "");
  // The status button is left out: its state also depends on an account set up on the system, as
  // the sign-in test shows.
  for (Button* b : {sharing->buttonPostPhoto(), sharing->buttonPickFriends(), sharing->buttonPickPlace()})
    EXPECT_FALSE(b->isEnabled()) << b->currentTitle();

  ASSERT_TRUE(ui.selectSegment(sharing->segments(), 2));
  ui.settle();
  Label* google = ui.findLabel("Sharing to Google+ is not available.");
  ASSERT_NE(google, nullptr);
  EXPECT_TRUE(ui.isOnScreen(google));
  // The note belongs to the Facebook pane, so it leaves the screen when segment 2 shows the
  // Google+ pane.
  EXPECT_FALSE(ui.isOnScreen(note));
}

TEST_F(SocialScreenTest, APostShowsTheIdTheServiceGaveItUnderEitherKey) {
  signIn();
  // The service's answer can carry the new post's id under "id" or "postId"; the alert has to show
  // it in both cases.
  struct Case {
    bool idKey;
    const char* key;
  } cases[] = {{true, "id"}, {false, "postId"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    FacebookTimeline::shared().setResultKeyIsId(c.idKey);
    ASSERT_TRUE(ui.tap(sharing->buttonPostStatus()));
    // Waiting for the alert comes first, because the post is made while the clock runs. The list
    // is then checked for being empty, since back() on an empty vector is undefined.
    std::string text = alertText();
    ASSERT_FALSE(FacebookTimeline::shared().posts().empty());
    const auto& post = FacebookTimeline::shared().posts().back();
    EXPECT_EQ(post.message, fillterPicture::promotionalText());
    EXPECT_EQ(text, std::string("Success|Successfully posted '") + fillterPicture::promotionalText() +
                        "'.\nPost ID: " + post.id);
    EXPECT_TRUE(sharing->buttonPostStatus()->isEnabled());
    ASSERT_TRUE(ui.tapAlertButton("OK"));
  }
  EXPECT_EQ(FacebookTimeline::shared().permissionPrompts(), 1);  // asked once, then held
}

TEST_F(SocialScreenTest, ARefusedPermissionPostsNothingAndAFailedPostSaysSo) {
  signIn();
  FacebookTimeline::shared().setPermissionAnswer(FacebookTimeline::PermissionAnswer::Decline);
  ASSERT_TRUE(ui.tap(sharing->buttonPostStatus()));
  // Silence is what is tested here, so the work is run to its end and the list of alerts is
  // checked, rather than waiting for an alert.
  env.runUntilIdle();
  EXPECT_TRUE(ui.alerts().empty());  // the user's own no: silent
  // A refusal is not remembered: the next tap asks again and meets the new answer.
  FacebookTimeline::shared().setPermissionAnswer(FacebookTimeline::PermissionAnswer::Fail);
  ASSERT_TRUE(ui.tap(sharing->buttonPostStatus()));
  EXPECT_EQ(alertText(), "Permission denied|Unable to get permission to post");
  ASSERT_TRUE(ui.tapAlertButton("OK"));
  EXPECT_TRUE(FacebookTimeline::shared().posts().empty());

  FacebookTimeline::shared().setPermissionAnswer(FacebookTimeline::PermissionAnswer::Grant);
  // With the permission granted, the request itself now fails. The alert shows the screen's own
  // fixed text, not the "offline" of the error.
  FacebookError failure;
  failure.message = "offline";
  FacebookTimeline::shared().failNextRequest(failure);
  ASSERT_TRUE(ui.tap(sharing->buttonPostStatus()));
  EXPECT_EQ(alertText(), "Error|Operation failed due to a connection problem, retry later.");
}

TEST_F(SocialScreenTest, APhotoFromTheAlbumIsPostedAsTakenAndThePopoverCloses) {
  signIn();
  // A real 40 by 30 PNG in the test's own folder, which the picker then offers as its album.
  auto picture = env.root() / "photo.png";
  auto bytes = Image::solid({40, 30}, Color::red())->pngData();
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  platform::video::ImagePickerController::setLibraryFixture(picture);
  ASSERT_TRUE(ui.tap(sharing->buttonPostPhoto()));
  ui.advance(1);
  ASSERT_NE(sharing->photoPopover(), nullptr);
  EXPECT_TRUE(sharing->photoPopover()->isPopoverVisible());
  // The album picker is the popover's content rather than a presented controller, so it is fetched
  // from the popover. The cast gives null for another type of controller, which the next check
  // catches.
  auto* picker = dynamic_cast<platform::video::ImagePickerController*>(sharing->photoPopover()->contentViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->sourceType, platform::video::ImagePickerController::SourceType::SavedPhotosAlbum);
  EXPECT_TRUE(picker->allowsEditing);
  ASSERT_TRUE(picker->pick());
  // Waits for the upload to be answered; the popover and the post are looked at afterwards.
  std::string text = alertText();
  EXPECT_FALSE(sharing->photoPopover()->isPopoverVisible());
  ASSERT_EQ(FacebookTimeline::shared().posts().size(), 1u);
  const auto& post = FacebookTimeline::shared().posts()[0];
  EXPECT_EQ(post.kind, FacebookRequest::Kind::PhotoUpload);
  EXPECT_FALSE(post.photo.empty());
  EXPECT_EQ(text, "Success|Successfully posted 'Photo Post'.\nPost ID: " + post.id);
  EXPECT_TRUE(sharing->buttonPostPhoto()->isEnabled());
  // The library is set through a static call and set-up does not reset it, so it is emptied here
  // for the tests that follow.
  platform::video::ImagePickerController::setLibraryFixture({});
}

// No album picture is set up, since cancelling takes none. The clock moves on after the cancel so
// that a post made by mistake would have time to show up.
TEST_F(SocialScreenTest, CancelInTheAlbumPostsNothingAndThePopoverCloses) {
  signIn();
  ASSERT_TRUE(ui.tap(sharing->buttonPostPhoto()));
  ui.advance(1);
  ASSERT_NE(sharing->photoPopover(), nullptr);
  auto* picker = dynamic_cast<platform::video::ImagePickerController*>(sharing->photoPopover()->contentViewController());
  ASSERT_NE(picker, nullptr);
  picker->cancel();
  ui.advance(1);
  EXPECT_FALSE(sharing->photoPopover()->isPopoverVisible());
  EXPECT_TRUE(FacebookTimeline::shared().posts().empty());
}

TEST_F(SocialScreenTest, PickedFriendsAreNamedAndNobodyIsSaidSo) {
  signIn();
  // Picks are indexes into the friends from set-up: 0 and 2 are Cy Young and Eve, joined with a
  // comma. With no picks the text in angle brackets takes the place of the names.
  struct Case {
    std::vector<size_t> picks;
    const char* text;
  } cases[] = {{{}, "You Picked:|<No Friends Selected>"}, {{0, 2}, "You Picked:|Cy Young, Eve"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ui.tap(sharing->buttonPickFriends()));
    ui.advance(1);
    auto* picker = dynamic_cast<FacebookFriendPickerViewController*>(sharing->presentedViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->title(), "Pick Friends");
    for (size_t i : c.picks) picker->userSelect(i);
    picker->userDone();
    ui.advance(1);
    EXPECT_EQ(alertText(), c.text);
    ASSERT_TRUE(ui.tapAlertButton("OK"));
  }
  // Cancelling says nothing, from the kit or from the bar.
  for (bool fromBar : {false, true}) {
    ASSERT_TRUE(ui.tap(sharing->buttonPickFriends()));
    ui.advance(1);
    auto* shown = dynamic_cast<FacebookFriendPickerViewController*>(sharing->presentedViewController());
    ASSERT_NE(shown, nullptr);
    // ASSERT_TRUE expands to an if with its own else, so the else below still belongs to
    // `fromBar`.
    if (fromBar)
      ASSERT_TRUE(ui.tapBarButton(shown->cancelButton()));
    else
      shown->userCancel();
    ui.advance(1);
    EXPECT_TRUE(ui.alerts().empty());
    EXPECT_EQ(sharing->presentedViewController(), nullptr);
  }
  // Friends are chosen by tapping their rows; a second tap unchooses.
  ASSERT_TRUE(ui.tap(sharing->buttonPickFriends()));
  ui.advance(1);
  auto* picker = dynamic_cast<FacebookFriendPickerViewController*>(sharing->presentedViewController());
  ASSERT_NE(picker, nullptr);
  // The friend without a name keeps a row, with empty text, so row numbers match the positions in
  // the list.
  EXPECT_EQ(ui.tableRows(picker->tableView()), (std::vector<std::string>{"Cy Young", "Dee Cyan", "Eve", ""}));
  // Row 0 chooses Cy Young, row 1 chooses Dee Cyan, and row 0 again drops Cy Young. That leaves
  // Dee Cyan, the name expected at the end, after both rotations.
  for (int row : {0, 1, 0}) ASSERT_TRUE(ui.tapRow(picker->tableView(), {0, row}));
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(o == Orientation::Portrait ? "portrait" : "landscape");
    ui.rotate(o);
    ui.settle();
    // Converted out of the table's own coordinates so that it can be compared with the window's
    // bounds.
    platform::ui::Rect table = picker->tableView()->convertRect(picker->tableView()->bounds(), nullptr);
    // This local hides the fixture's inherited `screen` member within the loop.
    platform::ui::Rect screen = ui.keyWindow()->bounds();
    EXPECT_EQ(table.width(), screen.width()) << "the list follows the screen";
    EXPECT_TRUE(screen.contains(table));
    // Presented on its own, it has its bar with a way out, above the list.
    ASSERT_TRUE(ui.findButton("Done") && ui.findButton("Cancel")) << ui.dump();
    platform::ui::Rect done = ui.findButton("Done")->convertRect(ui.findButton("Done")->bounds(), nullptr);
    EXPECT_TRUE(screen.contains(done));
    // The y axis grows downwards, so the bar's button must end at or above the line where the list
    // begins.
    EXPECT_LE(done.maxY(), table.minY());
    picture(o == Orientation::Portrait ? "friend-picker-portrait" : "friend-picker-landscape");
  }
  ASSERT_TRUE(ui.tapBarButton(picker->doneButton()));
  ui.advance(1);
  EXPECT_EQ(alertText(), "You Picked:|Dee Cyan");
}

TEST_F(SocialScreenTest, ThePlacePickerSearchesAroundItsCentreAndNamesThePickedPlace) {
  // Two places within the kit's search radius of the centre, one just past
  // it, one in Seattle; listed out of order.
  FacebookPlacePickerViewController::setPlaces({{"2", "Turtle Lake Cafe", "Cafe", 10.7700, 106.6850},
                                                {"9", "Pike Place Market", "Market", 47.6097, -122.3422},
                                                {"1", "District 3 Bookshop", "Books", 10.7675, 106.6890},
                                                {"3", "Riverside Pier", "Pier", 10.7800, 106.6990}});
  signIn();
  // The loop ends in landscape, so the picker cases below run in that orientation.
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    ui.settle();
    picture(o == Orientation::Portrait ? "social-signed-in-portrait" : "social-signed-in-landscape");
    // The sign-in button keeps clear of the screen's edge.
    View* login = sharing->loginView();
    const Rect at = login->convertRect(login->bounds(), nullptr);
    // The login view keeps at least 15 points from both side edges. The screen's width is read
    // again in each orientation.
    EXPECT_GE(at.x(), 15);
    EXPECT_LE(at.maxX(), Screen::bounds().width() - 15);
  }
  // Row 0 is the bookshop and row 1 the cafe. Unlike the friend picker this one holds a single
  // choice: taps on 1 and then 0 leave just the bookshop, and 0 twice leaves nothing.
  struct Case {
    std::vector<int> taps;  // rows tapped in order; a second tap unchooses
    const char* text;
  } cases[] = {{{}, "You Picked:|<No Place Selected>"},
               {{1}, "You Picked:|Turtle Lake Cafe"},
               {{1, 0}, "You Picked:|District 3 Bookshop"},
               {{0, 0}, "You Picked:|<No Place Selected>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ui.tap(sharing->buttonPickPlace()));
    ui.advance(1);
    auto* picker = dynamic_cast<FacebookPlacePickerViewController*>(sharing->presentedViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->title(), "Pick a Seattle Place");
    // Exact comparison of doubles works because the coordinates are expected to arrive without any
    // arithmetic or rounding.
    EXPECT_EQ(picker->latitude(), 10.766937920207203);
    EXPECT_EQ(picker->longitude(), 106.68782087077011);
    // The bookshop lies about 140 m from the centre and the cafe about 460 m, so both are listed.
    // The pier, about 1.9 km away, and the Seattle market are left out.
    EXPECT_EQ(ui.tableRows(picker->tableView()),
              (std::vector<std::string>{"District 3 Bookshop | Books", "Turtle Lake Cafe | Cafe"}));
    for (int row : c.taps) ASSERT_TRUE(ui.tapRow(picker->tableView(), {0, row}));
    ASSERT_TRUE(ui.tapBarButton(picker->doneButton()));
    ui.advance(1);
    EXPECT_EQ(alertText(), c.text);
    ASSERT_TRUE(ui.tapAlertButton("OK"));
    EXPECT_EQ(sharing->presentedViewController(), nullptr);
  }
  // Cancelling says nothing, even with a place chosen.
  ASSERT_TRUE(ui.tap(sharing->buttonPickPlace()));
  ui.advance(1);
  auto* picker = sharing->placePicker();
  ASSERT_TRUE(ui.tapRow(picker->tableView(), {0, 0}));
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    ui.settle();
    picture(o == Orientation::Portrait ? "place-picker-portrait" : "place-picker-landscape");
  }
  ASSERT_TRUE(ui.tapBarButton(picker->cancelButton()));
  ui.advance(1);
  EXPECT_TRUE(ui.alerts().empty());
  EXPECT_EQ(sharing->presentedViewController(), nullptr);
  // Set-up replaces the friends but not the places, so this test clears its own.
  FacebookPlacePickerViewController::setPlaces({});
}

TEST_F(SocialScreenTest, TheFriendSearchKeepsMatchesInAnyCaseAndNamelessFriends) {
  signIn();
  // "cy" finds Cy Young, Dee Cyan (inside "Cyan") and the nameless friend, 3 in all. "EVE" finds
  // Eve and the nameless one, 2. An empty text keeps all 4.
  struct Case {
    const char* text;
    size_t shown;
  } cases[] = {{"cy", 3}, {"EVE", 2}, {"", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sharing->searchBar()->setText(c.text);
    // The search handler is called as the bar would call it, with the bar itself as argument.
    sharing->searchBarSearchButtonClicked(*sharing->searchBar());
    EXPECT_EQ(sharing->friendPicker()->shown().size(), c.shown);
  }
  // Cancel ends a search: the bar empties and every friend is listed again.
  sharing->searchBar()->setText("EVE");
  sharing->searchBarSearchButtonClicked(*sharing->searchBar());
  // The list must really be narrowed to 2 first, or the 4 after the cancel would prove nothing.
  ASSERT_EQ(sharing->friendPicker()->shown().size(), 2u);
  sharing->searchBarCancelButtonClicked(*sharing->searchBar());
  EXPECT_EQ(sharing->searchBar()->text(), "");
  EXPECT_EQ(sharing->friendPicker()->shown().size(), 4u);
  // The panes switch with the control.
  ASSERT_TRUE(ui.selectSegment(sharing->segments(), 1));
  // Segment 1 is the Twitter pane; the other two panes must be hidden at the same time.
  EXPECT_TRUE(sharing->fbView()->isHidden());
  EXPECT_FALSE(sharing->twiterView()->isHidden());
  EXPECT_TRUE(sharing->googlePlusView()->isHidden());
}

}  // namespace
}  // namespace reportstest
