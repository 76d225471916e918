// A hostile member of the group, through the relay on loopback, against a
// whiteboard screen: each attack once exhausted or froze the member's
// process; here it meets a bound (pages and documents made, threads,
// memory, time on the main thread) and the screen stays responsive.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/ThreadCpuTime.h"
#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardLimits.h"

namespace {

using namespace wbtest;
using Clock = std::chrono::steady_clock;

// The process's resident memory, in MB.
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class HostileMember : public WhiteboardPeerTest {
 protected:
  void TearDown() override {
    if (victim) victim->exit();
    window.reset();
    victim.reset();
    WhiteboardPeerTest::TearDown();
  }

  // The victim's screen on the display, and the hostile member beside it,
  // both in session.
  void join() {
    victim = std::make_shared<WhiteBoardViewController>();
    victim->session().userName = "0100";
    victim->setServer("127.0.0.1");
    victim->setPort(relay->port());
    victim->setGroup(kGroup);
    victim->setGroupPass(kGroupPass);
    window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(victim);
    window->makeKeyAndVisible();
    ui.settle();
    ASSERT_TRUE(pump([&] {
      return victim->session().isConnected() && victim->session().wbStatus() == DorvuZMQ::kInSession;
    }));
    mallory = &open("0666");
    mallory->session.viewDidAppear();  // its send thread
    ASSERT_TRUE(inSession(*mallory));
  }

  // Mallory's commands, then a text whose arrival on the victim's page says
  // the victim has taken every command before it.
  void attack(const std::vector<std::string>& commands, const std::string& marker) {
    for (const auto& c : commands) mallory->session.sendQueueMessage(c);
    mallory->session.sendQueueMessage("draw>base>1>text>10.0>10.0>-65536>14.0>true>10>" + marker + ">");
    ASSERT_TRUE(pump(
        [&] {
          // Read between two commands: the queue is still adding the attack's.
          bool arrived = false;
          victim->session().onCommandQueue([&] {
            for (const auto& c : *victim->mMainCanvas()->getTrackPath())
              if (c->isText && c->mText == marker) arrived = true;
          });
          return arrived;
        },
        std::chrono::seconds(30)));
    victim->session().drainCommands();
  }

  // The main loop serves a job posted now within `bound`.
  bool responsive(std::chrono::milliseconds bound = std::chrono::milliseconds(200)) {
    bool served = false;
    platform::dispatch::mainAsync([&] { served = true; });
    return pump([&] { return served; }, bound);
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<WhiteBoardViewController> victim;
  Board* mallory = nullptr;
};

// One command of 35 bytes announced 2147483647 pages, and every receiver
// made them; more documents and pages than a board holds are refused.
TEST_F(HostileMember, AnnouncedPageAndDocumentCountsAreHeldToTheBoardsBounds) {
  ASSERT_TRUE(startRelay());
  join();
  const double before = residentMegabytes();
  const auto sent = Clock::now();
  const std::string evil = "paper>evil>2147483647>x:\"slides\"}}>";
  ASSERT_EQ(evil.size(), 35u);
  std::vector<std::string> commands{evil};
  for (int i = 0; i < 100; ++i) commands.push_back("paper>more" + std::to_string(i) + ">99999999999>x:\"s\"}}>");
  commands.push_back("paper>nan>nan>x:\"s\"}}>");
  attack(commands, "marker1");
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
  auto documents = victim->mDocumentList();
  ASSERT_LE(documents.size(), size_t(wb::kMaxDocuments));
  ASSERT_GE(documents.size(), 2u);
  EXPECT_EQ(documents[1]->documentId, "evil");
  EXPECT_EQ(documents[1]->numberOfPage(), wb::kMaxPages);
  for (const auto& d : documents) {
    EXPECT_LE(d->numberOfPage(), wb::kMaxPages) << d->documentId;
    EXPECT_NE(d->documentId, "nan") << "a count that is no number makes no document";
  }

  // Pages added one by one stop at the bound too, and the carousel of the
  // document on show holds as many items and loads only those in view.
  std::vector<std::string> pages(wb::kMaxPages + 50, "page>1>");
  mallory->session.sendQueueMessage("navi>evil>1>");
  attack(pages, "marker2");
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return victim->currDocument() == 1;
  }));
  EXPECT_EQ(victim->mDocumentList()[1]->numberOfPage(), wb::kMaxPages);
  victim->showHideCover();
  ui.settle();
  EXPECT_EQ(victim->coverFlowDoc()->numberOfItems(), wb::kMaxPages);
  EXPECT_LT(victim->coverFlowDoc()->subviews().size(), 40u);
  std::printf("attack: %zu documents, %d pages each at most, %.1f MB more, %.2f s\n", documents.size(),
              wb::kMaxPages, residentMegabytes() - before,
              std::chrono::duration<double>(Clock::now() - sent).count());
  EXPECT_LT(residentMegabytes() - before, 64.0) << "of memory for " << documents.size() << " documents";
  EXPECT_TRUE(responsive());
}

