// The document screens against the document-service stand-in: the list
// (its replies, sizes and icons), opening a document in view and edit
// mode, and uploading a local office file through the Drive with its
// registration (escaped form, failures that send nothing, a refused
// registration that does not say "complete!").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <fstream>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/ui/DriveClient.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/Window.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/ThreadCount.h"
#include "tools/document-standin/DocumentStandin.h"
#include "messaging/NgnSMS.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/DocumentFileManagerViewController.h"
#include "whiteboard/DocumentScreens.h"
#include "whiteboard/DocumentService.h"
#include "whiteboard/PDFExampleViewController.h"

namespace {

using namespace platform::ui;
namespace fs = std::filesystem;

class DocumentServiceTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    env.setResources(fs::path(ITULVEX_SOURCE_DIR) / "resources");
    env.echoLog(false);
    ASSERT_TRUE(server.start());
    documentservice::setServer(server.address());
    // The stand-in is the Drive as well, as the program's document service is.
    DriveClient::setService(server.address());
    DataApp::getInstance()->setUsername("042 & co");
    DriveClient::reset();
  }
  void TearDown() override {
    window.reset();
    manager.reset();
    root.reset();
    server.stop();
    documentservice::setServer("");
    DriveClient::setService("");
  }
  // The manager presented over a plain screen, as the call page does.
  void present(const std::string& group) {
    root = std::make_shared<ViewController>();
    window = std::make_shared<Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    manager = std::make_shared<DocumentFileManagerViewController>();
    manager->setGroupname(group);
    root->presentViewController(manager, false);
    ui.settle();
    loaded();
  }
  // The list is asked for off the main thread: until it has come.
  void loaded() {
    ASSERT_TRUE(env.runUntil([&] { return !manager->isLoading(); }));
    ui.settle();
  }
  mofileCell* row(int i) { return dynamic_cast<mofileCell*>(manager->tableView()->cellForRow({0, i})); }
  popupfileViewController* picker() {
    return manager->picker() ? dynamic_cast<popupfileViewController*>(manager->picker()->contentViewController())
                             : nullptr;
  }
  static void file(const std::string& name, const std::string& bytes) {
    fs::create_directories(platform::paths::documents());
    std::ofstream(platform::paths::documents() / name, std::ios::binary) << bytes;
  }
  void pick(const std::string& name) {
    auto rows = ui.tableRows(picker()->tableView());
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].rfind(name, 0) == 0) {
        ASSERT_TRUE(ui.tapRow(picker()->tableView(), {0, int(i)}));
        return;
      }
    FAIL() << name << " not offered";
  }

  platform::ui::testing::UiHarness ui;
  standin::DocumentStandin server;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<DocumentFileManagerViewController> manager;
  std::shared_ptr<Window> window;
};

TEST_F(DocumentServiceTest, TheListReadsWhatTheServiceGivesAndNothingElse) {
  struct Case {
    const char* reply;
    size_t rows;
  } cases[] = {
      {R"({"documents":[{"Name":"a.doc"},{"Name":"b.xls"}]})", 2},
      {R"({"files":[{"Name":"a.doc"}]})", 0},
      {"<html>not json</html>", 0},
      {R"({"documents":"none"})", 0},
  };
  for (const auto& c : cases) {
    server.setList("g1", c.reply);
    EXPECT_EQ(documentservice::listDocuments("g1").size(), c.rows) << c.reply;
  }
  // The group key travels escaped and arrives whole.
  server.setList("room 7/a&b", R"({"documents":[{"Name":"x.ppt"}]})");
  EXPECT_EQ(documentservice::listDocuments("room 7/a&b").size(), 1u);
  EXPECT_EQ(server.listRequests().back(), "room 7/a&b");
  // An unreachable service is an empty list too.
  documentservice::setServer("127.0.0.1:1");
  EXPECT_TRUE(documentservice::listDocuments("g1").empty());
}

