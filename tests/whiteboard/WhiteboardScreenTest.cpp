// The whiteboard screen against the relay and the operator stand-in on
// loopback: two screens in one group see each other's strokes, an undo
// applies on its echo, the board is rebuilt from the synchronisation data,
// page data and pictures are fetched, and the invitation goes out as typed.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/HandWrittenPdf.h"
#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/PdfPages.h"
#include "whiteboard/WhiteboardPdf.h"

namespace {

using namespace wbtest;
using platform::ui::Point;

class BoardScreen : public WhiteboardPeerTest {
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

TEST_F(BoardScreen, AStrokeOnOneScreenAppearsOnTheOtherAndUndoAppliesOnItsEcho) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);

  alice->setPaintMode(wb::kLine);
  DrawBuffer* buffer = alice->mMainCanvas()->mainPad()->buffer();
  // On the screen in portrait too, where the board rests centred.
  ASSERT_TRUE(ui.pan(buffer, {150, 200}, {300, 260}));
  ASSERT_EQ(alice->mMainCanvas()->getTrackCount(), 1);
  ASSERT_TRUE(pump([&] { return bob->mMainCanvas()->getTrackCount() == 1; }));
  const PathCell line = bob->mMainCanvas()->mainPad()->elementsNow().front();
  EXPECT_EQ(line.mode, wb::kLine);
  EXPECT_EQ(line.mPointArray, (WBValues{"150.0", "200.0", "300.0", "260.0"}));
  alice->session().drainCommands();
  EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 1) << "the own echo is not drawn twice";

  // The undo is a wish until it comes back (on the session's queue, at any
  // moment after it is sent), then it holds for both.
  alice->mMainCanvas()->undo();
  ASSERT_TRUE(
      pump([&] { return alice->mMainCanvas()->getDrawIndex() == 0 && bob->mMainCanvas()->getDrawIndex() == 0; }));
  pump([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(alice->mMainCanvas()->getDrawIndex(), 0);

  // A drag of the board at zoom 1.0 is shared; its echo is not applied.
  // A landscape board shows the board's whole width: across, it shares
  // where the board rests centred (below zero), and only the downward part
  // of the offset moves the other.
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  bob->view()->setFrame({0, 0, 1024, 768});
  alice->setPaintMode(wb::kScroll);
  alice->scrollView()->setContentOffset({100, 50});
  alice->scrollViewDidEndDragging(*alice->scrollView(), false);
  ASSERT_TRUE(pump([&] { return bob->scrollView()->contentOffset() == Point{0, 50}; }));
  alice->session().drainCommands();
  ui.settle();
  EXPECT_EQ(alice->scrollView()->contentOffset(), (Point{100, 50}));
  bool sent = false;
  for (const auto& r : relay->received())
    sent |= r.command == "draw>base>1>control>direct>12.000000>-50.000000>1.000000>";
  EXPECT_TRUE(sent);
}

// A shared scroll position keeps the board on the receiving screen whatever
// the two screens' orientations: a landscape board scrolls down, a portrait
// one across, and each offset is held within what the receiver can show.
TEST_F(BoardScreen, ASharedScrollPositionKeepsTheBoardOnScreenInEitherOrientation) {
  using platform::ui::Orientation;
  using platform::ui::Rect;
  using platform::ui::Size;
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  alice->setPaintMode(wb::kScroll);
  bob->setPaintMode(wb::kScroll);
  const Size landscape{1024, 768}, portrait{768, 1024};
  struct Case {
    const char* name;
    Orientation sender;
    Point dragged;
    Size receiver;
    Point shown;
  };
  const Case cases[] = {
      // Landscape scrolled down: a portrait board already shows the whole
      // height, and the sender the whole width: it rests centred.
      {"landscape to portrait", Orientation::LandscapeLeft, {0, 200}, portrait, {116, 0}},
      {"landscape to landscape", Orientation::LandscapeLeft, {0, 200}, landscape, {0, 200}},
      {"landscape at the bottom to portrait", Orientation::LandscapeLeft, {0, 256}, portrait, {116, 0}},
      // Portrait scrolled across: a landscape board shows the whole width.
      {"portrait to landscape", Orientation::Portrait, {232, 0}, landscape, {0, 0}},
      {"portrait to portrait", Orientation::Portrait, {200, 0}, portrait, {200, 0}},
      {"portrait at rest to portrait", Orientation::Portrait, {116, 0}, portrait, {116, 0}},
      // Let go past either edge: shared where the board comes to rest.
      {"far right and down to portrait", Orientation::LandscapeLeft, {900, 900}, portrait, {116, 0}},
      {"far right and down to landscape", Orientation::Portrait, {900, 900}, landscape, {0, 0}},
      {"portrait far right to portrait", Orientation::Portrait, {900, 900}, portrait, {232, 0}},
      {"before the start to portrait", Orientation::Portrait, {-300, -40}, portrait, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rotate(c.sender);
    ui.settle();
    bob->view()->setFrame(Rect{Point{0, 0}, c.receiver});
    ASSERT_EQ(bob->scrollView()->bounds().size, c.receiver);
    bob->scrollView()->setContentOffset({3, 3});  // never an expected place
    alice->scrollView()->setContentOffset(c.dragged);
    alice->scrollViewDidEndDragging(*alice->scrollView(), false);
    ASSERT_TRUE(pump([&] { return bob->scrollView()->contentOffset() != Point{3, 3}; }));
    const Point at = bob->scrollView()->contentOffset();
    EXPECT_EQ(at, c.shown);
    // The board covers the receiver's screen wherever it is larger than it.
    const Size board = bob->scrollView()->contentSize();
    EXPECT_GE(at.x, 0);
    EXPECT_GE(at.y, 0);
    EXPECT_LE(at.x, std::max(0.0, board.width - c.receiver.width));
    EXPECT_LE(at.y, std::max(0.0, board.height - c.receiver.height));
    alice->session().drainCommands();
  }
}

TEST_F(BoardScreen, TheInvitationCarriesTheBoardEscaped) {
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

TEST_F(BoardScreen, TheBoardIsRebuiltFromTheSynchronisationData) {
  // A leftover page image goes, other media files stay.
  auto media = FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/");
  std::filesystem::create_directories(media);
  std::ofstream(media / "local_old_0") << "x";
  std::ofstream(media / "chat.jpg") << "y";

  standin.setSyncData(
      kGroup,
      {{"documents",
        {{"base",
          {{"doc_info", "3>2>base"},
           {"pages",
            {{"1", {{"command_list", ""}, {"page_info", ""}}},
             {"2",
              {{"command_list", "shape>line>0>0>-65536>3.0>0>0>4>10>10>20>20>:text>10>20>-65536>14>a>b>hello>:"},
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

TEST_F(BoardScreen, PageDataAddsTextShapesAndFetchesEachPictureOnce) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  auto png = platform::ui::Image::solid({40, 30}, platform::ui::Color::rgb(0, 0, 1))->pngData();
  std::string picture(png.begin(), png.end());
  standin.setDataSyncPicture("pic-a.png", picture);
  standin.setDataSyncPicture("pic(b),1.png", picture);
  standin.setDataSyncPicture("pic c.png", picture);
  standin.setWhiteboardFile("/page-data.txt",
                            "head:text>10>20>-65536>14>true>10>hello:"
                            "shape>line>5.0>5.0>-65536>3.0>0>0>4>15>15>25>25>:"
                            "img>x>fg>0>0>40>30>pic-a.png:img>x>fg>50>50>40>30>pic(b),1.png:"
                            "img>x>fg>90>90>40>30>pic c.png:",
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
  auto fetched = standin.requestsTo("/Vizero_Dovaradavu/service/datasync.php");
  ASSERT_EQ(fetched.size(), 2u) << "a link with a blank is no address";
  // The link goes as the page data gives it.
  std::vector<std::string> queries{fetched[0].query, fetched[1].query};
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"dbuff=pic(b),1.png&RAPD=false", "dbuff=pic-a.png&RAPD=false"}));
  // Cached now: a second reply fetches nothing.
  alice->processSynDataAtPageWithLink(standin.baseUrl() + "/page-data.txt");
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->mMainCanvas()->getTrackCount() == 8;
  }));
  EXPECT_EQ(standin.requestsTo("/Vizero_Dovaradavu/service/datasync.php").size(), 2u);
}

TEST_F(BoardScreen, DeletingTheLastPageIsRefusedAndAddPageRestsThreeSeconds) {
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

namespace {

// A PDF of `pages` pages, each a coloured band and its number.
std::string makePdf(int pages, double red) {
  auto path = std::filesystem::temp_directory_path() / ("wbtest-" + std::to_string(::getpid()) + ".pdf");
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_set_source_rgb(cr, red, 0.3, 0.6);
    cairo_rectangle(cr, 50, 50, 495, 200);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 60);
    cairo_move_to(cr, 60, 400);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_text(cr, ("Slide " + std::to_string(i + 1)).c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// A two-page PDF whose first page names a 20000 x 20000 picture (its data
// cut short: only its dictionary is read) and whose second is a red band.
std::string hugePicturePdf() {
  const std::string band = "1 0 0 rg 50 592 495 200 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length 29 >>\nstream\nq 595 0 0 842 0 0 cm /Im Do Q\nendstream",
      // (its four bytes of data written whole: a literal would end at the first)
      "<< /Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 1 "
      "/Length 4 >>\nstream\n" +
          std::string(4, '\0') + "\nendstream",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R >>",
      "<< /Length " + std::to_string(band.size()) + " >>\nstream\n" + band + "\nendstream",
  };
  return testsupport::pdfOf(objects);
}

// The document service's file list naming `names` under /docs/ of `host`.
std::string fileList(const std::string& host, const std::vector<std::string>& names) {
  std::string text = "{\"files\":{";
  for (size_t i = 0; i < names.size(); ++i)
    text += (i ? "," : "") + std::string("\"") + std::to_string(i) + "\":{\"link\":\"" + host + "/docs/" + names[i] +
            "\"}";
  return text + "}}";
}

void keepPicture(const std::filesystem::path& png) {
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST_F(BoardScreen, SharedPdfsBecomeCachedPageImagesOnce) {
  standin.setWhiteboardFile("/docs/a.pdf", makePdf(2, 0.9), "application/pdf");
  standin.setWhiteboardFile("/docs/b.pdf", makePdf(1, 0.2), "application/pdf");
  standin.setWhiteboardFile("/docs/c.pdf", makePdf(1, 0.5), "application/pdf");
  standin.setWhiteboardFile("/docs/broken.pdf", "not a pdf", "application/pdf");
  auto list = [&](std::vector<std::string> names) { return fileList(standin.hostPort(), names) + "trailing"; };
  auto made = wbpdf::renderDocument({"doc7", "4", list({"a.pdf", "b.pdf", "c.pdf"})}, {650, 420});
  ASSERT_EQ(made.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    auto path = wbpdf::pageImagePath("doc7", i);
    ASSERT_TRUE(path && std::filesystem::exists(*path)) << i;
    auto image = platform::ui::Image::fromFile(path->string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (platform::ui::Size{650, 420}));
  }
  // Page 3 comes from the second file: its band is mostly blue-green.
  auto third = platform::ui::Image::fromFile(wbpdf::pageImagePath("doc7", 2)->string());
  EXPECT_LT(third->pixel(325, 70).r, 0.4);
  EXPECT_EQ(standin.requestsTo("/docs/a.pdf").size(), 1u);

  EXPECT_TRUE(wbpdf::renderDocument({"doc7", "4", list({"a.pdf", "b.pdf", "c.pdf"})}, {650, 420}).empty())
      << "cached pages are not rendered again";
  EXPECT_TRUE(wbpdf::renderDocument({"doc8", "1", list({"broken.pdf"})}, {650, 420}).empty());
  EXPECT_FALSE(std::filesystem::exists(*wbpdf::pageImagePath("doc8", 0)));
  EXPECT_FALSE(wbpdf::pageImagePath("../x", 0)) << "a document id is no path";

  // A page tree that counts three pages but holds one: the missing pages get no blank picture,
  // alone or merged after another file.
  std::string liar = makePdf(1, 0.7);
  auto count = liar.find("/Count 1");
  ASSERT_NE(count, std::string::npos);
  liar[count + 7] = '3';
  standin.setWhiteboardFile("/docs/liar.pdf", liar, "application/pdf");
  EXPECT_EQ(wbpdf::renderDocument({"doc9", "3", list({"liar.pdf"})}, {650, 420}).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*wbpdf::pageImagePath("doc9", 1)));
  EXPECT_EQ(wbpdf::renderDocument({"doc10", "5", list({"b.pdf", "liar.pdf"})}, {650, 420}).size(), 2u);
}

TEST_F(BoardScreen, SharedPdfsWithinBoundsAndNoScratchLeft) {
  auto list = [&](std::vector<std::string> names) { return fileList(standin.hostPort(), names); };
  auto scratchFiles = [] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(platform::paths::caches(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("fetched-", 0) == 0 || name.rfind("out-", 0) == 0) ++n;
    }
    return n;
  };
  standin.setWhiteboardFile("/docs/a.pdf", makePdf(2, 0.9), "application/pdf");
  standin.setWhiteboardFile("/docs/b.pdf", makePdf(1, 0.2), "application/pdf");

  // A later file that cannot be fetched: nothing rendered, and the files
  // fetched before it are not left in the caches.
  EXPECT_TRUE(wbpdf::renderDocument({"doc11", "3", list({"a.pdf", "b.pdf", "gone.pdf"})}, {65, 42}).empty());
  EXPECT_EQ(scratchFiles(), 0u);

  // A page without area gets no picture (a blank one once stood in its place).
  std::string flat = makePdf(1, 0.5);
  auto box = flat.find("/MediaBox [ 0 0 595 842 ]");
  ASSERT_NE(box, std::string::npos) << flat.substr(0, 600);
  flat.replace(box, 25, "/MediaBox [ 0 0 595 0   ]");
  standin.setWhiteboardFile("/docs/flat.pdf", flat, "application/pdf");
  auto made = wbpdf::renderDocument({"doc12", "2", list({"flat.pdf"})}, {65, 42});
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(std::filesystem::exists(*wbpdf::pageImagePath("doc12", 0)));

  // A document of more pages than we read, announced in full: only the pages
  // read get pictures.
  standin.setWhiteboardFile("/docs/long.pdf", makePdf(wbpdf::kMaxPages + 5, 0.3), "application/pdf");
  made = wbpdf::renderDocument({"doc13", std::to_string(wbpdf::kMaxPages + 5), list({"long.pdf"})}, {8, 6});
  EXPECT_EQ(made.size(), static_cast<size_t>(wbpdf::kMaxPages));
  EXPECT_FALSE(std::filesystem::exists(*wbpdf::pageImagePath("doc13", wbpdf::kMaxPages)));
  EXPECT_EQ(scratchFiles(), 0u);

  // A page whose picture would decode to 400 million pixels gets a white
  // picture; the pages after it keep their numbers, alone or merged before
  // another file.
  standin.setWhiteboardFile("/docs/huge.pdf", hugePicturePdf(), "application/pdf");
  for (const char* id : {"doc14", "doc15"}) {
    SCOPED_TRACE(id);
    const bool merged = std::string(id) == "doc15";
    const std::vector<std::string> files =
        merged ? std::vector<std::string>{"huge.pdf", "b.pdf"} : std::vector<std::string>{"huge.pdf"};
    made = wbpdf::renderDocument({id, merged ? "3" : "2", list(files)}, {65, 42});
    EXPECT_EQ(made.size(), merged ? 3u : 2u);
    auto first = wbpdf::pageImagePath(id, 0);
    ASSERT_TRUE(first && std::filesystem::exists(*first));
    auto white = platform::ui::Image::fromFile(first->string());
    ASSERT_TRUE(white);
    for (auto [x, y] : {std::pair{32, 6}, {32, 21}, {1, 1}}) EXPECT_GT(white->pixel(x, y).g, 0.95);
    auto second = wbpdf::pageImagePath(id, 1);
    ASSERT_TRUE(second && std::filesystem::exists(*second));
    auto red = platform::ui::Image::fromFile(second->string());
    ASSERT_TRUE(red);
    EXPECT_GT(red->pixel(32, 6).r, 0.8) << "the red band of the second page";
    EXPECT_LT(red->pixel(32, 6).g, 0.2);
    if (merged) {
      auto third = wbpdf::pageImagePath(id, 2);
      ASSERT_TRUE(third && std::filesystem::exists(*third)) << "the other file's page, at its own number";
      EXPECT_LT(platform::ui::Image::fromFile(third->string())->pixel(32, 6).r, 0.4);
    }
  }
  EXPECT_EQ(scratchFiles(), 0u);
}

TEST_F(BoardScreen, PicturesOfTheBoardInBothOrientations) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  DrawBuffer* buffer = alice->mMainCanvas()->mainPad()->buffer();
  alice->setLineColor(WBColor::rgb(0.1, 0.3, 0.9));
  alice->setPaintMode(wb::kBrush);
  ASSERT_TRUE(ui.pan(buffer, {120, 400}, {420, 330}, 12));
  alice->setPaintMode(wb::kRectangle);
  alice->mMainCanvas()->setFillMode(2);
  alice->setLineColor(WBColor::rgb(0.95, 0.6, 0.1));
  ASSERT_TRUE(ui.pan(buffer, {480, 250}, {640, 360}));
  alice->mMainCanvas()->setFillMode(0);
  alice->setLineColor(WBColor::rgb(0.1, 0.6, 0.2));
  alice->mMainCanvas()->setLineWidth(6);
  alice->setPaintMode(wb::kCircle);
  ASSERT_TRUE(ui.pan(buffer, {300, 520}, {380, 520}));
  alice->setLineColor(WBColor::rgb(0.8, 0.1, 0.1));
  alice->setPaintMode(wb::kLine);
  ASSERT_TRUE(ui.pan(buffer, {700, 450}, {900, 600}));
  alice->mMainCanvas()->addTextFloat("Plan for Monday", WBColor::rgb(0.2, 0.2, 0.2), 480, 420, 28, 0);
  alice->mMainCanvas()->fingerMark({820, 300});
  alice->expandTool();
  ui.settle();
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "whiteboard-landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "whiteboard-portrait"}}) {
    SCOPED_TRACE(name);
    ui.rotate(orientation);
    ui.settle();
    // The open tool box can be put away on either screen.
    auto* collapse = alice->mToolBox()->collapseButton();
    platform::ui::Rect at = collapse->convertRect(collapse->bounds(), nullptr);
    EXPECT_TRUE(window->bounds().insetBy(8, 8).contains(at)) << at.x();
    // The tool row is at the top of the window, across it (no empty strip
    // above), and so is the selected-tool view it folds into; the page
    // number sits below the row.
    platform::ui::Rect row = alice->mToolBox()->convertRect(alice->mToolBox()->bounds(), nullptr);
    EXPECT_EQ(row.minY(), window->bounds().minY());
    EXPECT_LE(row.minX(), window->bounds().minX());
    EXPECT_GE(row.maxX(), window->bounds().maxX());
    platform::ui::View* selected = alice->toolLabel()->superview();
    EXPECT_EQ(selected->convertRect(selected->bounds(), nullptr).minY(), window->bounds().minY());
    platform::ui::Rect number = alice->pageIndexLabel()->convertRect(alice->pageIndexLabel()->bounds(), nullptr);
    EXPECT_FALSE(number.intersects(row)) << number.y();
    auto png = env.root() / (std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
  }
  // The colour picker fits the screen in either orientation, its brightness
  // bar inside the pop-over.
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "colour-picker-landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "colour-picker-portrait"}}) {
    SCOPED_TRACE(name);
    ui.rotate(orientation);
    ui.settle();
    alice->changedColor();
    ui.settle();
    ASSERT_EQ(ui.popovers().size(), 1u);
    auto* popover = ui.popovers().back();
    platform::ui::Rect screenRect = window->bounds(), shown = popover->contentFrame();
    EXPECT_GE(shown.minY(), screenRect.minY());
    EXPECT_LE(shown.maxY(), screenRect.maxY());
    EXPECT_GE(shown.minX(), screenRect.minX());
    EXPECT_LE(shown.maxX(), screenRect.maxX());
    auto* picker = dynamic_cast<ColorPickerController*>(popover->contentViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_LE(picker->brightnessView()->frame().maxY(), shown.height());
    EXPECT_LE(picker->hueSaturationView()->superview()->frame().maxY(), picker->brightnessView()->frame().minY());
    auto png = env.root() / (std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
    ui.tapOutsidePopover();
    ui.settle();
  }
  // Opened in portrait, then turned: cut to the landscape screen again.
  alice->changedColor();
  ui.settle();
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  ASSERT_EQ(ui.popovers().size(), 1u);
  EXPECT_LE(ui.popovers().back()->contentFrame().maxY(), window->bounds().maxY());
  ui.tapOutsidePopover();
  ui.rotate(platform::ui::Orientation::Portrait);
  ui.settle();

  // A shared document's page on show.
  standin.setWhiteboardFile("/docs/a.pdf", makePdf(2, 0.9), "application/pdf");
  std::string files = "{\"files\":{\"0\":{\"link\":\"" + standin.hostPort() + "/docs/a.pdf\"}}}";
  ASSERT_EQ(wbpdf::renderDocument({"slides", "2", files}, {650, 420}).size(), 2u);
  alice->processNewDocument("slides", 2, "Quarterly review");
  alice->processNavigationPage("slides", 1, 0);
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->mMainCanvas()->bgImage() != nullptr;
  }));
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "pdf-page-landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "pdf-page-portrait"}}) {
    SCOPED_TRACE(name);
    ui.rotate(orientation);
    ui.settle();
    // Neither label sits on the page picture, with the tool box in or out.
    auto* page = alice->mMainCanvas();
    platform::ui::Rect picture = page->convertRect(page->bgImageRect(), nullptr);
    // The page begins below the tool row, and is drawn there: the top of its
    // coloured band is the first of it on the page view, and not under the row.
    platform::ui::Rect row = alice->mToolBox()->convertRect(alice->mToolBox()->bounds(), nullptr);
    EXPECT_GE(picture.minY(), row.maxY());
    auto drawn = platform::ui::snapshot(*page);
    ASSERT_NE(drawn, nullptr);
    const int column = static_cast<int>(page->bgImageRect().midX());
    int band = -1;
    for (int y = 0; y < static_cast<int>(page->bounds().height()) && band < 0; ++y) {
      platform::ui::Color c = drawn->pixel(column, y);
      if (c.a > 0.9 && c.r > 0.7 && c.g < 0.5 && c.b > 0.4) band = y;
    }
    ASSERT_GE(band, 0) << "no page band in column " << column;
    EXPECT_GE(page->convertRect({double(column), double(band), 1, 1}, nullptr).minY(), row.maxY()) << band;
    // The whole page is on the screen; on one narrower than the board (in
    // portrait) the board rests centred, and so does the page.
    EXPECT_TRUE(window->bounds().contains(picture)) << picture.x() << " " << picture.maxX();
    if (window->bounds().width() < page->bounds().width()) {
      EXPECT_NEAR(picture.midX(), window->bounds().midX(), 1);
    }
    for (bool expanded : {true, false}) {
      if (expanded) alice->expandTool(); else alice->collapsedTool(*alice->mToolBox());
      ui.settle();
      platform::ui::Label* number = alice->pageIndexLabel();
      platform::ui::Rect at = number->convertRect(number->bounds(), nullptr);
      EXPECT_FALSE(at.intersects(picture)) << expanded << " " << number->dump();
      EXPECT_TRUE(window->bounds().contains(at)) << expanded;
    }
    // The document's name heads the shown carousel, clear of its buttons.
    alice->showHideCover();
    ui.settle();
    {
      platform::ui::Label* docName = alice->docNameLabel();
      platform::ui::Rect at = docName->convertRect(docName->bounds(), nullptr);
      platform::ui::Rect cover = alice->coverFlowDoc()->convertRect(alice->coverFlowDoc()->bounds(), nullptr);
      EXPECT_FALSE(docName->isHidden());
      EXPECT_TRUE(cover.contains(at)) << docName->dump();
      EXPECT_TRUE(window->bounds().contains(at));
      for (int tag = 347; tag <= 350; ++tag) {
        platform::ui::View* button = alice->view()->viewWithTag(tag);
        ASSERT_NE(button, nullptr) << tag;
        EXPECT_FALSE(at.intersects(button->convertRect(button->bounds(), nullptr))) << tag;
      }
      EXPECT_GE(docName->bounds().width(), docName->sizeThatFits({1e4, 24}).width) << docName->text();
    }
    alice->expandTool();
    ui.settle();
    auto png = env.root() / (std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
    alice->showHideCover();
    ui.settle();
    // A line drawn across the page on the screen lands on the same spot of the
    // page on every board: the board keeps its own coordinates, wherever it rests.
    Point offset = alice->scrollView()->contentOffset();
    Point from{picture.x() + 40, picture.y() + 60}, to{picture.maxX() - 40, picture.y() + 60};
    alice->setPaintMode(wb::kLine);
    DrawBuffer* buffer = page->mainPad()->buffer();
    ASSERT_TRUE(ui.pan(buffer, buffer->convertPointFrom(from, nullptr), buffer->convertPointFrom(to, nullptr)));
    const auto& line = *page->getTrackPath()->back();
    ASSERT_EQ(line.mPointArray.size(), 4u);
    Point start{std::stod(line.mPointArray[0]), std::stod(line.mPointArray[1])};
    Point end{std::stod(line.mPointArray[2]), std::stod(line.mPointArray[3])};
    EXPECT_NEAR(start.x, from.x + offset.x, 1);
    EXPECT_NEAR(end.x, to.x + offset.x, 1);
    EXPECT_NEAR(start.y, from.y + offset.y, 1);
    EXPECT_TRUE(page->bgImageRect().contains(start) && page->bgImageRect().contains(end)) << start.x << " " << end.x;
    page->undo();
  }

  // The menus, choosers and panels the tool row opens, whole on either screen.
  auto closeSheet = [&] { ASSERT_TRUE(ui.tapSheetButton("Cancel")); };
  auto closePopover = [&] { ASSERT_TRUE(ui.tapOutsidePopover()); };
  auto sheet = [&] { return static_cast<platform::ui::View*>(ui.topSheet()); };
  auto popover = [&] {
    return ui.popovers().empty() ? nullptr : ui.popovers().back()->contentViewController()->view();
  };
  const struct {
    const char* name;
    std::function<void()> open, close;
    std::function<platform::ui::View*()> shown;
    bool centred;
    bool clearOfPageNumber = false;
  } overlays[] = {
      {"more-sheet", [&] { alice->moreAction(); }, closeSheet, sheet, true},
      {"line-width-sheet", [&] { alice->setLineWidth(); }, closeSheet, sheet, false},
      {"shape-chooser", [&] { alice->choseShapeMode(); }, closePopover, popover, false},
      // The page number stays in sight while a page is chosen.
      {"page-chooser", [&] { alice->gotoPage(); }, closePopover, popover, false, true},
      {"draw-settings", [&] { alice->chosePaintStyle(); }, [&] { alice->drawSettingView()->setHidden(true); },
       [&] { return alice->drawSettingView(); }, true},
      {"text-input", [&] { alice->textInput(); }, [&] { alice->textInputView()->setHidden(true); },
       [&] { return alice->textInputView(); }, true},
  };
  for (const auto& o : overlays) {
    for (auto [orientation, suffix] : {std::pair{platform::ui::Orientation::LandscapeLeft, "-landscape"},
                                       std::pair{platform::ui::Orientation::Portrait, "-portrait"}}) {
      std::string name = std::string(o.name) + suffix;
      SCOPED_TRACE(name);
      ui.rotate(orientation);
      ui.settle();
      o.open();
      ui.settle();
      platform::ui::View* shown = o.shown();
      ASSERT_NE(shown, nullptr);
      platform::ui::Rect at = shown->convertRect(shown->bounds(), nullptr);
      EXPECT_TRUE(window->bounds().contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
      if (o.centred) {
        EXPECT_NEAR(at.midX(), window->bounds().midX(), 1);
      }
      if (o.clearOfPageNumber) {
        platform::ui::Label* number = alice->pageIndexLabel();
        EXPECT_FALSE(at.intersects(number->convertRect(number->bounds(), nullptr))) << at.y();
      }
      auto png = env.root() / (name + ".png");
      ASSERT_TRUE(ui.screenshot(png));
      keepPicture(png);
      o.close();
      ui.settle();
    }
  }
}

TEST_F(BoardScreen, MenusFontsAndPicturePlacing) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  auto* canvas = alice->mMainCanvas();

  // "Fill" in the fill menu: fill mode 1, the style unchanged.
  canvas->setPaintStyle(2);
  alice->setFillMode();
  ASSERT_TRUE(ui.tapSheetButton("Fill"));
  EXPECT_EQ(canvas->mainPad()->fillMode(), 1);
  EXPECT_EQ(canvas->getPaintStyle(), 2);
  EXPECT_EQ(alice->chooseAction, 0);

  // In the edit tool a width waits for the menu's fourth button.
  canvas->mainPad()->drawRectFromPoint({100, 100}, {200, 200});
  alice->setPaintMode(wb::kEdit);
  canvas->getObjectBounds({150, 150});
  alice->setLineWidth();
  ASSERT_TRUE(ui.tapSheetButton("8"));
  EXPECT_EQ(alice->lineWidthEditChanged, 8);
  alice->moreAction();
  ASSERT_TRUE(ui.tapSheetButton("Save Page"));
  // The width's own echo comes back on the session's queue meanwhile.
  EXPECT_EQ(canvas->mainPad()->elementsNow().back().mLineWidth, 8);
  EXPECT_TRUE(ui.alerts().empty()) << "the width, not the save";
  alice->moreAction();
  ASSERT_TRUE(ui.tapSheetButton("Save Page"));
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "Current screen has been saved successfully!");
  ui.tapAlertButton("OK");
  EXPECT_EQ(platform::album::contents().size(), 1u);

  // The size picker starts at 10; its third row titles the button 14pt, but
  // the text is drawn at the slider's size. A text in "Avenir" has font index 1.
  alice->setPaintMode(wb::kBrush);
  alice->textInput();
  alice->textSizeChange();
  ASSERT_NE(ui.topSheet(), nullptr);
  ASSERT_TRUE(ui.tapSheetButton("14"));
  EXPECT_EQ(static_cast<platform::ui::Button*>(alice->textInputView()->viewWithTag(302))->currentTitle(), "14pt");
  static_cast<platform::ui::Slider*>(alice->textInputView()->viewWithTag(311))->setValue(20.7);
  alice->fontChange();
  ASSERT_TRUE(ui.tapSheetButton("Avenir"));
  EXPECT_EQ(alice->fontName, "Avenir");
  ASSERT_TRUE(ui.typeText(alice->textInputView()->viewWithTag(300), "note"));
  alice->textSave();
  EXPECT_FALSE(alice->currentlyEditingView()->isHidden());
  EXPECT_TRUE(alice->currentlyEditingView()->movingModeOnly);
  alice->hideTextInput();
  const PathCell text = canvas->mainPad()->elementsNow().back();
  EXPECT_EQ(text.mText, "note");
  EXPECT_EQ(text.textFont, 1);
  EXPECT_EQ(text.textSize, 20);
  EXPECT_EQ(text.textX, 73);
  EXPECT_EQ(text.textY, 100);
  ASSERT_TRUE(pump([&] { return bob->mMainCanvas()->getTrackCount() == 1; }));
  EXPECT_EQ(bob->mMainCanvas()->mainPad()->elementsNow().back().mText, "note");

  // A picture from the library goes into the box; at (100, 200) of 300 x 200
  // it lands at (110, 190), 280 x 180.
  auto fixture = env.root() / "picked.png";
  ASSERT_TRUE(
      platform::ui::writePng(*platform::ui::Image::solid({60, 40}, platform::ui::Color::rgb(0, 0.5, 0)), fixture));
  platform::video::ImagePickerController::setLibraryFixture(fixture);
  alice->toolBox_InsertPicture(*alice->mToolBox());
  ASSERT_EQ(ui.popovers().size(), 1u);
  auto* picker = dynamic_cast<platform::video::ImagePickerController*>(ui.popovers()[0]->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(picker->pick());
  platform::video::ImagePickerController::setLibraryFixture({});
  EXPECT_FALSE(alice->currentlyEditingView()->isHidden());
  EXPECT_FALSE(alice->currentlyEditingView()->movingModeOnly);
  alice->currentlyEditingView()->setFrameAndLayout({100, 200, 300, 200});
  alice->endImageEdit();
  const PathCell picture = canvas->mainPad()->elementsNow().back();
  EXPECT_TRUE(picture.isImage);
  EXPECT_EQ(picture.imageFrame, (platform::ui::Rect{110, 190, 280, 180}));
  EXPECT_TRUE(alice->currentlyEditingView()->isHidden());
  EXPECT_EQ(alice->currentlyEditingView()->frame(), (platform::ui::Rect{50, 50, 200, 200}));
  ASSERT_TRUE(pump([&] {
    for (const auto& r : relay->received())
      if (r.command.find(">img>data>fg>110.000000>190.000000>280.000000>180.000000>") != std::string::npos) return true;
    return false;
  }));
}

// Opened from a chat, the screen is pushed on the chat's navigation stack;
// the bar's "Tools Bar" slides the tool box in and out again, in either
// orientation.
TEST_F(BoardScreen, ToolsBarOnTheNavigationBarShowsAndPutsAwayTheToolBox) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  auto chat = std::make_shared<platform::ui::ViewController>();
  chat->setTitle("Chat");
  auto nav = std::make_shared<platform::ui::NavigationController>(chat);
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui.settle();
  nav->pushViewController(alice, false);
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  auto item = alice->navigationItem().rightBarButtonItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->title(), "Tools Bar");
  ToolBox* box = alice->mToolBox();
  platform::ui::View* selected = alice->toolLabel()->superview();
  auto boxInSight = [&] {
    return !box->isHidden() && box->convertRect(box->bounds(), nullptr).intersects(window->bounds());
  };
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "whiteboard-pushed-landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "whiteboard-pushed-portrait"}}) {
    SCOPED_TRACE(name);
    ui.rotate(orientation);
    ui.settle();
    ASSERT_FALSE(boxInSight());
    ASSERT_TRUE(ui.tapBarButton(item));
    ui.settle();
    EXPECT_TRUE(boxInSight());
    EXPECT_TRUE(selected->isHidden());
    auto png = env.root() / (std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
    ASSERT_TRUE(ui.tapBarButton(item));
    ui.advance(0.5);  // the tool box slides out
    EXPECT_FALSE(boxInSight());
    EXPECT_FALSE(selected->isHidden());
  }
}

// The board opens on a tool that draws: the line of the highlighted Shapes
// button, named by its folded tool bar. A drag draws a line on this board
// and the other's; a bare tap draws nothing and sends nothing. Move, chosen
// from the tool bar, draws nothing either.
TEST_F(BoardScreen, TheBoardOpensOnTheLineOfShapesAndATapDrawsNothing) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  ToolBox* box = alice->mToolBox();
  DrawingPad* pad = alice->mMainCanvas()->mainPad();
  const Point onBoard = pad->convertPoint({300, 400}, nullptr);
  auto tracks = [&] { return alice->mMainCanvas()->getTrackCount(); };
  auto unfold = [&] {
    ASSERT_TRUE(ui.tap(static_cast<platform::ui::Button*>(alice->toolLabel()->superview()->viewWithTag(101))));
    ui.advance(0.5);
  };
  auto fold = [&] {
    ASSERT_TRUE(ui.tap(box->collapseButton()));
    ui.advance(0.5);
  };

  EXPECT_EQ(alice->toolLabel()->text(), "Line");
  EXPECT_EQ(alice->mMainCanvas()->getPaintMode(), wb::kLine);
  ASSERT_TRUE(ui.tapAt(onBoard));
  ui.advance(0.5);
  EXPECT_EQ(tracks(), 0) << "a tap on the board just opened drew";
  // A drag draws the line, here and on Bob's board; the tap before it sent
  // nothing (Bob has the line alone).
  ASSERT_TRUE(ui.pan(pad->buffer(), {150, 200}, {300, 260}));
  ASSERT_TRUE(pump([&] { return tracks() == 1 && bob->mMainCanvas()->getTrackCount() == 1; }));
  ui.advance(0.5);
  EXPECT_EQ(bob->mMainCanvas()->getTrackCount(), 1);

  // The eraser, chosen from the bar, takes a tap: the tap reaches the board.
  unfold();
  ASSERT_TRUE(ui.tap(box->buttonWithTag(3)));
  fold();
  EXPECT_EQ(alice->toolLabel()->text(), "Eraser");
  ASSERT_TRUE(ui.tapAt(onBoard));
  ASSERT_TRUE(pump([&] { return tracks() == 2 && bob->mMainCanvas()->getTrackCount() == 2; }));

  // Move, the bar folded on it: nothing more.
  unfold();
  ASSERT_TRUE(ui.tap(box->buttonWithTag(8)));
  fold();
  EXPECT_EQ(alice->toolLabel()->text(), "Move");
  ASSERT_TRUE(ui.tapAt(onBoard));
  ui.advance(1.0);
  EXPECT_EQ(tracks(), 2);
  EXPECT_EQ(bob->mMainCanvas()->getTrackCount(), 2);
}

// ">" ends a field of the text command: a text holding one reaches the
// other member whole and as typed, and the sender's own board draws the
// same text.
TEST_F(BoardScreen, ATextHoldingGreaterThanSignsReachesTheOtherBoardWhole) {
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  const struct {
    const char* typed;
    std::string drawn;
  } cases[] = {
      {"x > y", "x > y"},
      {">>", ">>"},
      {"if a>b: go>", "if a>b: go>"},
      {"caf\xC3\xA9 > th\xC3\xA9", "caf\xC3\xA9 > th\xC3\xA9"},
      {"\xEF\xBC\x9E stays full-width", "\xEF\xBC\x9E stays full-width"},
  };
  int drawn = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    alice->textInput();
    ASSERT_TRUE(ui.typeText(alice->textInputView()->viewWithTag(300), c.typed));
    alice->textSave();
    alice->hideTextInput();
    ++drawn;
    ASSERT_EQ(alice->mMainCanvas()->getTrackCount(), drawn);
    EXPECT_EQ(alice->mMainCanvas()->mainPad()->elementsNow().back().mText, c.drawn);
    ASSERT_TRUE(pump([&] { return bob->mMainCanvas()->getTrackCount() == drawn; }));
    EXPECT_EQ(bob->mMainCanvas()->mainPad()->elementsNow().back().mText, c.drawn);
  }
}

TEST_F(BoardScreen, LargePicturesGoOutAsJpeg) {
  // Noise: large as PNG, smaller as JPEG 0.3.
  auto noise = platform::ui::Image::solid({220, 220}, platform::ui::Color::black());
  std::string png;
  {
    auto path = std::filesystem::temp_directory_path() / ("wbnoise-" + std::to_string(::getpid()) + ".png");
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 220, 220);
    unsigned char* data = cairo_image_surface_get_data(s);
    unsigned seed = 7;
    for (int i = 0; i < 220 * cairo_image_surface_get_stride(s); ++i)
      data[i] = (seed = seed * 1103515245 + 12345) >> 16;
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    noise = platform::ui::Image::fromFile(path.string());
    std::filesystem::remove(path);
  }
  ASSERT_TRUE(noise);
  ASSERT_GT(noise->pngData().size(), 50000u);
  auto jpeg = noise->jpegData(0.3);
  ASSERT_LT(jpeg.size(), 75000u);
  std::string sent = WhiteBoardViewController::pictureData(*noise);
  EXPECT_EQ(sent, std::string(jpeg.begin(), jpeg.end()));
  auto small = platform::ui::Image::solid({20, 20}, platform::ui::Color::rgb(1, 0, 0));
  auto smallPng = small->pngData();
  EXPECT_EQ(WhiteBoardViewController::pictureData(*small), std::string(smallPng.begin(), smallPng.end()));
}

TEST_F(BoardScreen, RememberedNavigationAndPicturesThatAreNoPictures) {
  standin.setSyncData(kGroup, {{"documents",
                                {{"base",
                                  {{"doc_info", "4>1>base"},
                                   {"pages",
                                    {{"1", {{"command_list", ""}}},
                                     {"2", {{"command_list", ""}}},
                                     {"3", {{"command_list", ""}}},
                                     {"4", {{"command_list", ""}}}}}}}}},
                               {"current_page", "0>base>1"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  ASSERT_EQ(alice->currPage(), 0);
  alice->lastDocument = "base";
  alice->lastPage = 4;
  alice->processNavigationPage("base", 1, 0);
  EXPECT_EQ(alice->currPage(), 3);
  EXPECT_EQ(alice->lastPage, -1);
  alice->processNavigationPage("base", 9, 0);
  EXPECT_EQ(alice->currPage(), 3) << "a page outside the document changes nothing";

  // Bytes that are no picture are not cached: the next time fetches again.
  standin.setDataSyncPicture("junk.png", "<html>not found</html>");
  standin.setWhiteboardFile("/junk-page.txt", "head:img>x>fg>0>0>40>30>junk.png:", "text/plain");
  alice->session().server = standin.hostPort();
  for (int i = 1; i <= 2; ++i) {
    alice->processSynDataAtPageWithLink(standin.baseUrl() + "/junk-page.txt");
    ASSERT_TRUE(
        pump([&] { return standin.requestsTo("/Vizero_Dovaradavu/service/datasync.php").size() == size_t(i); }));
  }
  EXPECT_FALSE(std::filesystem::exists(*UIFGView::cachePath("junk.png")));
  EXPECT_FALSE(UIFGView::cachePath("../etc/passwd"));
  EXPECT_FALSE(UIFGView::cachePath("a/b.png"));
}

namespace {

// The commands the relay has received from `user`.
std::vector<std::string> commandsOf(const wbrelay::WbRelay& relay, const std::string& user) {
  std::vector<std::string> out;
  for (const auto& r : relay.received())
    if (r.user == user) out.push_back(r.command);
  return out;
}

}  // namespace

TEST_F(BoardScreen, TheConnectionPanelListsTheMembersAndASharedPageOpensOverTheBoard) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  DataApp::getInstance()->setUsername("0100");
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100"), bob = screen("0200");
  openBoth(alice, bob);
  alice->gotoManagerConnection();
  auto* members = alice->buddyListView()->table();
  // The group's online members as the server lists them, the local user
  // as "Me".
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return ui.tableRows(members, 0) == std::vector<std::string>{"Me (0100)", "0200"};
  }));

  // The page a member shared shows over the board, named in its bar, until closed.
  EXPECT_TRUE(alice->webView()->isHidden());
  bob->session().sendQueueMessage(wbcmd::web_open("http://docs.example.test/agenda?id=7"));
  ASSERT_TRUE(pump([&] { return !alice->webView()->isHidden(); }));
  const std::pair<platform::ui::Orientation, const char*> turns[] = {
      {platform::ui::Orientation::LandscapeLeft, "landscape"}, {platform::ui::Orientation::Portrait, "portrait"}};
  for (auto [orientation, name] : turns) {
    ui.rotate(orientation);
    ui.settle();
    auto png = env.root() / ("connection-panel-" + std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
  }
  alice->backToDraw();
  // The page fits the screen in both orientations: inside the window with
  // side margins, below the tool row, clear of the corner button; its bar
  // spans it, the address inside the bar.
  for (auto [orientation, name] : turns) {
    ui.rotate(orientation);
    ui.settle();
    SCOPED_TRACE(name);
    auto* web = alice->webView();
    platform::ui::Rect shown = web->convertRect(web->bounds(), nullptr);
    platform::ui::Rect screen = web->window()->bounds();
    EXPECT_EQ(shown, (platform::ui::Rect{20, 90, screen.width() - 40, screen.height() - 160}));
    auto* bar = web->subviews().front().get();
    EXPECT_EQ(bar->frame().width(), shown.width());
    auto* address = ui.findLabel("http://docs.example.test/agenda?id=7");
    ASSERT_NE(address, nullptr);
    EXPECT_LE(address->convertRect(address->bounds(), nullptr).maxX(), shown.maxX());
    auto png = env.root() / ("shared-page-" + std::string(name) + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    keepPicture(png);
  }
  // Scrolled by a member, the board keeps the page where it was on screen.
  alice->scrollView()->setContentOffset({100, 200});
  ui.settle();
  EXPECT_EQ(alice->webView()->convertRect(alice->webView()->bounds(), nullptr),
            (platform::ui::Rect{20, 90, 768 - 40, 1024 - 160}));
  alice->scrollView()->setContentOffset({0, 0});
  ui.settle();
  alice->gotoManagerConnection();
  EXPECT_EQ(alice->webView()->url(), "http://docs.example.test/agenda?id=7");
  EXPECT_EQ(alice->webView()->superview(), alice->scrollView());
  EXPECT_EQ(alice->scrollView()->subviews().back().get(), alice->webView()) << "in front of the page view";
  ui.settle();
  ASSERT_TRUE(ui.tapButton("Close"));
  EXPECT_TRUE(alice->webView()->isHidden());

  // A local disconnect empties the list; nothing more is added while disconnected.
  ASSERT_TRUE(ui.tapButton("Disconnect"));
  ui.settle();
  EXPECT_TRUE(ui.tableRows(members, 0).empty());
  bob->session().sendQueueMessage(wbcmd::web_open("http://docs.example.test/minutes"));
  ASSERT_TRUE(pump([&] { return alice->webView()->url() == "http://docs.example.test/minutes"; }))
      << "commands are still applied";
  ui.settle();
  EXPECT_TRUE(ui.tableRows(members, 0).empty());
}

// The more menu has its control beside the selected tool, and each of its
// items does what its name says.
TEST_F(BoardScreen, TheMoreControlOpensTheMoreMenuWhoseItemsAct) {
  ASSERT_TRUE(startRelay());
  auto home = std::make_shared<platform::ui::ViewController>("Chat");
  auto nav = std::make_shared<platform::ui::NavigationController>(home);
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();

  struct Case {
    const char* item;
    std::function<void(WhiteBoardViewController&)> check;
  };
  const std::vector<Case> cases = {
      {"Add New Page",
       [&](WhiteBoardViewController& s) {
         EXPECT_FALSE(s.addPageButton()->isEnabled());
         ASSERT_TRUE(pump([&] { return s.mDocumentList()[0]->numberOfPage() == 2; }));
       }},
      {"Go To Page",
       [&](WhiteBoardViewController& s) {
         ASSERT_EQ(ui.popovers().size(), 1u);
         EXPECT_NE(dynamic_cast<SelectSlideViewController*>(ui.popovers()[0]->contentViewController()), nullptr);
         EXPECT_EQ(s.chooseAction, 0);
         ui.tapOutsidePopover();
       }},
      {"Save Page",
       [&](WhiteBoardViewController&) {
         ASSERT_NE(ui.topAlert(), nullptr);
         EXPECT_EQ(ui.topAlert()->message(), "Current screen has been saved successfully!");
         ui.tapAlertButton("OK");
       }},
      // Back to the chat the board was opened from, the session kept although
      // a board from a message disconnects when it leaves.
      {"Chat Group",
       [&](WhiteBoardViewController& s) {
         ui.settle();
         EXPECT_EQ(nav->viewControllers().size(), 1u);
         EXPECT_TRUE(s.session().isConnected());
         EXPECT_FALSE(s.isPauseOnly);
       }},
  };
  auto alice = screen("0100");
  alice->setIsFromMessage(true);
  nav->pushViewController(alice, false);
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    if (nav->viewControllers().size() == 1) {
      nav->pushViewController(alice, false);
      ui.settle();
    }
    ASSERT_FALSE(alice->moreButton()->isHidden());
    ASSERT_TRUE(ui.tap(alice->moreButton()));
    ASSERT_NE(ui.topSheet(), nullptr);
    EXPECT_EQ(ui.topSheet()->title(), "More");
    EXPECT_EQ(ui.topSheet()->buttonTitles(),
              (std::vector<std::string>{"Chat Group", "Add New Page", "Go To Page", "Save Page", "Cancel"}));
    EXPECT_EQ(alice->chooseAction, 6);
    ASSERT_TRUE(ui.tapSheetButton(c.item));
    c.check(*alice);
  }
  alice->session().drainCommands();
  auto sent = commandsOf(*relay, "0100");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "page>1>"), 1);

  // With the tool box slid in, the control steps aside with the selected tool.
  alice->expandTool();
  EXPECT_TRUE(alice->moreButton()->superview()->isHidden());
  alice->collapsedTool(*alice->mToolBox());
  EXPECT_FALSE(alice->moreButton()->superview()->isHidden());
}

