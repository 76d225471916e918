/*
 * Writes and reads the descriptor in front of VP8 payload data, and reads the picture size from a
 * key frame's header. Sending uses one fixed four-byte descriptor form, while parsing walks the
 * optional fields in wire order, checking the length before each read. The parsed size tells the
 * caller where the VP8 data begins.
 */
#include "stack/media/video/codecs/Vp8Payload.h"

#include <algorithm>
#include <vector>

namespace media::vp8 {

std::optional<Descriptor> parseDescriptor(const uint8_t* p, size_t size) {
  if (!p || size == 0) return std::nullopt;
  Descriptor d;
  size_t pos = 0;
  const uint8_t first = p[pos++];
  d.nonReference = first & 0x20;
  d.startOfPartition = first & 0x10;
  d.partitionId = first & 0x07;
  if (first & 0x80) {
    if (pos >= size) return std::nullopt;
    const uint8_t x = p[pos++];
    const bool hasI = x & 0x80, hasL = x & 0x40, hasT = x & 0x20, hasK = x & 0x10;
    if (hasI) {
      if (pos >= size) return std::nullopt;
      if (p[pos] & 0x80) {
        if (pos + 1 >= size) return std::nullopt;
        d.longPictureId = true;
        // The high byte comes first, without its length flag: 81 02 gives 0x0102 = 258.
        d.pictureId = static_cast<uint16_t>(((p[pos] & 0x7F) << 8) | p[pos + 1]);
        pos += 2;
      } else {
        d.pictureId = p[pos++] & 0x7F;
      }
    }
    if (hasL) {
      if (pos >= size) return std::nullopt;
      d.tl0PicIdx = p[pos++];
    }
    // T and K share one byte, so it is consumed once when either is set, and the bits of the
    // absent one are ignored.
    if (hasT || hasK) {
      if (pos >= size) return std::nullopt;
      const uint8_t tk = p[pos++];
      if (hasT) {
        d.temporalId = static_cast<uint8_t>(tk >> 6);
        d.layerSync = tk & 0x20;
      }
      if (hasK) d.keyIdx = tk & 0x1F;
    }
  }
  if (pos >= size) return std::nullopt;  // a payload without VP8 data
  d.size = pos;
  return d;
}

size_t packetizeFrame(const uint8_t* frame, size_t size, uint16_t pictureId, bool nonReference, size_t maxPayload,
                      const PayloadSink& sink) {
  constexpr size_t kDescriptor = 4;
  if (!frame || size == 0 || maxPayload <= kDescriptor || !sink) return 0;
  const size_t room = maxPayload - kDescriptor;
  // Equal shares, so the last payload is not a small leftover.
  const size_t count = (size + room - 1) / room;
  // With 2000 bytes and a maxPayload of 900, room is 896, count 3 and share 667: the payloads
  // carry 667, 667 and 666 bytes.
  const size_t share = (size + count - 1) / count;
  // The encoding thread's own buffer, reused from picture to picture.
  thread_local std::vector<uint8_t> packet;
  packet.resize(kDescriptor + share);
  packet[1] = 0x80;  // I: picture id present
  packet[2] = static_cast<uint8_t>(0x80 | ((pictureId >> 8) & 0x7F));
  packet[3] = static_cast<uint8_t>(pictureId & 0xFF);
  size_t sent = 0;
  for (size_t offset = 0; offset < size; offset += share) {
    const size_t n = std::min(share, size - offset);
    packet[0] = static_cast<uint8_t>(0x80 | (nonReference ? 0x20 : 0) | (offset == 0 ? 0x10 : 0));
    std::copy(frame + offset, frame + offset + n, packet.begin() + kDescriptor);
    // The next turn overwrites this buffer, so the sink must be done with the bytes, or have
    // copied them, when it returns.
    sink(packet.data(), kDescriptor + n, offset + n == size);
    ++sent;
  }
  return sent;
}

bool keyFrameSize(const uint8_t* data, size_t size, int* width, int* height) {
  // Ten bytes cover the 3-byte frame tag, the 3-byte start code and two 2-byte sizes.
  if (!data || size < 10 || !isKeyFrameStart(data, size)) return false;
  if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
  // Low byte first; the mask drops the two scaling bits on top: 80 02 gives 640, and so does 80
  // 42.
  if (width) *width = (data[6] | (data[7] << 8)) & 0x3FFF;
  if (height) *height = (data[8] | (data[9] << 8)) & 0x3FFF;
  return true;
}

}  // namespace media::vp8
