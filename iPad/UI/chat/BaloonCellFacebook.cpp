// Posting chat pictures and texts to the linked Facebook account.

#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"

namespace chat {

namespace ui = platform::ui;
namespace social = platform::social;

namespace {
using ui_text::L;

constexpr char kPublishPermission[] = "publish_actions";

void alert(const std::string& title, const std::string& message) {
  auto a = std::make_shared<ui::AlertView>(title, message, nullptr, L("OK"));
  a->show();
}

// Looks at the stored name alone, not at the session. It shows its own alert when there is none,
// so callers just return.
bool hasLinkedAccount() {
  std::string name = platform::UserDefaults::standard().stringForKey("fbusername").value_or("");
  if (!name.empty()) return true;
  alert(L("No Facebook Accounts"), L("There are no Facebook accounts configured. You can bound an account in Profile."));
  return false;
}

// One request on a connection that reconnects an expired session.
void post(social::FacebookRequest request, std::string title) {
  auto connection = social::FacebookRequestConnection::create();
  connection->setErrorBehavior(social::FacebookRequestConnection::ErrorBehavior::ReconnectSession);
  // The title is captured by copy because the answer can arrive after post() has returned.
  connection->addRequest(std::move(request),
                         [title](social::FacebookRequestConnection&, const platform::Value& result,
                                 std::optional<social::FacebookError> error) {
                           BaloonCell::showAlert(title, result, error);
                         });
  connection->start();
}
}  // namespace

void BaloonCell::shareFacebookWithImage(const ui::ImagePtr& picture) {
  if (!hasLinkedAccount()) return;
  // A picture that did not load cannot be posted; say so rather than post nothing.
  if (!picture) {
    // Goes through showAlert() with an error made here, so this case is logged like a failed post.
    showAlert("Photo Post", {}, social::FacebookError{social::FacebookError::Category::Invalid, 0, "no picture", {}});
    return;
  }
  // Encoded before permission is asked for, so the waiting action carries its own bytes and does
  // not depend on the picture.
  auto bytes = picture->pngData();
  performPublishAction([bytes] { post(social::FacebookRequest::photoUpload(bytes), "Photo Post"); });
}

void BaloonCell::shareFacebookWithText(const std::string& text) {
  if (!hasLinkedAccount()) return;
  // Holds a copy of the text: the user may answer the permission dialog long after the caller's
  // string is gone.
  performPublishAction([text] { postStatusFacebook(text); });
}

// The text doubles as the title, so posting "hello" is confirmed with "hello" in the success
// message.
void BaloonCell::postStatusFacebook(const std::string& text) { post(social::FacebookRequest::statusUpdate(text), text); }

// Runs the action at once when the permission is held, else after it is granted. A user who
// cancels gets no alert, and the action is dropped.
void BaloonCell::performPublishAction(std::function<void()> action) {
  auto& session = social::FacebookSession::activeSession();
  if (session.hasPermission(kPublishPermission)) {
    action();
    return;
  }
  session.requestNewPublishPermissions(
      {kPublishPermission}, social::DefaultAudience::Friends,
      [action = std::move(action)](social::FacebookSession&, std::optional<social::FacebookError> error) {
        if (!error) {
          action();
        } else if (error->category != social::FacebookError::Category::UserCancelled) {
          alert(L("Permission denied"), L("Unable to get permission to post"));
        }
      });
}

void BaloonCell::showAlert(const std::string& title, const platform::Value& result,
                           const std::optional<social::FacebookError>& error) {
  if (!error) {
    std::string message = L("Successfully posted '%@'.");
    // The placeholder is filled by hand; a translation without it is shown as it is, without the
    // title.
    size_t at = message.find("%@");
    if (at != std::string::npos) message.replace(at, 2, title);
    // The answer's "id" is preferred, else its "postId"; an empty value leaves the extra line out.
    std::string id = result.contains("id") ? result["id"].asString() : result["postId"].asString();
    if (!id.empty()) message += "\nPost ID: " + id;
    alert(L("Success"), message);
    return;
  }
  // Logged before the return below, so a failure that shows no alert here still leaves a trace.
  platform::log::linef("facebook post failed: %s", error->message.c_str());
  // The kit has told the user itself.
  if (error->shouldNotifyUser() && social::FacebookSession::activeSession().isOpen()) return;
  alert(L("Error"), L("Operation failed due to a connection problem, retry later."));
}

}  // namespace chat
