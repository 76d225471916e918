#include "platform/social/Facebook.h"

#include <algorithm>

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

void FacebookSession::requestNewPublishPermissions(std::vector<std::string> permissions, DefaultAudience audience,
                                                   PermissionsHandler handler) {
  audience_ = audience;
  auto& timeline = FacebookTimeline::shared();
  std::optional<FacebookError> error;
  if (!open_) {
    error = FacebookError{FacebookError::Category::AuthenticationReopenSession, 190, "session is not open", {}};
  } else {
    ++timeline.prompts_;
    switch (timeline.answer_) {
      case FacebookTimeline::PermissionAnswer::Grant:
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

void FacebookRequestConnection::addRequest(FacebookRequest request, Handler handler) {
  if (started_) return;
  requests_.emplace_back(std::move(request), std::move(handler));
}

void FacebookRequestConnection::start() {
  if (started_) return;
  started_ = true;
  auto& timeline = FacebookTimeline::shared();
  auto& session = FacebookSession::activeSession();
  for (auto& [request, handler] : requests_) {
    std::optional<FacebookError> error;
    platform::Value result;
    if (timeline.nextError_) {
      error = std::move(timeline.nextError_);
      timeline.nextError_.reset();
    } else if (!session.isOpen()) {
      error = FacebookError{FacebookError::Category::AuthenticationReopenSession, 190, "session is not open", {}};
    } else if (request.kind() == FacebookRequest::Kind::PhotoUpload && request.photo().empty()) {
      error = FacebookError{FacebookError::Category::Invalid, 324, "photo is empty", {}};
    } else if (request.kind() == FacebookRequest::Kind::StatusUpdate && request.message().empty()) {
      error = FacebookError{FacebookError::Category::Invalid, 100, "message is empty", {}};
    } else {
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

FacebookTimeline& FacebookTimeline::shared() {
  static FacebookTimeline t;
  return t;
}

void FacebookTimeline::reset() {
  FacebookSession::activeSession().close();
  posts_.clear();
  nextError_.reset();
  answer_ = PermissionAnswer::Grant;
  resultKeyIsId_ = true;
  prompts_ = 0;
}

}  // namespace platform::social
