/*
 * Keeps typed settings in two layers, an account store over a global one, and pushes the
 * stack-related ones into a sink. A read converts whatever type is stored to the type asked for
 * and drops to the global layer when the account layer has nothing usable. The typed setters
 * compare with the old value, store under lock_, then post the change notification after the lock
 * is released. While started, the service observes that notification itself and runs the four
 * compute methods, which read the settings back and hand them to the sink. The password keys take
 * a side path: when the account is not to remember them they live in memory only.
 */
#include "engine/services/impl/NgnConfigurationService.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

namespace {

constexpr char kTag[] = "NgnConfigurationService///: ";

using platform::Value;

// A number kept in a store, as text: booleans "1"/"0" (not a control
// character), integers in decimal, reals with six decimals.
std::optional<std::string> valueAsString(const Value& v) {
  // Callers treat nullopt as "nothing here" and go on to the next store, so a type with no text
  // form, such as a dictionary, acts like an unset key.
  switch (v.type()) {
    case Value::Type::String:
      return *v.string();
    case Value::Type::Bool:
      return std::string(v.asBool() ? "1" : "0");
    case Value::Type::Integer:
      return std::to_string(v.asInteger());
    case Value::Type::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f", v.asReal());
      return std::string(buf);
    }
    default:
      return std::nullopt;
  }
}

// A whole string that is a decimal or real number.
std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const char* begin = s.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from
  // earlier code would otherwise reject a good number.
  errno = 0;
  double d = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // The number must reach the end of the string, apart from trailing blanks and tabs: "12 " gives
  // 12, "12 kb" gives nullopt. An overflow such as "1e999" is refused through ERANGE, and "inf" or
  // "nan", which strtod accepts, through isfinite.
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Numbers and numeric strings are usable as integers and reals.
std::optional<double> valueAsNumber(const Value& v) {
  // Strings go through parseNumber, so a port typed as "5060" works as a number, while "tcp" gives
  // nullopt and the reader falls back to the next layer.
  switch (v.type()) {
    case Value::Type::Bool:
      return v.asBool() ? 1.0 : 0.0;
    case Value::Type::Integer:
      return static_cast<double>(v.asInteger());
    case Value::Type::Real:
      return v.asReal();
    case Value::Type::String:
      return parseNumber(*v.string());
    default:
      return std::nullopt;
  }
}

