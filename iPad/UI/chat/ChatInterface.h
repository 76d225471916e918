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

// Adds "ChatView" to the interface registry once.
void registerInterface();

}  // namespace chatui