// The list screen says why there is no list (and that an empty one is
// empty) instead of showing an empty table that says nothing; a PDF of the
// list opens in the presentation viewer, which offers Present when the
// screen knows the party of its call.
TEST_F(DocumentServiceTest, TheListSaysWhyItIsEmptyAndAPdfOpensInThePresentationViewer) {
  const struct {
    const char* server;  // nullptr: the stand-in
    const char* reply;
    const char* said;  // a piece of the screen's note; "" none
  } cases[] = {
      {"127.0.0.1:1", nullptr, "cannot be reached"},
      {nullptr, "<html>not json</html>", "is no document list"},
      {nullptr, R"({"documents":[]})", "No documents are shared with this group yet."},
      {nullptr, R"({"documents":[{"Name":"a.doc"}]})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply ? c.reply : c.server);
    documentservice::setServer(c.server ? c.server : server.address());
    if (c.reply) server.setList("g1", c.reply);
    present("g1");
    const std::string note = manager->note();
    if (*c.said) {
      EXPECT_NE(note.find(c.said), std::string::npos) << note;
      EXPECT_NE(ui.findLabel(note), nullptr) << "shown";
    } else {
      EXPECT_EQ(note, "");
    }
    window.reset();
  }

  documentservice::setServer(server.address());
  server.setList("g1", R"({"documents":[{"Name":"Deck.PDF","ViewURL":"http://127.0.0.1:1/files/Deck.PDF"}]})");
  for (bool inACall : {false, true}) {
    SCOPED_TRACE(inACall ? "in a call" : "alone");
    present("g1");
    if (inACall) manager->setPresentationParty("0102", "call-7");
    ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, 0}));
    ui.settle();
    ASSERT_NE(manager->presentation(), nullptr);
    EXPECT_EQ(manager->presentation()->mediaUrl(), "http://127.0.0.1:1/files/Deck.PDF");
    EXPECT_EQ(manager->documentView(), nullptr) << "not the web view";
    EXPECT_EQ(manager->presentation()->navigationItem().rightBarButtonItem() != nullptr, inACall) << "Present";
    if (inACall) {
      // Present shows that the presentation is on, as a chosen filter does.
      std::vector<std::string> sent;
      LeavesView::setAnnouncer(
          [&sent](const std::string&, const std::string& body, const std::string&) { sent.push_back(body); });
      auto item = manager->presentation()->navigationItem().rightBarButtonItem();
      EXPECT_EQ(item->style(), BarButtonItem::Style::Bordered);
      ASSERT_TRUE(ui.tapButton("Present"));
      EXPECT_EQ(item->title(), "Presenting");
      EXPECT_EQ(item->style(), BarButtonItem::Style::Done);
      EXPECT_NE(ui.findButton("Presenting"), nullptr) << ui.dump();
      ASSERT_EQ(sent.size(), 2u) << "the document and its page";
      EXPECT_NE(sent[0].find("<CMD>DL</CMD>"), std::string::npos) << sent[0];
      // The press on Present leaves the keys with the pages.
      EXPECT_TRUE(ui.pressKey(platform::ui::Key::End)) << "a key after Present reached nothing";
      EXPECT_TRUE(manager->presentation()->leaves()->hasKeyFocus());
      // The presenter's Close ends the presentation for the others, once.
      ASSERT_TRUE(ui.tapButton("Close"));
      ui.settle();
      ASSERT_EQ(sent.size(), 3u) << "the end of the presentation";
      auto end = NgnSMS::initWithString(sent[2], "application/presentation+xml");
      EXPECT_EQ(end->cmdKey(), "EP") << sent[2];
      EXPECT_EQ(end->meetingId(), "call-7");
      EXPECT_FALSE(manager->presentation()->isPresenting());
      manager->presentation()->endPresentation();
      EXPECT_EQ(sent.size(), 3u) << "ended once";
      LeavesView::setAnnouncer({});
    } else {
      // Closing a deck nobody was shown tells nobody anything.
      std::vector<std::string> sent;
      LeavesView::setAnnouncer(
          [&sent](const std::string&, const std::string& body, const std::string&) { sent.push_back(body); });
      ASSERT_TRUE(ui.tapButton("Close"));
      ui.settle();
      EXPECT_TRUE(sent.empty());
      LeavesView::setAnnouncer({});
    }
    window.reset();
  }
}

