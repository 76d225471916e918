// The signed-in user's name and password, as the login screen took them, for
// the services that sign in with them on their own (the whiteboard group
// service and transport, the document service, the video-report upload).
//
// Threads: written on the main thread at login; read from any thread (the
// whiteboard's workers read the user name), so every access takes the lock.
// Ownership: one process-wide instance, created on first use.
#pragma once

#include <memory>
#include <mutex>
#include <string>

class DataApp {
 public:
  static std::shared_ptr<DataApp> getInstance();
  // Stores the (already normalised) user id as `username` and returns it.
  std::string getUsername(const std::string& userId);
  std::string username() const;
  void setUsername(const std::string& name);
  std::string passWord() const;
  void setPassWord(const std::string& password);

 private:
  mutable std::mutex mutex_;
  std::string username_, password_;
};
