// A blocking HTTP(S) GET for chat media, used when a picture or attachment
// must be on disk at once. Only http and https URLs are fetched (a body
// naming a local file gets nothing); the exchange runs through
// NgnURLConnection with its time-outs and certificate checks.
//
// Threads: any thread; blocks the caller for the whole exchange.
#pragma once

#include <optional>
#include <string>

namespace NgnMediaFetch {

// The body of a 2xx answer, or nullopt (logged once) on any failure.
std::optional<std::string> get(const std::string& url);

}  // namespace NgnMediaFetch
