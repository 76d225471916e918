// What a PDF's bytes say without reading its structure: the picture sides
// they write, the objects they hold and the references they make, read for
// a file qpdf found damaged; and zlib undoing a compressed stream.
#include "whiteboard/PdfPagesBytes.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace wbpdf::detail {

namespace {

bool pdfSpace(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool pdfDelimiter(char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }
bool digit(char c) { return c >= '0' && c <= '9'; }
int hexDigit(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Past spaces and comments, which a PDF reader skips between a key and its value.
size_t skipBlank(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (pdfSpace(s[i])) {
      ++i;
    } else if (s[i] == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else {
      break;
    }
  }
  return i;
}

// The number at `i` and the index after it. Its size only: a negative side
// is no picture, and signs are where a damaged file could hide one.
std::optional<double> numberAt(std::string_view s, size_t& i) {
  size_t j = i;
  while (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  double value = 0;
  bool any = false;
  for (; j < s.size() && digit(s[j]); ++j, any = true) value = value * 10 + (s[j] - '0');
  if (j < s.size() && s[j] == '.')
    for (double scale = 0.1; ++j < s.size() && digit(s[j]); scale /= 10, any = true) value += (s[j] - '0') * scale;
  if (!any) return std::nullopt;
  i = j;
  return value;
}

// Whether "generation R" follows the number that ends at `i`.
bool referenceAt(std::string_view s, size_t i) {
  size_t j = skipBlank(s, i);
  if (j == i) return false;
  size_t k = j;
  while (k < s.size() && digit(s[k])) ++k;
  if (k == j) return false;
  k = skipBlank(s, k);
  return k < s.size() && s[k] == 'R' && (k + 1 == s.size() || pdfSpace(s[k + 1]) || pdfDelimiter(s[k + 1]));
}

// The objects a file holds, found in its bytes, in file order: poppler
// repairs a broken cross-reference table from these.
std::vector<Header> objectHeaders(std::string_view s) {
  std::vector<Header> out;
  for (size_t at = s.find("obj"); at != std::string_view::npos; at = s.find("obj", at + 3)) {
    if (at + 3 < s.size() && !pdfSpace(s[at + 3]) && !pdfDelimiter(s[at + 3])) continue;
    size_t i = at;
    auto number = [&](size_t& end) -> std::optional<int> {
      size_t start = end;
      while (start > 0 && digit(s[start - 1])) --start;
      if (start == end || end - start > 9) return std::nullopt;
      const int n = std::atoi(std::string(s.substr(start, end - start)).c_str());
      end = start;
      return n;
    };
    while (i > 0 && pdfSpace(s[i - 1])) --i;
    std::optional<int> generation = number(i);
    if (!generation || i == 0 || !pdfSpace(s[i - 1])) continue;
    while (i > 0 && pdfSpace(s[i - 1])) --i;
    std::optional<int> id = number(i);
    if (!id || *id == 0) continue;  // what comes before it does not matter: poppler finds "endobj12 0 obj" too
    out.push_back({*id, *generation, i});
    if (out.size() > kMaxCheckedObjects) break;
  }
  return out;
}

// All content decompressed from a damaged file's streams, found without its
// structure, to find the pictures written into it.
constexpr size_t kMaxDamagedContentBytes = size_t(128) << 20;

}  // namespace

void Sides::scan(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const void* slash = std::memchr(s.data() + i, '/', s.size() - i);
    if (!slash) break;
    i = size_t(static_cast<const char*>(slash) - s.data()) + 1;
    // The name, #xx escapes undone; only a short one can be a side.
    char name[8];
    size_t length = 0;
    bool tooLong = false;
    while (i < s.size() && !pdfSpace(s[i]) && !pdfDelimiter(s[i])) {
      char c = s[i++];
      if (c == '#' && i + 1 < s.size() && hexDigit(s[i]) >= 0 && hexDigit(s[i + 1]) >= 0) {
        c = char(hexDigit(s[i]) * 16 + hexDigit(s[i + 1]));
        i += 2;
      }
      if (length < sizeof name)
        name[length++] = c;
      else
        tooLong = true;
    }
    const std::string_view key(name, length);
    const bool width = key == "Width" || key == "W", height = key == "Height" || key == "H";
    if (tooLong || (!width && !height)) continue;
    size_t at = skipBlank(s, i);
    std::optional<double> side = numberAt(s, at);
    if (!side) continue;
    i = at;
    if (referenceAt(s, at)) {
      unknown_ = true;
    } else if (width) {
      widest_ = std::max(widest_, *side);
      widths_ += *side;
    } else {
      tallest_ = std::max(tallest_, *side);
      heights_ += *side;
    }
  }
}

bool inflateInto(const unsigned char* in, size_t size, size_t room, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  constexpr size_t kChunk = 64 * 1024;
  auto chunk = std::make_unique<unsigned char[]>(kChunk);
  z.next_in = const_cast<unsigned char*>(in);
  size_t left = size;
  bool fits = true;
  for (int status = Z_OK; status == Z_OK;) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(left, UINT_MAX));
      left -= z.avail_in;
    }
    z.next_out = chunk.get();
    z.avail_out = kChunk;
    status = inflate(&z, Z_NO_FLUSH);
    const size_t made = kChunk - z.avail_out;
    if (made > room - std::min(room, out.size())) {
      fits = false;
      break;
    }
    out.append(reinterpret_cast<const char*>(chunk.get()), made);
    if (made == 0 && z.avail_in == 0 && left == 0) break;  // a stream cut short
  }
  inflateEnd(&z);
  return fits;
}

