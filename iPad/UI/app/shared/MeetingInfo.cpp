/*
 * Turns meeting records into keyed archives and back, and builds them from the web service's
 * replies. Both archive directions walk the same key table, while replies go through
 * meetingValueText, which gives numbers and booleans a text form. An archive is read more
 * strictly: only values that are already text are taken.
 */
#include "iPad/UI/app/shared/MeetingInfo.h"

#include <cmath>
#include <cstdio>

namespace {

// The order must match values in encodeWithCoder and slots in initWithCoder, which pair with it by
// index; a key moved here alone would put texts into the wrong fields.
constexpr const char* kKeys[] = {"meeting_id", "meeting_status", "topic", "start_time",
                                 "duration",   "mcu_id",         "password"};

}  // namespace

std::optional<std::string> meetingValueText(const platform::Value& v) {
  if (const std::string* s = v.string()) return *s;
  if (v.isInteger()) return std::to_string(v.asInteger());
  if (v.isReal()) {
    double d = v.asReal();
    // Below 9e15 a double holds whole numbers exactly and fits a long long, so 3600.0 gives
    // "3600". Others use %g: 0.5 gives "0.5".
    if (std::floor(d) == d && std::fabs(d) < 9e15) return std::to_string(static_cast<long long>(d));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    return std::string(buf);
  }
  if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
  return std::nullopt;
}

platform::Dictionary MeetingInfo::encodeWithCoder() const {
  const Text* values[] = {&meeting_id_, &meeting_status_, &topic_, &start_time_, &duration_, &mcu_id_, &password_};
  platform::Dictionary archive;
  for (int i = 0; i < 7; ++i)
    if (*values[i]) archive[kKeys[i]] = platform::Value(**values[i]);
  return archive;
}

std::shared_ptr<MeetingInfo> MeetingInfo::initWithCoder(const platform::Dictionary& archive) {
  auto m = std::make_shared<MeetingInfo>();
  Text* slots[] = {&m->meeting_id_, &m->meeting_status_, &m->topic_, &m->start_time_,
                   &m->duration_,   &m->mcu_id_,         &m->password_};
  for (int i = 0; i < 7; ++i) {
    auto it = archive.find(kKeys[i]);
    if (it != archive.end())
      if (const std::string* s = it->second.string()) *slots[i] = *s;
  }
  return m;
}

std::shared_ptr<MeetingInfo> MeetingInfo::fromReply(const platform::Value& entry) {
  auto m = std::make_shared<MeetingInfo>();
  m->topic_ = meetingValueText(entry["topic"]);
  m->mcu_id_ = meetingValueText(entry["mcu_id"]);
  m->meeting_id_ = meetingValueText(entry["meeting_id"]);
  m->meeting_status_ = meetingValueText(entry["meeting_status"]);
  m->start_time_ = meetingValueText(entry["start_time"]);
  m->password_ = meetingValueText(entry["password"]);
  m->duration_ = meetingValueText(entry["duration"]);
  return m;
}
