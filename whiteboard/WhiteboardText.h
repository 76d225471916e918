// Small text helpers of the whiteboard's wire texts: fields split at ">",
// frames cut at 0x04, the sender of a relayed frame, UTF-8 checks and the
// escaping of values put into JSON or forms.
//
// Threads: any thread (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wbtext {

// The text split at ">" (empty fields kept; a trailing ">" gives a last
// empty field).
std::vector<std::string> fields(std::string_view text);
// The frames of a received text: each runs up to and including a 0x04 byte;
// the rest after the last 0x04 is a frame too.
std::vector<std::string> frames(std::string_view text);
// The sender field (frame field 2), trimmed; none for fewer than 3 fields.
std::optional<std::string> senderOf(std::string_view frame);
// True when `frame` was sent by `user` (exact comparison, both trimmed).
bool isFromUser(std::string_view frame, std::string_view user);
// The frames of `text` not sent by `user`, joined; none when nothing is
// left, when there is no user yet, or when the text has fewer than 3 fields
// (it is then no relayed frame).
std::optional<std::string> framesFromOthers(std::string_view text, std::string_view user);
bool isValidUtf8(std::string_view bytes);
// The value escaped for a JSON string (quotes, backslashes, controls).
std::string jsonEscaped(std::string_view value);
// Non-ASCII characters as \uXXXX escapes (surrogate pairs above FFFF).
std::string asciiEscaped(std::string_view utf8);
// Turns \uXXXX escapes back into UTF-8; none when an escape is malformed.
std::optional<std::string> decodeUnicodeEscapes(std::string_view text);
std::string trimmed(std::string_view s);
// A text for a whiteboard text element as it can travel in a command: ">"
// ends a field there, so each ">" travels as the escape \u003e, which the
// receiving board decodes once the command is split into its fields: the
// text arrives whole and as typed.
std::string withoutFieldSeparator(std::string_view text);

}  // namespace wbtext
