// The QR scanner screen (platform versions 7 and later): camera preview in
// a frame, a moving scan line, an instruction and Cancel. The first code
// read closes the screen; the text is then handled by `QRScanResult`: an
// add-me code vibrates and shows the looked-up person's card, a link or a
// text opens the content screen, on the opener's navigation. A machine
// without a camera says so and offers "Read a Picture File...": a file
// chooser in the user's pictures folder, whose picture is read for a code.
//
// Threads: main thread only; the directory lookup runs on a global queue.
// Ownership: the buddy list (or the add form) presents it modally; the
// presentation keeps it. `mParentController` is borrowed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/qr/QRCaptureReader.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace contacts {

// What happens with a scanned text, for every scanner: reads it by the QR
// text rules; an add-me code vibrates and looks its identifier up (the
// first directory record's card is pushed on `parent`'s navigation, or a
// "not found" message is shown); a link or a text pushes the content
// screen. `parent` may be null (nothing is pushed then).
void handleScannedQRText(const std::string& text, std::weak_ptr<platform::ui::ViewController> parent);

// The card of the first directory record (a friend's stored contact, or a
// new service contact), pushed on `parent`'s navigation; with no record a
// "not found" alert instead.
void showDetailContactView(const std::vector<platform::Value>& records, platform::ui::ViewController* parent);

// The scan frame's pictures, drawn when the bundle has none.
platform::ui::ImagePtr scanFramePicture();
platform::ui::ImagePtr scanLinePicture();

}  // namespace contacts

class QRCodeReaderViewController : public platform::ui::ViewController {
 public:
  QRCodeReaderViewController();
  ~QRCodeReaderViewController() override;
  const char* className() const override { return "QRCodeReaderViewController"; }

  void setGroupName(std::string name) { groupName_ = std::move(name); }
  const std::string& groupName() const { return groupName_; }
  void setMParentController(std::weak_ptr<platform::ui::ViewController> parent) { mParentController = std::move(parent); }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  // The camera: frames fed here while the session runs.
  platform::qr::QRCaptureReader* session() const { return session_.get(); }
  // One step of the scan line.
  void animation1();
  void cancel();
  // The file chooser for a picture holding a code (no camera here).
  void choosePicture();
  // Reads the code in the picture file as the camera's would be; without
  // one an alert says so and the scanner stays.
  bool readPictureFile(const std::filesystem::path& file);

  std::shared_ptr<platform::ui::ImageView> imageView;  // the frame picture
  std::shared_ptr<platform::ui::ImageView> line;
  std::shared_ptr<platform::ui::Label> labIntroudction;
  std::shared_ptr<platform::ui::Button> scanButton;
  std::shared_ptr<platform::ui::Button> fileButton;  // shown without a camera
  std::shared_ptr<platform::Timer> timer;
  int num = 0;
  bool upOrdown = false;
  std::string userName;
  std::weak_ptr<platform::ui::ViewController> mParentController;

 private:
  void layoutFor(platform::ui::Orientation o);
  void setUpCamera();
  void restartLine();
  void firstResult(const std::string& text);

  std::string groupName_;
  std::unique_ptr<platform::qr::QRCaptureReader> session_;
  bool finished_ = false;
};
