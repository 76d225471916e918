// The QR texts and the my-QR-code screen, driven through the screen layer's
// harness; the codes are read back with the platform's QR reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/QRCodeContentViewController.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "iPad/UI/contacts/QRCodeReaderViewController.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "iPad/UI/contacts/BuddylistTableViewController.h"
#include "platform/Device.h"
#include "platform/PhotoAlbum.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/qr/QRCode.h"
#include "platform/video/CaptureDevice.h"
#include "platform/ui/Application.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"
#include "tests/support/WaitFor.h"

namespace {

using contacts::ScannedQRText;
using Kind = ScannedQRText::Kind;

// Each row goes through readScannedQRText once, and its three results are checked apart because
// they don't depend on the same line. The kind and the first line come from the start of the text,
// while the identifier may come from a later line: "hello\nFriend>0100" is a Text that still
// carries "0100".
TEST(QRCodeTextTest, ReadingRules) {
  struct Case {
    const char* text;
    Kind kind;
    const char* firstLine;
    // nullopt expects no identifier at all, which is not equal to an empty string; "Friend>" must
    // give nullopt and not "".
    std::optional<std::string> identifier;
  };
  const Case cases[] = {
      {"Friend>0100", Kind::AddMe, "Friend>0100", "0100"},
      {"Friend>0100\nFriend>0200", Kind::AddMe, "Friend>0100", "0200"},  // the last add-me line wins
      {"hello\nFriend>0100", Kind::Text, "hello", "0100"},               // shown as the text "hello"
      {"https://example.invalid/a?b=1\nsecond", Kind::Link, "https://example.invalid/a?b=1", std::nullopt},
      {"http://x", Kind::Link, "http://x", std::nullopt},
      {"HTTP://x", Kind::Text, "HTTP://x", std::nullopt},  // prefixes compared with their case
      {"Friendly", Kind::AddMe, "Friendly", std::nullopt},
      {"Friend", Kind::AddMe, "Friend", std::nullopt},
      {"Friend>", Kind::AddMe, "Friend>", std::nullopt},     // an empty identifier is never looked up
      {"Friend>01>02", Kind::AddMe, "Friend>01>02", "01"},    // the second part of the split
      {"Friend>0100\r\nx", Kind::AddMe, "Friend>0100\r", "0100\r"},  // taken exactly as found
      {"friend>0100", Kind::Text, "friend>0100", std::nullopt},
      {"", Kind::Text, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The rows are plain C strings, so a line break inside a row is part of the scanned text, not
    // a separate scan.
    auto r = contacts::readScannedQRText(c.text);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.firstLine, c.firstLine);
    EXPECT_EQ(r.identifier, c.identifier);
  }
  // The writing side must agree with the reading side: this is the text that the first row above
  // splits back into "0100".
  EXPECT_EQ(contacts::addMeCodeText("0100"), "Friend>0100");
}

class QRCodeScreenTest : public contactstest::ContactsTest {
 protected:
  // The install flag is set before the push, so the screen already knows which of its two codes to
  // show when it appears. The screen goes on the buddy list's own navigation controller, so
  // rotation and layout reach it the same way as in the app.
  std::shared_ptr<QRCodeGenerator> pushGenerator(bool install) {
    auto screen = std::make_shared<QRCodeGenerator>();
    screen->setIsTulvexInstall(install);
    buddyList().navigationController()->pushViewController(screen, false);
    settleAll();
    return screen;
  }
};

TEST_F(QRCodeScreenTest, OwnCodeOnScreenReadsBackInBothOrientations) {
  // The identity has to be in the engine before the screen is pushed, since the code text is built
  // from it: "0100" becomes "Friend>0100".
  engine_->setZevriIDValue(std::string("0100"));
  auto screen = pushGenerator(false);
  EXPECT_EQ(screen->codeText(), "Friend>0100");
  EXPECT_TRUE(ui_.findLabel("Scan the QRCode above to add me on Tulvex"));
  // No own picture: the code is exactly the writer's, nothing in its middle.
  auto plain = platform::qr::writeQRCode("Friend>0100", 700);
  ASSERT_TRUE(screen->_imageView->image());
  // Comparing the PNG bytes catches a single changed pixel, which a mere reading of the code would
  // forgive. It holds only while both images come from the same writer at the same size of 700.
  EXPECT_EQ(screen->_imageView->image()->pngData(), plain->pngData());

  struct Shot {
    platform::ui::Orientation o;
    const char* png;
    platform::ui::Rect image;
  };
  // Both frames are centred across the view: 34 + 700 + 34 = 768 in portrait and 212 + 600 + 212 =
  // 1024 in landscape.
  for (const Shot& s : {Shot{platform::ui::Orientation::Portrait, "qr_my_code_portrait", {34, 50, 700, 700}},
                        Shot{platform::ui::Orientation::LandscapeLeft, "qr_my_code_landscape", {212, 20, 600, 600}}}) {
    SCOPED_TRACE(s.png);
    ui_.rotate(s.o);
    settleAll();
    EXPECT_EQ(screen->_imageView->frame(), s.image);
    auto shot = picture(s.png);
    // The whole list is compared, so the picture must hold exactly one readable code, not just the
    // right one among several.
    EXPECT_EQ(platform::qr::readQRCodes(shot.get()), std::vector<std::string>{"Friend>0100"});
  }
}

TEST_F(QRCodeScreenTest, OwnPictureSitsInTheMiddleAndTheCodeStillReads) {
  engine_->setZevriIDValue(std::string("0100"));
  auto me = NgnContact::initWithZEVRIUser(std::string("0100"), std::string(), std::string("Me"), std::string(),
                                          std::string());
  me->setAvatarCookie(std::string("c1"));
  // The picture is written to the very path the contact reports, so an empty path would leave
  // nowhere to put it and the test stops here.
  const std::filesystem::path file = me->getLocalAvatarFile();
  ASSERT_FALSE(file.empty());
  std::filesystem::create_directories(file.parent_path());
  // Pure red cannot occur in a black and white code, so a red pixel can only come from this
  // picture. It is made at 120 x 120 and has to be scaled down to fit.
  auto red = platform::ui::Image::solid({120, 120}, platform::ui::Color{1, 0, 0, 1});
  ASSERT_TRUE(platform::ui::writePng(*red, file));
  engine_->setMyContact(me);

  auto screen = pushGenerator(false);
  auto image = screen->_imageView->image();
  ASSERT_TRUE(image);
  // 80 x 80 in the middle of the 700 x 700 code, nothing of it outside.
  EXPECT_EQ(image->pixel(350, 350), (platform::ui::Color{1, 0, 0, 1}));
  // An 80 wide square centred on 350 spans 310 to 390. The pixels 311 and 388 lie just inside two
  // opposite corners, and 308 and 392 just beyond the left and right edges, so both size and place
  // are pinned down.
  EXPECT_EQ(image->pixel(311, 311), (platform::ui::Color{1, 0, 0, 1}));
  EXPECT_EQ(image->pixel(388, 388), (platform::ui::Color{1, 0, 0, 1}));
  EXPECT_NE(image->pixel(308, 350), (platform::ui::Color{1, 0, 0, 1}));
  EXPECT_NE(image->pixel(392, 350), (platform::ui::Color{1, 0, 0, 1}));
  // The picture hides 80 x 80 of 700 x 700, a little over 1% of the area, and the code's error
  // correction has to make up for it. An unreadable code gives "" here and fails the comparison.
  EXPECT_EQ(platform::qr::readQRCode(picture("qr_my_code_picture_portrait").get()).value_or(""), "Friend>0100");
}

TEST_F(QRCodeScreenTest, InstallCodeAndSavingToTheAlbum) {
  auto screen = pushGenerator(true);
  EXPECT_EQ(platform::qr::readQRCode(screen->_imageView->image().get()).value_or(""),
            QRCodeGenerator::kInstallAddress);
  EXPECT_TRUE(ui_.findLabel("Scan the QRCode above to install Tulvex"));

  // The album may already hold pictures, so the test counts the growth and takes the last entry as
  // the new one.
  const auto before = platform::album::contents().size();
  ui_.tap(screen->_imageView.get());
  settleAll();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  picture("qr_actions_portrait");
  ASSERT_TRUE(ui_.tapButton("Save to Albums"));
  settleAll();
  EXPECT_TRUE(ui_.popovers().empty());
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.alerts()[0]->message(), "Successful to save image!");
  auto saved = platform::album::contents();
  ASSERT_EQ(saved.size(), before + 1);
  // The code is read from the saved file rather than from the image view, so the check covers what
  // really landed in the album.
  auto image = platform::ui::Image::fromFile(saved.back());
  EXPECT_EQ(platform::qr::readQRCode(image.get()).value_or(""), QRCodeGenerator::kInstallAddress);
  ui_.tapAlertButton("OK");
  settleAll();
}

