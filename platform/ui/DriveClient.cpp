#include "platform/ui/DriveClient.h"

#include "platform/Dispatch.h"

namespace platform::ui {

namespace {
// Main thread only, as the clients.
struct Drive {
  std::vector<DriveClient::Upload> uploads;
  std::vector<std::pair<std::string, DrivePermission>> permissions;
  std::optional<std::string> failure;
  int next = 1;
};
Drive& drive() {
  static Drive d;
  return d;
}
}  // namespace

DriveAuthorization DriveAuthorization::fromKeychain(const std::string& item, const std::string& clientID,
                                                    const std::string& clientSecret) {
  DriveAuthorization a;
  a.keychainItem = item;
  a.clientID = clientID;
  a.clientSecret = clientSecret;
  return a;
}

void DriveClient::insertFile(DriveFile file, std::string data, bool convert, FileCompletion completion) {
  Drive& d = drive();
  if (d.failure) {
    DriveError error{*d.failure};
    d.failure.reset();
    dispatch::mainAsync([completion, error] { completion(std::nullopt, error); });
    return;
  }
  file.identifier = "drive-file-" + std::to_string(d.next++);
  file.embedLink = "https://docs.google.com/document/d/" + file.identifier + "/preview?a=1&b=2";
  file.alternateLink = "https://docs.google.com/document/d/" + file.identifier + "/edit?usp=drivesdk";
  d.uploads.push_back({file, std::move(data), convert, authorization_.accessToken});
  dispatch::mainAsync([completion, file] { completion(file, std::nullopt); });
}

void DriveClient::insertPermission(const std::string& fileId, DrivePermission permission,
                                   PermissionCompletion completion) {
  drive().permissions.emplace_back(fileId, std::move(permission));
  if (completion) dispatch::mainAsync([completion] { completion(std::nullopt); });
}

std::vector<DriveClient::Upload> DriveClient::uploads() { return drive().uploads; }
std::vector<std::pair<std::string, DrivePermission>> DriveClient::permissions() { return drive().permissions; }
void DriveClient::failNextInsert(const std::string& description) { drive().failure = description; }
void DriveClient::reset() { drive() = Drive{}; }

}  // namespace platform::ui
