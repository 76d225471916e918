// The platform's store of the accounts configured on the device (Twitter's
// among them), headless: the accounts of each type and whether the user
// grants access are process-wide settings of the platform (or a test). An
// access request answers on a worker thread, as the platform's does.
//
// Threads: any thread. Ownership: a screen makes and keeps its store; the
// accounts are values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::social {

struct Account {
  std::string identifier;
  std::string username;
  std::string accountType;
};

class AccountStore {
 public:
  static constexpr const char* kTwitterType = "com.apple.twitter";
  using AccessCompletion = std::function<void(bool granted, const std::optional<std::string>& error)>;

  // What the device holds (tests, the platform's settings).
  static void setAccounts(const std::string& type, std::vector<Account> accounts);
  // Whether the user grants access (true by default); an error text makes
  // the request fail.
  static void setAccessAnswer(bool granted, std::optional<std::string> error = std::nullopt);
  static void reset();

  void requestAccessToAccountsWithType(const std::string& type, AccessCompletion completion);
  std::vector<Account> accountsWithAccountType(const std::string& type) const;
};

}  // namespace platform::social
