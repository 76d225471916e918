/*
 * Fills in the About screen's texts when the view loads and keeps its background picture in step
 * with how the device is held. The picture is chosen again at load, on appearance, on an
 * orientation query and before a rotation. That choice reads the device itself, so the orientation
 * handed to the rotation callback plays no part in it.
 */
#include "iPad/UI/app/about/AboutViewController.h"

#include "platform/Bundle.h"
#include "platform/Device.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

AboutViewController::AboutViewController(std::string nibName) : ViewController(std::move(nibName)) {
  registerInterface();
}

std::string AboutViewController::versionText() {
  // `__DATE__` is fixed at compilation, so the date shown is when this source was last compiled.
  return "Version: " + platform::Bundle::main().shortVersionString() + " \nBuild: " + __DATE__ +
         "\nCopyright \xC2\xA9 iTulvex. All rights reserved.";
}

void AboutViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The view sets first: loading the interface again points the outlets at
  // the copy on screen, so the texts below land where they are seen.
  _gpOrientation = GPOrientation::initWithNibName(kInterfaceName, this, GPOrientation::kByPosition);
  const auto& bundle = platform::Bundle::main();
  if (btnDone) btnDone->setTitle(bundle.localizedString("Done"));
  setTitle(bundle.localizedString("About"));
  barItem.setTitle(bundle.localizedString("About"));
  if (_inforView) _inforView->setText(versionText());
  chooseBackground();
}

void AboutViewController::done() { dismissViewController(true); }

void AboutViewController::viewWillAppear(bool animated) {
  chooseBackground();
  ViewController::viewWillAppear(animated);
}

unsigned AboutViewController::supportedInterfaceOrientations() {
  chooseBackground();
  return OrientationMask::All;
}

void AboutViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  chooseBackground();
  ViewController::willRotateToInterfaceOrientation(o, duration);
}

void AboutViewController::chooseBackground() {
  // Covers calls made before the outlet is set.
  if (!_background) return;
  int device = platform::Device::current().orientation();
  // For example, 4 picks the landscape picture, while 1 or 5 picks the portrait one.
  bool landscape = device == 3 || device == 4;
  _background->setImage(Image::named(landscape ? kLandscapeBackground : kPortraitBackground));
}
