/*
 * Drags a scroll view with a simulated finger and checks when its pull-to-refresh header starts
 * and ends a load. The list reports scrolling and the end of a drag to the owner, which passes
 * both on to the header. The header asks the owner whether it is loading and tells it when a
 * refresh is due. A load lasts until the test reports it finished, which puts the header back to
 * normal.
 */
#include <gtest/gtest.h>

#include "platform/ui/PullToRefreshView.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform::ui {
namespace {

// A list owner as the chat screen is: forwards its scroll view's callbacks
// and answers whether it is loading.
struct Owner : ScrollViewDelegate, PullToRefreshDelegate {
  // Borrowed from the fixture. Both scroll callbacks use it unchecked, so it must be set before
  // the owner becomes the list's delegate.
  PullToRefreshView* header = nullptr;
  bool loading = false;
  int triggers = 0;
  void scrollViewDidScroll(ScrollView& s) override { header->refreshScrollViewDidScroll(s); }
  void scrollViewDidEndDragging(ScrollView& s, bool) override { header->refreshScrollViewDidEndDragging(s); }
  void pullToRefreshDidTriggerRefresh(PullToRefreshView&) override { ++triggers; }
  bool pullToRefreshDataSourceIsLoading(PullToRefreshView&) override { return loading; }
};

class PullToRefreshTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    window = make<Window>();
    window->makeKeyAndVisible();
    list = make<ScrollView>(Rect(0, 0, 768, 600));
    list->setContentSize({768, 3000});
    window->addSubview(list);
    // Ends at y 0, just above the content, so it comes into view only when the list is pulled down
    // past its top.
    header = make<PullToRefreshView>(Rect(0, -600, 768, 600));
    owner.header = header.get();
    header->setDelegate(&owner);
    list->addSubview(header);
    list->setDelegate(&owner);
  }
  // The owner is declared last and so destroyed first; the delegates are cleared while it still
  // exists.
  void TearDown() override {
    list->setDelegate(nullptr);
    header->setDelegate(nullptr);
  }
  void pullFromTop(double distance) {
    // Back to the top first, so that the whole drag counts as pull.
    list->setContentOffset({0, 0});
    ui.pan(list.get(), {100, 100}, {100, 100 + distance});
  }
  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ScrollView> list;
  std::shared_ptr<PullToRefreshView> header;
  Owner owner;
};

TEST_F(PullToRefreshTest, OnlyAPullPastTheThresholdWhileIdleLoads) {
  struct Case {
    const char* name;
    double distance;
    bool alreadyLoading;
    int triggers;
    PullToRefreshView::State state;
  };
  const Case cases[] = {
      {"a short pull", PullToRefreshView::kThreshold - 20, false, 0, PullToRefreshView::State::Normal},
      {"a long pull", PullToRefreshView::kThreshold + 40, false, 1, PullToRefreshView::State::Loading},
      {"a long pull while loading", PullToRefreshView::kThreshold + 40, true, 0, PullToRefreshView::State::Normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner.triggers = 0;
    owner.loading = c.alreadyLoading;
    pullFromTop(c.distance);
    EXPECT_EQ(owner.triggers, c.triggers);
    EXPECT_EQ(header->state(), c.state);
    // Puts the header back to Normal; after the long pull it would otherwise still be Loading in
    // the next case.
    header->refreshScrollViewDataSourceDidFinishedLoading(*list);
  }
}

TEST_F(PullToRefreshTest, LoadingKeepsTheHeaderInViewUntilTheOwnerIsDone) {
  pullFromTop(PullToRefreshView::kThreshold + 40);
  ASSERT_EQ(header->state(), PullToRefreshView::State::Loading);
  EXPECT_EQ(header->statusText(), "Loading...");
  EXPECT_EQ(list->contentInset().top, PullToRefreshView::kLoadingInset);
  header->refreshScrollViewDataSourceDidFinishedLoading(*list);
  EXPECT_EQ(list->contentInset().top, 0);
  EXPECT_EQ(header->state(), PullToRefreshView::State::Normal);
  EXPECT_EQ(header->statusText(), "Pull down to refresh...");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the changing time after it alone.
  EXPECT_EQ(header->lastUpdatedText().rfind("Last Updated: ", 0), 0u);
}

}  // namespace
}  // namespace platform::ui
