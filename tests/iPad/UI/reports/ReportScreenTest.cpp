// The report screen through the harness: the grid's rows and scroll height,
// search and play, the settings (quality, background, upload server),
// deleting the last video, and its look in both orientations.
#include <gtest/gtest.h>

#include "iPad/UI/reports/ReportLocation.h"
#include "platform/video/MoviePlayer.h"
#include "platform/video/VideoView.h"
#include "tests/iPad/UI/reports/ReportsFixture.h"
#include "tests/support/WaitFor.h"
#include "tools/report-standin/ReportStandin.h"
#include "whiteboard/DataApp.h"

namespace reportstest {
namespace {

using namespace platform::ui;
using platform::video::ImagePickerController;
using platform::video::MoviePlayerController;

// Drives the report screen the way a user does, by taps, typed text and page changes, and then
// checks its views, its files on disk and its player. The fixture's screen, nav and window are
// shared by the helpers, so a test first puts its videos on disk and shows the screen, then moves
// to the page it needs: 0 holds the settings, 1 the list and grid, 2 the uploads. The helpers that
// use ASSERT only return from themselves when they fail, and the test goes on after them.
class ReportScreenTest : public ReportsTest {
 protected:
  // Writes the files before the screen is shown, so that they are there for its first listing; a
  // test that adds files later has to call reloadVideoData itself. The contents are a single byte,
  // enough for tests that go by names and folders but nothing that could show a picture.
  void showVideos(const std::vector<std::string>& names, const std::vector<std::string>& uploadedNames = {}) {
    for (const auto& n : names) writeFile(pending(n), "x");
    for (const auto& n : uploadedNames) writeFile(uploaded(n), "y");
    showScreen();
  }
  // Null when the tag is missing or belongs to something other than a Label.
  Label* valueLabel(int tag) { return dynamic_cast<Label*>(screen->view()->viewWithTag(tag)); }
  // Taps the row around the value label, which opens a drop-down in a popover, and picks the entry
  // whose text equals `item` exactly. The label must exist, since its superview is taken without a
  // check.
  void choose(int valueTag, const std::string& item) {
    ASSERT_TRUE(ui.tap(valueLabel(valueTag)->superview()));
    ASSERT_FALSE(ui.popovers().empty());
    auto* list = dynamic_cast<CustomDropDownListViewController*>(ui.popovers().back()->contentViewController());
    ASSERT_NE(list, nullptr);
    auto rows = ui.tableRows(list->tableView());
    auto it = std::find(rows.begin(), rows.end(), item);
    ASSERT_NE(it, rows.end()) << item;
    // The position in the list of row texts is the table's row number, in section 0.
    ASSERT_TRUE(ui.tapRow(list->tableView(), {0, int(it - rows.begin())}));
    ui.advance(1);
  }
  // The page is set first because changePage takes no argument and has to find the new page in the
  // control.
  void toPage(int page) {
    screen->pageControl()->setCurrentPage(page);
    screen->changePage();
    ui.advance(1);
  }
  // Asked for anew each time instead of being kept: the manager has no player left once playback
  // has finished, so a stored pointer would dangle.
  MoviePlayerController* player() { return screen->videoManager()->moviePlayerController(); }
};

TEST_F(ReportScreenTest, TheGridHoldsThreeAPageRowAndScrollsToItsLastRow) {
  // Each row of three takes 250 points, plus 15 in all: 5 and 6 videos need two rows, 2 * 250 + 15
  // = 515, a seventh opens a third row for 765, and a single one gives 265. The case with one
  // video comes last, so the grid has shrunk again and only v0.mov is left for the playing part
  // below.
  struct Case {
    int videos;
    double height;
  } cases[] = {{5, 515}, {6, 515}, {7, 765}, {1, 265}};
  showScreen();
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.videos);
    // Emptied in each round, otherwise the files of the larger rounds would still be counted in
    // the smaller ones.
    fs::remove_all(pending());
    for (made = 0; made < c.videos; ++made) writeFile(pending("v" + std::to_string(made) + ".mov"), "x");
    screen->reloadVideoData();
    EXPECT_EQ(screen->gridView()->contentSize().height, c.height);
    // Button tags run on from kGridButtonTag in the order of the videos, so the last video has the
    // tag of its index.
    View* last = screen->gridView()->viewWithTag(PageController::kGridButtonTag + c.videos - 1);
    ASSERT_NE(last, nullptr);
    int i = c.videos - 1;
    // With 7 videos the last index is 6, column 0 of row 2, which puts the button at x = 15 + 0 +
    // 10 = 25 and y = 15 + 500 = 515.
    EXPECT_EQ(last->frame(), Rect(15 + 250 * (i % 3) + 10, 15 + 250 * (i / 3), 190, 175));
  }
  // A grid cell plays its own video.
  ASSERT_TRUE(ui.selectSegment(screen->dataSegmentedControl(), 1));
  EXPECT_TRUE(screen->tableView()->isHidden());
  // Each finished description rebuilds the grid, also one of a video an
  // earlier round listed, and its record says "described" just before it
  // posts: the tap goes to the grid that stays once no description is left
  // running, not to a button about to be replaced.
  ASSERT_TRUE(testsupport::waitFor([&] {
    describeAll();
    for (const auto& info : screen->videos()) {
      // The status is read under the record's own lock because a description still running may be
      // writing it.
      std::lock_guard<std::mutex> guard(info->lock());
      if (info->status != MVideoInfo::kDescribed) return false;
    }
    return true;
  }));
  ui.settle();
  const std::string name = screen->videos()[0]->_name;
  ASSERT_TRUE(ui.tap(screen->gridView()->viewWithTag(PageController::kGridButtonTag)));
  ASSERT_NE(player(), nullptr);
  EXPECT_EQ(player()->contentURL(), pending(name).string());
}

