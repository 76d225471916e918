// BBQComp: a whole SIP message compressed with bzip2 (one-shot, block size
// 9) behind the 4-byte marker 8D 00 00 00, as the payload of one UDP
// datagram. Chosen by the compartment id "SIGBBQ". A frame is at most
// 10000 bytes and so is the message inside it.
//
// Plain functions; any thread (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kBBQCompMaxSize = 10000;
constexpr const char* kBBQCompCompartment = "SIGBBQ";

// True when `id` is "SIGBBQ" in any letter case.
bool tsip_bbqcomp_is_compartment(std::string_view id);

// True when a received datagram starting with `first` is a BBQComp frame:
// below 0xF8 (SigComp) and with every bit of 0x8D set.
inline bool tsip_bbqcomp_is_marker(uint8_t first) { return first < 0xF8 && (first & 0x8D) == 0x8D; }

// Writes the marker and the bzip2 stream of `size` bytes of `data` into
// `out`. Returns the frame length, or -1 when compression fails or the
// frame does not fit in `capacity`.
int tsip_bbqcomp_compress(const void* data, size_t size, void* out, size_t capacity);

// Decompresses a frame into `out`. Returns the message length, or -1 when
// the bytes are not a frame (null, shorter than 4 bytes, a first byte
// without all bits of 0x8D), when decompression fails, or when the message
// does not fit in `capacity`.
int tsip_bbqcomp_decompress(const void* data, size_t size, void* out, size_t capacity);
