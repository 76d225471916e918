/*
 * Reads SIP Reason headers and turns them into the error or phrase a call ends with, and picks the
 * status code that answers an INFO. parseReason does the parsing for both hang-up directions, and
 * the policy class forwards to these free functions.
 */
#include "stack-extensions/InviteExtensions.h"

#include <cstdlib>
#include <strings.h>

namespace invite_ext {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view valueOf(std::string_view pair) {
  size_t eq = pair.find('=');
  return eq == std::string_view::npos ? std::string_view() : trim(pair.substr(eq + 1));
}

}  // namespace

// Parts are taken by position and their names are not checked. "SIP;cause=486;text=Busy" gives
// cause 486 and text Busy; a semicolon inside the text makes a fourth part and the value is
// refused.
std::optional<Reason> parseReason(std::string_view value) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t semi = value.find(';');
    parts.push_back(trim(value.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  if (parts.size() != 3 || !equalsIgnoreCase(parts[0], "SIP")) return std::nullopt;
  // Copied because strtol needs a terminated string; a cause that is not a number becomes 0.
  std::string cause(valueOf(parts[1]));
  Reason reason;
  reason.cause = static_cast<int>(std::strtol(cause.c_str(), nullptr, 10));
  reason.text = std::string(valueOf(parts[2]));
  return reason;
}

std::optional<Reason> hangupError(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::optional<Reason> error;
  for (const auto& [name, value] : headers) {
    if (!equalsIgnoreCase(name, "Reason")) continue;
    std::optional<Reason> reason = parseReason(value);
    if (reason && reason->cause != 0) error = reason;
  }
  return error;
}

std::string peerByePhrase(const std::vector<std::string>& reasons) {
  std::optional<std::string> text;
  for (const std::string& value : reasons) {
    // Later valid values replace earlier ones, and unlike in hangupError a cause of 0 counts.
    if (std::optional<Reason> reason = parseReason(value)) text = reason->text;
  }
  if (!text) return "Call Terminated";
  // The quotes belong to the comparison, since parseReason keeps them.
  if (equalsIgnoreCase(*text, "\"Transport error\"")) return "The peer transport error";
  return *text;
}

std::optional<stack::DialogPolicy::Error> InviteDialogPolicy::hangupError(const Headers& headers) const {
  // The namespace is needed: the plain name would find this member function instead.
  std::optional<Reason> reason = invite_ext::hangupError(headers);
  if (!reason) return std::nullopt;
  return Error{reason->cause, reason->text};
}

int infoAnswer(std::string_view contentType) {
  return equalsIgnoreCase(trim(contentType), kMediaControlType) ? 200 : 415;
}

}  // namespace invite_ext