TEST_F(ReportScreenTest, SearchingShowsTheMatchesAndARowPlaysTheVideoItShows) {
  // Only the two uploaded names contain "0327" unbroken, in 90327 and 10327; "03-27" has a dash in
  // it and does not match. Row 0 of the search is therefore a different video from videos()[0],
  // which is pending, and a tap that used the unfiltered list would play the wrong file.
  showVideos({"01-02-2014-10000.mov", "03-27-2014-10509.mov"}, {"11-03-2013-90327.mov", "12-01-2013-10327.mov"});
  ASSERT_EQ(screen->videos().size(), 4u);
  EXPECT_FALSE(screen->videos()[0]->isUploaded);  // pending ones come first
  ASSERT_TRUE(ui.typeText(screen->searchBar(), "0327"));
  ui.settle();
  ASSERT_EQ(screen->tableView()->numberOfRows(0), 2);
  EXPECT_FALSE(screen->editButton()->isEnabled());
  auto* first = screen->tableView()->cellForRow({0, 0});
  ASSERT_NE(first, nullptr);
  std::string shown = static_cast<Label*>(first->viewWithTag(videocell::kName))->text();
  EXPECT_NE(shown.find("0327"), std::string::npos);
  ASSERT_TRUE(ui.tapRow(screen->tableView(), {0, 0}));
  ASSERT_NE(player(), nullptr);
  EXPECT_EQ(player()->calls(), std::vector<std::string>{"play"});
  // An uploaded video is found in "uploaded/" and marked.
  EXPECT_EQ(player()->contentURL(), uploaded(shown).string());
  EXPECT_FALSE(first->viewWithTag(videocell::kIcon)->isHidden());
  EXPECT_TRUE(nav->isNavigationBarHidden());
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), nullptr);
  // Ending playback must undo what starting it did: the player goes, and the navigation bar and
  // the edit button come back.
  player()->finishPlayback();
  ui.settle();
  EXPECT_EQ(player(), nullptr);
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->editButton());

  // Clearing the search shows everything again.
  ASSERT_TRUE(ui.deleteBackward(screen->searchBar()));
  // Three more deletions after the one above remove all four characters of "0327".
  for (int i = 0; i < 3; ++i) ui.deleteBackward(screen->searchBar());
  ui.settle();
  EXPECT_FALSE(screen->isSearching());
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 4);
}

