// The whiteboard and document screens as a person reaches them from the main
// window: the board from a chat's invitation (its gestures), the
// presentation viewer from a shared PDF, and the mobile office page and the
// office samples from the document list a document invitation opens.
#include <gtest/gtest.h>

#include <cairo-pdf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/services/impl/NgnNotificationCenter.h"
#include "engine/sip/NgnSipEventArgs.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/NgnSMS.h"
#include "platform/Paths.h"
#include "platform/ui/ScrollView.h"
#include "tools/document-standin/DocumentStandin.h"
#include "whiteboard/DocumentService.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/DocumentScreens.h"
#include "whiteboard/LeavesView.h"
#include "whiteboard/PDFExampleViewController.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;

constexpr char kBob[] = "0922";
constexpr char kProlog[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

class BoardAndDocumentsReachTest : public chattest::ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    // The viewer's page turns go nowhere.
    LeavesView::setAnnouncer([](const std::string&, const std::string&, const std::string&) {});
  }
  void TearDown() override {
    LeavesView::setAnnouncer({});
    ChatTest::TearDown();
  }

  // A message from `party` as the SIP bridge posts it.
  void deliver(const std::string& body, const std::string& contentType, const std::string& party = kBob) {
    auto args = std::make_shared<NgnMessagingEventArgs>(1, MESSAGING_EVENT_INCOMING, "Incoming Request.", body);
    args->putExtraWithKey("contentType", contentType);
    args->putExtraWithKey("username", party);
    args->putExtraWithKey("from", party);
    NgnNotificationCenter::postNotificationOnMainThreadWithName(kNgnMessagingEventArgs_Name, args);
    ui_.advance(1.0);
  }

  static std::string presentation(const std::string& command, const std::string& value, const std::string& meeting) {
    const char* element = command == "DL" ? "URL" : "VALUE";
    return std::string(kProlog) + "<DF><CMD>" + command + "</CMD><" + element + ">" + value + "</" + element +
           "><MID>" + meeting + "</MID></DF>";
  }

  // The document service lists one four-page deck in group "g2", whose
  // file is already in the media folder.
  static bool serveOneDeck(standin::DocumentStandin& server) {
    if (!server.start()) return false;
    documentservice::setServer(server.address());
    writePdf(platform::paths::documents() / "Vantrelmore/root/media/deck.pdf", 4);
    server.setList("g2", R"({"documents":[{"Name":"deck.pdf","ViewURL":"http://127.0.0.1:9/files/deck.pdf"}]})");
    return true;
  }
  static void writePdf(const fs::path& path, int pages) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(s);
    for (int i = 0; i < pages; ++i) {
      cairo_set_source_rgb(cr, 0.2 + 0.15 * i, 0.3, 0.8 - 0.1 * i);
      cairo_rectangle(cr, 20, 20, 360, 260);
      cairo_fill(cr);
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // The screen in both orientations, kept under `name`.
  void pictures(const std::string& name) {
    for (auto [o, suffix] :
         {std::pair{ui::Orientation::LandscapeLeft, "landscape"}, std::pair{ui::Orientation::Portrait, "portrait"}}) {
      ui_.rotate(o);
      ui_.advance(1.0);
      const auto png = env_.root() / (name + "-" + suffix + ".png");
      ASSERT_TRUE(ui_.screenshot(png));
      if (const char* dir = std::getenv("ITULVEX_UI_PICTURES"))
        fs::copy_file(png, fs::path(dir) / png.filename(), fs::copy_options::overwrite_existing);
    }
  }

  // The board a chat's whiteboard invitation opens: the Chats tab, the row,
  // then the invitation's disclosure button.
  WhiteBoardViewController* boardFromChat() {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(
        HistoryEventStatus_Incoming, kBob,
        NgnSMS::initWithString("<?xml version=\"1.0\"?><conference value=\"127.0.0.1,9,grp7,pw\" />"));
    e->setSeen(true);
    EXPECT_TRUE(history_->addEvent(e));
    EXPECT_TRUE(ui_.selectTab(shell_->tabBarController().get(), 0));
    ui_.settle();
    auto& list = *shell_->messagesViewController();
    EXPECT_TRUE(ui_.tapRow(list.tableView, {0, 0}));
    ui_.advance(1.0);
    auto& chat = *shell_->chatViewController();
    auto page = chat.showListLoadMore();
    auto* bubble = page.empty() ? nullptr : dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, 0}));
    auto* disclosure = bubble ? dynamic_cast<ui::Button*>(bubble->accessoryView().get()) : nullptr;
    EXPECT_NE(disclosure, nullptr);
    if (!disclosure || !ui_.tap(disclosure)) return nullptr;
    ui_.advance(1.0);
    return dynamic_cast<WhiteBoardViewController*>(chat.navigationController()->topViewController());
  }
};

