/*
 * Turns H.264 Annex B byte streams into RTP payloads and received payloads back into a byte
 * stream. Outbound, a buffer is split at its start codes into views, and each unit goes to a sink
 * whole or as FU-A fragments. Inbound, each payload is parsed without copying, and the result is
 * appended to an assembler that puts the start codes back. The assembler is the one stateful part:
 * it takes payloads in stream order and is cleared to begin anew.
 */
#include "stack/media/video/codecs/H264Packetizer.h"

#include <algorithm>

namespace media::h264 {

namespace {
// Position of the next 00 00 01 at or after `from`, or `size`.
size_t findStartCode(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 2 < size; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code can end inside this window
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return size;
}
}  // namespace

// The views point into data, so they last no longer than it does. Bytes ahead of the first start
// code form a unit too, so a buffer with no start code comes back as one unit.
std::vector<NalView> splitAnnexB(const uint8_t* data, size_t size) {
  std::vector<NalView> units;
  if (!data || size == 0) return units;
  size_t unitStart = 0;
  size_t pos = findStartCode(data, size, 0);
  auto addUnit = [&](size_t begin, size_t end) {
    while (end > begin && data[end - 1] == 0) --end;  // zeros of the next start code
    if (end > begin) units.push_back({data + begin, end - begin});
  };
  while (pos < size) {
    addUnit(unitStart, pos);
    unitStart = pos + 3;
    pos = findStartCode(data, size, unitStart);
  }
  // Trailing zeros of the last unit are padding (a unit ends with its stop bit).
  addUnit(unitStart, size);
  return units;
}

size_t packetizeNal(const uint8_t* nal, size_t size, size_t maxPayload, const PayloadSink& sink) {
  if (maxPayload < 3) return 0;
  // Pieces fill the payload after the two FU-A bytes.
  return packetizeNalInPieces(nal, size, maxPayload, maxPayload - 2, sink);
}

// Returns the number of payloads handed to the sink, 0 for unusable arguments. Fragments share one
// buffer that the next one overwrites, so the sink must use or copy the bytes before it returns.
size_t packetizeNalInPieces(const uint8_t* nal, size_t size, size_t maxWhole, size_t maxPiece,
                            const PayloadSink& sink) {
  if (!nal || size == 0 || maxWhole < 2 || maxPiece == 0 || !sink) return 0;
  if (size <= maxWhole) {
    sink(nal, size, true);
    return 1;
  }
  const uint8_t header = nal[0];
  const size_t rest = size - 1;
  // A rest that fits one piece still travels as a start and an end fragment.
  const size_t piece = rest <= maxPiece ? rest - rest / 2 : maxPiece;
  std::vector<uint8_t> packet(piece + 2);
  packet[0] = static_cast<uint8_t>((header & 0xE0) | kNalFuA);
  size_t sent = 0;
  // Starts at 1 because the NAL header byte travels split over the two FU-A bytes: for header 0x65
  // the second byte is 0x85 on the first fragment, 0x05 in between and 0x45 on the last.
  for (size_t offset = 1; offset < size; offset += piece) {
    const size_t n = std::min(piece, size - offset);
    const bool first = offset == 1;
    const bool last = offset + n == size;
    packet[1] = static_cast<uint8_t>((header & 0x1F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
    std::copy(nal + offset, nal + offset + n, packet.begin() + 2);
    sink(packet.data(), n + 2, last);
    ++sent;
  }
  return sent;
}

// The body points into the payload. For a single unit it still includes the NAL header; for a
// fragment it doesn't, and nalHeader is rebuilt from both FU-A bytes.
Depayloaded depayload(const uint8_t* payload, size_t size) {
  Depayloaded d;
  if (!payload || size == 0) return d;
  d.packetType = nalType(payload[0]);
  d.forbiddenBit = (payload[0] & 0x80) != 0;
  if (d.packetType >= 1 && d.packetType <= 23) {
    d.kind = Depayloaded::kSingle;
    d.nalHeader = payload[0];
    d.endOfUnit = true;
    d.body = payload;
    d.bodySize = size;
    return d;
  }
  if (d.packetType != kNalFuA) {
    d.kind = d.packetType == 0 ? Depayloaded::kInvalid : Depayloaded::kUnsupported;
    return d;
  }
  if (size < 2) return d;  // kInvalid: no FU header
  const uint8_t fu = payload[1];
  d.nalHeader = static_cast<uint8_t>((payload[0] & 0xE0) | (fu & 0x1F));
  d.forbiddenBit = (d.nalHeader & 0x80) != 0;
  d.endOfUnit = (fu & 0x40) != 0;
  d.kind = (fu & 0x80) ? Depayloaded::kFragmentStart : Depayloaded::kFragment;
  d.body = payload + 2;
  d.bodySize = size - 2;
  return d;
}

AnnexBAssembler::Result AnnexBAssembler::append(const Depayloaded& d) {
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  switch (d.kind) {
    case Depayloaded::kSingle:
    case Depayloaded::kFragmentStart: {
      const bool start = d.kind == Depayloaded::kFragmentStart;
      const size_t add = 4 + d.bodySize + (start ? 1 : 0);
      // Checked before anything is written, so a refused unit leaves the buffer as it was.
      if (buffer_.size() + add > limit_) return kTooLarge;
      buffer_.insert(buffer_.end(), kStartCode, kStartCode + 4);
      if (start) buffer_.push_back(d.nalHeader);
      buffer_.insert(buffer_.end(), d.body, d.body + d.bodySize);
      unitTypes_.push_back(nalType(d.nalHeader));
      unitOpen_ = start && !d.endOfUnit;
      return kAppended;
    }
    case Depayloaded::kFragment:
      // A continuation is refused when its start never came or the unit has already ended.
      if (!unitOpen_ || buffer_.empty()) return kNoUnitStarted;
      if (buffer_.size() + d.bodySize > limit_) return kTooLarge;
      buffer_.insert(buffer_.end(), d.body, d.body + d.bodySize);
      if (d.endOfUnit) unitOpen_ = false;
      return kAppended;
    case Depayloaded::kUnsupported:
    case Depayloaded::kInvalid:
      break;
  }
  return kRejected;
}

void AnnexBAssembler::clear() {
  buffer_.clear();
  unitTypes_.clear();
  unitOpen_ = false;
}

bool AnnexBAssembler::holdsType(std::initializer_list<uint8_t> types) const {
  for (uint8_t t : unitTypes_) {
    if (std::find(types.begin(), types.end(), t) != types.end()) return true;
  }
  return false;
}

bool AnnexBAssembler::onlyType(uint8_t type) const {
  // all_of is true for an empty range, so an empty assembler needs its own answer.
  if (unitTypes_.empty()) return false;
  return std::all_of(unitTypes_.begin(), unitTypes_.end(), [type](uint8_t t) { return t == type; });
}

}  // namespace media::h264
