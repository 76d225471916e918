#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

class Form : public ViewController, public TableViewDataSource {
 public:
  std::shared_ptr<TextField> user, password;
  std::shared_ptr<Switch> remember;
  std::shared_ptr<Button> login;
  std::shared_ptr<TableView> accounts;
  std::vector<std::string> names{"042@example.org", "043@example.org", "777@10.0.0.1"};

  void viewDidLoad() override {
    setTitle("Sign in");
    View* v = view();
    v->setBackgroundColor(Color::whiteColor());
    auto caption = make<Label>(Rect(40, 30, 200, 24));
    caption->setText("User ID");
    v->addSubview(caption);
    user = make<TextField>(Rect(40, 60, 300, 36));
    user->setBorderStyle(BorderStyle::RoundedRect);
    user->setPlaceholder("user id");
    v->addSubview(user);
    password = make<TextField>(Rect(40, 110, 300, 36));
    password->setBorderStyle(BorderStyle::RoundedRect);
    password->secureTextEntry = true;
    v->addSubview(password);
    remember = make<Switch>(Rect(40, 165, 0, 0));
    v->addSubview(remember);
    login = make<Button>(Rect(40, 220, 300, 50));
    login->setTitle("Login");
    login->setBackgroundColor(Color::rgb255(0, 102, 204));
    login->layer().cornerRadius = 10;
    v->addSubview(login);
    accounts = make<TableView>(Rect(40, 300, 400, 200));
    accounts->layer().borderWidth = 1;
    accounts->layer().borderColor = Color::gray();
    accounts->setDataSource(this);
    v->addSubview(accounts);
  }
  int numberOfRows(TableView&, int) override { return int(names.size()); }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    auto c = t.dequeueReusableCell("Account");
    if (!c) c = make<TableViewCell>(TableViewCell::Style::Default, "Account");
    c->textLabel()->setText(names[size_t(p.row)]);
    c->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    return c;
  }
};

class RenderTest : public platform::test::PlatformTest {
 protected:
  testing::UiHarness ui;
};

TEST_F(RenderTest, SampleScreenIsDrawnToPng) {
  auto window = make<Window>();
  auto form = std::make_shared<Form>();
  auto nav = std::make_shared<NavigationController>(form);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ASSERT_TRUE(ui.typeText(form->user.get(), "042"));
  ASSERT_TRUE(ui.typeText(form->password.get(), "secret"));
  ASSERT_TRUE(ui.toggle(form->remember.get()));
  EXPECT_TRUE(form->remember->isOn());

  // Before the alert: the button is its own blue, the field's text is there.
  auto plain = ui.screenshot();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->pixelWidth(), 768);
  EXPECT_EQ(plain->pixelHeight(), 1024);
  // The navigation bar is 44 high, so the controller's view starts at y 44.
  Color button = plain->pixel(40 + 5, 44 + 220 + 25);
  EXPECT_NEAR(button.r, 0, 0.02);
  EXPECT_NEAR(button.g, 0.4, 0.02);
  EXPECT_NEAR(button.b, 0.8, 0.02);
  EXPECT_EQ(plain->pixel(1, 44 + 220 + 1), Color::whiteColor());  // outside everything
  // The rounded corner leaves the very corner of the button white.
  EXPECT_GT(plain->pixel(40, 44 + 220).g, 0.9);
  // Some dark text pixels inside the user field.
  int dark = 0;
  for (int x = 48; x < 120; ++x)
    for (int y = 44 + 62; y < 44 + 94; ++y) dark += plain->pixel(x, y).r < 0.4;
  EXPECT_GT(dark, 20);

  auto alert = make<AlertView>("Login fail title", "The username or password is incorrect!", nullptr, "OK");
  alert->show();
  std::filesystem::path png = env.root() / "sample-screen.png";
  auto shot = ui.screenshot(png);
  ASSERT_TRUE(std::filesystem::exists(png));
  auto reread = Image::fromFile(png.string());
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->size(), (Size{768, 1024}));
  // The dimmed backdrop darkens the white background.
  Color dimmed = reread->pixel(1, 900);
  EXPECT_NEAR(dimmed.r, 0.6, 0.03);
  // The alert panel in the middle is light again.
  EXPECT_GT(reread->pixel(384 - 120, 512).r, 0.9);
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES")) {
    std::filesystem::copy_file(png, std::filesystem::path(keep) / "sample-screen.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_NE(ui.dump().find("Label {{40, 30}, {200, 24}} text=\"User ID\""), std::string::npos) << ui.dump();
}

