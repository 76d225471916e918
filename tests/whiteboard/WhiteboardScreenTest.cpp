// The whiteboard screen against the relay and the operator stand-in on
// loopback: two screens in one group see each other's strokes, an undo
// applies on its echo, the board is rebuilt from the synchronisation data,
// page data and pictures are fetched, and the invitation goes out as typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/services/impl/NgnEngine.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Paths.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardPdf.h"

namespace {

using namespace wbtest;
using platform::ui::Point;

class WhiteboardScreen : public WhiteboardPeerTest {
 protected:
  void TearDown() override {
    for (auto& s : screens) s->exit();
    window.reset();
    screens.clear();
    iTulvexMessageManager::setSipSender(nullptr);
    WhiteboardPeerTest::TearDown();
  }

  std::shared_ptr<WhiteBoardViewController> screen(const std::string& user) {
    auto s = std::make_shared<WhiteBoardViewController>();
    s->session().userName = user;
    s->setServer("127.0.0.1");
    s->setPort(relay->port());
    s->setGroup(kGroup);
    s->setGroupPass(kGroupPass);
    screens.push_back(s);
    return s;
  }

  // The first screen on the display, the second loaded beside it.
  void openBoth(const std::shared_ptr<WhiteBoardViewController>& a,
                const std::shared_ptr<WhiteBoardViewController>& b) {
    window = std::make_shared<platform::ui::Window>();
    window->setRootViewController(a);
    window->makeKeyAndVisible();
    ui.settle();
    b->view();
    b->viewWillAppear(false);
    b->viewDidAppear(false);
    ASSERT_TRUE(ready(*a));
    ASSERT_TRUE(ready(*b));
  }

  bool ready(WhiteBoardViewController& s) {
    return pump([&] { return s.session().isConnected() && s.session().wbStatus() == DorvuZMQ::kInSession; });
  }

  platform::ui::testing::UiHarness ui;
  std::shared_ptr<platform::ui::Window> window;
  std::vector<std::shared_ptr<WhiteBoardViewController>> screens;
};

TEST_F(WhiteboardScreen, AStrokeOnOneScreenAppearsOnTheOtherAndUndoAppliesOnItsEcho) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);

  alice->setPaintMode(wb::kLine);
  DrawBuffer* buffer = alice->mMainCanvas()->mainPad()->buffer();
  ASSERT_TRUE(ui.pan(buffer, {100, 200}, {300, 260}));
  ASSERT_EQ(alice->mMainCanvas()->getTrackCount(), 1);
  ASSERT_TRUE(pump([&] { return bob->mMainCanvas()->getTrackCount() == 1; }));
  const auto& line = *bob->mMainCanvas()->getTrackPath()->front();
  EXPECT_EQ(line.mode, wb::kLine);
  EXPECT_EQ(line.mPointArray, (WBValues{"100.0", "200.0", "300.0", "260.0"}));
  alice->session().drainCommands();
  EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 1) << "the own echo is not drawn twice";

  // The undo is a wish until it comes back, then it holds for both.
  alice->mMainCanvas()->undo();
  EXPECT_EQ(alice->mMainCanvas()->getDrawIndex(), -1);
  ASSERT_TRUE(pump([&] {
    return alice->mMainCanvas()->getDrawIndex() == 0 && bob->mMainCanvas()->getDrawIndex() == 0;
  }));

  // A drag of the board at zoom 1.0 is shared; its echo is not applied.
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  bob->view()->setFrame({0, 0, 1024, 768});
  alice->setPaintMode(wb::kScroll);
  alice->scrollView()->setContentOffset({100, 50});
  alice->scrollViewDidEndDragging(*alice->scrollView(), false);
  ASSERT_TRUE(pump([&] { return bob->scrollView()->contentOffset() == Point{100, 50}; }));
  alice->session().drainCommands();
  ui.settle();
  EXPECT_EQ(alice->scrollView()->contentOffset(), (Point{100, 50}));
  bool sent = false;
  for (const auto& r : relay->received())
    sent |= r.command == "draw>base>1>control>direct>-100.000000>-50.000000>1.000000>";
  EXPECT_TRUE(sent);
}

TEST_F(WhiteboardScreen, TheInvitationCarriesTheBoardEscaped) {
  NgnEngine::Options options;
  options.documents = platform::paths::documents();
  NgnEngine::resetInstance(std::move(options));
  struct Stop {
    ~Stop() { NgnEngine::destroyInstance(); }
  } stop;
  ASSERT_TRUE(startRelay());
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;
  iTulvexMessageManager::setSipSender([&](const std::string& to, const std::string& text, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    sent.emplace_back(to, text);
    return true;
  });
  auto alice = screen("0100");
  alice->setExHost("ex&\"host");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.settle();
  alice->gotoManagerConnection();
  ASSERT_TRUE(ui.typeText(alice->inviteeField(), "0200"));
  ASSERT_TRUE(ui.tapButton("Invite"));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].first.find("0200"), std::string::npos);
  EXPECT_EQ(sent[0].second, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n <conference value=\"127.0.0.1," +
                                std::to_string(relay->port()) + ",g1,pw,ex&amp;&quot;host\"/>");
}

