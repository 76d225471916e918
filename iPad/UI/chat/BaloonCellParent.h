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

#include <memory>

class NgnHistorySMSEvent;

namespace platform::ui {
class View;
class ViewController;
}  // namespace platform::ui

namespace chat {

class VoiceNotePlayer;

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
  // Share, grouped and delete modes (the bubble's menu drives them).
  virtual void enableShareMode(bool /*enable*/) {}
  virtual bool isShareModeAnable() const { return false; }
  // Whether the row with table tag `tag` is ticked.
  virtual bool isCheckAtIndex(int /*tag*/) const { return false; }
  virtual bool isGroupMode() const { return false; }
  virtual void deleteMessage(int /*tag*/) {}
  virtual void reloadGroupTable(const std::shared_ptr<NgnHistorySMSEvent>& /*message*/) {}
  virtual void reloadUnGroupTable() {}
  // Shows where `message` may be forwarded: a conversation, a room or
  // people picked in the contact picker.
  virtual void presentForwardPicker(const std::shared_ptr<NgnHistorySMSEvent>& /*message*/) {}
  // The screen is a conference page's embedded chat (viewers are presented, not pushed).
  virtual bool isModal() const { return false; }
  // A voice note started playing: `player` becomes the current one and the
  // screen stops the one that played before (none: stop it).
  virtual void play_pause_Audio(std::shared_ptr<VoiceNotePlayer> /*player*/,
                                const std::shared_ptr<NgnHistorySMSEvent>& /*event*/) {}
  // The player of the voice note playing now, if any.
  virtual const VoiceNotePlayer* audioCurrentPlayer() const { return nullptr; }
};

}  // namespace chat
