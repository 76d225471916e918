// The bubble's menu and its actions, its taps (voice-note clock, viewers),
// Facebook posting, the media action list and the picture viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/chat/ChatMediaViewers.h"
#include "messaging/NgnFriendService.h"
#include "messaging/iTulvexMessageManager.h"
#include "tools/operator-standin/OperatorStandin.h"
#include "iPad/UI/chat/SelectedActionViewController.h"
#include "platform/PhotoAlbum.h"
#include "platform/UserDefaults.h"
#include "platform/social/Facebook.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"
#include "platform/ui/PersonViewController.h"
#include "platform/addressbook/AddressBook.h"
#include "tests/iPad/UI/bubble/BubbleFixture.h"

namespace {

using bubbletest::BubbleTest;
using platform::ui::MenuController;
namespace social = platform::social;
namespace ui = platform::ui;

// The size is the one property the tests read back, as when the viewer's width-to-height ratio is
// compared with 1536 / 2048.
std::vector<uint8_t> pngBytes(ui::Size size) { return ui::Image::solid(size, ui::Color::orange())->pngData(); }

// A WAV file of `seconds` of 8 kHz 16-bit mono silence.
std::string wavHeader(double seconds) {
  // char(v) keeps the lowest byte, so the bytes come out least significant first, as RIFF
  // requires: 8000 is 0x1F40 and is written as 40 1F 00 00.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Two bytes per sample make 16000 bytes a second, so 61.5 seconds become 984000 bytes of data. A
  // reader that divides the data size by the byte rate gets the fraction back too.
  const uint32_t rate = 8000, byteRate = rate * 2, data = uint32_t(seconds * byteRate);
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the whole format chunk
  // and 8 for the data chunk's header make 36, plus the samples. The format fields are 1 for PCM,
  // 1 channel, 2 bytes per sample frame and 16 bits per sample.
  return "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(rate) + le32(byteRate) +
         le16(2) + le16(16) + "data" + le32(data) + std::string(data, '\0');
}

// Adds to the bubble fixture the process-wide objects the actions touch: the Facebook timeline,
// the pasteboard and the edit menu. They outlive a single test, so set-up and tear-down bring them
// back to a known state; otherwise a post or a copied text from one test could satisfy or spoil
// the next.
class BubbleActionsTest : public BubbleTest {
 protected:
  // The reset comes before setReachable, so that it cannot undo it. The posting test counts posts
  // and prompts from zero and relies on this.
  void SetUp() override {
    BubbleTest::SetUp();
    social::FacebookTimeline::shared().reset();
    social::FacebookTimeline::shared().setReachable(true);  // the tests' own stand-in service
    ui::Pasteboard::general().clear();
  }
  // The menu is closed while the fixture's cell and window still exist, before the base class
  // takes them down.
  void TearDown() override {
    MenuController::shared().setMenuVisible(false);
    social::FacebookTimeline::shared().reset();
    BubbleTest::TearDown();
  }

  // The event is stored first because the path to write to is asked of it. That path is
  // dereferenced unchecked, so the message must be of a kind that has a local media file; a plain
  // text will not do.
  std::shared_ptr<NgnHistorySMSEvent> withFile(std::shared_ptr<NgnSMS> sms, const std::string& bytes,
                                               int status = HistoryEventStatus_Incoming) {
    auto e = store(status, "alice", std::move(sms));
    writeFile(*e->getLocalMediaFile(), bytes);
    return e;
  }
  // At 40 by 30 the picture is smaller than the screen, so the viewer opens it at scale 1.0, the
  // starting value of the zoom test.
  std::shared_ptr<NgnHistorySMSEvent> picture() {
    auto bytes = pngBytes({40, 30});
    return withFile(NgnSMS::imageSMS("http://127.0.0.1:9/m/pic.png"), std::string(bytes.begin(), bytes.end()));
  }