// A member deletes the document on show on their own screen (the group is
// not told: deletion is local) while another member pages through it. The
// pages named then lie in a document this member no longer has; the screen
// read its document list at the deleted place and the process crashed. Now
// it shows a page it still has, and pages on.
TEST_F(HostileMember, PagingThroughADocumentDeletedHereShowsAPageThatIsLeft) {
  ASSERT_TRUE(startRelay());
  join();
  attack({"paper>deck>4>x:\"Deck\"}}>", "navi>deck>3>"}, "shown");
  ASSERT_TRUE(pump([&] { return victim->currDocument() == 1 && victim->currPage() == 2; }));

  // The page on show goes: the one after it takes its place.
  victim->pageDelete(3);
  ui.settle();
  EXPECT_EQ(victim->mDocumentList()[1]->numberOfPage(), 3);
  EXPECT_EQ(victim->currPage(), 2);
  attack({"navi>deck>4>"}, "beyond the last page");
  EXPECT_EQ(victim->currPage(), 2) << "a page outside the document changes nothing";

  // Then the whole document, while the other member turns its pages.
  victim->deleteDocuments("Deck (3)");
  ui.settle();
  ASSERT_EQ(victim->mDocumentList().size(), 1u);
  EXPECT_EQ(victim->currDocument(), 0);
  EXPECT_EQ(victim->currPage(), 0);
  attack({"navi>deck>2>", "navi>deck>4>", "page>1>", "navi>deck>1>"}, "after the deletion");
  ui.settle();
  auto documents = victim->mDocumentList();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(victim->currDocument(), 0);
  EXPECT_LT(victim->currPage(), documents[0]->numberOfPage());
  EXPECT_TRUE(responsive());

  // A document before the one on show: the same page stays on show.
  attack({"paper>second>2>x:\"Second\"}}>", "paper>third>2>x:\"Third\"}}>", "navi>third>2>"}, "third");
  ASSERT_TRUE(pump([&] { return victim->currDocument() == 2 && victim->currPage() == 1; }));
  victim->deleteDocuments("Second (2)");
  ui.settle();
  EXPECT_EQ(victim->currDocument(), 1);
  EXPECT_EQ(victim->mDocumentList()[1]->documentId, "third");
  attack({"navi>third>1>"}, "back to the first page");
  EXPECT_EQ(victim->currDocument(), 1);
  EXPECT_EQ(victim->currPage(), 0);
}

// The synchronisation data's page counts go through the same bounds.
TEST_F(HostileMember, SynchronisationDataCannotAnnounceMorePagesThanABoardHolds) {
  standin.setSyncData(kGroup, {{"documents",
                                {{"base", {{"doc_info", "2147483647>1>base"}, {"pages", {}}}},
                                 {"d9", {{"doc_info", "4294967296>x>d9>x>Nine"}}},
                                 {"d8", {{"doc_info", "-5>x>d8>x>Eight"}}}}},
                               {"current_page", "0>base>1"}});
  ASSERT_TRUE(startRelay());
  const double before = residentMegabytes();
  join();
  auto documents = victim->mDocumentList();
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]->numberOfPage(), wb::kMaxPages);
  EXPECT_EQ(documents[1]->documentId, "d9");
  EXPECT_EQ(documents[1]->numberOfPage(), wb::kMaxPages);
  EXPECT_EQ(victim->coverFlowDoc()->numberOfItems(), wb::kMaxPages);
  EXPECT_LT(residentMegabytes() - before, 96.0);
  EXPECT_TRUE(responsive());
}

