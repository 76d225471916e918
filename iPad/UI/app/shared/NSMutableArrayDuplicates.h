// Clean-ups of contact lists whose entries carry a "name" (dictionaries):
// reversing, dropping the "null" names and keeping the first entry of each
// name. Each returns a new array and leaves its argument as it was.
//
// Threads: any thread; no state.
#pragma once

#include "platform/Value.h"

class NSMutableArrayDuplicates {
 public:
  static platform::Array reverse(const platform::Array& array);
  // Without the entries whose name contains "null" in any letter case;
  // entries without a name stay.
  static platform::Array removeNullValues(const platform::Array& array);
  // The first entry of each name, names compared after trimming blanks and
  // tabs; the entries without a name count as one name.
  static platform::Array removeDuplicateObjects(const platform::Array& array);
};
