// Receiving side of the video codecs on arbitrary RTP payloads: the rotation
// message parser, H.264 depacketisation into the bounded picture buffer, the
// whole H.264 receive path (sequence rules, decoding, turning), and VP8
// descriptors. Input: records of one flag byte (bit 0 marker, bit 1 a lost
// sequence number before this packet, bit 2 a new timestamp), a 16-bit
// big-endian length and that many payload bytes.
#include <cstddef>
#include <cstdint>

#include "stack-extensions/media/h264/H264Codec.h"
#include "stack-extensions/media/h264/RotationSei.h"
#include "stack/media/video/codecs/H264Packetizer.h"
#include "stack/media/video/codecs/Vp8Codec.h"
#include "stack/media/video/codecs/Vp8Payload.h"
#include "stack/sip/StackLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    stack::setDebugCallback([](stack::LogKind, const std::string&) {});
    return true;
  }();
  (void)quiet;
  // One receiver for the whole run: opening one costs more than a run.
  static media::H264Codec codec(66);
  static const bool opened = [] {
    codec.setOutSize(16, 16);
    codec.setInSize(64, 48);
    return codec.open() == 0;
  }();
  static media::Vp8Codec vp8;
  static const bool vp8Opened = [] {
    vp8.setOutSize(16, 16);
    return vp8.open() == 0;
  }();
  if (!opened || !vp8Opened) return 0;
  media::h264::AnnexBAssembler assembler(1 << 16);
  media::RtpHeader header;
  header.sequence = 100;
  header.timestamp = 1000;
  media::VideoFrame out;
  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t flags = data[pos];
    const size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    if (length > size - pos) break;
    const uint8_t* payload = data + pos;
    pos += length;

    (void)media::h264::parseRotationSei(payload, length);
    (void)media::vp8::parseDescriptor(payload, length);
    if (assembler.append(media::h264::depayload(payload, length)) == media::h264::AnnexBAssembler::kTooLarge) {
      assembler.clear();
    }

    if (flags & 0x02) ++header.sequence;
    if (flags & 0x04) header.timestamp += 3003;
    header.marker = flags & 0x01;
    int r = codec.decode(payload, length, header, &out);
    if (r > 0 && !out.valid()) __builtin_trap();
    r = vp8.decode(payload, length, header, &out);
    if (r > 0 && !out.valid()) __builtin_trap();
    ++header.sequence;
  }
  return 0;
}
