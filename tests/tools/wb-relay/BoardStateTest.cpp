// The board the relay keeps of a group follows the members' commands as
// their canvases do, and hands it out as the synchronisation data the
// board is rebuilt from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/wb-relay/BoardState.h"

namespace {

using wbrelay::BoardState;
using Shown = std::vector<std::string>;

// After the kind come the origin, the colour and the width, the fields that the move and paint
// cases below rewrite; the last four numbers are the points, which a move leaves alone.
const std::string kLine = "draw>base>1>shape>line>0.0>0.0>-65536>3.0>0>0>4>10.0>20.0>30.0>40.0>";
const std::string kRect = "draw>base>1>shape>rect>0.0>0.0>-16776961>2.0>1>0>4>1.0>2.0>3.0>4.0>";
const std::string kStroke = "draw>base>1>shape>brush>0.0>0.0>-65536>5.0>0>0>4>1.0>2.0>3.0>4.0>";
// Undo and redo name a page but no element: they act on the page's latest step.
const std::string kUndo = "draw>base>1>control>undo>";
const std::string kRedo = "draw>base>1>control>redo>";

// Cuts the first 12 characters, the address of page 1 of the base document, since the board keeps
// an element without it. The prefix is not checked, so pass only commands that start with it.
std::string stored(const std::string& command) { return command.substr(std::string("draw>base>1>").size()); }

struct Case {
  const char* what;
  std::vector<std::string> commands;
  // Oldest first, as BoardState::shown returns them; undone elements are absent.
  Shown shown;  // page 1
};

TEST(BoardState, FollowsTheMembersCommandsAsACanvasDoes) {
  // Element indexes in move and paint count from 0. The text case shows that a move sets the
  // position and does not add to it: 5,6 moved by 50,60 ends at 50,60, not 55,66. The text literal
  // is split before "8>" because a hex escape would otherwise take the 8 as another digit.
  const Case cases[] = {
      {"elements in order", {kLine, kRect}, {stored(kLine), stored(kRect)}},
      {"undo hides the last", {kLine, kRect, kUndo}, {stored(kLine)}},
      {"undo past the start stops there", {kLine, kUndo, kUndo, kUndo}, {}},
      {"redo shows it again", {kLine, kRect, kUndo, kRedo}, {stored(kLine), stored(kRect)}},
      {"redo with nothing undone does nothing", {kLine, kRedo}, {stored(kLine)}},
      {"a new element drops what was undone", {kLine, kRect, kUndo, kStroke, kRedo}, {stored(kLine), stored(kStroke)}},
      {"clear empties the page and its undo", {kLine, kRect, kUndo, "draw>base>1>shape>clear>", kStroke, kUndo}, {}},
      {"a shape moved keeps its points, its origin moves",
       {kLine, "draw>base>1>control>move>0>10.0>-5.0>"},
       {"shape>line>10.0>-5.0>-65536>3.0>0>0>4>10.0>20.0>30.0>40.0>"}},
      {"a change recolours and rewidths",
       {kLine, "draw>base>1>control>paint>0>-16776961>6.000000>0>0>"},
       {"shape>line>0.0>0.0>-16776961>6.0>0>0>4>10.0>20.0>30.0>40.0>"}},
      {"an index outside the page changes nothing", {kLine, "draw>base>1>control>move>4>10.0>5.0>"}, {stored(kLine)}},
      {"a text keeps its colon and sign in escapes",
       {"draw>base>1>text>5.00000>6.00000>-65536>14.000000>true>10>caf\xC3\xA9: 9\xEF\xBC\x9E" "8>"},
       {"text>5.00000>6.00000>-65536>14.000000>true>10>caf\\u00e9\\u003a 9\\uff1e8>"}},
      {"a text moved is put where the move says",
       {"draw>base>1>text>5.00000>6.00000>-65536>14.000000>true>10>hi>", "draw>base>1>control>move>0>50.0>60.0>"},
       {"text>50.00000>60.00000>-65536>14.000000>true>10>hi>"}},
      {"marks, scrolls and another document's drawing are no state",
       {kLine, "draw>base>1>control>mark>0.0>0.0>1.0>2.0>", "draw>base>1>control>direct>0.0>0.0>1.0>",
        "draw>doc7>1>shape>line>0.0>0.0>-65536>3.0>0>0>4>1.0>2.0>3.0>4.0>", "draw>base>9>shape>clear>"},
       {stored(kLine)}},
  };
  for (const auto& c : cases) {
    // A fresh board for each case, so no elements or undo history carry over.
    BoardState board;
    for (const auto& command : c.commands) board.apply(command);
    EXPECT_EQ(board.shown(1), c.shown) << c.what;
  }
}

TEST(BoardState, NewPagesAndNavigationNameThePageTheGroupIsOn) {
  BoardState board;
  board.apply(kLine);
  // Adds a page after the last and moves the group there, so the count and the current page both
  // become 2.
  board.apply("page>1>");
  EXPECT_EQ(board.pageCount(), 2);
  EXPECT_EQ(board.currentPage(), 2) << "every member goes to the new page";
  board.apply("draw>base>2>shape>rect>0.0>0.0>-65536>2.0>0>0>4>1.0>2.0>3.0>4.0>");
  board.apply("navi>base>1>");
  EXPECT_EQ(board.currentPage(), 1);
  // With two pages, page 3 does not exist, and doc7 is not a document this board holds; neither
  // may move the group off page 1.
  board.apply("navi>base>3>");
  board.apply("navi>doc7>1>");
  EXPECT_EQ(board.currentPage(), 1) << "no such page here";

  auto data = nlohmann::json::parse(board.syncData());
  // The page count comes first, here 2, then page 1, where the group is after navigating back.
  EXPECT_EQ(data["documents"]["base"]["doc_info"], "2>1>base");
  EXPECT_EQ(data["current_page"], "0>base>1");
  // A colon ends each element, even the last, which is why a colon inside a text has to be stored
  // escaped.
  EXPECT_EQ(data["documents"]["base"]["pages"]["1"]["command_list"], stored(kLine) + ":");
  EXPECT_EQ(data["documents"]["base"]["pages"]["2"]["command_list"],
            "shape>rect>0.0>0.0>-65536>2.0>0>0>4>1.0>2.0>3.0>4.0>:");
}

// A latecomer is put where the others were scrolled: the page's last shared
// scroll position follows its elements, whatever was drawn or cleared after.
TEST(BoardState, APagesLastScrollPositionFollowsItsElements) {
  BoardState board;
  board.apply("draw>base>1>control>direct>-100.000000>-0.000000>1.000000>");
  board.apply(kLine);
  // Replaces the position set before the line was drawn; only the latest one is handed out.
  board.apply("draw>base>1>control>direct>-0.000000>-40.000000>1.000000>");
  board.apply("page>1>");
  board.apply("draw>base>2>shape>clear>");
  board.apply("draw>base>2>control>direct>5>");  // no zoom: not a position
  auto data = nlohmann::json::parse(board.syncData());
  // The scroll comes after the line although the first one was sent before it.
  EXPECT_EQ(data["documents"]["base"]["pages"]["1"]["command_list"],
            stored(kLine) + ":control>direct>-0.000000>-40.000000>1.000000>:");
  EXPECT_EQ(data["documents"]["base"]["pages"]["2"]["command_list"], "") << "never scrolled";
  EXPECT_EQ(board.shown(1), Shown{stored(kLine)}) << "a scroll is no element";
}

// Page 1 exists before any command arrives, so a group that has drawn nothing still gets a
// complete document to rebuild from.
TEST(BoardState, AnEmptyBoardIsOneEmptyPage) {
  auto data = nlohmann::json::parse(BoardState().syncData());
  EXPECT_EQ(data["documents"]["base"]["doc_info"], "1>1>base");
  EXPECT_EQ(data["documents"]["base"]["pages"]["1"]["command_list"], "");
  EXPECT_EQ(data["current_page"], "0>base>1");
}

}  // namespace
