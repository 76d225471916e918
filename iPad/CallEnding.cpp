#include "iPad/CallEnding.h"

#include "engine/sip/NgnSipTypes.h"

std::string CallEndings::reason(int code, const std::string& phrase) {
  if (code <= 0 || code >= 700) return phrase.empty() ? "no answer" : phrase;
  return std::to_string(code) + " " + phrase;
}

std::optional<std::string> CallEndings::follow(int64_t id, int type, int code, const std::string& phrase) {
  Seen& seen = calls_[id];
  switch (type) {
    case INVITE_EVENT_CONNECTED:
      seen.connected = true;
      return std::nullopt;
    case INVITE_EVENT_TERMINATING:
      // Only our own hang-up goes through terminating: the peer's BYE, an
      // error answer or a time-out end the call at once.
      seen.endedHere = true;
      return std::nullopt;
    case INVITE_EVENT_TERMINATED:
      break;
    default:
      return std::nullopt;
  }
  std::string words = reason(code, phrase);
  if (seen.endedHere) {
    words += seen.connected ? ", hung up here" : ", cancelled here";
  } else if (seen.connected) {
    words += ", hung up by the other side";
  }
  calls_.erase(id);
  return words;
}
