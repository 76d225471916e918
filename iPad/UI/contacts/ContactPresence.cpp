/*
 * Works out what a contact's row shows: presence value, icon file, name, avatar and direction-safe
 * text. The functions keep no state and fall back to a default when data is absent.
 */
#include "iPad/UI/contacts/ContactPresence.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/addressbook/AddressBook.h"

namespace contacts {

// Looked up by the main phone number; a missing number, service or record gives 0, which
// presenceIconName shows as invisible.
int presenceStatusOf(const NgnContact& contact) {
  auto number = contact.getMainPhoneNumber();
  if (!number) return 0;
  auto* engine = NgnEngine::getInstance();
  auto* presence = engine ? engine->getPresenceService() : nullptr;
  auto p = presence ? presence->getPresence(number->number()) : nullptr;
  return p ? int(p->presenceStatus()) : 0;
}

std::string presenceIconName(int status) {
  switch (status) {
    case 1: return "contact_status_online.png";
    case 2:
    case 5: return "contact_status_busy.png";
    case 3:
    case 4: return "contact_status_away.png";
    case 8: return "contact_status_idle.png";
    default: return "contact_status_invisible.png";
  }
}

// Decodes UTF-8 up to the first letter. If that is right-to-left, the text is wrapped in
// left-to-right marks; digits and punctuation are skipped, and other text returns unchanged.
std::string leftToRight(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    // Bytes D7 90 give (0x17 << 6) | 0x10 = 0x5D0, a right-to-left letter. The size check stops at
    // a sequence cut short.
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    const bool rightToLeft = (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
                             (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
                             (cp >= 0x1E800 && cp <= 0x1EFFF);
    if (rightToLeft) return "\u200E" + text + "\u200E";
    const bool letter = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                        (cp >= 0x00C0 && cp != 0x00D7 && cp != 0x00F7 && !(cp >= 0x2000 && cp <= 0x2BFF) &&
                         !(cp >= 0x3000 && cp <= 0x303F));
    if (letter) return text;
  }
  return text;
}

// Builds a name only when the display name is empty and both parts exist; one part alone gives an
// empty result.
std::string rowName(const NgnContact& contact) {
  std::string name = contact.displayName().value_or("");
  std::string first = contact.firstName().value_or(""), last = contact.lastName().value_or("");
  if (name.empty() && !first.empty() && !last.empty())
    name = platform::addressbook::AddressBook::compositeNameFormatLastFirst() ? last + " " + first
                                                                             : first + " " + last;
  return name;
}

// Accepts null. A file that yields no image also ends at the placeholder.
platform::ui::ImagePtr avatarImage(const NgnContact* contact) {
  std::string file = contact ? contact->getLocalAvatarFile() : std::string();
  platform::ui::ImagePtr picture = file.empty() ? nullptr : platform::ui::Image::fromFile(file);
  return picture ? picture : platform::ui::Image::named("noavatar_icon_48.png");
}

}  // namespace contacts