// A document service that takes the connection and never answers: the list
// screen opens at once and stays responsive, presses of Refresh meanwhile
// start no more requests, and the time-out leaves the list empty, unsaid.
TEST_F(DocumentServiceTest, ASilentServiceNeitherFreezesTheListNorPilesUpRequests) {
  testsupport::TcpTrap silent;
  ASSERT_TRUE(silent.ok());
  documentservice::setServer(silent.hostPort());
  NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(2), std::chrono::seconds(3));
  struct Restore {
    ~Restore() { NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(15), std::chrono::seconds(30)); }
  } restore;
  root = std::make_shared<ViewController>();
  window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  ui.settle();
  // The request goes to the global pool: its threads, started by its first
  // job, are the process's, not this request's.
  platform::dispatch::drainGlobal();
  const size_t threadsBefore = testsupport::settledThreadCount();
  manager = std::make_shared<DocumentFileManagerViewController>();
  manager->setGroupname("g1");
  const auto opened = std::chrono::steady_clock::now();
  root->presentViewController(manager, false);
  ui.settle();
  for (int i = 0; i < 50; ++i) manager->Refresh();
  // One request waited for in line would take the whole 3 s read time-out; well below that, a
  // loaded two-core machine (once 0.74 s for the screen and its 50 refreshes) still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(2000))
      << "the request waits off the main thread";
  EXPECT_TRUE(manager->isLoading());
  EXPECT_EQ(ui.topScreen(), manager.get());
  // One request (and its connection) at a time, and a little slack.
  EXPECT_LE(testsupport::threadCount(), threadsBefore + 4);
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        env.runUntilIdle();
        return !manager->isLoading();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(manager->tableView()->numberOfRows(0), 0);
  EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(DocumentServiceTest, RowsShowNameOwnerSizeAndTheIconOfTheirKind) {
  server.setList("g1", R"({"documents":[
    {"Name":"plan.xlsx","Owner":"ann","FileSize":2048,"ViewURL":"http://v/1","EditURL":"http://e/1"},
    {"Name":"notes.txt","Owner":"bob","FileSize":"1536","ViewURL":"http://v/2","EditURL":" "},
    {"Name":"deck.ppt","Owner":"cy","FileSize":0},
    {"Name":"memo.docx","Owner":"dee"}]})");
  present("g1");
  ASSERT_EQ(manager->tableView()->numberOfRows(0), 4);
  struct Row {
    const char* name;
    const char* user;
    const char* size;
    const char* icon;
  } rows[] = {{"plan.xlsx", "Upload by ann", "2.00 KB", "ic_excel_document.png"},
              {"notes.txt", "Upload by bob", "1.50 KB", "document-new.png"},
              {"deck.ppt", "Upload by cy", "0.00 KB", "ic_powerpoint_document.png"},
              {"memo.docx", "Upload by dee", "0.00 KB", "ic_word_document.png"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].name);
    ASSERT_NE(row(i), nullptr);
    EXPECT_EQ(row(i)->lbNameFile()->text(), rows[i].name);
    EXPECT_EQ(row(i)->lbUserName()->text(), rows[i].user);
    EXPECT_EQ(row(i)->lbSize()->text(), rows[i].size);
    ASSERT_TRUE(row(i)->image()->image());
    EXPECT_EQ(row(i)->image()->image()->name(), rows[i].icon);
  }
  auto pictures = std::getenv("ITULVEX_UI_PICTURES");
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    ui.settle();
    auto path = env.root() / "documents.png";
    ASSERT_TRUE(ui.screenshot(path));
    if (pictures)
      fs::copy_file(path, fs::path(pictures) / (o == Orientation::Portrait ? "documents-portrait.png"
                                                                            : "documents-landscape.png"),
                    fs::copy_options::overwrite_existing);
  }
}

