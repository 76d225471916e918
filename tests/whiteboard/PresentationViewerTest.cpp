// The presentation viewer on a real PDF (written with cairo, read with
// poppler): where a "DL" document is looked for, page turns by tap, drag
// and the previous zone with the "GP" each announces (parsed back as the
// other party would), following the presenter's "GP" of the same meeting
// only, facing-page titles, a document that does not open, and its look.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include <cairo-pdf.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "messaging/NgnSMS.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/HandWrittenPdf.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/PlatformTestEnv.h"
#include "whiteboard/PDFExampleViewController.h"

namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

struct Sent {
  std::string uri, body, type;
};

class PresentationViewerTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    env.setResources(fs::path(ITULVEX_SOURCE_DIR) / "resources");
    env.echoLog(false);
    NgnEngine::Options options;
    options.documents = platform::paths::documents();
    NgnEngine::resetInstance(std::move(options));
    LeavesView::setAnnouncer([this](const std::string& uri, const std::string& body, const std::string& type) {
      sent.push_back({uri, body, type});
    });
  }
  void TearDown() override {
    window.reset();
    nav.reset();
    viewer.reset();
    LeavesView::setAnnouncer({});
    NgnEngine::destroyInstance();
  }
  static void writePdf(const fs::path& path, int pages) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < pages; ++i) {
      cairo_set_source_rgb(cr, 0.2 + 0.15 * i, 0.3, 0.8 - 0.1 * i);
      cairo_rectangle(cr, 20, 20, 360, 260);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, 160, 170);
      cairo_set_font_size(cr, 60);
      cairo_show_text(cr, std::to_string(i + 1).c_str());
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  static std::shared_ptr<NgnHistorySMSEvent> event(int status, const std::string& command, const std::string& value,
                                                   const std::string& meeting) {
    const char* element = command == "DL" ? "URL" : "VALUE";
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>" + command + "</CMD><" + element +
                       ">" + value + "</" + element + "><MID>" + meeting + "</MID></DF>";
    return NgnHistoryEvent::createSMSEventWithStatus(status, "bob",
                                                     NgnSMS::initWithString(body, "application/presentation+xml"));
  }
  void show(const std::string& url, Orientation o = Orientation::Portrait) {
    ui.rotate(o);
    viewer = PDFExampleViewController::initWithEvent(event(2, "DL", url, "m1"));
    nav = std::make_shared<NavigationController>(viewer);
    window = std::make_shared<Window>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    ui.settle();
  }
  LeavesView& leaves() { return *viewer->leaves(); }
  Point zone(bool next) {
    Rect b = leaves().bounds();
    return leaves().convertPoint({next ? b.size.width - 20 : 20, b.size.height / 2}, nullptr);
  }
  // The announcements, parsed as the presenter's client does.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      auto sms = NgnSMS::initWithString(s.body, s.type);
      out.push_back(s.uri + " " + sms->cmdKey() + " " + sms->cmdValue() + " " + sms->meetingId());
    }
    return out;
  }
  static fs::path media(const std::string& name) {
    return platform::paths::documents() / "Vantrelmore/root/media" / name;
  }

  platform::ui::testing::UiHarness ui;
  std::vector<Sent> sent;
  std::shared_ptr<PDFExampleViewController> viewer;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<Window> window;
};

TEST_F(PresentationViewerTest, ADocumentIsLookedForUnderTheNameItsAddressGives) {
  EXPECT_EQ(PDFExampleViewController::localNameFor("http://h/get.php?id=7&filename=deck.pdf"), "deck.pdf");
  EXPECT_EQ(PDFExampleViewController::localNameFor("http://h/get.php?filename=a.pdf&filename=b.pdf"), "b.pdf");
  EXPECT_EQ(PDFExampleViewController::localNameFor("http://h/files/deck2.pdf"), "deck2.pdf");
  std::string hashed = PDFExampleViewController::localNameFor("http://h/get.php?id=7");
  EXPECT_EQ(hashed.substr(hashed.size() - 4), ".pdf");
  EXPECT_NE(hashed.find_first_of("0123456789"), std::string::npos);
  writePdf(media("deck.pdf"), 5);
  // The presenter's client may or may not escape the query's "&".
  for (const char* url : {"http://127.0.0.1:1/get.php?id=7&filename=deck.pdf",
                          "http://127.0.0.1:1/get.php?id=7&amp;filename=deck.pdf"}) {
    SCOPED_TRACE(url);
    show(url);
    EXPECT_EQ(viewer->mediaUrl(), "http://127.0.0.1:1/get.php?id=7&filename=deck.pdf");
    EXPECT_EQ(viewer->localMediaUrl(), media("deck.pdf").string());
    EXPECT_EQ(leaves().numberOfPages(), 5u);
    EXPECT_EQ(viewer->title(), "Page 1 of 5");
  }
}

