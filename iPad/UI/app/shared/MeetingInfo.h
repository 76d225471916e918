// One meeting as listed: from the web service's meeting list, from the
// local meeting database, or from an archive the contact screens keep.
// Every field is a text as it came (numbers through their text form);
// none when absent.
//
// Threads: a value; owned by the list that holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class MeetingInfo {
 public:
  using Text = std::optional<std::string>;
  MeetingInfo() = default;

  const Text& meeting_id() const { return meeting_id_; }
  void setMeeting_id(Text v) { meeting_id_ = std::move(v); }
  const Text& meeting_status() const { return meeting_status_; }
  void setMeeting_status(Text v) { meeting_status_ = std::move(v); }
  const Text& topic() const { return topic_; }
  void setTopic(Text v) { topic_ = std::move(v); }
  const Text& start_time() const { return start_time_; }
  void setStart_time(Text v) { start_time_ = std::move(v); }
  const Text& duration() const { return duration_; }
  void setDuration(Text v) { duration_ = std::move(v); }
  const Text& mcu_id() const { return mcu_id_; }
  void setMcu_id(Text v) { mcu_id_ = std::move(v); }
  const Text& password() const { return password_; }
  void setPassword(Text v) { password_ = std::move(v); }

  // The keyed archive: the seven keys, each a text when set.
  platform::Dictionary encodeWithCoder() const;
  // A record from an archive; a missing key (or a non-text value) is none.
  static std::shared_ptr<MeetingInfo> initWithCoder(const platform::Dictionary& archive);
  // A record from one entry of a meeting-list reply: numbers become their
  // decimal text, missing keys none.
  static std::shared_ptr<MeetingInfo> fromReply(const platform::Value& entry);

 private:
  Text meeting_id_, meeting_status_, topic_, start_time_, duration_, mcu_id_, password_;
};
using MeetingInfoPtr = std::shared_ptr<MeetingInfo>;

// The text form of a reply value as the lists read it: a text unchanged, a
// number in decimal, none for anything else.
std::optional<std::string> meetingValueText(const platform::Value& v);
