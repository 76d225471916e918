// What a message bubble needs of the chat screen whose table shows it: the
// room layout of that screen (so an embedded chat lays out by its own mode,
// not by the application's one chat screen), its view and presenting
// controller for retry alerts, the schedule picker, the share-mode choice and
// the voice note playing now.
//
// Threads: main thread only.
// Ownership: implemented by the chat screen; a bubble keeps a plain pointer
// to it while bound, and the screen outlives the cells of its table.
#pragma once

namespace platform::ui {
class View;
class ViewController;
}  // namespace platform::ui

namespace chat {

class BaloonCellParent {
 public:
  virtual ~BaloonCellParent() = default;
  // The screen shows a group room.
  virtual bool isGroupChat() const = 0;
  // The screen's view (system lines of a room span its width).
  virtual platform::ui::View* parentView() = 0;
  // The controller that presents the retry alerts.
  virtual platform::ui::ViewController* presentingController() = 0;
  // Opens the schedule picker.
  virtual void showSchedule() {}
  // The date picked in the schedule picker, seconds since 1970.
  virtual double selectedDate() const { return 0; }
  // Share mode: the bubble with table tag `tag` was checked or unchecked.
  virtual void addCheckOject(int /*tag*/) {}
  virtual void removeCheckOject(int /*tag*/) {}
  // The player of the voice note playing now (compared by address), if any.
  virtual const void* audioCurrentPlayer() const { return nullptr; }
};

}  // namespace chat
