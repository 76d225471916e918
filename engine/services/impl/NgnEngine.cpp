#include "engine/services/impl/NgnEngine.h"

#include <cmath>
#include <cstdlib>

#include "engine/media/NgnProxyPluginMgr.h"
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnContactLookup.h"
#include "engine/services/impl/NgnContactService.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHttpClientService.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnProfileService.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipService.h"
#include "platform/Device.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/Signals.h"
#include "platform/audio/AudioDevice.h"
#include "stack-extensions/Install.h"

namespace {

constexpr char kTag[] = "NgnEngine///: ";
constexpr size_t kMaxAutoAnswerIds = 11;

std::mutex gInstanceMutex;
std::unique_ptr<NgnEngine> gInstance;
std::atomic<int> gDeviceType{0};

// Face up and face down say nothing about how the screen is turned.
int storableOrientation(int o) { return (o == 5 || o == 6) ? 1 : o; }

// The region of the current locale ("en_US.UTF-8" -> "US"), or "".
std::string localeRegion() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string locale = value;
    size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return {};
    size_t end = locale.find_first_of(".@", underscore);
    return locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
  }
  return {};
}

std::mutex gDefaultsMutex;
// Made on first use: it may be set from another file's static initialiser.
std::function<void(NgnEngine::Options&)>& serviceDefaults() {
  static std::function<void(NgnEngine::Options&)> fill;
  return fill;
}

}  // namespace

NgnEngine* NgnEngine::getInstance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) gInstance = std::make_unique<NgnEngine>();
  return gInstance.get();
}

NgnEngine* NgnEngine::resetInstance(Options options) {
  destroyInstance();
  auto engine = std::make_unique<NgnEngine>(std::move(options));
  std::lock_guard lock(gInstanceMutex);
  gInstance = std::move(engine);
  return gInstance.get();
}

void NgnEngine::destroyInstance() {
  NgnEngine* current;
  {
    std::lock_guard lock(gInstanceMutex);
    current = gInstance.get();
  }
  if (current == nullptr) return;
  // Stopped while still installed and outside the lock: stopping services
  // may reach getInstance(), which must not build a new engine meanwhile.
  current->stop();
  std::unique_ptr<NgnEngine> old;
  {
    std::lock_guard lock(gInstanceMutex);
    old = std::move(gInstance);
  }
}

void NgnEngine::initialize() {
  NgnProxyPluginMgr::initialize();
  tsip_extensions_install_into_stacks();
}

NgnEngine::NgnEngine() : NgnEngine(Options{}) {}

void NgnEngine::setServiceDefaults(std::function<void(Options&)> fill) {
  std::lock_guard lock(gDefaultsMutex);
  serviceDefaults() = std::move(fill);
}

void NgnEngine::addServiceDefaults(std::function<void(Options&)> fill) {
  std::lock_guard lock(gDefaultsMutex);
  serviceDefaults() = [before = std::move(serviceDefaults()), fill = std::move(fill)](Options& options) {
    if (before) before(options);
    fill(options);
  };
}

NgnEngine::NgnEngine(Options options) : options_(std::move(options)) {
  {
    std::lock_guard lock(gDefaultsMutex);
    if (const auto& fill = serviceDefaults()) fill(options_);
  }
  initialize();
  documents_ =
      options_.documents.empty() ? std::filesystem::path(NgnFileUtils::getDocumentDirectory()) : options_.documents;
  motion_ = options_.motion ? options_.motion : std::make_shared<NgnNoMotionSource>();
  myContact_ = NgnContact::initWithZEVRIUser("", "", "", "", "");
  orientation_ = storableOrientation(platformOrientation());
  if (motion_->isAccelerometerAvailable()) motion_->setAccelerometerUpdateInterval(1.0 / 15.0);
  std::string region = localeRegion();
  platform::log::linef("Country Code: %s", region.c_str());
  countryCode_ = NgnStringUtils::getTelephoneArea(region);
  // Favourites and history entries show a contact's name through this engine.
  NgnContactLookup::install(this, [this](const std::string& number) { return getContactByPhoneNumber(number); });
}

NgnEngine::~NgnEngine() {
  NgnContactLookup::remove(this);
  stop();
  // The friend service's loader queue calls the presence service: it goes
  // first, whatever order the members would be destroyed in.
  mFriendService.reset();
  if (keepAwakeTimer) keepAwakeTimer->invalidate();
}

