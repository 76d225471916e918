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
#include "platform/ui/Navigation.h"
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

  platform::ui::testing::UiHarness ui;
  NgnEngine* engine = nullptr;
  NgnConfigurationService* config = nullptr;
  std::shared_ptr<platform::ui::NavigationController> nav;
  std::shared_ptr<platform::ui::Window> window;
};
