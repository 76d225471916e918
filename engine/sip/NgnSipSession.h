// Base of every engine SIP session (registration, MESSAGE, OPTIONS,
// subscription, publication, call): wraps one binding session and keeps
// its id, URIs, connection state and last answer.
//
// Lifetime: sessions live in shared_ptrs. A new session holds a reference
// to itself (keepAlive) until its dialog ends; each concrete class keeps a
// table of its sessions by id (NgnSessionTable) whose entries do not keep
// them alive, so a session leaves its table as soon as neither a user nor
// its own dialog holds it.
//
// Threads: any thread. Outgoing sessions are made on the caller's thread,
// incoming ones on the stack's thread; the fields are guarded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/sip/NgnSipStack.h"
#include "engine/sip/NgnSipTypes.h"

class SipSession;
class ActionConfig;

class NgnSipSession : public std::enable_shared_from_this<NgnSipSession> {
 public:
  virtual ~NgnSipSession();
  NgnSipSession(const NgnSipSession&) = delete;
  NgnSipSession& operator=(const NgnSipSession&) = delete;

  // The binding session; null when it could not be made.
  virtual SipSession* getSession() const = 0;

  // The stack's id of the binding session, read once and cached.
  NgnSessionId getId();
  bool isOutgoing() const { return mOutgoing; }
  const std::shared_ptr<NgnSipStack>& getSipStack() const { return mSipStack; }

  bool addHeaderWithName(const std::string& name, const std::string& value);
  bool removeHeaderWithName(const std::string& name);
  bool addCapsWithName(const std::string& name, const std::optional<std::string>& value = std::nullopt);
  bool removeCapsWithName(const std::string& name);

  bool isConnected() const { return getConnectionState() == CONN_STATE_CONNECTED; }
  NgnConnectionState getConnectionState() const { return mConnectionState.load(); }
  void setConnectionState(NgnConnectionState state) { mConnectionState = state; }

  std::optional<std::string> getFromUri() const;
  std::optional<std::string> getToUri() const;
  // Gives the URI to the binding session; a refused URI is logged and the
  // old value kept (false).
  bool setFromUri(const std::optional<std::string>& uri);
  bool setToUri(const std::optional<std::string>& uri);
  // From for outgoing sessions, To for incoming ones ("" when unknown).
  std::string getLocalPartyUri();
  // To for outgoing sessions, From for incoming ones ("" when unknown).
  std::string getRemotePartyUri();
  void setLocalPartyUri(const std::optional<std::string>& uri);
  virtual void setRemotePartyUri(const std::optional<std::string>& uri);

  void setSigCompId(const std::optional<std::string>& compId);
  bool setExpires(unsigned seconds);
  void setLastSipCode(short code, const std::string& phrase);
  short lastResponsecode() const { return lastResponsecode_.load(); }
  std::optional<std::string> lastSipPhrase() const;
  std::optional<std::string> call_id() const;
  void setCall_id(const std::optional<std::string>& id);

  // Applies a one-parameter configuration to the session's dialog without a
  // request ("registerimmediately", "KeepAlivesInterval").
  bool configInt(const std::string& name, unsigned value);
  bool configString(const std::string& name, const std::string& value);

  // True: the session holds a reference to itself. False drops it, which
  // may end the session when nobody else holds it.
  void keepAlive(bool on);
  bool isKeptAlive() const;

  // Texts shown for a failed registration and for an ended call.
  static std::string getRegistrationResult(short code, const std::optional<std::string>& phrase);
  static std::string getInviteResult(short code, const std::optional<std::string>& phrase);

  // Set by the session table when the session is listed; run on
  // destruction to unlist it.
  void setUnlist(std::function<void()> unlist) { unlist_ = std::move(unlist); }

 protected:
  explicit NgnSipSession(std::shared_ptr<NgnSipStack> stack);
  // Contact capabilities every session announces; concrete classes call it
  // once their binding session exists.
  void initialize();
  // Logs "Null session" (or `text`) when there is no binding session.
  bool nullSession(const char* function, const char* text = "Null session") const;

  std::shared_ptr<NgnSipStack> mSipStack;
  bool mOutgoing = false;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> mFromUri, mToUri, mCompId, mLocalPartyUri, mRemotePartyUri, mCall_id, lastSipPhrase_;
  std::atomic<NgnSessionId> mId{-1};
  std::atomic<NgnConnectionState> mConnectionState{CONN_STATE_NONE};
  std::atomic<short> lastResponsecode_{0};
  std::shared_ptr<NgnSipSession> self_;
  std::function<void()> unlist_;
};

// The table of one concrete session class: id -> session, without keeping
// the sessions alive. Created on first use (thread-safe) and kept for the
// life of the process.
template <class S>
class NgnSessionTable {
 public:
  static NgnSessionTable& instance() {
    static NgnSessionTable* table = new NgnSessionTable();
    return *table;
  }
  // Lists the session under its id.
  void put(const std::shared_ptr<S>& session) {
    NgnSessionId id = session->getId();
    {
      std::lock_guard lock(mutex_);
      sessions_[id] = session;
    }
    S* raw = session.get();
    session->setUnlist([this, id, raw] { unlist(id, raw); });
  }
  std::shared_ptr<S> get(NgnSessionId id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.lock();
  }
  // The live sessions (references taken outside the table's lock are
  // released by the caller, never under it).
  std::vector<std::shared_ptr<S>> all() {
    std::vector<std::shared_ptr<S>> out;
    std::lock_guard lock(mutex_);
    for (auto& [id, weak] : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& [id, weak] : sessions_) n += weak.expired() ? 0 : 1;
    return n;
  }

 private:
  void unlist(NgnSessionId id, S*) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second.expired()) sessions_.erase(it);
  }
  std::mutex mutex_;
  std::map<NgnSessionId, std::weak_ptr<S>> sessions_;
};

// The class operations on a session table, shared by the concrete classes:
// class NgnOptionsSession : public NgnSipSession,
//                           public NgnSessionTableOps<NgnOptionsSession> {...}
template <class S>
class NgnSessionTableOps {
 public:
  static NgnSessionTable<S>& getAllSessions() { return NgnSessionTable<S>::instance(); }
  static std::shared_ptr<S> getSessionWithId(NgnSessionId id) { return getAllSessions().get(id); }
  static bool hasSessionWithId(NgnSessionId id) { return getSessionWithId(id) != nullptr; }
  // Drops the caller's reference and clears the variable.
  static void releaseSession(std::shared_ptr<S>* session) {
    if (session) session->reset();
  }

 protected:
  // Makes the session keep itself and lists it.
  static std::shared_ptr<S> adopt(std::shared_ptr<S> session) {
    session->keepAlive(true);
    getAllSessions().put(session);
    return session;
  }
};

// The URI inside a header value such as "Bob" <sip:bob@host>;tag=1.
std::string NgnSipBareUri(const std::string& headerValue);
