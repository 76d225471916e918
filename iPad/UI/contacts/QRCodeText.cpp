/*
 * Composes the add-me text and sorts a scanned text into add-me, link or plain text, splitting it
 * into lines and add-me lines at ">".
 */
#include "iPad/UI/contacts/QRCodeText.h"

#include <vector>

namespace contacts {

namespace {
// Keeps empty parts: "Friend>" gives "Friend" and "". Even an empty text gives one part, so
// `lines.front()` below exists.
std::vector<std::string> splitAt(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::string addMeCodeText(const std::string& zevriID) { return "Friend>" + zevriID; }

ScannedQRText readScannedQRText(const std::string& text) {
  ScannedQRText out;
  const auto lines = splitAt(text, '\n');
  for (const auto& line : lines) {
    if (!startsWith(line, "Friend")) continue;
    const auto parts = splitAt(line, '>');
    // "Friend>12>x" gives "12"; a bare "Friend" has one part and leaves an earlier identifier in
    // place.
    if (parts.size() >= 2) {
      if (parts[1].empty())
        out.identifier.reset();  // a later empty one still replaces the earlier, as written
      else
        out.identifier = parts[1];
    }
  }
  out.firstLine = lines.front();
  if (startsWith(out.firstLine, "Friend"))
    out.kind = ScannedQRText::Kind::AddMe;
  else if (startsWith(out.firstLine, "http://") || startsWith(out.firstLine, "https://"))
    out.kind = ScannedQRText::Kind::Link;
  else
    out.kind = ScannedQRText::Kind::Text;
  return out;
}

}  // namespace contacts
