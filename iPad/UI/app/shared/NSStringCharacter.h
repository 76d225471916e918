// Two string tests of the contact and meeting lists.
//
// Threads: any thread; no state.
#pragma once

#include <string>
#include <vector>

class NSStringCharacter {
 public:
  // Whether the first character, upper-cased, is one of the 27 letters of
  // NSArrayAlphabet::spanishAlphabet; false for an empty string.
  static bool isLetter(const std::string& s);
  // Whether the array holds an entry equal to `s` (case-sensitive).
  static bool isRecordInArray(const std::string& s, const std::vector<std::string>& array);
};
