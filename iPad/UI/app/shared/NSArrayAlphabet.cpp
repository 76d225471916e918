/*
 * Builds each of the two letter lists once, on first use, and hands out references to these shared
 * lists; the other functions work on copies and leave their arguments alone.
 */
#include "iPad/UI/app/shared/NSArrayAlphabet.h"

namespace {

std::vector<std::string> letters(bool withEnye) {
  std::vector<std::string> out;
  for (char c = 'A'; c <= 'Z'; ++c) {
    out.emplace_back(1, c);
    // The entry is "Ñ" in UTF-8, two bytes long, so code using the list must not assume one byte
    // per letter.
    if (c == 'N' && withEnye) out.emplace_back("\xC3\x91");
  }
  return out;
}

}  // namespace

const std::vector<std::string>& NSArrayAlphabet::spanishAlphabet() {
  static const std::vector<std::string> alphabet = letters(true);
  return alphabet;
}

const std::vector<std::string>& NSArrayAlphabet::englishAlphabet() {
  static const std::vector<std::string> alphabet = letters(false);
  return alphabet;
}

std::vector<std::string> NSArrayAlphabet::createList(const std::vector<std::string>& letters) {
  std::vector<std::string> list = letters;
  list.emplace_back("#");
  return list;
}

std::optional<platform::Array> NSArrayAlphabet::castToArray(const platform::Array& array, bool isMutable) {
  if (!isMutable) return std::nullopt;
  return array;
}