double namedPixels(std::optional<std::string_view> bytes) {
  if (!bytes) return std::numeric_limits<double>::infinity();
  const std::string_view s = *bytes;
  Sides all;
  all.scan(s);
  size_t room = kMaxDamagedContentBytes;
  for (size_t at = s.find("stream"); at != std::string_view::npos; at = s.find("stream", at + 6)) {
    if (at >= 3 && s.substr(at - 3, 3) == "end") continue;
    size_t start = at + 6;
    if (start < s.size() && s[start] == '\r') ++start;
    if (start < s.size() && s[start] == '\n') ++start;
    const size_t end = std::min(s.find("endstream", start), s.size());
    std::string content;
    const bool fits = inflateInto(reinterpret_cast<const unsigned char*>(s.data() + start), end - start, room, content);
    if (!fits) return std::numeric_limits<double>::infinity();
    room -= content.size();
    all.scan(content);
  }
  return all.bound();
}

Named named(std::optional<std::string_view> bytes) {
  Named out;
  if (!bytes) {
    out.whole = false;
    return out;
  }
  out.objects = objectHeaders(*bytes);
  out.whole = out.objects.size() <= kMaxCheckedObjects;
  std::vector<int> ids;
  for (const auto& object : out.objects) ids.push_back(object.id);
  std::sort(ids.begin(), ids.end());
  const size_t root = bytes->find("/Root");
  out.ambiguous = std::adjacent_find(ids.begin(), ids.end()) != ids.end() ||
                  bytes->find("/ObjStm") != std::string_view::npos ||
                  (root != std::string_view::npos && bytes->find("/Root", root + 1) != std::string_view::npos);
  return out;
}

void References::scan(std::string_view piece, bool last) {
  // What is left of the previous piece first: a reference can straddle two.
  std::string_view s = piece;
  if (!carry_.empty()) {
    carry_.append(piece);  // into the room of the previous pieces
    s = carry_;
  }
  const size_t end = last ? s.size() : s.size() - std::min(s.size(), size_t(1));
  for (size_t at = from_; at < end;) {
    const void* r = std::memchr(s.data() + at, 'R', end - at);
    if (!r) break;
    at = size_t(static_cast<const char*>(r) - s.data());
    reference(s, at);
    ++at;
  }
  // Enough of the end kept to look back from an "R" in the next piece.
  constexpr size_t kKept = 256;
  const size_t keep = std::min(s.size(), kKept);
  from_ = keep - (s.size() - end);
  atStart_ = atStart_ && s.size() == keep;
  if (carry_.empty())
    carry_.assign(s.substr(s.size() - keep));
  else
    carry_.erase(0, carry_.size() - keep);
}

void References::reference(std::string_view s, size_t at) {
  if (at + 1 < s.size() && !pdfSpace(s[at + 1]) && !pdfDelimiter(s[at + 1])) return;
  size_t i = at;
  int numbers[2] = {0, 0};
  for (int& number : numbers) {
    const size_t spaces = i;
    bool newLine = false;
    for (; i > 0 && pdfSpace(s[i - 1]); --i) newLine = newLine || s[i - 1] == '\n' || s[i - 1] == '\r';
    // A comment can stand between the parts of a reference ("9 0 %...\nR");
    // one ending a line in the way is not taken apart.
    if (newLine) {
      size_t line = i;
      while (line > 0 && s[line - 1] != '\n' && s[line - 1] != '\r') --line;
      if ((line == 0 && !atStart_) || s.substr(line, i - line).find('%') != std::string_view::npos) {
        unsure_ = true;
        return;
      }
    }
    const size_t digits = i;
    while (i > 0 && digit(s[i - 1]) && digits - i <= 9) --i;
    if (i == 0 && !atStart_) {  // ran into the start of what is kept
      unsure_ = true;
      return;
    }
    if (spaces == digits || digits == i || digits - i > 9) return;
    number = std::atoi(std::string(s.substr(i, digits - i)).c_str());
  }
  if (i > 0 && !pdfSpace(s[i - 1]) && !pdfDelimiter(s[i - 1])) return;
  if (found_.size() <= kMaxCheckedObjects) found_.insert({numbers[1], numbers[0]});
}

}  // namespace wbpdf::detail