TEST_F(DocumentServiceTest, ADocumentOpensInViewModeAndEditsOnlyWithAnEditAddress) {
  server.setList("g1", R"({"documents":[
    {"Name":"plan.xlsx","ViewURL":"http://v/1","EditURL":"http://e/1"},
    {"Name":"mine.doc","ViewURL":"http://v/2","EditURL":" "}]})");
  present("g1");
  ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, 1}));
  ui.settle();
  auto* doc = manager->documentView();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ui.topScreen(), doc);
  EXPECT_EQ(doc->webview()->url(), "http://v/2");
  // The page loaded takes the progress alert (no button) away by itself.
  EXPECT_TRUE(ui.alerts().empty());
  // While a page loads, the alert says so.
  doc->webViewDidStartLoad();
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->title(), "File Loading");
  doc->webViewDidFinishLoad();
  ui.settle();
  EXPECT_TRUE(ui.alerts().empty());
  int loads = doc->webview()->loads();
  doc->editButton()->press();
  EXPECT_EQ(doc->webview()->loads(), loads);
  EXPECT_EQ(doc->editButton()->title(), "Edit");
  ASSERT_TRUE(ui.tapButton("Back"));
  ui.advance(1);

  ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, 0}));
  ui.settle();
  doc = manager->documentView();
  doc->editButton()->press();
  ui.settle();
  EXPECT_TRUE(ui.alerts().empty()) << "the edit page loaded";
  EXPECT_EQ(doc->webview()->url(), "http://e/1");
  EXPECT_EQ(doc->editButton()->title(), "Done");
  EXPECT_EQ(doc->webview()->frame(), Rect(0, -44, 768, 1068));
  doc->editButton()->press();
  EXPECT_EQ(doc->webview()->url(), "http://v/1");
  EXPECT_EQ(doc->webview()->frame(), Rect(0, 44, 768, 980));
  // A page that fails closes the screen once the user has read why.
  doc->didFailLoad();
  ASSERT_TRUE(ui.tapAlertButton("OK"));
  ui.advance(1);
  EXPECT_EQ(ui.topScreen(), manager.get());
  EXPECT_TRUE(ui.alerts().empty());
}

// Edit as the person meets it: dimmed on a document with no edit address
// (a tap on it changes nothing), ready on one that has one, where a tap
// opens the edit page.
TEST_F(DocumentServiceTest, EditIsDimmedOnADocumentThatCannotBeEdited) {
  server.setList("g1", R"({"documents":[
    {"Name":"plan.xlsx","ViewURL":"http://v/1","EditURL":"http://e/1"},
    {"Name":"mine.doc","ViewURL":"http://v/2","EditURL":" "}]})");
  present("g1");
  struct Case {
    int row;
    bool editable;
    const char* urlAfterTap;
  } cases[] = {{1, false, "http://v/2"}, {0, true, "http://e/1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, c.row}));
    ui.settle();
    auto* doc = manager->documentView();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->editButton()->isEnabled(), c.editable);
    ui.tapBarButton(doc->editButton());
    ui.settle();
    EXPECT_EQ(doc->webview()->url(), c.urlAfterTap);
    EXPECT_EQ(doc->editButton()->title(), c.editable ? "Done" : "Edit");
    ASSERT_TRUE(ui.tapButton("Back"));
    ui.advance(1);
  }
}

void keepPicture(const fs::path& path, const std::string& name);

// Turned, a document's page is laid out at the screen's width, viewing and
// editing, not at a portrait screen's.
TEST_F(DocumentServiceTest, ADocumentsPageFillsTheTurnedScreen) {
  server.setList("g1", R"({"documents":[{"Name":"plan.xlsx","ViewURL":"http://v/1","EditURL":"http://e/1"}]})");
  ui.rotate(Orientation::LandscapeLeft);
  ui.settle();
  present("g1");
  ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, 0}));
  ui.settle();
  auto* doc = manager->documentView();
  ASSERT_NE(doc, nullptr);
  const Rect screen = doc->view()->window()->bounds();
  ASSERT_GT(screen.width(), screen.height());
  EXPECT_EQ(doc->webview()->frame(), Rect(0, 44, screen.width(), screen.height() - 44));
  ASSERT_TRUE(ui.tapBarButton(doc->editButton()));
  ui.settle();
  EXPECT_EQ(doc->webview()->frame(), Rect(0, -44, screen.width(), screen.height() + 44));
  const fs::path shot = fs::temp_directory_path() / "document-page-editing-landscape.png";
  if (ui.screenshot(shot)) keepPicture(shot, shot.filename().string());
  ASSERT_TRUE(ui.tapButton("Back"));
  ui.advance(1);
  ui.rotate(Orientation::Portrait);
  ui.settle();
}

