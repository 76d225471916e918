/*
 * Stands in for the microphone and camera prompt: the first request turns a kind's undecided
 * status into the preset answer, which later requests reuse until reset().
 */
#include "platform/MediaPermission.h"

#include "platform/Dispatch.h"

namespace platform {

MediaPermission& MediaPermission::shared() {
  static MediaPermission permission;
  return permission;
}

void MediaPermission::requestAccess(Kind kind, std::function<void(bool granted)> answer) {
  bool granted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = entry(kind);
    if (e.status == Status::NotDetermined) {
      ++e.prompts;
      e.status = e.promptGrants ? Status::Granted : Status::Denied;
    }
    granted = e.status == Status::Granted;
  }
  // Queued after the lock is released and with the result copied in, so the answer may call back
  // into this object and a later reset() cannot alter what it receives.
  if (answer) dispatch::globalAsync([answer = std::move(answer), granted] { answer(granted); });
}

MediaPermission::Status MediaPermission::status(Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry(kind).status;
}

int MediaPermission::promptsShown(Kind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry(kind).prompts;
}

void MediaPermission::setPromptAnswer(Kind kind, bool grant) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry(kind).promptGrants = grant;
}

void MediaPermission::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  microphone_ = camera_ = Entry{};
}

}  // namespace platform