// A link's name never leads out of the media folder: a "filename=" with
// separators or dots is cut to its last part, one without a usable name
// falls back to the link's hash.
TEST_F(PresentationViewerTest, ANameFromALinkStaysInTheMediaFolder) {
  const struct {
    const char* url;
    const char* name;  // nullptr: the hashed name
  } cases[] = {
      {"http://h/get.php?filename=../../x", "x"},
      {"http://h/get.php?filename=..\\..\\secret.pdf", "secret.pdf"},
      {"http://h/get.php?filename=/etc/passwd", "passwd"},
      {"http://h/get.php?filename=..", nullptr},
      {"http://h/get.php?filename=", nullptr},
      {"http://h/get.php?filename=a%2F..%2Fb.pdf", "a%2F..%2Fb.pdf"},
      {"http://h/files/..", nullptr},
  };
  const auto folder = (platform::paths::documents() / "Vantrelmore/root/media").lexically_normal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string name = PDFExampleViewController::localNameFor(c.url);
    if (c.name) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
      EXPECT_EQ(name.find_first_of("/\\"), std::string::npos);
    }
    EXPECT_NE(name, "..");
    EXPECT_EQ((folder / name).lexically_normal().parent_path(), folder);
  }
  // The viewer opened on such a link looks inside the folder, and finds there
  // the file the last part names.
  writePdf(media("x"), 2);
  show("http://127.0.0.1:1/get.php?id=7&filename=../../x");
  EXPECT_EQ(viewer->localMediaUrl(), media("x").string());
  EXPECT_EQ(leaves().numberOfPages(), 2u);
}

// A document not kept locally is fetched off the main thread: the viewer
// opens at once on a server that never answers, and one that answers shows
// its pages once they have come.
TEST_F(PresentationViewerTest, ADocumentFromTheNetworkIsFetchedOffTheMainThread) {
  testsupport::TcpTrap silent;
  ASSERT_TRUE(silent.ok());
  // A fetch on the main thread would hold it for the 2 s the silent server
  // is waited for; a sanitized build on a busy machine takes a few hundred
  // milliseconds to show the screen itself.
  NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(2), std::chrono::seconds(2));
  struct Restore {
    ~Restore() { NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(15), std::chrono::seconds(30)); }
  } restore;
  auto opened = std::chrono::steady_clock::now();
  show("http://" + silent.hostPort() + "/deck7.pdf");
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(1));
  EXPECT_TRUE(viewer->isFetching());
  EXPECT_EQ(leaves().numberOfPages(), 0u);

  writePdf(media("served.pdf"), 3);
  std::ifstream in(media("served.pdf"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(media("served.pdf"));
  testsupport::LocalHttpServer server;
  server.server().Get("/deck8.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/pdf");
  });
  ASSERT_TRUE(server.start());
  show(server.url("/deck8.pdf"));
  ASSERT_TRUE(env.runUntil([&] { return !viewer->isFetching(); }));
  ui.settle();
  EXPECT_EQ(leaves().numberOfPages(), 3u);
  EXPECT_EQ(viewer->title(), "Page 1 of 3");
}

TEST_F(PresentationViewerTest, EveryTurnIsAnnouncedWithThePageItEndsOn) {
  writePdf(media("deck.pdf"), 5);
  show("http://h/deck.pdf");
  ASSERT_EQ(leaves().mode(), 0);
  const std::string to = "sip:bob";
  // A turn ends once its pages are drawn, on threads of their own: under load
  // that can take longer than the turn's animation.
  auto turnEnds = [&](size_t announcements) {
    ui.advance(0.3);
    for (int i = 0; i < 500 && sent.size() < announcements; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.advance(0.05);
    }
  };
  // A tap in the next-page zone turns forward.
  ASSERT_TRUE(ui.tapAt(zone(true)));
  EXPECT_TRUE(leaves().isInteractionLocked());
  EXPECT_TRUE(sent.empty());
  turnEnds(1);
  EXPECT_EQ(leaves().currentPageIndex(), 1u);
  EXPECT_EQ(viewer->title(), "Page 2 of 5");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "application/presentation+xml");
  EXPECT_EQ(announced()[0].substr(announced()[0].find(' ') + 1), "GP 2 m1");
  EXPECT_EQ(announced()[0].rfind(to, 0), 0u);
  // A drag let go with the leaf past the middle falls back, and says so.
  Point start = zone(true);
  ASSERT_TRUE(ui.pan(viewer->view(), viewer->view()->convertPoint(start, nullptr), {start.x - 200, start.y}));
  turnEnds(2);
  EXPECT_EQ(leaves().currentPageIndex(), 1u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(announced()[1].find("GP 2 m1"), std::string::npos);
  // A tap in the previous-page zone goes back one page.
  ASSERT_TRUE(ui.tapAt(zone(false)));
  turnEnds(3);
  EXPECT_EQ(leaves().currentPageIndex(), 0u);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(announced()[2].find("GP 1 m1"), std::string::npos);
}

