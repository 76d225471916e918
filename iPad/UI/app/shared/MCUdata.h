// The meeting being created, re-created or joined, shared by the meeting
// screens, the contact pickers and the shell. Every field starts empty
// (none); the creation form applies its own defaults.
//
// Threads: any thread. The meetings tab's reload thread fills the record
// while the main thread reads it, so every field is read and written under
// the record's lock (getters return copies); the join flag is atomic.
// Ownership: one shared instance, made by the first getInstance and
// replaced after resetInstance. A caller that kept the old instance keeps a
// valid record whose changes no longer reach the shared one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

// Posted (default centre, the submitting form as sender, the server's reply
// as user info) when a meeting creation's reply is in; the participant grid
// listens for it too.
inline constexpr char kPostMCUservices[] = "PostMCUservices";

// A participant: "id", "name" and, when made from a contact, "rollUser" "0".
using MeetingParticipant = platform::Dictionary;
using MeetingParticipantList = std::vector<MeetingParticipant>;
using MeetingParticipantListPtr = std::shared_ptr<MeetingParticipantList>;

class MCUdata {
 public:
  static std::shared_ptr<MCUdata> getInstance();
  // Forgets the shared instance; the next getInstance makes a new, empty one.
  static void resetInstance();

  using Text = std::optional<std::string>;

  Text meeting_id() const { return get(meetingId_); }
  void setMeeting_id(Text v) { set(meetingId_, std::move(v)); }
  bool isCallMCUNow() const { return callNow_.load(); }
  void setIsCallMCUNow(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    callNow_.store(v);
    if (!v) joinNow_.reset();
  }
  // The meeting to join at the next chance, named by the create answer.
  // meeting_id follows the meetings tab's selection, which a reload may
  // change before the screen that joins comes back: that must not take the
  // creator into another meeting.
  struct CallNow {
    std::string meetingId, password;
  };
  void setCallMCUNow(CallNow meeting) {
    std::lock_guard<std::mutex> lock(mutex_);
    joinNow_ = std::move(meeting);
    callNow_.store(true);
  }
  // Clears the flag; the meeting asked for, or none when it was not set.
  // Without a meeting named (the flag set alone) it is the record's.
  std::optional<CallNow> takeCallMCUNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!callNow_.exchange(false)) return std::nullopt;
    std::optional<CallNow> out = std::move(joinNow_);
    joinNow_.reset();
    if (!out) out = CallNow{meetingId_.value_or(""), password_.value_or("")};
    return out;
  }
  Text str_zevriid_list() const { return get(zevriidList_); }
  void setStr_zevriid_list(Text v) { set(zevriidList_, std::move(v)); }
  Text strTopic() const { return get(topic_); }
  void setStrTopic(Text v) { set(topic_, std::move(v)); }
  Text strDescription() const { return get(description_); }
  void setStrDescription(Text v) { set(description_, std::move(v)); }
  Text strPassword() const { return get(password_); }
  void setStrPassword(Text v) { set(password_, std::move(v)); }
  Text strStartDate() const { return get(startDate_); }
  void setStrStartDate(Text v) { set(startDate_, std::move(v)); }
  Text strStartTime() const { return get(startTime_); }
  void setStrStartTime(Text v) { set(startTime_, std::move(v)); }
  Text secondDuration() const { return get(duration_); }
  void setSecondDuration(Text v) { set(duration_, std::move(v)); }
  Text isSendSMS() const { return get(sendSms_); }
  void setIsSendSMS(Text v) { set(sendSms_, std::move(v)); }
  Text isStartNow() const { return get(startNow_); }
  void setIsStartNow(Text v) { set(startNow_, std::move(v)); }
  Text strTimeShow() const { return get(timeShow_); }
  void setStrTimeShow(Text v) { set(timeShow_, std::move(v)); }
  Text timeInterval() const { return get(timeInterval_); }
  void setTimeInterval(Text v) { set(timeInterval_, std::move(v)); }
  // The list object itself (shared with the creation form's invitee list).
  MeetingParticipantListPtr selectedListID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selectedListID_;
  }
  void setSelectedListID(MeetingParticipantListPtr v) {
    std::lock_guard<std::mutex> lock(mutex_);
    selectedListID_ = std::move(v);
  }
  std::shared_ptr<std::vector<std::string>> selectedListName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selectedListName_;
  }
  void setSelectedListName(std::shared_ptr<std::vector<std::string>> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    selectedListName_ = std::move(v);
  }

 private:
  Text get(const Text& field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  void set(Text& field, Text v) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = std::move(v);
  }

  mutable std::mutex mutex_;
  Text meetingId_, zevriidList_, topic_, description_, password_, startDate_, startTime_, duration_, sendSms_,
      startNow_, timeShow_, timeInterval_;
  std::atomic<bool> callNow_{false};
  std::optional<CallNow> joinNow_;
  MeetingParticipantListPtr selectedListID_;
  std::shared_ptr<std::vector<std::string>> selectedListName_;
};
