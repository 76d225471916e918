// The texts of our QR codes: the add-me code we write and the rules every
// scanner applies to a scanned text. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace contacts {

// "Friend>%@" with the user's own identifier, one line.
std::string addMeCodeText(const std::string& zevriID);

struct ScannedQRText {
  enum class Kind { AddMe, Link, Text };
  Kind kind = Kind::Text;
  // The first line: the link or the text to show.
  std::string firstLine;
  // The identifier of the last add-me line (any line beginning "Friend"
  // that splits at ">" into two or more parts), exactly as found. Never
  // empty: a line "Friend>" gives none, so nobody looks up "".
  std::optional<std::string> identifier;
};

// Lines are split at "\n" only (a "\r" stays on its line); the kind comes
// from the first line, prefixes compared with their case.
ScannedQRText readScannedQRText(const std::string& text);

}  // namespace contacts
