// The rotation message of the program's H.264 streams: a user-data SEI
// (payload type 5) with the UUID 16F3835F-F014-409d-B191-CAF1F4F22B37 and the
// two data bytes 01 (a rotation follows) and rotation / 90. Senders put it in
// front of every IDR picture so a receiver can turn pictures upright.
//
// Threads: plain functions.
// Ownership: values only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media::h264 {

using Uuid = std::array<uint8_t, 16>;
extern const Uuid kRotationUuid;

// A user-data-unregistered SEI NAL unit (no start code): 06 05, the payload
// size (16 + data) coded with 0xFF continuation bytes, the UUID, the data and
// the trailing 0x80.
std::vector<uint8_t> userDataSei(const Uuid& uuid, const uint8_t* data, size_t size);

// Rotation code of `degrees` (0, 90, 180, 270; other values are taken modulo
// 360 and rounded down to a quarter turn), always 0 to 3.
int rotationCode(int degrees);

// The 22-byte rotation SEI for `degrees`, and the same after 00 00 00 01.
std::vector<uint8_t> rotationSei(int degrees);
std::vector<uint8_t> rotationSeiWithStartCode(int degrees);

// What a received NAL unit (without start code) says about rotation.
struct SeiRotation {
  enum Kind {
    kNotUserData,  // not an SEI whose first message is user data unregistered
    kOtherUuid,    // user data of another UUID (in `uuid`)
    kOtherData,    // our UUID, but not a rotation record
    kRotation,     // `code` holds the rotation code, 0 to 3
    kTruncated,    // the unit ends before the record does
    kBadCode,      // a rotation record whose code is not 0 to 3
  };
  Kind kind = kNotUserData;
  int code = 0;
  Uuid uuid{};
};

// Never reads past `size`.
SeiRotation parseRotationSei(const uint8_t* nal, size_t size);

}  // namespace media::h264