  // Closes a menu left from an earlier press first, so that its titles cannot be taken for the new
  // one's. The result is empty when no menu opens, and the case table uses an empty list to mean
  // just that.
  std::vector<std::string> menuAfterLongPress() {
    MenuController::shared().setMenuVisible(false);
    EXPECT_TRUE(ui_.longPress(cell_.get(), 0.8));
    ui_.settle();
    if (!MenuController::shared().isMenuVisible()) return {};
    return MenuController::shared().itemTitles();
  }
  // Joins title and message so that one comparison checks both. Without an alert it returns an
  // empty string, so a missing alert shows up as a failed comparison and not as a null pointer.
  std::string topAlertText() {
    auto* a = ui_.topAlert();
    return a ? a->title() + " | " + a->message() : std::string();
  }
};

TEST_F(BubbleActionsTest, MenuOffersTheActionsOfTheMessageKind) {
  using Titles = std::vector<std::string>;
  // The message is made by a function, called when its row runs. groupSetting goes to the user
  // default, while grouped and shareMode are states of the parent screen.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<NgnSMS>()> body;
    bool groupSetting, grouped, shareMode;
    Titles expected;
  };
  // Text has no Group entry even with the setting on, as the first row shows.
  const Titles textMenu{"Copy", "Define", "Forward", "Share", "Delete"};
  // The rows pin down three rules. Group needs the setting and turns into UnGroup while the screen
  // is grouping; pictures never offer either. Share goes away in share mode, and a text then has
  // no menu at all. Location messages can't be saved, and invitations and commands open no menu.
  const Case cases[] = {
      {"text", [] { return NgnSMS::textSMS("hello"); }, true, false, false, textMenu},
      {"text in share mode", [] { return NgnSMS::textSMS("hello"); }, false, false, true, {}},
      {"picture ignores grouping", [] { return NgnSMS::imageSMS("http://h/m/a.png"); }, true, true, false,
       {"Save", "Forward", "Share", "Delete"}},
      {"picture in share mode", [] { return NgnSMS::imageSMS("http://h/m/a.png"); }, false, false, true,
       {"Save", "Forward", "Delete"}},
      {"video, grouping off", [] { return NgnSMS::videoSMS("http://h/m/a.mp4"); }, false, false, false,
       {"Save", "Forward", "Delete"}},
      {"video, grouped", [] { return NgnSMS::videoSMS("http://h/m/a.mp4"); }, true, true, false,
       {"Save", "Forward", "UnGroup", "Delete"}},
      {"voice note, grouping on", [] { return NgnSMS::audioSMS("http://h/m/a.wav"); }, true, false, false,
       {"Save", "Forward", "Group", "Delete"}},
      {"location", [] { return NgnSMS::locationSMS(1.5, 2.5, "http://h/m/map.png"); }, true, false, false,
       {"Forward", "Group", "Delete"}},
      {"contact card", [] { return NgnSMS::VCardSMS("http://h/m/a.vcf"); }, false, false, false,
       {"Save", "Forward", "Delete"}},
      {"whiteboard invitation", [] { return NgnSMS::initWithKind(NgnSMSKindWhiteBoard, "", "h,1,g,p"); }, true, false,
       false, {}},
      {"whiteboard opened", [] { return NgnSMS::initWithKind(NgnSMSKindWhiteBoardOpen, "", "x"); }, true, false, false,
       {}},
      {"friend request", [] { return NgnSMS::commandSMS("friend", "invite"); }, true, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three switches are set again for each row, before the bubble is shown, because they
    // persist: the "picture ignores grouping" row leaves groupMode on, which would change later
    // menus.
    platform::UserDefaults::standard().set("chatgroupmessage", c.groupSetting);
    parent_.groupMode = c.grouped;
    parent_.shareMode = c.shareMode;
    show(store(HistoryEventStatus_Incoming, "alice", c.body()));
    ui_.settle();
    EXPECT_EQ(menuAfterLongPress(), c.expected);
  }
}

TEST_F(BubbleActionsTest, MenuItemsActOnTheScreenAndThePasteboard) {
  // Without this setting the voice note's menu further down would have no Group entry to tap.
  platform::UserDefaults::standard().set("chatgroupmessage", true);
  // The tag is how the cell identifies itself to its parent: Delete must hand over this 7.
  cell_->setTag(7);
  // Emoticons are drawn by their own view; the copy is still the message's text.
  show(textEvent(HistoryEventStatus_Incoming, "alice", "see you :)"));
  ui_.settle();
  ASSERT_FALSE(menuAfterLongPress().empty());
  EXPECT_TRUE(ui_.tapButton("Copy"));
  EXPECT_EQ(ui::Pasteboard::general().string().value_or("<none>"), "see you :)");
  // Choosing an item closes the menu, so each action below starts with another long press.
  EXPECT_FALSE(MenuController::shared().isMenuVisible());

  menuAfterLongPress();
  EXPECT_TRUE(ui_.tapButton("Delete"));
  EXPECT_EQ(parent_.deleted, std::vector<int>{7});

  // A voice note takes over here because a text's menu has no Group entry.
  auto voice = withFile(NgnSMS::audioSMS("http://h/m/v.wav"), wavHeader(3));
  show(voice);
  ui_.settle();
  menuAfterLongPress();
  EXPECT_TRUE(ui_.tapButton("Group"));
  ASSERT_EQ(parent_.grouped.size(), 1u);
  // Compares shared pointers, so the parent must receive the very event on show and not an equal
  // copy.
  EXPECT_EQ(parent_.grouped[0], voice);
  // With the screen grouping, the next long press has to offer UnGroup in place of Group.
  parent_.groupMode = true;
  menuAfterLongPress();
  EXPECT_TRUE(ui_.tapButton("UnGroup"));
  EXPECT_EQ(parent_.ungrouped, 1);
}

TEST_F(BubbleActionsTest, SavingMediaShowsTheSheetThenTheOutcome) {
  show(picture());
  ui_.settle();
  // The album is measured by its growth, so pictures already in it do no harm.
  const size_t before = platform::album::contents().size();
  cell_->savePicAction();
  // Checked before the loop is turned: the sheet must be up as soon as the action returns.
  // Settling first would let the save finish and take the sheet away, as the check after it
  // expects.
  ASSERT_FALSE(ui_.sheets().empty());
  EXPECT_EQ(ui_.topSheet()->title(), "Processing, please wait......");
  ui_.settle();
  EXPECT_TRUE(ui_.sheets().empty());
  EXPECT_EQ(topAlertText(), "Save image | Successful to save image!");
  EXPECT_EQ(platform::album::contents().size(), before + 1);
  ui_.tapAlertButton("OK");

  // A voice note says "audio"; a file the album cannot take is refused up front.
  show(withFile(NgnSMS::audioSMS("http://h/m/n.wav"), wavHeader(2)));
  ui_.settle();
  cell_->saveVideoAction();
  // There is no settle between the action and this check, so the refusal has to come within the
  // call itself.
  EXPECT_EQ(topAlertText(), "Can't Save | Can not to save this media to photos album!");
  ui_.tapAlertButton("OK");
  // The content is not real audio, so this save succeeds only as long as the bytes are not decoded
  // on the way to the album.
  show(withFile(NgnSMS::audioSMS("http://h/m/n.m4a"), "m4a bytes"));
  ui_.settle();
  cell_->saveVideoAction();
  ui_.settle();
  EXPECT_EQ(topAlertText(), "Save audio | Successful to save audio!");
}

TEST_F(BubbleActionsTest, VoiceNoteClockCountsDownWhilePlayingAndResets) {
  // The half second tests the rounding. 61.5 seconds show as 01:02; after 1 second 60.5 remain and
  // show as 01:01; after 3 seconds 58.5 remain and show as 00:59. Cutting the fraction off would
  // give 01:01 at the start.
  show(withFile(NgnSMS::audioSMS("http://h/m/long.wav"), wavHeader(61.5)));
  ui_.settle();
  ASSERT_NE(cell_->audioSeconds(), nullptr);
  EXPECT_EQ(cell_->audioSeconds()->text(), "01:02");
  ASSERT_TRUE(ui_.tap(cell_->btnAudio()));
  EXPECT_TRUE(cell_->isAudioPlaying());
  ui_.advance(1.0);
  EXPECT_EQ(cell_->audioSeconds()->text(), "01:01");
  ui_.advance(2.0);
  EXPECT_EQ(cell_->audioSeconds()->text(), "00:59");
  // A second tap stops it and the clock shows the full length again.
  ASSERT_TRUE(ui_.tap(cell_->btnAudio()));
  EXPECT_FALSE(cell_->isAudioPlaying());
  EXPECT_EQ(cell_->audioSeconds()->text(), "01:02");
  // A countdown still running after the stop would change the text during these two seconds.
  ui_.advance(2.0);
  EXPECT_EQ(cell_->audioSeconds()->text(), "01:02");

  // Played to the end, the note stops by itself with the full length shown.
  show(withFile(NgnSMS::audioSMS("http://h/m/short.wav"), wavHeader(2)));
  ui_.settle();
  ASSERT_TRUE(ui_.tap(cell_->btnAudio()));
  // Three seconds take the clock past the end of the two-second note, so the stop comes from the
  // note ending and not from a tap.
  ui_.advance(3.0);
  EXPECT_FALSE(cell_->isAudioPlaying());
  EXPECT_EQ(cell_->audioSeconds()->text(), "00:02");
}

TEST_F(BubbleActionsTest, FacebookPostsNeedAnAccountAndThePublishPermission) {
  auto& timeline = social::FacebookTimeline::shared();
  auto& session = social::FacebookSession::activeSession();
  auto photo = ui::Image::solid({10, 10}, ui::Color::orange());

  // An empty name counts as no account. The zero prompts checked below show that posting stops
  // before the publish permission is asked for.
  platform::UserDefaults::standard().set("fbusername", "");
  chat::BaloonCell::shareFacebookWithImage(photo);
  ui_.settle();
  EXPECT_EQ(topAlertText(),
            "No Facebook Accounts | There are no Facebook accounts configured. You can bound an account in Profile.");
  EXPECT_EQ(timeline.permissionPrompts(), 0);
  ui_.tapAlertButton("OK");

  // The account name and the open session are both in place from here on, so what differs between
  // the next two attempts is the answer to the permission prompt.
  platform::UserDefaults::standard().set("fbusername", "Ann Lee");
  session.openWithUser("Ann Lee");
  timeline.setPermissionAnswer(social::FacebookTimeline::PermissionAnswer::Decline);
  chat::BaloonCell::shareFacebookWithImage(photo);
  ui_.settle();
  EXPECT_TRUE(ui_.alerts().empty()) << "a declined permission is the user's own choice";
  EXPECT_TRUE(timeline.posts().empty());

  timeline.setPermissionAnswer(social::FacebookTimeline::PermissionAnswer::Grant);
  chat::BaloonCell::shareFacebookWithImage(photo);
  ui_.settle();
  ASSERT_EQ(timeline.posts().size(), 1u);
  // The post's ID is read back from the timeline, as the test can't know it beforehand.
  EXPECT_EQ(topAlertText(), "Success | Successfully posted 'Photo Post'.\nPost ID: " + timeline.posts()[0].id);
  ui_.tapAlertButton("OK");

  struct Failure {
    const char* name;
    social::FacebookError error;
    bool alert;
  };
  // The two errors differ in their last field. Where it is empty the app shows its own connection
  // alert; where it holds words for the user the app adds no alert of its own.
  const Failure failures[] = {
      {"connection", {social::FacebookError::Category::Server, 1, "down", {}}, true},
      {"the kit tells the user", {social::FacebookError::Category::Permissions, 2, "x", "Please log in again"}, false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    // The failure is set up again for each row, as it covers a single request.
    timeline.failNextRequest(f.error);
    chat::BaloonCell::shareFacebookWithText("hi all");
    ui_.settle();
    if (f.alert) {
      EXPECT_EQ(topAlertText(), "Error | Operation failed due to a connection problem, retry later.");
      ui_.tapAlertButton("OK");
    } else {
      EXPECT_TRUE(ui_.alerts().empty());
    }
  }
  // Still the one photo from before: neither failed text may leave a post behind.
  EXPECT_EQ(timeline.posts().size(), 1u);
}

TEST_F(BubbleActionsTest, ActionListRowsFollowItsFlagsAndCallTheDelegate) {
  // Logs the calls by name and in order. Comparing the whole log later shows both that the right
  // method was called and that no other was.
  struct Recorder : ActionDelegate {
    std::vector<std::string> calls;
    void forward() override { calls.push_back("forward"); }
    void saveToPhoto() override { calls.push_back("saveToPhoto"); }
    void shareToFacebook() override { calls.push_back("shareToFacebook"); }
    void shareToTwitter() override { calls.push_back("shareToTwitter"); }
    void sendEmail() override { calls.push_back("sendEmail"); }
  };
  struct Case {
    bool useShare, notUseFW;
    std::vector<std::string> rows;
  };
  // The flags work independently: notUseFW removes Forward from the top, useShare adds three rows
  // at the bottom, and "Save to Albums" stays in all four combinations.
  const Case cases[] = {
      {false, false, {"Forward", "Save to Albums"}},
      {false, true, {"Save to Albums"}},
      {true, false, {"Forward", "Save to Albums", "Share to Facebook", "Share to Twitter", "Send via email"}},
      {true, true, {"Save to Albums", "Share to Facebook", "Share to Twitter", "Send via email"}},
  };
  for (const auto& c : cases) {
    // The list is given a plain pointer to the recorder, so the recorder is declared first and the
    // list is dismissed before the recorder goes out of scope at the end of the pass.
    Recorder recorder;
    auto list = std::make_shared<SelectedActionViewController>();
    list->setDelegate(&recorder);
    list->setUseShare(c.useShare);
    list->setNotUseFW(c.notUseFW);
    parent_.screen->presentViewController(list, false);
    ui_.settle();
    ASSERT_NE(list->listActionTable, nullptr);
    EXPECT_EQ(ui_.tableRows(list->listActionTable), c.rows);
    // Taps the last row, whose index moves with the flags: four rows make it row 3, "Send via
    // email", while a single row makes it row 0, "Save to Albums". An action tied to a fixed row
    // number would fail in some of the cases.
    ui_.tapRow(list->listActionTable, {0, int(c.rows.size()) - 1});
    const std::vector<std::string> last{c.useShare ? "sendEmail" : "saveToPhoto"};
    EXPECT_EQ(recorder.calls, last);
    // The screen must be free again before the next pass presents its own list.
    parent_.screen->dismissViewController(false);
    ui_.settle();
  }
}

// A camera's large picture: the viewer shows its reduced decode at once,
// says the whole picture is on its way, and puts it in place when decoded.
TEST_F(BubbleActionsTest, ALargePictureShowsReducedAtOnceAndWholeLater) {
  auto jpeg = ui::Image::solid({4000, 3200}, ui::Color::rgb(0.2, 0.5, 0.8))->jpegData(0.8);
  ASSERT_FALSE(jpeg.empty());
  auto e = withFile(NgnSMS::imageSMS("http://127.0.0.1:9/m/big.jpg"), std::string(jpeg.begin(), jpeg.end()));
  show(e);
  ui_.settle();
  // Settling afterwards opens the viewer but does not wait for the full decode, so the checks
  // below can still catch the reduced picture and its label.
  cell_->playImage();
  ui_.settle();
  auto* nav = dynamic_cast<ui::NavigationController*>(parent_.screen->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* viewer = dynamic_cast<ChatImageViewController*>(nav->topViewController());
  ASSERT_NE(viewer, nullptr);
  ASSERT_NE(viewer->image(), nullptr) << "something shows at once";
  EXPECT_EQ(viewer->image()->pixelWidth(), 2000) << "the decoder's half size";
  EXPECT_TRUE(viewer->isLoadingWholePicture());
  ASSERT_NE(ui_.findLabel("Opening the whole picture..."), nullptr);
  // Turns the loop until the full decode is in place, giving up at the limit of 30. The width must
  // then have gone from 2000 to 4000.
  ASSERT_TRUE(ui_.runUntil([&] { return !viewer->isLoadingWholePicture(); }, 30));
  EXPECT_EQ(viewer->image()->pixelWidth(), 4000);
  // The whole picture fits the screen as the reduced one did.
  EXPECT_LT(viewer->scrollView()->zoomScale(), 0.5);
}

TEST_F(BubbleActionsTest, PictureBubbleOpensAZoomableViewerWithTheActionList) {
  auto e = picture();
  show(e);
  ui_.settle();
  cell_->playImage();
  ui_.settle();
  auto* nav = dynamic_cast<ui::NavigationController*>(parent_.screen->presentedViewController());
  ASSERT_NE(nav, nullptr) << "a screen without a navigation stack presents the viewer in one";
  auto* viewer = dynamic_cast<ChatImageViewController*>(nav->topViewController());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->smsEvent(), e);
  auto* scroll = viewer->scrollView();
  ASSERT_NE(scroll, nullptr);
  // Smaller than the screen: its own size, centred.
  const double minimum = 1.0;
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), minimum);
  EXPECT_NEAR(viewer->imageView()->frame().midX(), scroll->bounds().width() / 2, 0.5);
  EXPECT_DOUBLE_EQ(scroll->maximumZoomScale(), 4.0);
  // Each double tap zooms by 1.5, never past 4.0.
  double expected = minimum;
  // From 1.0 the taps lead to 1.5, 2.25 and 3.375. The fourth would reach 5.0625 and is held at
  // 4.0, where the last two taps must leave it.
  for (int i = 0; i < 6; ++i) {
    viewer->handleDoubleTap({20, 15});
    // Gives the zoom time to finish, so that the final scale is read and not one on the way.
    ui_.advance(0.5);
    expected = std::min(expected * 1.5, 4.0);
    EXPECT_NEAR(scroll->zoomScale(), expected, 1e-6) << "tap " << i;
  }