// Settings integers are 32-bit: larger stored values are clamped, not wrapped.
std::optional<int> valueAsInt(const Value& v) {
  // Integers are clamped in 64 bits without passing through double: 3000000000 becomes 2147483647.
  if (v.isInteger()) {
    int64_t i = v.asInteger();
    return static_cast<int>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
  }
  auto d = valueAsNumber(v);
  if (!d) return std::nullopt;
  // The bounds are tested before the cast because converting an out-of-range double to int is
  // undefined. Within them the cast drops the fraction toward zero: "12.9" gives 12 and -3.7 gives
  // -3.
  if (*d >= 2147483647.0) return 2147483647;
  // The lowest int is written as a subtraction because 2147483648 does not fit in an int literal.
  if (*d <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(*d);
}

// Words are tried first, in either case, then numbers. "YES" is true, "0" is false, "0.5" is true,
// and "maybe" gives nullopt, so the caller looks in the next store instead of reading false.
std::optional<bool> valueAsBool(const Value& v) {
  if (v.isString()) {
    const std::string& s = *v.string();
    if (!strcasecmp(s.c_str(), "yes") || !strcasecmp(s.c_str(), "true")) return true;
    if (!strcasecmp(s.c_str(), "no") || !strcasecmp(s.c_str(), "false")) return false;
  }
  auto d = valueAsNumber(v);
  if (!d) return std::nullopt;
  return *d != 0.0;
}

std::optional<float> valueAsFloat(const Value& v) {
  auto d = valueAsNumber(v);
  if (!d) return std::nullopt;
  return static_cast<float>(*d);
}

platform::UserDefaults& globalStore() { return platform::UserDefaults::standard(); }

// Ties one on/off setting to its bit in the codec mask. codecMaskFromSettings ORs together the
// bits of the switches that are on, so a codec counts in the mask only if it has a row in the
// table below.
struct CodecSwitch {
  const char* key;
  int64_t bit;
};

// In the order the mask is built.
constexpr CodecSwitch kCodecTable[] = {
    {MEDIA_CODEC_USE_GSM, NgnCodec::GSM},
    {MEDIA_CODEC_USE_G729AB, NgnCodec::G729AB},
    {MEDIA_CODEC_USE_PCMU, NgnCodec::PCMU},
    {MEDIA_CODEC_USE_PCMA, NgnCodec::PCMA},
    {MEDIA_CODEC_USE_AMR_NB_OA, NgnCodec::AMR_NB_OA},
    {MEDIA_CODEC_USE_AMR_NB_BE, NgnCodec::AMR_NB_BE},
    {MEDIA_CODEC_USE_G722, NgnCodec::G722},
    {MEDIA_CODEC_USE_SPEEX_NB, NgnCodec::SPEEX_NB},
    {MEDIA_CODEC_USE_SPEEX_WB, NgnCodec::SPEEX_WB},
    {MEDIA_CODEC_USE_SPEEX_UWB, NgnCodec::SPEEX_UWB},
    {MEDIA_CODEC_USE_OPUS, NgnCodec::OPUS},
    {MEDIA_CODEC_USE_OPUS16K, NgnCodec::OPUS16K},
    {MEDIA_CODEC_USE_H264BP, NgnCodec::H264BP},
    {MEDIA_CODEC_USE_H264MP, NgnCodec::H264MP},
    {MEDIA_CODEC_USE_VP8, NgnCodec::VP8},
    {MEDIA_CODEC_USE_H263, NgnCodec::H263},
    {MEDIA_CODEC_USE_H263P, NgnCodec::H263P},
    {MEDIA_CODEC_USE_THEORA, NgnCodec::THEORA},
    {MEDIA_CODEC_USE_MP4VES, NgnCodec::MP4VES},
};

// Tells copyGlobalValues which typed getter and setter to use for a key. It has to suit the stored
// value: a transport of "tcp" listed as Int would be copied as 0, because the text is not a
// number.
enum class Kind { String, Int, Bool };
struct ResetEntry {
  const char* key;
  Kind kind;
};

constexpr ResetEntry kNetworkResetKeys[] = {
    {NETWORK_TRANSPORT, Kind::String}, {NETWORK_USE_3G, Kind::Bool},         {NETWORK_USE_WIFI, Kind::Bool},
    {IDENTITY_IMPU_2, Kind::String},   {NETWORK_PCSCF_HOST_2, Kind::String}, {NETWORK_PCSCF_PORT, Kind::Int},
    {NETWORK_USE_SIGCOMP, Kind::Bool}, {NETWORK_USE_SIGBBQ, Kind::Bool},
};

// MEDIA_CODECS is not listed, since it is derived: after the reset, the change notification leads
// computeCodecs to rebuild the mask from the switches copied here.
constexpr ResetEntry kProfileResetKeys[] = {
    {MEDIA_VIDEO_BANDWIDTH, Kind::Int},
    {WLAN_MEDIA_VIDEO_BANDWIDTH, Kind::Int},
    {WLAN_MEDIA_VIDEO_SIZE, Kind::Int},
    {THREEG_MEDIA_VIDEO_BANDWIDTH, Kind::Int},
    {THREEG_MEDIA_VIDEO_SIZE, Kind::Int},
    {NATT_STUN_SERVER, Kind::String},
    {NATT_STUN_PORT, Kind::Int},
    {NATT_USE_STUN, Kind::Bool},
    {NATT_USE_ICE, Kind::Bool},
    {NATT_STUN_DISCO, Kind::Bool},
    {MEDIA_CODEC_USE_G729AB, Kind::Bool},
    {MEDIA_CODEC_USE_G722, Kind::Bool},
    {MEDIA_CODEC_USE_AMR_NB_OA, Kind::Bool},
    {MEDIA_CODEC_USE_AMR_NB_BE, Kind::Bool},
    {MEDIA_CODEC_USE_GSM, Kind::Bool},
    {MEDIA_CODEC_USE_PCMA, Kind::Bool},
    {MEDIA_CODEC_USE_PCMU, Kind::Bool},
    {MEDIA_CODEC_USE_SPEEX_NB, Kind::Bool},
    {MEDIA_CODEC_USE_SPEEX_WB, Kind::Bool},
    {MEDIA_CODEC_USE_SPEEX_UWB, Kind::Bool},
    {MEDIA_CODEC_USE_OPUS, Kind::Bool},
    {MEDIA_CODEC_USE_OPUS16K, Kind::Bool},
    {MEDIA_CODEC_USE_VP8, Kind::Bool},
    {MEDIA_CODEC_USE_H263, Kind::Bool},
    {MEDIA_CODEC_USE_H263P, Kind::Bool},
    {MEDIA_CODEC_USE_H264BP, Kind::Bool},
    {MEDIA_CODEC_USE_H264MP, Kind::Bool},
    {MEDIA_CODEC_USE_THEORA, Kind::Bool},
    {MEDIA_CODEC_USE_MP4VES, Kind::Bool},
    {MEDIA_VIDEO_HARDWARE_ENCODER, Kind::Int},
    {MEDIA_VIDEO_TRANSPORT_TCP_2, Kind::Bool},
    {MEDIA_AUDIO_TRANSPORT_TCP_2, Kind::Bool},
};

}  // namespace

