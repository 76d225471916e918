// The engine's account and contact operations: the signed-in user's id and
// own contact, the account download and changes over the web service, the
// meeting query after a registration, and lookups across the directory and
// the address book.

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipService.h"
#include "engine/sip/NgnSipStack.h"
#include "platform/Log.h"

namespace {

// A reply item as text; "" when missing or null.
std::string itemText(const NgnWebReply& reply, const std::string& key) {
  const platform::Value& v = reply[key];
  if (v.isNull()) return {};
  if (const std::string* s = v.string()) return *s;
  return v.asString();
}

}  // namespace

// The raw id is converted before the comparison, so two spellings of one id count as no change and
// nothing is reloaded. For a new id, own contact is filled at once from the stored settings, and
// the background download then replaces those values.
void NgnEngine::setZevriID(const std::optional<std::string>& rawId) {
  std::optional<std::string> id = NgnContact::covertToZEVRIId(rawId);
  {
    // Compare and store share one lock, so of two threads setting the same new id only one carries
    // on. The calls to other services below run after its release.
    std::lock_guard lock(stateMutex_);
    if (id == zevriID_) return;
    zevriID_ = id;
  }
  if (INgnFriendService* friends = friendServiceInterface()) friends->setZEVRIID(id);
  myInfoDownloaded_ = false;
  NgnConfigurationService* config = getConfigurationService();
  if (auto contact = myContact()) {
    contact->updateWithZEVRIInfo(id, config->getStringWithKey(ACCOUNT_NAME),
                                 config->getStringWithKey(IDENTITY_DISPLAY_NAME),
                                 config->getStringWithKey(ACCOUNT_EMAIL), config->getStringWithKey(ACCOUNT_AVATAR));
  }
  addBackgroundWork([this] { downloadMyInformation(); });
}

void NgnEngine::registerOK() {
  queryMeetings();
  if (INgnFriendService* friends = friendServiceInterface()) friends->serverRegistered();
}

void NgnEngine::downloadMyInformation() {
  NgnWebReply reply = NgnWebServiceUtils::getMyInfo();
  // After a failed request the flag, own contact and the stored settings stay as they were.
  if (NgnWebServiceUtils::checkResult(reply) != 0) return;
  myInfoDownloaded_ = true;
  std::string accountName = itemText(reply, "accountName");
  std::string userName = itemText(reply, "user_name");
  std::string email = itemText(reply, "user_email");
  std::string avatar = itemText(reply, "avatar");
  std::optional<std::string> id = zevriID();
  // An account without a name takes its id instead, or "" when no id is set; the contact and the
  // settings get the same fallback.
  if (NgnStringUtils::isNullOrEmpty(accountName)) accountName = id.value_or("");
  if (auto contact = myContact()) contact->updateWithZEVRIInfo(id, accountName, userName, email, avatar);
  NgnConfigurationService* config = getConfigurationService();
  // setZevriID() reads these values back to fill own contact before a download has finished. An
  // item missing from the reply arrives as "" and replaces the older value.
  config->setStringWithKey(ACCOUNT_NAME, accountName);
  config->setStringWithKey(IDENTITY_DISPLAY_NAME, userName);
  config->setStringWithKey(ACCOUNT_EMAIL, email);
  config->setStringWithKey(ACCOUNT_AVATAR, avatar);
}

bool NgnEngine::changeMyPassword(const std::string& newPassword) {
  NgnConfigurationService* config = getConfigurationService();
  // The stored password goes along with the new one. Password and digest in the settings are
  // replaced together, and only after the server has accepted the change.
  NgnWebReply reply = NgnWebServiceUtils::changeMyPassword(config->getStringWithKey(IDENTITY_PASSWORD), newPassword);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  config->setStringWithKey(IDENTITY_PASSWORD, newPassword);
  config->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(newPassword));
  // The running stack answers the registrar's next challenge (a refresh)
  // with the new password.
  if (std::shared_ptr<NgnSipStack> stack = getSipService()->getSipStack()) stack->setPassword(newPassword);
  return true;
}

bool NgnEngine::changeMyDisplayName(const std::string& name) {
  NgnWebReply reply = NgnWebServiceUtils::changeMyName(name);
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  getConfigurationService()->setStringWithKey(IDENTITY_DISPLAY_NAME, name);
  if (auto contact = myContact()) {
    contact->setDisplayName(name);
    // The whole name becomes the first name and the last name is cleared: after a change to "Ann
    // Lee" no earlier last name remains beside it.
    contact->setFirstName(name);
    contact->setLastName(std::nullopt);
  }
  return true;
}

