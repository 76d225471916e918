// A call dialled on the dial pad reaches baresip through kamailio (alice on
// loopback); after the hang-up it is listed on the dial pad and in recents
// with its length, and recents calls the party back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/sip/NgnAVSession.h"
#include "iPad/UI/calls/CallPage.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/calls/DialKeys.h"
#include "iPad/UI/calls/NumpadViewController.h"
#include "iPad/UI/calls/RecentCell.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/calls/CallPeerFixture.h"
#include "tests/stack/support/BaresipPeer.h"

namespace {

using namespace platform::ui;

class RecentsPeerTest : public callstest::CallPeerFixture {
 protected:
  void SetUp() override {
    SipPeerFixture::SetUp();
    if (!stacktest::BaresipPeer::installed()) GTEST_SKIP() << "baresip is not installed";
    ASSERT_TRUE(engine_->getStorageService()->start());
    ASSERT_TRUE(engine_->getHistoryService()->start());
    registerAs("alice");
    ASSERT_TRUE(startBaresip("carol", true));

    // Both screens as tabs of a window, the dial pad shown.
    numpad_ = std::make_shared<NumpadViewController>();
    recents_ = std::make_shared<RecentsViewController>();
    tabs_ = std::make_shared<TabBarController>();
    tabs_->setViewControllers(
        {std::make_shared<NavigationController>(numpad_), std::make_shared<NavigationController>(recents_)});
    window_ = std::make_shared<Window>();
    window_->setRootViewController(tabs_);
    window_->makeKeyAndVisible();
    ui_.settle();
  }
  void TearDown() override {
    closePages();
    if (window_) window_->hide();
    window_.reset();
    tabs_.reset();
    numpad_.reset();
    recents_.reset();
    baresip_.reset();
    SipPeerFixture::TearDown();
  }
  Button* key(View* pad, int tag) {
    for (auto& v : pad->subviews())
      if (v->tag() == tag) return dynamic_cast<Button*>(v.get());
    return nullptr;
  }
  RecentCell* firstRow(TableView* table) {
    ui_.settle();
    return table->numberOfRows(0) > 0 ? dynamic_cast<RecentCell*>(table->cellForRow({0, 0})) : nullptr;
  }
  // Waits for the call's page to be in call, keeps it up a little over a
  // second, hangs up and waits for the end.
  void holdAndHangUp() {
    auto page = ConferencePageViewManager::getActiveConferencePageView();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitInvite(INVITE_EVENT_CONNECTED)) << baresip_->log();
    run([] { return false; }, 1.3);
    ASSERT_TRUE(page->callPage()->avSession()->hangUpCall());
    ASSERT_TRUE(waitInvite(INVITE_EVENT_TERMINATED));
    ASSERT_TRUE(run([&] { return !page->isShown(); }, 5)) << "the page closes after the call";
  }

  std::shared_ptr<NumpadViewController> numpad_;
  std::shared_ptr<RecentsViewController> recents_;
  std::shared_ptr<TabBarController> tabs_;
  std::shared_ptr<Window> window_;
};

TEST_F(RecentsPeerTest, ADialPadCallReachesBaresipAndIsListedWithItsLength) {
  ASSERT_TRUE(ui_.typeText(numpad_->labelNumber, "carol"));
  ASSERT_TRUE(ui_.tap(key(numpad_->numView, dialkeys::kVoiceCall)));
  EXPECT_EQ(numpad_->labelNumber->text(), "") << "the number is cleared once dialled";
  holdAndHangUp();
  ASSERT_TRUE(baresip_->waitForText("carol", 1000)) << baresip_->log();

  RecentCell* row = nullptr;
  ASSERT_TRUE(run([&] { return (row = firstRow(numpad_->tableView)) && row->labelType()->text() != "00:00"; }, 5));
  EXPECT_EQ(row->scrollLabel()->text(), "carol");
  EXPECT_EQ(row->sate_call()->image() ? row->sate_call()->image()->name() : "", "call_outgoing");

  ASSERT_TRUE(ui_.selectTab(tabs_.get(), 1));
  ui_.settle();
  ASSERT_EQ(tabs_->selectedIndex(), 1);
  ASSERT_TRUE(recents_->tableView);
  row = firstRow(recents_->tableView);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->scrollLabel()->text(), "carol (1)");
  EXPECT_NE(row->labelType()->text(), "00:00");

  // Called back from its row: a second call, grouped with the first.
  ASSERT_TRUE(ui_.tapRow(recents_->tableView, {0, 0}));
  ASSERT_TRUE(ui_.tapSheetButton("Voice call"));
  holdAndHangUp();
  ASSERT_TRUE(run([&] { return (row = firstRow(recents_->tableView)) && row->scrollLabel()->text() == "carol (2)"; },
                  5));
}

}  // namespace
