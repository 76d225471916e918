// The introduction pages in the shell: where "Got it" appears as the pages
// are swiped, what closing leads to on a first start and from the settings
// Help row, rotation, and their look in both orientations.
#include "iPad/UI/app/IntroducViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "iPad/UI/app/settings/SettingView.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/app/ShellFixture.h"

namespace {

using namespace platform::ui;
using shelltest::ShellTest;

// Counted from zero, so it goes with the three pages the first test asserts. It is compared with
// currentPage() and used as a scroll offset in page widths.
constexpr int kLastPage = 2;

class IntroPagesTest : public ShellTest {
 protected:
  // The base SetUp runs first because this step works on its env_. The resources then come from
  // the source tree, so the pages are laid out and drawn with the real pictures.
  void SetUp() override {
    ShellTest::SetUp();
    env_.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  }
  // Looked up afresh on every call, because rotation rebuilds the pager: a reference kept across
  // ui_.rotate() may be stale. Nothing is checked here, so launch() must have put up the
  // introduction first.
  IntroView& pager() { return *shell_->introView()->introDucView; }
  // The offset is in page widths and may be a fraction: 1.4 on a 768 point wide pager asks for x =
  // 1075.2. Nothing is clamped here, so a test can also ask for a place beyond the last page.
  void scrollTo(double pages) {
    pager().scrollView()->setContentOffset({pager().mainFrame.size.width * pages, 0});
    ui_.settle();
  }
  Button& done() { return *pager().doneButton(); }
  // Every title and caption of the pages shows whole in its frame: no line
  // more than it has room for, no descender cut off.
  void expectTextsWhole(const std::string& orientation) {
    std::vector<Label*> labels;
    // A std::function, since the lambda has to call itself for the subviews. A hidden view ends
    // the walk for its whole subtree, so texts inside it are not measured.
    std::function<void(View&)> collect = [&](View& v) {
      if (v.isHidden()) return;
      if (auto* l = dynamic_cast<Label*>(&v); l && !l->text().empty()) labels.push_back(l);
      for (auto& sub : v.subviews()) collect(*sub);
    };
    collect(*pager().scrollView());
    // Without a label the loop below would check nothing and still pass. A failed ASSERT leaves
    // this helper only; the calling test goes on.
    ASSERT_FALSE(labels.empty());
    for (Label* l : labels) {
      SCOPED_TRACE(orientation + ": " + l->text());
      const Rect f = l->frame();
      const Font font = l->effectiveFont();
      // A single line is measured unwrapped, because the wrapped measurement below would hide a
      // text that is too wide.
      if (l->numberOfLines() == 1) {
        EXPECT_LE(measureText(l->text(), font).width, f.width());
      }
      // The last argument, 0, sets no limit on the lines, so this is the height the whole text
      // needs at the label's width.
      const Size all = measureText(l->text(), font, f.width(), LineBreakMode::WordWrap, 0);
      EXPECT_LE(all.height, f.height());
      if (l->numberOfLines() > 0) {
        // The same text measured again with the label's own line limit. A text needing three lines
        // in a label of two comes out taller in the first measurement, and so fails even if the
        // frame has height to spare.
        EXPECT_LE(all.height, measureText(l->text(), font, f.width(), LineBreakMode::WordWrap, l->numberOfLines()).height);
      }
    }
  }
  void picture(const std::string& name) {
    auto path = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(path));
    // The pictures are kept only when this variable names a directory. It must exist already:
    // copy_file creates none and throws if it can't write.
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }
};

