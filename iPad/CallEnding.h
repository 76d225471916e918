// How the main job words the end of a call: the code and reason it ended
// with, and who ended it, as the call's invite events showed them. Every
// line carries a code ("603 Decline"; a request of the peer's that ended
// the call by its method: "BYE Call Terminated") and a side ("hung up
// here", "declined by the other side", "lost: no answer from the other
// side").
//
// Threads: the main thread (the invite events' observer).
// Ownership: one per run, kept by the main job.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CallEndings {
 public:
  // Follows invite event `type` (NgnInviteEventType) of call `id` with the
  // code and phrase it was posted with and, on a terminated event, the
  // method of the peer's request that ended the call ("BYE", "CANCEL"; ""
  // for none). On the call's terminated event: the words of its line,
  // "200 Call Terminated, hung up here" say, and the call is forgotten;
  // nullopt for every other event.
  std::optional<std::string> follow(int64_t id, int type, int code, const std::string& phrase,
                                    const std::string& request = {});

  // "200 OK", or the phrase alone for the stack's own codes (9xx; "no
  // answer" without a phrase).
  static std::string reason(int code, const std::string& phrase);

 private:
  struct Seen {
    bool incoming = false;
    bool connected = false;
    bool endedHere = false;  // our hang-up (BYE or CANCEL) began its end
  };
  std::map<int64_t, Seen> calls_;
};
