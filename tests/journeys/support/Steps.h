// Steps several journeys share: where a person finds the others and how a
// call is answered and ended. Test thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/journeys/support/Peers.h"
#include "tests/journeys/support/Person.h"

namespace journey {

// The service's company group "Tulvex" in a contact list, with its count.
inline const Match kCompanyGroup{"Label", "text=\"Tulvex   ("};

// Contacts -> the company group -> `name`'s card.
void openCard(Person& p, const std::string& name);
// The card's Message: the chat with `name` opens.
void openChat(Person& p, const std::string& name);
// The incoming call's Accept, then both sides in the call.
void answer(Person& callee);
// A call page's state line ("In Call", "Remote is ringing...").
void waitCallState(Person& p, const std::string& state);
// The video call's End, then the call ended on this side.
void endVideoCall(Person& p);
// The presence icons of a contact list's rows.
inline const std::string kPresenceOnline = "contact_status_online.png";
inline const std::string kPresenceOffline = "contact_status_invisible.png";
// Contacts -> the company group, until `name`'s row shows `icon` (a
// picture named `step` of it).
void seePresence(Person& p, const std::string& name, const std::string& icon, const std::string& step);

// Until `p` printed a room's message from `who` ("Alice Archer (0101)")
// saying `text`, whatever the room's name.
void waitRoomMessage(Person& p, const std::string& who, const std::string& text,
                     std::chrono::milliseconds bound = std::chrono::seconds(30));

// The open chat's field: `text` typed and sent with Return, then shown.
void sayInChat(Person& p, const std::string& text);
// The chat bubble holding `text`, and whether its label is `label`
// ("Sending...", "Delivered", "Send failed" ...).
std::optional<Shown> chatBubble(const Screen& s, const std::string& text);
bool chatBubbleSays(const Screen& s, const std::string& text, const std::string& label);
// How many times `piece` is in `all`.
size_t occurrences(const std::string& all, const std::string& piece);
// The registrar of `peers` taken down ("stop") or up again ("start") on its
// ports (tools/kamailio/registrar-peer); throws Stop when it cannot be.
void registrar(const Peers& peers, const std::string& verb);

}  // namespace journey
