/*
 * Runs one credential query on a private SIP stack and turns the reply into an outcome. The
 * constructor starts a thread that runs ask(), which blocks in State::wait() while the stack's
 * thread delivers the reply through OnOptionsEvent. State's mutex guards the answer and the
 * abandoned flag, and either one ends the wait. The result then goes to the main thread, where the
 * flag is checked once more before the owner's callback runs.
 */
#include "engine/sip/NgnAccountCheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/services/impl/NgnUriUtils.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "stack/binding/SipCallback.h"
#include "stack/binding/SipSession.h"
#include "stack/binding/SipStack.h"

namespace {

constexpr char kTag[] = "[AccountCheck] ";
constexpr int kDefaultPort = 5060;
constexpr int kNoAnswer = 408;

}  // namespace

// What the stack's thread, the check's thread and the owner share.
struct NgnAccountCheck::State : SipCallback {
  std::mutex mutex;
  std::condition_variable changed;
  bool abandoned = false;
  std::optional<std::pair<int, std::string>> answer;

  // The query's final answer, from the stack's thread.
  int OnOptionsEvent(const OptionsEvent* e) override {
    // Provisional replies are dropped: a 100 leaves the wait running, a 200 or 403 ends it.
    if (!e || e->getCode() < 200) return 0;
    std::lock_guard lock(mutex);
    // The first final answer stands, and a later one does not replace it. The phrase is copied
    // because the event belongs to the stack.
    if (!answer) answer = std::make_pair(static_cast<int>(e->getCode()), std::string(e->getPhrase()));
    changed.notify_all();
    return 0;
  }
  // Until the answer, the owner's abandon or the bound.
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an answer that came between query() and this
    // call is not missed.
    changed.wait_for(lock, std::chrono::seconds(kCheckSeconds), [this] { return answer.has_value() || abandoned; });
  }
  bool isAbandoned() {
    std::lock_guard lock(mutex);
    return abandoned;
  }
};

namespace {

NgnAccountCheck::Result ask(const NgnAccountCheck::Account& account, NgnAccountCheck::State& state) {
  using Result = NgnAccountCheck::Result;
  // Failures before anything is sent keep the defaults of Result: code 0 and Unreachable, with the
  // reason in the phrase.
  auto failed = [](std::string why) {
    Result r;
    r.phrase = std::move(why);
    return r;
  };
  if (account.realm.empty() || account.user.empty()) return failed("no user or server");
  const std::string impu = NgnUriUtils::makeValidSipUri(account.user, account.realm);
  const std::string host = account.proxyHost.empty() ? account.realm : account.proxyHost;
  const int port = account.proxyPort > 0 ? account.proxyPort : kDefaultPort;
  const std::string transport = account.transport.empty() ? std::string("udp") : account.transport;
  std::optional<std::pair<int, std::string>> answer;
  {
    // The stack holds a bare pointer to the state, which the thread's own shared_ptr keeps alive
    // until ask() has returned.
    SipStack stack(&state, account.realm.c_str(), account.user.c_str(), impu.c_str());
    stack.setPassword(account.password.c_str());
    if (!account.caFile.empty()) stack.setSSLCertificates("", "", account.caFile.c_str());
    if (!stack.isValid() ||
        !stack.setProxyCSCF(host.c_str(), static_cast<unsigned short>(port), transport.c_str(), "ipv4"))
      return failed("the server " + host + " cannot be used");
    stack.setDnsDiscovery(false);
    if (!stack.start()) return failed("no SIP stack could start");
    platform::log::linef("%s%s at %s:%d over %s", kTag, account.user.c_str(), host.c_str(), port, transport.c_str());
    {
      RegistrationQuerySession query(&stack);
      // A query that could not be sent skips the wait and ends as 408, like one without an answer.
      if (query.query()) state.wait();
    }
    stack.stop();
    // Locked after stop(), since OnOptionsEvent needs the same mutex. Declared after the stack,
    // the lock is also released before the stack is destroyed.
    std::lock_guard lock(state.mutex);
    answer = state.answer;
  }
  Result result;
  result.code = answer ? answer->first : kNoAnswer;
  result.phrase = answer ? answer->second : "no answer";
  if (result.code >= 200 && result.code < 300)
    result.outcome = NgnAccountCheck::Outcome::Accepted;
  else if (result.code == 401 || result.code == 403 || result.code == 407)
    result.outcome = NgnAccountCheck::Outcome::Refused;
  else
    result.outcome = NgnAccountCheck::Outcome::Unreachable;
  platform::log::linef("%s%s: %d %s", kTag, account.user.c_str(), result.code, result.phrase.c_str());
  return result;
}

}  // namespace

NgnAccountCheck::NgnAccountCheck(Account account, std::function<void(Result)> done)
    : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, account = std::move(account), done = std::move(done)] {
    Result result = ask(account, *state);
    if (state->isAbandoned()) return;
    // The queued callback holds the state weakly, so a check destroyed before the main loop gets
    // to it makes lock() fail and `done` is skipped.
    std::weak_ptr<State> owner = state;
    platform::dispatch::mainAsync([owner, done, result] {
      auto alive = owner.lock();
      if (alive && !alive->isAbandoned() && done) done(result);
    });
  });
}

NgnAccountCheck::~NgnAccountCheck() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex, so wait() cannot test the flag and then sleep through the notification.
    // The join below still lasts until ask() has stopped its stack.
    state_->abandoned = true;
    state_->changed.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}
