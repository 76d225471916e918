/*
 * Keeps one name and password pair behind a single mutex; getters return copies, so a string
 * already handed out is unaffected when another thread stores a new one.
 */
#include "whiteboard/DataApp.h"

std::shared_ptr<DataApp> DataApp::getInstance() {
  // Initialised once, even when several threads make the first call together.
  static auto data = std::make_shared<DataApp>();
  return data;
}

std::string DataApp::getUsername(const std::string& userId) {
  setUsername(userId);
  return userId;
}

std::string DataApp::username() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return username_;
}

void DataApp::setUsername(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  username_ = name;
}

std::string DataApp::passWord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return password_;
}

void DataApp::setPassWord(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  password_ = password;
}
