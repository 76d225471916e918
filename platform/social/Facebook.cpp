/*
 * Plays the Facebook session, permission prompt, requests and sign-in inside the process, with
 * FacebookTimeline holding the settings that decide each outcome and the posts that result.
 * Outcomes are settled at once in the calling thread, while session and request handlers hear of
 * them later through a main-thread job. Everything hangs on the timeline being reachable, which is
 * tested first. No lock guards the shared session and timeline, so calls that touch them must not
 * overlap.
 */
#include "platform/social/Facebook.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/Dispatch.h"
#include "platform/Log.h"

namespace platform::social {

FacebookSession& FacebookSession::activeSession() {
  static FacebookSession s;
  return s;
}

bool FacebookSession::hasPermission(const std::string& p) const {
  return std::find(permissions_.begin(), permissions_.end(), p) != permissions_.end();
}

// The checks run from reachability to open session to the configured answer, and only a request
// that gets past the first two counts as a prompt. The permissions have already changed when this
// returns; a null handler merely goes without the news.
void FacebookSession::requestNewPublishPermissions(std::vector<std::string> permissions, DefaultAudience audience,
                                                   PermissionsHandler handler) {
  audience_ = audience;
  auto& timeline = FacebookTimeline::shared();
  std::optional<FacebookError> error;
  if (!timeline.isReachable()) {
    error = FacebookTimeline::unavailableError();
  } else if (!open_) {
    error = FacebookError{FacebookError::Category::AuthenticationReopenSession, 190, "session is not open", {}};
  } else {
    ++timeline.prompts_;
    switch (timeline.answer_) {
      case FacebookTimeline::PermissionAnswer::Grant:
        // Skips permissions already held, so asking twice leaves no duplicates.
        for (auto& p : permissions)
          if (!hasPermission(p)) permissions_.push_back(p);
        break;
      case FacebookTimeline::PermissionAnswer::Decline:
        error = FacebookError{FacebookError::Category::UserCancelled, 2, "user cancelled", {}};
        break;
      case FacebookTimeline::PermissionAnswer::Fail:
        error = FacebookError{FacebookError::Category::Permissions, 200, "permission request failed", {}};
        break;
    }
  }
  if (!handler) return;
  // The session is captured as a plain pointer and must outlive the job, as the static one from
  // activeSession() does.
  dispatch::mainAsync([this, handler = std::move(handler), error] { handler(*this, error); });
}

void FacebookSession::openWithUser(std::string userName, std::vector<std::string> permissions) {
  open_ = true;
  user_ = std::move(userName);
  permissions_ = std::move(permissions);
}

void FacebookSession::close() {
  open_ = false;
  user_.clear();
  permissions_.clear();
}

FacebookRequest FacebookRequest::photoUpload(std::vector<uint8_t> pngOrJpeg) {
  FacebookRequest r;
  r.kind_ = Kind::PhotoUpload;
  r.photo_ = std::move(pngOrJpeg);
  return r;
}

FacebookRequest FacebookRequest::statusUpdate(std::string message) {
  FacebookRequest r;
  r.kind_ = Kind::StatusUpdate;
  r.message_ = std::move(message);
  return r;
}

std::shared_ptr<FacebookRequestConnection> FacebookRequestConnection::create() {
  return std::shared_ptr<FacebookRequestConnection>(new FacebookRequestConnection());
}

// Requests added after start() are dropped without a call to their handler.
void FacebookRequestConnection::addRequest(FacebookRequest request, Handler handler) {
  if (started_) return;
  requests_.emplace_back(std::move(request), std::move(handler));
}

// Works once per connection. Requests are settled in the order they were added, and each handler
// gets its own job, so one failure doesn't stop the rest.
void FacebookRequestConnection::start() {
  if (started_) return;
  started_ = true;
  auto& timeline = FacebookTimeline::shared();
  auto& session = FacebookSession::activeSession();
  for (auto& [request, handler] : requests_) {
    std::optional<FacebookError> error;
    platform::Value result;
    if (!timeline.isReachable()) {
      error = FacebookTimeline::unavailableError();
    } else if (timeline.nextError_) {
      // Used up by the first request that reaches it: of two requests, the first fails with it and
      // the second can still post. The reset is needed because a moved-from optional still holds a
      // value. An unreachable timeline leaves it waiting.
      error = std::move(timeline.nextError_);
      timeline.nextError_.reset();
    } else if (!session.isOpen()) {
      error = FacebookError{FacebookError::Category::AuthenticationReopenSession, 190, "session is not open", {}};
    } else if (request.kind() == FacebookRequest::Kind::PhotoUpload && request.photo().empty()) {
      error = FacebookError{FacebookError::Category::Invalid, 324, "photo is empty", {}};
    } else if (request.kind() == FacebookRequest::Kind::StatusUpdate && request.message().empty()) {
      error = FacebookError{FacebookError::Category::Invalid, 100, "message is empty", {}};
    } else {
      // With lastId_ at 0 the next id is "100001". The counter moves only for accepted posts, and
      // reset() doesn't rewind it.
      std::string id = std::to_string(100000 + ++timeline.lastId_);
      timeline.posts_.push_back({id, session.userName(), request.kind(), request.message(), request.photo()});
      result = platform::Dictionary{{timeline.resultKeyIsId_ ? "id" : "postId", id}};
    }
    if (error) log::linef("facebook request failed: %s", error->message.c_str());
    // Named in the capture: clang before 16 cannot capture a structured binding.
    dispatch::mainAsync([self = shared_from_this(), handler = handler, result, error] {
      if (handler) handler(*self, result, error);
    });
  }
}

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // Text made only of blanks has no first character to keep and comes back empty.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string capitalised(std::string word) {
  // The cast matters: toupper() is undefined for negative values, which bytes outside ASCII can be
  // where char is signed.
  if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

}  // namespace