// A path uploads that file as the new picture; null or "" deletes the picture on the server. The
// server is asked first either way, and a failed reply returns false with own contact and the
// local file untouched.
bool NgnEngine::changeMyAvatar(const std::optional<std::string>& path) {
  auto contact = myContact();
  if (!NgnStringUtils::isNullOrEmpty(path)) {
    NgnWebReply reply = NgnWebServiceUtils::changeMyAvataFile(*path);
    if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
    const std::string* avatar = reply["avatar"].string();
    if (avatar && !avatar->empty()) {
      std::string cookie = NgnContact::cookieOfUrl(*avatar).value_or("");
      // Id and cookie come from the server: the name is reduced to a safe
      // file name inside the avatar folder.
      std::string target = NgnContact::localAvatarFile(zevriID().value_or(""), cookie);
      // An empty target means no local copy is kept. The folder is created first because a rename
      // does not create its parent. A successful move takes the caller's file away from its old
      // path.
      if (!target.empty()) {
        NgnFileUtils::createDirectory("avatar");
        NgnFileUtils::moveFileFromSoure(*path, target);
      }
    }
    if (contact) contact->setRemotePictureUrl(avatar ? *avatar : std::string());
    return true;
  }
  NgnWebReply reply = NgnWebServiceUtils::deleteMyAvata();
  if (NgnWebServiceUtils::checkResult(reply) != 0) return false;
  if (contact) contact->setRemotePictureUrl(std::string());
  return true;
}

void NgnEngine::queryMeetings() {
  addBackgroundWork([this] { checkMyMCUMeeting(); });
}

void NgnEngine::checkMyMCUMeeting() {
  NgnWebReply reply = NgnWebServiceUtils::haveOngoingMeetings();
  if (NgnWebServiceUtils::checkResult(reply) != 0) return;
  // A reply without a "meeting" item counts as having a meeting, and so does "1". Other values
  // give "0", null included, since itemText() turns null into "".
  bool have = !reply.contains("meeting") || itemText(reply, "meeting") == "1";
  platform::Dictionary info{{"key", "meeting"}, {"have_meeting", have ? "1" : "0"}};
  NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnAppEventArgs_Name, nullptr,
                                                              platform::Value(std::move(info)));
}

std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> NgnEngine::getAllContactsByGroup() {
  std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> out;
  INgnFriendService* friends = friendServiceInterface();
  std::vector<std::shared_ptr<NgnContact>> all = friends ? friends->contacts() : INgnFriendService::ContactList{};
  auto book = getContactService()->contacts();
  all.insert(all.end(), book.begin(), book.end());
  for (const auto& c : all) {
    if (!c) continue;
    std::string pin = c->name_pin();
    // Contacts without a pin share the key "~", which in the map's byte order follows the ASCII
    // letters and digits, so their group comes after "Z".
    out[pin.empty() ? "~" : pin].push_back(c);
  }
  // The stable sort keeps insertion order for equal names, so directory entries stay ahead of
  // address book entries.
  for (auto& [pin, list] : out) std::stable_sort(list.begin(), list.end(), NgnContact::lessByName);
  return out;
}

std::vector<std::shared_ptr<NgnGroupTree>> NgnEngine::getAllGroupTree() {
  INgnFriendService* friends = friendServiceInterface();
  // Without a friend service the result is an empty list, which a caller cannot tell from a
  // database without groups. The group lookups below follow the same rule, and the count gives 0.
  return friends ? friends->loadAllGroupTreeFromDatabase() : INgnFriendService::GroupTreeList{};
}

std::vector<std::shared_ptr<NgnGroupUser>> NgnEngine::getGroupUsersByGroupId(const std::string& groupId) {
  INgnFriendService* friends = friendServiceInterface();
  return friends ? friends->loadGroupUsersFromDatabaseByGroupId(groupId) : INgnFriendService::GroupUserList{};
}

std::vector<std::shared_ptr<NgnGroupUser>> NgnEngine::getGroupUsersByName(const std::string& text) {
  INgnFriendService* friends = friendServiceInterface();
  return friends ? friends->loadGroupUsersByName(text) : INgnFriendService::GroupUserList{};
}

std::vector<std::shared_ptr<NgnGroupTree>> NgnEngine::getGroupTreesFromDatabaseByParentGroupTreeId(
    const std::string& parentId) {
  INgnFriendService* friends = friendServiceInterface();
  return friends ? friends->loadGroupTreesFromDatabaseByParentGroupTreeId(parentId)
                 : INgnFriendService::GroupTreeList{};
}

int NgnEngine::getGroupUsersCountFromDatabaseByGroupId(const std::string& groupId) {
  INgnFriendService* friends = friendServiceInterface();
  return friends ? friends->getGroupUsersCountFromDatabaseByGroupId(groupId) : 0;
}

std::shared_ptr<NgnContact> NgnEngine::getContactByPhoneNumber(const std::string& number) {
  if (number.empty()) return nullptr;
  // Own id is tested first, then the directory, then the address book, and the first hit wins. An
  // unset id never matches, because an empty optional is unequal to every string.
  if (zevriID() == number) return myContact();
  INgnFriendService* friends = friendServiceInterface();
  if (auto contact = friends ? friends->getContactByPhoneNumber(number) : nullptr) return contact;
  return getContactService()->getContactByPhoneNumber(number);
}

bool NgnEngine::checkContactByPhoneNumber(const std::string& number) {
  INgnFriendService* friends = friendServiceInterface();
  // Only the friend service is asked; unlike getContactByPhoneNumber(), own id and the address
  // book are not considered.
  return friends && friends->getContactByPhoneNumber(number) != nullptr;
}
