// The reply of the version check ("/service/checkversion.php"): lines of
// "name=value" separated by CR LF; "Version" holds the newest version
// packed into one integer (major << 24 | minor << 16 | patch), and
// "DownloadUrl" the page that offers it. Pure functions.
//
// Threads: any (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// "major.minor.patch" packed as the web service packs it; parts missing or
// not numbers count 0.
int32_t packVersion(const std::string& text);

struct VersionReply {
  // "a.b.c" when the reply's version is newer than the installed one, ""
  // when not, none when the reply has no "Version" line.
  std::optional<std::string> newer;
  // The reply's download page; empty when it names none, or one that is
  // not an http or https address (the page is opened as it is, and a
  // link of another scheme could be this application's own).
  std::string downloadUrl;
};

// Reads `text` against the `installed` packed version. A "Version" that is
// not a number within the 32 bits of a packed version reads as 0, never
// newer; the last line of a name counts.
VersionReply readVersionReply(std::string_view text, int32_t installed);

}  // namespace app
