// RTP over a TCP connection to a media proxy: the setup message that opens
// the connection, the 4-byte frame header in front of every RTP packet, and
// the reassembly queue (`trtp_tcp_buffer`) that cuts the received byte
// stream back into packets.
//
// Frame: 'N' (0x4E), P as unsigned 16-bit little-endian, (P + 0x4E) mod 256,
// then the P bytes of the RTP packet. The receiver ignores byte 3 and takes
// P up to 1400; anything else is skipped up to the next 'N'.
//
// Threads: plain values; a TcpReassembly belongs to one reader thread.
// Ownership: values, except TcpReassembly, a member of the RtpManager (its TCP
// receive buffer), living with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace media {

inline constexpr uint8_t kTcpFrameMagic = 0x4E;  // 'N'
inline constexpr size_t kTcpFrameHeaderSize = 4;
inline constexpr size_t kTcpMaxFramePayload = 1400;
inline constexpr size_t kTcpMaxFrame = kTcpFrameHeaderSize + kTcpMaxFramePayload;
// Room for the XML text of the setup message (a 1000-byte buffer less the
// length field and a terminator).
inline constexpr size_t kSetupMaxXml = 995;

// Writes the frame header for a packet of `payloadSize` bytes into `out`.
void trtp_tcp_frame_header(uint16_t payloadSize, uint8_t out[kTcpFrameHeaderSize]);

// The media proxy setup message: the XML text's length (unsigned 32-bit
// little-endian) followed by the text. Values are XML-escaped. Nullopt when
// a value is empty, holds a control character, or the text would exceed
// kSetupMaxXml characters.
std::optional<std::vector<uint8_t>> trtp_setup_message(const std::string& callId, const std::string& from,
                                                       const std::string& to, bool audio);

// The reassembly queue: a ring of `capacity` bytes backed by twice that much
// storage, so that a header or packet that wraps is made contiguous by
// copying only its wrapped part behind the ring.
//
// The queue grows when a chunk does not fit, but never beyond kMaxStored
// (the largest frame plus 64 KiB): a reader that drains the queue after
// every read of at most 64 KiB never reaches it, so a chunk that would pass
// it is refused and the caller drops the connection.
class TcpReassembly {
 public:
  static constexpr int32_t kInitialCapacity = 50000;
  static constexpr int32_t kMaxStored = static_cast<int32_t>(kTcpMaxFrame) + 65536;

  TcpReassembly();

  // Appends a chunk behind the stored bytes. False (nothing appended) when
  // the stored bytes would exceed kMaxStored.
  bool append(const uint8_t* data, size_t size);
  // The next complete packet (without its frame header), skipping stray
  // bytes and refused lengths; nullopt when more data is needed. The span
  // stays valid until the next append or next.
  std::optional<std::span<const uint8_t>> next();
  // Forgets the stored bytes (a new connection starts clean).
  void clear();

  int32_t begin() const { return begin_; }
  int32_t end() const { return end_; }
  int32_t size() const { return size_; }
  int32_t capacity() const { return capacity_; }
  // Bytes skipped while looking for frames, over the queue's life.
  uint64_t skippedBytes() const { return skipped_; }

 private:
  // Makes the `n` stored bytes from `begin_` contiguous; returns them.
  const uint8_t* contiguous(int32_t n);
  const uint8_t* pop(int32_t n);
  void drop(int32_t n);
  int32_t resyncLength() const;
  void grow(int32_t needed);

  int32_t begin_ = 0, end_ = 0, size_ = 0;
  int32_t capacity_ = kInitialCapacity;
  std::vector<uint8_t> data_;
  uint64_t skipped_ = 0;
};

}  // namespace media
