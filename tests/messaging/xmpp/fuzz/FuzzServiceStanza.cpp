// Stanzas from the chat server through the whole chat service, as if the
// server had sent them: the roster and its pushes, room presence and
// invitations, receipts, schedule lists (JSON bodies), offline and group
// messages, errors. One service takes every input in turn, so what one
// stanza leaves behind (rooms, records) is what the next one meets.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "messaging/xmpp/XMPPElement.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"

namespace {

struct World {
  std::filesystem::path root;
  std::shared_ptr<platform::RunLoop> loop;
  std::shared_ptr<XMPPService> service;

  World() {
    std::string pattern = (std::filesystem::temp_directory_path() / "itulvex-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    std::filesystem::create_directories(root / "home");
    platform::paths::setHome(root / "home");
    platform::UserDefaults::resetAll();
    loop = std::make_shared<platform::RunLoop>(std::make_shared<platform::VirtualClock>());
    loop->bindToCurrentThread();
    platform::RunLoop::setMain(loop);
    platform::log::setSink([](std::string_view) {});
    service = XMPPService::create();
    service->setMyJID("0911");
  }
};

World* world() {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = world();
  auto stanza = XMPPElement::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!stanza) return 0;
  w->service->xmppStream()->injectIncoming(stanza);
  w->loop->runUntilIdle();
  platform::dispatch::drainGlobal();
  w->loop->runUntilIdle();
  return 0;
}
