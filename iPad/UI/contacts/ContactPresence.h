// What the contact lists show of a person: the presence status of its main
// number, the presence icon for a status, the name a row shows and its
// avatar picture.
//
// Threads: any thread (the presence service and the contact lock their own
// state); the pictures are read on the main thread.
#pragma once

#include <memory>
#include <string>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/ui/Image.h"

class NgnContact;

namespace contacts {

// The status of the contact's main number; 0 without number or presence.
int presenceStatusOf(const NgnContact& contact);
// Status 1 online, 2 and 5 busy, 3 and 4 away, 8 idle, anything else
// invisible.
std::string presenceIconName(int status);
// The display name, or "first last" (the address book's order) when that
// is empty and both names exist.
std::string rowName(const NgnContact& contact);
// A name set in a line with more (a count, a number) keeps that line reading
// left to right like the rest of the screen even when it is Arabic or
// Hebrew: invisible left-to-right marks stand on either side of a name whose
// first letter is of those scripts (else the count or the number would show
// on the name's left).
std::string leftToRight(const std::string& text);
// The local avatar, or "noavatar_icon_48.png".
platform::ui::ImagePtr avatarImage(const NgnContact* contact);
// A text looked up in the string table (the text itself when absent).
using ui_text::L;

}  // namespace contacts