// Before platform version 8 the view keeps its portrait width when the
// interface turns to landscape: the code keeps the portrait frames there,
// whole on the view and readable, and the action list points inside the
// window. From 8 the view turns and the landscape frames apply.
TEST_F(QRCodeScreenTest, CodeIsWholeAndReadsOnEveryPlatformVersionAndOrientation) {
  using platform::ui::Orientation;
  using platform::ui::Rect;
  // The device object is shared with other tests, so its version is kept here and put back after
  // the loop.
  const std::string version = platform::Device::current().systemVersion();
  engine_->setZevriIDValue(std::string("0100"));
  struct Case {
    const char* version;
    Orientation o;
    const char* png;
    Rect image;
    double labelTop;
  };
  // On 7.0 the landscape row repeats the portrait numbers; only from 8.0 do the landscape frames
  // differ. In portrait the label starts right where the code ends, at 50 + 700 = 750.
  const Case cases[] = {
      {"7.0", Orientation::Portrait, "qr_my_code_v7_portrait", {34, 50, 700, 700}, 750},
      {"7.0", Orientation::LandscapeLeft, "qr_my_code_v7_landscape", {34, 50, 700, 700}, 750},
      {"8.0", Orientation::Portrait, "qr_my_code_v8_portrait", {34, 50, 700, 700}, 750},
      {"8.0", Orientation::LandscapeLeft, "qr_my_code_v8_landscape", {212, 20, 600, 600}, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    platform::Device::current().setSystemVersion(c.version);
    // Each case opens the screen in portrait and turns it afterwards, so the landscape rows check
    // the new layout on rotation and not only the first one.
    ui_.rotate(Orientation::Portrait);
    settleAll();
    auto screen = pushGenerator(false);
    ui_.rotate(c.o);
    settleAll();
    const Rect b = screen->view()->bounds();
    EXPECT_EQ(screen->_imageView->frame(), c.image);
    EXPECT_TRUE(b.contains(screen->_imageView->frame())) << b.width() << "x" << b.height();
    EXPECT_NEAR(screen->_imageView->frame().midX(), b.midX(), 1) << "the code across the middle";
    const Rect label = screen->lblText->frame();
    EXPECT_EQ(label.y(), c.labelTop);
    EXPECT_TRUE(b.contains(label)) << label.x() << " " << label.width();
    EXPECT_NEAR(label.midX(), b.midX(), 1) << "the text under the code";
    EXPECT_EQ(platform::qr::readQRCodes(picture(c.png).get()), std::vector<std::string>{"Friend>0100"});

    ASSERT_TRUE(ui_.tap(screen->_imageView.get()));
    settleAll();
    ASSERT_EQ(ui_.popovers().size(), 1u);
    const Rect window = ui_.keyWindow()->bounds();
    // Only the horizontal position of the anchor is tested; the 1 is just a height that lies
    // inside the window.
    EXPECT_TRUE(window.contains(platform::ui::Point{screen->popoverController->anchorRect().midX(), 1}))
        << "points at the view";
    EXPECT_TRUE(window.contains(screen->popoverController->contentFrame()));
    // The popover and the screen are both removed without animation, so the next case starts on
    // the bare list and again finds exactly one popover.
    screen->popoverController->dismiss(false);
    buddyList().navigationController()->popViewController(false);
    settleAll();
  }
  platform::Device::current().setSystemVersion(version);
  ui_.rotate(Orientation::Portrait);
  settleAll();
}

}  // namespace
