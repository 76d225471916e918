// The screen classes the program can construct, found in its sources: every
// class that derives, directly or through others, from the screen layer's
// ViewController, and that some source of the program (not a test) makes
// (make_shared, make, new). A class only ever a base of others is no screen
// of its own. Read afresh at each crawl, so a new screen counts at once.
// Test thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace crawl {

struct ScreenClass {
  std::string name;    // "ChatViewController"
  std::string header;  // where it is declared, from the source root
};

// The classes under `sourceRoot` in the program's folders, by name.
std::map<std::string, ScreenClass> screenClasses(const std::string& sourceRoot);

}  // namespace crawl
