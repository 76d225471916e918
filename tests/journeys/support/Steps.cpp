#include "tests/journeys/support/Steps.h"

namespace journey {

void openCard(Person& p, const std::string& name) {
  p.tapTab("Contacts");
  // The tab keeps the screen it showed last: back to the list first.
  for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
    p.tap(Match::containing("title=\"< "));
  p.tap(Match::label("Tulvex   (3)"));
  p.tap(Match::label(name));
  p.waitFor(Match::button("Message"));
}

void openChat(Person& p, const std::string& name) {
  openCard(p, name);
  p.tap(Match::button("Message"));
  p.waitFor(Match::containing("text=\"" + name + " ("));
}

void answer(Person& callee) {
  callee.tap(Match::button("Accept"), 30s);
  waitCallState(callee, "In Call");
}

void waitCallState(Person& p, const std::string& state) { p.waitFor(Match::label(state).evenCovered(), 30s); }

}  // namespace journey
