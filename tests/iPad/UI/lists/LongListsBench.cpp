// Long lists as a person meets them: a conversation of 5,000 messages, a
// buddy list of 10,000 friends and Recents of 5,000 calls, each seeded into
// its store, opened as a tap opens it, then flung to its top frame by frame.
// Each case prints one line
//   LONGLIST <name> rows=<n> first_frame_ms=<ms> fling_fps=<f> rss_before_kib=<k> rss_after_kib=<k>
// (also recorded as test properties) for tools that compare runs. Counts
// can be changed with ITULVEX_BENCH_MESSAGES, ITULVEX_BENCH_FRIENDS and
// ITULVEX_BENCH_CALLS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "iPad/UI/calls/RecentsViewController.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/TabBar.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"

using namespace platform::ui;

namespace {

using Clock = std::chrono::steady_clock;

int countFrom(const char* variable, int fallback) {
  const char* v = std::getenv(variable);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs what the tap set off and draws the whole screen into a buffer, as
// the display's first frame after it.
void drawFrame(platform::ui::testing::UiHarness& ui) {
  ui.settle();
  const Rect screen = Screen::bounds();
  const int width = int(screen.width()), height = int(screen.height());
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  drawScreenArea(pixels.data(), width, height, width * 4, 1, screen);
}

struct Figures {
  int rows = 0;
  double firstFrameMs = 0, flingFps = 0;
  long rssBefore = 0, rssAfter = 0;
};

void report(const char* name, const Figures& f) {
  std::printf("LONGLIST %s rows=%d first_frame_ms=%.1f fling_fps=%.1f rss_before_kib=%ld rss_after_kib=%ld\n", name,
              f.rows, f.firstFrameMs, f.flingFps, f.rssBefore, f.rssAfter);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("rows", f.rows);
  ::testing::Test::RecordProperty("first_frame_ms", int(f.firstFrameMs));
  ::testing::Test::RecordProperty("fling_fps", int(f.flingFps));
  ::testing::Test::RecordProperty("rss_before_kib", int(f.rssBefore));
  ::testing::Test::RecordProperty("rss_after_kib", int(f.rssAfter));
}

// A fling from where the table is to its top in 60 frames. Each frame is
// laid out and the whole screen drawn into one kept buffer, as the display
// does (the scrolled list is most of what it redraws). Returns frames a
// second.
double flingToTop(TableView& table) {
  constexpr int kFrames = 60;
  const Rect screen = Screen::bounds();
  const int width = int(screen.width()), height = int(screen.height());
  std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 4);
  drawScreenArea(pixels.data(), width, height, width * 4, 1, screen);
  const double from = table.contentOffset().y, to = -table.contentInset().top;
  const auto start = Clock::now();
  for (int i = 1; i <= kFrames; ++i) {
    // Eased as a fling slows down: big steps first.
    const double t = double(i) / kFrames;
    const double eased = 1 - (1 - t) * (1 - t);
    table.setContentOffset({table.contentOffset().x, from + (to - from) * eased});
    table.window()->layoutIfNeeded();
    drawScreenArea(pixels.data(), width, height, width * 4, 1, screen);
  }
  const double seconds = msSince(start) / 1000;
  EXPECT_DOUBLE_EQ(table.contentOffset().y, to);
  return kFrames / seconds;
}

int rowsOf(TableView& table) {
  int rows = 0;
  for (int s = 0; s < table.numberOfSections(); ++s) rows += table.numberOfRows(s);
  return rows;
}

class LongChatBench : public chattest::ChatTest {};

TEST_F(LongChatBench, Conversation) {
  const int messages = countFrom("ITULVEX_BENCH_MESSAGES", 5000);
  for (int i = 0; i < messages; ++i)
    addMessage("bob", "message " + std::to_string(i) + (i % 7 == 0 ? " :) with a longer line that wraps in its bubble" : ""),
               messages - i, i % 2 ? HistoryEventStatus_Incoming : HistoryEventStatus_Outgoing);
  ui_.settle();
  ASSERT_TRUE(ui_.screenshot());
  Figures f;
  f.rssBefore = rssKiB();
  auto start = Clock::now();
  auto& chat = open("bob");
  drawFrame(ui_);
  f.firstFrameMs = msSince(start);
  ASSERT_EQ(chat.getMessageCount(), messages);
  TableView& table = *chat.tableView;
  // Older pages come in as the list is pulled at its top, until all are in.
  start = Clock::now();
  int pulls = 0;
  while (int(chat.showListLoadMore().size()) < messages && pulls < 20) {
    table.setContentOffset({0, 0});
    ui_.pan(&table, {100, 100}, {100, 100 + PullToRefreshView::kThreshold + 40});
    ui_.advance(ChatViewController::kPullLoadSeconds);
    ++pulls;
  }
  std::printf("LONGLIST conversation_pulls pulls=%d all_loaded_ms=%.1f\n", pulls, msSince(start));
  ASSERT_EQ(int(chat.showListLoadMore().size()), messages);
  table.scrollToRow({0, table.numberOfRows(0) - 1}, TableView::ScrollPosition::Bottom, false);
  f.flingFps = flingToTop(table);
  f.rows = rowsOf(table);
  f.rssAfter = rssKiB();
  report("conversation", f);
}

class LongBuddyListBench : public contactstest::ContactsTest {};

TEST_F(LongBuddyListBench, BuddyList) {
  const int friends = countFrom("ITULVEX_BENCH_FRIENDS", 10000);
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < friends; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "03%05d", i);
    addFriend(id, std::string(1, letters[size_t(i) % 26]) + "name " + std::to_string(i), "");
  }
  settleAll();
  ASSERT_TRUE(ui_.screenshot());
  Figures f;
  f.rssBefore = rssKiB();
  auto start = Clock::now();
  auto& list = buddyList();
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 2));
  drawFrame(ui_);
  f.firstFrameMs = msSince(start);
  TableView& table = *list.buddyTableForPrivateContact;
  table.setContentOffset({0, std::max(0.0, table.contentSize().height - table.bounds().height())});
  f.flingFps = flingToTop(table);
  f.rows = rowsOf(table);
  f.rssAfter = rssKiB();
  EXPECT_GE(f.rows, friends);
  report("buddy_list", f);
}

