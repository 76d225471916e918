// The engine: creates, starts and stops every engine service and hands them
// out, keeps the signed-in identity and push token, owns the work thread,
// keeps the per-realm fail-over servers ("servers.dat"), turns accelerometer
// samples into a device orientation, and keeps the auto-answer list.
//
// Production code reaches the process's engine with getInstance(). Tests
// build their own with Options (a temporary documents folder, a hand-driven
// motion source, fake services) or swap the process's engine with
// resetInstance().
//
// Threads: start, stop, setProfile, handleAccelerate and the keep-awake
// operations run on the main thread. The service getters, addBackgroundWork,
// the fail-over servers, the auto-answer list, the push token and the account
// fields may be called from any thread (each is guarded). The engine's own
// notifications ("NgnOrientationTag", "DeviceTokenTag") reach observers on
// the main thread through NgnNotificationCenter.
// Ownership: the process's engine is made by getInstance() on first use and
// lives until destroyInstance() or exit (resetInstance replaces it, for
// tests); an engine built with Options belongs to its test. It owns every
// service and the work thread.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/INgnFriendService.h"
#include "engine/services/impl/INgnPresenceService.h"
#include "engine/services/impl/NgnMotionSource.h"
#include "engine/services/impl/NgnWorkPoolThread.h"

namespace platform {
class Timer;
struct Notification;
}  // namespace platform

class NgnBaseService;
class NgnConfigurationService;
class NgnContact;
class NgnContactService;
class NgnFriendService;
class NgnGroupTree;
class NgnGroupUser;
class NgnHistoryService;
class NgnHttpClientService;
class NgnNetworkService;
class NgnPresenceService;
class NgnProfileService;
class NgnSipService;
class NgnSoundService;
class NgnStorageService;

inline constexpr char kNgnOrientationTag[] = "NgnOrientationTag";
inline constexpr char kDeviceTokenTag[] = "DeviceTokenTag";
inline constexpr char kNgnAppEventArgs_Name[] = "NgnAppEventArgs_Name";
inline constexpr char kDisablePushNotifications[] = "DisablePushNotifications";
inline constexpr char kServersFileName[] = "servers.dat";

class NgnEngine {
 public:
  template <class S>
  using Factory = std::function<std::unique_ptr<S>()>;

  // A service made above the engine (messaging/): the engine drives it
  // through its interface I and hands it out as S, a type it never sees
  // whole. Made from the maker's std::unique_ptr, where S is complete.
  template <class S, class I>
  struct Provided {
    Provided() = default;
    template <class D>
    Provided(std::unique_ptr<D> made) : service(made.get()), owner(std::move(made)) {}  // NOLINT: implicit on purpose
    S* service = nullptr;
    std::unique_ptr<I> owner;
  };
  template <class S, class I>
  using Provider = std::function<Provided<S, I>()>;

  struct Options {
    // Folder of "servers.dat" and of the media and avatar folders; empty
    // means NgnFileUtils::getDocumentDirectory().
    std::filesystem::path documents;
    // Accelerometer; null means none (NgnNoMotionSource).
    std::shared_ptr<NgnMotionSource> motion;
    // Service makers; an empty one builds the real service.
    Factory<NgnConfigurationService> configurationService;
    Factory<NgnNetworkService> networkService;
    Factory<NgnStorageService> storageService;
    Factory<NgnContactService> contactService;
    Factory<NgnSipService> sipService;
    Factory<NgnHttpClientService> httpClientService;
    Factory<NgnHistoryService> historyService;
    Factory<NgnSoundService> soundService;
    Factory<NgnProfileService> profileService;
    // The messaging services: without a maker (none given and no default
    // set with setServiceDefaults) the engine runs without them.
    Provider<NgnFriendService, INgnFriendService> friendService;
    Provider<NgnPresenceService, INgnPresenceService> presenceService;
  };

  // Once per process, before the first engine: completes every Options
  // built afterwards (the process entry point hands in the messaging
  // services this way; test fixtures too).
  static void setServiceDefaults(std::function<void(Options&)> fill);
  // The same, run after the defaults set before (the entry point adds its
  // own to those of the messaging services).
  static void addServiceDefaults(std::function<void(Options&)> fill);

  // The process's engine, created on first use.
  static NgnEngine* getInstance();
  // Tests: replaces the process's engine with a new one built from `options`
  // (the old one is stopped and destroyed first). Nothing else may be using
  // the old engine.
  static NgnEngine* resetInstance(Options options);
  // Tests: destroys the process's engine; the next getInstance builds anew.
  static void destroyInstance();
  // Once per process: prepares the media plug-ins.
  static void initialize();

  NgnEngine();
  explicit NgnEngine(Options options);
  ~NgnEngine();  // stops the engine first
  NgnEngine(const NgnEngine&) = delete;
  NgnEngine& operator=(const NgnEngine&) = delete;