  viewer->showActionBar();
  ui_.settle();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  auto* list = dynamic_cast<SelectedActionViewController*>(ui_.popovers()[0]->contentViewController());
  ASSERT_NE(list, nullptr);
  // The viewer's list has neither the sharing rows nor a missing Forward, and the loops below rely
  // on exactly these two rows.
  EXPECT_EQ(ui_.tableRows(list->listActionTable), (std::vector<std::string>{"Forward", "Save to Albums"}));

  // The list reads well in both orientations: each title whole in its row,
  // clear of its icon, and in a colour that stands out from the row's.
  auto luminance = [](ui::Color c) {
    // Undoes the sRGB curve for a channel between 0 and 1; the weighted sum of the three is the
    // relative luminance of WCAG, 0 for black and 1 for white.
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  };
  // The order of the colours doesn't matter, as the lighter one is always on top. Black on white
  // gives 1.05 / 0.05 = 21 and equal colours give 1; the 4.5 asked for below is the WCAG minimum
  // for text of normal size.
  auto contrast = [&](ui::Color a, ui::Color b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  for (auto o : {ui::Orientation::LandscapeRight, ui::Orientation::Portrait}) {
    const std::string name = std::string("picture-actions-") + (ui::isLandscape(o) ? "landscape" : "portrait");
    SCOPED_TRACE(name);
    ui_.rotate(o);
    ui_.settle();
    if (ui_.popovers().empty()) viewer->showActionBar();  // turning the screen closes it
    ui_.settle();
    ASSERT_EQ(ui_.popovers().size(), 1u);
    // Looked up again in each orientation, because a reopened pop-over can hold a new list and the
    // earlier pointer would then be stale.
    list = dynamic_cast<SelectedActionViewController*>(ui_.popovers()[0]->contentViewController());
    ASSERT_NE(list, nullptr);
    auto shot = ui_.screenshot(env_.root() / (name + ".png"));
    ASSERT_TRUE(shot);
    // When the variable is set it must name an existing folder, since copy_file throws otherwise.
    // Pictures from an earlier run are replaced.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(env_.root() / (name + ".png"), std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE(row);
      ui::TableViewCell* cell = list->listActionTable->cellForRow({0, row});
      ASSERT_NE(cell, nullptr);
      ui::Label* title = cell->textLabel();
      // Moves the title's box into the cell's coordinates, so that it can be compared with the
      // icon's edge and the cell's width.
      const ui::Rect t = title->convertRect(title->bounds(), cell);
      // A text wider than its label would be cut short, so this is the check that the title is
      // whole.
      EXPECT_LE(ui::measureText(title->text(), title->effectiveFont()).width, t.width());
      EXPECT_GE(t.x(), cell->imageView()->frame().maxX());
      EXPECT_LE(t.maxX(), cell->bounds().width());
      EXPECT_GE(contrast(title->textColor(), cell->backgroundColor()), 4.5)
          << "title on its row: hard to read";
      // And as drawn: the row's colour under the title, right of its text.
      const ui::Point free = cell->convertPoint({t.maxX() - 2, t.midY()}, nullptr);
      // The colour is read from the screenshot at the point's window coordinates, unscaled, so the
      // check needs one pixel per point. It catches a background drawn by another view, which the
      // cell's own backgroundColor would not show.
      EXPECT_GE(contrast(title->textColor(), shot->pixel(int(free.x), int(free.y))), 4.5);
    }
    // The two rows fill the pop-over: no blank band under the last one.
    ui::TableViewCell* last = list->listActionTable->cellForRow({0, 1});
    ASSERT_NE(last, nullptr);
    // The list's view is the common frame of reference: the last row must end where the pop-over's
    // content ends, within one point, and may not run out of the view.
    const ui::Rect lastRow = last->convertRect(last->bounds(), list->view());
    EXPECT_NEAR(lastRow.maxY(), ui_.popovers()[0]->popoverContentSize().height, 1.0);
    EXPECT_LE(lastRow.maxY(), list->view()->bounds().height());
  }
}

