// One whiteboard screen for the fuzz targets that feed it: its view loaded,
// its session pointed at a closed local port and allowed no server to fetch
// from (so nothing an input names leaves the process), a main run loop on a
// virtual clock, a home in a temporary folder. Between inputs the board is
// set back to a small synchronised board; after each, the checks every
// input must pass: the board's documents, pages, pictures, carousel items
// and fetches within their bounds, the place on show inside the board.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/services/impl/NgnWebServiceUtils.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardLimits.h"

namespace wbfuzz {

struct World {
  std::filesystem::path root;
  std::shared_ptr<platform::RunLoop> loop;
  std::shared_ptr<WhiteBoardViewController> screen;
  platform::Value start;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "itulvex-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / "home");
    platform::paths::setHome(root / "home");
    platform::paths::setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
    platform::UserDefaults::resetAll();
    loop = std::make_shared<platform::RunLoop>(std::make_shared<platform::VirtualClock>());
    loop->bindToCurrentThread();
    platform::RunLoop::setMain(loop);
    platform::log::setSink([](std::string_view) {});
    screen = std::make_shared<WhiteBoardViewController>();
    screen->session().userName = "0100";
    screen->setServer("127.0.0.1");
    screen->setPort(1);
    screen->setGroup("g1");
    screen->setGroupPass("pw");
    screen->view();
    screen->session().fetches()->setServers({});
    start = NgnWebServiceUtils::parseReply(
        R"({"documents":{"base":{"doc_info":"2>1>base","pages":{"1":{"command_list":""}}},)"
        R"("d1":{"doc_info":"3>x>d1>x>Slides"}},"current_page":"0>base>1"})");
    loop->runUntilIdle();
  }

  // Back to a board of two documents, page 1 of "base" on show.
  void reset() {
    for (auto* alert : platform::ui::AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0, false);
    screen->resetDrawing();
    screen->handleChatMessageReceivedDocInfo(start);
    settle();
  }

  void settle() {
    for (int i = 0; i < 3 && loop->runUntilIdle() > 0; ++i) {
    }
  }

  // What every input leaves within bounds.
  void check() {
    settle();
    auto documents = screen->mDocumentList();
    if (documents.size() > size_t(wb::kMaxDocuments)) std::abort();
    for (const auto& d : documents)
      if (d->numberOfPage() > wb::kMaxPages) std::abort();
    if (screen->itemsCoverFlow.size() > size_t(wb::kMaxPages)) std::abort();
    if (!documents.empty()) {
      int cd = screen->currDocument(), cp = screen->currPage();
      if (cd < 0 || cd >= int(documents.size()) || cp < 0) std::abort();
    }
    int pictures = 0;
    for (const auto& c : *screen->mMainCanvas()->getTrackPath()) {
      pictures += c->isImage && !c->isBackGround;
      if (c->isImage && !c->isBackGround && c->imageFrame.width() > wb::kMaxPictureSide) std::abort();
    }
    if (pictures > wb::kMaxPicturesPerPage) std::abort();
    auto fetches = screen->session().fetches();
    if (fetches->waiting() > WhiteboardFetches::kMaxBacklog) std::abort();
    if (fetches->fetching() != 0) std::abort();  // no server is allowed: nothing leaves
  }
};

inline World* world() {
  static World* w = [] {
    auto* made = new World();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(world()->root, ec);
    });
    return made;
  }();
  return w;
}

}  // namespace wbfuzz
