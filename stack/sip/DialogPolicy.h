// The INVITE dialog's choices a program may change, the third seam of the
// stack beside HeaderRegistry and TransportHook: the Allow header of its
// INVITE and UPDATE requests and answers, the last error a hang-up's Reason
// headers name, the phrase a peer's BYE ends a call with, the answer to an
// in-dialog INFO, and the content type of the key-frame request it sends.
// The defaults are a plain stack's: no Allow header, no error from Reason
// headers, "Call Terminated", 415 to every INFO, RFC 5168 key-frame requests.
//
// Threads: install a policy at start-up, before the first stack runs; the
// dialogs then read it from the signalling threads. Ownership: the registry
// keeps the installed policy for the rest of the process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stack {

class DialogPolicy {
 public:
  // A hang-up's error: the cause and the text (quotes kept).
  struct Error {
    int cause = 0;
    std::string text;
  };
  using Headers = std::vector<std::pair<std::string, std::string>>;

  virtual ~DialogPolicy() = default;

  // Allow of INVITE and UPDATE requests and of answers to them; empty: none.
  virtual std::string allow() const { return {}; }
  // Content type of the key-frame request INFO the media asks for.
  virtual std::string keyFrameRequestType() const { return "application/media_control+xml"; }
  // The error an application hang-up with the headers `headers` records.
  virtual std::optional<Error> hangupError(const Headers& headers) const {
    (void)headers;
    return std::nullopt;
  }
  // The phrase a call ends with when the peer's BYE carries the Reason
  // header values `reasons`.
  virtual std::string peerByePhrase(const std::vector<std::string>& reasons) const {
    (void)reasons;
    return "Call Terminated";
  }
  // The answer to an in-dialog INFO of `contentType`: 200 asks the media
  // for a key frame, anything else is answered 415.
  virtual int infoAnswer(std::string_view contentType) const {
    (void)contentType;
    return 415;
  }

  // Replaces the process's policy (null restores the defaults).
  static void install(std::shared_ptr<const DialogPolicy> policy);
  // The process's policy; never null.
  static std::shared_ptr<const DialogPolicy> current();
};

}  // namespace stack
