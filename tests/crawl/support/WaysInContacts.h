// Ways in to the contact screens that the Contacts tab reaches only by
// chance: the tab's own state (a segment, the tick mode of Select) decides
// what its buttons open, and a crawl of the tab leaves that state as its
// taps happen to. Each way sets what it needs, as a person would, and
// stops at most one tap before the screens it is for:
//  - "Contacts' list": the List of personal contacts;
//  - "Add a Tulvex friend": the form that adds a colleague by id, from the
//    Tulvex segment's + menu;
//  - "Add a phone contact": the address book's new-person screen, from the
//    All segment's + sheet;
//  - "A QR code picture": the QR scanner's file chooser (there is no camera
//    here), in a pictures folder holding a code with a line of text, which
//    the scanner shows on its content page once chosen;
//  - "My QR code": the profile's code, whose action button opens its action
//    list.
// Test thread only.
#pragma once

#include <string>
#include <vector>

#include "tests/journeys/support/Person.h"

namespace crawl {

std::vector<std::string> contactWaysIn();
// Takes `entry` from the tab bar when it is one of contactWaysIn(); false
// when it is not one of them. Throws journey::Stop when a step fails.
bool enterContacts(journey::Person& p, const std::string& entry);
// A pictures folder of the person's own under `folder`, with a QR code
// picture in it, for the scanner's file chooser to offer.
void lendQRCodePicture(journey::Person::Options& options, const std::string& folder);

}  // namespace crawl
