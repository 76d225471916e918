// What one board takes from its members and servers. Every count, size and
// number a peer sends is read as an integer within a range and held to these
// bounds before anything is made for it: one command of 35 bytes once asked
// for two thousand million pages.
//
// Threads: any thread (constants and pure functions).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wb {

// Pages of one document: as many as a shared PDF is read for (the page
// bound of whiteboard/PdfPages.h).
inline constexpr int kMaxPages = 200;
// Documents of one board: as many as one shared PDF may be made of files.
inline constexpr int kMaxDocuments = 64;
// Pictures placed on one page (background pictures aside).
inline constexpr int kMaxPicturesPerPage = 16;
// A picture's frame on the page, in points: each side 1 to this, the origin
// within this of the page's corner.
inline constexpr int kMaxPictureSide = 4096;
// One fetched picture: senders reduce theirs to about 75,000 bytes.
inline constexpr int64_t kMaxPictureBytes = int64_t(4) << 20;

// The decimal integer a field begins with (blanks and a sign before it,
// anything after it ignored, as the server's own reader takes it) when it
// lies within [lo, hi]; nothing for a field without one or outside.
std::optional<int64_t> integerIn(std::string_view field, int64_t lo, int64_t hi);
// A port (1 to 65535) as an invitation or the group service writes it: a
// number whose fraction is dropped ("5555.9" is 5555); nothing for a field
// that is no such number ("1e10", "nan", "70000", "").
std::optional<int> portOf(std::string_view field);
// The page count a peer announces for a document: nothing (logged) when the
// field holds no count; a count past kMaxPages is cut to it (logged).
std::optional<int> pageCountOf(std::string_view field, const std::string& documentId);
// True when a picture's frame lies within the bounds above.
bool pictureFrameFits(int64_t x, int64_t y, int64_t width, int64_t height);

}  // namespace wb
