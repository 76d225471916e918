// SIP registration, the stack settings and the addresses the registrar hands out.
//
// Threads: any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"

class NgnSipService : public NgnBaseService {
 public:
  bool start() override;
  bool stop() override;

  // The push-notification token the next REGISTER carries.
  void setDeviceToken(const std::optional<std::string>& token);
  std::optional<std::string> deviceToken() const;
  bool isRegistered() const { return registered_.load(); }
  // Registers (again) with the current identity. False when it cannot start.
  virtual bool registerIdentity();

 protected:
  std::atomic<bool> registered_{false};

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> deviceToken_;
};