// A web view whose page went to the browser shows the page's whole
// address, a document's long one on several lines, not its middle cut out.
TEST_F(RenderTest, AWebViewShowsTheWholeAddressOfItsPage) {
  auto window = make<Window>();
  auto screen = std::make_shared<ViewController>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto web = make<WebView>(Rect(0, 44, 768, 980));
  screen->view()->addSubview(web);
  const std::string address =
      "http://127.0.0.1:39473/mobileoffice/index.php?r=document/access&DocumentId=4711&ApiKey=APIKEY0123456789"
      "&UserName=0101&GroupKey=IOS&Action=Access";
  web->loadURL(address);
  ui.settle();
  recordDrawnText(true);
  ui.screenshot(env.root() / "web-view-address.png");
  const TextDrawn* drawn = drawnText(*web);
  ASSERT_NE(drawn, nullptr);
  EXPECT_FALSE(drawn->cut);
  recordDrawnText(false);
}

// A disabled button looks disabled even where its screen gave it its own
// colours (the Share tab's Facebook-blue buttons while signed out).
TEST_F(RenderTest, ADisabledButtonIsDrawnDimmed) {
  auto window = make<Window>();
  auto screen = std::make_shared<ViewController>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  screen->view()->setBackgroundColor(Color::whiteColor());
  std::shared_ptr<Button> buttons[2];
  for (int i = 0; i < 2; ++i) {
    buttons[i] = make<Button>(Rect(100, 100 + 80 * i, 300, 44));
    buttons[i]->setTitle("Post Photo");
    buttons[i]->setBackgroundColor(Color::rgb255(59, 89, 152));
    buttons[i]->setTitleColor(Color::whiteColor());
    screen->view()->addSubview(buttons[i]);
  }
  buttons[1]->setEnabled(false);
  ui.settle();
  auto shot = ui.screenshot(env.root() / "disabled-button.png");
  Color on = shot->pixel(110, 105), off = shot->pixel(110, 185);
  EXPECT_NEAR(on.b, 152 / 255.0, 0.02);
  EXPECT_GT(off.r, on.r + 0.3) << "the disabled one is paler, toward the white behind it";
  buttons[1]->setEnabled(true);
  ui.settle();
  shot = ui.screenshot();
  EXPECT_NEAR(shot->pixel(110, 185).r, on.r, 0.02);
}

