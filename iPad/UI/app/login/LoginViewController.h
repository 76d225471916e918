// The sign-in screen, in a full-screen window of its own laid over the main
// window. The user enters a user id, a password and a server, picks a saved
// account or opens the network settings of the account being entered;
// signing in writes that account's settings and asks the application
// delegate to register. The screen then follows the registration events:
// the "Login..." overlay while registering, an alert on failure (after one
// silent retry on the fail-over server the registrar handed out), and it
// closes itself on success. A second road signs in through the
// authentication server with a verify-code picture (OAuthHelper).
//
// Threads: main thread only; the short blocking steps (the name lookup, the
// stack stop) run on it behind the overlay. The authentication server's
// exchanges run on the global queue and report back on the main thread: a
// server that accepts and never answers must not freeze the screen.
// Ownership: the application delegate creates the one instance on first use
// and keeps it for the process's life; the screen keeps its window, its
// pop-over of saved accounts and the last failure alert.
// It observes the registration and keyboard notifications only between
// will-appear and did-disappear.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class NgnConfigurationService;
class NgnProfileService;

// Posted (on the main thread) when the person is told a sign-in did not
// start: the login screen's checks, a refused verify code, a link's account
// its server refused; userInfo
// {"message": what the screen said}. A registration's own failures come as
// registration events.
inline constexpr char kLoginScreenFailedNotification[] = "LoginScreenSignInFailed";

class LoginViewController : public platform::ui::ViewController,
                            public platform::ui::PickerViewDataSource,
                            public platform::ui::PickerViewDelegate {
 public:
  // Tags: the saved-account picker in its pop-over, and the verify-code
  // dialog's container, code field and activity indicator.
  static constexpr int kPickerTag = 100;
  static constexpr int kVerifyContainerTag = 1;
  static constexpr int kVerifyCodeFieldTag = 2;
  static constexpr int kVerifyIndicatorTag = 3;
  // Frames of the input panel by orientation.
  static constexpr double kLandscapeInputX = 352, kLandscapeInputY = 270;
  static constexpr double kPortraitInputX = 225, kPortraitInputY = 350;
  static constexpr double kInputWidth = 320, kInputHeight = 340;

  LoginViewController();
  ~LoginViewController() override;
  const char* className() const override { return "LoginViewController"; }

  // Tells whoever follows the sign-in (the terminal) what the person was
  // told when a sign-in did not start.
  static void announceFailure(const std::string& message);

  // Shows the screen in its window with a fade-in; nothing while shown.
  void show();
  // Fades the screen out and gives the key window back to the main window;
  // nothing when not shown.
  void hide();
  // Takes stray alerts off the windows, then hides.
  void closeView();
  // Removes every alert that stands directly in one of the windows.
  void checkAlertExist();
  bool isShown() const { return window_ && window_->rootViewController() != nullptr; }
  platform::ui::Window* loginWindow() const { return window_.get(); }

  // Actions of the interface.
  void onLoginButtonPress(platform::ui::Control& sender);
  void bttouch(platform::ui::Control& sender);
  void onSettingNetworkButtonPress(platform::ui::Control& sender);
  void onTextFieldReturn(platform::ui::Control& sender);
  void reRequireVerifyCodeImage(platform::ui::GestureRecognizer& sender);
  // Opens the verify-code dialog (the authentication-server road).
  void showVerifyCodeDialog();
  // The verify-code dialog's buttons: 0 signs in with the code typed.
  void verifyDialogClicked(platform::ui::CustomDialog& dialog, int index);

  // Sign-in roads.
  void loginToSipServer();
  void loginAlter();
  // Asks the authentication server for a new verify-code picture and shows
  // it in `picture` when it comes (none when the request fails).
  void requestVerifyCodeImage(platform::ui::ImageView& picture);
  void loginToAuthServer(const std::string& verifyCode);
  // Exchanges with the authentication server still under way.
  int authRequestsRunning() const { return authRequestsRunning_; }

  // The saved-account list's toolbar.
  void delete_clicked();
  void done_clicked();

  // View controller.
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation o) override;
  void willAnimateRotationToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  // Picker.
  int numberOfRows(platform::ui::PickerView&, int component) override;
  std::string titleForRow(platform::ui::PickerView&, int row, int component) override;
  void didSelectRow(platform::ui::PickerView&, int row, int component) override;
  double rowHeight(platform::ui::PickerView&, int) override { return 55; }

  // Fills the fields from the current account's settings (a link signing
  // in as another account changed them).
  void fillFieldsFromSettings();

  const std::string& currentServer() const { return mCurrentServer; }
  void setCurrentServer(std::string server) { mCurrentServer = std::move(server); }

  // Outlets (bound by the interface "LoginViewController") and fields.
  platform::ui::TextField* userName = nullptr;
  platform::ui::TextField* password = nullptr;
  platform::ui::Button* loginButton = nullptr;
  platform::ui::Button* bt = nullptr;
  platform::ui::Switch* remem = nullptr;
  platform::ui::TextField* domain = nullptr;
  platform::ui::Button* SettingNetworkButton = nullptr;
  platform::ui::Button* verifyButton = nullptr;  // opens the verify-code dialog
  platform::ui::View* viewInput = nullptr;
  std::string mPickedProfile;
  NgnConfigurationService* mConfigurationService = nullptr;
  NgnProfileService* mProfileService = nullptr;
  std::shared_ptr<platform::ui::PopoverController> popoverController;
  int32_t remIndex = 0;
  platform::ui::Label* labelAgent = nullptr;
  platform::ui::ImageView* _background = nullptr;
  std::string mCurrentServer;
  // The account this sign-in put on the saved list (empty when it was there
  // already): a refusal of it takes it off again.
  std::string newProfile_;
  std::shared_ptr<platform::ui::AlertView> failAlert;
  std::shared_ptr<platform::ui::CustomDialog> verifyDialog;

  // A registration event, as the screen's own observer takes it while the
  // screen is shown (the overlay, the controls, the alert, closing); a front
  // end that registered before showing the screen hands it the event the
  // screen was not yet there to see.
  void onRegistrationEvent(const platform::Notification& n);

 private:
  void keyboardWillShow(const platform::Notification& n);
  void keyboardWillHide(const platform::Notification& n);
  void observeKeyboard();
  void layoutForOrientation(platform::ui::Orientation o);
  // The user id in the service's own form (an account name as typed) and
  // the server, both trimmed.
  std::string enteredUserId() const;
  std::string enteredServer() const;
  // "<user id>@<server>" of the fields.
  std::string enteredAccountName() const;
  // The saved accounts, newest first: those naming a user id (the start
  // routine keeps an "@realm" profile for the defaults, which no person
  // signs in as).
  std::vector<std::string> savedAccounts() const;
  void setControlsEnabled(bool enabled);
  void showFailAlert(const std::string& message);
  // The standard alert for a sign-in that cannot start, announced.
  static void refuse(const std::string& message);
  // The authentication server's reply (or its error), on the main thread.
  void finishAuth(const platform::Value& reply, int error);
  // Stops the stack and asks the delegate to register; the overlay goes
  // when no request went out.
  void stopStackAndRegister();
  platform::ui::PickerView* picker() const;

  std::shared_ptr<platform::ui::Window> window_;
  int authRequestsRunning_ = 0;
};
