// A STUN binding request (RFC 5389) from a fresh UDP socket: the server's
// answer names our address as it sees it. MAPPED-ADDRESS and
// XOR-MAPPED-ADDRESS are both accepted. Only an address of `family` is
// used for the server (AF_INET, AF_INET6; 0: either): a server without one
// is not asked at all. Blocks the calling thread for at most `timeoutMs`;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace binding {

std::optional<std::pair<std::string, uint16_t>> stunBindingRequest(const std::string& host, uint16_t port,
                                                                   const std::string& localIp, int timeoutMs,
                                                                   int family = 0);

// Writes a binding request with a fresh random transaction id (bytes 8-19).
void stunMakeBindingRequest(uint8_t (&request)[20]);

// Reads the mapped address from a binding success response; nullopt when
// `data` is not one for `transactionId` (12 bytes).
std::optional<std::pair<std::string, uint16_t>> stunParseBindingResponse(const uint8_t* data, size_t size,
                                                                         const uint8_t* transactionId);

}  // namespace binding
