/*
 * Keeps one process-wide record of accounts by type and of the answer to access requests, so every
 * AccountStore sees the same data. The static setters change it and the instance methods read it,
 * all under one mutex.
 */
#include "platform/social/AccountStore.h"

#include <map>
#include <mutex>

#include "platform/Dispatch.h"

namespace platform::social {

namespace {
struct Device {
  std::mutex mutex;
  std::map<std::string, std::vector<Account>> accounts;
  bool granted = true;
  std::optional<std::string> error;
};
Device& device() {
  static Device d;
  return d;
}
}  // namespace

void AccountStore::setAccounts(const std::string& type, std::vector<Account> accounts) {
  std::lock_guard<std::mutex> lock(device().mutex);
  // Overwrites whatever type the caller filled in, so an account's type matches the key it is
  // stored under.
  for (auto& a : accounts) a.accountType = type;
  device().accounts[type] = std::move(accounts);
}

void AccountStore::setAccessAnswer(bool granted, std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(device().mutex);
  device().granted = granted;
  device().error = std::move(error);
}

void AccountStore::reset() {
  std::lock_guard<std::mutex> lock(device().mutex);
  device().accounts.clear();
  device().granted = true;
  device().error.reset();
}

void AccountStore::requestAccessToAccountsWithType(const std::string&, AccessCompletion completion) {
  bool granted;
  std::optional<std::string> error;
  {
    std::lock_guard<std::mutex> lock(device().mutex);
    // An error text wins over the grant: granted true with an error set still answers false.
    granted = device().granted && !device().error;
    error = device().error;
  }
  // The answer is fixed at the time of the request, so a later reset() doesn't alter it, and the
  // completion runs without the lock held.
  dispatch::globalAsync([completion, granted, error] { completion(granted, error); });
}

std::vector<Account> AccountStore::accountsWithAccountType(const std::string& type) const {
  std::lock_guard<std::mutex> lock(device().mutex);
  auto it = device().accounts.find(type);
  return it == device().accounts.end() ? std::vector<Account>{} : it->second;
}

}  // namespace platform::social
