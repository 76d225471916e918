// SIP registration, the stack settings and the addresses the registrar
// hands out. The service owns the stack callback bridge, the current stack
// wrapper (one per registration cycle) and the registration session; it
// turns the settings into a configured, started stack and a REGISTER, and
// reads the registrar's "X-Web", "X-ID" and "X-Tag" answers.
//
// Threads: registerIdentity, unRegisterIdentity and the stop operations may
// be called from any thread except the stack's (the stop waits for the
// un-REGISTER answer, at most a few seconds, never for the main run loop);
// calls are serialised. Everything else may be called from any thread. The
// bridge updates the registration session, the flags and the default
// identity on the stack's thread. No lock of the service is held while the
// stack is called.
// Ownership: made by NgnEngine on first use and kept for the engine's life;
// NgnSipPresenceHooks is a value the presence service hands in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/services/impl/NgnBaseService.h"
#include "engine/sip/NgnSipPreferences.h"
#include "engine/sip/NgnSipTypes.h"

class NgnConfigurationService;
class NgnEngine;
class NgnRegistrationSession;
class NgnSipStack;
class NgnStackSettingsSink;
class _NgnSipCallback;

// The whiteboard and push-to-talk hosts when the registrar names none.
inline constexpr char kNgnDefaultPttHost[] = "ptt.vantrelmore.com";
// The product token of "X-Token".
inline constexpr char kNgnXTokenType[] = "itulvex";

// Presence values the bridge needs; the presence service installs them.
struct NgnSipPresenceHooks {
  // Own presence status (0 offline, 1 available ...) and note.
  std::function<int()> myPresence;
  std::function<std::optional<std::string>()> myPresenceNote;
  // The PIDF body of an incoming presence NOTIFY.
  std::function<void(const std::string& body)> setPresence;
};

class NgnSipService : public NgnBaseService {
 public:
  // `engine`: the engine whose settings and account fields the service
  // uses; null means the process's engine.
  explicit NgnSipService(NgnEngine* engine = nullptr);
  ~NgnSipService() override;
  NgnSipService(const NgnSipService&) = delete;
  NgnSipService& operator=(const NgnSipService&) = delete;

  // Installs the stack side of the settings pushes. True.
  bool start() override;
  // stopStackSynchronously. True.
  bool stop() override;

  // Registers with the settings' identity: 1 a REGISTER is on its way, 0 the
  // settings or the stack allowed no attempt, -1 the REGISTER could not be
  // sent. A connected registration keeps its stack and re-registers;
  // otherwise the stack is recycled.
  virtual int registerIdentity();
  // Writes false to "AutoLogin", drops "X-Token" and stops the stack
  // (un-REGISTER first).
  bool unRegisterIdentity();
  // Clears both flags; when the stack is starting or started, un-REGISTERs
  // a live registration (waiting a few seconds at most for its answer) and
  // stops the stack, returning the stop's result. Otherwise true.
  bool stopStackSynchronously();
  // The same on a thread of its own. True.
  bool stopStackAsynchronously();

  virtual bool isRegistered() const;
  // The registration session's connection state, 0 without one.
  virtual NgnConnectionState getRegistrationState() const;
  void releaseSipRegSession();

  std::string getDefaultIdentity();
  void setDefaultIdentity(const std::optional<std::string>& identity);
  std::shared_ptr<NgnSipStack> getSipStack() const;
  std::shared_ptr<NgnRegistrationSession> sipRegSession() const;
  NgnSipPreferences sipPreferences() const;

  bool isAllowAutoLoginAfterOffline() const { return mAllowBackAutoLogin.load(); }
  void setAllowAutoLoginAfterOffline(bool allow) { mAllowBackAutoLogin = allow; }
  bool isRegisteredByUser() const { return mRegisteredByUser.load(); }
  void setRegisteredByUser(bool value) { mRegisteredByUser = value; }

  // On the registration session; false without one.
  virtual bool configInt(const std::string& name, int value);
  bool configString(const std::string& name, const std::string& value);
  bool addRegHeaderWithName(const std::string& name, const std::string& value);
  bool removeRegHeaderWithName(const std::string& name);

  // The push token; a change updates "X-Token" on the registration session
  // (sent with the next REGISTER).
  std::optional<std::string> getDeviceToken() const;
  std::optional<std::string> deviceToken() const { return getDeviceToken(); }
  void setDeviceToken(const std::optional<std::string>& token);
  int getCodecs() const { return 0; }
  void setCodecs(int) {}

  // The web-service base address (X-Web, else the default web server) with
  // `path` appended.
  std::string getXWebUrl(const std::string& path);
  // The "X-Tag" items as lower-cased key -> value.
  std::map<std::string, std::string> getXTag() const;
  std::string getSWSServer();
  std::string getPTTServer();
  // The fail-over server ("" when none).
  std::string getSecondServers();
  // X-ID, else the user part of the public identity; null when neither.
  std::optional<std::string> getZEVRIID() const;
  bool isTulvexServer() const;

  // The "X-Token" value for a token: token, product, application id and the
  // first preferred language ("en" when none).
  static std::string xTokenValue(const std::string& token);

  // The CAs trusted for SIP over TLS from the next registration on: a PEM
  // file or a folder of them ("" = the system's store). Stored as the
  // setting SECURITY_SSL_FILE_KEY_CA. False, with `error` naming the
  // reason, when the path cannot be read; nothing is changed then.
  bool setCertificateAuthority(const std::string& path, std::string* error = nullptr);

  // Hooks of later layers.
  void setPresenceHooks(NgnSipPresenceHooks hooks);
  NgnSipPresenceHooks presenceHooks() const;

  // For the bridge.
  NgnConfigurationService* configuration() const;
  NgnEngine* engine() const;
  _NgnSipCallback* callback() const { return _mSipCallback.get(); }
  // The registration changed (ended, or its stack stopped): wakes a stop
  // waiting for the un-REGISTER.
  void registrationChanged();
  // Re-sends REGISTER after a transport error, at most once a second.
  void reRegisterAfterTransportError();

 private:
  // Each network event (main thread): moves the stack to the new route and,
  // when the network is reachable again, registers the signed-in user again
  // if the registration was lost meanwhile.
  void onNetworkChange();
  void replaceRegSession(std::shared_ptr<NgnRegistrationSession> session);
  void applyToken(const std::shared_ptr<NgnRegistrationSession>& reg, const std::optional<std::string>& token);
  std::string realm() const;

  NgnEngine* engine_;
  std::unique_ptr<_NgnSipCallback> _mSipCallback;
  std::shared_ptr<NgnStackSettingsSink> settingsSink_;

  mutable std::mutex mutex_;  // the fields below; never held while calling the stack
  std::shared_ptr<NgnRegistrationSession> sipRegSession_;
  std::shared_ptr<NgnSipStack> sipStack_;
  NgnSipPreferences sipPreferences_;
  std::optional<std::string> sipDefaultIdentity_;
  std::optional<std::string> mDeviceToken;
  NgnSipPresenceHooks presenceHooks_;
  std::atomic<bool> mAllowBackAutoLogin{false};
  std::atomic<bool> mRegisteredByUser{false};

  std::recursive_mutex registerMutex_;  // serialises register and stop
  std::condition_variable regChanged_;

  // Delayed re-REGISTER after a transport error.
  std::mutex retryMutex_;
  std::condition_variable retryWake_;
  std::chrono::steady_clock::time_point lastReRegister_{};
  bool retryPending_ = false;
  bool closing_ = false;
  std::thread retryThread_;
  std::thread asyncStopThread_;
};