TEST_F(PresentationViewerTest, ThePresentersPageIsFollowedOnlyForThisMeetingAndNotAnswered) {
  writePdf(media("deck.pdf"), 5);
  show("http://h/deck.pdf");
  struct Case {
    int status;
    const char* command;
    const char* meeting;
    unsigned index;
  } cases[] = {
      {2, "GP", "m1", 2},  // followed
      {2, "GP", "m2", 2},  // another meeting
      {1, "GP", "m1", 2},  // our own, outgoing
      {2, "gp", "m1", 2},  // case does not matter: "3" again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.meeting);
    viewer->setEvent(event(c.status, c.command, c.index == 2 && std::string(c.meeting) == "m1" ? "3" : "5", c.meeting));
    ui.settle();
    EXPECT_EQ(leaves().currentPageIndex(), c.index);
    EXPECT_EQ(viewer->title(), "Page 3 of 5");
  }
  EXPECT_TRUE(sent.empty());
  // A later "DL" takes the party and meeting; the document stays.
  viewer->setEvent(event(2, "DL", "http://h/other.pdf", "m9"));
  EXPECT_EQ(viewer->getMeetingId(), "m9");
  EXPECT_EQ(leaves().numberOfPages(), 5u);
}

// The presenter's side: a document of the list opened here says nothing
// until it is presented; Present sends the document (its address in the
// URL element, where a receiver reads a "DL" value) and the page on show,
// and every turn after that goes to the party presented to.
TEST_F(PresentationViewerTest, ADocumentOpenedHereIsAnnouncedOnlyOncePresented) {
  writePdf(media("deck.pdf"), 3);
  ui.rotate(Orientation::Portrait);
  viewer = PDFExampleViewController::initWithDocument("http://h/files/deck.pdf?v=1&k=2");
  nav = std::make_shared<NavigationController>(viewer);
  window = std::make_shared<Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui.settle();
  ASSERT_EQ(leaves().numberOfPages(), 3u);
  // A turn ends once its pages are drawn, on threads of their own.
  auto turn = [&](unsigned page, size_t announcements) {
    ASSERT_TRUE(ui.tapAt(zone(true)));
    ui.advance(0.3);
    for (int i = 0; i < 500 && (sent.size() < announcements || leaves().currentPageIndex() != page); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.advance(0.05);
    }
  };
  turn(1, 0);
  EXPECT_EQ(leaves().currentPageIndex(), 1u);
  EXPECT_TRUE(sent.empty()) << "nobody to tell yet";

  viewer->present("0102", "call-7");
  ASSERT_EQ(sent.size(), 2u);
  auto document = NgnSMS::initWithString(sent[0].body, sent[0].type);
  EXPECT_EQ(document->cmdKey(), "DL");
  EXPECT_EQ(document->cmdValue(), "http://h/files/deck.pdf?v=1&k=2") << sent[0].body;
  EXPECT_EQ(document->meetingId(), "call-7");
  EXPECT_EQ(sent[0].type, "application/presentation+xml");
  EXPECT_EQ(sent[0].uri, viewer->getRemotePartyUri());
  EXPECT_NE(sent[0].uri.find("0102"), std::string::npos);
  EXPECT_EQ(announced()[1].substr(announced()[1].find(' ') + 1), "GP 2 call-7") << "the page on show";
  turn(2, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(announced()[2].substr(announced()[2].find(' ') + 1), "GP 3 call-7");
}

// On a desktop: a wheel notch turns a page, the keys turn them as a reader
// expects (the pages have the keys once shown), and each turn is announced
// as a tap's is, also one asked for while the last was still under way.
TEST_F(PresentationViewerTest, TheWheelAndTheKeysTurnPagesAndEachTurnIsAnnounced) {
  writePdf(media("deck.pdf"), 5);
  show("http://h/deck.pdf");
  ASSERT_EQ(leaves().mode(), 0);
  // Until `announcements` are sent (pages draw on threads of their own).
  auto turnEnds = [&](size_t announcements) {
    ui.advance(0.3);
    for (int i = 0; i < 500 && sent.size() < announcements; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.advance(0.05);
    }
  };
  auto pages = [&](size_t from) {
    std::vector<std::string> out;
    auto all = announced();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find(' ') + 1));
    return out;
  };
  Point middle = leaves().bounds().center();
  ASSERT_TRUE(ui.turnWheel(&leaves(), middle, 1));
  turnEnds(1);
  EXPECT_EQ(leaves().currentPageIndex(), 1u);
  EXPECT_EQ(viewer->title(), "Page 2 of 5");
  EXPECT_EQ(pages(0), (std::vector<std::string>{"GP 2 m1"}));
  // Two notches at once: two pages, each said; then one back.
  ASSERT_TRUE(ui.turnWheel(&leaves(), middle, 2));
  turnEnds(3);
  EXPECT_EQ(leaves().currentPageIndex(), 3u);
  ASSERT_TRUE(ui.turnWheel(&leaves(), middle, -1));
  turnEnds(4);
  EXPECT_EQ(leaves().currentPageIndex(), 2u);
  EXPECT_EQ(pages(1), (std::vector<std::string>{"GP 3 m1", "GP 4 m1", "GP 3 m1"}));
  // Past the last page the wheel moves nothing.
  ASSERT_TRUE(ui.turnWheel(&leaves(), middle, 2));
  turnEnds(6);
  EXPECT_FALSE(ui.turnWheel(&leaves(), middle, 1));
  ui.advance(0.5);
  EXPECT_EQ(leaves().currentPageIndex(), 4u);
  EXPECT_EQ(sent.size(), 6u);

  const struct {
    Key key;
    unsigned index;  // where the page rests after it
  } keys[] = {{Key::Home, 0},     {Key::Right, 1}, {Key::Down, 2}, {Key::PageDown, 3}, {Key::Space, 4},
              {Key::Space, 4},    {Key::Left, 3},  {Key::Up, 2},   {Key::PageUp, 1},   {Key::End, 4},
              {Key::PageUp, 3}, {Key::Home, 0},  {Key::Up, 0}};
  for (const auto& k : keys) {
    SCOPED_TRACE(int(k.key));
    const unsigned before = leaves().currentPageIndex();
    const size_t said = sent.size();
    EXPECT_TRUE(ui.pressKey(k.key));
    const bool moves = k.index != before;
    turnEnds(said + (moves ? 1 : 0));
    EXPECT_EQ(leaves().currentPageIndex(), k.index);
    EXPECT_EQ(viewer->title(), "Page " + std::to_string(k.index + 1) + " of 5");
    ASSERT_EQ(sent.size(), said + (moves ? 1 : 0));
    if (moves) {
      EXPECT_EQ(pages(said)[0], "GP " + std::to_string(k.index + 1) + " m1");
    }
  }
  // Keys pressed faster than a turn lasts: every one turns a page.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ui.pressKey(Key::Right));
  const size_t said = sent.size();
  turnEnds(said + 1);
  EXPECT_EQ(leaves().currentPageIndex(), 3u);
  EXPECT_EQ(pages(said - 2), (std::vector<std::string>{"GP 2 m1", "GP 3 m1", "GP 4 m1"}));
}

