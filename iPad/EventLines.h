// The terminal's lines about what reaches the client while it runs: an
// incoming call and who calls, each call's end and why (a call missed while
// the process was stopped too), a message, who sent
// it and what it is (MessageLine.h). Every run that signs in prints them, on
// the command line's account or the one typed on the login screen.
// A message is said once it is kept (or said refused when the disk had no
// room for it), not before.
//
// Threads: main thread only (the invite and messaging notifications reach
// it there). Ownership: made by a run for its length; it observes from
// construction to destruction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/CallEnding.h"
#include "iPad/MessageLine.h"
#include "platform/RunLoop.h"

class NgnDeliveryConfirmation;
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
  // A received message waiting to be kept before it is said.
  struct Received {
    std::string from;  // the sender's name (or id)
    std::string line;  // what the line says after "message from "
    std::shared_ptr<NgnDeliveryConfirmation> confirmation;
  };
  // The most messages waiting; beyond, the oldest is said as it stands.
  static constexpr size_t kMostWaiting = 200;
  void onInvite(const NgnInviteEventArgs& e);
  // A call whose caller gave up while this process was stopped: it never
  // rang, it is missed all the same.
  void onStaleCallMissed(const NgnInviteEventArgs& e);
  void announce(const Received& r);
  // Looks at the waiting messages every 100 ms while there are any.
  void watchWaiting();
  Planned planned_;
  CallEndings endings_;
  std::vector<Received> waiting_;
  // The last roster said of each meeting: the room server sends it again
  // with every change of a call, mostly unchanged.
  std::map<std::string, std::string> rosters_;
  static constexpr size_t kRostersKept = 32;
  platform::DelayedHandle check_;
};