TEST_F(IntroPagesTest, GotItAppearsCentredOnTheLastPageOnlyAndLeadsToLogin) {
  auto& shell = launch();
  ASSERT_TRUE(shell.introView() && shell.introView()->isShown());
  EXPECT_EQ(shell.window()->rootViewController(), shell.introView().get());
  ASSERT_EQ(pager().pages, 3);
  EXPECT_TRUE(done().isHidden());

  struct Case {
    double offsetInPages;
    int page;
    bool button;
  };
  // The rows run in order on one pager. 4.0 lies beyond the end and has to come out as page 2; the
  // closing 0.0 shows that the button goes away again after it has been shown.
  const Case cases[] = {
      {1.0, 1, false}, {1.4, 1, false},  // a swipe stopping short counts as the nearer page
      {1.6, 2, true},  {2.0, 2, true},  {4.0, kLastPage, true},
      {0.0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offsetInPages);
    scrollTo(c.offsetInPages);
    EXPECT_EQ(pager().pageControl()->currentPage(), c.page);
    EXPECT_EQ(!done().isHidden(), c.button);
    if (c.button) {
      EXPECT_EQ(done().titleForState(ControlState::Normal), "Got it");
      EXPECT_NEAR(done().frame().origin.x + done().frame().size.width / 2, pager().mainFrame.size.width / 2, 0.5);
    }
  }
  // The loop ended on the first page, where the button is hidden, so the last page has to come
  // back before the tap.
  scrollTo(kLastPage);
  ASSERT_TRUE(ui_.tapButton("Got it"));
  // The completion shows login, then the main window gets the tab bar back.
  EXPECT_EQ(ui_.topScreen(), shell.loginViewController().get());
  EXPECT_EQ(shell.window()->rootViewController(), shell.tabBarController().get());
  EXPECT_FALSE(ui_.app().isStatusBarHidden());
}

TEST_F(IntroPagesTest, ThePageControlTurnsThePagesItShowsByClickAndByArrowKeys) {
  auto& shell = launch();
  ASSERT_TRUE(shell.introView() && shell.introView()->isShown());
  PageControl* dots = pager().pageControl();
  const Rect at = dots->convertRect(dots->bounds(), nullptr);
  const double width = pager().mainFrame.size.width;
  // Rounded to the nearest page, so a tiny remainder in the offset does not matter. This reads the
  // scroll view itself, apart from what the dots claim.
  auto shownPage = [&] { return std::lround(pager().scrollView()->contentOffset().x / width); };
  // A click right of the dots gives the control the focus and turns on; the
  // arrows turn on and back from there, the page shown following the dot.
  ASSERT_TRUE(ui_.tapAt({at.maxX() - 5, at.midY()}));
  ui_.advance(0.5);
  EXPECT_EQ(dots->currentPage(), 1);
  EXPECT_EQ(shownPage(), 1);
  struct Step {
    Key key;
    int page;
    bool gotIt;
  };
  // The steps start from page 1, where the click left off. The repeated Right and the repeated
  // Left press against the ends: the page must stay at 2 and at 0, not wrap round.
  for (const Step& s : {Step{Key::Right, 2, true}, Step{Key::Right, 2, true}, Step{Key::Left, 1, false},
                        Step{Key::Left, 0, false}, Step{Key::Left, 0, false}}) {
    SCOPED_TRACE(s.page);
    ASSERT_TRUE(ui_.pressKey(s.key));
    ui_.advance(0.5);
    EXPECT_EQ(dots->currentPage(), s.page);
    EXPECT_EQ(shownPage(), s.page);
    EXPECT_EQ(!done().isHidden(), s.gotIt);
  }
}

TEST_F(IntroPagesTest, HelpRowShowsThePagesAgainAndTheyFadeBackToTheTabBar) {
  launch();
  showMainScreen();
  launch();  // the same version again: no pages, the tab bar is the root
  showMainScreen();
  auto& shell = *shell_;
  ASSERT_EQ(shell.window()->rootViewController(), shell.tabBarController().get());
  SettingView* settings = nullptr;
  auto tabs = shell.tabBarController();
  // The settings screen is found by its type, not by a fixed tab number, so the order of the tabs
  // may change. The search stops at the first match.
  for (size_t i = 0; i < tabs->viewControllers().size() && !settings; ++i)
    if (auto* nav = dynamic_cast<NavigationController*>(tabs->viewControllers()[i].get()))
      if ((settings = dynamic_cast<SettingView*>(nav->topViewController()))) {
        ASSERT_TRUE(ui_.selectTab(tabs.get(), int(i)));
      }
  ASSERT_NE(settings, nullptr);
  ui_.settle();
  ASSERT_TRUE(ui_.tapRow(settings->tableView, {SettingView::kSectionAbout, 1}));
  ui_.settle();
  ASSERT_TRUE(shell.introView() && shell.introView()->isShown());
  EXPECT_TRUE(ui_.app().isStatusBarHidden());

  scrollTo(kLastPage);
  ASSERT_TRUE(ui_.tapButton("Got it"));
  // Stepped by hand, since settling could run past the fade. At 0.1 s the pages must still be the
  // root, and by 0.25 s in all the tab bar must have taken over.
  ui_.advance(0.1);
  EXPECT_EQ(shell.window()->rootViewController(), shell.introView().get()) << "still fading";
  ui_.advance(0.15);
  EXPECT_EQ(shell.window()->rootViewController(), shell.tabBarController().get());
  EXPECT_TRUE(shell.window()->isVisible());
  // Unlike on a first start, closing the pages from the Help row must not bring up login.
  EXPECT_NE(ui_.topScreen(), shell.loginViewController().get());
}