// On the board: a double tap puts the zoom back, a two-finger tap zooms
// out by 1.5, a tap beside the drawing settings closes them; its panels
// stand one at a time, and the photo library's Cancel closes it.
TEST_F(BoardAndDocumentsReachTest, TheBoardsGesturesZoomAndCloseThePanel) {
  auto* board = boardFromChat();
  ASSERT_NE(board, nullptr);
  ui::ScrollView* scroll = board->scrollView();
  // The tool box in, then its Zoom.
  ASSERT_TRUE(ui_.tap(board->view()->viewWithTag(101)));
  ui_.advance(1.0);
  ASSERT_TRUE(ui_.tap(ui_.findByAccessibilityLabel("Zoom")));
  ui_.settle();
  ASSERT_TRUE(ui_.pinch(scroll, {1.0, 1.5, 2.0}));
  ui_.settle();
  ASSERT_NEAR(scroll->zoomScale(), 2.0, 1e-6);
  ASSERT_TRUE(ui_.doubleTap(scroll));
  ui_.advance(1.0);
  EXPECT_NEAR(scroll->zoomScale(), 1.0, 1e-6) << "a double tap puts the zoom back";

  ASSERT_TRUE(ui_.pinch(scroll, {1.0, 2.0, 3.0}));
  ui_.settle();
  ASSERT_TRUE(ui_.twoFingerTap(scroll));
  ui_.advance(1.0);
  EXPECT_NEAR(scroll->zoomScale(), 2.0, 1e-6) << "a two-finger tap zooms out by 1.5";
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ui_.twoFingerTap(scroll));  // 2 / 1.5^5 is below 0.3
  ui_.advance(1.0);
  EXPECT_NEAR(scroll->zoomScale(), scroll->minimumZoomScale(), 1e-6) << "never below the minimum";

  // The drawing settings (Colors), then a tap on the board beside them.
  ASSERT_TRUE(ui_.tap(ui_.findByAccessibilityLabel("Colors")));
  ui_.settle();
  ASSERT_FALSE(board->drawSettingView()->isHidden());
  ui::Rect panel = board->drawSettingView()->frame();
  ASSERT_TRUE(ui_.tapAt(board->view()->convertPoint({panel.x() - 40, panel.maxY() - 20}, nullptr)));
  ui_.settle();
  EXPECT_TRUE(board->drawSettingView()->isHidden()) << "a tap outside closes the panel";

  // One panel at a time: the drawing settings (Colors), the text (Text)
  // and the connection panel (Manager) each put the one shown away.
  const struct {
    const char* first;
    const char* then;
  } turns[] = {{"Colors", "Manager"}, {"Manager", "Colors"}, {"Colors", "Text"},
               {"Text", "Colors"},    {"Manager", "Text"},   {"Text", "Manager"}};
  auto panelOf = [&](const std::string& tool) {
    return tool == "Colors" ? board->drawSettingView()
           : tool == "Text" ? board->textInputView()
                            : board->connectionManagerView();
  };
  for (const auto& t : turns) {
    SCOPED_TRACE(std::string(t.first) + " then " + t.then);
    ASSERT_TRUE(ui_.tap(ui_.findByAccessibilityLabel(t.first)));
    ui_.settle();
    ASSERT_FALSE(panelOf(t.first)->isHidden());
    ASSERT_TRUE(ui_.tap(ui_.findByAccessibilityLabel(t.then)));
    ui_.settle();
    EXPECT_FALSE(panelOf(t.then)->isHidden());
    EXPECT_TRUE(panelOf(t.first)->isHidden());
  }
  board->backToDraw();

  // The photo library's Cancel puts its pop-over away.
  ASSERT_TRUE(ui_.tap(ui_.findByAccessibilityLabel("Image")));
  ui_.settle();
  ASSERT_EQ(ui_.popovers().size(), 1u);
  ASSERT_TRUE(ui_.tapButton("Cancel"));
  ui_.settle();
  EXPECT_TRUE(ui_.popovers().empty());
}

