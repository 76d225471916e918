// Three whiteboard screens in one group through the relay that keeps the
// group's board: a member who joins after the others drew, undid, moved and
// recoloured gets the board they show, element for element, and the same
// commands then act alike on every board; every member list names the
// same online members, one row each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardDrawing.h"
#include "whiteboard/WhiteboardText.h"

namespace {

using namespace wbtest;
using platform::ui::Point;

class BoardGroup : public WhiteboardPeerTest {
 protected:
  void TearDown() override {
    for (auto& s : screens) s->exit();
    window.reset();
    screens.clear();
    WhiteboardPeerTest::TearDown();
  }

  // A member off the display is given a screen of `screen`'s size when one
  // is named (before the group hands it the board).
  std::shared_ptr<WhiteBoardViewController> join(const std::string& user,
                                                 std::optional<platform::ui::Size> screen = std::nullopt) {
    auto s = std::make_shared<WhiteBoardViewController>();
    s->session().userName = user;
    s->setServer("127.0.0.1");
    s->setPort(relay->port());
    s->setGroup(kGroup);
    s->setGroupPass(kGroupPass);
    screens.push_back(s);
    if (!window) {
      // The first member draws on the display.
      window = std::make_shared<platform::ui::Window>();
      window->setRootViewController(s);
      window->makeKeyAndVisible();
      ui.settle();
    } else {
      s->view();
      if (screen) {
        s->view()->setFrame({{0, 0}, *screen});
        s->viewDidLayoutSubviews();
      }
      s->viewWillAppear(false);
      s->viewDidAppear(false);
    }
    EXPECT_TRUE(pump([&] { return s->session().isConnected() && s->session().wbStatus() == DorvuZMQ::kInSession; }))
        << user;
    return s;
  }

  // The elements a board shows, each as one line: what it is, its colour
  // and width, and where it is drawn.
  static std::vector<std::string> shown(WhiteBoardViewController& s) {
    std::vector<std::string> out;
    // Received elements are added on the session's queue: a copy taken
    // under the pad's lock.
    const auto list = s.mMainCanvas()->mainPad()->elementsNow();
    int cursor = s.mMainCanvas()->mainPad()->getDrawIndex();
    size_t n = list.size();
    if (cursor >= 0) n = std::min(n, static_cast<size_t>(cursor));
    for (size_t i = 0; i < n; ++i) {
      const PathCell& c = list[i];
      char text[256];
      std::string colour = c.mPathColor ? FileUtils::hexStringFromUIColor(*c.mPathColor) : "none";
      if (c.isText) {
        std::snprintf(text, sizeof text, "text '%s' %s at %.1f,%.1f size %.0f", c.mText.c_str(), colour.c_str(),
                      c.textX, c.textY, c.textSize);
      } else {
        platform::ui::Rect b = c.mPath ? wbpath::bounds(*c.mPath) : platform::ui::Rect{};
        std::snprintf(text, sizeof text, "mode %d %s width %d in %.1f,%.1f %.1fx%.1f", c.mode, colour.c_str(),
                      c.mLineWidth, b.x(), b.y(), b.width(), b.height());
      }
      out.push_back(text);
    }
    return out;
  }