// Derives a user from the address alone and leaves the session closed; opening it is up to the
// caller, through openWithUser(). On failure the result is empty and `error`, if given, holds both
// a technical message and a text for the user.
std::optional<FacebookUser> FacebookTimeline::signIn(const std::string& emailText, const std::string& password,
                                                     FacebookError* error) {
  auto fail = [error](int code, std::string what, std::string tell) -> std::optional<FacebookUser> {
    log::linef("facebook sign-in failed: %s", what.c_str());
    if (error) *error = FacebookError{FacebookError::Category::Invalid, code, std::move(what), std::move(tell)};
    return std::nullopt;
  };
  if (!reachable_) {
    if (error) *error = unavailableError();
    log::line("facebook sign-in failed: no Facebook service here");
    return std::nullopt;
  }
  const std::string email = trimmed(emailText);
  if (email.empty() || password.empty())
    return fail(400, "e-mail or password missing", "Enter the e-mail address and the password of your account.");
  size_t at = email.find('@');
  bool wellFormed = at != std::string::npos && at > 0 && email.find('@', at + 1) == std::string::npos &&
                    email.find('.', at + 2) != std::string::npos && email.back() != '.' &&
                    email.find_first_of(" \t") == std::string::npos;
  if (!wellFormed) return fail(400, "not an e-mail address", "\"" + email + "\" is not an e-mail address.");
  // The part before "@", cut at its first dot, dash or underscore: first
  // and last name.
  std::string local = email.substr(0, at);
  // "john.smith-lee" is cut at 4 into "John" and "Smith-lee"; with no separator the whole part
  // becomes the first name and the last name stays empty.
  size_t cut = local.find_first_of("._-");
  std::string first = capitalised(local.substr(0, cut));
  std::string last = cut == std::string::npos ? std::string() : capitalised(local.substr(cut + 1));
  // FNV-1a of the lower-cased address: the same address, the same user.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : email) {
    hash ^= uint64_t(std::tolower(c));
    hash *= 1099511628211ull;
  }
  // The remainder is below 900000000000, so the sum always has exactly twelve digits, from
  // 100000000000 to 999999999999.
  std::string id = std::to_string(100000000000ull + hash % 900000000000ull);
  return FacebookUser{{"first_name", first}, {"last_name", last}, {"id", id},
                      {"name", last.empty() ? first : first + " " + last}};
}

FacebookTimeline::FacebookTimeline() {
  const char* standin = std::getenv("ITULVEX_SOCIAL_STANDIN");
  // Only the exact value "1" makes the timeline reachable. An unset variable counts as
  // unreachable, and for shared() it is read once, at first use.
  reachable_ = standin && std::strcmp(standin, "1") == 0;
}

FacebookError FacebookTimeline::unavailableError() {
  return FacebookError{FacebookError::Category::Server, -1, "no Facebook service here", kUnavailable};
}

FacebookTimeline& FacebookTimeline::shared() {
  static FacebookTimeline t;
  return t;
}

// Closes the active session too. Reachability is left alone, since it comes from the environment
// and not from earlier calls.
void FacebookTimeline::reset() {
  FacebookSession::activeSession().close();
  posts_.clear();
  nextError_.reset();
  answer_ = PermissionAnswer::Grant;
  resultKeyIsId_ = true;
  prompts_ = 0;
}

}  // namespace platform::social
