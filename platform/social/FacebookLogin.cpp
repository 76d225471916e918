#include "platform/social/FacebookLogin.h"

namespace platform::social {

namespace {
std::vector<FacebookUser>& friendList() {
  static std::vector<FacebookUser> friends;
  return friends;
}
}  // namespace

FacebookLoginView::FacebookLoginView() : View(ui::Rect(0, 0, 218, 46)) {
  button_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 218, 46));
  button_->setBackgroundColor(ui::Color::rgb255(59, 89, 152));
  button_->setTitleColor(ui::Color::whiteColor());
  button_->layer().cornerRadius = 4;
  button_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  button_->addTarget(
      ui::ControlEvent::TouchUpInside,
      [this](ui::Control&) {
        // Signing in is the kit's web page (userLogIn); the button signs out.
        if (FacebookSession::activeSession().isOpen()) userLogOut();
      },
      this);
  addSubview(button_);
  refresh();
}

void FacebookLoginView::refresh() {
  button_->setTitle(FacebookSession::activeSession().isOpen() ? "Log out" : "Log in with Facebook");
}

void FacebookLoginView::userLogIn(const FacebookUser& user) {
  auto it = user.find("first_name");
  std::string first = it == user.end() ? "" : it->second;
  it = user.find("last_name");
  std::string last = it == user.end() ? "" : it->second;
  FacebookSession::activeSession().openWithUser(first + " " + last);
  refresh();
  if (delegate_) delegate_->loginViewShowingLoggedInUser(*this);
  if (delegate_) delegate_->loginViewFetchedUserInfo(*this, user);
}

void FacebookLoginView::userLogInFails(const FacebookError& error) {
  if (delegate_) delegate_->loginViewHandleError(*this, error);
}

void FacebookLoginView::userLogOut() {
  FacebookSession::activeSession().close();
  refresh();
  if (delegate_) delegate_->loginViewShowingLoggedOutUser(*this);
}

void FacebookFriendPickerViewController::setFriends(std::vector<FacebookUser> friends) {
  friendList() = std::move(friends);
}

FacebookFriendPickerViewController::FacebookFriendPickerViewController()
    : ui::ViewController("FacebookFriendPickerViewController") {}

void FacebookFriendPickerViewController::loadData() {
  shown_.clear();
  for (const auto& f : friendList())
    if (!filter_ || filter_(f)) shown_.push_back(f);
  loaded_ = true;
}

void FacebookFriendPickerViewController::userSelect(size_t index) {
  if (index < shown_.size()) selection_.push_back(shown_[index]);
}

void FacebookFriendPickerViewController::userDone() {
  auto keep = shared_from_this();
  if (handler_) handler_(*this, true);
}

void FacebookFriendPickerViewController::userCancel() {
  auto keep = shared_from_this();
  if (handler_) handler_(*this, false);
}

}  // namespace platform::social
