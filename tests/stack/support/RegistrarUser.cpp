/*
 * Sends a SIP request as plain text over a UDP socket and, when the answer is a 407, builds the
 * authenticated repeat by editing that same text. sendAsUser() owns the socket and the deadline
 * and passes the request and the 407 to answerProxyChallenge(), which reads headers with
 * rawHeader() and rewrites them with replacedHeader(). No state is kept between calls.
 */
#include "tests/stack/support/RegistrarUser.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "stack/sip/DigestAuth.h"

namespace stacktest {
namespace {

// The value of the first header `name` (letter case ignored) in `text`.
std::optional<std::string> rawHeader(const std::string& text, const std::string& name) {
  // Without an empty line `end` is npos, so the search runs through the whole text; otherwise the
  // body is left out of it.
  size_t end = text.find("\r\n\r\n");
  size_t at = text.find("\r\n");
  while (at != std::string::npos && at < end) {
    size_t line = at + 2, next = text.find("\r\n", line);
    if (next == std::string::npos) next = text.size();
    size_t colon = text.find(':', line);
    if (colon != std::string::npos && colon < next && colon - line == name.size() &&
        strncasecmp(text.c_str() + line, name.c_str(), name.size()) == 0) {
      size_t value = text.find_first_not_of(' ', colon + 1);
      return text.substr(value, next - value);
    }
    // Each turn starts at the CR LF before a header line, so the start line is never taken for a
    // header.
    at = next == text.size() ? std::string::npos : next;
  }
  return std::nullopt;
}

// `text` with header `name`'s first line replaced by `line` ("" drops it).
std::string replacedHeader(const std::string& text, const std::string& name, const std::string& line) {
  size_t end = text.find("\r\n\r\n");
  size_t at = text.find("\r\n");
  while (at != std::string::npos && at < end) {
    size_t start = at + 2, next = text.find("\r\n", start);
    size_t colon = text.find(':', start);
    if (colon != std::string::npos && colon < next && colon - start == name.size() &&
        strncasecmp(text.c_str() + start, name.c_str(), name.size()) == 0) {
      // The replaced part includes the line's CR LF, so an empty `line` removes the header without
      // leaving an empty line, which would end the headers early.
      return text.substr(0, start) + line + (line.empty() ? "" : "\r\n") + text.substr(next + 2);
    }
    at = next;
  }
  return text;
}

}  // namespace

std::optional<std::string> answerProxyChallenge(const std::string& request, const std::string& challenge,
                                                const std::string& user, const std::string& password) {
  std::optional<std::string> offered = rawHeader(challenge, "Proxy-Authenticate");
  if (!offered) return std::nullopt;
  std::optional<stack::DigestChallenge> parsed = stack::parseDigestChallenge(*offered);
  // The request line is split at its first two spaces: "INVITE sip:bob@host SIP/2.0" gives the
  // method INVITE and the URI sip:bob@host, both of which enter the digest.
  size_t methodEnd = request.find(' '), uriEnd = request.find(' ', methodEnd + 1);
  std::optional<std::string> cseq = rawHeader(request, "CSeq");
  std::optional<std::string> via = rawHeader(request, "Via");
  if (!parsed || methodEnd == std::string::npos || uriEnd == std::string::npos || !cseq || !via) return std::nullopt;
  std::string method = request.substr(0, methodEnd), uri = request.substr(methodEnd + 1, uriEnd - methodEnd - 1);
  std::optional<std::string> answer = stack::digestAnswer(*parsed, method, uri, stack::Credentials{user, password},
                                                          1, stack::randomToken());
  if (!answer) return std::nullopt;
  unsigned long number = std::strtoul(cseq->c_str(), nullptr, 10);
  // "CSeq: 7 INVITE" becomes "CSeq: 8 INVITE"; the method is taken from the request line.
  std::string again = replacedHeader(request, "CSeq", "CSeq: " + std::to_string(number + 1) + " " + method);
  // A new transaction: a new branch (whatever followed the old one stays).
  size_t branch = via->find("branch=");
  std::string newVia = *via;
  if (branch != std::string::npos) {
    size_t valueEnd = newVia.find(';', branch);
    newVia.replace(branch, (valueEnd == std::string::npos ? newVia.size() : valueEnd) - branch,
                   "branch=z9hG4bK" + stack::randomToken());
  }
  again = replacedHeader(again, "Via", "Via: " + newVia);
  // An earlier answer is dropped first, so the new header inserted after the request line does not
  // stand beside a stale one.
  again = replacedHeader(again, "Proxy-Authorization", "");
  size_t firstLineEnd = again.find("\r\n");
  return again.insert(firstLineEnd + 2, "Proxy-Authorization: " + *answer + "\r\n");
}

int sendAsUser(uint16_t registrarPort, const std::string& request, const std::string& user,
               const std::string& password, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(registrarPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto end = std::chrono::steady_clock::now() + wait;
  std::string current = request;
  bool answered = false;
  int status = 0;
  ::sendto(fd, current.data(), current.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  while (status == 0 && std::chrono::steady_clock::now() < end) {
    // recv gives up after 100 ms so that the loop can check the deadline again.
    timeval tv{0, 100 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[8192];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // "SIP/2.0 200 " is already 12 bytes, so nothing this short is a usable response; a timeout's
    // -1 ends up here too.
    if (got <= 12) continue;
    std::string response(buffer, static_cast<size_t>(got));
    if (response.rfind("SIP/2.0 ", 0) != 0) continue;
    int code = std::atoi(response.c_str() + 8);
    // Provisional answers such as 100 do not end the wait.
    if (code < 200) continue;
    std::optional<std::string> again;
    // A second 407, or one that cannot be answered, becomes the result instead of another try.
    if (code == 407 && !answered && !user.empty()) again = answerProxyChallenge(current, response, user, password);
    if (!again) {
      status = code;
      break;
    }
    answered = true;
    current = *again;
    ::sendto(fd, current.data(), current.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  return status;
}

}  // namespace stacktest
