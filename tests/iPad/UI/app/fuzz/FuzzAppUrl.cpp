// A link of the application's scheme from any page or application, read as
// the shell reads it. Whatever the bytes: a link is read only when its
// scheme is the application's; a sign-in names a user and a server; no
// part the shell acts on carries a control character or, for the server,
// a character that ends an address's host; the log's form of the link
// never holds its password, nor its line's form, which carries no control
// character and is bounded.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "iPad/UI/app/AppUrl.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "app url: %s\n", what);
  std::abort();
}

bool hasControl(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The password as written in the link ("scheme://user:password@host..."),
// read without the reader's help.
std::string writtenPassword(const std::string& url) {
  const size_t start = url.find("://");
  if (start == std::string::npos) return {};
  const size_t from = start + 3;
  size_t end = url.find_first_of("/?#", from);
  if (end == std::string::npos) end = url.size();
  const std::string authority = url.substr(from, end - from);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return {};
  const size_t sep = authority.find(':');
  if (sep == std::string::npos || sep > at) return {};
  return authority.substr(sep + 1, at - sep - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const auto request = app::readAppUrl(url);
  const size_t colon = url.find(':');
  const bool ours = colon != std::string::npos && lower(url.substr(0, colon)) == "tulvex";
  if (request && !ours) fail("a link of another scheme read");
  if (request) {
    if (request->signIn != (!request->user.empty() && !request->host.empty())) fail("a sign-in without user or server");
    if (!request->signIn && (!request->user.empty() || !request->password.empty())) fail("credentials without a sign-in");
    for (const std::string* part : {&request->user, &request->password, &request->host, &request->peer})
      if (hasControl(*part)) fail("a control character in a part");
    if (request->host.find_first_of("/?#@") != std::string::npos) fail("a server holding an address's delimiter");
  }
  // The log's form holds "***" where the link held a password, and the
  // rest of the link as it was.
  const std::string password = writtenPassword(url);
  const std::string logged = app::urlForLog(url);
  if (!password.empty() && writtenPassword(logged) != "***") fail("a password in the log's form");
  if (logged.size() + password.size() != url.size() + (password.empty() ? 0 : 3)) fail("more changed than the password");
  // A line's form (made from the log's): no byte that acts on a terminal,
  // and bounded.
  const std::string line = app::urlForLine(url);
  if (hasControl(line)) fail("a control character in a line's form");
  if (line.size() > 4 * app::kLinkShownBytes + 40) fail("a line's form too long");
  return 0;
}