// ---- Lifecycle -------------------------------------------------------------

bool NgnEngine::start() {
  if (started_) return true;
  // A peer closing a connection under one of our writes must never end the
  // process; every service below writes to sockets.
  platform::ignoreSigpipe();

  for (const char* folder : {"Vantrelmore/root/media", "avatar"}) {
    if (documents_ == std::filesystem::path(NgnFileUtils::getDocumentDirectory())) {
      NgnFileUtils::createDirectoryAndSubDirectory(folder);
    } else {
      std::string error;
      if (!platform::files::createPrivateFolders(documents_ / folder, &error)) {
        platform::log::linef("Create directory error: %s", error.c_str());
      }
    }
  }
  loadServers();

  // Threads need no switch into a multithreaded mode here: the lines stay
  // (log readers know them), the throw-away thread that made them does not.
  platform::log::linef("%sdummyCoCoaThread()", kTag);
  platform::log::linef("%sWorking in multithreaded mode :)", kTag);

  {
    std::lock_guard lock(workMutex_);
    mWorkPoolThread = std::make_unique<NgnWorkPoolThread>();
    mWorkPoolThread->start();
  }

  NgnBaseService* order[] = {getConfigurationService(), getNetworkService(),       getStorageService(),
                             getContactService(),       getSipService(),           getHttpClientService(),
                             getHistoryService(),       getSoundService(),         getProfileService(),
                             friendServiceInterface(),  presenceServiceInterface()};
  bool ok = true;
  for (NgnBaseService* s : order) ok = (s == nullptr || s->start()) && ok;
  // Chats, attachments, avatars and settings are the user's only: what an
  // earlier run, another tool or a service's start left readable to others
  // is tightened now.
  const char* userHome = std::getenv("HOME");
  const std::filesystem::path home = platform::paths::home();
  bool homeTightened = false;
  for (const std::filesystem::path& root : {home, documents_}) {
    // Never the whole of the user's own folder, should the application's
    // home be pointed there.
    if (root == root.root_path() || (userHome && root == std::filesystem::path(userHome))) {
      platform::log::linef("%sNot tightening %s: not a folder of this application", kTag, root.c_str());
      continue;
    }
    // The documents folder of the home was walked with it (a linked one is
    // left alone either way): its chats and attachments are not walked twice
    // before the REGISTER.
    if (root == documents_ && homeTightened && documents_.parent_path() == home) continue;
    std::string error;
    bool tightened = platform::files::makeTreePrivate(root, &error);
    if (!tightened) platform::log::linef("%s%s", kTag, error.c_str());
    if (root == home) homeTightened = tightened;
  }

  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnContactEventArgs_Name, [this](const platform::Notification& n) { onContactEvent(n); });

  disablePushNotifications_ = readDisablePushSetting();
  orientation_ = storableOrientation(platformOrientation());
  motion_->startAccelerometerUpdates([this](const std::optional<NgnAcceleration>& a) {
    NgnAcceleration sample = a.value_or(NgnAcceleration{});
    handleAccelerate(sample.x, sample.y, sample.z);
  });

  started_ = true;
  return ok;
}

bool NgnEngine::stop() {
  if (!started_) return true;

  // Whatever the network does, the stop below waits only for our own work:
  // the exchanges in flight end now (the work thread may be in one), and
  // those its jobs would start next fail at once.
  NgnURLConnection::cancelAllAndRefuse();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Received messages still waiting for their transaction are stored and
  // confirmed while the SIP stack can still answer them.
  getHistoryService()->commitReceived();

  NgnBaseService* order[] = {getSipService(),          getContactService(),       getConfigurationService(),
                             getHttpClientService(),   getHistoryService(),       getSoundService(),
                             getNetworkService(),      getStorageService(),       getProfileService(),
                             friendServiceInterface(), presenceServiceInterface()};
  bool ok = true;
  for (NgnBaseService* s : order) ok = (s == nullptr || s->stop()) && ok;

  std::unique_ptr<NgnWorkPoolThread> work;
  {
    std::lock_guard lock(workMutex_);
    work = std::move(mWorkPoolThread);
  }
  if (work) work->stop();
  work.reset();  // waits for a running job (unless this is the work thread)

  motion_->stopAccelerometerUpdates();
  NgnURLConnection::endRefusal();
  started_ = false;
  return ok;
}