// A PDF shared in a meeting opens the presentation viewer (not the board),
// which follows the presenter's pages of that meeting; Close leaves it.
TEST_F(BoardAndDocumentsReachTest, ASharedPdfOpensThePresentationViewerWhichFollowsThePresenter) {
  writePdf(platform::paths::documents() / "Vantrelmore/root/media/deck.pdf", 4);
  deliver(presentation("DL", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  auto viewer = shell_->presentationViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(ui_.topScreen(), viewer.get());
  EXPECT_EQ(viewer->navigationItem().title(), "Page 1 of 4");
  EXPECT_FALSE(shell_->whiteBoadController && shell_->whiteBoadController->isViewLoaded() &&
               shell_->whiteBoadController->view()->window())
      << "no whiteboard for a presentation";
  pictures("presentation-viewer");

  deliver(presentation("GP", "3", "m7"), "application/presentation+xml");
  EXPECT_EQ(viewer->leaves()->currentPageIndex(), 2u);
  deliver(presentation("GP", "1", "another meeting"), "application/presentation+xml");
  EXPECT_EQ(viewer->leaves()->currentPageIndex(), 2u) << "another meeting's page is not followed";

  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  EXPECT_EQ(shell_->presentationViewer(), nullptr);

  // The presenter ending the presentation closes the viewer of that
  // meeting; another meeting's end leaves it be.
  deliver(presentation("DL", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  ASSERT_NE(shell_->presentationViewer(), nullptr);
  deliver(presentation("EP", "http://127.0.0.1:9/files/deck.pdf", "another meeting"), "application/presentation+xml");
  ui_.advance(1.0);
  EXPECT_NE(shell_->presentationViewer(), nullptr) << "another meeting's end";
  deliver(presentation("EP", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  ui_.advance(1.0);
  EXPECT_EQ(shell_->presentationViewer(), nullptr) << "the presentation ended";
}

// One presenter at a time: Alice presents a deck; Bob presents (his "DL"
// comes): her viewer says Present again and she presents no more, his deck
// shows over hers and follows him. Bob closes ("EP"): his deck goes, hers
// stays, still not presenting: her page turns go to nobody, and Close
// ends nothing of Bob's.
TEST_F(BoardAndDocumentsReachTest, APresentationTakenOverLeavesTheFirstPresenterNotPresenting) {
  standin::DocumentStandin server;
  ASSERT_TRUE(serveOneDeck(server));
  std::vector<std::string> sent;
  LeavesView::setAnnouncer(
      [&sent](const std::string&, const std::string& body, const std::string&) { sent.push_back(body); });
  auto count = [&](const char* command) {
    return std::count_if(sent.begin(), sent.end(), [&](const std::string& body) {
      return body.find(std::string("<CMD>") + command + "</CMD>") != std::string::npos;
    });
  };

  deliver(std::string(kProlog) + "<conference_mo_open value=\"127.0.0.1,9,g2,pw\" />", "text/plain");
  auto list = shell_->DocumentFileManagerView;
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(ui_.runUntil([&] { return !list->isLoading(); }, 10));
  // (What the meeting's call page hands the list it opens.)
  list->setPresentationParty("m7-room", "m7");
  ASSERT_TRUE(ui_.tapRow(list->tableView(), {0, 0}));
  ui_.advance(1.0);
  PDFExampleViewController* own = list->presentation();
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(ui_.tapButton("Present"));
  ASSERT_TRUE(own->isPresenting());
  auto item = own->navigationItem().rightBarButtonItem();
  ASSERT_EQ(item->title(), "Presenting");

  deliver(presentation("DL", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  auto bobs = shell_->presentationViewer();
  ASSERT_NE(bobs, nullptr);
  EXPECT_EQ(ui_.topScreen(), bobs.get());
  EXPECT_FALSE(own->isPresenting());
  EXPECT_EQ(item->title(), "Present");
  EXPECT_EQ(item->style(), ui::BarButtonItem::Style::Bordered);

  deliver(presentation("EP", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  ui_.advance(1.0);
  EXPECT_EQ(shell_->presentationViewer(), nullptr) << "Bob's deck is gone";
  EXPECT_EQ(ui_.topScreen(), own) << "Alice's own deck stays";
  EXPECT_FALSE(own->isPresenting());
  EXPECT_EQ(item->title(), "Present");
  EXPECT_NE(ui_.findButton("Present"), nullptr) << ui_.dump();
  EXPECT_EQ(ui_.findButton("Presenting"), nullptr);
  const size_t before = sent.size();
  // A tap in the next-page zone (the right seventh) turns the page.
  auto* leaves = own->leaves();
  ASSERT_TRUE(ui_.tapAt(leaves->convertPoint({leaves->bounds().width() - 10, leaves->bounds().height() / 2}, nullptr)));
  ui_.advance(1.0);
  EXPECT_EQ(own->leaves()->currentPageIndex(), 1u) << "her deck still turns";
  EXPECT_EQ(sent.size(), before) << "a turn announced to nobody who follows";
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  EXPECT_EQ(count("EP"), 0) << "Alice's Close ended Bob's presentation";

  documentservice::setServer("");
  server.stop();
}

// Bob presents a deck in the meeting; Alice closes his deck and opens the
// same document from the meeting's list again: she follows him from his page
// on, as the invitation had her; once he ended it, the document is hers.
TEST_F(BoardAndDocumentsReachTest, ADeckClosedWhileItIsPresentedIsFollowedAgainWhenOpenedAgain) {
  standin::DocumentStandin server;
  ASSERT_TRUE(serveOneDeck(server));
  LeavesView::setAnnouncer([](const std::string&, const std::string&, const std::string&) {});

  deliver(presentation("DL", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  deliver(presentation("GP", "3", "m7"), "application/presentation+xml");
  ASSERT_NE(shell_->presentationViewer(), nullptr);
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  ASSERT_EQ(shell_->presentationViewer(), nullptr);

  deliver(std::string(kProlog) + "<conference_mo_open value=\"127.0.0.1,9,g2,pw\" />", "text/plain");
  auto list = shell_->DocumentFileManagerView;
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(ui_.runUntil([&] { return !list->isLoading(); }, 10));
  list->setPresentationParty("m7-room", "m7");  // (what the meeting's call page hands it)
  auto openTheDeck = [&] {
    EXPECT_TRUE(ui_.tapRow(list->tableView(), {0, 0}));
    ui_.advance(1.0);
    return list->presentation();
  };
  PDFExampleViewController* again = openTheDeck();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isFollowing());
  EXPECT_EQ(again->leaves()->currentPageIndex(), 2u) << "not at Bob's page";
  deliver(presentation("GP", "4", "m7"), "application/presentation+xml");
  EXPECT_EQ(again->leaves()->currentPageIndex(), 3u) << "Bob's turn not followed";
  deliver(presentation("EP", "http://127.0.0.1:9/files/deck.pdf", "m7"), "application/presentation+xml");
  ui_.advance(1.0);
  EXPECT_NE(ui_.topScreen(), again) << "the end of his presentation closes it";

  PDFExampleViewController* own = openTheDeck();
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->isFollowing());
  EXPECT_EQ(own->leaves()->currentPageIndex(), 0u);
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  LeavesView::setAnnouncer({});
  documentservice::setServer("");
  server.stop();
}

// The document list a document invitation opens offers the user's mobile
// office page and the office samples.
TEST_F(BoardAndDocumentsReachTest, TheDocumentListOpensTheOfficePageAndTheSamples) {
  deliver(std::string(kProlog) + "<conference_mo_open value=\"127.0.0.1,9,g2,pw\" />", "text/plain");
  auto list = shell_->DocumentFileManagerView;
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(ui_.topScreen(), list.get());
  pictures("document-list");

  ASSERT_TRUE(ui_.tapButton("Office"));
  ui_.advance(1.0);
  auto* nav = dynamic_cast<ui::NavigationController*>(list->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* office = dynamic_cast<DocumentEditorViewController*>(nav->topViewController());
  ASSERT_NE(office, nullptr);
  EXPECT_NE(office->webview()->url().find("/mobileoffice/index.php"), std::string::npos) << office->webview()->url();
  pictures("mobile-office");
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  EXPECT_EQ(list->presentedViewController(), nullptr);

  ASSERT_TRUE(ui_.tapButton("Samples"));
  ui_.advance(1.0);
  nav = dynamic_cast<ui::NavigationController*>(list->presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* samples = dynamic_cast<MSOfficeReader*>(nav->topViewController());
  ASSERT_NE(samples, nullptr);
  EXPECT_NE(samples->webview()->url().find("sample.docx"), std::string::npos);
  ASSERT_TRUE(ui_.tapButton("Excel"));
  EXPECT_NE(samples->webview()->url().find("sample.xlsx"), std::string::npos);
  pictures("office-samples");
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  EXPECT_EQ(list->presentedViewController(), nullptr);
}

}  // namespace
