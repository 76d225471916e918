// STUN binding messages (RFC 5389) as the media sockets use them: asking a
// STUN server which address a socket's packets come from (the
// server-reflexive address that goes into the offer), and answering the
// binding requests of a peer's ICE connectivity checks (RFC 8445 7.3),
// signed with our short-term password.
//
// Threads: plain functions on buffers; any thread.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace media::stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;

// A STUN message by its first bytes (top two bits clear, the magic cookie),
// so it is not read as RTP.
bool looksLikeStun(const uint8_t* data, size_t size);
bool isBindingRequest(const uint8_t* data, size_t size);

// A binding request with a fresh random transaction id (bytes 8-19).
std::vector<uint8_t> bindingRequest();
// The mapped address of a binding success response to `transactionId` (12
// bytes); XOR-MAPPED-ADDRESS preferred over MAPPED-ADDRESS. Nullopt for
// anything else.
std::optional<std::pair<std::string, uint16_t>> parseBindingResponse(const uint8_t* data, size_t size,
                                                                     const uint8_t* transactionId);
// The success answer to the binding `request` from `from`: its transaction
// id, XOR-MAPPED-ADDRESS of `from`, MESSAGE-INTEGRITY keyed with `password`
// when it is not empty, FINGERPRINT. Empty when `request` is not a binding
// request or `from` is no IPv4 or IPv6 address.
std::vector<uint8_t> bindingSuccess(const uint8_t* request, size_t size, const sockaddr_storage& from,
                                    const std::string& password);

}  // namespace media::stun