TEST_F(ReportScreenTest, TheChosenQualityGoesToTheRecorderAndWhiteTurnsEveryPageWhite) {
  showVideos({"a.mov"});
  toPage(0);
  // The picker's scale runs downwards, from 0 for High to 2 for Low, so the number is not a
  // measure that grows with quality.
  struct Case {
    const char* item;
    int quality;
  } cases[] = {{"Low", 2}, {"High", 0}, {"Medium", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    choose(PageController::kQualityValueTag, c.item);
    EXPECT_EQ(valueLabel(PageController::kQualityValueTag)->text(), c.item);
    EXPECT_TRUE(ui.popovers().empty());
    // The recorder gets its quality from the screen, as chosen a moment ago, so the check on the
    // picker covers the way from the drop-down to the recording.
    screen->videoManager()->RecordVideo(screen->videoQuality());
    ui.advance(1);
    auto* picker = dynamic_cast<ImagePickerController*>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->videoQuality, c.quality);
    // The picker has to be gone before the next round, which taps the settings underneath it.
    picker->cancel();
    ui.advance(1);
  }
  choose(PageController::kColorValueTag, "White");
  EXPECT_EQ(valueLabel(PageController::kColorValueTag)->text(), "White");
  // The element type is spelled out so that pointers to different kinds of view all convert to
  // View*.
  for (View* v : std::initializer_list<View*>{screen->scrollView(), screen->tableView(), screen->uploadTableView(),
                                              screen->gridView()})
    EXPECT_EQ(v->backgroundColor(), Color::whiteColor()) << v->className();
  // The colour and its text are separate arguments: the label shows the text, the views take the
  // colour.
  screen->colorPickerSaved(Color::rgb255(0x12, 0xAB, 0xEF), "12ABEF");
  EXPECT_EQ(valueLabel(PageController::kColorValueTag)->text(), "12ABEF");
  EXPECT_EQ(screen->gridView()->backgroundColor(), Color::rgb255(0x12, 0xAB, 0xEF));
}

TEST_F(ReportScreenTest, SelectAColorPushesTheWhiteboardPickerWhoseAnswerSetsTheBackground) {
  showVideos({"a.mov"});
  toPage(0);
  // Chooses the entry and returns the picker now on top of the navigation, or null if something
  // else is there. Each call gives a new pointer, as Save and Cancel both take the picker off the
  // stack.
  auto openPicker = [&]() -> ColorPickerController* {
    choose(PageController::kColorValueTag, "Select a color");
    auto* picker = dynamic_cast<ColorPickerController*>(nav->topViewController());
    if (picker) picker->view();
    return picker;
  };
  auto* picker = openPicker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->title(), "Color Picker");
  EXPECT_EQ(picker->hexField()->text(), "FF0000");
  // Cancel and Save sit in the navigation bar.
  ASSERT_NE(picker->navigationItem().leftBarButtonItem(), nullptr);
  ASSERT_NE(picker->navigationItem().rightBarButtonItem(), nullptr);
  EXPECT_EQ(picker->navigationItem().leftBarButtonItem()->title(), "Cancel");
  EXPECT_EQ(picker->navigationItem().rightBarButtonItem()->title(), "Save");
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    ui.settle();
    // Across the screen below the navigation bar, the bar inside.
    EXPECT_LE(picker->brightnessView()->convertRect(picker->brightnessView()->bounds(), nullptr).maxY(),
              window->bounds().maxY());
    picture(std::string("reports-colour-picker") + (o == Orientation::Portrait ? "-portrait" : "-landscape"));
  }
  // Emptied first, so that the six typed digits are all the field holds and not an addition to
  // FF0000.
  picker->hexField()->setText("");
  ASSERT_TRUE(ui.typeText(picker->hexField(), "12ABEF"));
  ASSERT_TRUE(ui.pressReturn(picker->hexField()));
  ASSERT_TRUE(ui.tapBarButton(picker->navigationItem().rightBarButtonItem()));
  ui.advance(1);
  EXPECT_EQ(nav->topViewController(), screen.get());
  EXPECT_EQ(valueLabel(PageController::kColorValueTag)->text(), "12ABEF");
  for (View* v : std::initializer_list<View*>{screen->scrollView(), screen->tableView(), screen->uploadTableView(),
                                              screen->gridView()})
    EXPECT_EQ(v->backgroundColor(), Color::rgb255(0x12, 0xAB, 0xEF)) << v->className();

  // Cancel closes the picker and keeps the colour.
  picker = openPicker();
  ASSERT_NE(picker, nullptr);
  // The typed text differs from the saved 12ABEF, so a Cancel that stored anything would show in
  // the grid's colour.
  ASSERT_TRUE(ui.typeText(picker->hexField(), "00FF00"));
  ASSERT_TRUE(ui.tapBarButton(picker->navigationItem().leftBarButtonItem()));
  ui.advance(1);
  EXPECT_EQ(nav->topViewController(), screen.get());
  EXPECT_EQ(screen->gridView()->backgroundColor(), Color::rgb255(0x12, 0xAB, 0xEF));
}

