// The platform's link detection in text (a text view's data detectors for
// links): the addresses a person would take for links in a message, where
// they start and what opening them opens. Found: any "scheme://..." and
// "scheme:/..." (web addresses and applications' own links alike),
// "mailto:..." and "www...." (opened as http). Punctuation that ends a sentence, and a
// closing bracket the link did not open, stay outside it.
//
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::ui {

struct DetectedLink {
  size_t start = 0;   // bytes into the text
  size_t length = 0;  // bytes
  std::string url;    // what opening it opens ("www.x.org" gives "http://www.x.org")
};

// The links of `text`, in order; none overlap.
std::vector<DetectedLink> detectLinks(const std::string& text);

}  // namespace platform::ui