TEST_F(RenderTest, TabbedScreenWithToolbarAndPopover) {
  auto window = make<Window>();
  auto tabs = std::make_shared<TabBarController>();
  auto form = std::make_shared<Form>();
  auto nav = std::make_shared<NavigationController>(form);
  nav->tabBarItem().title = "Contacts";
  auto other = std::make_shared<ViewController>();
  other->setTitle("Recents");
  tabs->setViewControllers({nav, other});
  window->setRootViewController(tabs);
  window->makeKeyAndVisible();
  tabs->setBadgeValue(1, "2");
  auto add = BarButtonItem::system(BarButtonItem::SystemItem::Add);
  form->navigationItem().setRightBarButtonItem(add);
  form->setToolbarItems(
      {BarButtonItem::withTitle("All"), BarButtonItem::flexibleSpace(), BarButtonItem::withTitle("Clear")});
  nav->setToolbarHidden(false);
  ui.settle();
  auto content = std::make_shared<ViewController>();
  content->view()->setBackgroundColor(Color::rgb(1, 0.9, 0.6));
  auto pop = std::make_shared<PopoverController>(content);
  pop->setPopoverContentSize({320, 260});
  pop->presentFromBarButtonItem(add, PopoverArrow::Up, false);
  EXPECT_TRUE(pop->isPopoverVisible());
  EXPECT_TRUE(ui.findButton("Clear") != nullptr);
  std::filesystem::path png = env.root() / "tabbed.png";
  auto shot = ui.screenshot(png);
  // The tab bar along the bottom, the pop-over's colour under the + item.
  EXPECT_NEAR(shot->pixel(5, 1020).r, 0.97, 0.02);
  Rect f = pop->contentFrame();
  Color popColor = shot->pixel(int(f.midX()), int(f.midY()));
  EXPECT_NEAR(popColor.b, 0.6, 0.03);
  EXPECT_GT(f.x() + f.width(), 700);  // anchored at the right end of the bar
  if (std::getenv("ITULVEX_UI_DUMP")) std::fprintf(stderr, "%s", ui.dump().c_str());
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    std::filesystem::copy_file(png, std::filesystem::path(keep) / "tabbed.png",
                               std::filesystem::copy_options::overwrite_existing);
}

TEST_F(RenderTest, HiddenAndAlphaAreRespected) {
  auto root = make<View>(Rect(0, 0, 40, 20));
  root->setBackgroundColor(Color::whiteColor());
  auto red = make<View>(Rect(0, 0, 20, 20));
  red->setBackgroundColor(Color::red());
  auto hidden = make<View>(Rect(20, 0, 20, 20));
  hidden->setBackgroundColor(Color::black());
  hidden->setHidden(true);
  root->addSubview(red);
  root->addSubview(hidden);
  red->setAlpha(0.5);
  auto img = snapshot(*root);
  Color half = img->pixel(10, 10);
  EXPECT_NEAR(half.r, 1, 0.02);
  EXPECT_NEAR(half.g, 0.5, 0.03);
  EXPECT_EQ(img->pixel(30, 10), Color::whiteColor());
  // PNG and JPEG round trips keep the picture.
  auto png = Image::fromData(img->pngData());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->pixel(30, 10), Color::whiteColor());
  auto jpg = Image::fromData(img->jpegData(0.9));
  ASSERT_NE(jpg, nullptr);
  EXPECT_NEAR(jpg->pixel(5, 5).g, 0.5, 0.05);
  EXPECT_EQ(Image::fromData({1, 2, 3}), nullptr);
}

// A picture with an orientation is drawn turned and, for the mirrored
// ones, mirrored into place (a reflection is DownMirrored: upside down);
// and an image view's vertical fade masks its picture from top to bottom.
TEST_F(RenderTest, ImagesDrawTurnedAndMirroredAndImageViewsFade) {
  using O = Image::Orientation;
  auto quadrants = make<View>(Rect(0, 0, 20, 20));
  const Color R = Color::red(), G = Color::green(), B = Color::blue(), W = Color::whiteColor();
  const std::pair<Point, Color> parts[] = {{{0, 0}, R}, {{10, 0}, G}, {{0, 10}, B}, {{10, 10}, W}};
  for (auto [at, colour] : parts) {
    auto v = make<View>(Rect(at.x, at.y, 10, 10));
    v->setBackgroundColor(colour);
    quadrants->addSubview(v);
  }
  ImagePtr stored = snapshot(*quadrants);
  ASSERT_TRUE(stored);
  struct Case {
    O orientation;
    const char* name;
    Color topLeft, topRight, bottomLeft, bottomRight;
  };
  const Case cases[] = {
      {O::Up, "up", R, G, B, W},           {O::Down, "down", W, B, G, R},
      {O::Left, "left", G, W, R, B},       {O::Right, "right", B, R, W, G},
      {O::UpMirrored, "up mirrored", G, R, W, B},     {O::DownMirrored, "down mirrored", B, W, R, G},
      {O::LeftMirrored, "left mirrored", R, B, G, W}, {O::RightMirrored, "right mirrored", W, G, B, R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = make<ImageView>(Rect(0, 0, 20, 20));
    view->setImage(stored->withOrientation(c.orientation));
    auto shot = snapshot(*view);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(5, 5), c.topLeft);
    EXPECT_EQ(shot->pixel(15, 5), c.topRight);
    EXPECT_EQ(shot->pixel(5, 15), c.bottomLeft);
    EXPECT_EQ(shot->pixel(15, 15), c.bottomRight);
  }

  // Fading from 0.4 to nothing over a black background: a white picture
  // shows 0.4 grey at the top, black at the bottom, evenly in between.
  auto root = make<View>(Rect(0, 0, 10, 101));
  root->setBackgroundColor(Color::black());
  auto faded = make<ImageView>(Rect(0, 0, 10, 101));
  faded->setImage(Image::solid({10, 101}, Color::whiteColor()));
  faded->setVerticalFade(0.4, 0);
  root->addSubview(faded);
  auto shot = snapshot(*root);
  ASSERT_TRUE(shot);
  for (auto [y, grey] : {std::pair{0, 0.4}, std::pair{50, 0.2}, std::pair{100, 0.0}}) {
    SCOPED_TRACE(y);
    EXPECT_NEAR(shot->pixel(5, y).r, grey, 0.02);
  }
  faded->clearVerticalFade();
  EXPECT_EQ(snapshot(*root)->pixel(5, 100), Color::whiteColor());
}