// ---- Services --------------------------------------------------------------

template <class S>
S* NgnEngine::service(std::once_flag& once, std::unique_ptr<S>& slot, const Factory<S>& make) {
  std::call_once(once, [&] { slot = make ? make() : std::make_unique<S>(); });
  return slot.get();
}

NgnSipService* NgnEngine::getSipService() { return service(sipOnce_, mSipService, options_.sipService); }
NgnConfigurationService* NgnEngine::getConfigurationService() {
  return service(configurationOnce_, mConfigurationService, options_.configurationService);
}
NgnContactService* NgnEngine::getContactService() {
  return service(contactOnce_, mContactService, options_.contactService);
}
NgnHttpClientService* NgnEngine::getHttpClientService() {
  return service(httpClientOnce_, mHttpClientService, options_.httpClientService);
}
NgnHistoryService* NgnEngine::getHistoryService() {
  std::call_once(historyOnce_, [&] {
    mHistoryService = options_.historyService ? options_.historyService() : std::make_unique<NgnHistoryService>();
    // The history reads and writes the account database of this engine.
    mHistoryService->setStorageService(getStorageService());
  });
  return mHistoryService.get();
}
NgnSoundService* NgnEngine::getSoundService() {
  std::call_once(soundOnce_, [&] {
    mSoundService = options_.soundService ? options_.soundService() : std::make_unique<NgnSoundService>();
    // During a call a route change is the user's new choice of output.
    mSoundService->setActiveCallProbe(&NgnAVSession::hasActiveSession);
  });
  return mSoundService.get();
}
NgnNetworkService* NgnEngine::getNetworkService() {
  return service(networkOnce_, mNetworkService, options_.networkService);
}
NgnStorageService* NgnEngine::getStorageService() {
  std::call_once(storageOnce_, [&] {
    mStorageService = options_.storageService ? options_.storageService() : std::make_unique<NgnStorageService>();
    // The account databases lie in the engine's documents folder, and the
    // current account's is the one to open.
    mStorageService->setDocumentsFolder(documents_);
    if (auto current = profile()) mStorageService->setProfile(current);
  });
  return mStorageService.get();
}
NgnProfileService* NgnEngine::getProfileService() {
  return service(profileOnce_, mProfileService, options_.profileService);
}
INgnFriendService* NgnEngine::friendServiceInterface() {
  std::call_once(friendOnce_, [&] {
    if (!options_.friendService) return;
    Provided<NgnFriendService, INgnFriendService> made = options_.friendService();
    friendService_ = made.service;
    mFriendService = std::move(made.owner);
    if (!mFriendService) return;
    // The directory cache lies in the documents folder, named by the account.
    mFriendService->setDocumentsFolder(documents_);
    mFriendService->setProfile(profile());
  });
  return mFriendService.get();
}
NgnFriendService* NgnEngine::getFriendService() {
  friendServiceInterface();
  return friendService_;
}
INgnPresenceService* NgnEngine::presenceServiceInterface() {
  std::call_once(presenceOnce_, [&] {
    if (!options_.presenceService) return;
    Provided<NgnPresenceService, INgnPresenceService> made = options_.presenceService();
    presenceService_ = made.service;
    mPresenceService = std::move(made.owner);
  });
  return mPresenceService.get();
}
NgnPresenceService* NgnEngine::getPresenceService() {
  presenceServiceInterface();
  return presenceService_;
}

// ---- Account and push token ------------------------------------------------

std::optional<std::string> NgnEngine::profile() const {
  std::lock_guard lock(stateMutex_);
  return profile_;
}

void NgnEngine::setProfile(const std::optional<std::string>& profile) {
  {
    std::lock_guard lock(stateMutex_);
    if (profile == profile_) return;
    profile_ = profile;
  }
  // Straight to the services that exist; one not yet made reads the
  // profile when it is.
  if (mConfigurationService) mConfigurationService->setProfile(profile);
  if (mStorageService) mStorageService->setProfile(profile);
  if (mHistoryService) mHistoryService->reload();
  if (mPresenceService) mPresenceService->setProfile(profile);
  if (mFriendService) mFriendService->setProfile(profile);
  disablePushNotifications_ = readDisablePushSetting();
}

std::optional<std::string> NgnEngine::deviceToken() const {
  if (disablePushNotifications_) return std::string();
  std::lock_guard lock(stateMutex_);
  return deviceToken_;
}

