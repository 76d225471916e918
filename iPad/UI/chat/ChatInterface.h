// The interface "ChatView" of the chat screen: the message table, the footer
// (expand button, message field, send button) and the option panel with its
// slots, each a button and its label in a container view.
//
// Threads: main thread only.
// Ownership: the registry keeps the builder; the views it makes belong to the
// screen's view tree.
#pragma once

namespace chatui {

inline constexpr char kInterfaceName[] = "ChatView";
// Height of the footer and of the option panel.
inline constexpr double kFooterHeight = 60;
inline constexpr double kOptionPanelHeight = 230;
// The panel when its second row shows no slot (an embedded screen hides the
// call, information and push-to-talk slots, and a one-to-one party never
// shows the schedule): the first row with its margins, and no empty band.
inline constexpr double kOptionPanelOneRowHeight = 120;
// The slots stand in a 768-point wide band, the first row's six at these x.
// A single row on a wider screen spreads over the panel's width instead of
// leaving the right third of it empty.
inline constexpr double kSlotBandWidth = 768;
inline constexpr double kSlotWidth = 90;
inline constexpr double kFirstRowSlotX[6] = {20, 134, 248, 380, 494, 608};
// The option panel's second row. The slot a mode shows there (the contact's
// information of a one-to-one party, in the schedule's place, or a room's
// push-to-talk) stands at kModeSlotX; the call slots shown with it stand
// right before it, so no empty column opens between them. The information
// starts in the video call's column, from where a one-to-one party moves it.
inline constexpr double kAudioCallSlotX = 134;
inline constexpr double kVideoCallSlotX = 248;
inline constexpr double kInfoSlotX = 248;
inline constexpr double kModeSlotX = 380;
inline constexpr double kHiddenPushToTalkSlotX = 608;

// Adds "ChatView" to the interface registry once.
void registerInterface();

}  // namespace chatui
