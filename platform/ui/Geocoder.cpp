/*
 * Matches address text against an in-memory list of places and posts the result to the main queue.
 * The list is a function-local static shared by all Geocoder objects, read by lookups and changed
 * by the static edit methods. Both sides of a comparison are folded first, so case and outer
 * spaces do not affect a match.
 */
#include "platform/ui/Geocoder.h"

#include <algorithm>
#include <cctype>

#include "platform/Dispatch.h"

namespace platform::ui {

namespace {

std::vector<Placemark> builtIn() {
  return {{"Hanoi", {21.0285, 105.8542}, 15000},
          {"Ho Chi Minh City", {10.7769, 106.7009}, 20000},
          {"Paris", {48.8566, 2.3522}, 10000},
          {"London", {51.5074, -0.1278}, 20000},
          {"Tokyo", {35.6762, 139.6503}, 25000}};
}

std::vector<Placemark>& table() {
  static std::vector<Placemark> t = builtIn();
  return t;
}

std::string folded(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  // base() gives the position just past the last non-space character, so only the trailing spaces
  // go.
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void Geocoder::geocodeAddressString(const std::string& address, Completion completion) {
  std::string text = folded(address);
  // Exact matches come first: "Paris, France" only contains "paris", so that entry lands in
  // `within`.
  std::vector<Placemark> exact, within;
  if (!text.empty()) {
    for (const Placemark& p : table()) {
      std::string name = folded(p.name);
      if (name == text)
        exact.push_back(p);
      else if (!name.empty() && text.find(name) != std::string::npos)
        within.push_back(p);
    }
  }
  exact.insert(exact.end(), within.begin(), within.end());
  dispatch::mainAsync([completion = std::move(completion), places = std::move(exact)] {
    if (completion) completion(places, places.empty() ? "no result" : "");
  });
}

void Geocoder::addPlace(const Placemark& place) {
  auto& t = table();
  std::string name = folded(place.name);
  // A replaced entry keeps its position, and so its order among results.
  auto it = std::find_if(t.begin(), t.end(), [&](const Placemark& p) { return folded(p.name) == name; });
  if (it != t.end())
    *it = place;
  else
    t.push_back(place);
}

void Geocoder::reset() { table() = builtIn(); }

}  // namespace platform::ui