void NgnEngine::setDeviceToken(const std::optional<std::string>& token) {
  {
    std::lock_guard lock(stateMutex_);
    // The token itself is a credential of the push service: not logged.
    platform::log::linef("Token Changed: %s!", token && !token->empty() ? "set" : "cleared");
    deviceToken_ = token;
  }
  getSipService()->setDeviceToken(token);
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kDeviceTokenTag);
}

void NgnEngine::setDisablePushNotifications(bool disable) {
  getConfigurationService()->setBoolWithKey(kDisablePushNotifications, disable);
  if (disable == disablePushNotifications_.exchange(disable)) return;
  NgnSipService* sip = getSipService();
  if (sip->isRegistered()) sip->registerIdentity();
}

bool NgnEngine::readDisablePushSetting() {
  return getConfigurationService()->getBoolWithKey(kDisablePushNotifications);
}

std::optional<std::string> NgnEngine::zevriID() const {
  std::lock_guard lock(stateMutex_);
  return zevriID_;
}

void NgnEngine::setZevriIDValue(const std::optional<std::string>& id) {
  std::lock_guard lock(stateMutex_);
  zevriID_ = id;
}

std::shared_ptr<NgnContact> NgnEngine::myContact() const {
  std::lock_guard lock(stateMutex_);
  return myContact_;
}

void NgnEngine::setMyContact(std::shared_ptr<NgnContact> contact) {
  std::lock_guard lock(stateMutex_);
  myContact_ = std::move(contact);
}

std::string NgnEngine::currentRealm() { return getConfigurationService()->getStringWithKey(NETWORK_REALM); }

// ---- Device ----------------------------------------------------------------

int NgnEngine::deviceTypeForMachine(const std::string& machine) {
  std::string id = machine;
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  int base = 0;
  std::string rest;
  for (auto [prefix, value] : {std::pair{"iphone", 1}, {"ipod", 31}, {"ipad", 61}}) {
    std::string p = prefix;
    if (id.compare(0, p.size(), p) == 0) {
      base = value;
      rest = id.substr(p.size());
      break;
    }
  }
  if (base == 0) return 0;
  size_t comma = rest.find(',');
  if (comma == std::string::npos) return base;
  int major = std::atoi(rest.substr(0, comma).c_str());
  int minor = std::atoi(rest.substr(comma + 1).c_str());
  int type = base + major - 1;
  if (major == 2 && type > 60 && minor > 4) return 91;
  return type;
}

int NgnEngine::deviceType() {
  int cached = gDeviceType.load();
  if (cached != 0) return cached;
  std::string machine = platform::Device::current().machine();
  std::string lowered = machine;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  platform::log::linef("Current Device: %s", lowered.c_str());
  int type = deviceTypeForMachine(machine);
  if (type != 0) gDeviceType = type;
  return type;
}

int NgnEngine::platformOrientation() { return platform::Device::current().orientation(); }

void NgnEngine::setRecordSessionCategory() {
  NgnSoundService* sound = getSoundService();
  sound->setSpeakerEnabled(sound->isSpeakerEnabled());
}

void NgnEngine::setPlaySessionCategory() {
  using namespace platform::audio;
  AudioDevice::shared()->setCategory(Category::Playback, kMixWithOthers | kDuckOthers | kAllowBluetooth);
}

// ---- Work thread -----------------------------------------------------------

void NgnEngine::addBackgroundWork(std::function<void()> job) { addBackgroundWork(NgnWorkPool(std::move(job))); }

void NgnEngine::addBackgroundWork(NgnWorkPool job) {
  // The work thread exists from before the services start until after they
  // stop, so services may queue work from their own start and stop.
  std::lock_guard lock(workMutex_);
  if (!mWorkPoolThread) return;
  mWorkPoolThread->addWork(std::move(job));
}

// ---- Orientation -----------------------------------------------------------

int NgnEngine::orientationForAcceleration(double x, double y, double z, int current) {
  if ((z >= 0.925 && z <= 1.075) || (z >= -1.075 && z <= -0.925)) return current;
  return orientationForAngle(std::atan2(x, y) * 180.0 / M_PI, current);
}

int NgnEngine::orientationForAngle(double angle, int current) {
  if (angle < -160) return 1;
  if (angle > -110 && angle < -70) return 3;
  if (angle > -20 && angle < 20) return 2;
  if (angle > 70 && angle < 110) return 4;
  if (angle > 160) return 1;
  return current;
}