TEST_F(ReportScreenTest, AChangedServerIsUsedEvenAfterTheBoxIsUnticked) {
  standin::ReportStandin server;
  ASSERT_TRUE(server.start());
  DataApp::getInstance()->setUsername("042");
  showVideos({"a.mov"});
  toPage(0);
  auto* field = dynamic_cast<TextField*>(screen->view()->viewWithTag(PageController::kServerFieldTag));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isHidden());
  ASSERT_TRUE(ui.tapButton("Use following server for uploading"));
  EXPECT_FALSE(field->isHidden());
  field->setText("");
  ASSERT_TRUE(ui.typeText(field, server.address()));
  ASSERT_TRUE(ui.pressReturn(field));
  ASSERT_TRUE(ui.tapButton("Use following server for uploading"));
  EXPECT_TRUE(field->isHidden());
  EXPECT_EQ(screen->uploadList()->serverAddress(), "http://" + server.address());
  toPage(2);
  ASSERT_TRUE(ui.tapRow(screen->uploadTableView(), {0, 0}));
  env.advance(platform::seconds(3));
  // The file turning up in the uploaded folder is the sign that the upload has finished, so the
  // server's parts are counted only after it.
  ASSERT_TRUE(env.runUntil([&] { return fs::exists(uploaded("a.mov")); }, platform::seconds(10)));
  EXPECT_EQ(server.parts().size(), 1u);
  server.stop();
}

TEST_F(ReportScreenTest, DeletingTheOnlyVideoTakesAwayTheEditButtonAndTheSearchBar) {
  showVideos({"a.mov"});
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->editButton());
  EXPECT_FALSE(screen->searchBar()->isHidden());
  // The same button enters and leaves editing, its title telling which comes next. Editing is
  // switched off again here so that the swipe below starts from the normal list.
  screen->editButton()->press();
  EXPECT_TRUE(screen->tableView()->isEditing());
  EXPECT_EQ(screen->editButton()->title(), "Done");
  screen->editButton()->press();
  EXPECT_EQ(screen->editButton()->title(), "Edit");
  EXPECT_FALSE(screen->tableView()->isEditing());
  ui.advance(1);
  ASSERT_TRUE(ui.swipeDelete(screen->tableView(), {0, 0}));
  ui.settle();
  EXPECT_FALSE(fs::exists(pending("a.mov")));
  EXPECT_TRUE(screen->videos().empty());
  EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), nullptr);
  EXPECT_TRUE(screen->searchBar()->isHidden());
  // With the button out of the bar nobody could press "Done" any more, so deleting the last video
  // must itself leave editing and restore the title.
  EXPECT_EQ(screen->editButton()->title(), "Edit");
  EXPECT_FALSE(screen->tableView()->isEditing());
}

// A page with nothing to list says so, over the list and over the grid, in
// both orientations; what is recorded or uploaded takes the note away from
// the page that lists it.
TEST_F(ReportScreenTest, EmptyPagesSayWhatTheyAreForUntilAVideoArrives) {
  // Checks one note. A hidden one only has to be off the screen; a shown one must also fit the
  // window's width, have room for its whole text and lie in front.
  auto expectNote = [&](Label* note, bool shown) {
    ASSERT_NE(note, nullptr);
    if (!shown) {
      EXPECT_FALSE(ui.isOnScreen(note)) << note->text();
      return;
    }
    EXPECT_TRUE(ui.isOnScreen(note)) << note->text();
    const Rect f = note->convertRect(note->bounds(), nullptr);
    // Measures the text wrapped at the note's own width with no limit on lines; a height above the
    // frame's means that the text is cut off.
    const Size need = measureText(note->text(), note->effectiveFont(), f.width(), LineBreakMode::WordWrap, 0);
    EXPECT_LE(need.height, f.height()) << "cut: " << note->text();
    EXPECT_GE(f.x(), 0);
    EXPECT_LE(f.maxX(), window->bounds().width());
    // In front of the grid and the table of its page.
    const auto& siblings = note->superview()->subviews();
    // The last subview is drawn on top, so being last keeps the grid and the table from covering
    // the note.
    EXPECT_EQ(siblings.back().get(), note);
  };
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    const std::string suffix = o == Orientation::Portrait ? "-portrait" : "-landscape";
    SCOPED_TRACE(suffix);
    ui.rotate(o);
    // Shown anew after the turn, so that each orientation is also the one the screen is built in.
    showScreen();
    expectNote(screen->emptyListNote(), true);
    picture("reports-empty-list" + suffix);
    ASSERT_TRUE(ui.selectSegment(screen->dataSegmentedControl(), 1));
    ui.settle();
    expectNote(screen->emptyListNote(), true);
    toPage(2);
    expectNote(screen->emptyUploadNote(), true);
    picture("reports-empty-upload" + suffix);
    toPage(1);
  }
  struct Case {
    const char* what;
    bool pendingVideo, uploadedVideo;
    bool listNote, uploadNote;
  };
  // The list page shows pending and uploaded videos, the upload page only pending ones. A lone
  // uploaded video thus removes the note from the list but not from the upload page, while a
  // pending one removes both.
  for (const Case& c : {Case{"uploaded only", false, true, false, true}, Case{"pending", true, false, false, false}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(pending());
    fs::remove_all(uploaded());
    if (c.pendingVideo) writeFile(pending("a.mov"), "x");
    if (c.uploadedVideo) writeFile(uploaded("b.mov"), "y");
    toPage(1);
    screen->reloadVideoData();
    ui.settle();
    expectNote(screen->emptyListNote(), c.listNote);
    toPage(2);
    expectNote(screen->emptyUploadNote(), c.uploadNote);
  }
}

