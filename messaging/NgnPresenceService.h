// The presence of the user and of the contacts, carried in SIP OPTIONS
// bodies marked "X-Status: 1": the own status and note go out on
// registration, on every change, on entering and leaving a conference; the
// statuses of the presence list are asked for then and every 300 s. The
// server's answers and pushes fill the table and post
// "NgnPresenceEventArgs_Name".
//
// Threads: addContacts from the directory's loader queue; everything else on
// the main thread (timer on the main loop, notifications, screens). One recursive lock guards
// the list, the table, the own status and note and the conference flag.
// Ownership: made by the engine on first use (through the maker messaging
// installs) and kept for the engine's life.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/INgnPresenceService.h"
#include "messaging/NgnFriendPresence.h"
#include "platform/RunLoop.h"

class NgnPresenceService : public INgnPresenceService {
 public:
  static constexpr double kQueryIntervalSeconds = 300;

  // What the service needs of the SIP layer.
  struct Transport {
    // Sends one OPTIONS with "X-Status: 1" and `body`; false when refused.
    std::function<bool(const std::string& body)> sendOptions;
    std::function<bool()> isRegistered;
    // The registration's connection state (2 connected, 0 none, 4 ended).
    std::function<int()> registrationState;
    // The stack's preferred identity.
    std::function<std::string()> preferredIdentity;
  };

  NgnPresenceService();
  ~NgnPresenceService() override;

  // Replaces the SIP side (tests; the engine's by default).
  void setTransport(Transport transport);
  static Transport engineTransport();

  bool start() override;
  bool stop() override;

  // The signed-in account's profile (null: none). A change restarts the
  // service with an empty list.
  void setProfile(const std::optional<std::string>& profile) override;
  std::optional<std::string> profile() const;
  std::optional<std::string> getProfile() const { return profile(); }

  bool addContacts(const std::vector<std::string>& ids);
  bool addContact(const std::string& id);
  bool removeContacts(const std::vector<std::string>& ids);
  bool removeContact(const std::string& id);
  void removeAll();
  std::vector<std::string> contacts() const;

  std::shared_ptr<NgnFriendPresence> getPresence(const std::string& idOrUri);
  void setPresence(const std::shared_ptr<NgnFriendPresence>& presence);
  NgnPresenceStatus getMyPresence() const;
  std::string getMyPresenceNote() const;
  void setMyPresence(NgnPresenceStatus status, const std::string& note = {});
  void EnterConference();
  void LeaveConference();

  void queryAllContactsPresence();
  void broadcastQueryAllContactsPresence();
  void onlySendPresence();
  void onlyqueryAllContactsPresence();
  // The periodic refresh: our status and the question while registered,
  // else the question alone (skipped while another is being sent).
  void refreshPresence();

  // "NgnRegistrationEventArgs_Name": the registration event's type.
  void onRegistrationEvent(int registrationEventType);
  // "NgnOptionEventArgs_Name": the X-Status value, the body and whether it
  // is an incoming request (false: the answer to our own).
  void onOptionEvent(const std::optional<std::string>& xStatus, const std::optional<std::string>& content, bool input);

  // Wire status of the "status" attribute.
  static std::string wireStatus(NgnPresenceStatus status);
  static NgnPresenceStatus presenceStatusFromString(const std::string& wire);

 private:
  std::string idListLocked() const;
  std::string ownUserLocked() const;
  std::string broadcastElementLocked(NgnPresenceStatus status) const;
  void send(const std::string& body);

  mutable std::recursive_mutex mutex_;
  Transport transport_;
  std::atomic<bool> mStarted{false};
  std::vector<std::string> mContacts;
  std::map<std::string, std::shared_ptr<NgnFriendPresence>> mContactsPresence;
  std::optional<std::string> mProfile;
  std::string mMyAccount;
  NgnPresenceStatus mMyPresenceStatus = NgnPresenceStatus_Offline;
  bool mInConference = false;
  std::string mMyPresenceNote;
  std::shared_ptr<platform::Timer> mStatusTimer;
  std::atomic<bool> mGettingStatus{false};
  std::atomic<bool> mSendingAllNotify{false};
};