// A button's image larger than the button is shrunk to fit it whole (a 96
// x 96 avatar in a 40 x 40 button: the new-meeting list's), one smaller is
// drawn at its own size in the middle.
TEST_F(RenderTest, AButtonShrinksAnImageLargerThanItselfToFit) {
  auto framed = make<View>(Rect(0, 0, 96, 96));
  framed->setBackgroundColor(Color::red());
  auto inner = make<View>(Rect(8, 8, 80, 80));
  inner->setBackgroundColor(Color::blue());
  framed->addSubview(inner);
  ImagePtr avatar = snapshot(*framed);
  ASSERT_TRUE(avatar);
  auto button = make<Button>(Rect(0, 0, 40, 40));
  button->setImage(avatar);
  auto shot = snapshot(*button);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixel(1, 1), Color::red()) << "the picture's own edge is in view";
  EXPECT_EQ(shot->pixel(38, 38), Color::red());
  EXPECT_EQ(shot->pixel(20, 20), Color::blue());

  auto wide = make<Button>(Rect(0, 0, 60, 40));
  wide->setImage(Image::solid({20, 20}, Color::green()));
  auto small = snapshot(*wide);
  EXPECT_EQ(small->pixel(30, 20), Color::green());
  EXPECT_NE(small->pixel(15, 20), Color::green()) << "a small image keeps its size";
}

// Named PNGs are decoded when first used: the size comes from the file's
// header, the pixels once however many threads ask at the same time.
TEST_F(RenderTest, NamedPngDecodesOnceOnFirstUse) {
  auto dir = env.root() / "res";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(writePng(*Image::solid({40, 20}, Color::blue()), dir / "whole.png"));
  std::ifstream in(dir / "whole.png", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 40u);
  std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, 40);  // header only
  env.setResources(dir);
  Image::clearCache();

  auto whole = Image::named("whole");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->size(), (Size{40, 20}));
  std::vector<const Image::Pixels*> seen(4);
  std::vector<std::thread> readers;
  for (auto& s : seen) readers.emplace_back([&s, whole] { s = whole->pixels().get(); });
  for (auto& t : readers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NEAR(whole->pixel(3, 3).b, 1.0, 0.01);
  EXPECT_EQ(whole->renamed("copy")->pixels().get(), seen[0]);  // copies share the decoded picture

  // A file broken after its header keeps its size and has no pixels: drawing
  // and encoding it give nothing rather than a crash.
  auto cut = Image::named("cut");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->size(), (Size{40, 20}));
  EXPECT_EQ(cut->pixels(), nullptr);
  EXPECT_TRUE(cut->pngData().empty());
  EXPECT_EQ(cut->pixel(1, 1).a, 0);
  auto view = make<ImageView>(cut);
  EXPECT_EQ(view->frame().size, (Size{40, 20}));
  auto drawn = snapshot(*view);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->pixel(20, 10).b, 0);
}

