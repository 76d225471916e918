// The social sharing screen: three panes switched by a segmented control.
// Facebook: sign-in (its name goes to the user default "fbusername" for
// the other screens), a status post, a photo post, friend and place
// pickers, and a searchable friend list once signed in. Twitter: the
// followers pane. The third pane is empty.
//
// Threads: main thread only (the kit answers on the main run loop).
// Ownership: whoever shows it keeps it; it owns its panes, pickers and the
// photo pop-over.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "iPad/UI/reports/TwitterView.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/social/Facebook.h"
#include "platform/social/FacebookLogin.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/video/ImagePicker.h"

class fillterPicture : public platform::ui::ViewController,
                       public platform::social::FacebookLoginViewDelegate,
                       public platform::ui::SearchBarDelegate,
                       public platform::video::ImagePickerControllerDelegate {
 public:
  static constexpr const char* kUserNameKey = "fbusername";
  static const char* promotionalText();

  fillterPicture();
  ~fillterPicture() override;
  const char* className() const override { return "fillterPicture"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;

  void segmentedControlIndexChanged();
  void postStatusUpdateClick();
  void postPhotoClick();
  void pickFriendsClick();
  void pickPlaceClick();
  void publishAction() { selectFriendsButtonAction(); }
  void selectFriendsButtonAction();
  void simpleGPlus() {}
  void reloadFolowersData();
  void showAlert(const std::string& message, const platform::Value& result,
                 const std::optional<platform::social::FacebookError>& error);

  // Kit delegates.
  void loginViewShowingLoggedInUser(platform::social::FacebookLoginView&) override;
  void loginViewFetchedUserInfo(platform::social::FacebookLoginView&, const platform::social::FacebookUser&) override;
  void loginViewShowingLoggedOutUser(platform::social::FacebookLoginView&) override;
  void loginViewHandleError(platform::social::FacebookLoginView&, const platform::social::FacebookError&) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar& bar) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar& bar) override;
  void imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController& picker,
                                                  const platform::video::PickedMedia& media) override;
  // Cancel puts the album's pop-over away: nothing is posted.
  void imagePickerControllerDidCancel(platform::video::ImagePickerController& picker) override;

  // For tests and the shell.
  platform::social::FacebookLoginView* loginView() const { return loginView_.get(); }
  platform::ui::SegmentedControl* segments() const { return segments_.get(); }
  platform::ui::View* fbView() const { return fbView_.get(); }
  TwitterView* twiterView() const { return twiterView_.get(); }
  platform::ui::View* googlePlusView() const { return googlePlusView_.get(); }
  platform::ui::Button* buttonPostStatus() const { return buttonPostStatus_.get(); }
  platform::ui::Button* buttonPostPhoto() const { return buttonPostPhoto_.get(); }
  platform::ui::Button* buttonPickFriends() const { return buttonPickFriends_.get(); }
  platform::ui::Button* buttonPickPlace() const { return buttonPickPlace_.get(); }
  platform::ui::Label* labelFirstName() const { return labelFirstName_.get(); }
  platform::social::FacebookProfilePictureView* profilePic() const { return profilePic_.get(); }
  platform::social::FacebookFriendPickerViewController* friendPicker() const { return friendPickerController.get(); }
  // The place picker of the last "Pick Place".
  platform::social::FacebookPlacePickerViewController* placePicker() const { return placePicker_.get(); }
  platform::ui::SearchBar* searchBar() const { return searchBar_.get(); }
  platform::ui::PopoverController* photoPopover() const { return popoverController.get(); }

 private:
  void performPublishAction(std::function<void()> action);
  void makeFriendPicker();
  void addSearchBarToFriendPickerView();
  bool includeFriend(const platform::social::FacebookUser& user) const;

  std::shared_ptr<platform::ui::SegmentedControl> segments_;
  std::shared_ptr<platform::ui::View> fbView_, googlePlusView_;
  std::shared_ptr<TwitterView> twiterView_;
  std::shared_ptr<platform::ui::Button> buttonPostStatus_, buttonPostPhoto_, buttonPickFriends_, buttonPickPlace_;
  std::shared_ptr<platform::ui::Label> labelFirstName_;
  // What a pane cannot do here (no Facebook service, no Google+ sharing).
  std::shared_ptr<platform::ui::Label> facebookNote_, googlePlusNote_;
  std::shared_ptr<platform::social::FacebookLoginView> loginView_;
  std::shared_ptr<platform::social::FacebookProfilePictureView> profilePic_;
  std::optional<platform::social::FacebookUser> loggedInUser;
  std::shared_ptr<platform::social::FacebookFriendPickerViewController> friendPickerController, pickFriends_;
  std::shared_ptr<platform::social::FacebookPlacePickerViewController> placePicker_;
  std::shared_ptr<platform::ui::SearchBar> searchBar_;
  std::string searchText;
  std::shared_ptr<platform::ui::PopoverController> popoverController;
  std::shared_ptr<platform::ui::AlertView> alert_;
  platform::DelayedHandle reload_;
};
