// The main interface file: the main window and the tab bar's screens, in
// the order the shell's tab filter expects (positions 4, 5 and 7, from 0,
// are dropped at start-up, and hold placeholders): Messages, Contacts,
// Recents, Meetings, two placeholders, Dial Pad, a placeholder, Favorites,
// Settings, then the video reports and the social sharing screen (kept, as
// every screen past the eighth). The builder sets the owner's outlets when
// the owner is the shell's delegate.
//
// Threads: main thread only.
#pragma once

namespace app {

// Adds the interface (kMainInterfaceName) to the interface registry,
// replacing one registered before.
void registerMainInterface();

}  // namespace app
