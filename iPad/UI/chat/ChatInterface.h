// The interface "ChatView" of the chat screen: the message table, the footer
// (expand button, message field, send button) and the option panel with its
// slots, each a button and its label in a container view.
//
// Threads: main thread only.
// Ownership: the registry keeps the builder; the views it makes belong to the
// screen's view tree.
#pragma once

#include <map>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform::ui {
class View;
}

namespace chatui {

inline constexpr char kInterfaceName[] = "ChatView";
// Height of the footer and of the option panel with two rows of slots.
inline constexpr double kFooterHeight = 60;
inline constexpr double kOptionPanelHeight = 230;
// The panel when its slots stand in one row (an embedded screen shows only
// the message kinds; a wide screen has room for every slot): the row with
// its margins, and no empty band.
inline constexpr double kOptionPanelOneRowHeight = 120;
// The slots of the option panel are 90 points wide. In the interface's
// 768-point band the first row's six stand in these columns; the second
// row's slots take columns of their own: the slot a mode shows there (the
// contact's information of a one-to-one party, in the schedule's place, or a
// room's push-to-talk) the column at kModeSlotX, the call slots shown with it
// the two right before it. The information starts in the video call's column,
// from where a one-to-one party moves it.
inline constexpr double kSlotBandWidth = 768;
inline constexpr double kSlotWidth = 90;
inline constexpr double kFirstRowSlotX[6] = {20, 134, 248, 380, 494, 608};
inline constexpr double kAudioCallSlotX = 134;
inline constexpr double kVideoCallSlotX = 248;
inline constexpr double kInfoSlotX = 248;
inline constexpr double kModeSlotX = 380;
inline constexpr double kHiddenPushToTalkSlotX = 608;
// The margin at either end of a row, and the least room between two slots
// of one row (their names stay apart).
inline constexpr double kSlotMargin = 20;
inline constexpr double kMinSlotGap = 10;
inline constexpr double kFirstRowY = 10;
inline constexpr double kSecondRowY = 120;

// Places the option panel's slots across a band of any width. Every slot
// shown stands in one row when they all fit, at equal distances between the
// band's margins; otherwise the message kinds make the first row and the
// actions the second, on six columns spread the same way, each action in the
// column the screen's modes put it in (read from the x they give it in the
// 768-point band).
//
// Threads: main thread only. Ownership: kept by the screen; the slots it is
// given belong to the screen's view tree and must outlive the next place().
class OptionSlotLayout {
 public:
  // Places the slots shown and returns the panel's height for them (one row
  // or two). Hidden slots are left where they are.
  double place(const std::vector<platform::ui::View*>& kinds, const std::vector<platform::ui::View*>& actions,
               double bandWidth);
  // Forgets the slots (their view tree was dropped).
  void forget() { placed_.clear(); }

 private:
  struct Placed {
    platform::ui::Rect frame;  // where place() last put the slot
    int column = 0;
  };
  std::map<const platform::ui::View*, Placed> placed_;
};

// Adds "ChatView" to the interface registry once.
void registerInterface();

}  // namespace chatui