  // Creates the folders, reloads "servers.dat", starts a fresh work thread and
  // starts every service in the order configuration, network, storage,
  // contact, SIP, HTTP client, history, sound, profile, friend, presence (all
  // of them, whatever each returns). True when every service started; a
  // second start returns true and does nothing.
  bool start();
  // Stops the services in the order SIP, contact, configuration, HTTP client,
  // history, sound, network, storage, profile, friend, presence, then the
  // work thread (waiting jobs are discarded). True when every service
  // stopped; true at once when not started.
  bool stop();
  bool isStarted() const { return started_.load(); }

  // Each creates its service on first use (not started) and keeps it.
  NgnSipService* getSipService();
  NgnConfigurationService* getConfigurationService();
  NgnContactService* getContactService();
  NgnHttpClientService* getHttpClientService();
  NgnHistoryService* getHistoryService();
  NgnSoundService* getSoundService();
  NgnNetworkService* getNetworkService();
  NgnStorageService* getStorageService();
  NgnProfileService* getProfileService();
  // The messaging services; null when none was handed in (see Options).
  NgnFriendService* getFriendService();
  NgnPresenceService* getPresenceService();
  // The friend service as the engine layer sees it (null as above).
  INgnFriendService* friendServiceInterface();

  // The account profile: user id and server joined by "@". A different
  // profile is passed on to the settings, storage, history and presence
  // services (those already created), then "DisablePushNotifications" is
  // read again from the new account.
  std::optional<std::string> profile() const;
  void setProfile(const std::optional<std::string>& profile);

  // "" while push notifications are disabled, else the stored token.
  std::optional<std::string> deviceToken() const;
  // Stores the token, hands it to the SIP service and posts "DeviceTokenTag".
  void setDeviceToken(const std::optional<std::string>& token);
  bool disablePushNotifications() const { return disablePushNotifications_.load(); }
  // Writes the setting; on a change re-registers (when registered) so the
  // next REGISTER carries or drops the token.
  void setDisablePushNotifications(bool disable);

  // Device type from the kernel's machine identifier, cached once known:
  // iPhone N,M gives N, iPod N,M 30+N, iPad N,M 60+N (iPad 2,5 and later
  // minors of iPad 2: 91); anything else 0 (not cached).
  static int deviceType();
  static int deviceTypeForMachine(const std::string& machine);

  // Puts the audio session back into play-and-record with the current
  // speaker state.
  void setRecordSessionCategory();
  // Playback category mixing with others; nothing in the system calls it.
  void setPlaySessionCategory();

  // Queues the job on the work thread; dropped while the engine is stopped
  // (services may queue work from their start and stop).
  void addBackgroundWork(std::function<void()> job);
  void addBackgroundWork(NgnWorkPool job);

  // One accelerometer sample (in g): updates the orientation and posts
  // "NgnOrientationTag" on a change. Main thread.
  void handleAccelerate(double x, double y, double z);
  // Orientation for the sample, or `current` when the sample says nothing
  // (the device lies nearly flat, or the angle is near a diagonal).
  static int orientationForAcceleration(double x, double y, double z, int current);
  // The same for the angle atan2(x, y) in degrees; bounds keep `current`.
  static int orientationForAngle(double degrees, int current);
  int orientation() const { return orientation_.load(); }
  NgnMotionSource* motionManager() const { return motion_.get(); }

  // Remembers a call id to answer automatically (at most 11, oldest dropped).
  void enableAutoAnswerForCallId(const std::string& callId);
  // True (and forgets the id) when the id was remembered.
  bool shouldAutoAcceptCallForCallId(const std::string& callId);

  // Fail-over server for the realm, or nullopt.
  std::optional<std::string> getSecondServers(const std::string& realm) const;
  // Stores the pair and rewrites "servers.dat" whole and atomically (not when
  // the file holds the pair already: each registration refresh reports it).
  // False (logged) when the file could not be written; the pair stays in memory.
  bool putSecondServers(const std::string& realm, const std::string& server);

  const std::string& countryCode() const { return countryCode_; }
  void setCountryCode(std::string code) { countryCode_ = std::move(code); }

  // Plays the keep-awake sound from a timer unless a push token will wake
  // the application. Main thread. Always true.
  bool startKeepAwake();
  bool stopKeepAwake();

  // Account fields, guarded for the work thread's account download.
  std::optional<std::string> zevriID() const;
  void setZevriIDValue(const std::optional<std::string>& id);
  std::shared_ptr<NgnContact> myContact() const;
  void setMyContact(std::shared_ptr<NgnContact> contact);
  bool myInfoDownloaded() const { return myInfoDownloaded_.load(); }
  void setMyInfoDownloaded(bool done) { myInfoDownloaded_ = done; }

