// The Facebook client kit, headless. What the application uses of it:
//
// - `FacebookSession`: the active session (open or not, its user and its
//   permission list) and a request for more publish permissions, answered
//   asynchronously on the main run loop the way the user answers the
//   platform's prompt.
// - `FacebookRequest`: a photo upload or a status update.
// - `FacebookRequestConnection`: starts requests; each completion gets the
//   result object (a dictionary, "id" of the post) or an error, on the main
//   run loop.
// - `FacebookTimeline`: the stand-in for the service's side. It keeps what
//   was posted, gives each post an id, and can be told to fail the next
//   request or to answer the next permission prompt in a given way. The
//   kit never touches the network. A desktop has no Facebook service, so
//   the stand-in answers only where a test turns it on (`setReachable`) or
//   the environment names it (ITULVEX_SOCIAL_STANDIN=1); otherwise every
//   sign-in, permission request and post fails with `kUnavailable` for the
//   user, and nothing claims a post that went nowhere.
//
// Sign-in: the login view asks the timeline to check an e-mail address and
// a password (`FacebookTimeline::signIn`) and opens the session with the
// user it answers (`FacebookSession::openWithUser`, which a test may call
// directly); `close` signs out.
//
// Threads: main thread only; completions run later on the main run loop,
// never inside the call that started them.
// Ownership: the active session and the timeline are process-wide; a
// connection keeps itself alive until its completions have run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform::social {

// A user's record as the service gives it: "first_name", "last_name",
// "id", "name".
using FacebookUser = std::map<std::string, std::string>;

struct FacebookError {
  // How the application should react (the kit's error categories).
  enum class Category { Invalid, Retry, AuthenticationReopenSession, Permissions, Server, Throttling, UserCancelled,
                        FacebookOther };
  Category category = Category::Server;
  int code = 0;
  std::string message;
  // A message the kit shows the user itself; empty when it shows none.
  std::string userMessage;
  bool shouldNotifyUser() const { return !userMessage.empty(); }
};

enum class DefaultAudience { None, OnlyMe, Friends, Everyone };

class FacebookSession {
 public:
  using PermissionsHandler = std::function<void(FacebookSession&, std::optional<FacebookError>)>;

  // The process-wide active session (closed at start).
  static FacebookSession& activeSession();

  bool isOpen() const { return open_; }
  const std::string& userName() const { return user_; }
  const std::vector<std::string>& permissions() const { return permissions_; }
  bool hasPermission(const std::string& p) const;

  // Asks the user for publish permissions; the handler runs on the main
  // run loop with no error (granted: they are added to the list) or with
  // the error (UserCancelled when the user declined). A closed session
  // fails with an AuthenticationReopenSession error.
  void requestNewPublishPermissions(std::vector<std::string> permissions, DefaultAudience audience,
                                    PermissionsHandler handler);
  DefaultAudience lastRequestedAudience() const { return audience_; }

  // Sign-in done / signed out.
  void openWithUser(std::string userName, std::vector<std::string> permissions = {"basic_info"});
  void close();

 private:
  bool open_ = false;
  std::string user_;
  std::vector<std::string> permissions_;
  DefaultAudience audience_ = DefaultAudience::None;
};

class FacebookRequest {
 public:
  enum class Kind { PhotoUpload, StatusUpdate };
  static FacebookRequest photoUpload(std::vector<uint8_t> pngOrJpeg);
  static FacebookRequest statusUpdate(std::string message);
  Kind kind() const { return kind_; }
  const std::vector<uint8_t>& photo() const { return photo_; }
  const std::string& message() const { return message_; }

 private:
  Kind kind_ = Kind::StatusUpdate;
  std::vector<uint8_t> photo_;
  std::string message_;
};

class FacebookRequestConnection : public std::enable_shared_from_this<FacebookRequestConnection> {
 public:
  enum class ErrorBehavior { None, Retry, ReconnectSession };
  using Handler = std::function<void(FacebookRequestConnection&, const platform::Value& result,
                                     std::optional<FacebookError>)>;

  static std::shared_ptr<FacebookRequestConnection> create();
  void setErrorBehavior(ErrorBehavior b) { behavior_ = b; }
  ErrorBehavior errorBehavior() const { return behavior_; }
  void addRequest(FacebookRequest request, Handler handler);
  // Sends every request; each handler runs once on the main run loop.
  // A second start does nothing.
  void start();

 private:
  FacebookRequestConnection() = default;
  ErrorBehavior behavior_ = ErrorBehavior::None;
  std::vector<std::pair<FacebookRequest, Handler>> requests_;
  bool started_ = false;
};

// What reached the service.
struct FacebookPost {
  std::string id;
  std::string user;
  FacebookRequest::Kind kind;
  std::string message;
  std::vector<uint8_t> photo;
};

class FacebookTimeline {
 public:
  enum class PermissionAnswer { Grant, Decline, Fail };

  // What the user is told where the service cannot be reached.
  static constexpr const char* kUnavailable =
      "Facebook cannot be reached from this desktop: no Facebook service is set up here, so nothing can be "
      "signed in to, posted or picked.";

  static FacebookTimeline& shared();
  // Whether the stand-in answers (see the header comment); off at start
  // unless ITULVEX_SOCIAL_STANDIN=1.
  bool isReachable() const { return reachable_; }
  void setReachable(bool reachable) { reachable_ = reachable; }
  // The error every operation fails with while the service is unreachable.
  static FacebookError unavailableError();
  const std::vector<FacebookPost>& posts() const { return posts_; }
  // Number of permission prompts shown since the last reset.
  int permissionPrompts() const { return prompts_; }
  // The next request fails with this error (once).
  void failNextRequest(FacebookError e) { nextError_ = std::move(e); }
  // How the user answers the following permission prompts (Grant at start).
  void setPermissionAnswer(PermissionAnswer a) { answer_ = a; }
  // Whether results carry the post's id as "id" (true) or "postId".
  void setResultKeyIsId(bool id) { resultKeyIsId_ = id; }
  // The service's answer to a sign-in: the user's record, or the error the
  // kit shows the user (its userMessage says what to mend). Any address of
  // the form name@domain with a password signs in; the record's names come
  // from the address's part before "@" ("ann.lee@..." is Ann Lee) and its
  // id from the whole address, so one address is always the same user.
  std::optional<FacebookUser> signIn(const std::string& email, const std::string& password, FacebookError* error);
  // Closes the active session and forgets posts and scripted answers
  // (whether the stand-in answers is kept).
  void reset();

 private:
  FacebookTimeline();
  friend class FacebookRequestConnection;
  friend class FacebookSession;
  std::vector<FacebookPost> posts_;
  std::optional<FacebookError> nextError_;
  PermissionAnswer answer_ = PermissionAnswer::Grant;
  bool resultKeyIsId_ = true;
  int prompts_ = 0;
  int lastId_ = 0;
  bool reachable_ = false;
};

}  // namespace platform::social
