// The shared data of the whiteboard and document screens: the user name
// and password their requests sign with.
//
// Threads: main thread only.
// Ownership: one process-wide instance, created on first use.
#pragma once

#include <memory>
#include <string>

class DataApp {
 public:
  static std::shared_ptr<DataApp> getInstance();
  // Stores the user id as the user name of the requests and returns it.
  std::string getUsername(const std::string& userId) {
    username_ = userId;
    return username_;
  }
  const std::string& username() const { return username_; }
  void setPassWord(const std::string& password) { password_ = password; }
  const std::string& passWord() const { return password_; }

 private:
  std::string username_, password_;
};
