// What the ways in share: a tab brought back to its first screen, as a
// person does who finds the tab where it was left.
// Test thread only.
#pragma once

#include <string>

#include "tests/journeys/support/Person.h"

namespace crawl {

// The screen once nothing moves: what a step left, looked at once (a look
// that waits for what may not come costs each taking of the way).
journey::Screen still(journey::Person& p);

// The tab at its first screen, known by `mark`: the tab keeps the screen it
// showed last (a card, a meeting's guide), and the tab again, or its back
// buttons, take it back to its first.
void tabAtFirst(journey::Person& p, const std::string& tab, const journey::Match& mark);

}  // namespace crawl