NgnConfigurationService::NgnConfigurationService() = default;

NgnConfigurationService::~NgnConfigurationService() {
  // The observer's lambda captures this, so it has to be gone before the members are destroyed. No
  // name is given here, unlike in stop(), so the removal is not tied to one notification.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The observer is added and removed under observerMutex_, never under lock_:
// removing an observer waits for its calls running on other threads, and
// those calls take lock_.
bool NgnConfigurationService::start() {
  platform::log::linef("%sStart()", kTag);
  // observerMutex_ also guards the two flags, so concurrent starts add a single observer and
  // register the defaults once.
  std::lock_guard<std::mutex> guard(observerMutex_);
  if (!observing_) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnUserDefaultsDidChangeNotification,
        [this](const platform::Notification&) { userDefaultsDidChangeNotification(); });
    observing_ = true;
  }
  // This flag outlives stop(). Later registrations win over earlier ones, so registering again on
  // each restart by setProfile would cover values added since through registerDefaults.
  if (!defaultsRegistered_) {
    globalStore().registerDefaults(getDefaults());
    defaultsRegistered_ = true;
  }
  return true;
}

bool NgnConfigurationService::stop() {
  platform::log::linef("%sStop()", kTag);
  std::lock_guard<std::mutex> guard(observerMutex_);
  if (observing_) {
    platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnUserDefaultsDidChangeNotification);
    observing_ = false;
  }
  return true;
}

void NgnConfigurationService::setProfile(const std::optional<std::string>& profile) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Setting the same profile again, or null over null, returns before the restart and the push.
    if (profile == _profile) return;
    _profile = profile;
    platform::log::linef("Profile: %s", profile ? profile->c_str() : "(null)");
    // A password stored before the account chose not to remember it leaves
    // the disk now; this run may still use it.
    if (!keepsPasswordLocked()) moveSecretsLocked(false);
  }
  // lock_ has been released by now, which stop() needs: it may wait for an observer call on
  // another thread that is itself waiting for lock_. The pair also leaves the service observing if
  // it was not started before.
  stop();
  start();
  // The new account's media settings must reach the stack now, not at the
  // next change: calls made before then would use the old account's codecs.
  userDefaultsDidChangeNotification();
}

std::optional<std::string> NgnConfigurationService::getProfile() const {
  // The copy is made under the lock, so the caller's string is not touched by a later setProfile.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return _profile;
}

