#include "engine/services/impl/NgnJson.h"

#include <algorithm>

#include "platform/Log.h"

namespace NgnJson {

namespace {

// How deeply arrays and objects nest in `text` (strings skipped), counting
// no further than `stopAt`. Meaningful for well-formed text only: malformed
// text is refused by the parser anyway.
int nestingDepth(std::string_view text, int stopAt) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest >= stopAt) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

nlohmann::json parse(std::string_view text, std::string* error) { return parse(text, nullptr, error); }

nlohmann::json parse(std::string_view text, const nlohmann::json::parser_callback_t& keep, std::string* error) {
  auto refuse = [&](std::string why, bool log) {
    if (log) platform::log::line("JSON refused: " + why);
    if (error) *error = std::move(why);
    return nlohmann::json(nlohmann::json::value_t::discarded);
  };
  if (text.size() > kMaxBytes) {
    return refuse(std::to_string(text.size()) + " bytes, over the limit of " + std::to_string(kMaxBytes), true);
  }
  // Checked before parsing, so a hostile text never builds a deep tree at all.
  if (nestingDepth(text, kMaxDepth + 1) > kMaxDepth) {
    return refuse(
        "nested deeper than " + std::to_string(kMaxDepth) + " levels (" + std::to_string(text.size()) + " bytes)",
        true);
  }
  auto value = nlohmann::json::parse(text.begin(), text.end(), keep, false);
  if (value.is_discarded()) return refuse("malformed", false);
  if (error) error->clear();
  return value;
}

}  // namespace NgnJson
