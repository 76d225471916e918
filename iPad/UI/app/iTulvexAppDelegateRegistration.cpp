// Registration control and back-off of the application delegate: when the
// SIP registration is started, repeated with growing pauses, moved to the
// fail-over server, or given up for the login screen.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnNetworkService.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnAVSession.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/login/BackRegisterDelay.h"
#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "whiteboard/WBData.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "stack/media/MediaSessionMgr.h"

namespace app {

namespace {

constexpr char kTag[] = "[Registration] ";
// Any of these network-type bits means mobile data.
constexpr int kMobileNetworkMask = 0x1e;
constexpr char kMobileOnlyMessage[] =
    "Now only 3G/2.5G network is available.\nPlease enable 3G/2.5G option in the settings or enable WIFI network in "
    "your phone and try again.";

using ui_text::L;

bool isMobile(int networkType) { return (networkType & kMobileNetworkMask) != 0; }

}  // namespace

bool iTulvexAppDelegate::queryConfigurationAndRegister() {
  auto* engine = NgnEngine::getInstance();
  auto* network = engine->getNetworkService();
  auto* config = engine->getConfigurationService();
  if (network->getNetworkType() == 0) network->setReachabilityHostName(std::string(DEFAULT_NETWORK_REALM));
  if (!network->isReachable()) {
    networkAlert(L("No network connection"));
    return false;
  }
  if (isMobile(network->getNetworkType()) && !config->getBoolWithKey(NETWORK_USE_3G)) {
    networkAlert(L(kMobileOnlyMessage));
    return false;
  }
  int sent = engine->getSipService()->registerIdentity();
  if (sent == 0) iTulvexAlert(L("Can not connect the server!"));
  return sent == 1;
}

void iTulvexAppDelegate::updateStatus() {
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine->getSipService();
  if (sip->isRegistered()) {
    sip->setAllowAutoLoginAfterOffline(true);
    m_nBackRetryCount = 0;
    retryAfterSeconds_ = 0;
    return;
  }
  int state = sip->getRegistrationState();
  if (!sip->isAllowAutoLoginAfterOffline()) {
    m_nBackRetryCount = 0;
    if (state != CONN_STATE_CONNECTING) {
      if (auto login = loginViewController()) login->show();
    }
    return;
  }
  // An attempt still connecting will report by itself.
  bool mayRetry = state == CONN_STATE_TERMINATED || (sip->isRegisteredByUser() && state != CONN_STATE_CONNECTING);
  if (!mayRetry) return;
  // One pending attempt at a time: a new schedule replaces the old one.
  if (timerBackRegister) {
    timerBackRegister->invalidate();
    timerBackRegister.reset();
  }
  if (m_nBackRetryCount >= kFailOverAfterAttempts) {
    auto* config = engine->getConfigurationService();
    std::string realm = config->getStringWithKey(NETWORK_REALM);
    auto second = engine->getSecondServers(realm);
    if (second && !second->empty()) {
      if (*second != realm) platform::log::linef("%sfail-over from %s to %s", kTag, realm.c_str(), second->c_str());
      config->setStringWithKey(NETWORK_REALM, *second);
    }
  }
  int delay = backRegisterDelaySeconds(m_nBackRetryCount, retryAfterSeconds_);
  platform::log::linef("%sattempt %d in %d s", kTag, m_nBackRetryCount + 1, delay);
  timerBackRegister =
      platform::Timer::scheduled(platform::seconds(delay), false, [this](platform::Timer&) { backRegister(); });
}

void iTulvexAppDelegate::backRegister() {
  platform::log::linef("%sBackground register", kTag);
  timerBackRegister.reset();
  m_nBackRetryCount += 1;
  retryAfterSeconds_ = 0;
  auto* sip = NgnEngine::getInstance()->getSipService();
  if (sip->isRegistered()) return;
  // A REGISTER that went out is judged when its event arrives.
  if (sip->registerIdentity() != 1) updateStatus();
}

void iTulvexAppDelegate::onRegistrationEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnRegistrationEventArgs>();
  if (!args) return;
  auto* engine = NgnEngine::getInstance();
  auto* sip = engine->getSipService();
  auto* config = engine->getConfigurationService();
  // A refusal that says when to come back (503 with Retry-After): the next
  // attempt waits for it.
  if (args->eventType() == REGISTRATION_NOK) {
    std::string retryAfter = args->getExtraWithKey("retry-after").asString();
    retryAfterSeconds_ = static_cast<int>(std::min(3600L, std::strtol(retryAfter.c_str(), nullptr, 10)));
  }
  if (args->eventType() == REGISTRATION_REPLACED) {
    if (xmppService_) xmppService_->unRegisterToken();
    sip->setAllowAutoLoginAfterOffline(false);
    config->setBoolWithKey(AUTO_LOGIN, false);
    if (auto* presence = engine->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
    sip->unRegisterIdentity();
    auto alert = std::make_shared<platform::ui::AlertView>(
        L("Login lost"), L("The same ID login at the other place.\nYou are offline forcely by the server!"), nullptr,
        L("OK"));
    alert->show();
  } else {
    switch (sip->getRegistrationState()) {
      case CONN_STATE_NONE:
      case CONN_STATE_TERMINATED:
        WBData::getInstance()->setIsLogOut(true);
        config->setStringWithKey(CALL_AFTER_LOGIN, std::string());
        break;
      case CONN_STATE_CONNECTED: {
        if (scheduleRegistration) {
          scheduleRegistration = false;
          sip->registerIdentity();
        }
        engine->registerOK();
        std::string party = config->getStringWithKey(CALL_AFTER_LOGIN);
        config->setStringWithKey(CALL_AFTER_LOGIN, std::string());
        if (!party.empty() && !NgnAVSession::hasActiveSession()) {
          NgnNotificationCenter::postNotificationOnMainThreadWithName(
              kNgnAppEventArgs_Name, nullptr, platform::Value(platform::Dictionary{{"key", "call"}, {"Peer", party}}));
        }
        // The meetings are listed (and the badge set) from the start, not
        // only once the tab is opened or refreshed.
        if (meetingRoomsViewController_) meetingRoomsViewController_->loadInBackground();
        break;
      }
      default:
        break;
    }
  }
  // A success taken after the registration it reports had already gone (the
  // main thread busy while the registrar went away right after its 200)
  // still counts as one: the loss's own event comes next and must schedule
  // the next attempt, not end at the login screen. A sign-out since then
  // cleared `isRegisteredByUser` and keeps it from counting.
  if (args->eventType() == REGISTRATION_OK && !sip->isRegistered() && sip->isRegisteredByUser()) {
    sip->setAllowAutoLoginAfterOffline(true);
    m_nBackRetryCount = 0;
  }
  updateStatus();
  if (registrationStatusView) registrationStatusView->refresh();
}

void iTulvexAppDelegate::onNetworkEvent(const platform::Notification&) {
  auto* engine = NgnEngine::getInstance();
  auto* network = engine->getNetworkService();
  auto* sip = engine->getSipService();
  bool reachable = network->isReachable();
  int type = network->getNetworkType();
  platform::log::linef("%snetwork reachable=%d type=%d", kTag, reachable ? 1 : 0, type);
  if (reachable) {
    MediaSessionMgr::defaultsSetBandwidthLevel(isMobile(type) ? 1 : 3);
    if (isMobile(type) && !engine->getConfigurationService()->getBoolWithKey(NETWORK_USE_3G)) {
      networkAlert(L(kMobileOnlyMessage));
      sip->stopStackSynchronously();
      return;
    }
    if (sip->getRegistrationState() == CONN_STATE_CONNECTING) {
      sip->registerIdentity();
      return;
    }
  }
  if (sip->getRegistrationState() == CONN_STATE_CONNECTED || sip->isRegisteredByUser()) sip->registerIdentity();
}

void iTulvexAppDelegate::onStackEvent(const platform::Notification& n) {
  auto args = n.objectAs<NgnStackEventArgs>();
  if (!args || args->eventType() != STACK_START_OK) return;
  auto* engine = NgnEngine::getInstance();
  engine->getSoundService()->setSpeakerEnabled(true);
  auto* config = engine->getConfigurationService();
  int64_t mask = config->getIntWithKey(MEDIA_CODECS);
  // A mask never computed is worked out from the codec switches, so the
  // stack does not keep whatever codecs it started with.
  if (mask == -1) mask = config->codecMaskFromSettings();
  NgnSipStack::setCodecs(mask);
}

void iTulvexAppDelegate::onDeviceTokenChangedEvent(const platform::Notification&) {
  auto* sip = NgnEngine::getInstance()->getSipService();
  if (sip->getRegistrationState() == CONN_STATE_CONNECTING) {
    platform::log::linef("%sToken Changed, register again!", kTag);
    scheduleRegistration = true;
  }
  if (sip->isRegistered()) sip->configInt("registerimmediately", 30);
}

}  // namespace app