// These sit beneath the stored values and are what a read ends on when neither store holds the
// key. Since REMEMBER_IDENTITY_PASSWORD is true here, passwords are written to the store until
// someone turns it off.
platform::Dictionary NgnConfigurationService::getDefaults() {
  return platform::Dictionary{
      {IDENTITY_DISPLAY_NAME, ""},
      {IDENTITY_IMPI, ""},
      {IDENTITY_IMPU_2, ""},
      {IDENTITY_PASSWORD, ""},
      {REMEMBER_IDENTITY_PASSWORD, true},
      {NETWORK_REGISTRATION_TIMEOUT, DEFAULT_NETWORK_REGISTRATION_TIMEOUT},
      {NETWORK_USE_EARLY_IMS, false},
      {NETWORK_IP_VERSION, DEFAULT_NETWORK_IP_VERSION},
      {NETWORK_PCSCF_HOST_2, ""},
      {NETWORK_PCSCF_PORT, DEFAULT_NETWORK_PCSCF_PORT},
      {NETWORK_REALM, DEFAULT_NETWORK_REALM},
      {NETWORK_USE_SIGCOMP, false},
      {NETWORK_USE_SIGBBQ, false},
      {NETWORK_USE_3G, true},
      {NETWORK_USE_WIFI, true},
      {NETWORK_TRANSPORT, DEFAULT_NETWORK_TRANSPORT},
      {NETWORK_XMPP_SERVER_PORT, DEFAULT_NETWORK_XMPP_SERVER_PORT},
      {MEDIA_CODECS, DEFAULT_MEDIA_CODECS},
      {MEDIA_CODEC_USE_G729AB, true},
      {MEDIA_CODEC_USE_AMR_NB_OA, false},
      {MEDIA_CODEC_USE_AMR_NB_BE, false},
      {MEDIA_CODEC_USE_GSM, true},
      {MEDIA_CODEC_USE_PCMA, false},
      {MEDIA_CODEC_USE_PCMU, true},
      {MEDIA_CODEC_USE_SPEEX_NB, false},
      {MEDIA_CODEC_USE_SPEEX_WB, false},
      {MEDIA_CODEC_USE_SPEEX_UWB, false},
      {MEDIA_CODEC_USE_OPUS, false},
      {MEDIA_CODEC_USE_OPUS16K, true},
      {MEDIA_CODEC_USE_VP8, false},
      {MEDIA_CODEC_USE_H263, false},
      {MEDIA_CODEC_USE_H263P, false},
      {MEDIA_CODEC_USE_H264BP, true},
      {MEDIA_CODEC_USE_H264MP, false},
      {MEDIA_CODEC_USE_H264BP10, false},
      {MEDIA_CODEC_USE_H264BP20, false},
      {MEDIA_CODEC_USE_H264BP30, false},
      {MEDIA_CODEC_USE_THEORA, false},
      {MEDIA_CODEC_USE_MP4VES, false},
      {MEDIA_VIDEO_HARDWARE_ENCODER, DEFAULT_MEDIA_VIDEO_HARDWARE_ENCODER},
      {WLAN_MEDIA_VIDEO_BANDWIDTH, DEFAULT_WLAN_MEDIA_VIDEO_BANDWIDTH},
      {WLAN_MEDIA_VIDEO_SIZE, 0},
      {THREEG_MEDIA_VIDEO_BANDWIDTH, DEFAULT_THREEG_MEDIA_VIDEO_BANDWIDTH},
      {THREEG_MEDIA_VIDEO_SIZE, 0},
      {MEDIA_VIDEO_BANDWIDTH, DEFAULT_MEDIA_VIDEO_BANDWIDTH},
      {MEDIA_VIDEO_TRANSPORT_TCP_2, false},
      {MEDIA_AUDIO_TRANSPORT_TCP_2, false},
      {NATT_USE_STUN, false},
      {NATT_USE_ICE, false},
      {NATT_STUN_DISCO, false},
      {NATT_STUN_SERVER, DEFAULT_NATT_STUN_SERVER},
      {NATT_STUN_PORT, DEFAULT_NATT_STUN_PORT},
      {SECURITY_IMSAKA_AMF, DEFAULT_SECURITY_IMSAKA_AMF},
      {SECURITY_IMSAKA_OPID, DEFAULT_SECURITY_IMSAKA_OPID},
      {SECURITY_SSL_FILE_KEY_PRIV, ""},
      {SECURITY_SSL_FILE_KEY_PUB, ""},
      {SECURITY_SSL_FILE_KEY_CA, ""},
      {SECURITY_SRTP_MODE, 0},
      {XCAP_ENABLED, false},
      {RCS_AUTO_ACCEPT_PAGER_MODE_IM, true},
  };
}

void NgnConfigurationService::registerDefaults(const platform::Dictionary& defaults) {
  globalStore().registerDefaults(defaults);
  globalStore().synchronize();
}

