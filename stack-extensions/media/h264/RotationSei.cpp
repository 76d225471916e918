/*
 * Builds and reads the SEI NAL unit that carries a picture rotation. The builders nest: degrees
 * become a quarter-turn code, the code goes behind the UUID as the second of two data bytes, and
 * the start-code form only puts four bytes in front. The parser walks the same layout from the
 * front and returns at the first field that is missing or different, so the kind it reports tells
 * how far it got.
 */
#include "stack-extensions/media/h264/RotationSei.h"

#include <algorithm>

namespace media::h264 {

const Uuid kRotationUuid = {0x16, 0xF3, 0x83, 0x5F, 0xF0, 0x14, 0x40, 0x9D,
                            0xB1, 0x91, 0xCA, 0xF1, 0xF4, 0xF2, 0x2B, 0x37};

namespace {
constexpr uint8_t kSeiType = 6;
constexpr uint8_t kUserDataUnregistered = 5;
constexpr uint8_t kRotationRecord = 0x01;
}  // namespace

std::vector<uint8_t> userDataSei(const Uuid& uuid, const uint8_t* data, size_t size) {
  std::vector<uint8_t> sei = {kSeiType, kUserDataUnregistered};
  size_t payload = uuid.size() + (data ? size : 0);
  // A byte below 255 has to end the size, even when it is zero: 18 is coded as 12, 255 as FF 00
  // and 300 as FF 2D (hex).
  for (; payload >= 255; payload -= 255) sei.push_back(0xFF);
  sei.push_back(static_cast<uint8_t>(payload));
  sei.insert(sei.end(), uuid.begin(), uuid.end());
  if (data) sei.insert(sei.end(), data, data + size);
  sei.push_back(0x80);
  return sei;
}

int rotationCode(int degrees) {
  int d = degrees % 360;
  // The remainder keeps the sign of its left operand: -90 stays -90, becomes 270 here and gives
  // code 3.
  if (d < 0) d += 360;
  return d / 90;
}

std::vector<uint8_t> rotationSei(int degrees) {
  const uint8_t data[2] = {kRotationRecord, static_cast<uint8_t>(rotationCode(degrees))};
  return userDataSei(kRotationUuid, data, sizeof data);
}

std::vector<uint8_t> rotationSeiWithStartCode(int degrees) {
  std::vector<uint8_t> out = {0, 0, 0, 1};
  const auto sei = rotationSei(degrees);
  out.insert(out.end(), sei.begin(), sei.end());
  return out;
}

SeiRotation parseRotationSei(const uint8_t* nal, size_t size) {
  SeiRotation r;
  if (!nal || size < 2 || (nal[0] & 0x1F) != kSeiType || nal[1] != kUserDataUnregistered) return r;
  size_t pos = 2;
  while (pos < size && nal[pos] == 0xFF) ++pos;  // payload size continuation bytes
  ++pos;                                         // its last byte
  // When the size bytes run to the end of the unit, pos is already size + 1, so the bound is
  // tested by adding to pos; size - pos would wrap around.
  if (pos + r.uuid.size() > size) {
    r.kind = SeiRotation::kTruncated;
    return r;
  }
  std::copy(nal + pos, nal + pos + r.uuid.size(), r.uuid.begin());
  pos += r.uuid.size();
  if (r.uuid != kRotationUuid) {
    r.kind = SeiRotation::kOtherUuid;
    return r;
  }
  if (pos >= size) {
    r.kind = SeiRotation::kTruncated;
    return r;
  }
  if (nal[pos] != kRotationRecord) {
    r.kind = SeiRotation::kOtherData;
    return r;
  }
  if (pos + 1 >= size) {
    r.kind = SeiRotation::kTruncated;
    return r;
  }
  const uint8_t code = nal[pos + 1];
  if (code > 3) {
    r.kind = SeiRotation::kBadCode;
    return r;
  }
  r.kind = SeiRotation::kRotation;
  r.code = code;
  return r;
}

}  // namespace media::h264
