#include "iPad/CallEnding.h"

#include "engine/sip/NgnSipTypes.h"

namespace {

// The text of the Reason a peer's BYE carries when it ended the call for
// hearing nothing from here.
constexpr char kNoAnswerFromHere[] = "No answer from your side";

// A status a SIP answer can have (the stack's own codes are 7xx to 9xx).
bool isAnswer(int code) { return code >= 100 && code < 700; }

// Who ended a call that was never connected, by the error answer it got.
std::string refusal(int code, bool incoming) {
  if (incoming) {
    switch (code) {
      case 603:
        return "declined here";
      // Nobody answered in the ringing time (480), or the caller went away
      // without a CANCEL (the probe of it timed out): a missed call.
      case 480:
        return "missed: not answered here";
      case 408:
      case 410:
      case 477:
        return "missed: the caller is gone";
      default:
        return "refused here";
    }
  }
  switch (code) {
    case 603:
      return "declined by the other side";
    case 486:
    case 600:
      return "busy on the other side";
    case 408:
    case 480:
      return "not answered";
    default:
      return "refused";
  }
}

}  // namespace

std::string CallEndings::reason(int code, const std::string& phrase) {
  if (code <= 0 || code >= 700) return phrase.empty() ? "no answer" : phrase;
  return std::to_string(code) + " " + phrase;
}

std::optional<std::string> CallEndings::follow(int64_t id, int type, int code, const std::string& phrase,
                                               const std::string& request) {
  Seen& seen = calls_[id];
  switch (type) {
    case INVITE_EVENT_INCOMING:
      seen.incoming = true;
      return std::nullopt;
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
  const Seen ended = seen;
  calls_.erase(id);
  // The peer's request: its method stands where an answer's status would.
  if (!request.empty()) {
    std::string words = request + " " + (phrase.empty() ? std::string("(no reason given)") : phrase);
    if (request == "CANCEL") return words + ", cancelled by the other side";
    // The other side gave up on us (this process stopped or starved, its
    // link away): not a hang-up of theirs.
    if (request == "BYE" && phrase.find(kNoAnswerFromHere) != std::string::npos)
      return words + ", dropped by the other side: no answer from here";
    return words + (ended.connected ? ", hung up by the other side" : ", ended by the other side");
  }
  std::string words = reason(code, phrase);
  if (ended.endedHere) return words + (ended.connected ? ", hung up here" : ", cancelled here");
  if (!isAnswer(code)) {
    // The stack gave up on its own (a transport that failed, media that stopped).
    if (ended.connected) return words + ", lost";
    return words + (ended.incoming ? ", not answered here" : ", not connected");
  }
  if (ended.connected) {
    // An answer ended a call that was up: a re-INVITE or refresh the peer
    // no longer answered (408) or no longer knew (481, 410: it had ended
    // the call on its side). Nobody hung up here.
    if (code == 408) return words + ", lost: no answer from the other side";
    if (code == 481 || code == 410) return words + ", lost: the other side no longer had the call";
    return words + ", lost: refused by the other side";
  }
  if (code < 300) return words + ", ended";
  return words + ", " + refusal(code, ended.incoming);
}
