#include "tests/crawl/support/Answerer.h"

#include "tests/journeys/support/Steps.h"

namespace crawl {

namespace {

using journey::Match;
using namespace std::chrono_literals;

// Enough to give each chat screen an answer; more only costs a crawl time.
constexpr int kMostReplies = 2;

}  // namespace

Answerer::Answerer(journey::Person& person, std::string peer) : person_(person), peer_(std::move(peer)) {
  outputSeen_ = person_.output().size();
}

void Answerer::openChat() {
  // The chat stays open between replies: typing goes to its field.
  if (person_.screen().find(Match::containing("text=\"" + peer_ + " (").evenCovered())) return;
  journey::openChat(person_, peer_);
}

void Answerer::greet() {
  openChat();
  person_.tap(Match{"TextView", ""}.at(-1));
  // A waving hand: the crawler's screens draw it, in colour.
  person_.addKey("U1F44B");
  person_.type("Hello from Bob \xF0\x9F\x91\x8B");
  person_.key("Return");
  person_.waitFor(Match{"TextView", "focused text=\"\""});
}

void Answerer::turn() {
  try {
    journey::Screen s = person_.screen();
    if (auto accept = s.find(Match::button("Accept"))) {
      person_.tapAt(accept->middleX(), accept->middleY());
      return;
    }
    std::string out = person_.output();
    size_t message = out.find("message from ", outputSeen_);
    outputSeen_ = out.size();
    if (message == std::string::npos || replies_ >= kMostReplies) return;
    // Not from inside a call: the tabs are under its page.
    auto tabs = s.find(Match::kindOf("TabBar"));
    if (!tabs) return;
    ++replies_;
    openChat();
    person_.tap(Match{"TextView", ""}.at(-1), 5s);
    person_.type("Thanks, got it");
    person_.key("Return");
  } catch (const journey::Stop& stop) {
    // The other side is only there to answer: a step it could not take
    // leaves the crawl as it is.
    std::printf("crawl: the other side could not answer: %.300s\n", stop.what());
  }
}

}  // namespace crawl