  // ---- Account and contact operations (NgnEngineAccount.cpp) ----
  // The registrar's user id (X-ID), normalised; a new id restarts the
  // directory, refills the own contact from the settings and queues
  // downloadMyInformation on the work thread.
  void setZevriID(const std::optional<std::string>& id);
  // After a successful registration: queryMeetings, then the directory
  // refresh.
  void registerOK();
  // Fetches the account information and writes ACCOUNT_NAME,
  // IDENTITY_DISPLAY_NAME, ACCOUNT_EMAIL and ACCOUNT_AVATAR. Blocks.
  void downloadMyInformation();
  // Each blocks on the web service (call off the main thread); false when
  // the service refused, with settings and own contact unchanged.
  bool changeMyPassword(const std::string& newPassword);
  bool changeMyDisplayName(const std::string& name);
  // Uploads the picture at `path` (moved into the avatar folder), or
  // removes the avatar for a null or empty path.
  bool changeMyAvatar(const std::optional<std::string>& path);
  // Queues checkMyMCUMeeting, which posts "NgnAppEventArgs_Name" with
  // {"key": "meeting", "have_meeting": "0" or "1"}.
  void queryMeetings();
  void checkMyMCUMeeting();
  // Directory and address-book contacts filed by index letter ("~" for
  // none), each list sorted by name.
  std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> getAllContactsByGroup();
  std::vector<std::shared_ptr<NgnGroupTree>> getAllGroupTree();
  std::vector<std::shared_ptr<NgnGroupUser>> getGroupUsersByGroupId(const std::string& groupId);
  std::vector<std::shared_ptr<NgnGroupUser>> getGroupUsersByName(const std::string& text);
  std::vector<std::shared_ptr<NgnGroupTree>> getGroupTreesFromDatabaseByParentGroupTreeId(const std::string& parentId);
  int getGroupUsersCountFromDatabaseByGroupId(const std::string& groupId);
  // The own contact for the own id, else the directory's contact, else the
  // address book's; null when none knows the number.
  std::shared_ptr<NgnContact> getContactByPhoneNumber(const std::string& number);
  // True when the directory knows the number (the address book is not
  // asked).
  bool checkContactByPhoneNumber(const std::string& number);
  // The setting NETWORK_REALM, or "" before the settings exist.
  std::string currentRealm();

  const std::filesystem::path& documentsFolder() const { return documents_; }

 private:
  template <class S>
  S* service(std::once_flag& once, std::unique_ptr<S>& slot, const Factory<S>& make);
  INgnPresenceService* presenceServiceInterface();
  void loadServers();
  void onContactEvent(const platform::Notification& n);
  void keepAwakeCallback();
  bool readDisablePushSetting();
  static int platformOrientation();

  // Members end in an underscore, except the engine's documented fields
  // (the owned services, mWorkPoolThread, pendindCallIdFromRemoteNotif,
  // keepAwakeTimer), which keep the names other code and notes refer to.
  Options options_;
  std::filesystem::path documents_;
  std::shared_ptr<NgnMotionSource> motion_;
  std::atomic<bool> started_{false};

  std::once_flag sipOnce_, configurationOnce_, contactOnce_, httpClientOnce_, historyOnce_, soundOnce_, networkOnce_,
      storageOnce_, profileOnce_, friendOnce_, presenceOnce_;
  std::unique_ptr<NgnSipService> mSipService;
  std::unique_ptr<NgnConfigurationService> mConfigurationService;
  std::unique_ptr<NgnContactService> mContactService;
  std::unique_ptr<NgnHttpClientService> mHttpClientService;
  std::unique_ptr<NgnHistoryService> mHistoryService;
  std::unique_ptr<NgnSoundService> mSoundService;
  std::unique_ptr<NgnNetworkService> mNetworkService;
  std::unique_ptr<NgnStorageService> mStorageService;
  std::unique_ptr<NgnProfileService> mProfileService;
  std::unique_ptr<INgnFriendService> mFriendService;
  NgnFriendService* friendService_ = nullptr;
  std::unique_ptr<INgnPresenceService> mPresenceService;
  NgnPresenceService* presenceService_ = nullptr;

  // Identity and token.
  mutable std::mutex stateMutex_;
  std::optional<std::string> profile_;
  std::optional<std::string> zevriID_;
  std::shared_ptr<NgnContact> myContact_;
  std::optional<std::string> deviceToken_;
  std::atomic<bool> disablePushNotifications_{false};
  std::atomic<bool> myInfoDownloaded_{false};

  std::atomic<int> orientation_{0};
  std::string countryCode_;

  std::mutex autoAnswerMutex_;
  std::deque<std::string> pendindCallIdFromRemoteNotif;

  mutable std::mutex serversMutex_;
  std::map<std::string, std::string> servers_;
  bool serversUnsaved_ = false;  // a write of servers_ failed since the last good one

  std::mutex workMutex_;
  std::unique_ptr<NgnWorkPoolThread> mWorkPoolThread;

  std::shared_ptr<platform::Timer> keepAwakeTimer;
};
