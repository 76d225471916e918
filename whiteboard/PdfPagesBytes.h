// What a PDF's bytes say without reading its structure, for the picture
// budget (PdfPagesBudget.cpp): the picture sides they write, the objects they
// hold and the references they make, and zlib undoing a compressed stream.
// Internal to whiteboard_pdf.
//
// Threads: any; each object is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wbpdf::detail {

// The file's bytes, read at once into a string of its size (a stream copy
// grows and copies a large file many times over); nothing when it cannot
// be read, or is larger than kMaxHeldFile.
std::optional<std::string> readHeld(const std::filesystem::path& path, std::string* error = nullptr);

// Picture sides as PDF syntax writes them (/Width or /W, /Height or /H, then
// a number), found in bytes without reading the structure around them: the
// pictures written into content (BI /W 640 /H 480 ... ID), and every picture
// a damaged file names. Widths are not paired with their heights, since a
// broken dictionary could part them: the pixels are bounded by the widest
// picture times all heights added up (and the other way round).
class Sides {
 public:
  void scan(std::string_view bytes);
  void add(const Sides& other) {
    widest_ = std::max(widest_, other.widest_);
    tallest_ = std::max(tallest_, other.tallest_);
    widths_ += other.widths_;
    heights_ += other.heights_;
    unknown_ = unknown_ || other.unknown_;
  }
  // Infinite when a side is given by reference, which a plain scan cannot follow.
  double bound() const {
    if (unknown_) return std::numeric_limits<double>::infinity();
    return std::min(widest_ * heights_, widths_ * tallest_);
  }

 private:
  double widest_ = 0, widths_ = 0, tallest_ = 0, heights_ = 0;
  bool unknown_ = false;
};

// `size` bytes decompressed with zlib onto `out`, as long as `out` stays
// within `room` bytes: false past it (nothing after it is looked at). A
// damaged stream gives what came before the damage, as poppler draws it.
bool inflateInto(const unsigned char* in, size_t size, size_t room, std::string& out);

// An object as its header ("12 0 obj") places it in the file's bytes.
struct Header {
  int id = 0, generation = 0;
  size_t at = 0;
};

// The most objects and references a damaged file's bytes are checked for.
constexpr size_t kMaxCheckedObjects = 100000;

// What the file's bytes say, whatever its structure.
struct Named {
  std::vector<Header> objects;
  bool whole = true;  // false for a file too large to scan, or with too many objects to check
  // What could make two repairs of a broken cross-reference table differ:
  // two objects of one number, objects packed in object streams, two roots.
  bool ambiguous = false;

  // The object whose bytes hold `position` (from its header to the next
  // one), 0 for none.
  int objectAt(unsigned long long position) const {
    auto after = std::upper_bound(objects.begin(), objects.end(), position,
                                  [](unsigned long long p, const Header& h) { return p < h.at; });
    return after == objects.begin() ? 0 : std::prev(after)->id;
  }
};

// The pixels of the pictures a damaged file's bytes name, those written into
// its compressed streams too; infinite when there is more than we read.
double namedPixels(std::optional<std::string_view> bytes);

// The objects a file's bytes hold, and what could make its repairs differ;
// not whole when there are none to read.
Named named(std::optional<std::string_view> bytes);

// The references ("12 0 R") a file's bytes make, read a piece at a time:
// every one poppler can follow in a file of plain cross-reference tables,
// whose objects all stand in its bytes, and perhaps a few that are only
// text within strings, comments or streams, or in an object a later one
// of its number replaced.
class References {
 public:
  // The next piece of the file; `last` for its end.
  void scan(std::string_view piece, bool last);
  const std::set<std::pair<int, int>>& found() const { return found_; }
  // Whether they are more than we look up, or one could not be read whole.
  bool unsure() const { return unsure_ || found_.size() > kMaxCheckedObjects; }

 private:
  // The "R" at `at`: a reference when it stands alone after two whole numbers.
  void reference(std::string_view s, size_t at);

  std::string carry_;
  size_t from_ = 0;  // where in the carried bytes the "R"s not yet looked at start
  bool atStart_ = true;
  bool unsure_ = false;
  std::set<std::pair<int, int>> found_;
};

}  // namespace wbpdf::detail