bool NgnConfigurationService::registerDefaultSettingsFromResources() {
  // A missing list falls through silently to the built-in values. One that exists but cannot be
  // read, or is not a dictionary, is logged first and then takes the same path.
  if (auto path = platform::Bundle::main().pathForResource("DefaultSetting", "plist")) {
    std::string error;
    auto list = platform::plist::readFile(*path, &error);
    if (list && list->dictionary()) {
      registerDefaults(*list->dictionary());
      return true;
    }
    platform::log::linef("%sDefaultSetting.plist unusable (%s); using built-in defaults", kTag,
                         list ? "not a dictionary" : error.c_str());
  }
  // Registered beneath the stored values, never written over them: a server
  // the person or the command line chose stays chosen.
  registerDefaults(platform::Dictionary{
      {NETWORK_REALM, std::string(DEFAULT_NETWORK_REALM)},
      {NETWORK_PCSCF_PORT, DEFAULT_NETWORK_PCSCF_PORT_BUILTIN},
      {NETWORK_WEBSERVER, std::string(DEFAULT_NETWORK_WEBSERVER)},
      {NETWORK_REPORTSERVER, std::string(DEFAULT_NETWORK_REPORTSERVER)},
      {NETWORK_DOCUMENT_SERVER, std::string(DEFAULT_NETWORK_DOCUMENT_SERVER)},
      {NETWORK_TRANSPORT, std::string(DEFAULT_NETWORK_TRANSPORT)},
      {NATT_STUN_SERVER, std::string(DEFAULT_NATT_STUN_SERVER)},
  });
  return false;
}

bool NgnConfigurationService::synchronize() {
  bool ok = true;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (auto store = accountStoreLocked()) ok = store->synchronize();
  }
  // The global flush stands on the left of && so that it runs even when the account flush has
  // failed.
  return globalStore().synchronize() && ok;
}

// ---- reads ------------------------------------------------------------------

std::shared_ptr<platform::UserDefaults> NgnConfigurationService::accountStoreLocked() const {
  // The empty pointer is how the other methods learn that no account is set; they then use the
  // global store or skip the account layer.
  if (!_profile) return nullptr;
  return platform::UserDefaults::suite(*_profile);
}

platform::Value NgnConfigurationService::accountValue(const std::string& key) const {
  // Without an account this is an empty Value, which the converters turn into nullopt, so the
  // getters need no separate test for the profile.
  auto store = accountStoreLocked();
  return store ? store->objectForKey(key) : platform::Value();
}

namespace {

// The same two keys are listed in moveSecretsLocked. A new secret has to be added in both places,
// or it would be held in memory but not moved when the remember switch changes.
bool isPasswordSecret(const std::string& key) { return key == IDENTITY_PASSWORD || key == IDENTITY_PASSWORD_MD5; }

}  // namespace

// Reads through the layers like other settings, so an account without its own choice follows the
// global one. It takes lock_ again while the caller holds it, which works because the mutex is
// recursive.
bool NgnConfigurationService::keepsPasswordLocked() const { return getBoolWithKey(REMEMBER_IDENTITY_PASSWORD); }

std::optional<std::string> NgnConfigurationService::findStringWithKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (isPasswordSecret(key)) {
    // Held secrets are looked up first because, while the password is not to be remembered, the
    // store has been cleared of it. Memory is kept by profile, so one account does not see what
    // another one holds.
    if (auto held = heldSecrets_.find(_profile.value_or("")); held != heldSecrets_.end())
      if (auto it = held->second.find(key); it != held->second.end()) return it->second;
  }
  // A stored value of an unusable type also falls through to the global store, as does a missing
  // one.
  if (auto s = valueAsString(accountValue(key))) return s;
  return findDefaultStringWithKey(key);
}

std::string NgnConfigurationService::getStringWithKey(const std::string& key) const {
  return findStringWithKey(key).value_or(std::string());
}

int NgnConfigurationService::getIntWithKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto v = valueAsInt(accountValue(key))) return *v;
  return getDefaultIntWithKey(key);
}

bool NgnConfigurationService::getBoolWithKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto v = valueAsBool(accountValue(key))) return *v;
  return getDefaultBoolWithKey(key);
}

float NgnConfigurationService::getFloatWithKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (auto v = valueAsFloat(accountValue(key))) return *v;
  return getDefaultFloatWithKey(key);
}

std::optional<std::string> NgnConfigurationService::findDefaultStringWithKey(const std::string& key) const {
  return valueAsString(globalStore().objectForKey(key));
}

std::string NgnConfigurationService::getDefaultStringWithKey(const std::string& key) const {
  return findDefaultStringWithKey(key).value_or(std::string());
}

int NgnConfigurationService::getDefaultIntWithKey(const std::string& key) const {
  // An unset key and one whose value is not numeric both read as 0, so a caller that must tell
  // them apart from a real 0 cannot use this.
  return valueAsInt(globalStore().objectForKey(key)).value_or(0);
}

