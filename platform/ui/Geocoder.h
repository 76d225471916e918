// The platform's geocoder: turns an address text into places. There is no
// map service here: the answers come from a table of known places (a few
// cities by default; tests and the user's setting add their own). A text
// matches an entry when, trimmed and lower-cased, it equals the entry's
// name or contains it as a whole.
//
// Threads: main thread only; answers arrive on the main queue, never inline.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/LocationManager.h"

namespace platform::ui {

struct Placemark {
  std::string name;
  Coordinate2D center;
  double radius = 0;  // metres of the region the place covers
};

class Geocoder {
 public:
  using Completion = std::function<void(const std::vector<Placemark>& places, const std::string& error)>;

  // Places matching `address`, best first; none with an error text.
  void geocodeAddressString(const std::string& address, Completion completion);

  // The table (process-wide): adds or replaces an entry by name.
  static void addPlace(const Placemark& place);
  // Back to the built-in table.
  static void reset();
};

}  // namespace platform::ui
