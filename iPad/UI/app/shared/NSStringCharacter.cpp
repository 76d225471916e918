/*
 * Tests a string's first character against the Spanish alphabet, upper-casing it by hand because
 * that list holds capitals only, and looks strings up in a list.
 */
#include "iPad/UI/app/shared/NSStringCharacter.h"

#include <algorithm>
#include <cctype>

#include "iPad/UI/app/shared/NSArrayAlphabet.h"

bool NSStringCharacter::isLetter(const std::string& s) {
  if (s.empty()) return false;
  std::string first;
  auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) {
    first = std::string(1, char(std::toupper(lead)));
  } else if (s.size() >= 2 && lead == 0xC3) {
    // Latin-1 letters: the lower-case half lies 0x20 above the upper-case one.
    auto second = static_cast<unsigned char>(s[1]);
    // "ñ" is C3 B1 and becomes C3 91, the list's "Ñ". B7 is the division sign, which has no upper
    // case.
    if (second >= 0xA0 && second <= 0xBE && second != 0xB7) second = static_cast<unsigned char>(second - 0x20);
    first = {char(lead), char(second)};
  } else {
    return false;
  }
  const auto& alphabet = NSArrayAlphabet::spanishAlphabet();
  return std::find(alphabet.begin(), alphabet.end(), first) != alphabet.end();
}

bool NSStringCharacter::isRecordInArray(const std::string& s, const std::vector<std::string>& array) {
  return std::find(array.begin(), array.end(), s) != array.end();
}
