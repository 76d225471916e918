// Test code that plays a user of the registrar with raw SIP: the registrar
// relays a request outside a dialog only when its sender proves to be the
// user its From names, so a test's request answers the 407 as that user.
//
// Plain functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stacktest {

// `request` (the text of a request) sent again answering the registrar's
// 407 `challenge` (the text of the response) as `user` with `password`: a
// Proxy-Authorization, the CSeq one higher and a new branch in the top Via.
// nullopt when the response holds no digest challenge that can be answered.
std::optional<std::string> answerProxyChallenge(const std::string& request, const std::string& challenge,
                                                const std::string& user, const std::string& password);

// Sends `request` (outside a dialog, over UDP) to the registrar on
// 127.0.0.1:`registrarPort` from a socket of its own and answers a 407 as
// `user` once (an empty `user` answers none); the final status, 0 when none
// came within `wait`.
int sendAsUser(uint16_t registrarPort, const std::string& request, const std::string& user,
               const std::string& password, std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

}  // namespace stacktest