// A video report plays its own pictures, moving on as it plays, and the
// player goes at its end.
TEST_F(ReportScreenTest, AVideoPlaysChangingPicturesUntilItsEnd) {
  movie(pending("04-01-2014-10000.mov"), 20, 0.1);
  showScreen();
  ASSERT_TRUE(ui.tapRow(screen->tableView(), {0, 0}));
  ASSERT_NE(player(), nullptr);
  EXPECT_EQ(player()->playbackState(), MoviePlayerController::PlaybackState::Playing);
  EXPECT_NEAR(player()->duration(), 2.0, 0.15);
  // Returns a copy of the picture's bytes, so the first one can still be compared after the player
  // has moved on; empty when there is no picture yet.
  auto shown = [&] {
    auto p = player()->pictureView()->currentPicture();
    return p ? p->bgra : std::vector<uint8_t>{};
  };
  const auto first = shown();
  ASSERT_FALSE(first.empty());
  const uint64_t before = player()->picturesShown();
  ui.advance(0.6);
  EXPECT_GE(player()->picturesShown(), before + 4);
  EXPECT_NE(shown(), first);
  EXPECT_TRUE(ui.isOnScreen(player()->view()));
  // Together with the 0.6 seconds above this makes 2.6, past the end of a video of about 2.0
  // seconds.
  ui.advance(2.0);
  EXPECT_EQ(player(), nullptr) << "the player goes once the video has played";
}

TEST_F(ReportScreenTest, PicturesOfTheListGridSettingsAndUploadInBothOrientations) {
  for (int i = 0; i < 5; ++i) movie(pending("03-2" + std::to_string(i) + "-2014-10509.mov"), 10, 0.1 * (i + 1));
  movie(uploaded("03-19-2014-23015.mov"), 10, 0.3);
  standin::ReportStandin server;
  ASSERT_TRUE(server.start());
  // The server holds back while the pictures are taken, so that the uploads are still under way
  // when the upload page is photographed.
  server.setHold(true);
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    const std::string suffix = o == Orientation::Portrait ? "-portrait" : "-landscape";
    ui.rotate(o);
    showScreen();
    describeAll();
    picture("reports-list" + suffix);
    ASSERT_TRUE(ui.selectSegment(screen->dataSegmentedControl(), 1));
    ui.settle();
    picture("reports-grid" + suffix);
    toPage(0);
    picture("reports-settings" + suffix);
    toPage(2);
    describeAll();
    // The upload list fills its page, no empty band above it.
    EXPECT_EQ(screen->uploadTableView()->frame(), screen->uploadTableView()->superview()->bounds());
    // Set in each round because the upload list belongs to the screen, and each orientation gets a
    // new one.
    screen->uploadList()->setServerAddress(server.address());
    ASSERT_TRUE(ui.tapRow(screen->uploadTableView(), {0, 0}));
    ASSERT_TRUE(ui.tapRow(screen->uploadTableView(), {0, 1}));
    // Reported by hand to have a fixed figure in the picture; 42.6 must be rounded to 43, where
    // cutting off the decimals would give 42.
    screen->uploadList()->uploadedPercent(42.6f);
    ui.settle();
    auto* progress = dynamic_cast<Label*>(screen->uploadTableView()->cellForRow({0, 0})->viewWithTag(videocell::kProgress));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->text(), "43%");
    picture("reports-upload" + suffix);
    // Cancels the upload in row 0 before its screen is dropped. The cast is unchecked and relies
    // on the view tagged kCancel being a UICancelUploadButton.
    screen->uploadList()->cancelUpload(
        *static_cast<UICancelUploadButton*>(screen->uploadTableView()->cellForRow({0, 0})->viewWithTag(videocell::kCancel)));
    // Lets go of the old screen from the outside in, window first, before the next orientation
    // builds its own.
    window.reset();
    nav.reset();
    screen.reset();
  }
  server.setHold(false);
  server.stop();
}

}  // namespace
}  // namespace reportstest
