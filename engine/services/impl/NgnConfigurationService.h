// The settings store: typed values under upper-case keys (names and defaults
// in NgnConfigurationEntry.h).
//
// There is one global store (the standard user defaults, which carries the
// registered defaults) and, once an account is signed in, one store per
// account profile (a user-defaults domain named by the profile). With a
// profile set, reads look in the account store first and fall back to the
// global store; writes go to the account store, and a write that changes a
// value posts kNgnUserDefaultsDidChangeNotification synchronously on the
// writer's thread. The service itself observes that notification and pushes
// the media, codec, security and NAT-traversal settings into the stack
// through an NgnStackSettingsSink.
//
// Threads: every operation may be called from any thread (main, work thread,
// web-connection threads, stack callbacks). One recursive lock guards the
// profile and the account store; the notification is posted outside it,
// and the stack sink is called without it.
// Ownership: made by NgnEngine on first use and kept for the engine's life.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnBaseService.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnStackSettingsSink.h"
#include "platform/Value.h"

namespace platform {
class UserDefaults;
}

class NgnConfigurationService : public NgnBaseService {
 public:
  NgnConfigurationService();
  ~NgnConfigurationService() override;
  NgnConfigurationService(const NgnConfigurationService&) = delete;
  NgnConfigurationService& operator=(const NgnConfigurationService&) = delete;

  // Observes the change notification; the first start registers getDefaults()
  // in the global store. Always true.
  bool start() override;
  // Stops observing. Always true.
  bool stop() override;

  // Switches the account store (null: no account, global store only). A
  // different profile restarts the service. Values are never copied.
  void setProfile(const std::optional<std::string>& profile);
  std::optional<std::string> getProfile() const;

  // The built-in registered defaults.
  static platform::Dictionary getDefaults();
  // Registers more defaults in the global store (they win over earlier ones)
  // and flushes it.
  void registerDefaults(const platform::Dictionary& defaults);
  // Start-up defaults: registers the "DefaultSetting" property list of the
  // resources when there is one; otherwise registers the built-in realm,
  // P-CSCF port 5088, web server, transport "tcp" and STUN server. Either
  // way they are defaults: values stored in the global or an account store
  // stay above them. Returns true when the list was found and registered.
  bool registerDefaultSettingsFromResources();
  // Flushes the account store (when a profile is set) and the global store.
  // False when either flush failed (already logged).
  bool synchronize();

  // Reads: account store (with a profile, when present and of a usable
  // type), else the global store, else its registered default.
  // A number read as a string is its text: booleans "1"/"0", integers in
  // decimal, reals with six decimals. An unset key reads "".
  std::string getStringWithKey(const std::string& key) const;
  // As getStringWithKey, but null when the key is unset everywhere.
  std::optional<std::string> findStringWithKey(const std::string& key) const;
  int getIntWithKey(const std::string& key) const;
  bool getBoolWithKey(const std::string& key) const;
  float getFloatWithKey(const std::string& key) const;

  // Writes: with a profile, into the account store, posting the change
  // notification when the value read before differs; without one, into the
  // global store silently. A null string removes the key.
  void setStringWithKey(const std::string& key, const std::optional<std::string>& value);
  void setIntWithKey(const std::string& key, int value);
  void setBoolWithKey(const std::string& key, bool value);
  void setFloatWithKey(const std::string& key, float value);

  // The global store, whatever the profile; writes announce nothing.
  std::string getDefaultStringWithKey(const std::string& key) const;
  std::optional<std::string> findDefaultStringWithKey(const std::string& key) const;
  int getDefaultIntWithKey(const std::string& key) const;
  bool getDefaultBoolWithKey(const std::string& key) const;
  float getDefaultFloatWithKey(const std::string& key) const;
  void setDefaultStringWithKey(const std::string& key, const std::optional<std::string>& value);
  void setDefaultIntWithKey(const std::string& key, int value);
  void setDefaultBoolWithKey(const std::string& key, bool value);
  void setDefaultFloatWithKey(const std::string& key, float value);

  // Copy the global values of the network (resp. media, NAT and codec)
  // settings into the current settings, then post the change notification
  // exactly once.
  void resetNetworkSettings();
  void resetProfileSettings();

  // Where the pushes go; null (the default) skips them. The stack sets it
  // when it comes up and should then call userDefaultsDidChangeNotification()
  // once to receive the current settings.
  void setStackSettingsSink(std::shared_ptr<NgnStackSettingsSink> sink);

  // Runs computeMedia, computeCodecs, computeSecurity and computeNATT.
  void userDefaultsDidChangeNotification();
  void computeMedia();
  void computeCodecs();
  void computeSecurity();
  void computeNATT();

  // The stack's preferred-video-size code for a "MEDIA_PREFERRED_VIDEO_SIZE"
  // value, and the SRTP mode for a "SECURITY_SRTP_MODE" value.
  static int prefVideoSizeCode(int setting);
  static int srtpMode(int setting);
  // The "MEDIA_CODECS" mask the codec switches give.
  int64_t codecMaskFromSettings() const;

 private:
  std::shared_ptr<platform::UserDefaults> accountStoreLocked() const;
  platform::Value accountValue(const std::string& key) const;
  bool storeLocked(const std::string& key, platform::Value value, bool changed);
  void writeDefault(const std::string& key, platform::Value value);
  void postChange();
  // The password and its digest stay off the disk while the account is not
  // to remember them: held here for this run, by profile ("" for none).
  bool keepsPasswordLocked() const;
  void putLocked(const std::string& key, platform::Value value);
  void storeOrHoldSecretLocked(const std::string& key, platform::Value value);
  void moveSecretsLocked(bool toStore);

  mutable std::recursive_mutex lock_;
  std::optional<std::string> _profile;
  bool _noFire = false;
  std::map<std::string, std::map<std::string, std::string>> heldSecrets_;
  std::mutex observerMutex_;  // never held while lock_ is wanted
  bool observing_ = false;
  bool defaultsRegistered_ = false;
  std::shared_ptr<NgnStackSettingsSink> sink_;
};
