// What the settings screens' tests share: a fresh engine with an account
// signed in, a key window with a navigation, and a row's cell as shown.
//
// Threads: the test's main thread only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

class SettingsScreenTest : public platform::test::PlatformTest {
 protected:
  static constexpr char kAccount[] = "042@127.0.0.1";

  // A fresh engine keeping its documents in the test's home, its settings
  // started and kAccount current, as the login screen leaves it.
  void startEngine(NgnEngine::Options options = {}) {
    options.documents = env.home() / "Documents";
    std::filesystem::create_directories(options.documents);
    engine = NgnEngine::resetInstance(options);
    config = engine->getConfigurationService();
    config->start();
    engine->setProfile(std::string(kAccount));
  }
  // The bundle's real strings and pictures.
  void useBundledResources() { env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources"); }
  // `root` at the bottom of a navigation in a key window.
  void showInNavigation(std::shared_ptr<platform::ui::ViewController> root) {
    nav = std::make_shared<platform::ui::NavigationController>(std::move(root));
    window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  // The cell of row `p`, scrolled into view so the table has made it.
  platform::ui::TableViewCell* shownCell(platform::ui::TableView* table, platform::ui::IndexPath p) {
    table->scrollToRow(p, platform::ui::TableView::ScrollPosition::Middle, false);
    ui.settle();
    return table->cellForRow(p);
  }

  // In both orientations, every switch and field of every row of `table`
  // lies inside its row, centred on the row's height, and keeps `inset`
  // points of room on the right as the titles do on the left.
  void expectRowControlsInset(platform::ui::TableView* table, double inset = 15) {
    using namespace platform::ui;
    for (auto o : {Orientation::LandscapeRight, Orientation::Portrait}) {
      ui.rotate(o);
      ui.settle();
      int controls = 0;
      for (int s = 0; s < table->numberOfSections(); ++s)
        for (int r = 0; r < table->numberOfRows(s); ++r) {
          SCOPED_TRACE(std::string(isLandscape(o) ? "landscape" : "portrait") + " row " + std::to_string(s) + "." +
                       std::to_string(r));
          TableViewCell* c = shownCell(table, {s, r});
          ASSERT_NE(c, nullptr);
          EXPECT_NEAR(c->frame().width(), table->bounds().width(), 0.5) << "the row spans the table";
          for (auto& v : c->contentView()->subviews()) {
            if (!dynamic_cast<Switch*>(v.get()) && !dynamic_cast<TextField*>(v.get())) continue;
            ++controls;
            const Rect f = c->contentView()->convertRect(v->frame(), c);
            EXPECT_GE(f.x(), inset);
            EXPECT_LE(f.maxX(), c->bounds().width() - inset + 0.5) << "touches the right edge";
            EXPECT_GE(f.y(), 0);
            EXPECT_LE(f.maxY(), c->bounds().height());
            if (dynamic_cast<Switch*>(v.get())) {
              EXPECT_NEAR(f.midY(), c->bounds().midY(), 1) << "off centre";
            }
          }
        }
      EXPECT_GT(controls, 0) << "no row carries a control";
    }
  }

  platform::ui::testing::UiHarness ui;
  NgnEngine* engine = nullptr;
  NgnConfigurationService* config = nullptr;
  std::shared_ptr<platform::ui::NavigationController> nav;
  std::shared_ptr<platform::ui::Window> window;
};
