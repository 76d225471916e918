/*
 * Turns packets into length-prefixed frames for a byte stream, builds the XML message that opens a
 * connection, and cuts a received stream back into packets. Received bytes are appended to a ring
 * buffer, and next() is then called until it returns nothing. Bytes that do not begin a plausible
 * frame are skipped up to the next possible start. The returned spans point into the ring, so each
 * must be used before the next call to the object, and since no lock is taken one thread at a time
 * may use it.
 */
#include "stack/media/RtpTcpFraming.h"

#include <algorithm>
#include <cstring>

#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

// The length goes out low byte first: 300 (0x012C) is written as 2C 01. The last byte is the low
// byte of length plus magic.
void trtp_tcp_frame_header(uint16_t payloadSize, uint8_t out[kTcpFrameHeaderSize]) {
  out[0] = kTcpFrameMagic;
  out[1] = static_cast<uint8_t>(payloadSize & 0xFF);
  out[2] = static_cast<uint8_t>(payloadSize >> 8);
  out[3] = static_cast<uint8_t>((payloadSize + kTcpFrameMagic) & 0xFF);
}

namespace {

// Appends `value` escaped for an XML attribute; false for control
// characters, which XML cannot carry in an attribute faithfully.
bool appendEscaped(std::string* out, const std::string& value) {
  for (char c : value) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be refused as a
    // control character.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      default:
        *out += c;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> trtp_setup_message(const std::string& callId, const std::string& from,
                                                       const std::string& to, bool audio) {
  if (callId.empty() || from.empty() || to.empty()) return std::nullopt;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root callID=\"";
  if (!appendEscaped(&xml, callId)) return std::nullopt;
  xml += "\" from=\"";
  if (!appendEscaped(&xml, from)) return std::nullopt;
  xml += "\" to=\"";
  if (!appendEscaped(&xml, to)) return std::nullopt;
  xml += audio ? "\" media=\"audio\" channel=\"0\"" : "\" media=\"video\" channel=\"0\"";
  xml += "></root>";
  // Measured after escaping, so an ampersand counts as five bytes.
  if (xml.size() > kSetupMaxXml) return std::nullopt;
  std::vector<uint8_t> out(4 + xml.size());
  auto len = static_cast<uint32_t>(xml.size());
  // The XML length goes in front as four bytes, lowest first: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(len >> (8 * i));
  std::memcpy(out.data() + 4, xml.data(), xml.size());
  return out;
}

// The storage is twice the ring's capacity; the second half is room for contiguous() to copy
// wrapped bytes into.
TcpReassembly::TcpReassembly() : data_(2 * static_cast<size_t>(kInitialCapacity), 0) {}

void TcpReassembly::clear() { begin_ = end_ = size_ = 0; }

// Takes all bytes or none. With capacity 8, end_ 6 and 5 new bytes, 2 go to the end, 3 to the
// front, and end_ becomes 3. A full ring has begin_ equal to end_, as an empty one does, so size_
// tells them apart.
bool TcpReassembly::append(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if (!data || size > static_cast<size_t>(kMaxStored - size_)) return false;
  auto n = static_cast<int32_t>(size);
  if (size_ + n > capacity_) grow(size_ + n);
  int32_t first = std::min(n, capacity_ - end_);
  std::memcpy(&data_[static_cast<size_t>(end_)], data, static_cast<size_t>(first));
  if (first < n) std::memcpy(data_.data(), data + first, static_cast<size_t>(n - first));
  end_ = (end_ + n) % capacity_;
  size_ += n;
  return true;
}

// Lays the content out from index 0 in new storage, which invalidates spans handed out before.
// capacity_ changes last because the copies need the old wrap point.
void TcpReassembly::grow(int32_t needed) {
  if (begin_ + size_ > capacity_) LOG_RATE_LIMITED(STACK_ERROR("TCP Buffer begin: %d, end: %d\n", begin_, end_));
  std::vector<uint8_t> bigger(2 * static_cast<size_t>(needed), 0);
  int32_t first = std::min(size_, capacity_ - begin_);
  std::memcpy(bigger.data(), &data_[static_cast<size_t>(begin_)], static_cast<size_t>(first));
  if (first < size_) std::memcpy(bigger.data() + first, data_.data(), static_cast<size_t>(size_ - first));
  data_ = std::move(bigger);
  begin_ = 0;
  end_ = size_;
  capacity_ = needed;  // growing is ordinary (bounded by kMaxStored): nothing to log
}

// With capacity 100, begin_ 98 and n 10, the 8 wrapped bytes are copied to 100..107, so ten bytes
// can be read in a row from 98.
const uint8_t* TcpReassembly::contiguous(int32_t n) {
  int32_t wrapped = begin_ + n - capacity_;
  if (wrapped > 0) std::memcpy(&data_[static_cast<size_t>(capacity_)], data_.data(), static_cast<size_t>(wrapped));
  return &data_[static_cast<size_t>(begin_)];
}

// Null leaves the ring untouched, so an incomplete frame keeps its header for a later try. On
// success the bytes stay in place until an append overwrites them.
const uint8_t* TcpReassembly::pop(int32_t n) {
  if (size_ < n) return nullptr;
  const uint8_t* p = contiguous(n);
  begin_ = (begin_ + n) % capacity_;
  size_ -= n;
  return p;
}

void TcpReassembly::drop(int32_t n) {
  begin_ = (begin_ + n) % capacity_;
  size_ -= n;
  skipped_ += static_cast<uint64_t>(n);
}

int32_t TcpReassembly::resyncLength() const {
  // Up to the next 'N', keeping the last four bytes, never across the
  // ring's end; at least one byte.
  int32_t limit = std::max<int32_t>(1, size_ - 4);
  // Starting at 1 passes over the byte just rejected, so the search always advances even if that
  // byte was the magic one.
  int32_t i = 1;
  while (i < limit && begin_ + i < capacity_ && data_[static_cast<size_t>(begin_ + i)] != kTcpFrameMagic) ++i;
  return i;
}

std::optional<std::span<const uint8_t>> TcpReassembly::next() {
  while (size_ >= static_cast<int32_t>(kTcpFrameHeaderSize)) {
    const uint8_t* h = contiguous(kTcpFrameHeaderSize);
    if (h[0] == kTcpFrameMagic) {
      // The shift binds before the or: bytes 2C 01 give 300.
      int32_t p = h[1] | h[2] << 8;
      if (p >= capacity_ - static_cast<int32_t>(kTcpFrameHeaderSize)) {
        LOG_RATE_LIMITED(STACK_ERROR("RTP_TCP Data Wrong\n"));
        // Only the magic byte is dropped, so a real frame starting right behind it is still found.
        drop(1);
        continue;
      }
      if (p <= static_cast<int32_t>(kTcpMaxFramePayload)) {
        const uint8_t* frame = pop(p + static_cast<int32_t>(kTcpFrameHeaderSize));
        if (!frame) return std::nullopt;  // the rest is still on its way
        // A length of 0 yields an empty span, which still counts as a frame and does not end the
        // caller's loop.
        return std::span<const uint8_t>(frame + kTcpFrameHeaderSize, static_cast<size_t>(p));
      }
      int32_t n = resyncLength();
      drop(n);
      LOG_RATE_LIMITED(STACK_ERROR("RTP_TCP Data Wrong: %d\n", n));
      continue;
    }
    int32_t n = resyncLength();
    drop(n);
    LOG_RATE_LIMITED(STACK_ERROR("*******TCP transport problem************: %d\n", n));
  }
  return std::nullopt;
}

}  // namespace media
