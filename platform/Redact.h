// Keeps secrets out of log text: every log line passes through here before
// it is written.
//
// What counts as a secret: the value of any key whose name ends in
// "password", "passwd", "pwd", "secret" or "token" (any letter case), in the
// forms logs carry: a header ("X-Token: ..."; the rest of the line), a form
// or parameter ("user_secret=...&"), a JSON-like or quoted pair
// ("\"token\":\"...\""), a property-list pair ("<key>...</key><string>");
// the response= of a digest answer (Authorization, Proxy-Authorization)
// on a line that names "Digest"; and a "Bearer" credential. Each value is
// replaced by "***"; the key stays, so the line still says what was there.
//
// Threads: any thread (a pure function).
#pragma once

#include <string>
#include <string_view>

namespace platform::log {

// `text` (one or more lines) with every secret value replaced by "***".
std::string redactSecrets(std::string_view text);

}  // namespace platform::log
