// The program's additions to the INVITE dialog that are pure signalling:
// the Allow header of its answers, the answer to a peer's INFO (key-frame
// requests), and the Reason headers of a hang-up and of the peer's BYE.
// The dialog reaches them through InviteDialogPolicy, installed as the
// stack's dialog policy; they hold no state and may be called from any
// thread.
// Ownership: InviteDialogPolicy is made by the installer and held (shared) by
// the stack's dialog-policy slot for the process; Reason is a value type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stack/sip/DialogPolicy.h"

namespace invite_ext {

// Allow of the dialog's responses to INVITE and UPDATE.
inline constexpr const char* kAllow = "ACK,BYE,CANCEL,INVITE,MESSAGE,NOTIFY,OPTIONS,PRACK,REFER,UPDATE,INFO,SUBSCRIBE";
// Body type of the RFC 5168 key-frame request.
inline constexpr const char* kMediaControlType = "application/media_control+xml";

// A Reason header of the form "SIP;cause=N;text=T": the cause and the text
// (quotes kept). Anything else (other protocol, not three parts) is nullopt.
struct Reason {
  int cause = 0;
  std::string text;
};
std::optional<Reason> parseReason(std::string_view value);

// The last error of an application hang-up whose headers are `headers`:
// the text and cause of the last valid Reason with a cause other than 0.
std::optional<Reason> hangupError(const std::vector<std::pair<std::string, std::string>>& headers);

// The phrase a call ends with when the peer's BYE carries the Reason
// header values `reasons` (the code is always 903).
std::string peerByePhrase(const std::vector<std::string>& reasons);

// The answer to an in-dialog INFO of content type `contentType`: 200 for a
// key-frame request (the caller then forces a key frame), else 415.
int infoAnswer(std::string_view contentType);

// The functions above as the stack's dialog policy.
class InviteDialogPolicy : public stack::DialogPolicy {
 public:
  std::string allow() const override { return kAllow; }
  std::string keyFrameRequestType() const override { return kMediaControlType; }
  std::optional<Error> hangupError(const Headers& headers) const override;
  std::string peerByePhrase(const std::vector<std::string>& reasons) const override {
    return invite_ext::peerByePhrase(reasons);
  }
  int infoAnswer(std::string_view contentType) const override { return invite_ext::infoAnswer(contentType); }
};

}  // namespace invite_ext
