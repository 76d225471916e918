// Microphone and camera access, as the tablet asks the user for it: the
// first request for a kind shows the prompt and remembers the answer; later
// requests answer what was decided without asking again. A desktop shows no
// prompt: the answer is "granted" unless a test (or a user's setting) says
// the next prompt is refused.
//
// Threads: any thread (one mutex). Answers run on the global dispatch pool,
// never inline, as the platform's do; callers bring user-interface work back
// to the main thread. Ownership: one process-wide instance.
#pragma once

#include <functional>
#include <mutex>

namespace platform {

class MediaPermission {
 public:
  enum class Kind { Microphone, Camera };
  enum class Status { NotDetermined, Denied, Granted };

  static MediaPermission& shared();

  // Asks for access to `kind`; `answer(granted)` runs on the global pool.
  void requestAccess(Kind kind, std::function<void(bool granted)> answer);
  Status status(Kind kind) const;
  // Prompts shown so far for `kind` (tests).
  int promptsShown(Kind kind) const;

  // What the user answers at the next prompt for `kind` (granted at first).
  void setPromptAnswer(Kind kind, bool grant);
  // Forgets the decisions and the answers set (tests).
  void reset();

 private:
  MediaPermission() = default;
  struct Entry {
    Status status = Status::NotDetermined;
    bool promptGrants = true;
    int prompts = 0;
  };
  Entry& entry(Kind kind) { return kind == Kind::Microphone ? microphone_ : camera_; }
  const Entry& entry(Kind kind) const { return kind == Kind::Microphone ? microphone_ : camera_; }
  mutable std::mutex mutex_;
  Entry microphone_, camera_;
};

}  // namespace platform
