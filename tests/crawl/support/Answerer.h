// The other side of a crawl: a second person at their own client who
// answers every call that rings and writes back to a message, so the
// crawler reaches call, chat and meeting screens as they are with someone
// there. Driven between the crawler's steps (turn()), from the same thread.
// Test thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tests/journeys/support/Person.h"

namespace crawl {

class Answerer {
 public:
  // `peer`: the crawler's person as the directory names them ("Alice Archer").
  Answerer(journey::Person& person, std::string peer);

  // Writes to the peer first, so the crawler finds a chat with bubbles
  // from both sides (one of them with a picture character).
  void greet();
  // One look at the window: answers a ringing call (waiting up to
  // `ringing` for one to show), writes back to the first messages that
  // came since the last look.
  void turn(std::chrono::milliseconds ringing = std::chrono::milliseconds(0));
  // The other side's person, for a way in that needs them to act first.
  journey::Person& person() { return person_; }

 private:
  void openChat();
  journey::Person& person_;
  std::string peer_;
  size_t outputSeen_ = 0;
  int replies_ = 0;
};

}  // namespace crawl
