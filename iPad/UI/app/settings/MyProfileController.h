// One grouped-table screen for five pages of the settings area, chosen by
// nType before it is shown: 0 the own profile (avatar, display name,
// status, QR code, password link), 1 NAT traversal, 2 audio codecs,
// 3 video codecs and the hardware encoder, 4 change password. Settings are
// written at once; the password page saves with its Save button.
//
// Threads: main thread only, except that the avatar and display-name
// changes run on a background queue and enter the main thread, waiting,
// for the progress overlay and the interaction lock around the engine call.
// Ownership: the main settings screen (or the profile page, for page 4)
// creates one per opening and pushes it; the navigation keeps it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/settings/MediaSwitches.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/video/ImagePicker.h"

class MyProfileController : public platform::ui::ViewController,
                            public MediaSwitches,
                            public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public platform::ui::AlertViewDelegate,
                            public platform::ui::ActionSheetDelegate,
                            public platform::video::ImagePickerControllerDelegate,
                            public platform::ui::PopoverControllerDelegate {
 public:
  // Why `name` cannot be a display name (empty, blanks only, more than 64
  // characters), or nothing; the blanks around it are taken off `name`.
  static std::optional<std::string> displayNameProblem(std::string& name);
  enum Page { kPageProfile = 0, kPageNatTraversal = 1, kPageAudio = 2, kPageVideo = 3, kPageChangePassword = 4 };
  static constexpr int kDisplayNameAlertTag = 1;
  static constexpr int kAvatarSheetTag = 100;
  static constexpr int kStatusSheetTag = 101;
  static constexpr int kHardwareEncoderSheetTag = 104;
  static constexpr char kInterfaceName[] = "MyProfileController";

  static std::shared_ptr<MyProfileController> initWithNibName(const std::string& nibName = kInterfaceName);
  explicit MyProfileController(const std::string& nibName = kInterfaceName);
  ~MyProfileController() override;
  const char* className() const override { return "MyProfileController"; }

  int nType() const { return nType_; }
  void setNType(int n) { nType_ = n; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation to, double duration) override;

  // Table.
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell&, platform::ui::IndexPath) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath) override;
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }

  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  // The picked photo becomes the avatar: a 96 x 96 PNG named after a fresh
  // identifier, uploaded by changeMyAvatar.
  void imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController& picker,
                                                  const platform::video::PickedMedia& media) override;
  void imagePickerControllerDidCancel(platform::video::ImagePickerController& picker) override;
  void popoverControllerDidDismiss(platform::ui::PopoverController& popover) override;

  // The Save button of the password page.
  void onButtonChangePassDone(platform::ui::BarButtonItem& sender);
  void onTextFieldReturn(platform::ui::Control& sender);
  // Background work: the engine call between the overlay and the lock.
  void changeMyAvatar(const std::optional<std::string>& path);
  void changeMyDisplayName(const std::string& name);
  void reloadData();
  // Back from the background: what the engine holds may have changed
  // meanwhile; the table is read again shortly.
  void appHasGoneInForeground();

  platform::ui::TableView* tableView = nullptr;
  NgnConfigurationService* mConfigurationService = nullptr;
  std::vector<std::string> NATTraversalArray, AudioArray, VideoArray, ChangePassArray;
  FieldPtr oldPass, newPass, confirmNewPass;
  platform::ui::BarButtonItemPtr saveButton;
  // The pop-over holding the photo-library picker while it shows.
  std::shared_ptr<platform::ui::PopoverController> popoverController;

 protected:
  NgnConfigurationService* settingsStore() const override { return mConfigurationService; }

 private:
  using Action = void (MediaSwitches::*)(platform::ui::Control&);
  std::string rowTitle(platform::ui::IndexPath p) const;
  void placeSwitch(platform::ui::TableViewCell& cell, SwitchPtr& sw, const char* key,
                   Action action);
  void placeNatField(platform::ui::TableViewCell& cell, FieldPtr& field, const char* key,
                     Action action, bool numeric);
  void placePasswordField(platform::ui::TableViewCell& cell, FieldPtr& field, const char* placeholder, bool numeric);
  void addValueLabel(platform::ui::TableViewCell& cell, const std::string& text);
  void showSheet(std::shared_ptr<platform::ui::ActionSheet> sheet);
  void showNotice(const std::string& message);
  // The display-name alert with `name` in its field; `problem` (when not
  // empty) says why the name it had was refused.
  void askDisplayName(const std::string& name, const std::string& problem);
  // Runs `work` on a background queue between the overlay and the lock.
  void runLocked(const std::string& status, std::function<void()> work);
  void setInteraction(bool enabled);
  void scheduleReload();
  void presentCameraPicker();
  void presentLibraryPicker();
  // Closes the picker, however it was shown, and gives the audio session
  // back to calls.
  void closePicker();

  int nType_ = kPageProfile;
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
  std::shared_ptr<platform::ui::AlertView> alert_;
};