void NgnEngine::handleAccelerate(double x, double y, double z) {
  int current = orientation_.load();
  int next = orientationForAcceleration(x, y, z, current);
  if (next == current) return;
  orientation_ = next;
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnOrientationTag);
}

// ---- Auto-answer -----------------------------------------------------------

void NgnEngine::enableAutoAnswerForCallId(const std::string& callId) {
  std::lock_guard lock(autoAnswerMutex_);
  if (pendindCallIdFromRemoteNotif.size() >= kMaxAutoAnswerIds) pendindCallIdFromRemoteNotif.pop_front();
  pendindCallIdFromRemoteNotif.push_back(callId);
}

bool NgnEngine::shouldAutoAcceptCallForCallId(const std::string& callId) {
  std::lock_guard lock(autoAnswerMutex_);
  size_t before = pendindCallIdFromRemoteNotif.size();
  std::erase(pendindCallIdFromRemoteNotif, callId);
  return pendindCallIdFromRemoteNotif.size() != before;
}

// ---- Fail-over servers -----------------------------------------------------

void NgnEngine::loadServers() {
  std::lock_guard lock(serversMutex_);
  servers_.clear();
  serversUnsaved_ = false;
  std::filesystem::path file = documents_ / kServersFileName;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return;
  std::string error;
  auto value = platform::plist::readFile(file, &error);
  const platform::Dictionary* dict = value ? value->dictionary() : nullptr;
  if (dict == nullptr) {
    platform::log::linef("%scannot read %s (%s); starting with no fail-over servers", kTag, file.c_str(),
                         error.empty() ? "not a dictionary" : error.c_str());
    return;
  }
  for (const auto& [realm, server] : *dict) {
    if (const std::string* s = server.string()) servers_[realm] = *s;
  }
}

std::optional<std::string> NgnEngine::getSecondServers(const std::string& realm) const {
  std::lock_guard lock(serversMutex_);
  auto it = servers_.find(realm);
  if (it == servers_.end()) return std::nullopt;
  return it->second;
}

bool NgnEngine::putSecondServers(const std::string& realm, const std::string& server) {
  std::lock_guard lock(serversMutex_);
  // The value comes from the registrar's header. One the file cannot hold
  // (control characters, bytes that are no UTF-8) is refused here: kept in
  // the list, it would make every later save of the list fail too.
  {
    platform::Dictionary probe;
    probe[realm] = server;
    std::string error;
    if (!platform::plist::toXml(platform::Value(std::move(probe)), &error)) {
      platform::log::linef("%sfail-over server for realm refused: %s", kTag, error.c_str());
      return false;
    }
  }
  auto known = servers_.find(realm);
  if (known != servers_.end() && known->second == server && !serversUnsaved_) return true;
  servers_[realm] = server;
  platform::Dictionary dict;
  for (const auto& [r, s] : servers_) dict[r] = s;
  std::string error;
  if (!platform::plist::writeFile(documents_ / kServersFileName, platform::Value(std::move(dict)), &error)) {
    platform::log::linef("%scannot write %s: %s", kTag, kServersFileName, error.c_str());
    serversUnsaved_ = true;
    return false;
  }
  serversUnsaved_ = false;
  return true;
}

// ---- Notifications ---------------------------------------------------------

void NgnEngine::onContactEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnContactEventArgs>();
  if (!args || args->eventType() != 0) return;
  // The contact lists changed: favourites look their contacts up again.
  if (mStorageService) mStorageService->reload();
}

// ---- Keep-awake ------------------------------------------------------------

bool NgnEngine::startKeepAwake() {
  auto token = deviceToken();
  if (token && !token->empty()) return true;
  if (keepAwakeTimer) return true;
  keepAwakeTimer =
      platform::Timer::scheduled(platform::Duration::zero(), false, [this](platform::Timer&) { keepAwakeCallback(); });
  return true;
}

bool NgnEngine::stopKeepAwake() {
  if (keepAwakeTimer) {
    keepAwakeTimer->invalidate();
    keepAwakeTimer.reset();
  }
  getSoundService()->stopKeepAwakeSound();
  return true;
}

void NgnEngine::keepAwakeCallback() {
  getSoundService()->playKeepAwakeSoundLooping(true);
  platform::log::line("keepAwakeCallback");
}