// Facing pages announce the first page they show, so a member showing one
// page sees that page and not the one beside it; a member showing facing
// pages goes to the pair that holds it, titled so.
TEST_F(PresentationViewerTest, FacingPagesAnnounceTheirFirstPageAndFollowAsAPair) {
  writePdf(media("deck.pdf"), 5);
  show("http://h/deck.pdf", Orientation::LandscapeLeft);
  ASSERT_EQ(leaves().mode(), 1);
  auto turnEnds = [&](size_t announcements) {
    ui.advance(0.3);
    for (int i = 0; i < 500 && sent.size() < announcements; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.advance(0.05);
    }
  };
  ASSERT_TRUE(ui.tapAt(zone(true)));
  turnEnds(1);
  EXPECT_EQ(viewer->title(), "Pages 2-3 of 5");
  ASSERT_TRUE(ui.pressKey(Key::Right));
  turnEnds(2);
  EXPECT_EQ(viewer->title(), "Pages 4-5 of 5");
  ASSERT_TRUE(ui.pressKey(Key::Home));
  turnEnds(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(announced()[0].find(" GP 2 m1"), std::string::npos) << announced()[0];
  EXPECT_NE(announced()[1].find(" GP 4 m1"), std::string::npos) << announced()[1];
  EXPECT_NE(announced()[2].find(" GP 1 m1"), std::string::npos) << announced()[2];

  // Followed: facing pages show the pair holding the page, one page that one.
  const struct {
    Orientation o;
    const char* value;
    unsigned index;
    const char* title;
  } cases[] = {
      {Orientation::LandscapeLeft, "2", 2, "Pages 2-3 of 5"},
      {Orientation::LandscapeLeft, "5", 4, "Pages 4-5 of 5"},
      {Orientation::LandscapeLeft, "1", 0, "Page 1 of 5"},
      {Orientation::Portrait, "2", 1, "Page 2 of 5"},
      {Orientation::Portrait, "4", 3, "Page 4 of 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.o == Orientation::Portrait ? " upright" : " on its side"));
    ui.rotate(c.o);
    ui.settle();
    viewer->setEvent(event(2, "GP", c.value, "m1"));
    ui.settle();
    EXPECT_EQ(leaves().currentPageIndex(), c.index);
    EXPECT_EQ(viewer->title(), c.title);
  }
  EXPECT_EQ(sent.size(), 3u) << "following says nothing";
}

// A deck with an odd count of pages ends on a pair whose last page is on
// the right: a turn forward from that pair, a click on that page, the wheel
// or End say that page once, so a member showing one page is taken to it.
TEST_F(PresentationViewerTest, FacingPagesTakeTheOthersToTheLastPageOfAnOddDeck) {
  writePdf(media("deck.pdf"), 3);
  show("http://h/deck.pdf", Orientation::LandscapeLeft);
  ASSERT_EQ(leaves().mode(), 1);
  auto turnEnds = [&](size_t announcements) {
    ui.advance(0.3);
    for (int i = 0; i < 500 && sent.size() < announcements; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.advance(0.05);
    }
  };
  auto pages = [&] {
    std::vector<std::string> out;
    for (const auto& a : announced()) out.push_back(a.substr(a.find(" GP ") + 1));
    return out;
  };
  const Point middle = leaves().bounds().center();
  const std::vector<std::pair<const char*, std::function<bool()>>> ways = {
      {"Right", [&] { return ui.pressKey(Key::Right); }},
      {"a click on the right page", [&] { return ui.tapAt(zone(true)); }},
      {"the wheel", [&] { return ui.turnWheel(&leaves(), middle, 1); }},
      {"End", [&] { return ui.pressKey(Key::End); }},
  };
  for (const auto& [name, way] : ways) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ui.pressKey(Key::Home));
    turnEnds(sent.size());
    sent.clear();
    ASSERT_TRUE(ui.pressKey(Key::Right));
    turnEnds(1);
    ASSERT_EQ(viewer->title(), "Pages 2-3 of 3");
    EXPECT_TRUE(way());
    turnEnds(2);
    way();  // once is enough: nothing more is said
    ui.advance(0.5);
    ui.settle();
    EXPECT_EQ(viewer->title(), "Pages 2-3 of 3");
    const std::vector<std::string> said = pages();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "GP 3 m1");
    EXPECT_EQ(std::count(said.begin(), said.end(), std::string("GP 3 m1")), 1);
    // Back from there: the pair's first page again, then page 1.
    ASSERT_TRUE(ui.pressKey(Key::Left));
    turnEnds(3);
    EXPECT_EQ(viewer->title(), "Pages 2-3 of 3");
    ASSERT_EQ(pages().size(), 3u);
    EXPECT_EQ(pages().back(), "GP 2 m1");
    ASSERT_TRUE(ui.pressKey(Key::Left));
    turnEnds(4);
    EXPECT_EQ(viewer->title(), "Page 1 of 3");
    EXPECT_EQ(pages().back(), "GP 1 m1");
  }
}