TEST_F(DocumentServiceTest, AnOfficeFileIsUploadedSharedAndRegisteredEscaped) {
  file("report.docx", "DOCX-BYTES");
  file("old report.doc", "DOC");
  file("notes.txt", "skip me");
  present("room 7");
  manager->ItemAdd();
  ui.settle();
  ASSERT_NE(picker(), nullptr);
  auto offered = ui.tableRows(picker()->tableView());
  ASSERT_EQ(offered.size(), 2u);
  pick("report.docx");
  ASSERT_TRUE(env.runUntil([&] { return !server.drivePermissions().empty(); }));
  ASSERT_TRUE(env.runUntil([&] { return ui.topAlert() && ui.topAlert()->title() == "Upload File"; }));
  ui.settle();
  // The wait alert went with the Drive's answer.
  for (auto* alert : ui.alerts()) EXPECT_NE(alert->title(), "Uploading file");
  auto uploads = server.driveUploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].title, "report.docx");
  EXPECT_EQ(uploads[0].mimeType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(uploads[0].description, "Uploaded to the Google Drive iOS");
  EXPECT_EQ(uploads[0].bytes, "DOCX-BYTES");
  EXPECT_TRUE(uploads[0].convert);
  EXPECT_EQ(uploads[0].authorization, std::string("Bearer ") + popupfileViewController::kAccessToken);
  // The client's file carries the id and links the Drive answered.
  auto inserted = DriveClient::uploads();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0].file.identifier, uploads[0].id);
  EXPECT_EQ(inserted[0].file.embedLink, "http://" + server.address() + "/files/" + uploads[0].id + "/report.docx");
  auto permission = server.drivePermissions()[0];
  EXPECT_EQ(permission.fileId, uploads[0].id);
  EXPECT_EQ(permission.type, "anyone");
  EXPECT_EQ(permission.role, "writer");
  auto registrations = server.registrations();
  ASSERT_EQ(registrations.size(), 1u);
  const auto& r = registrations[0];
  EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.contentLength, std::to_string(r.body.size()));
  EXPECT_EQ(r.body, "Name=report.docx&Owner=042%20%26%20co&ViewURL=" +
                        documentservice::percentEscape(inserted[0].file.embedLink) + "&EditURL=%20&DownloadURL=" +
                        documentservice::percentEscape(inserted[0].file.alternateLink) +
                        "&FileSize=10&FileID=" + uploads[0].id + "&GroupKey=room%207");
  EXPECT_NE(r.body.find("ViewURL=http%3A%2F%2F127.0.0.1%3A"), std::string::npos) << r.body;
  ASSERT_NE(ui.topAlert(), nullptr);
  EXPECT_EQ(ui.topAlert()->message(), "complete!");
  ASSERT_TRUE(ui.tapAlertButton("OK"));

  // Closing the picker fetches the list again.
  size_t asked = server.listRequests().size();
  ASSERT_TRUE(ui.tapOutsidePopover());
  ui.advance(1);
  EXPECT_TRUE(env.runUntil([&] { return server.listRequests().size() == asked + 1; }));
  loaded();
  EXPECT_EQ(server.listRequests().size(), asked + 1);
}

