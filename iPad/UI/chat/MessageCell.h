// One row of the conversation list: the entry (the newest chat event of one
// party and the party's unseen count) and the cell that draws it (name or
// room title, preview or draft, time or day, avatar, unseen badge and the
// push-to-talk badge of a room).
//
// Threads: entries are plain values, made and changed under the list's lock
// on any thread; the cell is main thread only.
// Ownership: the list owns its entries (shared, a cell keeps the one it
// shows); the table owns its cells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TableView.h"

class NgnHistoryEvent;

class MessageHistoryEntry {
 public:
  // Ordering values as compareEntryByDate answers them.
  enum Ordering { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

  // The entry of `event`: its id, party, start and the description of its
  // body; no unseen events yet.
  static std::shared_ptr<MessageHistoryEntry> initWithEvent(const NgnHistoryEvent& event);
  // Newest first: ascending when this entry is the later one.
  Ordering compareEntryByDate(const MessageHistoryEntry& other) const;

  int64_t eventId() const { return eventId_; }
  std::string remoteParty;
  std::string content;
  platform::WallTime date;
  double start = 0;
  uint32_t unseenCount = 0;

 private:
  int64_t eventId_ = 0;
};

using MessageHistoryEntryPtr = std::shared_ptr<MessageHistoryEntry>;

class MessageCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "MessageCellIdentifier";
  MessageCell();
  const char* className() const override { return "MessageCell"; }

  static double height() { return 60.0; }
  // Keeps the entry and draws the row; without an entry nothing is drawn.
  void setEntry(MessageHistoryEntryPtr entry);
  const MessageHistoryEntryPtr& entry() const { return entry_; }

  platform::ui::Label* labelDisplayName = nullptr;
  platform::ui::Label* labelContent = nullptr;
  platform::ui::Label* labelDate = nullptr;
  platform::ui::ImageView* imageViewAvatar = nullptr;
  // The unseen badge (null when the count is 0) and the push-to-talk badge
  // (null or off the cell when the room's flag is off).
  platform::ui::BadgeView* number() const { return number_.get(); }
  platform::ui::ImageView* pushttIcon() const { return pushttIcon_.get(); }

  void layoutSubviews() override;

 private:
  MessageHistoryEntryPtr entry_;
  std::shared_ptr<platform::ui::BadgeView> number_;
  std::shared_ptr<platform::ui::ImageView> pushttIcon_;
};
