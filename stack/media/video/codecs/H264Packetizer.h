// H.264 over RTP (RFC 6184, packetization modes 0 and 1): cutting an Annex B
// byte stream into NAL units, turning one NAL unit into RTP payloads (a
// single NAL unit packet when it fits, FU-A fragments otherwise), and the
// receiving half, which turns single NAL unit and FU-A payloads back into an
// Annex B buffer that a decoder takes.
//
// Threads: plain functions and values; an AnnexBAssembler belongs to the one
// thread that decodes the stream.
// Ownership: values; an AnnexBAssembler is a member of the decoder of one
// stream, living with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace media::h264 {

enum NalType : uint8_t {
  kNalSlice = 1,
  kNalIdr = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
  kNalStapA = 24,
  kNalFuA = 28,
};

inline uint8_t nalType(uint8_t header) { return header & 0x1F; }

// One NAL unit inside a caller's buffer, without its start code.
struct NalView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The NAL units of an Annex B buffer, in order. Units are separated by
// 00 00 01 or 00 00 00 01; zero bytes just before a start code belong to it,
// not to the unit. Bytes before the first start code are taken as a unit
// when there are any (a buffer without start codes is one unit). Empty
// units are left out.
std::vector<NalView> splitAnnexB(const uint8_t* data, size_t size);

// Receives one RTP payload of a NAL unit; `last` is set on the payload that
// ends the unit.
using PayloadSink = std::function<void(const uint8_t* payload, size_t size, bool last)>;

// Largest payload the video path sends: the packets of the software encoder
// and of the hardware producer share it.
constexpr size_t kMaxRtpPayload = 900;

// Sends one NAL unit (without start code). A unit of at most `maxPayload`
// bytes goes out whole; a longer one loses its NAL header and is cut into
// FU-A fragments of `maxPayload` bytes each (FU indicator and FU header
// followed by maxPayload - 2 bytes of the unit) and a shorter last one, with
// the start bit on the first and the end bit on the last. A fragmented unit
// therefore always takes at least two fragments. Nothing is sent for an empty
// unit or a `maxPayload` below 3. Returns the number of payloads sent.
size_t packetizeNal(const uint8_t* nal, size_t size, size_t maxPayload, const PayloadSink& sink);

// As packetizeNal with the whole-unit limit and the fragment piece set apart:
// a unit of at most `maxWhole` bytes goes out whole; a longer one loses its
// NAL header and is cut into FU-A fragments each carrying up to `maxPiece`
// bytes of the unit after the two FU bytes. A unit whose rest would fit in
// one piece is cut in two halves, as a fragment may not both start and end a
// unit. Nothing is sent for an empty unit, a `maxWhole` below 2 or a zero
// `maxPiece`.
size_t packetizeNalInPieces(const uint8_t* nal, size_t size, size_t maxWhole, size_t maxPiece, const PayloadSink& sink);

// What one received payload holds.
struct Depayloaded {
  enum Kind {
    kSingle,         // a whole NAL unit (types 1 to 23)
    kFragmentStart,  // first FU-A fragment: starts a unit
    kFragment,       // later FU-A fragment: continues the unit
    kUnsupported,    // another packet type (STAP, MTAP, FU-B, reserved)
    kInvalid,        // too short to hold what its type announces
  };
  Kind kind = kInvalid;
  uint8_t nalHeader = 0;   // of the carried unit (rebuilt for fragments)
  uint8_t packetType = 0;  // NAL type of the payload's first byte
  bool forbiddenBit = false;
  bool endOfUnit = false;  // single unit, or fragment with the end bit
  // Unit bytes to append: for kSingle and kFragmentStart the unit from its
  // NAL header on (for a start fragment the header is nalHeader and `body`
  // follows it); for kFragment the bytes after the two FU bytes.
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
};

// Classifies one RTP payload; never reads past `size`.
Depayloaded depayload(const uint8_t* payload, size_t size);

// Reassembles the NAL units of one picture as an Annex B buffer (each unit
// after 00 00 00 01). The buffer is bounded: appending past `limit` bytes is
// refused, so a peer cannot make it grow without end.
class AnnexBAssembler {
 public:
  explicit AnnexBAssembler(size_t limit = 16u << 20) : limit_(limit) {}

  enum Result { kAppended, kNoUnitStarted, kTooLarge, kRejected };
  // Appends what `d` carries: kSingle and kFragmentStart begin a unit,
  // kFragment continues the current one (kNoUnitStarted when none is open,
  // for instance after the start fragment was lost). kUnsupported and
  // kInvalid are kRejected. Nothing is appended on a refusal.
  Result append(const Depayloaded& d);

  void reserve(size_t bytes) { buffer_.reserve(bytes < limit_ ? bytes : limit_); }
  void clear();
  bool empty() const { return buffer_.empty(); }
  const uint8_t* data() const { return buffer_.data(); }
  size_t size() const { return buffer_.size(); }
  size_t capacity() const { return buffer_.capacity(); }
  // NAL type of the first unit, 0 when empty.
  uint8_t firstType() const { return buffer_.size() > 4 ? nalType(buffer_[4]) : 0; }
  // True when a unit of one of the types has been started.
  bool holdsType(std::initializer_list<uint8_t> types) const;
  // True when every unit held is of type `type` (false when empty).
  bool onlyType(uint8_t type) const;

 private:
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> unitTypes_;
  bool unitOpen_ = false;
  size_t limit_;
};

}  // namespace media::h264
