// Letter lists for the section indexes of contact lists, and array copies.
//
// Threads: any thread; no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

class NSArrayAlphabet {
 public:
  // "A" to "Z" with "Ñ" between "N" and "O" (27 entries).
  static const std::vector<std::string>& spanishAlphabet();
  // "A" to "Z" (26 entries).
  static const std::vector<std::string>& englishAlphabet();
  // The entries followed by "#" (the index entry for everything else).
  static std::vector<std::string> createList(const std::vector<std::string>& letters);
  // An unchangeable copy of a changeable array; nullopt for one already
  // unchangeable (the caller holds it as it is).
  static std::optional<platform::Array> castToArray(const platform::Array& array, bool isMutable);
  static platform::Array castToMutableArray(const platform::Array& array) { return array; }
};
