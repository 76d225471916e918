// JSON from the network (web-service replies, chat bodies) parsed with a
// size and a nesting limit. Everything that reads such a value afterwards
// (conversion to platform values, dumping, logging) recurses once per level,
// so the nesting limit is what keeps those walks bounded.
//
// Threads: any thread; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace NgnJson {

constexpr size_t kMaxBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 128;

// The parsed value; a discarded value (`is_discarded()`) for malformed text
// and for text over the limits. `error`, when given, says why; a refusal for
// the limits is also logged once. Never throws.
nlohmann::json parse(std::string_view text, std::string* error = nullptr);
// The same, with nlohmann's parser callback deciding what is kept: a value
// it refuses is dropped as soon as it has been read.
nlohmann::json parse(std::string_view text, const nlohmann::json::parser_callback_t& keep,
                     std::string* error = nullptr);

}  // namespace NgnJson