TEST_F(RenderTest, NamedImagesComeFromTheResourcesAndKeepTheirNames) {
  auto dir = env.root() / "res";
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& file, const ImagePtr& img) { ASSERT_TRUE(writePng(*img, dir / file)); };
  write("noavatar_icon_48.png", Image::solid({48, 48}, Color::gray()));
  write("search-icon@2x.png", Image::solid({60, 60}, Color::blue()));
  env.setResources(dir);
  Image::clearCache();
  auto avatar = Image::named("noavatar_icon_48.png");
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->name(), "noavatar_icon_48.png");
  EXPECT_EQ(avatar->size(), (Size{48, 48}));
  auto icon = Image::named("search-icon");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->name(), "search-icon");
  EXPECT_EQ(icon->scale(), 2);
  EXPECT_EQ(icon->size(), (Size{30, 30}));
  EXPECT_EQ(Image::named("missing"), nullptr);
  auto small = avatar->scaledTo({24, 12});
  EXPECT_EQ(small->size(), (Size{24, 12}));
  EXPECT_EQ(small->name(), "noavatar_icon_48.png");
  auto turned = avatar->withOrientation(Image::Orientation::Right);
  EXPECT_EQ(turned->pixelWidth(), 48);
  auto upright = turned->scaledTo({10, 20});
  EXPECT_EQ(upright->size(), (Size{10, 20}));
  EXPECT_EQ(upright->orientation(), Image::Orientation::Up);
  EXPECT_NEAR(upright->pixel(5, 10).r, 0.5, 0.02);
  // An image view shows the name in dumps, so tests can check pictures.
  auto view = make<ImageView>(avatar);
  EXPECT_EQ(view->frame().size, (Size{48, 48}));
  EXPECT_NE(view->dump().find("image=\"noavatar_icon_48.png\""), std::string::npos);
}

// Left and right alignment put a label's text against that side of its box
// for every script: a right-to-left name in a left-aligned label starts at
// the left edge beside what stands there, as a Latin one does.
TEST_F(RenderTest, LeftAndRightAlignmentHoldForRightToLeftText) {
  struct Case {
    const char* what;
    std::string text;
    TextAlignment align;
    bool left;  // the ink sits in the left third, else in the right third
  };
  const std::vector<Case> cases = {
      {"latin left", "Ann Lee", TextAlignment::Left, true},
      {"arabic left", "\u0645\u062d\u0645\u062f \u0639\u0628\u062f", TextAlignment::Left, true},
      {"hebrew left", "\u05d3\u05e0\u05d4 \u05dc\u05d5\u05d9", TextAlignment::Left, true},
      {"arabic right", "\u0645\u062d\u0645\u062f \u0639\u0628\u062f", TextAlignment::Right, false},
      {"latin right", "Ann Lee", TextAlignment::Right, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto label = make<Label>(Rect(0, 0, 300, 24));
    label->setBackgroundColor(Color::whiteColor());
    label->setTextColor(Color::black());
    label->setTextAlignment(c.align);
    label->setText(c.text);
    auto img = snapshot(*label);
    int minX = 300, maxX = -1;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 300; ++x)
        if (img->pixel(x, y).r < 0.5) minX = std::min(minX, x), maxX = std::max(maxX, x);
    ASSERT_GE(maxX, 0) << "no ink";
    if (c.left) {
      EXPECT_LT(minX, 5);
      EXPECT_LT(maxX, 100);
    } else {
      EXPECT_GT(minX, 200);
      EXPECT_GT(maxX, 295);
    }
  }
}

}  // namespace
}  // namespace platform::ui