TEST_F(WhiteboardScreen, TheBoardIsRebuiltFromTheSynchronisationData) {
  // A leftover page image goes, other media files stay.
  auto media = FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/");
  std::filesystem::create_directories(media);
  std::ofstream(media / "local_old_0") << "x";
  std::ofstream(media / "chat.jpg") << "y";

  standin.setSyncData(kGroup, {{"documents",
                                {{"base",
                                  {{"doc_info", "3>2>base"},
                                   {"pages",
                                    {{"1", {{"command_list", ""}, {"page_info", ""}}},
                                     {"2",
                                      {{"command_list",
                                        "shape>line>0>0>-65536>3.0>0>0>4>10>10>20>20>:text>10>20>-65536>14>a>b>hello>:"},
                                       {"page_info", ""}}},
                                     {"3", {{"command_list", ""}, {"page_info", ""}}}}}}}}},
                               {"current_page", "0>base>2"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  for (auto* s : {alice.get(), bob.get()}) {
    auto documents = s->mDocumentList();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0]->numberOfPage(), 3);
    EXPECT_EQ(s->currPage(), 1);
    EXPECT_EQ(s->mMainCanvas()->getTrackCount(), 2) << "the line and the text, once";
    EXPECT_TRUE(s->synPageData().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(media / "local_old_0"));
  EXPECT_TRUE(std::filesystem::exists(media / "chat.jpg"));

  // Showing page 2 again replays nothing; the next page is asked for, not shown.
  alice->processNavigationPage("base", 2, 0);
  EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 2);
  ui.settle();
  EXPECT_EQ(alice->pageIndexLabel()->text(), "2");
  alice->nextPage();
  ASSERT_TRUE(pump([&] { return alice->currPage() == 2 && bob->currPage() == 2; }));
  EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 0);
  alice->session().drainCommands();
  size_t navis = 0;
  for (const auto& r : relay->received()) navis += r.command.rfind("navi>", 0) == 0;
  alice->nextPage();  // on the last page: nothing
  alice->session().drainCommands();
  ui.settle();
  size_t after = 0;
  for (const auto& r : relay->received()) after += r.command.rfind("navi>", 0) == 0;
  EXPECT_EQ(after, navis);
}

TEST_F(WhiteboardScreen, PageDataAddsTextShapesAndFetchesEachPictureOnce) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  auto png = platform::ui::Image::solid({40, 30}, platform::ui::Color::rgb(0, 0, 1))->pngData();
  std::string picture(png.begin(), png.end());
  standin.setDataSyncPicture("pic-a.png", picture);
  standin.setDataSyncPicture("pic-b.png", picture);
  standin.setWhiteboardFile("/page-data.txt",
                            "head:text>10>20>-65536>14>true>10>hello:"
                            "shape>line>5.0>5.0>-65536>3.0>0>0>4>15>15>25>25>:"
                            "img>x>fg>0>0>40>30>pic-a.png:img>x>fg>50>50>40>30>pic-b.png:",
                            "text/plain");
  alice->session().server = standin.hostPort();
  alice->processSynDataAtPageWithLink(standin.baseUrl() + "/page-data.txt");
  auto list = alice->mMainCanvas()->getTrackPath();
  ASSERT_GE(list->size(), 2u);
  const auto& text = *list->at(0);
  EXPECT_TRUE(text.isText);
  EXPECT_EQ(text.mText, "hello");
  EXPECT_EQ(text.textX, 10);
  EXPECT_EQ(text.textY, 20);
  EXPECT_EQ(text.textSize, 14);
  EXPECT_EQ(text.mPathColor, WBColor::rgb(1, 0, 0));
  const auto& line = *list->at(1);
  EXPECT_EQ(line.mPointArray, (WBValues{"10.0", "10.0", "20.0", "20.0"}));
  EXPECT_EQ(line.mLineWidth, 3);
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->mMainCanvas()->getTrackCount() == 4;
  }));
  EXPECT_EQ(standin.requestsTo("/Vizero_Dovaradavu/service/datasync.php").size(), 2u);
  // Cached now: a second reply fetches nothing.
  alice->processSynDataAtPageWithLink(standin.baseUrl() + "/page-data.txt");
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->mMainCanvas()->getTrackCount() == 8;
  }));
  EXPECT_EQ(standin.requestsTo("/Vizero_Dovaradavu/service/datasync.php").size(), 2u);
}

TEST_F(WhiteboardScreen, DeletingTheLastPageIsRefusedAndAddPageRestsThreeSeconds) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  alice->pageDelete(1);
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "Last page can't be deleted!");
  ui.tapAlertButton("OK");
  alice->newPage();
  EXPECT_FALSE(alice->addPageButton()->isEnabled());
  ui.advance(2.9);
  EXPECT_FALSE(alice->addPageButton()->isEnabled());
  ui.advance(0.2);
  EXPECT_TRUE(alice->addPageButton()->isEnabled());
  ASSERT_TRUE(pump([&] { return alice->mDocumentList()[0]->numberOfPage() == 2 && alice->currPage() == 1; }));
}

}  // namespace