// A picture larger than the screen, in the viewer pushed on a chat's
// navigation stack: fitted whole and centred under the bar, in the window,
// as it opens and after each turn (which gives the viewer a new scroll view).
TEST_F(BubbleActionsTest, LargePictureFitsTheViewerInBothOrientations) {
  auto bytes = pngBytes({1536, 2048});
  auto e = withFile(NgnSMS::imageSMS("http://127.0.0.1:9/m/large.png"), std::string(bytes.begin(), bytes.end()));
  // The plain root controller gives the viewer something to be pushed on, so the navigation bar is
  // part of the layout under test.
  auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
  window_->setRootViewController(nav);
  ui_.settle();
  auto viewer = ChatImageViewController::initWithImage(ui::Image::fromFile(e->getLocalMediaFile()->string()));
  nav->pushViewController(viewer, false);
  // Starting and ending in landscape covers a turn in each direction, into portrait and back out
  // of it.
  for (auto o : {ui::Orientation::LandscapeRight, ui::Orientation::Portrait, ui::Orientation::LandscapeLeft}) {
    SCOPED_TRACE(ui::isLandscape(o) ? "landscape" : "portrait");
    ui_.rotate(o);
    ui_.settle();
    // Fetched anew in each pass, because a pointer kept from before the turn would refer to the
    // replaced view.
    ui::ScrollView* scroll = viewer->scrollView();
    ASSERT_NE(scroll, nullptr);
    // With no target view the rectangle is converted to window coordinates, the same ones the
    // window's bounds and the bar's edge are compared in.
    const ui::Rect shown = scroll->convertRect(scroll->bounds(), nullptr);
    const ui::Rect window = window_->bounds();
    EXPECT_TRUE(window.contains(shown)) << ui::toString(shown) << " in " << ui::toString(window);
    EXPECT_NEAR(shown.y(), nav->navigationBar()->frame().maxY(), 0.5) << "the picture starts under the bar";
    const ui::Rect picture = viewer->imageView()->frame();
    const ui::Size room = scroll->bounds().size;
    // Whole, and as large as the room allows: the taller side fills it.
    EXPECT_LE(picture.width(), room.width + 0.5);
    // Height sets the scale as long as the room is at least 0.75 times as wide as it is high. A
    // room of 768 by 960, for instance, gives 960 / 2048 = 0.469 and a picture 720 wide, which
    // leaves 24 on either side.
    EXPECT_NEAR(picture.height(), room.height, 0.5);
    EXPECT_NEAR(picture.width() / picture.height(), 1536.0 / 2048.0, 0.01);
    EXPECT_NEAR(picture.midX(), room.width / 2, 0.5);
  }
}

