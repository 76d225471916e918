#include "platform/PropertyListBinary.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform::plist::detail {

namespace {

constexpr size_t kTrailerSize = 32;

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Big-endian unsigned of `width` (1..8) bytes at `at`; the caller checked the range.
uint64_t readUnsigned(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Where an array's, set's or dictionary's references start and how many there are.
struct Container {
  size_t refsAt = 0;
  uint64_t refs = 0;  // keys and values for a dictionary
};

}  // namespace

bool checkBinaryShape(std::string_view bytes, int maxDepth, size_t maxValues, uint64_t maxValueLevels,
                      std::string* error) {
  if (bytes.size() < 8 + kTrailerSize) return fail(error, "binary property list too short");
  const size_t trailer = bytes.size() - kTrailerSize;
  const size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
  const size_t refSize = static_cast<unsigned char>(bytes[trailer + 7]);
  const uint64_t count = readUnsigned(bytes, trailer + 8, 8);
  const uint64_t top = readUnsigned(bytes, trailer + 16, 8);
  const uint64_t tableAt = readUnsigned(bytes, trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
    return fail(error, "binary property list: bad integer sizes in the trailer");
  if (count == 0 || top >= count || tableAt < 8 || tableAt > trailer || count > (trailer - tableAt) / offsetSize)
    return fail(error, "binary property list: object table out of range");

  // Each object's containers, read and range-checked once.
  std::vector<Container> containers(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = readUnsigned(bytes, tableAt + i * offsetSize, offsetSize);
    if (at < 8 || at >= tableAt) return fail(error, "binary property list: object offset out of range");
    auto marker = static_cast<unsigned char>(bytes[at]);
    unsigned type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) continue;  // not a container
    uint64_t n = marker & 0x0F;
    size_t refsAt = at + 1;
    if (n == 0x0F) {  // the count follows as an integer object
      if (refsAt >= tableAt) return fail(error, "binary property list: truncated container");
      auto intMarker = static_cast<unsigned char>(bytes[refsAt]);
      size_t width = size_t{1} << (intMarker & 0x0F);
      if ((intMarker >> 4) != 0x1 || width > 8 || width > tableAt - refsAt - 1)
        return fail(error, "binary property list: bad container size");
      n = readUnsigned(bytes, refsAt + 1, width);
      refsAt += 1 + width;
    }
    uint64_t refs = type == 0xD ? n * 2 : n;
    if (n > tableAt || refs > (tableAt - refsAt) / refSize)
      return fail(error, "binary property list: container runs past the object table");
    containers[i] = {refsAt, refs};
  }

  // Depth-first over the references with an explicit stack; each object's
  // height and expanded size is computed once and reused where it is shared.
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> state(count, kUnseen);
  std::vector<uint32_t> height(count, 0);  // containers on the longest path down, itself included
  std::vector<uint64_t> values(count, 1);  // values it expands to, itself included
  std::vector<uint64_t> levels(count, 0);  // the levels of those values below it, summed
  struct Frame {
    uint64_t object;
    uint64_t nextRef;
  };
  std::vector<Frame> stack{{top, 0}};
  state[top] = kOpen;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Container& c = containers[f.object];
    if (f.nextRef < c.refs) {
      uint64_t child = readUnsigned(bytes, c.refsAt + f.nextRef * refSize, refSize);
      ++f.nextRef;
      if (child >= count) return fail(error, "binary property list: reference out of range");
      if (state[child] == kOpen) return fail(error, "binary property list: reference cycle");
      if (state[child] == kUnseen) {
        if (stack.size() >= static_cast<size_t>(maxDepth) + 1)
          return fail(error, "binary property list nested deeper than " + std::to_string(maxDepth) + " levels");
        state[child] = kOpen;
        stack.push_back({child, 0});  // `f` is not used again in this round
        continue;
      }
      // Already measured: fold it in.
      height[f.object] = std::max(height[f.object], height[child]);
      values[f.object] += values[child];
      if (values[f.object] > maxValues)
        return fail(error, "binary property list expands to more than " + std::to_string(maxValues) + " values");
      levels[f.object] += levels[child] + values[child];  // bounded by the values and depth checks
      continue;
    }
    uint64_t done = f.object;
    if (c.refsAt != 0) height[done] += 1;  // a container counts as a level
    if (height[done] > static_cast<uint32_t>(maxDepth))
      return fail(error, "binary property list nested deeper than " + std::to_string(maxDepth) + " levels");
    state[done] = kDone;
    stack.pop_back();
    if (!stack.empty()) {
      uint64_t parent = stack.back().object;
      height[parent] = std::max(height[parent], height[done]);
      values[parent] += values[done];
      if (values[parent] > maxValues)
        return fail(error, "binary property list expands to more than " + std::to_string(maxValues) + " values");
      levels[parent] += levels[done] + values[done];
    }
  }
  // Checked last, so a list over the other limits is refused for those.
  if (levels[top] > maxValueLevels) {
    return fail(error, "binary property list expands to more than " + std::to_string(maxValueLevels) +
                           " value levels of text");
  }
  return true;
}

}  // namespace platform::plist::detail