TEST_F(PresentationViewerTest, FacingPagesReadAsPairsAndStartEven) {
  writePdf(media("deck.pdf"), 5);
  show("http://h/deck.pdf", Orientation::LandscapeLeft);
  ASSERT_EQ(leaves().mode(), 1);
  struct Case {
    unsigned n;
    const char* title;
  } cases[] = {{1, "Page 1 of 5"}, {3, "Pages 2-3 of 5"}, {6, "Page 5 of 5"}};
  for (const auto& c : cases) {
    viewer->displayPageNumber(c.n);
    EXPECT_EQ(viewer->title(), c.title);
  }
  leaves().setCurrentPageIndex(3);
  EXPECT_EQ(leaves().currentPageIndex(), 4u);
  EXPECT_FALSE(leaves().hasNextPage());
  leaves().setCurrentPageIndex(2);
  viewer->displayPageNumber(3);
  ui.settle();
  auto path = env.root() / "viewer.png";
  ASSERT_TRUE(ui.screenshot(path));
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    fs::copy_file(path, fs::path(keep) / "presentation-landscape.png", fs::copy_options::overwrite_existing);
  ui.rotate(Orientation::Portrait);
  ui.settle();
  EXPECT_EQ(leaves().mode(), 0);
  ASSERT_TRUE(ui.screenshot(path));
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    fs::copy_file(path, fs::path(keep) / "presentation-portrait.png", fs::copy_options::overwrite_existing);
}

