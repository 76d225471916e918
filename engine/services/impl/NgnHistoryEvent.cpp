/*
 * Sets up the common part of a history entry, makes call and message entries, and orders entries
 * for lists. A new entry takes its times and its message id from a single clock reading. The SMS
 * factories end in NgnHistorySMSEvent::initWithStatus, which may still change the media type, the
 * start and the id. The display name is looked up on first use and cached under its own mutex;
 * setRemoteParty drops the cached value.
 */
#include "engine/services/impl/NgnHistoryEvent.h"

#include <chrono>
#include <cstdio>

#include "engine/services/impl/NgnContactLookup.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"

namespace {

double nowSeconds() {
  // The main loop's clock: tests run it on virtual time.
  auto wall = platform::RunLoop::main().clock().wallNow();
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

}  // namespace

NgnHistoryEvent::NgnHistoryEvent(int mediaType, std::string party)
    : mediaType_(mediaType), remoteParty_(std::move(party)) {
  // One reading serves both fields, so a new entry has a length of zero until setEnd moves the
  // end.
  start_ = end_ = nowSeconds();
  msgId_ = msgIdForStart(start_);
}

// A start of 1700000000.256 gives "1700000000.26". Two entries whose starts round to the same
// hundredth of a second get the same id.
std::string NgnHistoryEvent::msgIdForStart(double start) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", start);
  return buffer;
}

std::shared_ptr<NgnHistoryAVCallEvent> NgnHistoryEvent::createAudioVideoEventWithRemoteParty(const std::string& party,
                                                                                             bool video) {
  return std::make_shared<NgnHistoryAVCallEvent>(video, party);
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistoryEvent::createSMSEventWithStatus(int status, const std::string& party) {
  return NgnHistorySMSEvent::initWithStatus(status, party);
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistoryEvent::createSMSEventWithStatus(int status, const std::string& party,
                                                                              const std::string& content) {
  return NgnHistorySMSEvent::initWithStatus(status, party, content, std::nullopt);
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistoryEvent::createSMSEventWithStatus(int status, const std::string& party,
                                                                              std::shared_ptr<NgnSMS> sms) {
  return NgnHistorySMSEvent::initWithStatus(status, party, std::move(sms));
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistoryEvent::createSMSEventWithStatus(int status, const std::string& party,
                                                                              const std::string& content,
                                                                              const std::string& contentType) {
  return NgnHistorySMSEvent::initWithStatus(status, party, content, contentType);
}

void NgnHistoryEvent::setRemoteParty(std::string party) {
  remoteParty_ = std::move(party);
  std::lock_guard lock(displayNameMutex_);
  // The cached name belongs to the old party; without the reset, remotePartyDisplayName would go
  // on returning it.
  remotePartyDisplayName_.reset();
}

void NgnHistoryEvent::setRemotePartyWithValidUri(const std::string& uri) {
  std::string user = NgnUriUtils::getUserName(uri);
  setRemoteParty(user.empty() ? uri : user);
}

std::string NgnHistoryEvent::remotePartyDisplayName() {
  {
    std::lock_guard lock(displayNameMutex_);
    if (remotePartyDisplayName_) return *remotePartyDisplayName_;
  }
  // The contact lookup runs without the mutex, so two first callers may both do it; each then
  // stores its own result.
  std::string party = remoteParty_;
  auto name = NgnContactLookup::displayNameForNumber(party);
  std::string result = name ? *name : (party.empty() ? NgnStringUtils::nullValue() : party);
  std::lock_guard lock(displayNameMutex_);
  remotePartyDisplayName_ = result;
  return result;
}

// Ids 7 and 5 give -1, so 7 leads. Entries not yet stored have id 0 and compare as equal to each
// other.
int NgnHistoryEvent::compare(const NgnHistoryEvent& a, const NgnHistoryEvent& b) {
  if (a.id_ == b.id_) return 0;
  return a.id_ > b.id_ ? -1 : 1;
}

// Starts of 200 and 100 give -1: the later call or message comes first.
int NgnHistoryEvent::compareHistoryEventByDateASC(const NgnHistoryEvent& a, const NgnHistoryEvent& b) {
  if (a.start_ == b.start_) return 0;
  return a.start_ > b.start_ ? -1 : 1;
}

// Starts of 200 and 100 give 1, the mirror image of compareHistoryEventByDateASC.
int NgnHistoryEvent::compareHistoryEventByDateDESC(const NgnHistoryEvent& a, const NgnHistoryEvent& b) {
  if (a.start_ == b.start_) return 0;
  return a.start_ < b.start_ ? -1 : 1;
}