TEST_F(IntroPagesTest, RotationRebuildsThePagerOnTheFirstPage) {
  launch();
  scrollTo(kLastPage);
  ASSERT_FALSE(done().isHidden());
  ui_.rotate(Orientation::LandscapeRight);
  ui_.settle();
  EXPECT_EQ(pager().mainFrame.size.width, 1024);
  EXPECT_EQ(pager().pageControl()->currentPage(), 0);
  EXPECT_TRUE(done().isHidden());
  picture("intro-pages-landscape");
  // The walk covers the whole scroll view, so the texts of the other pages are measured too,
  // though the first page is the one showing.
  expectTextsWhole("landscape");
  ui_.rotate(Orientation::Portrait);
  ui_.settle();
  EXPECT_EQ(pager().mainFrame.size.width, 768);
  scrollTo(kLastPage);
  picture("intro-pages-portrait");
  expectTextsWhole("portrait");
}

// Title and caption stand in the middle of their page, in both shapes
// (they were drawn a share of their own width to the left: 25 points).
TEST_F(IntroPagesTest, TitleAndCaptionAreCentredOnTheirPage) {
  launch();
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui_.rotate(o);
    ui_.settle();
    for (int page = 0; page <= kLastPage; ++page) {
      SCOPED_TRACE(std::string(isLandscape(o) ? "landscape" : "portrait") + " page " + std::to_string(page));
      scrollTo(page);
      const Rect screen = pager().convertRect(pager().bounds(), nullptr);
      int labels = 0;
      std::function<void(View&)> check = [&](View& v) {
        if (auto* l = dynamic_cast<Label*>(&v); l && !l->text().empty()) {
          const Rect at = l->convertRect(l->bounds(), nullptr);
          // All pages share one scroll view, so only labels whose middle is on screen count. With
          // page 1 showing in portrait, a label centred on page 0 has its middle near -384 and one
          // on page 2 near 1152; both are left out.
          if (at.midX() > screen.x() && at.midX() < screen.maxX()) {
            ++labels;
            EXPECT_NEAR(at.midX(), screen.midX(), 1) << l->text();
          }
        }
        for (auto& sub : v.subviews()) check(*sub);
      };
      check(*pager().scrollView());
      // The count keeps the check from passing on a page where no label was found.
      EXPECT_EQ(labels, 2) << "the title and the caption";
    }
  }
}