// Shown over a screen whose parent tells it of no turn of the window (as a
// call's page, held by its conference page), the viewer follows the turn
// all the same: facing pages on its side, one page upright, titled so.
TEST_F(PresentationViewerTest, AViewerThatHearsOfNoTurnFollowsItsWindow) {
  writePdf(media("deck.pdf"), 5);
  ui.rotate(Orientation::Portrait);
  auto holder = std::make_shared<platform::ui::ViewController>("Holder");
  auto page = std::make_shared<platform::ui::ViewController>("Page");
  holder->view()->addSubview(page->viewPtr());  // its view only: no child
  window = std::make_shared<Window>();
  window->setRootViewController(holder);
  window->makeKeyAndVisible();
  ui.settle();
  viewer = PDFExampleViewController::initWithEvent(event(2, "DL", "http://h/deck.pdf", "m1"));
  nav = std::make_shared<NavigationController>(viewer);
  page->presentViewController(nav, false);
  ui.settle();
  leaves().setCurrentPageIndex(2);
  viewer->displayPageNumber(3);
  ASSERT_EQ(leaves().mode(), 0);
  ui.rotate(Orientation::LandscapeLeft);
  ui.settle();
  EXPECT_EQ(leaves().mode(), 1);
  EXPECT_EQ(viewer->title(), "Pages 2-3 of 5");
  ui.rotate(Orientation::Portrait);
  ui.settle();
  EXPECT_EQ(leaves().mode(), 0);
  EXPECT_EQ(viewer->title(), "Page 3 of 5");
}

// As a person meets it in a call: the documents' screen presented from the
// call's page, the viewer over it (both with their animation); opened on its
// side the viewer shows facing pages and one page once upright, opened
// upright one page and facing pages once on its side.
TEST_F(PresentationViewerTest, AViewerOpenedEitherWayFollowsEachTurn) {
  writePdf(media("deck.pdf"), 3);
  for (Orientation opened : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    SCOPED_TRACE(opened == Orientation::Portrait ? "opened upright" : "opened on its side");
    ui.rotate(opened);
    ui.settle();
    auto holder = std::make_shared<platform::ui::ViewController>("Holder");
    auto page = std::make_shared<platform::ui::ViewController>("Page");
    holder->view()->addSubview(page->viewPtr());
    window = std::make_shared<Window>(Screen::bounds());
    window->setRootViewController(holder);
    window->makeKeyAndVisible();
    ui.settle();
    auto documents = std::make_shared<platform::ui::ViewController>("Documents");
    page->presentViewController(documents, true);
    ui.advance(0.5);
    viewer = PDFExampleViewController::initWithDocument("http://h/deck.pdf");
    nav = std::make_shared<NavigationController>(viewer);
    documents->presentViewController(nav, true);
    ui.advance(0.5);
    ASSERT_TRUE(ui.turnWheel(&leaves(), leaves().bounds().center(), 1));
    ui.advance(0.5);
    bool side = opened != Orientation::Portrait;
    EXPECT_EQ(viewer->title(), side ? "Pages 2-3 of 3" : "Page 2 of 3");
    for (int turn = 0; turn < 3; ++turn) {
      SCOPED_TRACE(turn);
      EXPECT_EQ(leaves().mode(), side ? 1 : 0);
      EXPECT_EQ(viewer->title().rfind("Pages ", 0) == 0, side) << viewer->title();
      EXPECT_EQ(leaves().bounds().size.width, window->bounds().size.width);
      EXPECT_EQ(leaves().bounds().size.width > leaves().bounds().size.height, side);
      side = !side;
      ui.rotate(side ? Orientation::LandscapeLeft : Orientation::Portrait);
      ui.settle();
    }
    documents->dismissViewController(false);
    window.reset();
    ui.settle();
  }
}