bool NgnConfigurationService::getDefaultBoolWithKey(const std::string& key) const {
  return valueAsBool(globalStore().objectForKey(key)).value_or(false);
}

float NgnConfigurationService::getDefaultFloatWithKey(const std::string& key) const {
  return valueAsFloat(globalStore().objectForKey(key)).value_or(0.0f);
}

// ---- writes -----------------------------------------------------------------

void NgnConfigurationService::writeDefault(const std::string& key, platform::Value value) {
  // The global store writes its file on every change, so a write made off
  // the main thread is already on disk when this returns.
  globalStore().set(key, std::move(value));
}

void NgnConfigurationService::postChange() {
  // Observers run on this thread before post returns, and the service's own one calls the sink.
  // Call this only after leaving the lock_ scope, or the sink would be entered with the lock held.
  platform::NotificationCenter::defaultCenter().post(kNgnUserDefaultsDidChangeNotification, this);
}

// Stores where the current profile says; true when a notification is due.
// The caller holds lock_ and posts after releasing it.
bool NgnConfigurationService::storeLocked(const std::string& key, platform::Value value, bool changed) {
  if (isPasswordSecret(key)) {
    storeOrHoldSecretLocked(key, std::move(value));
    // A secret follows the same rule as other keys, wherever it ended up: it is announced only
    // with an account, when it changed, and outside a silent section.
    return changed && !_noFire && accountStoreLocked();
  }
  const bool rememberSwitch = key == REMEMBER_IDENTITY_PASSWORD;
  // Read before the switch is written, since afterwards the old answer is lost.
  const bool wasKept = rememberSwitch && keepsPasswordLocked();
  auto store = accountStoreLocked();
  if (rememberSwitch) {
    // The switch decides where the password lives from now on.
    putLocked(key, std::move(value));
    // The switch is read again instead of trusting the value passed in, because removing the key
    // lets the global or registered value show through. Going from true to false calls
    // moveSecretsLocked(false), which takes the password out of the store; false to true writes a
    // held one back.
    if (keepsPasswordLocked() != wasKept) moveSecretsLocked(!wasKept);
    return changed && !_noFire && store;
  }
  // With no account the write goes to the global store and is never announced, whatever changed
  // says.
  if (!store) {
    writeDefault(key, std::move(value));
    return false;
  }
  store->set(key, std::move(value));
  return changed && !_noFire;
}

void NgnConfigurationService::putLocked(const std::string& key, platform::Value value) {
  if (auto store = accountStoreLocked())
    store->set(key, std::move(value));
  else
    writeDefault(key, std::move(value));
}

void NgnConfigurationService::storeOrHoldSecretLocked(const std::string& key, platform::Value value) {
  // Creates an empty entry for the profile on first use; "" stands for no account.
  auto& held = heldSecrets_[_profile.value_or("")];
  if (keepsPasswordLocked()) {
    // A leftover held copy has to go, because findStringWithKey looks there first and would keep
    // returning the old password over the one stored now.
    held.erase(key);
    putLocked(key, std::move(value));
    return;
  }
  if (auto text = valueAsString(value))
    held[key] = *text;
  else
    held.erase(key);
  // An empty Value removes the key, so a password saved while remembering was on does not stay in
  // the store beside the held one.
  putLocked(key, platform::Value());
}

// Moves the secrets of the current profile between memory and its store: true writes held ones
// out, false takes stored ones in. It acts on the store that putLocked would write to, without
// falling back from account to global, so an account does not pick up or remove the global
// password.
void NgnConfigurationService::moveSecretsLocked(bool toStore) {
  auto store = accountStoreLocked();
  auto& held = heldSecrets_[_profile.value_or("")];
  for (const char* key : {IDENTITY_PASSWORD, IDENTITY_PASSWORD_MD5}) {
    if (toStore) {
      if (auto it = held.find(key); it != held.end()) {
        putLocked(key, platform::Value(it->second));
        held.erase(it);
      }
      continue;
    }
    auto stored = valueAsString(store ? store->objectForKey(key) : globalStore().objectForKey(key));
    if (!stored) continue;
    // A value already held came from a later write in this run, so it wins over the stored one,
    // which is removed either way.
    if (!held.count(key)) held[key] = *stored;
    putLocked(key, platform::Value());
  }
  // Flushes now so that the removal reaches the disk at once. The global store needs no such step,
  // as it writes its file on every change.
  if (store) store->synchronize();
}