// "Agree" on a friend request adds the requester through the operator's web
// service (x=3050, the unnamed group), records the returned contact and
// answers the requester.
class AgreeTest : public BubbleActionsTest {
 protected:
  void SetUp() override {
    BubbleActionsTest::SetUp();
    ASSERT_TRUE(standin_.start());
    standin_.addAccount({"01001", "me", "secret", "Me Myself", "me@x", "", "", ""});
    standin_.addAccount({"02002", "bob", "pw", "Bob Stone", "bob@x", "", "", "b.png"});
    const std::string base = standin_.baseUrl();
    NgnWebServiceEnvironment web;
    web.ownId = [] { return std::string("01001"); };
    web.passwordDigest = [] { return standin::md5Hex("secret"); };
    // The lambda holds its own copy of the base address, because it is called long after this
    // method has returned.
    web.webUrl = [base](const std::string& path) { return base + path; };
    web.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(web);
    // Takes the place of real sending: each message is kept as recipient, space, text, and true
    // reports it as sent. The lambda holds this fixture's address, so it must be removed before
    // the fixture goes away.
    iTulvexMessageManager::setSipSender([this](const std::string& to, const std::string& text, const std::string&) {
      sent_.push_back(to + " " + text);
      return true;
    });
  }
  // Undoes the set-up before the base class does its part, so that no sender or web address of
  // this test is left for the next one.
  void TearDown() override {
    iTulvexMessageManager::setSipSender(nullptr);
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
    BubbleActionsTest::TearDown();
  }
  standin::OperatorStandin standin_;
  std::vector<std::string> sent_;
};

