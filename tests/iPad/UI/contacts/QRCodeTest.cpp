// The QR texts and the my-QR-code screen, driven through the screen layer's
// harness; the codes are read back with the platform's QR reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "iPad/UI/contacts/QRCodeText.h"
#include "platform/PhotoAlbum.h"
#include "platform/qr/QRCode.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"

namespace {

using contacts::ScannedQRText;
using Kind = ScannedQRText::Kind;

TEST(QRCodeTextTest, ReadingRules) {
  struct Case {
    const char* text;
    Kind kind;
    const char* firstLine;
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
    auto r = contacts::readScannedQRText(c.text);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.firstLine, c.firstLine);
    EXPECT_EQ(r.identifier, c.identifier);
  }
  EXPECT_EQ(contacts::addMeCodeText("0100"), "Friend>0100");
}

class QRCodeScreenTest : public contactstest::ContactsTest {
 protected:
  std::shared_ptr<QRCodeGenerator> pushGenerator(bool install) {
    auto screen = std::make_shared<QRCodeGenerator>();
    screen->setIsTulvexInstall(install);
    buddyList().navigationController()->pushViewController(screen, false);
    settleAll();
    return screen;
  }
};

TEST_F(QRCodeScreenTest, OwnCodeOnScreenReadsBackInBothOrientations) {
  engine_->setZevriIDValue(std::string("0100"));
  auto screen = pushGenerator(false);
  EXPECT_EQ(screen->codeText(), "Friend>0100");
  EXPECT_TRUE(ui_.findLabel("Scan the QRCode above to add me on Tulvex"));
  // No own picture: the code is exactly the writer's, nothing in its middle.
  auto plain = platform::qr::writeQRCode("Friend>0100", 700);
  ASSERT_TRUE(screen->_imageView->image());
  EXPECT_EQ(screen->_imageView->image()->pngData(), plain->pngData());

  struct Shot {
    platform::ui::Orientation o;
    const char* png;
    platform::ui::Rect image;
  };
  for (const Shot& s : {Shot{platform::ui::Orientation::Portrait, "/tmp/qr_my_code_portrait.png", {34, 50, 700, 700}},
                        Shot{platform::ui::Orientation::LandscapeLeft, "/tmp/qr_my_code_landscape.png",
                             {212, 20, 600, 600}}}) {
    SCOPED_TRACE(s.png);
    ui_.rotate(s.o);
    settleAll();
    EXPECT_EQ(screen->_imageView->frame(), s.image);
    auto shot = ui_.screenshot(s.png);
    EXPECT_EQ(platform::qr::readQRCodes(shot.get()), std::vector<std::string>{"Friend>0100"});
  }
}

TEST_F(QRCodeScreenTest, InstallCodeAndSavingToTheAlbum) {
  auto screen = pushGenerator(true);
  EXPECT_EQ(platform::qr::readQRCode(screen->_imageView->image().get()).value_or(""),
            QRCodeGenerator::kInstallAddress);
  EXPECT_TRUE(ui_.findLabel("Scan the QRCode above to install Tulvex"));

  const auto before = platform::album::contents().size();
  ui_.tap(screen->_imageView.get());
  settleAll();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  ui_.screenshot("/tmp/qr_actions_portrait.png");
  ASSERT_TRUE(ui_.tapButton("Save to Albums"));
  settleAll();
  EXPECT_TRUE(ui_.popovers().empty());
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.alerts()[0]->message(), "Successful to save image!");
  auto saved = platform::album::contents();
  ASSERT_EQ(saved.size(), before + 1);
  auto image = platform::ui::Image::fromFile(saved.back());
  EXPECT_EQ(platform::qr::readQRCode(image.get()).value_or(""), QRCodeGenerator::kInstallAddress);
  ui_.tapAlertButton("OK");
  settleAll();
}

}  // namespace
