// The orientation view sets: which live controls move to which recorded
// frame when the status bar turns, how landscape entries are paired, and
// what happens without the configuration or the interface file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/GPOrientation.h"
#include "platform/PropertyList.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Registry.h"
#include "tests/iPad/UI/app/shared/UiTestSupport.h"

namespace {

using namespace platform::ui;

constexpr int kPortraitTag = 1000;  // as resources/Configuration.plist says
constexpr int kLandscapeTag = 2000;
const char* kInterface = "GPOrientationTestScreen";

// One subview of a template: its kind, frame and tag.
struct Part {
  enum Kind { kLabel, kButton, kImage, kPlain } kind;
  Rect frame;
  int tag = 0;
};

ViewPtr makePart(const Part& p) {
  ViewPtr v;
  switch (p.kind) {
    case Part::kLabel:
      v = make<Label>(p.frame);
      break;
    case Part::kButton:
      v = make<Button>(p.frame);
      break;
    case Part::kImage:
      v = make<ImageView>(p.frame);
      break;
    case Part::kPlain:
      v = make<View>(p.frame);
      break;
  }
  v->setTag(p.tag);
  return v;
}

ViewPtr makeTemplate(int tag, Size size, const std::vector<Part>& parts) {
  auto top = make<View>(Rect(Point{}, size));
  top->setTag(tag);
  for (const auto& p : parts) top->addSubview(makePart(p));
  return top;
}

// The screen owning the interface: told of every applied orientation.
class Screen : public ViewController, public GPOrientationDelegate {
 public:
  std::vector<int> told;
  int loads = 0;
  void didChangeUIForOrientation(int orientation) override { told.push_back(orientation); }
};

class GPOrientationTest : public ui_shared_test::ScreenTest {
 protected:
  void TearDown() override { InterfaceRegistry::shared().remove(kInterface); }

  // Registers the interface; every load counts and hands back fresh views,
  // the portrait one becoming the owner's view.
  void registerInterface(std::vector<Part> portrait, std::vector<Part> landscape, int portraitTag = kPortraitTag,
                         int landscapeTag = kLandscapeTag) {
    InterfaceRegistry::shared().add(kInterface, [=](platform::Object* owner) -> std::vector<ViewPtr> {
      auto p = makeTemplate(portraitTag, {768, 1024}, portrait);
      auto l = makeTemplate(landscapeTag, {1024, 768}, landscape);
      auto extra = make<View>(Rect(0, 0, 1, 1));
      extra->setTag(77);
      if (auto* s = dynamic_cast<Screen*>(owner)) {
        ++s->loads;
        s->setView(p);
      }
      return {p, l, extra};
    });
  }

  std::vector<Rect> framesOf(const View* top) {
    std::vector<Rect> out;
    for (const auto& v : top->subviews()) out.push_back(v->frame());
    return out;
  }

  void turn(Orientation o) { ui.app().setStatusBarOrientation(o); }

  std::shared_ptr<Screen> screen = std::make_shared<Screen>();
};

const Rect A(10, 10, 100, 30), A2(500, 10, 100, 30);
const Rect B(10, 60, 120, 40), B2(500, 60, 120, 40);
const Rect C(10, 120, 50, 50), C2(800, 120, 50, 50);
const Rect D(10, 200, 80, 20), D2(900, 600, 80, 20);

TEST_F(GPOrientationTest, ByPositionMovesPairedControlsOnEveryTurn) {
  // Position 2 differs in class, position 3 exists in landscape only.
  registerInterface({{Part::kLabel, A}, {Part::kButton, B}, {Part::kPlain, C}},
                    {{Part::kLabel, A2}, {Part::kButton, B2}, {Part::kImage, C2}, {Part::kLabel, D2}});
  auto o = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByPosition);
  ASSERT_NE(o->portraitView(), nullptr);
  ASSERT_NE(o->landscapeView(), nullptr);
  EXPECT_EQ(o->portraitView()->tag(), kPortraitTag);
  EXPECT_EQ(screen->view(), o->portraitView().get()) << "the screen shows the fresh portrait copy";
  EXPECT_EQ(screen->told, (std::vector<int>{1}));
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console :  Portrait view Configured"));
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console :  Landscape view Configured"));
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console :  View unable to configure"));
  ASSERT_EQ(o->portraitViewArray().size(), 3u);
  ASSERT_EQ(o->landscapeViewArray().size(), 4u);
  EXPECT_EQ(o->landscapeViewArray()[1].className, "Button");

  const View* shown = o->portraitView().get();
  turn(Orientation::LandscapeLeft);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A2, B2, C}));
  EXPECT_EQ(screen->told.back(), 4);

  // A control moved meanwhile goes back to its recorded portrait frame.
  shown->subviews()[0]->setFrame(Rect(0, 0, 5, 5));
  turn(Orientation::PortraitUpsideDown);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A, B, C}));
  turn(Orientation::LandscapeRight);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A2, B2, C}));
  turn(Orientation::Portrait);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A, B, C}));
  // The landscape template itself never moves.
  EXPECT_EQ(framesOf(o->landscapeView().get()), (std::vector<Rect>{A2, B2, C2, D2}));

  // An orientation outside 1 to 4 moves nothing but is still told.
  o->setLandscapeOrientation();
  o->renderViewForInterfaceOrientation(6);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A2, B2, C}));
  EXPECT_EQ(screen->told.back(), 6);

  // Gone: later turns change nothing.
  o.reset();
  turn(Orientation::Portrait);
  EXPECT_EQ(framesOf(shown), (std::vector<Rect>{A2, B2, C}));
}