// An upload the Drive did not take says so, and nothing is shared: no
// permission, no registration, so no member is given an address that holds
// nothing.
TEST_F(DocumentServiceTest, AFailedUploadSendsNothingAndARefusedRegistrationIsNoSuccess) {
  file("old report.doc", "DOC");
  present("g1");
  manager->ItemAdd();
  ui.settle();
  const struct {
    const char* what;
    std::function<void()> arrange;
  } refusals[] = {
      {"the client refuses", [] { DriveClient::failNextInsert("quota"); }},
      {"no Drive service is configured", [] { DriveClient::setService(""); }},
      {"the Drive answers 507", [this] { server.failNextDriveInsert(507); }},
      {"the Drive cannot be reached", [] { DriveClient::setService("127.0.0.1:1"); }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    refusal.arrange();
    pick("old report.doc");
    ASSERT_TRUE(env.runUntil([&] { return ui.topAlert() && ui.topAlert()->title() == "Upload File"; }));
    EXPECT_EQ(ui.topAlert()->message(), "Sorry, an error occurred!");
    EXPECT_TRUE(DriveClient::permissions().empty());
    EXPECT_TRUE(server.driveUploads().empty());
    EXPECT_TRUE(server.registrations().empty());
    ASSERT_TRUE(ui.tapAlertButton("OK"));
    DriveClient::setService(server.address());
  }

  server.setRegistrationStatus(500);
  pick("old report.doc");
  ASSERT_TRUE(env.runUntil([&] { return ui.topAlert() && ui.topAlert()->title() == "Upload File"; }));
  EXPECT_EQ(DriveClient::uploads().back().file.mimeType, "application/msword");
  EXPECT_EQ(server.registrations().size(), 1u);
  EXPECT_EQ(ui.topAlert()->message(), "Sorry, an error occurred!");
}

// The picker offers the office documents of the documents folder (Word,
// Excel and PowerPoint, old and new formats) and nothing else.
TEST_F(DocumentServiceTest, ThePickerOffersTheOfficeDocumentsOfTheDocumentsFolder) {
  const struct {
    const char* name;
    bool offered;
  } files[] = {{"letter.doc", true},   {"report.docx", true}, {"budget.xls", true}, {"plan.xlsx", true},
               {"old deck.ppt", true}, {"deck.pptx", true},   {"notes.txt", false}, {"photo.png", false},
               {"scan.pdf", false},    {"docs", false}};
  for (const auto& f : files) file(f.name, "BYTES");
  present("g1");
  manager->ItemAdd();
  ui.settle();
  ASSERT_NE(picker(), nullptr);
  auto rows = ui.tableRows(picker()->tableView());
  for (const auto& f : files) {
    bool shown = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(f.name, 0) == 0; });
    EXPECT_EQ(shown, f.offered) << f.name;
  }
  EXPECT_EQ(rows.size(), 6u);
}

// An empty picker says which files it offers and the folder they are taken
// from, so a person knows where to put them; once there is one, the list
// shows it without the line.
TEST_F(DocumentServiceTest, AnEmptyPickerSaysWhereToPutFilesAndWhichKinds) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    bool hinted;
  } cases[] = {{"nothing in the folder", {}, true},
               {"only what the picker does not offer", {"scan.pdf", "notes.txt"}, true},
               {"an office document", {"scan.pdf", "report.docx"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(platform::paths::documents(), ec);
    for (const auto& f : c.files) file(f, "BYTES");
    present("g1");
    const auto& items = manager->navigationItem().rightBarButtonItems();
    ASSERT_FALSE(items.empty());
    ASSERT_TRUE(ui.tapBarButton(items[0])) << "+";
    ui.settle();
    ASSERT_NE(picker(), nullptr);
    auto* hint = picker()->emptyHint.get();
    bool shown = hint && hint->window() && !hint->isHidden();
    EXPECT_EQ(shown, c.hinted);
    if (shown) {
      const std::string text = hint->text();
      EXPECT_NE(text.find(platform::paths::documents().string()), std::string::npos) << text;
      for (const char* kind : {".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx"})
        EXPECT_NE(text.find(kind), std::string::npos) << kind << " in " << text;
    }
    EXPECT_EQ(ui.tableRows(picker()->tableView()).size(), c.hinted ? 0u : 1u);
    manager->picker()->dismiss(false);  // for the next case
    ui.settle();
    window.reset();
    manager.reset();
    root.reset();
  }
}

// What one member uploads in a meeting, another opens from the group's list
// and gets the very bytes: the address shared is the one the Drive keeps
// them at.
TEST_F(DocumentServiceTest, AMemberOpensTheDocumentAnotherUploaded) {
  const std::string content = "Minutes of the review: the budget is approved.";
  file("review minutes.docx", content);
  DataApp::getInstance()->setUsername("alice");
  present("room 7");
  manager->ItemAdd();
  ui.settle();
  pick("review minutes.docx");
  ASSERT_TRUE(env.runUntil([&] { return ui.topAlert() && ui.topAlert()->message() == "complete!"; }));
  ASSERT_TRUE(ui.tapAlertButton("OK"));
  ASSERT_TRUE(ui.tapOutsidePopover());
  ui.advance(1);
  window.reset();
  manager.reset();

  // Bob, in the same meeting, sees it listed and opens it.
  DataApp::getInstance()->setUsername("bob");
  present("room 7");
  auto rows = ui.tableRows(manager->tableView());
  auto it = std::find_if(rows.begin(), rows.end(),
                         [](const std::string& row) { return row.find("review minutes.docx") != std::string::npos; });
  ASSERT_NE(it, rows.end()) << ui.dump();
  int index = int(it - rows.begin());
  EXPECT_EQ(row(index)->lbUserName()->text(), "Upload by alice");
  ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, index}));
  ui.settle();
  auto* doc = manager->documentView();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ui.topScreen(), doc);
  const std::string address = doc->webview()->url();
  EXPECT_EQ(address.rfind("http://" + server.address() + "/files/", 0), 0u) << address;
  NgnURLRequest request;
  request.url = address;
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  ASSERT_TRUE(body) << error.description;
  EXPECT_TRUE(response.isSuccess());
  EXPECT_EQ(*body, content);
}