void NgnConfigurationService::setStringWithKey(const std::string& key, const std::optional<std::string>& value) {
  bool fire;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The comparison is with the effective value, global layer included, and must come before the
    // write. Null and "" count as different: clearing a key that reads "" is a change, clearing
    // one unset everywhere is not.
    bool changed = findStringWithKey(key) != value;
    fire = storeLocked(key, value ? platform::Value(*value) : platform::Value(), changed);
  }
  if (fire) postChange();
}

void NgnConfigurationService::setIntWithKey(const std::string& key, int value) {
  bool fire;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The old value is read while the arguments are evaluated, before storeLocked runs. Writing a
    // value equal to the inherited global one still stores it for the account, which pins it
    // against later global changes, but posts nothing.
    fire = storeLocked(key, platform::Value(value), getIntWithKey(key) != value);
  }
  if (fire) postChange();
}

void NgnConfigurationService::setBoolWithKey(const std::string& key, bool value) {
  bool fire;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    fire = storeLocked(key, platform::Value(value), getBoolWithKey(key) != value);
  }
  if (fire) postChange();
}

void NgnConfigurationService::setFloatWithKey(const std::string& key, float value) {
  bool fire;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Widening a float to double is exact, so a stored real narrows back to the same float and
    // writing it again is not taken for a change.
    fire = storeLocked(key, platform::Value(static_cast<double>(value)), getFloatWithKey(key) != value);
  }
  if (fire) postChange();
}

void NgnConfigurationService::setDefaultStringWithKey(const std::string& key, const std::optional<std::string>& value) {
  // Null becomes an empty Value, which removes the stored value and lets the registered default
  // show again.
  writeDefault(key, value ? platform::Value(*value) : platform::Value());
}

void NgnConfigurationService::setDefaultIntWithKey(const std::string& key, int value) {
  writeDefault(key, platform::Value(value));
}

void NgnConfigurationService::setDefaultBoolWithKey(const std::string& key, bool value) {
  writeDefault(key, platform::Value(value));
}

void NgnConfigurationService::setDefaultFloatWithKey(const std::string& key, float value) {
  writeDefault(key, platform::Value(static_cast<double>(value)));
}

// ---- resets -----------------------------------------------------------------

namespace {

// Goes through the public setters, so the values land in the current account's store. The caller
// holds lock_ and has set _noFire, otherwise each changed key would post its own notification.
template <size_t N>
void copyGlobalValues(NgnConfigurationService& s, const ResetEntry (&entries)[N]) {
  for (const ResetEntry& e : entries) {
    switch (e.kind) {
      case Kind::String:
        // Uses the find form so that a string unset globally is removed from the account and not
        // stored as "". Numbers and switches have no such form: unset ones are copied as 0 and
        // false.
        s.setStringWithKey(e.key, s.findDefaultStringWithKey(e.key));
        break;
      case Kind::Int:
        s.setIntWithKey(e.key, s.getDefaultIntWithKey(e.key));
        break;
      case Kind::Bool:
        s.setBoolWithKey(e.key, s.getDefaultBoolWithKey(e.key));
        break;
    }
  }
}

}  // namespace

void NgnConfigurationService::resetNetworkSettings() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // _noFire is set and restored inside one hold of lock_, so a write from another thread waits
    // and keeps its notification. Restoring the saved value, not false, keeps an enclosing silent
    // section silent.
    bool saved = std::exchange(_noFire, true);
    copyGlobalValues(*this, kNetworkResetKeys);
    _noFire = saved;
  }
  // Posted even if no value differed and even without an account, unlike the single setters.
  postChange();
}

void NgnConfigurationService::resetProfileSettings() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bool saved = std::exchange(_noFire, true);
    copyGlobalValues(*this, kProfileResetKeys);
    _noFire = saved;
  }
  postChange();
}

// ---- pushes into the stack ----------------------------------------------------

void NgnConfigurationService::setStackSettingsSink(std::shared_ptr<NgnStackSettingsSink> sink) {
  // Only stores the pointer and pushes nothing. A compute method already running keeps its own
  // reference, so the old sink stays alive until that call ends.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sink_ = std::move(sink);
}