// Turning the window there and back keeps the page a member was on,
// whether the presenter's message brought him there or his own key, and
// says nothing to the others: facing pages hold it with its neighbour,
// one page comes back to it, not to the neighbour.
TEST_F(PresentationViewerTest, TurningTheWindowTwiceKeepsThePageAndSaysNothing) {
  writePdf(media("deck.pdf"), 3);
  const struct {
    const char* how;
    Orientation from, to;
    int followed;  // the presenter's page, or 0 when the member turns himself
    int keys;      // presses of Right before the turns
    const char* there;
    const char* back;
  } cases[] = {
      {"a follower upright on 2", Orientation::Portrait, Orientation::LandscapeLeft, 2, 0, "Pages 2-3 of 3",
       "Page 2 of 3"},
      {"a follower upright on 3", Orientation::Portrait, Orientation::LandscapeLeft, 3, 0, "Pages 2-3 of 3",
       "Page 3 of 3"},
      {"a follower on its side on 2", Orientation::LandscapeLeft, Orientation::Portrait, 2, 0, "Page 2 of 3",
       "Pages 2-3 of 3"},
      {"the presenter upright on 2", Orientation::Portrait, Orientation::LandscapeLeft, 0, 1, "Pages 2-3 of 3",
       "Page 2 of 3"},
      {"the presenter on its side on 2-3", Orientation::LandscapeLeft, Orientation::Portrait, 0, 1,
       "Page 2 of 3", "Pages 2-3 of 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    sent.clear();
    show("http://h/deck.pdf", c.from);
    if (c.followed) viewer->setEvent(event(2, "GP", std::to_string(c.followed), "m1"));
    for (int i = 0; i < c.keys; ++i) ASSERT_TRUE(ui.pressKey(Key::Right));
    ui.advance(0.5);
    const std::string before = viewer->title();
    const unsigned page = leaves().firstShownPage();
    const size_t said = sent.size();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ui.rotate(c.to);
      ui.advance(0.5);
      EXPECT_EQ(viewer->title(), c.there);
      ui.rotate(c.from);
      ui.advance(0.5);
      EXPECT_EQ(viewer->title(), before);
      EXPECT_EQ(viewer->title(), c.back);
      EXPECT_EQ(leaves().firstShownPage(), page);
    }
    EXPECT_EQ(sent.size(), said) << "a turn of the window is no page change";
    // The next page turn goes on from the page kept.
    if (!c.followed) {
      ASSERT_TRUE(ui.pressKey(Key::Left));
      ui.advance(0.5);
      ASSERT_EQ(sent.size(), said + 1);
      EXPECT_NE(announced().back().find(" GP 1 m1"), std::string::npos) << announced().back();
    }
    window.reset();
    nav.reset();
    viewer.reset();
    ui.settle();
  }
}

using testsupport::pdfOf;

// A one-page PDF whose page claims `mediaBox`.
std::string onePagePdf(const std::string& mediaBox) {
  const std::string content = "0 0 1 rg 0 0 10 10 re f";
  return pdfOf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
}

// A three-page deck whose second page paints itself black, then draws a
// picture of 56 million pixels (its data cut short: only its dictionary is
// read before drawing).
std::string deckWithHugePicture() {
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  auto page = [](int contents, const std::string& resources) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] " + resources + " /Contents " +
           std::to_string(contents) + " 0 R >>";
  };
  return pdfOf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      page(6, ""),
      page(7, "/Resources << /XObject << /Im 8 0 R >> >>"),
      page(6, ""),
      stream("", "0.2 0.3 0.8 rg 20 20 360 260 re f"),
      stream("", "0 0 0 rg 0 0 400 300 re f q 400 0 0 300 0 0 cm /Im Do Q"),
      stream("/Type /XObject /Subtype /Image /Width 8000 /Height 7000 /ColorSpace /DeviceGray /BitsPerComponent 1",
             std::string(16, '\0')),
  });
}

// A page is fitted whole into the box it is drawn in; a page thinner than a
// point would need an absurd (or infinite) scale, and is left blank instead.
TEST_F(PresentationViewerTest, PagesAreFittedIntoTheirBoxOrLeftBlankWhenDegenerate) {
  const struct {
    const char* mediaBox;
    bool drawn;
  } cases[] = {
      {"[0 0 400 300]", true},
      {"[0 0 0.001 0.001]", false},  // a scale of 150000
      {"[0 0 0.5 300]", false},
      {"[0 0 400 0]", false},
  };
  fs::create_directories(media(""));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mediaBox);
    const std::string name = "odd-" + std::to_string(++n) + ".pdf";
    std::ofstream(media(name), std::ios::binary) << onePagePdf(c.mediaBox);
    show("http://h/" + name);
    ASSERT_EQ(leaves().numberOfPages(), 1u);
    // A 300 x 150 box: a 4:3 page takes 200 x 150 of it, centred.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 150);
    cairo_t* cr = cairo_create(surface);
    viewer->renderPageAtIndex(0, cr, {300, 150});
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto alpha = [&](int x, int y) { return int(px[y * stride + x * 4 + 3]); };
    EXPECT_EQ(alpha(150, 75), c.drawn ? 255 : 0) << "the page's middle";
    EXPECT_EQ(alpha(150, 1), c.drawn ? 255 : 0) << "the page's top edge";
    EXPECT_EQ(alpha(20, 75), 0) << "left of the page";
    EXPECT_EQ(alpha(280, 75), 0) << "right of the page";
    cairo_surface_destroy(surface);
    // Nothing to draw is no reason to stop turning pages.
    EXPECT_EQ(viewer->title(), "Page 1 of 1");
  }
}

