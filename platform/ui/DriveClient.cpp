/*
 * Sends file inserts and permission inserts to the Drive service over HTTP and keeps process-wide
 * records of both. An insert reads the shared state on the main thread, hands copies of what the
 * request needs to a pool job, and posts the outcome back to the main thread for the completion.
 * The job touches neither the client nor the records, so they need no lock. Failures travel as
 * optional text, where nullopt means success.
 */
#include "platform/ui/DriveClient.h"

#include <httplib.h>

#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UrlText.h"

namespace platform::ui {

namespace {
// Main thread only, as the clients.
struct Drive {
  std::vector<DriveClient::Upload> uploads;
  std::vector<std::pair<std::string, DrivePermission>> permissions;
  // Set by failNextInsert and taken by the next insertFile, so it fails one insert and is gone.
  std::optional<std::string> failure;
};
Drive& drive() {
  static Drive d;
  return d;
}
// Kept apart from Drive so that reset, which replaces the whole Drive, leaves the configured
// service in place.
std::function<std::string()>& driveServiceSource() {
  static std::function<std::string()> source;
  return source;
}

// A query value or path segment: everything outside the unreserved set escaped.
std::string driveEscape(const std::string& text) {
  return platform::url::percentEncoded(text);
}

// Builds a new client for each request, so pool jobs share no connection. The timeouts are in
// seconds.
std::unique_ptr<httplib::Client> driveConnection(const std::string& service) {
  auto client = std::make_unique<httplib::Client>("http://" + service);
  client->set_connection_timeout(10);
  client->set_read_timeout(60);
  client->set_write_timeout(60);
  return client;
}

// Why a request got no usable answer, or nothing when it did.
std::optional<std::string> driveFailure(const httplib::Result& result) {
  if (!result) return "the Drive service cannot be reached (" + httplib::to_string(result.error()) + ")";
  // Integer division keeps the hundreds: 204 gives 2 and passes, while 302 gives 3 and 404 gives
  // 4, both failures.
  if (result->status / 100 != 2) return "the Drive service answered HTTP " + std::to_string(result->status);
  return std::nullopt;
}

// A missing key and a value that is not a string both give an empty string, so a numeric id counts
// as none instead of throwing.
std::string driveText(const nlohmann::json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sends the insert; fills in the id and the links of `file` from the answer.
std::optional<std::string> sendInsert(const std::string& service, const std::string& token, DriveFile& file,
                                      const std::string& data, bool convert) {
  // The body is the bare media, so title and description travel in the query, escaped so that an &
  // inside them cannot start another parameter.
  std::string path = "/upload/drive/v2/files?uploadType=media&convert=" + std::string(convert ? "true" : "false") +
                     "&title=" + driveEscape(file.title) + "&description=" + driveEscape(file.description);
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  auto result = driveConnection(service)->Post(
      path, headers, data, file.mimeType.empty() ? "application/octet-stream" : file.mimeType.c_str());
  if (auto failure = driveFailure(result)) return failure;
  // With exceptions off, malformed JSON gives a discarded value, which the object check below
  // rejects along with arrays and plain strings.
  auto reply = nlohmann::json::parse(result->body, nullptr, false);
  if (!reply.is_object()) return std::string("the Drive service's answer is no file");
  file.identifier = driveText(reply, "id");
  file.embedLink = driveText(reply, "embedLink");
  file.alternateLink = driveText(reply, "alternateLink");
  // A file without an address would be shared as one that cannot be opened.
  if (file.identifier.empty() || file.embedLink.empty())
    return std::string("the Drive service's answer names no file or link");
  return std::nullopt;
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

void DriveClient::setServiceSource(std::function<std::string()> source) { driveServiceSource() = std::move(source); }

void DriveClient::setService(const std::string& hostAndPort) {
  setServiceSource([hostAndPort] { return hostAndPort; });
}

void DriveClient::insertFile(DriveFile file, std::string data, bool convert, FileCompletion completion) {
  Drive& d = drive();
  // Taken before the service is checked, so this insert uses up a pending failure and its text
  // wins over a missing service.
  std::optional<std::string> refusal = std::exchange(d.failure, std::nullopt);
  std::string service = driveServiceSource() ? driveServiceSource()() : std::string();
  if (!refusal && service.empty()) refusal = "no Drive service is configured";
  if (refusal) {
    DriveError error{*refusal};
    // A refusal takes the same mainAsync route as a request's outcome, and leaves no entry in
    // uploads.
    dispatch::mainAsync([completion, error] { completion(std::nullopt, error); });
    return;
  }
  std::string token = authorization_.accessToken;
  // The job owns its copies and does not capture the client, which may be gone before the answer
  // comes. It is mutable because sendInsert writes the id and links into file.
  dispatch::globalAsync([service, token, file = std::move(file), data = std::move(data), convert,
                         completion = std::move(completion)]() mutable {
    auto failure = sendInsert(service, token, file, data, convert);
    if (failure) log::linef("Drive insert of %s: %s", file.title.c_str(), failure->c_str());
    dispatch::mainAsync([file, failure, size = data.size(), convert, token, completion] {
      if (failure) {
        completion(std::nullopt, DriveError{*failure});
        return;
      }
      // Recorded on success alone and before the completion, so a completion that calls uploads()
      // finds its own file there.
      drive().uploads.push_back({file, size, convert, token});
      completion(file, std::nullopt);
    });
  });
}

void DriveClient::insertPermission(const std::string& fileId, DrivePermission permission,
                                   PermissionCompletion completion) {
  // Recorded before the request, so unlike an upload it stays listed even when the request fails.
  drive().permissions.emplace_back(fileId, permission);
  std::string service = driveServiceSource() ? driveServiceSource()() : std::string();
  std::string token = authorization_.accessToken;
  dispatch::globalAsync([service, token, fileId, permission, completion = std::move(completion)] {
    std::optional<std::string> failure;
    if (service.empty()) {
      failure = "no Drive service is configured";
    } else {
      nlohmann::json body = {{"type", permission.type}, {"role", permission.role}, {"value", permission.value}};
      httplib::Headers headers{{"Authorization", "Bearer " + token}};
      failure = driveFailure(driveConnection(service)->Post("/drive/v2/files/" + driveEscape(fileId) + "/permissions",
                                                            headers, body.dump(), "application/json"));
    }
    if (failure) log::linef("Drive permission on %s: %s", fileId.c_str(), failure->c_str());
    // An empty completion is allowed here: a failure is still logged, but nothing is posted.
    if (!completion) return;
    dispatch::mainAsync([completion, failure] {
      completion(failure ? std::optional<DriveError>(DriveError{*failure}) : std::nullopt);
    });
  });
}

std::vector<DriveClient::Upload> DriveClient::uploads() { return drive().uploads; }
std::vector<std::pair<std::string, DrivePermission>> DriveClient::permissions() { return drive().permissions; }
void DriveClient::failNextInsert(const std::string& description) { drive().failure = description; }
void DriveClient::reset() { drive() = Drive{}; }

}  // namespace platform::ui