TEST_F(IntroPagesTest, EachPicturesReflectionLiesUnderItUpsideDownAndFadesIntoThePage) {
  launch();
  // Each channel must differ by less than the tolerance; alpha is not compared.
  auto near = [](Color a, Color b, double tolerance) {
    return std::abs(a.r - b.r) < tolerance && std::abs(a.g - b.g) < tolerance && std::abs(a.b - b.b) < tolerance;
  };
  for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
    ui_.rotate(o);
    ui_.settle();
    for (int page = 0; page <= kLastPage; ++page) {
      SCOPED_TRACE(std::string(isLandscape(o) ? "landscape" : "portrait") + " page " + std::to_string(page));
      scrollTo(page);
      // The page's picture and its reflection, side by side on the page.
      ImageView *picture = nullptr, *mirror = nullptr;
      std::function<void(View&)> find = [&](View& v) {
        if (auto* iv = dynamic_cast<ImageView*>(&v); iv && iv->image()) {
          const Rect at = iv->convertRect(iv->bounds(), nullptr);
          // The vertical fade tells the reflection from the picture. The position test leaves out
          // the image views of the neighbouring pages.
          if (at.midX() > 0 && at.midX() < pager().bounds().width()) (iv->hasVerticalFade() ? mirror : picture) = iv;
        }
        for (auto& sub : v.subviews()) find(*sub);
      };
      find(*pager().scrollView());
      ASSERT_TRUE(picture && mirror);
      ASSERT_EQ(picture->superview(), mirror->superview());
      const Size natural = picture->image()->size();
      const Rect f = picture->frame();
      // The picture is fitted into its frame with its proportions kept, so the frame may be larger
      // than what is drawn. A 400 by 300 image in a 600 by 600 frame gives k = 1.5 and a drawn
      // area of 600 by 450, starting 75 points down. The reflection is measured against that area,
      // not the frame.
      const double k = std::min(f.width() / natural.width, f.height() / natural.height);
      const Rect drawn(f.midX() - natural.width * k / 2, f.midY() - natural.height * k / 2, natural.width * k,
                       natural.height * k);
      const Rect m = mirror->frame();
      EXPECT_NEAR(m.x(), drawn.x(), 0.5);
      EXPECT_NEAR(m.width(), drawn.width(), 0.5) << "as wide as the picture";
      EXPECT_GE(m.y(), drawn.maxY());
      EXPECT_LE(m.y(), drawn.maxY() + 4) << "right under the picture";
      EXPECT_GT(m.height(), 20);
      const Rect onScreen = mirror->superview()->convertRect(m, nullptr);
      const Rect pictureOnScreen = mirror->superview()->convertRect(drawn, nullptr);
      EXPECT_TRUE(pager().convertRect(pager().bounds(), nullptr).contains(onScreen));
      EXPECT_FALSE(onScreen.intersects(pager().pageControl()->convertRect(pager().pageControl()->bounds(), nullptr)));

      // Pixels, a quarter in from the left (clear of the page dots): the
      // reflection starts as a faint copy of the picture's lower edge (not
      // its upper one) and ends in the page's own colour.
      auto shot = ui_.screenshot();
      ASSERT_TRUE(shot);
      const int x = int(onScreen.x() + onScreen.width() / 4);
      // Taken 6 points below the reflection, where only the page itself should show.
      const Color background = shot->pixel(x, int(onScreen.maxY() + 6));
      const Color lower = shot->pixel(x, int(pictureOnScreen.maxY() - 3));
      const Color upper = shot->pixel(x, int(pictureOnScreen.y() + 3));
      // The reflection's third row mirrors the picture's third row from the bottom.
      const Color start = shot->pixel(x, int(onScreen.y() + 2)), end = shot->pixel(x, int(onScreen.maxY() - 1));
      // What a picture colour looks like at 35 percent over the page: a channel of 0.2 on a
      // background of 1.0 gives 0.07 + 0.65 = 0.72.
      auto faint = [&](Color c) {
        const double a = 0.35;
        return Color::rgb(a * c.r + (1 - a) * background.r, a * c.g + (1 - a) * background.g,
                          a * c.b + (1 - a) * background.b);
      };
      EXPECT_TRUE(near(start, faint(lower), 0.06))
          << "the picture's lower edge, faint: " << start.r << "," << start.g << "," << start.b << " for " << lower.r
          << "," << lower.g << "," << lower.b << " on " << background.r << "," << background.g << "," << background.b;
      // Edges of similar colour can't show which way up the reflection is. A difference of 0.2
      // shrinks to 0.35 * 0.2 = 0.07 in the faint copy, just above the tolerance of 0.06.
      if (!near(lower, upper, 0.2)) {
        EXPECT_FALSE(near(start, faint(upper), 0.06)) << "not upside down";
      }
      // Where the lower edge is close to the page's colour, the match above would pass with
      // nothing drawn, so the start must also stand out from the page.
      EXPECT_FALSE(near(start, background, 0.05)) << "no reflection";
      EXPECT_TRUE(near(end, background, 0.03)) << "the reflection ends in a hard edge";
    }
  }
}

}  // namespace
