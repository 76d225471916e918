// Cards from anyone: the reader must not fail on them, and a card we write
// for what it read must read back as one card with the same names, numbers
// and addresses (no value can end the card or add a property).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/addressbook/Person.h"

namespace ab = platform::addressbook;

namespace {
bool sameValues(const std::vector<ab::LabeledValue>& a, const std::vector<ab::LabeledValue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].value != b[i].value) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ab::PersonRecord& card : ab::parseVCards(text)) {
    auto again = ab::parseVCards(ab::writeVCard(card));
    if (again.size() != 1) std::abort();
    const ab::PersonRecord& back = again[0];
    if (back.firstName != card.firstName || back.lastName != card.lastName ||
        back.formattedName != card.formattedName || back.organization != card.organization ||
        !sameValues(back.phones, card.phones) || !sameValues(back.emails, card.emails) || back.image != card.image)
      std::abort();
  }
  return 0;
}