TEST_F(AgreeTest, AgreeAddsTheRequesterAndAnswersOnlyOnSuccess) {
  struct Case {
    const char* name;
    const char* requester;
    bool accepted;
  };
  for (const Case& c : {Case{"known account", "02002", true}, Case{"unknown account", "09999", false}}) {
    SCOPED_TRACE(c.name);
    // Both logs are emptied for each row; otherwise the first row's answer and request would be
    // found again in the second.
    sent_.clear();
    standin_.clearRequests();
    show(store(HistoryEventStatus_Incoming, c.requester, NgnSMS::commandSMS("friend", "invite")));
    ui_.settle();
    auto* agree = dynamic_cast<ui::Button*>(cell_->accessoryView().get());
    ASSERT_NE(agree, nullptr);
    ASSERT_TRUE(ui_.tap(agree));
    ui_.settle();
    auto requests = standin_.requests();
    // Searches for the request by its code, as other requests may have been made as well. It must
    // be found in both rows: the unknown account is turned down by the service and not by the app
    // beforehand.
    auto add = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.field("x") == "3050"; });
    ASSERT_NE(add, requests.end());
    EXPECT_EQ(add->field("contact"), c.requester);
    EXPECT_EQ(add->field("group"), "");
    auto* friends = engine_->getFriendService();
    ASSERT_NE(friends, nullptr);
    EXPECT_EQ(friends->isMyFriendByZevriid(std::string(c.requester)), c.accepted);
    // The size is asserted, not just expected, because the first entry is read next. With a
    // refused account the list must be empty, so the requester gets no answer at all.
    ASSERT_EQ(sent_.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_NE(sent_[0].find(c.requester), std::string::npos);
      EXPECT_NE(sent_[0].find("accept"), std::string::npos);
    }
  }
}

}  // namespace

