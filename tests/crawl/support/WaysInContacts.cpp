#include "tests/crawl/support/WaysInContacts.h"

#include <filesystem>

#include "platform/qr/QRCode.h"
#include "platform/ui/Renderer.h"
#include "tests/crawl/support/WaysIn.h"

namespace crawl {

namespace {

using journey::Match;
using journey::Person;
using journey::Shown;

const std::string kContactsList = "Contacts' list";
const std::string kPhoneContact = "Add a phone contact";
const std::string kTulvexFriend = "Add a Tulvex friend";
const std::string kQRCodePicture = "A QR code picture";
const std::string kMyQRCode = "My QR code";

// Plain text, not an add-me code nor an address: the scanner shows it on
// its content page, with no lookup and no network.
constexpr const char* kCodeText = "Meet at the lobby, 10:30";

// The Contacts tab at its first screen, out of the tick mode, on the
// segment `index` (0 Favorites, 1 Tulvex, 2 All).
void contactsAt(Person& p, int index) {
  tabAtFirst(p, "Contacts", Match::kindOf("SegmentedControl"));
  // Select's tick mode turns it into Cancel, and turns List and the
  // segments' + menus off.
  if (still(p).find(Match::button("Cancel"))) p.tap(Match::button("Cancel"));
  Shown segments = p.waitFor(Match::kindOf("SegmentedControl"));
  p.tapAt(segments.x + segments.width * (2 * index + 1) / 6, segments.middleY());
}

// The Tulvex segment's + menu, and its item `item` chosen.
void tulvexAddMenu(Person& p, const std::string& item) {
  contactsAt(p, 1);
  p.tap(Match::button("+"));
  p.tap(Match::label(item));
}

}  // namespace

std::vector<std::string> contactWaysIn() {
  return {kContactsList, kPhoneContact, kTulvexFriend, kQRCodePicture, kMyQRCode};
}

bool enterContacts(Person& p, const std::string& entry) {
  if (entry == kContactsList) {
    contactsAt(p, 1);
    p.tap(Match::button("List"));
    p.waitFor(Match::containing("screen=ContactsViewController"));
  } else if (entry == kPhoneContact) {
    contactsAt(p, 2);
    p.tap(Match::button("+"));
    // To the screen itself: the sheet is an alert, which the crawl takes
    // after every screen.
    p.tap(Match::button("Add Phone Contact"));
    p.waitFor(Match::containing("screen=NewPersonViewController"));
  } else if (entry == kTulvexFriend) {
    tulvexAddMenu(p, "Add Tulvex Friend");
    p.waitFor(Match::containing("screen=AddContactViewController"));
  } else if (entry == kQRCodePicture) {
    tulvexAddMenu(p, "Scan QR Code");
    p.tap(Match::button("Read a Picture File..."));
    p.waitFor(Match::containing("screen=FileChooserController"));
  } else if (entry == kMyQRCode) {
    tabAtFirst(p, "Settings", Match::containing("screen=SettingView"));
    p.tap(Match::text("My Profile"));
    p.tap(Match::text("My QR Code"));
    p.waitFor(Match::containing("screen=QRCodeGenerator"));
  } else {
    return false;
  }
  return true;
}

void lendQRCodePicture(Person::Options& options, const std::string& folder) {
  std::filesystem::create_directories(folder);
  if (auto code = platform::qr::writeQRCode(kCodeText, 480))
    platform::ui::writePng(*code, std::filesystem::path(folder) / "lobby-note.png");
  options.environment.push_back("XDG_PICTURES_DIR=" + folder);
}

}  // namespace crawl
