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