void NgnConfigurationService::userDefaultsDidChangeNotification() {
  computeMedia();
  computeCodecs();
  computeSecurity();
  computeNATT();
}

// Codes 1, 2 and 4 to 11 pass unchanged and 100 becomes 0. Everything else gives 3, including 0,
// which is what an unset key reads as, and values out of range such as 12 or -1.
int NgnConfigurationService::prefVideoSizeCode(int v) {
  if ((v >= 1 && v <= 2) || (v >= 4 && v <= 11)) return v;
  if (v == 100) return 0;
  return 3;
}

// Modes 1 and 2 pass; anything else, such as 3 or -1, becomes 0.
int NgnConfigurationService::srtpMode(int v) { return (v == 1 || v == 2) ? v : 0; }

// With only the GSM and PCMU switches on, the result is GSM | PCMU. Each switch is read under its
// own lock, so a caller that needs one consistent picture holds lock_ around the call, as
// computeCodecs does.
int64_t NgnConfigurationService::codecMaskFromSettings() const {
  int64_t bits = 0;
  for (const CodecSwitch& c : kCodecTable) {
    if (getBoolWithKey(c.key)) bits |= c.bit;
  }
  return bits;
}

void NgnConfigurationService::computeMedia() {
  std::shared_ptr<NgnStackSettingsSink> sink;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Copying the shared pointer keeps the sink alive after the lock is released, so the calls
    // below can run without lock_ even if another thread replaces the sink meanwhile.
    sink = sink_;
  }
  if (!sink) return;
  sink->defaultsSetPrefVideoSize(prefVideoSizeCode(getIntWithKey(MEDIA_PREFERRED_VIDEO_SIZE)));
  sink->defaultsSetAvpfMode(0);
}

void NgnConfigurationService::computeCodecs() {
  std::shared_ptr<NgnStackSettingsSink> sink;
  int64_t bits = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sink = sink_;
    // Reading the old mask, building the new one and storing it happen in one hold of lock_, so no
    // switch can change in between.
    int old = getIntWithKey(MEDIA_CODECS);
    bits = codecMaskFromSettings();
    if (bits != old) {
      // Keeping the mask in step is not a user change: announce nothing.
      bool saved = std::exchange(_noFire, true);
      // An announcement here would bring the service's own observer straight back into this
      // method.
      setIntWithKey(MEDIA_CODECS, static_cast<int>(bits));
      _noFire = saved;
    }
  }
  // Tested only now, so the stored mask is brought up to date even when there is no sink to push
  // to.
  if (!sink) return;
  sink->setCodecPriority(NgnCodec::OPUS16K, 0);
  sink->setCodecPriority(NgnCodec::OPUS, 1);
  sink->setCodecPriority(NgnCodec::GSM, 2);
  sink->setCodecPriority(NgnCodec::G729AB, 3);
  sink->setCodecs(bits);
}

void NgnConfigurationService::computeSecurity() {
  std::shared_ptr<NgnStackSettingsSink> sink;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sink = sink_;
  }
  if (!sink) return;
  sink->defaultsSetSRtpMode(srtpMode(getIntWithKey(SECURITY_SRTP_MODE)));
}

void NgnConfigurationService::computeNATT() {
  std::shared_ptr<NgnStackSettingsSink> sink;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sink = sink_;
  }
  if (!sink) return;
  sink->defaultsSetIceEnabled(getBoolWithKey(NATT_USE_ICE));
  // The ICE setting above is passed on regardless, but the STUN server is sent only once the sink
  // has a SIP stack.
  if (!sink->hasSipStack()) return;
  if (getBoolWithKey(NATT_USE_STUN)) {
    platform::log::linef("%sSTUN=yes", kTag);
    // The find form keeps an unset server apart from an empty one, and null is passed on to the
    // sink as it is.
    std::optional<std::string> server = findStringWithKey(NATT_STUN_SERVER);
    int port = getIntWithKey(NATT_STUN_PORT);
    platform::log::linef("%sSTUN2 - server=%s and port=%d", kTag, server ? server->c_str() : "(null)", port);
    sink->setSTUNServerIP(server, static_cast<uint16_t>(port));
  } else {
    platform::log::linef("%sSTUN=no", kTag);
    // Sent explicitly so that turning STUN off replaces a server passed on earlier.
    sink->setSTUNServerIP(std::nullopt, 0);
  }
}
