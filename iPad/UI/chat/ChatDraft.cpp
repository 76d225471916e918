#include "iPad/UI/chat/ChatDraft.h"

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "platform/UserDefaults.h"

namespace chatdraft {

namespace {

// The key under the signed-in account (its profile, user id and server);
// the bare conversation key when nobody has signed in yet.
std::string accountKey(const std::string& conversation) {
  auto* engine = NgnEngine::getInstance();
  auto profile = engine ? engine->profile() : std::nullopt;
  if (!profile || profile->empty()) return conversation;
  return *profile + "/" + conversation;
}

}  // namespace

std::string conversationKey(const std::string& party, const std::shared_ptr<NgnContact>& contact) {
  if (contact && !contact->displayName().value_or("").empty()) {
    auto own = NgnEngine::getInstance()->myContact();
    std::string ownName = own ? own->displayName().value_or("") : "";
    auto number = contact->getMainPhoneNumber();
    return ownName + contact->displayName().value_or("") + " (" + (number ? number->number() : "") + ")";
  }
  return party.empty() ? "Unknown" : party;
}

std::string read(const std::string& party, const std::shared_ptr<NgnContact>& contact) {
  auto& defaults = platform::UserDefaults::standard();
  const std::string conversation = conversationKey(party, contact);
  const std::string key = accountKey(conversation);
  if (key == conversation || defaults.hasStoredValue(key)) return defaults.stringForKey(key).value_or("");
  // Kept before drafts belonged to an account: it moves to this one.
  std::string legacy = defaults.stringForKey(conversation).value_or("");
  if (!legacy.empty()) {
    defaults.set(key, platform::Value(legacy));
    defaults.removeObjectForKey(conversation);
  }
  return legacy;
}

void write(const std::string& party, const std::shared_ptr<NgnContact>& contact, const std::string& text) {
  platform::UserDefaults::standard().set(accountKey(conversationKey(party, contact)), platform::Value(text));
}

}  // namespace chatdraft