TEST_F(BoardScreen, ThePageCarouselShowsThePagesAndOkGoesToAnotherOne) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  nlohmann::json pages;
  for (int k = 1; k <= 5; ++k) pages[std::to_string(k)] = {{"command_list", ""}};
  standin.setSyncData(kGroup, {{"documents", {{"base", {{"doc_info", "5>3>base"}, {"pages", pages}}}}},
                               {"current_page", "0>base>3"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  ASSERT_TRUE(pump([&] { return alice->currPage() == 2; }));
  // The first page has a cached page image, the others none.
  auto cached = wbpdf::pageImagePath("base", 0);
  ASSERT_TRUE(cached);
  std::filesystem::create_directories(cached->parent_path());
  ASSERT_TRUE(platform::ui::writePng(*platform::ui::Image::solid({650, 420}, platform::ui::Color::rgb(0.2, 0.4, 0.9)),
                                     *cached));

  auto* cover = alice->coverFlowDoc();
  auto* root = alice->view();
  auto button = [&](int tag) { return static_cast<platform::ui::Button*>(root->viewWithTag(tag)); };
  auto expectShown = [&](bool shown) {
    EXPECT_EQ(cover->frame().y(), shown ? root->bounds().height() - 300 : root->bounds().height());
    for (int tag = 347; tag <= 350; ++tag) EXPECT_EQ(button(tag)->isHidden(), !shown) << tag;
    EXPECT_EQ(alice->docNameLabel()->isHidden(), !shown);
    EXPECT_EQ(alice->btnCover()->isHidden(), shown);
  };
  expectShown(false);
  ASSERT_TRUE(ui.tap(alice->btnCover()));
  ui.advance(0.2);
  ui.settle();
  expectShown(true);
  EXPECT_EQ(cover->frame(), (platform::ui::Rect{0, 468, 1024, 300}));
  EXPECT_DOUBLE_EQ(cover->itemSpacing(), 1.1);
  EXPECT_EQ(alice->itemsCoverFlow, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(cover->currentItemIndex(), 2) << "on the page on show";
  EXPECT_FALSE(button(350)->isEnabled());

  // Thumbnails: the cached page image, else white; each numbered.
  cover->setCurrentItemIndex(0);
  ui.settle();
  auto itemButton = [&](int i) { return static_cast<platform::ui::Button*>(cover->itemViewAtIndex(i)->viewWithTag(1)); };
  auto itemNumber = [&](int i) { return static_cast<platform::ui::Label*>(cover->itemViewAtIndex(i)->viewWithTag(2)); };
  ASSERT_NE(cover->itemViewAtIndex(1), nullptr);
  EXPECT_NE(itemButton(0)->backgroundImageForState(platform::ui::ControlState::Normal), nullptr);
  EXPECT_EQ(itemButton(1)->backgroundImageForState(platform::ui::ControlState::Normal), nullptr);
  EXPECT_EQ(itemButton(1)->backgroundColor(), platform::ui::Color::whiteColor());
  EXPECT_EQ(itemNumber(0)->text(), "1");
  EXPECT_EQ(itemNumber(1)->text(), "2");

  // OK only for another page than the one on show (page 3, item 2).
  const std::vector<std::pair<int, bool>> steps = {{2, false}, {4, true}, {3, true}, {2, false}, {4, true}};
  for (auto [item, enabled] : steps) {
    SCOPED_TRACE(item);
    cover->scrollToItemAtIndex(item, true);
    ui.advance(1.0);
    ui.settle();
    ASSERT_EQ(cover->currentItemIndex(), item);
    EXPECT_EQ(button(350)->isEnabled(), enabled);
  }
  // A drag to the right brings an earlier page: OK again.
  ASSERT_TRUE(ui.pan(cover, {512, 150}, {812, 150}, 8));
  ui.advance(1.0);
  ui.settle();
  EXPECT_LT(cover->currentItemIndex(), 4);
  EXPECT_EQ(button(350)->isEnabled(), cover->currentItemIndex() != 2);
  cover->scrollToItemAtIndex(4, false);
  ui.settle();

  // Each page's reflection lies under it, as wide as it, and fades into the
  // carousel's background before the carousel ends; where pages stack, the
  // nearer one's reflection hides the farther one's (no brighter strips).
  auto checkReflections = [&](const platform::ui::Image& shot) {
    const platform::ui::Color background = cover->backgroundColor();
    auto at = [&](platform::ui::View* v, platform::ui::Point p) {
      platform::ui::Point s = v->convertPoint(p, nullptr);
      return shot.pixel(int(s.x), int(s.y));
    };
    auto near = [](platform::ui::Color a, platform::ui::Color b) {
      return std::abs(a.r - b.r) < 0.03 && std::abs(a.g - b.g) < 0.03 && std::abs(a.b - b.b) < 0.03;
    };
    const auto visible = cover->indexesForVisibleItems();
    std::optional<platform::ui::Color> whiteTop;
    // Nearest first: what a sample may not fall under.
    std::vector<int> order(visible.begin(), visible.end());
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return std::abs(a - cover->currentItemIndex()) < std::abs(b - cover->currentItemIndex());
    });
    std::vector<platform::ui::Rect> nearer;
    for (int i : order) {
      SCOPED_TRACE("item " + std::to_string(i));
      platform::ui::View* item = cover->itemViewAtIndex(i);
      auto* reflection = item->viewWithTag(3);
      ASSERT_TRUE(reflection);
      EXPECT_EQ(item->subviews().front().get(), reflection) << "behind the page's own views";
      const platform::ui::Rect own = reflection->frame();
      EXPECT_EQ(own.x(), 0);
      EXPECT_EQ(own.width(), item->bounds().width());
      EXPECT_GE(own.y(), item->bounds().maxY());
      const platform::ui::Rect inCover = reflection->convertRect(reflection->bounds(), cover);
      // A page at the strip's end may run past its side; never past its foot.
      EXPECT_GE(inCover.minY(), cover->bounds().minY());
      EXPECT_LE(inCover.maxY(), cover->bounds().maxY()) << "ends inside the carousel";
      // A column of this reflection, on screen, that no nearer page covers.
      const platform::ui::Rect page = item->convertRect(item->bounds(), cover);
      std::optional<double> column;
      const double from = std::max(inCover.minX(), cover->bounds().minX()) + 2,
                   to = std::min(inCover.maxX(), cover->bounds().maxX()) - 2;
      for (double x = from; x < to && !column; x += 1) {
        bool covered = false;
        for (const auto& r : nearer) covered = covered || (x >= r.minX() - 2 && x <= r.maxX() + 2);
        if (!covered) column = x;
      }
      nearer.push_back(platform::ui::Rect(page.x(), page.y(), page.width(), inCover.maxY() - page.y()));
      if (!column) continue;
      const double x = cover->convertPoint({*column, 0}, reflection).x;
      const platform::ui::Color top = at(reflection, {x, 1}), bottom = at(reflection, {x, own.height() - 1});
      EXPECT_TRUE(near(bottom, background)) << "the reflection's end shows, at column " << *column;
      EXPECT_FALSE(near(top, background)) << "no reflection at column " << *column;
      if (i == 0) continue;  // the page with a picture
      if (!whiteTop) whiteTop = top;
      EXPECT_TRUE(near(top, *whiteTop)) << "a brighter strip at column " << *column;
    }
  };

  // Pictures of the board with the carousel, in both orientations, on the
  // last page and on one in the middle.
  for (auto [orientation, name] : {std::pair{platform::ui::Orientation::LandscapeLeft, "carousel-landscape"},
                                   std::pair{platform::ui::Orientation::Portrait, "carousel-portrait"}}) {
    ui.rotate(orientation);
    ui.settle();
    EXPECT_EQ(cover->frame().maxY(), root->bounds().height()) << name;
    EXPECT_EQ(cover->frame().width(), root->bounds().width()) << name;
    for (int current : {4, 2}) {
      SCOPED_TRACE(std::string(name) + " on item " + std::to_string(current));
      cover->scrollToItemAtIndex(current, false);
      ui.settle();
      std::string file = std::string(name) + (current == 4 ? "" : "-middle") + ".png";
      auto png = env.root() / file;
      auto shot = ui.screenshot(png);
      ASSERT_TRUE(shot);
      keepPicture(png);
      checkReflections(*shot);
      // Side pages: stacked in landscape; in portrait each drawn whole with
      // its number, beside the next.
      const bool portrait = root->bounds().width() < root->bounds().height();
      EXPECT_EQ(cover->coverFlowSideItemsWhole(), portrait);
      std::vector<platform::ui::Rect> shown;
      for (int i : cover->indexesForVisibleItems()) {
        platform::ui::View* item = cover->itemViewAtIndex(i);
        platform::ui::Rect r = item->convertRect(item->bounds(), cover);
        if (cover->bounds().contains(r)) shown.push_back(r);
        if (portrait && cover->bounds().contains(r)) {
          auto* number = item->viewWithTag(2);
          EXPECT_TRUE(cover->bounds().contains(number->convertRect(number->bounds(), cover))) << i;
        }
      }
      EXPECT_GE(shown.size(), 3u);
      for (size_t a = 0; portrait && a < shown.size(); ++a)
        for (size_t b = a + 1; b < shown.size(); ++b)
          EXPECT_FALSE(shown[a].intersects(shown[b])) << "pages " << a << " and " << b << " overlap";
    }
  }
  cover->scrollToItemAtIndex(4, false);
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();

  // OK asks the group; the page changes on the echo, and OK is off again.
  ASSERT_EQ(cover->currentItemIndex(), 4);
  ASSERT_TRUE(ui.tap(button(350)));
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->currPage() == 4;
  }));
  EXPECT_EQ(commandsOf(*relay, "0100").back(), "navi>base>5>");
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->pageIndexLabel()->text() == "5";
  }));
  EXPECT_EQ(cover->currentItemIndex(), 4);
  EXPECT_FALSE(button(350)->isEnabled());
  // A page step while shown: the carousel follows the page on the echo.
  alice->prevPage();
  ASSERT_TRUE(pump([&] {
    ui.settle();
    return alice->currPage() == 3 && cover->currentItemIndex() == 3;
  }));
  EXPECT_FALSE(button(350)->isEnabled());

  ASSERT_TRUE(ui.tap(button(347)));
  ui.advance(0.2);
  ui.settle();
  expectShown(false);
}