TEST_F(GPOrientationTest, ControlsOfOneClassEachKeepTheirOwnFrames) {
  // Three labels: each must go to the frame of its own position, which only
  // identity tells apart.
  registerInterface({{Part::kLabel, A}, {Part::kLabel, B}, {Part::kLabel, C}},
                    {{Part::kLabel, C2}, {Part::kLabel, A2}, {Part::kLabel, B2}});
  auto o = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByPosition);
  turn(Orientation::LandscapeLeft);
  EXPECT_EQ(framesOf(o->portraitView().get()), (std::vector<Rect>{C2, A2, B2}));
}

TEST_F(GPOrientationTest, ByClassAndTagPairsWhateverTheOrder) {
  registerInterface({{Part::kLabel, A, 1}, {Part::kButton, B, 2}, {Part::kLabel, C, 3}, {Part::kButton, D, 9}},
                    {{Part::kLabel, C2, 3}, {Part::kButton, B2, 2}, {Part::kLabel, A2, 1}, {Part::kLabel, D2, 9}});
  auto o = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByClassAndTag);
  turn(Orientation::LandscapeRight);
  // The button tagged 9 has no landscape button of that tag and stays put.
  EXPECT_EQ(framesOf(o->portraitView().get()), (std::vector<Rect>{A2, B2, C2, D}));
  turn(Orientation::Portrait);
  EXPECT_EQ(framesOf(o->portraitView().get()), (std::vector<Rect>{A, B, C, D}));
}

TEST_F(GPOrientationTest, UnknownReferencePairsAndMovesNothing) {
  registerInterface({{Part::kLabel, A}}, {{Part::kLabel, A2}});
  auto o = GPOrientation::initWithNibName(kInterface, screen.get(), 2);
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console :  unable to configure library initializer error"));
  turn(Orientation::LandscapeLeft);
  EXPECT_EQ(framesOf(o->portraitView().get()), (std::vector<Rect>{A}));
  EXPECT_EQ(screen->told.back(), 4);
}

TEST_F(GPOrientationTest, WithoutConfigurationBothTagsAreZero) {
  auto empty = env.root() / "no-config";
  std::filesystem::create_directories(empty);
  env.setResources(empty);
  // Both templates tagged 0: the portrait test comes first, so the last one
  // is taken as the portrait view and there is no landscape view.
  registerInterface({{Part::kLabel, A}}, {{Part::kLabel, A2}}, 0, 0);
  auto o = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByPosition);
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console : Configuration. plist file does not exist"));
  EXPECT_EQ(o->portraitTag(), 0);
  EXPECT_EQ(o->landscapeTag(), 0);
  ASSERT_NE(o->portraitView(), nullptr);
  EXPECT_EQ(o->portraitView()->frame().size, (Size{1024, 768}));
  EXPECT_EQ(o->landscapeView(), nullptr);

  // A configuration without keys reads the same.
  ASSERT_TRUE(platform::plist::writeFile(empty / "Configuration.plist", platform::Dictionary{}));
  auto again = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByPosition);
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console : Configuration. plist file read error"));
  EXPECT_EQ(again->portraitTag(), 0);

  // Numeric strings are read as tags.
  ASSERT_TRUE(platform::plist::writeFile(
      empty / "Configuration.plist",
      platform::Dictionary{{"UIViewTags", platform::Dictionary{{"UIPortraitView", "5"}, {"UILandscapeView", 6}}}}));
  auto numeric = GPOrientation::initWithNibName(kInterface, screen.get(), GPOrientation::kByPosition);
  EXPECT_EQ(numeric->portraitTag(), 5);
  EXPECT_EQ(numeric->landscapeTag(), 6);
}

TEST_F(GPOrientationTest, WithoutInterfaceNothingIsSet) {
  auto o = GPOrientation::initWithNibName("NoSuchScreen", screen.get(), GPOrientation::kByPosition);
  EXPECT_TRUE(env.logContains("GPOrientationKit Debug Console : Nib Not Found"));
  EXPECT_EQ(o->portraitView(), nullptr);
  EXPECT_TRUE(o->portraitViewArray().empty());
  EXPECT_FALSE(GPOrientation::isNibInBundle("NoSuchScreen"));
  turn(Orientation::LandscapeLeft);
  EXPECT_EQ(screen->told, (std::vector<int>{1, 4}));
  EXPECT_EQ(GPOrientation::pathForFile("Configuration", "plist"),
            std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources" / "Configuration.plist");
}

}  // namespace
