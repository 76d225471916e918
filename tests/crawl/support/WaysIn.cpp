/*
 * Takes a tab back to its first screen in bounded steps, each judged on a settled screen.
 */
#include "tests/crawl/support/WaysIn.h"

namespace crawl {

journey::Screen still(journey::Person& p) {
  return p.waitUntil("a still screen", [](const journey::Screen&) { return true; });
}

void tabAtFirst(journey::Person& p, const std::string& tab, const journey::Match& mark) {
  const journey::Match back = journey::Match::containing("title=\"< ");
  p.tapTab(tab);
  if (!still(p).find(mark)) p.tapTab(tab);
  // Returns even when `mark` never showed, so the caller's next wait has to notice.
  for (int i = 0; i < 3 && !still(p).find(mark) && still(p).find(back); ++i) p.tap(back);
}

}  // namespace crawl
