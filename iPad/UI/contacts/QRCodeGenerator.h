// The my-QR-code screen: the user's add-me code ("Friend>" and the own
// identifier, the own picture in its middle) or the product's install code,
// 700 x 700, a line of explanation below, and an action list offering to
// save the code to the photo album.
//
// Threads: main thread only; the album write runs on a global queue and
// reports back on the main thread.
// Ownership: made by the profile or settings screen and pushed; the
// navigation keeps it.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

class QRCodeGenerator : public platform::ui::ViewController {
 public:
  // The install page handed out by the install code (a deployment value).
  static constexpr const char* kInstallAddress = "https://www.tulvex.com/install";

  // `nibName`: "QRCodeGenerator".
  explicit QRCodeGenerator(const std::string& nibName = "QRCodeGenerator");
  const char* className() const override { return "QRCodeGenerator"; }

  bool isTulvexInstall() const { return isTulvexInstall_; }
  // Set before the screen loads; the mode cannot change afterwards.
  void setIsTulvexInstall(bool install) { isTulvexInstall_ = install; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  // The text the code holds (logged when composed).
  const std::string& codeText() const { return codeText_; }
  // Opens the action list ("Save to Albums") under the bar.
  void showActions();
  // "Save to Albums".
  void saveToPhoto();

  std::shared_ptr<platform::ui::ImageView> _imageView;
  std::shared_ptr<platform::ui::Label> lblText;
  std::shared_ptr<platform::ui::PopoverController> popoverController;
  std::shared_ptr<platform::ui::ActionSheet> actionSheet;

 private:
  void layoutFor(platform::ui::Orientation o);
  // Whether the landscape frames apply: landscape on a platform that turns
  // the view with the interface.
  static bool laysOutWide(platform::ui::Orientation o);
  void savedToPhoto(bool ok);

  bool isTulvexInstall_ = false;
  std::string codeText_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