// Two hundred "fileget" commands at a server of the group that never
// answers: one bounded queue fetches a few at a time, the files a member
// names elsewhere are never fetched, and closing the board ends it all.
TEST_F(HostileMember, SharedFileFetchesAreQueuedBoundedHeldToTheGroupsServersAndEndWithTheBoard) {
  testsupport::TcpTrap silent, elsewhere;
  ASSERT_TRUE(silent.ok() && elsewhere.ok());
  ASSERT_TRUE(startRelay());
  join();
  const size_t threadsBefore = testsupport::settledThreadCount();
  auto fileget = [](const std::string& id, const std::string& host) {
    return "fileget>" + id + ">3>{\"files\":{\"0\":{\"link\":\"" + host + "/a.pdf\"},\"1\":{\"link\":\"" + host +
           "/b.pdf\"}}}>";
  };
  std::vector<std::string> commands;
  // "localhost" is this machine too, but not the name the group gave.
  for (int i = 0; i < 20; ++i) commands.push_back(fileget("far" + std::to_string(i), "localhost:" + std::to_string(elsewhere.port())));
  for (int i = 0; i < 200; ++i) commands.push_back(fileget("doc" + std::to_string(i), silent.hostPort()));
  const auto sent = Clock::now();
  attack(commands, "marker3");
  auto fetches = victim->session().fetches();
  EXPECT_LE(fetches->waiting(), WhiteboardFetches::kMaxBacklog);
  EXPECT_LE(fetches->fetching(), WhiteboardFetches::kWorkers);
  // Two workers, a connection thread for each fetch and the picture decoder
  // at most; before, every command started a thread and each fetch another.
  EXPECT_LE(testsupport::threadCount(), threadsBefore + 2 * WhiteboardFetches::kWorkers + 2);
  EXPECT_FALSE(elsewhere.reached()) << "a file named on another server was fetched";
  std::printf("attack: %zu threads during 220 shared files (%zu before), %zu fetching, %zu waiting\n",
              testsupport::threadCount(), threadsBefore, fetches->fetching(), fetches->waiting());
  EXPECT_TRUE(responsive());
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(20));

  // The board closes: waiting fetches go, running ones are cancelled at once.
  victim->exit();
  EXPECT_TRUE(testsupport::waitFor([&] { return fetches->fetching() == 0 && fetches->waiting() == 0; },
                                   std::chrono::seconds(3)));
  EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::threadCount() <= threadsBefore + 2; },
                                   std::chrono::seconds(3)))
      << testsupport::threadCount() << " threads, " << threadsBefore << " before";
}

// In session a member sends the server's orders: a switch to a host of its
// own and a synchronisation from its own address. Before, every receiver
// left the relay for the member's host (naming it one of the group's
// servers) or held all drawing while it fetched a board that replaced its
// own. Now neither is followed: the board stays in session with its
// documents and takes the commands after them.
TEST_F(HostileMember, ASwitchOrSynchronisationSentByAMemberIsNotFollowed) {
  testsupport::TcpTrap switchTrap, syncTrap;
  ASSERT_TRUE(switchTrap.ok() && syncTrap.ok());
  ASSERT_TRUE(startRelay());
  join();
  attack({"paper>kept>3>x:\"slides\"}}>"}, "marker5");
  const size_t documentsBefore = victim->mDocumentList().size();
  ASSERT_GE(documentsBefore, 2u);
  const auto sent = Clock::now();
  attack({"sgroup_switch>localhost>" + std::to_string(switchTrap.port()) + ">",
          "sync_data>http://localhost:" + std::to_string(syncTrap.port()) + "/board>"},
         "marker6");
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(victim->session().wbStatus(), DorvuZMQ::kInSession);
  EXPECT_TRUE(victim->session().isConnected());
  EXPECT_EQ(victim->mDocumentList().size(), documentsBefore);
  EXPECT_EQ(victim->mDocumentList().back()->documentId, "kept");
  EXPECT_FALSE(victim->session().fetches()->allows("http://localhost:" + std::to_string(switchTrap.port()) + "/x"))
      << "the member's host became one of the group's servers";
  EXPECT_FALSE(syncTrap.reached()) << "the member's board was fetched";
  EXPECT_FALSE(switchTrap.reached());
  EXPECT_TRUE(responsive());
}