  bool allShow(const std::vector<std::string>& expected) {
    return pump([&] {
      for (auto& s : screens)
        if (shown(*s) != expected) return false;
      return true;
    });
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<platform::ui::Window> window;
  std::vector<std::shared_ptr<WhiteBoardViewController>> screens;
};

TEST_F(BoardGroup, AMemberJoiningLateGetsTheBoardTheOthersShow) {
  wbrelay::WbRelay::Options options;
  options.keepState = true;
  ASSERT_TRUE(startRelay(options));
  auto alice = join("0100");
  auto bob = join("0200");
  const WBColor red = WBColor::rgb(1, 0, 0), blue = WBColor::rgb(0, 0, 1);

  // Alice draws a line and a stroke on the screen; Bob writes a text with
  // a colon (the synchronisation data's separator) and an accent.
  DrawBuffer* buffer = alice->mMainCanvas()->mainPad()->buffer();
  alice->setPaintMode(wb::kLine);
  ASSERT_TRUE(ui.pan(buffer, {150, 200}, {300, 260}));
  alice->setPaintMode(wb::kBrush);
  ASSERT_TRUE(ui.pan(buffer, {250, 400}, {400, 480}));
  // (Bob writes once her strokes are on his board: a member's own element
  // goes on his board at once, another's when it comes.)
  ASSERT_TRUE(pump([&] { return shown(*bob).size() == 2; }));
  // (As the text tool does, the board shows it as typed and sends it.)
  const std::string said = "caf\xC3\xA9: 9>8";
  bob->mMainCanvas()->mainPad()->addText(said, red, 50, 60, 14, 0);
  bob->session().sendQueueMessage(wbcmd::synDrawText(bob->session().place(), said, red, 50, 60, 14));
  ASSERT_TRUE(pump([&] { return shown(*alice).size() == 3 && shown(*bob).size() == 3; }));

  // The text undone; a rectangle drawn in its place drops it for good.
  alice->mMainCanvas()->undo();
  const std::vector<std::string> drawn = shown(*alice);
  ASSERT_TRUE(allShow({drawn[0], drawn[1]})) << "alice " << ::testing::PrintToString(shown(*alice)) << "\nbob "
                                             << ::testing::PrintToString(shown(*bob));
  alice->setPaintMode(wb::kRectangle);
  ASSERT_TRUE(ui.pan(buffer, {400, 300}, {500, 380}));
  // Bob moves the line and recolours the stroke.
  bob->session().sendQueueMessage(wbcmd::synMoving(bob->session().place(), 0, 10, 5));
  bob->session().sendQueueMessage(wbcmd::paint(bob->session().place(), 1, blue, 6));
  ASSERT_TRUE(pump([&] {
    auto a = shown(*alice);
    return a.size() == 3 && a[0].find("140.0,195.0") != std::string::npos && a[1].find("#FF0000FF") != std::string::npos &&
           shown(*bob) == a;
  })) << ::testing::PrintToString(shown(*alice));
  const std::vector<std::string> board = shown(*alice);

  // Carol joins now: her board shows what theirs do.
  auto carol = join("0300");
  ASSERT_TRUE(allShow(board)) << "alice " << ::testing::PrintToString(board) << "\ncarol "
                              << ::testing::PrintToString(shown(*carol));

  // And the group's next commands act alike on the three boards: an undo
  // takes back the same element everywhere, a text joins them all.
  alice->mMainCanvas()->undo();
  ASSERT_TRUE(allShow({board[0], board[1]})) << ::testing::PrintToString(shown(*carol));
  alice->session().sendQueueMessage(wbcmd::synRedoControl(alice->session().place()));
  ASSERT_TRUE(allShow(board)) << ::testing::PrintToString(shown(*carol));
  carol->mMainCanvas()->mainPad()->addText("hello", blue, 70, 80, 20, 0);
  carol->session().sendQueueMessage(wbcmd::synDrawText(carol->session().place(), "hello", blue, 70, 80, 20));
  ASSERT_TRUE(pump([&] { return shown(*alice).size() == 4; }));
  ASSERT_TRUE(allShow(shown(*alice)));

  // Carol leaves and opens the board again: it shows the whole board, her
  // own text with the others' elements.
  const std::vector<std::string> whole = shown(*alice);
  carol->exit();
  std::erase(screens, carol);
  carol = join("0300");
  ASSERT_TRUE(allShow(whole)) << "alice " << ::testing::PrintToString(whole) << "\ncarol "
                              << ::testing::PrintToString(shown(*carol));
}

// A latecomer is on the page the group is on, with that page's drawing.
TEST_F(BoardGroup, AMemberJoiningLateIsOnTheGroupsPage) {
  wbrelay::WbRelay::Options options;
  options.keepState = true;
  ASSERT_TRUE(startRelay(options));
  auto alice = join("0100");
  alice->newPage();
  ASSERT_TRUE(pump([&] { return alice->currPage() == 1; }));
  alice->setPaintMode(wb::kLine);
  ASSERT_TRUE(ui.pan(alice->mMainCanvas()->mainPad()->buffer(), {150, 200}, {300, 260}));
  auto bob = join("0200");
  ASSERT_TRUE(pump([&] { return bob->currPage() == 1 && shown(*bob) == shown(*alice); }));
  EXPECT_EQ(bob->mDocumentList().front()->numberOfPage(), 2);
  EXPECT_EQ(shown(*bob).size(), 1u);
}

// A latecomer is scrolled where the others are. In portrait the board is
// wider than the screen and rests centred; a member who drags it across in
// Move takes the others along, and one who joins then is put there too, not
// at the resting place: else every stroke would show off by the difference
// on his screen, and his own would land off on everyone else's.
TEST_F(BoardGroup, AMemberJoiningLateIsScrolledWhereTheOthersAre) {
  wbrelay::WbRelay::Options options;
  options.keepState = true;
  ASSERT_TRUE(startRelay(options));
  ui.rotate(platform::ui::Orientation::Portrait);
  ui.settle();
  const platform::ui::Size portrait{768, 1024};
  auto alice = join("0100");
  ASSERT_EQ(alice->scrollView()->bounds().size, portrait);
  auto bob = join("0200", portrait);
  const Point resting{116, 0};
  ASSERT_EQ(alice->scrollView()->contentOffset(), resting);

  // Alice picks Move on her tool bar and drags the board to its left edge.
  ASSERT_TRUE(ui.tap(static_cast<platform::ui::Button*>(alice->toolLabel()->superview()->viewWithTag(101))));
  ui.advance(0.5);
  ASSERT_TRUE(ui.tap(alice->mToolBox()->buttonWithTag(8)));
  ASSERT_TRUE(ui.tap(alice->mToolBox()->collapseButton()));
  ui.advance(0.5);
  ASSERT_EQ(alice->toolLabel()->text(), "Move");
  ASSERT_TRUE(ui.pan(alice->scrollView(), {300, 500}, {600, 500}));
  ui.advance(1.0);
  const Point dragged = alice->scrollView()->contentOffset();
  ASSERT_NE(dragged, resting) << "the drag did not move the board";
  ASSERT_TRUE(pump([&] { return bob->scrollView()->contentOffset() == dragged; }))
      << "bob at " << bob->scrollView()->contentOffset().x;

  // Carol comes.
  auto carol = join("0300", portrait);
  ASSERT_TRUE(pump([&] { return carol->scrollView()->contentOffset() == dragged; }))
      << "carol at " << carol->scrollView()->contentOffset().x << " the others at " << dragged.x;
  // Held there: nothing puts her back at the resting place a moment later.
  ui.advance(1.0);
  EXPECT_EQ(carol->scrollView()->contentOffset(), dragged);
  EXPECT_EQ(alice->scrollView()->contentOffset(), dragged);
}

// Members whose screens are turned differently. In landscape the whole
// width of the board shows, in portrait its whole height: a move along a
// side the mover sees whole says nothing about that side, so a member who
// scrolls along it keeps the board resting there, whoever moves and however
// often the mover turns; along a side both scroll they follow the mover.
TEST_F(BoardGroup, AMoveOnATurnedScreenLeavesTheOthersAlignedAlongSidesItShowsWhole) {
  ASSERT_TRUE(startRelay());
  const platform::ui::Size portrait{768, 1024}, landscape{1024, 768};
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  auto alice = join("0100");
  ASSERT_EQ(alice->scrollView()->bounds().size, landscape);
  auto bob = join("0200", portrait);
  auto carol = join("0300", landscape);
  const Point bobResting{116, 0};
  ASSERT_EQ(bob->scrollView()->contentOffset(), bobResting);

  ASSERT_TRUE(ui.tap(static_cast<platform::ui::Button*>(alice->toolLabel()->superview()->viewWithTag(101))));
  ui.advance(0.5);
  ASSERT_TRUE(ui.tap(alice->mToolBox()->buttonWithTag(8)));
  ASSERT_TRUE(ui.tap(alice->mToolBox()->collapseButton()));
  ui.advance(0.5);
  ASSERT_EQ(alice->toolLabel()->text(), "Move");

  auto settledAt = [&](WhiteBoardViewController& s, Point at) {
    return pump([&] { return s.scrollView()->contentOffset() == at; });
  };
  struct Step {
    const char* what;
    std::optional<platform::ui::Orientation> turn;  // Alice's screen first turned so
    Point from, to;                                 // her drag, in her window
  };
  const Step steps[] = {
      {"landscape, down", std::nullopt, {500, 500}, {500, 300}},
      {"turned to portrait, across", platform::ui::Orientation::Portrait, {300, 500}, {500, 500}},
      {"portrait, back across", std::nullopt, {500, 500}, {420, 500}},
      {"turned back to landscape, down", platform::ui::Orientation::LandscapeLeft, {500, 600}, {500, 350}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.turn) {
      ui.rotate(*step.turn);
      ui.settle();
    }
    const Point before = alice->scrollView()->contentOffset();
    ASSERT_TRUE(ui.pan(alice->scrollView(), step.from, step.to));
    ui.advance(1.0);
    const Point moved = alice->scrollView()->contentOffset();
    ASSERT_NE(moved, before) << "the drag did not move the board";
    const bool aliceInPortrait = alice->scrollView()->bounds().width() < alice->scrollView()->bounds().height();
    // Bob scrolls across, as Alice does in portrait; down, nobody in portrait.
    const Point bobAt{aliceInPortrait ? moved.x : bobResting.x, 0};
    // Carol scrolls down, as Alice does in landscape; in portrait Alice sees
    // the whole height, and Carol rests at its top.
    const Point carolAt{0, aliceInPortrait ? 0 : moved.y};
    // One of them moves on each step; once both show where they should, a
    // moment later they still do (the other's command came as well).
    EXPECT_TRUE(settledAt(*bob, bobAt) && settledAt(*carol, carolAt));
    pump([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(settledAt(*bob, bobAt) && settledAt(*carol, carolAt));
    EXPECT_EQ(bob->scrollView()->contentOffset(), bobAt);
    EXPECT_EQ(carol->scrollView()->contentOffset(), carolAt);
  }
}

// A call that ends here takes its other boards along (one the shell opened
// from an invitation, say): those of its id, then those in the group of the
// call's own board, leave the group; the call's own board is left to it.
TEST_F(BoardGroup, ACallThatEndsTakesItsOtherBoardsAlong) {
  ASSERT_TRUE(startRelay({}));
  auto own = join("0100");
  own->setCallId("m1");
  auto ofTheCall = join("0200");
  ofTheCall->setCallId("m1");
  auto ofTheGroup = join("0300");
  auto inGroup = [](WhiteBoardViewController& s) { return s.session().isConnected(); };

  WhiteBoardViewController::exitBoardsOfCall("m1", "", "", own.get());
  EXPECT_FALSE(inGroup(*ofTheCall)) << "the board of the call's id";
  EXPECT_TRUE(inGroup(*ofTheGroup)) << "no group named: another call's";
  EXPECT_TRUE(inGroup(*own));

  WhiteBoardViewController::exitBoardsOfCall("m2", "127.0.0.1", kGroup, own.get());
  EXPECT_FALSE(inGroup(*ofTheGroup)) << "the board in the call's group";
  EXPECT_TRUE(inGroup(*own)) << "the call's own board is the call's to close";
}

// Every member's list names the group's online members once each, the
// local user as "Me"; a member who leaves the group leaves every list.
TEST_F(BoardGroup, EveryMemberListNamesTheOnlineMembersOnce) {
  DataApp::getInstance()->setUsername("0200");
  wbrelay::WbRelay::Options options;
  options.keepState = true;
  ASSERT_TRUE(startRelay(options));
  auto alice = join("0100");
  auto bob = join("0200");
  auto carol = join("0300");
  auto rows = [&](WhiteBoardViewController& s) {
    ui.settle();
    return ui.tableRows(s.buddyListView()->table(), 0);
  };
  ASSERT_TRUE(pump([&] {
    return rows(*alice) == std::vector<std::string>{"0100", "Me (0200)", "0300"} && rows(*bob) == rows(*alice) &&
           rows(*carol) == rows(*alice);
  })) << ::testing::PrintToString(rows(*alice)) << ::testing::PrintToString(rows(*carol));
  EXPECT_EQ(relay->members(kGroup), (std::vector<std::string>{"0100", "0200", "0300"}));

  carol->session().sendQueueMessage(wbcmd::unregisterGroup());
  ASSERT_TRUE(pump([&] { return rows(*alice) == std::vector<std::string>{"0100", "Me (0200)"} && rows(*bob) == rows(*alice); }))
      << ::testing::PrintToString(rows(*alice));
}

// The text tool: the first tap on the board beside the text panel closes
// it and shows the text to place, drawing no dot (for nobody); the next
// tap places the text, for everybody.
TEST_F(BoardGroup, TheTextToolsFirstTapClosesItsPanelAndDrawsNothing) {
  ASSERT_TRUE(startRelay());
  auto alice = join("0100");
  auto bob = join("0200");
  alice->setPaintMode(wb::kBrush);
  alice->setPaintMode(wb::kText);
  ASSERT_FALSE(alice->textInputView()->isHidden());
  ASSERT_TRUE(ui.typeText(alice->textInputView()->viewWithTag(300), "note"));
  platform::ui::Rect root = alice->view()->bounds();
  const Point beside{40, root.height() - 140};
  ASSERT_FALSE(alice->textInputView()->frame().contains(beside));
  ASSERT_TRUE(ui.tapAt(alice->view()->convertPoint(beside, nullptr)));
  ui.settle();
  EXPECT_TRUE(alice->textInputView()->isHidden());
  EXPECT_FALSE(alice->currentlyEditingView()->isHidden()) << "the text to place";
  EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 0) << "no dot";

  ASSERT_TRUE(ui.tapAt(alice->view()->convertPoint(beside, nullptr)));
  ui.settle();
  EXPECT_TRUE(alice->currentlyEditingView()->isHidden());
  ASSERT_EQ(alice->mMainCanvas()->getTrackCount(), 1);
  EXPECT_EQ(alice->mMainCanvas()->mainPad()->elementsNow().back().mText, "note");
  ASSERT_TRUE(pump([&] { return bob->mMainCanvas()->getTrackCount() == 1; }));
  EXPECT_TRUE(bob->mMainCanvas()->mainPad()->elementsNow().back().isText);
  for (const auto& r : relay->received()) EXPECT_EQ(r.command.find(">shape>"), std::string::npos) << r.command;
}

}  // namespace
