#include "iPad/UI/contacts/ContactPresence.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/addressbook/AddressBook.h"

namespace contacts {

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

std::string rowName(const NgnContact& contact) {
  std::string name = contact.displayName().value_or("");
  std::string first = contact.firstName().value_or(""), last = contact.lastName().value_or("");
  if (name.empty() && !first.empty() && !last.empty())
    name = platform::addressbook::AddressBook::compositeNameFormatLastFirst() ? last + " " + first
                                                                             : first + " " + last;
  return name;
}

platform::ui::ImagePtr avatarImage(const NgnContact* contact) {
  std::string file = contact ? contact->getLocalAvatarFile() : std::string();
  platform::ui::ImagePtr picture = file.empty() ? nullptr : platform::ui::Image::fromFile(file);
  return picture ? picture : platform::ui::Image::named("noavatar_icon_48.png");
}

std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

}  // namespace contacts
