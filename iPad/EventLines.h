// The terminal's lines about what reaches the client while it runs: an
// incoming call and who calls, each call's end and why, a message, who sent
// it and what it is (MessageLine.h). Every run that signs in prints them, on
// the command line's account or the one typed on the login screen.
//
// Threads: main thread only (the invite and messaging notifications reach
// it there). Ownership: made by a run for its length; it observes from
// construction to destruction.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "iPad/CallEnding.h"
#include "iPad/MessageLine.h"

class NgnInviteEventArgs;

class EventLines {
 public:
  // The run's own planned call takes its events first: `planned` answers
  // true for an event it took (with the words of the call's end, if this
  // is its terminated event).
  using Planned = std::function<bool(const NgnInviteEventArgs&, const std::optional<std::string>& ending)>;
  explicit EventLines(Planned planned = {});
  ~EventLines();
  EventLines(const EventLines&) = delete;
  EventLines& operator=(const EventLines&) = delete;

  // A message's preview as the line shows it: one line, at most 200 bytes
  // of the body (then "..."), control characters as blanks.
  static std::string preview(std::string text);
  // The directory's names of people and the rooms' names, as the shell has
  // them now.
  static MessageNames names();

 private:
  void onInvite(const NgnInviteEventArgs& e);
  Planned planned_;
  CallEndings endings_;
};