// A contact card's bubble, received or sent, opens its person's screen: the
// name, every number and address; a number calls; "Add to Contacts" opens
// the new-person screen filled with the card, whose Done puts the person
// into the address book, and the screen says so.
TEST_F(BubbleActionsTest, ACardBubbleOpensItsPersonWhoIsAddedToContacts) {
  namespace ab = platform::addressbook;
  // Keeps the address book inside the test's own home folder, so that the count of exactly one
  // person at the end holds whatever the machine's other data.
  ab::AddressBook::setFolder(env_.home() / "book");
  ab::AddressBook::setAccessGranted(true);
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Cooper;Carol;;;\r\nFN:Carol Cooper\r\nTEL;TYPE=CELL:+4455\r\n"
      "TEL;TYPE=WORK:+4466\r\nEMAIL;TYPE=WORK:carol@example.org\r\nEND:VCARD\r\n";
  for (int status : {HistoryEventStatus_Incoming, HistoryEventStatus_Outgoing}) {
    SCOPED_TRACE(status);
    // The status is part of the file name, so the received and the sent card have separate media
    // files.
    auto e = withFile(NgnSMS::VCardSMS("http://127.0.0.1:9/m/carol" + std::to_string(status) + ".vcf"), card, status);
    show(e);
    ui_.settle();
    ASSERT_TRUE(cell_->btnImage());
    ASSERT_TRUE(ui_.tap(cell_->btnImage()));
    ui_.settle();
    auto* nav = dynamic_cast<ui::NavigationController*>(parent_.screen->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* person = dynamic_cast<ui::PersonViewController*>(nav->topViewController());
    ASSERT_NE(person, nullptr) << "the person's screen";
    EXPECT_EQ(person->shownName(), "Carol Cooper");
    // Rows are label and value, with the numbers before the address; the card's CELL type is shown
    // as "mobile".
    EXPECT_EQ(ui_.tableRows(person->table()),
              (std::vector<std::string>{"mobile | +4455", "work | +4466", "work | carol@example.org"}));
    parent_.screen->dismissViewController(false);
    ui_.settle();
  }

  // This time the card is opened to be added. The loop above merely looked at it, which must not
  // have saved anyone.
  auto e = withFile(NgnSMS::VCardSMS("http://127.0.0.1:9/m/carol.vcf"), card);
  show(e);
  ui_.settle();
  ASSERT_TRUE(ui_.tap(cell_->btnImage()));
  ui_.settle();
  auto* nav = dynamic_cast<ui::NavigationController*>(parent_.screen->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* person = dynamic_cast<ui::PersonViewController*>(nav->topViewController());
  ASSERT_NE(person, nullptr);
  ASSERT_TRUE(ui_.tap(person->addButton()));
  ui_.settle();
  // The form is pushed on the same navigation stack, so the person's screen stays alive beneath it
  // and its pointer can be compared once the form is done.
  auto* form = dynamic_cast<ui::NewPersonViewController*>(nav->topViewController());
  ASSERT_NE(form, nullptr) << "the new-person screen, filled with the card";
  EXPECT_EQ(form->firstNameField()->text(), "Carol");
  EXPECT_EQ(form->lastNameField()->text(), "Cooper");
  ASSERT_TRUE(ui_.tapBarButton(form->doneButton()));
  ui_.settle();
  EXPECT_EQ(nav->topViewController(), person) << "back on the person's screen";
  ASSERT_TRUE(person->addedPerson());
  EXPECT_TRUE(person->addButton()->isHidden());
  // Read through a newly created address book, so the check covers what was really saved and not
  // what the screens still hold.
  auto people = ab::AddressBook::create()->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 1u);
  auto saved = people.front()->record();
  EXPECT_EQ(saved.firstName, "Carol");
  EXPECT_EQ(saved.phones.size(), 2u) << "every number of the card";
  EXPECT_EQ(saved.emails.size(), 1u);
  parent_.screen->dismissViewController(false);
  ui_.settle();
}
