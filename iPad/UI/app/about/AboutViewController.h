// The About screen: the application's version and build date over a
// background picture, with its own title bar and a Done button. Its
// interface file "AboutViewController" holds a portrait and a landscape
// view set, swapped by GPOrientation when the interface turns.
//
// Threads: main thread only. Ownership: made per use by the screen that
// opens it (the main settings screen pushes it with `_navigationBar`
// hidden, the network settings screen presents it modally with the bar
// shown); released when popped or dismissed.
#pragma once

#include <memory>
#include <string>

#include "iPad/UI/app/shared/GPOrientation.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class AboutViewController : public platform::ui::ViewController {
 public:
  static constexpr const char* kInterfaceName = "AboutViewController";
  static constexpr const char* kPortraitBackground = "Default@2x.png";
  static constexpr const char* kLandscapeBackground = "Default-Landscape~ipad.png";

  // `nibName` is "AboutViewController" (registered on first use).
  explicit AboutViewController(std::string nibName = kInterfaceName);
  static std::shared_ptr<AboutViewController> initWithNibName(std::string nibName) {
    return std::make_shared<AboutViewController>(std::move(nibName));
  }
  const char* className() const override { return "AboutViewController"; }
  // Adds the interface file to the registry when it is not there.
  static void registerInterface();
  // "Version: <short version> \nBuild: <build date>\n" and the ownership line.
  static std::string versionText();

  // Dismisses the modally presented screen, animated.
  void done();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation) override { return true; }
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  // Outlets, set by the interface file.
  platform::ui::BarButtonItemPtr btnDone;
  std::shared_ptr<platform::ui::ImageView> _background;
  std::shared_ptr<platform::ui::NavigationBar> _navigationBar;
  std::shared_ptr<platform::ui::TextView> _inforView;
  // The item `_navigationBar` shows (title "About", Done on the right).
  platform::ui::NavigationItem barItem;
  const GPOrientation* gpOrientation() const { return _gpOrientation.get(); }

 private:
  // The background for the device's orientation: landscape either way, or
  // portrait for every other (upside down, flat, unknown).
  void chooseBackground();
  std::unique_ptr<GPOrientation> _gpOrientation;
};
