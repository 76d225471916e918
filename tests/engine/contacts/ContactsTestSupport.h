// Shared set-up of the contact tests: the platform's test environment, an
// operator stand-in on a free loopback port with a few accounts, the
// web-service client pointed at it, and avatar downloads run inline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/NotificationCenter.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/addressbook/Region.h"
#include "tests/support/PlatformTestEnv.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace contactstest {

// Password and token follow from the arguments, so a test can work them out: account("01002",
// "bob", "Bob") has the password "pw-bob", the token "tok-01002" and an empty email.
inline standin::Account account(const std::string& id, const std::string& accountName, const std::string& name,
                                const std::string& email = {}) {
  standin::Account a;
  a.id = id;
  a.accountName = accountName;
  a.password = "pw-" + accountName;
  a.name = name;
  a.email = email;
  a.token = "tok-" + id;
  return a;
}

// Counts "NgnContactEventArgs_Name" events by type as they reach the main
// thread.
class ContactEvents {
 public:
  ContactEvents() {
    // The callback captures `this`, which is also the key the destructor removes it by, so no
    // event is delivered to an observer that is gone.
    platform::NotificationCenter::defaultCenter().addObserver(this, kNgnContactEventArgs_Name,
                                                              [this](const platform::Notification& n) {
                                                                auto args = n.objectAs<NgnContactEventArgs>();
                                                                if (!args) return;
                                                                // Both lists grow under one lock, so the same index
                                                                // in types_ and users_ belongs to the same event.
                                                                std::lock_guard lock(mutex_);
                                                                types_.push_back(args->eventType());
                                                                users_.push_back(args->user());
                                                              });
  }
  ~ContactEvents() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
  int count(int type) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // A match adds 1 and a mismatch 0: with types 2, 5, 2 recorded, count(2) gives 2.
    for (int t : types_) n += t == type;
    return n;
  }
  // A copy in order of arrival, repeated users kept, so the caller can walk it while more events
  // come in.
  std::vector<std::string> users() const {
    std::lock_guard lock(mutex_);
    return users_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> types_;
  std::vector<std::string> users_;
};

class ContactsTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    // A failed start leaves SetUp here and skips the test body, but TearDown still runs, so its
    // steps must cope with a set-up that was never finished.
    ASSERT_TRUE(standin_.start());
    standin_.addAccount(account("01001", "alice", "Alice", "alice@example.test"));
    standin_.addAccount(account("01002", "bob", "Bob"));
    standin_.addAccount(account("01003", "carol", "Carol"));
    pointClientAt("01001");
    // Avatar downloads run where they are queued unless a test collects them.
    NgnContact::setBackgroundRunner([this](std::function<void()> job) {
      // Counted before the check, so a test that turns runDownloads_ off still sees how many were
      // queued; such a job is dropped here, not kept for later.
      ++queuedDownloads_;
      if (runDownloads_) job();
    });
    platform::addressbook::AddressBook::reset();
    platform::addressbook::AddressBook::setFolder(env.root() / "AddressBook");
    platform::addressbook::AddressBook::setChangeQuietPeriod(std::chrono::milliseconds(100));
    platform::region::setCarrierIsoCountryCode(std::nullopt);
    platform::region::setLocaleCountryCode(std::nullopt);
  }
  void TearDown() override {
    // The runner and the environment set above both capture the fixture, so they are replaced
    // before it is destroyed.
    NgnContact::setBackgroundRunner(nullptr);
    NgnWebServiceUtils::resetEnvironment();
    platform::addressbook::AddressBook::reset();
    platform::region::setCarrierIsoCountryCode(std::nullopt);
    platform::region::setLocaleCountryCode(std::nullopt);
    standin_.stop();
  }

  void pointClientAt(const std::string& ownId) {
    // Taken once and copied into the callbacks below, so call this only after standin_.start().
    std::string xWeb = standin_.hostPort();
    NgnWebServiceEnvironment e;
    e.ownId = [ownId] { return ownId; };
    e.passwordDigest = [ownId, this] {
      auto a = standin_.account(ownId);
      return a ? standin::md5Hex(a->password) : std::string();
    };
    e.webUrl = [xWeb](const std::string& path) {
      return NgnWebAddress::xWebUrl(xWeb, "127.0.0.1", "http://unused.invalid", path);
    };
    e.whiteboardHost = [xWeb] { return xWeb; };
    NgnWebServiceUtils::setEnvironment(e);
  }

  // Requests of one syncx operation so far.
  int requestsOf(const std::string& x) const {
    int n = 0;
    for (const auto& r : standin_.requestsTo("/service/syncx.php")) n += r.field("x") == x;
    return n;
  }

  static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the caller goes on; an existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  standin::OperatorStandin standin_;
  std::atomic<int> queuedDownloads_{0};
  // A plain bool beside an atomic counter: set it before the download is queued, as the runner
  // reads it then.
  bool runDownloads_ = true;
};

}  // namespace contactstest
