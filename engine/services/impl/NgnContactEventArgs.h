// Event of "NgnContactEventArgs_Name": type 0 the contact lists changed,
// 2 one contact's avatar changed (user = the contact's id), 3 a list reloaded,
// 4 a refresh of the directory from the server ended (the friend service
// says whether it could be loaded and stored).
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include <string>

#include "engine/services/impl/NgnEventArgs.h"

inline constexpr char kNgnContactEventArgs_Name[] = "NgnContactEventArgs_Name";

class NgnContactEventArgs : public NgnEventArgs {
 public:
  NgnContactEventArgs(int eventType, std::string user = {}) : eventType_(eventType), user_(std::move(user)) {}
  int eventType() const { return eventType_; }
  const std::string& user() const { return user_; }

 private:
  int eventType_;
  std::string user_;
};
