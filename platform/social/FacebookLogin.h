// The Facebook kit's sign-in and picker views, headless, beside the kit's
// session (Facebook.h):
//
// - `FacebookLoginView`: the log-in / log-out button. Signed out, a tap
//   opens the kit's sign-in sheet (e-mail address and password, Cancel and
//   Log In); the service's answer signs the user in (userLogIn opens the
//   active session and tells the delegate: showing a signed-in user, then
//   the user's information "first_name", "last_name", "id") or shows its
//   error and tells the delegate (userLogInFails; Cancel tells a
//   UserCancelled error). Signed in, a tap signs out: the session closes and
//   the delegate hears "showing a signed-out user".
// - `FacebookProfilePictureView`: the picture of a user by id (none: the
//   placeholder).
// - `FacebookFriendPickerViewController`: the user's friends (set by the
//   platform or a test), a filter the delegate answers per friend, the
//   selection, and done / cancel.
// - `FacebookPlacePickerViewController`: the places the kit finds within
//   a radius of a search centre (the places are set by the platform or a
//   test), one chosen place, and done / cancel from its own bar.
//
// Threads: main thread only. Ownership: the screen keeps its views and
// picker; delegates are borrowed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/social/Facebook.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::social {


class FacebookLoginView;
class FacebookLoginViewDelegate {
 public:
  virtual ~FacebookLoginViewDelegate() = default;
  virtual void loginViewShowingLoggedInUser(FacebookLoginView&) {}
  virtual void loginViewFetchedUserInfo(FacebookLoginView&, const FacebookUser&) {}
  virtual void loginViewShowingLoggedOutUser(FacebookLoginView&) {}
  virtual void loginViewHandleError(FacebookLoginView&, const FacebookError&) {}
};

class FacebookLoginView : public ui::View, private ui::AlertViewDelegate {
 public:
  FacebookLoginView();
  ~FacebookLoginView() override;
  const char* className() const override { return "FacebookLoginView"; }
  void setDelegate(FacebookLoginViewDelegate* d) { delegate_ = d; }
  ui::Size sizeThatFits(ui::Size) const override { return {218, 46}; }
  // The user signs in (the kit's web sign-in succeeded) or fails to.
  void userLogIn(const FacebookUser& user);
  void userLogInFails(const FacebookError& error);
  void userLogOut();
  ui::Button* button() const { return button_.get(); }

 private:
  void refresh();
  void showSignInSheet();
  void showFailure(const FacebookError& error);
  void alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) override;
  std::shared_ptr<ui::Button> button_;
  std::shared_ptr<ui::AlertView> sheet_, failure_;
  FacebookLoginViewDelegate* delegate_ = nullptr;
};

class FacebookProfilePictureView : public ui::View {
 public:
  using View::View;
  const char* className() const override { return "FacebookProfilePictureView"; }
  std::string describe() const override { return "profileID=\"" + profileID_ + "\""; }
  void setProfileID(std::string id) {
    profileID_ = std::move(id);
    setBackgroundColor(profileID_.empty() ? ui::Color::white(0.85) : ui::Color::rgb255(59, 89, 152));
  }
  const std::string& profileID() const { return profileID_; }
  // The kit's blank picture: a light figure (head and shoulders) on the
  // box's colour, the user's own picture not being fetched here.
  void draw(ui::GraphicsContext& g, const ui::Rect& bounds) const override;

 private:
  std::string profileID_;
};

class FacebookFriendPickerViewController : public ui::ViewController,
                                           public ui::TableViewDataSource,
                                           public ui::TableViewDelegate {
 public:
  using Handler = std::function<void(FacebookFriendPickerViewController&, bool done)>;
  using Filter = std::function<bool(const FacebookUser&)>;
  // The friends the kit loads for the signed-in user.
  static void setFriends(std::vector<FacebookUser> friends);

  FacebookFriendPickerViewController();
  const char* className() const override { return "FacebookFriendPickerViewController"; }
  // The friends' table fills the picker's canvas. Presented on its own the
  // picker shows a bar with its title, Cancel and Done above the canvas;
  // set into another screen's view it is the canvas alone.
  void loadView() override;
  void viewWillAppear(bool animated) override;
  ui::TableView* tableView() const { return table_.get(); }
  // Where a screen adds its own controls (a search bar) over the table.
  ui::View* canvasView() const { return canvas_.get(); }
  const ui::BarButtonItemPtr& doneButton() const { return done_; }
  const ui::BarButtonItemPtr& cancelButton() const { return cancel_; }
  int numberOfRows(ui::TableView&, int) override { return int(shown_.size()); }
  ui::TableViewCellPtr cellForRow(ui::TableView& t, ui::IndexPath p) override;
  void didSelectRow(ui::TableView& t, ui::IndexPath p) override;
  void setFilter(Filter f) { filter_ = std::move(f); }
  void loadData();
  void updateView() { loadData(); }
  void clearSelection() { selection_.clear(); }
  // The friends shown (after the filter) and the chosen ones.
  const std::vector<FacebookUser>& shown() const { return shown_; }
  const std::vector<FacebookUser>& selection() const { return selection_; }
  void userSelect(size_t index);
  void setHandler(Handler h) { handler_ = std::move(h); }
  void userDone();
  void userCancel();
  bool isLoaded() const { return loaded_; }

 private:
  std::vector<FacebookUser> shown_, selection_;
  Filter filter_;
  Handler handler_;
  bool loaded_ = false;
  std::shared_ptr<ui::NavigationBar> bar_;
  std::shared_ptr<ui::View> canvas_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::Label> note_;  // why the list is empty
  ui::BarButtonItemPtr done_, cancel_;
};

struct FacebookPlace {
  std::string id, name, category;
  double latitude = 0, longitude = 0;
};

class FacebookPlacePickerViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
 public:
  using Handler = std::function<void(FacebookPlacePickerViewController&, bool done)>;
  // The places the kit's search can find.
  static void setPlaces(std::vector<FacebookPlace> places);

  FacebookPlacePickerViewController();
  const char* className() const override { return "FacebookPlacePickerViewController"; }
  void loadView() override;
  void setLocationCoordinate(double latitude, double longitude) {
    latitude_ = latitude;
    longitude_ = longitude;
  }
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  void setRadiusInMeters(double m) { radius_ = m; }
  // Searches around the centre: the places within the radius, nearest first.
  void loadData();
  const std::vector<FacebookPlace>& shown() const { return shown_; }
  const std::optional<FacebookPlace>& selection() const { return selection_; }
  // The user chooses a listed place (again: unchooses it), presses Done or Cancel.
  void userSelect(size_t index);
  void setHandler(Handler h) { handler_ = std::move(h); }
  void userDone();
  void userCancel();
  ui::TableView* tableView() const { return table_.get(); }
  const ui::BarButtonItemPtr& doneButton() const { return done_; }
  const ui::BarButtonItemPtr& cancelButton() const { return cancel_; }

  int numberOfRows(ui::TableView&, int) override { return int(shown_.size()); }
  ui::TableViewCellPtr cellForRow(ui::TableView& t, ui::IndexPath p) override;
  void didSelectRow(ui::TableView& t, ui::IndexPath p) override;

 private:
  std::vector<FacebookPlace> shown_;
  std::optional<FacebookPlace> selection_;
  double latitude_ = 0, longitude_ = 0, radius_ = 1000;
  Handler handler_;
  std::shared_ptr<ui::NavigationBar> bar_;
  std::shared_ptr<ui::TableView> table_;
  std::shared_ptr<ui::Label> note_;  // why the list is empty
  ui::BarButtonItemPtr done_, cancel_;
};

}  // namespace platform::social