// A tap on a row opens that row's document: the deck in the presentation
// viewer, the minutes in the document view, whichever was opened before,
// and the screen's current group's document only.
TEST_F(DocumentServiceTest, ATapOnARowOpensThatRowsDocument) {
  server.offer("Tulvex-deck.pdf", "%PDF-1.4 not drawn here", "application/pdf", "Tulvex");
  server.offer("Tulvex-minutes.rtf", "{\\rtf1 minutes}", "application/rtf", "Tulvex", true);
  const std::string files = "http://" + server.address() + "/files/";
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(o == Orientation::Portrait ? "portrait" : "landscape");
    present("g1");
    ui.rotate(o);
    ui.settle();
    ASSERT_EQ(manager->tableView()->numberOfRows(0), 2);
    for (int index : {1, 0, 1}) {
      SCOPED_TRACE(index);
      ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, index}));
      ui.settle();
      if (index == 0) {
        ASSERT_NE(manager->presentation(), nullptr);
        EXPECT_EQ(manager->presentation()->mediaUrl(), files + "Tulvex-deck.pdf");
        ASSERT_TRUE(ui.tapButton("Close"));
      } else {
        ASSERT_NE(manager->documentView(), nullptr);
        EXPECT_EQ(ui.topScreen(), manager->documentView());
        EXPECT_EQ(manager->documentView()->webview()->url(), files + "Tulvex-minutes.rtf");
        ASSERT_TRUE(ui.tapButton("Back"));
      }
      ui.advance(1);
      EXPECT_EQ(ui.topScreen(), manager.get());
    }
    window.reset();
    ui.rotate(Orientation::Portrait);
  }

  // The screen reused for another group (the next call, an invitation)
  // lists that group's documents, and its rows open them, not the ones of
  // the group listed before.
  server.setList("g2", R"({"documents":[{"Name":"agenda.doc","ViewURL":"http://v/agenda","EditURL":" "}]})");
  present("g1");
  manager->setGroupname("g2");
  loaded();
  EXPECT_EQ(ui.tableRows(manager->tableView()), std::vector<std::string>{"agenda.doc | Upload by  | 0.00 KB"});
  ASSERT_TRUE(ui.tapRow(manager->tableView(), {0, 0}));
  ui.settle();
  ASSERT_NE(manager->documentView(), nullptr);
  EXPECT_EQ(manager->documentView()->webview()->url(), "http://v/agenda");
  EXPECT_EQ(manager->presentation(), nullptr);
}

// Where a picture of a screen goes: ITULVEX_UI_PICTURES when set.
void keepPicture(const fs::path& path, const std::string& name) {
  if (const char* pictures = std::getenv("ITULVEX_UI_PICTURES"))
    fs::copy_file(path, fs::path(pictures) / name, fs::copy_options::overwrite_existing);
}