// A tap on a page's picture in the pages panel goes to that page, one beside
// the middle as well as the middle one; a tap on the page on show asks for
// nothing.
TEST_F(BoardScreen, ATapOnAPagesPictureGoesToThatPage) {
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  nlohmann::json pages;
  for (int k = 1; k <= 5; ++k) pages[std::to_string(k)] = {{"command_list", ""}};
  standin.setSyncData(kGroup, {{"documents", {{"base", {{"doc_info", "5>3>base"}, {"pages", pages}}}}},
                               {"current_page", "0>base>3"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.rotate(platform::ui::Orientation::LandscapeLeft);
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  ASSERT_TRUE(pump([&] { return alice->currPage() == 2; }));
  auto* cover = alice->coverFlowDoc();
  ASSERT_TRUE(ui.tap(alice->btnCover()));
  ui.advance(1.0);
  ui.settle();
  ASSERT_EQ(cover->currentItemIndex(), 2);
  auto picture = [&](int i) -> platform::ui::View* {
    platform::ui::View* item = cover->itemViewAtIndex(i);
    return item ? item->viewWithTag(1) : nullptr;
  };
  // Beside the middle: the next page; then the middle one, moved there.
  for (int wanted : {3, 1}) {
    SCOPED_TRACE(wanted);
    if (wanted == 1) {
      // A drag of one page to the right brings page 1 to the middle.
      const platform::ui::Point mid = cover->bounds().center();
      ASSERT_TRUE(ui.pan(cover, mid, {mid.x + cover->itemWidth(), mid.y}, 10));
      ui.advance(1.0);
      ui.settle();
      ASSERT_EQ(cover->currentItemIndex(), 1);
    }
    platform::ui::View* shown = picture(wanted);
    ASSERT_NE(shown, nullptr);
    // Its outer edge: a page beside the middle lies partly behind it.
    const platform::ui::Rect r = shown->bounds();
    ASSERT_TRUE(ui.tapAt(shown->convertPoint({wanted > cover->currentItemIndex() ? r.maxX() - 25 : r.midX(), r.midY()},
                                             nullptr)));
    EXPECT_TRUE(pump([&] {
      ui.settle();
      return alice->currPage() == wanted;
    }));
  }
  alice->session().drainCommands();
  auto asked = [&] {
    auto sent = commandsOf(*relay, "0100");
    return std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("navi>", 0) == 0; });
  };
  const auto before = asked();
  ui.settle();
  ASSERT_TRUE(ui.tap(picture(cover->currentItemIndex())));
  ui.advance(0.5);
  alice->session().drainCommands();
  EXPECT_EQ(asked(), before) << "the page on show asked for again";
  EXPECT_TRUE(alice->isCoverShown());
}

// The pages panel closes as a person tries to close it, upright and on its
// side: its Hide button, Escape at once, Escape after a drag through its
// pages, and Escape after its OK went to another page. Shut, Escape leaves
// the board as it is.
TEST_F(BoardScreen, ThePagesPanelClosesByItsHideButtonAndByEscape) {
  using platform::ui::Key;
  using platform::ui::Orientation;
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  nlohmann::json pages;
  for (int k = 1; k <= 5; ++k) pages[std::to_string(k)] = {{"command_list", ""}};
  standin.setSyncData(kGroup, {{"documents", {{"base", {{"doc_info", "5>3>base"}, {"pages", pages}}}}},
                               {"current_page", "0>base>3"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  ASSERT_TRUE(pump([&] { return alice->currPage() == 2; }));
  auto* cover = alice->coverFlowDoc();
  auto button = [&](int tag) { return static_cast<platform::ui::Button*>(alice->view()->viewWithTag(tag)); };
  auto settled = [&] {
    ui.advance(1.0);
    ui.settle();
  };
  auto open = [&] {
    ASSERT_TRUE(ui.tap(alice->btnCover())) << "the Pages button is there to tap";
    settled();
    ASSERT_TRUE(alice->isCoverShown());
    ASSERT_TRUE(ui.isOnScreen(cover));
  };
  struct Way {
    const char* name;
    std::function<void()> close;
  };
  const Way ways[] = {
      {"its Hide button", [&] { EXPECT_TRUE(ui.tap(button(347))) << "Hide is there to tap"; }},
      {"Escape", [&] { EXPECT_TRUE(ui.pressKey(Key::Escape)); }},
      {"Escape after a drag through the pages",
       [&] {
         ASSERT_TRUE(ui.pan(cover, {700, 150}, {400, 150}, 8));
         settled();
         EXPECT_TRUE(ui.pressKey(Key::Escape));
       }},
      {"Escape after OK went to another page",
       [&] {
         cover->scrollToItemAtIndex((alice->currPage() + 1) % 5, false);
         settled();
         int wanted = cover->currentItemIndex();
         ASSERT_TRUE(button(350)->isEnabled());
         ASSERT_TRUE(ui.tap(button(350)));
         ASSERT_TRUE(pump([&] {
           ui.settle();
           return alice->currPage() == wanted;
         }));
         EXPECT_TRUE(ui.pressKey(Key::Escape));
       }},
  };
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    ui.settle();
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (o == Orientation::Portrait ? ", upright" : ", on its side"));
      open();
      way.close();
      settled();
      EXPECT_FALSE(alice->isCoverShown());
      EXPECT_TRUE(cover->isHidden());
      EXPECT_FALSE(alice->btnCover()->isHidden()) << "the Pages button is back";
      for (int tag = 347; tag <= 350; ++tag) EXPECT_TRUE(button(tag)->isHidden()) << tag;
    }
  }
  // Shut, Escape is nobody's: the board stays on its page, the panel shut.
  int page = alice->currPage();
  EXPECT_FALSE(ui.pressKey(Key::Escape));
  settled();
  EXPECT_FALSE(alice->isCoverShown());
  EXPECT_EQ(alice->currPage(), page);
}

// Every control of the pages panel works by a click, and a click on the
// panel never reaches the board beneath: its OK on the page on show (where
// it has nothing to do) sends nothing, draws nothing and leaves the panel
// to its Hide; its Go To Page list closes by a click outside it and by
// Escape, the panel staying open behind it, Escape then closing the panel.
TEST_F(BoardScreen, ThePagesPanelsControlsWorkByClickAndNoneReachesTheBoard) {
  using platform::ui::Key;
  using platform::ui::Orientation;
  env.setResources(std::filesystem::path(ITULVEX_SOURCE_DIR) / "resources");
  nlohmann::json pages;
  for (int k = 1; k <= 5; ++k) pages[std::to_string(k)] = {{"command_list", ""}};
  standin.setSyncData(kGroup, {{"documents", {{"base", {{"doc_info", "5>3>base"}, {"pages", pages}}}}},
                               {"current_page", "0>base>3"}});
  ASSERT_TRUE(startRelay());
  auto alice = screen("0100");
  window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(alice);
  window->makeKeyAndVisible();
  ui.settle();
  ASSERT_TRUE(ready(*alice));
  ASSERT_TRUE(pump([&] { return alice->currPage() == 2; }));
  auto button = [&](int tag) { return static_cast<platform::ui::Button*>(alice->view()->viewWithTag(tag)); };
  auto settled = [&] {
    ui.advance(1.0);
    ui.settle();
  };
  // What the board sent, but its keep-alive, which goes every few seconds
  // whatever is clicked.
  auto sent = [&] {
    alice->session().drainCommands();
    auto all = commandsOf(*relay, "0100");
    return static_cast<size_t>(std::count_if(all.begin(), all.end(),
                                             [](const std::string& c) { return c != wbcmd::keepAlive(); }));
  };
  // What was sent, for a failure's message.
  auto said = [&] {
    std::string all;
    for (const auto& c : commandsOf(*relay, "0100")) all += c + "\n";
    return all;
  };
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(o == Orientation::Portrait ? "upright" : "on its side");
    ui.rotate(o);
    ui.settle();
    ASSERT_TRUE(ui.tap(alice->btnCover()));
    settled();
    ASSERT_TRUE(alice->isCoverShown());
    // What the turn and the panel sent reaches the relay in its own time (a
    // loaded machine delays it): counted once nothing more came for a second.
    size_t before = sent();
    for (int i = 0, quiet = 0; i < 60 && quiet < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ui.settle();
      const size_t now = sent();
      quiet = now == before ? quiet + 1 : 0;
      before = now;
    }

    // OK on the page on show: the click stays on the panel.
    ASSERT_FALSE(button(350)->isEnabled());
    const platform::ui::Point ok = button(350)->convertPoint(button(350)->bounds().center(), nullptr);
    ASSERT_TRUE(ui.tapAt(ok));
    // (A drag from it, as a shaky click becomes: the board's line tool
    // would take it.)
    ASSERT_TRUE(ui.pan(alice->view(), ok, {ok.x - 80, ok.y - 200}));
    settled();
    EXPECT_EQ(sent(), before) << "a click on the panel's OK went to the board:\n" << said();
    EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 0);
    EXPECT_EQ(alice->currPage(), 2);
    EXPECT_TRUE(alice->isCoverShown());

    // Go To Page: its list closes by a click outside, then by Escape.
    for (const char* way : {"a click outside", "Escape"}) {
      SCOPED_TRACE(way);
      ASSERT_TRUE(ui.tap(button(349)));
      settled();
      ASSERT_FALSE(ui.popovers().empty()) << "Go To Page opened nothing";
      if (std::string(way) == "Escape")
        EXPECT_TRUE(ui.pressKey(Key::Escape));
      else
        EXPECT_TRUE(ui.tapOutsidePopover());
      settled();
      EXPECT_TRUE(ui.popovers().empty()) << "the list is still open";
      EXPECT_TRUE(alice->isCoverShown()) << "the panel behind it went too";
      EXPECT_EQ(sent(), before) << said();
    }
    // Escape then closes the panel itself.
    EXPECT_TRUE(ui.pressKey(Key::Escape));
    settled();
    EXPECT_FALSE(alice->isCoverShown());
    EXPECT_EQ(alice->mMainCanvas()->getTrackCount(), 0);
    EXPECT_EQ(sent(), before) << said();
  }
}
