// The call screens' peer tests: the SIP peer fixture (alice's engine at
// kamailio, baresip on demand) with the screen layer's harness. run() turns
// the main loop with the screens' layout, waitInvite() finds the next call
// event of a type, closePages() hides every call page and lets it go. With
// no shell, the pages get their chat pages from CallPagesNavigation.
// Threads: the test's main thread.
#pragma once

#include <functional>
#include <memory>

#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "platform/ui/TestHarness.h"
#include "tests/engine/sip/SipPeerFixture.h"
#include "tests/iPad/UI/calls/CallPagesNavigation.h"

namespace callstest {

class CallPeerFixture : public enginetest::SipPeerFixture {
 protected:
  CallPeerFixture() { navigation::ScreenNavigation::install(&navigation_); }
  ~CallPeerFixture() override { navigation::ScreenNavigation::install(nullptr); }

  // Runs the main loop (and the screens' layout) until `done`, at most
  // `seconds`.
  bool run(const std::function<bool()>& done, double seconds = 15) { return ui_.runUntil(done, seconds); }

  std::shared_ptr<NgnInviteEventArgs> waitInvite(NgnInviteEventType type) {
    auto found = waitPosted(
        [&](const enginetest::Posted& p) {
          auto e = p.as<NgnInviteEventArgs>();
          return e && e->eventType() == type;
        },
        15);
    return found ? found->as<NgnInviteEventArgs>() : nullptr;
  }

  // Every call page hidden, its fade ended so the windows let go of it, and
  // the pages (with their calls) gone: no call of one test is up in the next.
  void closePages() {
    for (auto& [id, page] : ConferencePageViewManager::shareInstance().sessionConferenceViews()) page->hide();
    run([] { return false; }, 0.5);
    ConferencePageViewManager::shareInstance().reset();
  }

  CallPagesNavigation navigation_;
  platform::ui::testing::UiHarness ui_;
};

}  // namespace callstest