TEST_F(PresentationViewerTest, APageWithTooLargePicturesShowsWhiteWithItsNumber) {
  fs::create_directories(media(""));
  std::ofstream(media("huge.pdf"), std::ios::binary) << deckWithHugePicture();
  show("http://h/huge.pdf");
  ASSERT_EQ(leaves().numberOfPages(), 3u);
  // Each page as the viewer draws it: the second one white, the others drawn.
  for (unsigned index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 150);
    cairo_t* cr = cairo_create(surface);
    viewer->renderPageAtIndex(index, cr, {200, 150});
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* px = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* middle = px + 75 * stride + 100 * 4;  // BGRA
    if (index == 1) {
      EXPECT_EQ(middle[0], 255);
      EXPECT_EQ(middle[1], 255);
      EXPECT_EQ(middle[2], 255);
      EXPECT_EQ(middle[3], 255) << "a page, not nothing";
    } else {
      EXPECT_GT(middle[0], 150) << "the blue band";
      EXPECT_LT(middle[2], 100);
    }
    cairo_surface_destroy(surface);
  }
  leaves().setCurrentPageIndex(1);
  viewer->displayPageNumber(2);
  ui.settle();
  EXPECT_EQ(viewer->title(), "Page 2 of 3");
  auto path = env.root() / "viewer.png";
  ASSERT_TRUE(ui.screenshot(path));
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    fs::copy_file(path, fs::path(keep) / "presentation-huge-portrait.png", fs::copy_options::overwrite_existing);
  ui.rotate(Orientation::LandscapeLeft);
  ui.settle();
  viewer->displayPageNumber(leaves().currentPageIndex() + 1);
  ui.settle();
  ASSERT_TRUE(ui.screenshot(path));
  if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
    fs::copy_file(path, fs::path(keep) / "presentation-huge-landscape.png", fs::copy_options::overwrite_existing);
}

// Six plain pages that note the thread of every call: the view is asked
// for its pages on the main thread only; renders may come from the pool.
struct ThreadNotingPages : LeavesViewDataSource {
  std::atomic<int> countsOffMain{0}, rendersOffMain{0}, renders{0};
  unsigned numberOfPagesInLeavesView(LeavesView&) override {
    countsOffMain += !platform::dispatch::isMainThread();
    return 6;
  }
  void renderPageAtIndex(unsigned, cairo_t* cr, Size) override {
    ++renders;
    rendersOffMain += !platform::dispatch::isMainThread();
    cairo_paint(cr);
  }
  std::string getRemoteParty() override { return "bob"; }
  std::string getRemotePartyUri() override { return "sip:bob@h"; }
  std::string getMeetingId() override { return "m1"; }
};

// The page behind the current one is drawn on the pool into a picture of
// its own, which the cache keeps once it is back on the main thread; one
// that comes back after a flush, or to a view that is gone, is dropped.
TEST_F(PresentationViewerTest, PagesDrawnInTheBackgroundAreKeptOnTheMainThreadOnly) {
  ThreadNotingPages pages;
  auto view = make<LeavesView>(Rect(0, 0, 400, 300));
  view->setMode(0);
  view->setDataSource(&pages);
  view->setBackgroundRendering(true);
  view->reloadData();
  view->setCurrentPageIndex(3);  // 3 and 4 drawn now, 1 kept, 2 on the pool
  const size_t shown = view->cache().size();
  platform::dispatch::drainGlobal();
  EXPECT_EQ(pages.rendersOffMain.load(), 1);
  EXPECT_EQ(view->cache().size(), shown) << "kept before the main thread had it";
  env.runUntilIdle();
  EXPECT_EQ(view->cache().size(), shown + 1);
  const int renders = pages.renders;
  EXPECT_TRUE(view->cache().cachedImageForPageIndex(2, *view));
  EXPECT_EQ(pages.renders.load(), renders) << "the background picture was not the one kept";

  view->setCurrentPageIndex(1);  // 0 on the pool, then the cache flushed
  platform::dispatch::drainGlobal();
  view->cache().flush();
  env.runUntilIdle();
  EXPECT_EQ(view->cache().size(), 0u);

  view->setCurrentPageIndex(3);  // flushed: 2 on the pool again, for a view about to go
  platform::dispatch::drainGlobal();
  view.reset();
  env.runUntilIdle();
  EXPECT_EQ(pages.rendersOffMain.load(), 3);
  EXPECT_EQ(pages.countsOffMain.load(), 0);
}

TEST_F(PresentationViewerTest, ADocumentThatDoesNotOpenShowsAndSendsNothing) {
  fs::create_directories(media(""));
  std::ofstream(media("broken.pdf")) << "not a pdf";
  show("http://h/broken.pdf");
  EXPECT_EQ(leaves().numberOfPages(), 0u);
  EXPECT_EQ(viewer->title(), "Page 1 of 0");
  ASSERT_TRUE(ui.tapAt(zone(true)));
  ui.advance(0.5);
  EXPECT_EQ(leaves().currentPageIndex(), 0u);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
