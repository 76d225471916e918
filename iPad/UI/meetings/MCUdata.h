// The meeting being edited, shared by the meeting screens.
//
// Threads: main thread only.
// Ownership: one process-wide instance, created on first use and replaced
// after resetInstance.
#pragma once

#include <memory>
#include <optional>
#include <string>

class MCUdata {
 public:
  static std::shared_ptr<MCUdata> getInstance();
  // Forgets the current instance; the next getInstance creates a fresh one.
  static void resetInstance();

  const std::optional<std::string>& meeting_id() const { return meetingId_; }
  void setMeeting_id(std::optional<std::string> id) { meetingId_ = std::move(id); }

 private:
  std::optional<std::string> meetingId_;
};
