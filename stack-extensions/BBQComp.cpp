/*
 * Packs a message into a marked bzip2 frame and unpacks it again, working only in the caller's
 * buffers and reporting failures as -1.
 */
#include "stack-extensions/BBQComp.h"

#include <bzlib.h>
#include <climits>
#include <cstring>

bool tsip_bbqcomp_is_compartment(std::string_view id) {
  static const char kId[] = "sigbbq";
  // sizeof counts the closing zero, so the id must be exactly 6 characters.
  if (id.size() != sizeof kId - 1) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kId[i]) return false;
  }
  return true;
}

int tsip_bbqcomp_compress(const void* data, size_t size, void* out, size_t capacity) {
  if (!data || !out || capacity < 4 || size > UINT_MAX || capacity > UINT_MAX) return -1;
  auto* frame = static_cast<unsigned char*>(out);
  // bzip2 reads this as the room available and overwrites it with the bytes written. A capacity of
  // 10000 leaves 9996 for the stream after the marker.
  unsigned int length = static_cast<unsigned int>(capacity - 4);
  int result =
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(frame + 4), &length, static_cast<char*>(const_cast<void*>(data)),
                               static_cast<unsigned int>(size), 9, 0, 0);
  if (result != BZ_OK) return -1;
  frame[0] = 0x8D;
  frame[1] = frame[2] = frame[3] = 0x00;
  return static_cast<int>(length + 4);
}

int tsip_bbqcomp_decompress(const void* data, size_t size, void* out, size_t capacity) {
  if (!data || !out || size < 4 || size > UINT_MAX || capacity > UINT_MAX) return -1;
  const auto* frame = static_cast<const unsigned char*>(data);
  // Only the bits of 0x8D are compared, so a first byte of 0xAF passes too; the other three marker
  // bytes are skipped unread.
  if ((frame[0] & 0x8D) != 0x8D) return -1;
  unsigned int length = static_cast<unsigned int>(capacity);
  int result = BZ2_bzBuffToBuffDecompress(static_cast<char*>(out), &length,
                                          reinterpret_cast<char*>(const_cast<unsigned char*>(frame + 4)),
                                          static_cast<unsigned int>(size - 4), 0, 0);
  if (result != BZ_OK) return -1;
  return static_cast<int>(length);
}
