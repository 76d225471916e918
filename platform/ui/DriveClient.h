// The platform's Google Drive client, headless: an authorisation taken
// from a keychain item and given tokens, file inserts (with their media and
// the conversion switch) and permission inserts, sent over HTTP to the Drive
// service the process names (setServiceSource). The file id and the links
// are the ones the service answers, so whoever is given a link gets the
// bytes that were uploaded; with no service named an insert fails, and
// nothing claims a file that no one can fetch. Completions run on the main
// run loop, as the platform's do.
//
// Threads: main thread only; the requests run on the shared pool.
// Ownership: the screen that uploads keeps its client; completions hold
// what they need.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct DriveAuthorization {
  std::string keychainItem, clientID, clientSecret, accessToken, refreshToken;
  // The authorisation kept under `keychainItem` (a fresh one when none is).
  static DriveAuthorization fromKeychain(const std::string& item, const std::string& clientID,
                                         const std::string& clientSecret);
};

struct DriveFile {
  std::string title, description, mimeType;  // mimeType empty: unset
  // Filled in by the Drive.
  std::string identifier, embedLink, alternateLink;
};

struct DrivePermission {
  std::string type, role, value;
};

struct DriveError {
  std::string description;
};

class DriveClient {
 public:
  using FileCompletion = std::function<void(const std::optional<DriveFile>&, const std::optional<DriveError>&)>;
  using PermissionCompletion = std::function<void(const std::optional<DriveError>&)>;

  explicit DriveClient(DriveAuthorization authorization) : authorization_(std::move(authorization)) {}
  const DriveAuthorization& authorization() const { return authorization_; }

  void insertFile(DriveFile file, std::string data, bool convert, FileCompletion completion);
  void insertPermission(const std::string& fileId, DrivePermission permission, PermissionCompletion completion);

  // "host[:port]" of the Drive service, read at each insert; empty: none.
  // Set once at start-up (or by tests).
  static void setServiceSource(std::function<std::string()> source);
  static void setService(const std::string& hostAndPort);

  // What this process inserted (the service's answer filled in) and the
  // permissions it gave, for tests.
  struct Upload {
    DriveFile file;
    size_t size = 0;
    bool convert = false;
    std::string accessToken;
  };
  static std::vector<Upload> uploads();
  static std::vector<std::pair<std::string, DrivePermission>> permissions();
  // The next insert fails with this text, without a request.
  static void failNextInsert(const std::string& description);
  // Forgets the records and the pending failure (not the service).
  static void reset();

 private:
  DriveAuthorization authorization_;
};

}  // namespace platform::ui
