// Feeds arbitrary stanzas from other parties to the parts of the incoming
// chat path that need no services: the stanza parser, the classifiers and
// getters the message manager dispatches on, and the chat body an incoming
// chat or media stanza becomes, which is then parsed as the screens would;
// then what the product does with a stanza besides: write it (logs, sends),
// copy it, read its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/NgnSMS.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPMessageManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto m = XMPPElement::parse(text);
  if (!m) return 0;
  using MM = XMPPMessageManager;
  int kinds = MM::isResponseMessage(*m) + MM::isSubjectMessage(*m) + MM::isMediaMessage(*m) + MM::isTextMessage(*m) +
              MM::isFriendRequestMessage(*m) + MM::isComposingState(*m) + MM::isPausedState(*m) +
              MM::isServerMessage(*m) + MM::isOfflineMessage(*m);
  size_t total = MM::getSenderID(*m).size() + MM::getGroupID(*m).size() + MM::getMessageTime(*m).size() +
                 MM::getRoomSubject(*m).size() + static_cast<size_t>(MM::getOfflineTime(*m) != 0);
  std::string contentType;
  auto sms = NgnSMS::initWithString(iTulvexMessageManager::incomingPayload(*m, &contentType), contentType);
  total += sms->text().size() + sms->image().size() + sms->url().size() + sms->location().size();
  auto copy = m->copy();
  total += m->XMLString().size() + copy->XMLString().size() + copy->stringValue().size();
  return kinds < 0 || total == SIZE_MAX;
}