TEST_F(DocumentServiceTest, TheMobileOfficePageIsTheUsersAndItsBarItemsWalkThePageHistory) {
  auto editor = std::make_shared<DocumentEditorViewController>();
  auto nav = std::make_shared<NavigationController>(editor);
  window = std::make_shared<Window>();
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  ui.settle();
  auto* page = editor->webview();
  const std::string office = "http://" + server.address() +
                             "/mobileoffice/index.php?r=documents/API&UserName=042%20%26%20co&GroupKey=IOS&Action=Access";
  EXPECT_EQ(page->url(), office);
  const auto& items = editor->navigationItem().rightBarButtonItems();
  ASSERT_EQ(items.size(), 2u);
  auto forward = items[0], back = items[1];  // the first is the outermost
  EXPECT_EQ(forward->systemItem(), BarButtonItem::SystemItem::FastForward);
  EXPECT_EQ(back->systemItem(), BarButtonItem::SystemItem::Rewind);
  // No page behind or ahead: both arrows off, not taps that do nothing.
  EXPECT_FALSE(back->isEnabled());
  EXPECT_FALSE(forward->isEnabled());

  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui.rotate(o);
    auto path = env.root() / "office.png";
    ASSERT_TRUE(ui.screenshot(path));
    keepPicture(path, o == Orientation::Portrait ? "mobile-office-portrait.png" : "mobile-office-landscape.png");
  }

  // The user follows two links inside the page, then walks back and forth.
  page->loadURL("http://office/a");
  page->loadURL("http://office/b");
  struct Step {
    BarButtonItemPtr item;
    std::string url;
    int newLoads;  // 0: already at that end of the history
  } steps[] = {{back, "http://office/a", 1}, {back, office, 1}, {back, office, 0},
               {forward, "http://office/a", 1}, {forward, "http://office/b", 1}, {forward, "http://office/b", 0},
               {back, "http://office/a", 1}};
  for (const auto& s : steps) {
    int loads = page->loads();
    // At that end of the history the arrow is off.
    EXPECT_EQ(s.item->isEnabled(), s.newLoads > 0) << s.url;
    if (!s.item->isEnabled()) continue;
    ASSERT_TRUE(ui.tapBarButton(s.item));
    EXPECT_EQ(page->url(), s.url);
    EXPECT_EQ(page->loads() - loads, s.newLoads) << s.url;
  }
  // A new link from the middle of the history drops the pages ahead.
  page->loadURL("http://office/c");
  EXPECT_EQ(page->history(), (std::vector<std::string>{office, "http://office/a", "http://office/c"}));
  EXPECT_FALSE(forward->isEnabled()) << "nothing ahead";
  EXPECT_TRUE(back->isEnabled());
  EXPECT_EQ(page->url(), "http://office/c");
}

TEST_F(DocumentServiceTest, TheSampleViewerShowsTheApplicationsOfficeSamplesInPortraitOnly) {
  auto reader = std::make_shared<MSOfficeReader>();
  window = std::make_shared<Window>();
  window->setRootViewController(reader);
  window->makeKeyAndVisible();
  ui.settle();
  auto sample = [](const std::string& name) {
    return "file://" + fs::absolute(fs::path(ITULVEX_SOURCE_DIR) / "resources" / name).lexically_normal().string();
  };
  EXPECT_EQ(reader->webview()->url(), sample("sample.docx"));  // the Word sample first

  struct Case {
    const char* button;
    const char* file;
    const char* starts;  // the file's own signature
  } cases[] = {{"Excel", "sample.xlsx", "PK"},
               {"PowerPoint", "sample.pptx", "PK"},
               {"RTF", "sample.rtf", "{\\rtf1"},
               {"Word", "sample.docx", "PK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ASSERT_TRUE(ui.tapButton(c.button));
    ASSERT_EQ(reader->webview()->url(), sample(c.file));
    std::ifstream in(fs::path(reader->webview()->url().substr(7)), std::ios::binary);
    std::string head(std::strlen(c.starts), '\0');
    in.read(head.data(), std::streamsize(head.size()));
    EXPECT_EQ(head, c.starts);
  }
  // A name the application does not carry, or no page, changes nothing.
  int loads = reader->webview()->loads();
  reader->loadDocument("missing.doc", reader->webview());
  reader->loadDocument("sample.rtf", nullptr);
  EXPECT_EQ(reader->webview()->loads(), loads);

  // Turning the tablet leaves the viewer upright.
  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    ui.rotate(o);
    EXPECT_EQ(ui.app().statusBarOrientation(), Orientation::Portrait);
    auto path = env.root() / "samples.png";
    ASSERT_TRUE(ui.screenshot(path));
    keepPicture(path, o == Orientation::Portrait ? "office-samples-portrait.png" : "office-samples-landscape.png");
  }
}

}  // namespace
