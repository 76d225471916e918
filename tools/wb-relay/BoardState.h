// What the whiteboard server keeps of one group's board, so that a member
// who joins later is handed the board as the others see it: the board
// document's pages with the elements drawn on each (after every undo, redo,
// clear, move and change the members sent), and the page the group is on.
//
// Each page mirrors a member's canvas: an element list and an undo cursor
// (-1: every element shown), changed by the same rules, so the elements a
// latecomer is given are the ones the others show, at the same indexes
// (a move or a change names its element by index). Elements are kept as the
// synchronisation data stores them: a draw command after its page field
// ("shape>line>0.0>0.0>...", "text>x>y>...>TEXT>"), the text's own ":"
// and ">" written as \u escapes, since ':' separates the stored commands.
//
// The last shared scroll position of each page is kept too ("control>direct>
// X>Y>ZOOM>", after the page's elements): a latecomer is put where the others
// were scrolled, not at the board's resting place, or everything the others
// show would be off by the difference on his screen.
//
// Pictures and marks are not kept.
//
// Threads: none of its own; the relay's thread alone uses it.
#pragma once

#include <string>
#include <vector>

namespace wbrelay {

class BoardState {
 public:
  BoardState();

  // A member's command, as the member sent it (before the server's fields
  // are added). Commands that change no state are ignored.
  void apply(const std::string& command);

  // The synchronisation data of the board now (a JSON text): "documents"
  // with "base" ("doc_info" "N>CURRENT>base" and "pages" with each page's
  // "command_list"), and "current_page" "0>DOCUMENT>PAGE".
  std::string syncData() const;

  // For tests: the elements shown on a page (1-based), as stored.
  std::vector<std::string> shown(int page) const;
  int pageCount() const { return static_cast<int>(pages_.size()); }
  int currentPage() const { return currentPage_; }

 private:
  struct Page {
    std::vector<std::string> elements;
    int cursor = -1;
    std::string scroll;  // the last "control>direct>...", or empty
    std::vector<std::string> visible() const;
  };
  Page* pageOf(const std::vector<std::string>& f);
  void add(Page& page, std::string element);

  std::vector<Page> pages_;
  int currentPage_ = 1;
};

}  // namespace wbrelay
