// What the screen layer takes from the machine beneath it, as a desktop
// gives it:
//  - links found in a text, and a text view opening the one tapped;
//  - the general pasteboard over the system's clipboard;
//  - positions from a position source, and its failures, reaching the
//    running location managers (never inline).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/LinkDetector.h"
#include "platform/ui/LocationManager.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/TextInput.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

TEST(LinkDetectorTest, FindsAddressesAndLeavesTheSentenceOutside) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;  // what opening each link opens
    std::vector<std::string> shown;  // the text each link covers
  };
  const Case cases[] = {
      {"See https://example.org/lunch?day=1.", {"https://example.org/lunch?day=1"}, {"https://example.org/lunch?day=1"}},
      {"(http://a.b/c_(d)) and www.tulvex.org, ok", {"http://a.b/c_(d)", "http://www.tulvex.org"},
       {"http://a.b/c_(d)", "www.tulvex.org"}},
      {"tulvex://0103:secret@127.0.0.1:19601/ to sign in", {"tulvex://0103:secret@127.0.0.1:19601/"},
       {"tulvex://0103:secret@127.0.0.1:19601/"}},
      {"write to mailto:bob@example.org!", {"mailto:bob@example.org"}, {"mailto:bob@example.org"}},
      {"open tulvex:/open?id=01003 now", {"tulvex:/open?id=01003"}, {"tulvex:/open?id=01003"}},
      {"\"https://x.org\"\nnext line", {"https://x.org"}, {"https://x.org"}},
      // Not links: a bare scheme, a time, words with colons, an empty www.
      {"http:// alone, 12:30, note:this, x:/ www. and https:", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    auto links = detectLinks(text);
    ASSERT_EQ(links.size(), c.urls.size());
    for (size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i].url, c.urls[i]);
      EXPECT_EQ(text.substr(links[i].start, links[i].length), c.shown[i]);
    }
  }
}

class DesktopFacilitiesTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    Pasteboard::general().setSystemClipboard({});
    Pasteboard::general().clear();
    LocationManager::reset();
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
};

TEST_F(DesktopFacilitiesTest, ATappedLinkOpensAndTheRestOfTheTextDoesNot) {
  auto text = make<TextView>(Rect(0, 100, 400, 80));
  text->setEditable(false);
  text->setDetectsLinks(true);
  text->setFont(Font::system(17));
  text->setText("https://example.org/menu is it");
  window->addSubview(text);
  ui.settle();
  EXPECT_NE(text->describe().find("links=\"https://example.org/menu\""), std::string::npos) << text->describe();

  // The first letters are the link's, the last word is not.
  const size_t opened = ui.app().openedURLs().size();
  ASSERT_TRUE(ui.tapAt(text->convertPoint({20, 18}, nullptr)));
  ASSERT_EQ(ui.app().openedURLs().size(), opened + 1);
  EXPECT_EQ(ui.app().openedURLs().back(), "https://example.org/menu");
  double end = measureText("https://example.org/menu is i", text->font()).width;
  ASSERT_TRUE(ui.tapAt(text->convertPoint({8 + end, 18}, nullptr)));
  EXPECT_EQ(ui.app().openedURLs().size(), opened + 1) << "a tap beside the link opened something";

  // Without detection the same text opens nothing.
  text->setDetectsLinks(false);
  ASSERT_TRUE(ui.tapAt(text->convertPoint({20, 18}, nullptr)));
  EXPECT_EQ(ui.app().openedURLs().size(), opened + 1);
  EXPECT_EQ(text->describe().find("links="), std::string::npos);
}

TEST_F(DesktopFacilitiesTest, ThePasteboardIsTheSystemClipboardWhenThereIsOne) {
  Pasteboard& board = Pasteboard::general();
  board.setString("kept inside");
  EXPECT_EQ(board.string(), std::optional<std::string>("kept inside"));

  std::optional<std::string> clipboard = "from another program";
  board.setSystemClipboard({[&](const std::string& t) {
                              clipboard = t;
                              return true;
                            },
                            [&] { return clipboard; }});
  EXPECT_EQ(board.string(), std::optional<std::string>("from another program"));
  board.setString("Lunch at noon?");
  EXPECT_EQ(clipboard, std::optional<std::string>("Lunch at noon?"));
  clipboard.reset();
  EXPECT_EQ(board.string(), std::nullopt) << "the clipboard was emptied elsewhere";
  board.setImage(Image::solid({4, 4}, Color::black()));
  clipboard = "text";
  EXPECT_EQ(board.string(), std::nullopt) << "the picture copied last is what the pasteboard holds";
}

struct LocationRecorder : LocationManagerDelegate {
  std::vector<Location> fixes;
  std::vector<std::string> failures;
  void locationManagerDidUpdateToLocation(LocationManager&, const Location& l,
                                          const std::optional<Location>&) override {
    fixes.push_back(l);
  }
  void locationManagerDidFailWithError(LocationManager&, const std::string& e) override { failures.push_back(e); }
};

TEST_F(DesktopFacilitiesTest, APositionSourceAnswersTheRunningManagersLater) {
  LocationManager::setAuthorizationStatus(LocationManager::AuthorizationStatus::AuthorizedWhenInUse);
  std::vector<LocationManager::PositionAnswer> asked;
  LocationManager::setPositionSource([&](LocationManager::PositionAnswer a) { asked.push_back(std::move(a)); });

  LocationRecorder one, two;
  LocationManager first, second;
  first.setDelegate(&one);
  second.setDelegate(&two);
  first.startUpdatingLocation();
  second.startUpdatingLocation();
  ASSERT_EQ(asked.size(), 1u) << "one question for every manager waiting";
  asked[0](Location{{52.520008, 13.404954}, 25}, "");
  EXPECT_TRUE(one.fixes.empty()) << "delivered inline";
  ui.settle();
  ASSERT_EQ(one.fixes.size(), 1u);
  ASSERT_EQ(two.fixes.size(), 1u);
  EXPECT_EQ(one.fixes[0].coordinate, (Coordinate2D{52.520008, 13.404954}));
  EXPECT_EQ(first.location()->coordinate, (Coordinate2D{52.520008, 13.404954}));

  // No position: the running managers are told why, and a manager started
  // again asks again.
  first.stopUpdatingLocation();
  second.stopUpdatingLocation();
  first.startUpdatingLocation();
  ASSERT_EQ(asked.size(), 2u);
  asked[1](std::nullopt, "this desktop has no location service");
  ui.settle();
  ASSERT_EQ(one.failures.size(), 1u);
  EXPECT_EQ(one.failures[0], "this desktop has no location service");
  EXPECT_TRUE(two.failures.empty()) << "a stopped manager was told";

  // An answer of a source since replaced is dropped.
  first.stopUpdatingLocation();
  first.startUpdatingLocation();
  ASSERT_EQ(asked.size(), 3u);
  LocationManager::setPositionSource(nullptr);
  asked[2](std::nullopt, "late");
  ui.settle();
  EXPECT_EQ(one.failures.size(), 1u);
}

}  // namespace
}  // namespace platform::ui
