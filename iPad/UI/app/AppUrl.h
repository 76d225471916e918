// The application's URL scheme: "tulvex://user:password@host/call?id=..&m=..",
// from other applications and web pages, read into what it asks for. Pure
// functions; the shell acts on the result (iTulvexAppDelegateUrl.cpp).
//
// Threads: any (no state).
#pragma once

#include <optional>
#include <string>

namespace app {

// The parts of "scheme://user:password@host:port/path?query#fragment"; the
// user and password percent-decoded, the port as written (`hasPort` when
// the authority had one), the fragment dropped.
struct UrlParts {
  std::string scheme, user, password, host, port, path, query;
  bool hasPort = false;
};
std::optional<UrlParts> parseUrl(const std::string& url);

// What a link of the scheme asks for.
struct AppUrlRequest {
  // Sign in as `user` with `password` at `host` ("default": the default
  // realm) first; else only call.
  bool signIn = false;
  std::string user, password, host;
  // The server's port the link names (1-65535), 0 when it names none; a
  // link whose port is no port is refused.
  int port = 0;
  // The party to call (the "Peer" form "id=..&m=.."), empty for none.
  std::string peer;
};

// The source of the link given on the command line of the very first
// start: the one link that signs in without asking while signed out (any
// page can hand a running client a link).
inline constexpr char kStartLinkSource[] = "command line";

// The request of `url`; nullopt for a link of another scheme, or one whose
// parts carry control characters, written or percent-encoded (a user id or
// server with a line break or a NUL would reach the SIP messages and the
// settings as it is, a party's escape sequence the alerts and the history).
std::optional<AppUrlRequest> readAppUrl(const std::string& url);

// `url` as the log may keep it: a password in it replaced by "***".
std::string urlForLog(const std::string& url);

// The longest link a line shows whole (bytes).
inline constexpr size_t kLinkShownBytes = 200;
// `url` as a line of the terminal or the log shows it, whoever sent it: its
// password replaced by "***", every control byte written as "\xHH" (an
// escape sequence must not act on the terminal), and cut after
// kLinkShownBytes bytes, with the number of bytes left out.
std::string urlForLine(const std::string& url);

}  // namespace app