class LongRecentsBench : public shelltest::ShellTest {};

TEST_F(LongRecentsBench, Recents) {
  launch();
  showMainScreen();
  auto* history = engine_->getHistoryService();
  ASSERT_TRUE(history->start());
  const int calls = countFrom("ITULVEX_BENCH_CALLS", 5000);
  const double now =
      std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  for (int i = 0; i < calls; ++i) {
    auto call = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("0" + std::to_string(20000 + i), i % 5 == 0);
    call->setStatus(i % 3 == 0 ? HistoryEventStatus_Missed : HistoryEventStatus_Incoming);
    call->setStart(now - 60.0 * (calls - i));
    call->setEnd(now - 60.0 * (calls - i) + 30);
    ASSERT_TRUE(history->addEvent(call));
  }
  ui_.settle();
  ASSERT_TRUE(ui_.screenshot());
  Figures f;
  f.rssBefore = rssKiB();
  auto start = Clock::now();
  auto tabs = shell_->tabBarController();
  ASSERT_TRUE(ui_.selectTab(tabs.get(), 2));
  drawFrame(ui_);
  f.firstFrameMs = msSince(start);
  auto* nav = dynamic_cast<NavigationController*>(tabs->viewControllers()[2].get());
  auto* recents = dynamic_cast<RecentsViewController*>(nav->viewControllers().front().get());
  ASSERT_NE(recents, nullptr);
  TableView& table = *recents->tableView;
  table.setContentOffset({0, std::max(0.0, table.contentSize().height - table.bounds().height())});
  f.flingFps = flingToTop(table);
  f.rows = rowsOf(table);
  f.rssAfter = rssKiB();
  EXPECT_GT(f.rows, 0);
  report("recents", f);
}

}  // namespace
