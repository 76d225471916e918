// The draft the user left in a conversation, kept in the user defaults: one
// per conversation and per signed-in account, so a second user of the tablet
// never sees what the first one was writing. The chat screen writes and
// reads it, the conversation list shows it in the conversation's row.
// Threads: main thread.
#pragma once

#include <memory>
#include <string>

class NgnContact;

namespace chatdraft {

// The conversation's name among the drafts: the own display name, the
// contact's display name and main number when the party has a named contact;
// otherwise the party, or "Unknown" without one.
std::string conversationKey(const std::string& party, const std::shared_ptr<NgnContact>& contact);

// The draft of the conversation for the signed-in account ("" when none).
// A draft written before drafts were kept per account is taken over by the
// first account that reads it.
std::string read(const std::string& party, const std::shared_ptr<NgnContact>& contact);
void write(const std::string& party, const std::shared_ptr<NgnContact>& contact, const std::string& text);

}  // namespace chatdraft