// Sixteen pictures of 1500 x 1500 on one page, and more: each is decoded
// once, at the size it is drawn, off the main thread; a painting pass costs
// the main thread little while they decode and after (its processor time is
// measured: the machine may be busy), and a page takes no more than its
// bound. Before, every pass decoded every picture at its full size.
TEST_F(HostileMember, LargePicturesAreDecodedOnceAtTheirDrawnSizeOffTheMainThread) {
  ASSERT_TRUE(startRelay());
  auto big = platform::ui::Image::solid({1500, 1500}, platform::ui::Color::rgb(0.1, 0.2, 0.9))->pngData();
  const std::string png(big.begin(), big.end());
  const int sent = wb::kMaxPicturesPerPage + 4;
  for (int i = 0; i < sent; ++i)
    standin.setWhiteboardFile("/Vizero_Dovaradavu/temp/big" + std::to_string(i) + ".png", png, "image/png");
  join();
  // Pictures come from the server the group service names.
  victim->session().dispatcher().setIdentity("0100", standin.hostPort());
  victim->session().fetches()->addServer(standin.hostPort());
  std::vector<std::string> commands;
  for (int i = 0; i < sent; ++i) {
    int x = (i % 5) * 200, y = (i / 5) * 200;
    commands.push_back("draw>base>1>img>data>fg>" + std::to_string(x) + ">" + std::to_string(y) + ">180>180>big" +
                       std::to_string(i) + ".png>");
  }
  DrawingPad* pad = victim->mMainCanvas()->mainPad();
  auto pictures = [&] {
    int n = 0;
    victim->session().onCommandQueue([&] {
      for (const auto& c : *pad->getTrackPath()) n += c->isImage && !c->isBackGround;
    });
    return n;
  };
  // The repaints meanwhile draw what has decoded and a placeholder for the
  // rest: a painting pass of the canvas over its top-left corner (every
  // element is visited; the pictures there are drawn) is timed.
  std::chrono::nanoseconds slowest{0};
  auto repaint = [&] {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
    cairo_t* cr = cairo_create(surface);
    const auto start = testsupport::threadCpuTime();
    {
      platform::ui::GraphicsContext g(cr);
      pad->draw(g, {0, 0, 200, 200});
    }
    slowest = std::max(slowest, std::chrono::nanoseconds(testsupport::threadCpuTime() - start));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return platform::ui::snapshot(*pad);
  };
  repaint();  // the first pass pays for what painting sets up once
  slowest = {};
  attack(commands, "marker4");
  auto lastRepaint = Clock::now();
  platform::ui::ImagePtr placeholders;  // a repaint while pictures decode
  ASSERT_TRUE(pump(
      [&] {
        if (Clock::now() - lastRepaint > std::chrono::milliseconds(100)) {
          auto shot = repaint();
          if (!placeholders && pad->decodingPictures() > 0 && pictures() > 4) placeholders = shot;
          lastRepaint = Clock::now();
        }
        if (pictures() < wb::kMaxPicturesPerPage) return false;
        repaint();  // asks for the decodes of the pictures placed last
        return pad->decodingPictures() == 0;
      },
      std::chrono::seconds(90)));
  auto shot = repaint();
  ASSERT_TRUE(shot);
  EXPECT_GT(shot->pixel(90, 90).b, 0.8) << "the first picture, decoded";
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES")) {
    platform::ui::writePng(*shot, std::filesystem::path(keep) / "whiteboard-pictures.png");
    if (placeholders) platform::ui::writePng(*placeholders, std::filesystem::path(keep) / "whiteboard-pictures-decoding.png");
  }
  std::printf("attack: slowest painting pass %.1f ms of the main thread's processor time\n",
              std::chrono::duration<double, std::milli>(slowest).count());
  EXPECT_LT(slowest, std::chrono::milliseconds(60)) << "of the main thread's processor time for one pass";
  // Decoded once: painting again decodes nothing.
  repaint();
  EXPECT_EQ(pad->decodingPictures(), 0);
  EXPECT_EQ(pictures(), wb::kMaxPicturesPerPage) << "no page takes more pictures";
  EXPECT_TRUE(responsive());
}

}  // namespace
