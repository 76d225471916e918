// The command texts the board sends, and what received frames do to the
// canvas and the screen.
#include <gtest/gtest.h>

#include "tests/whiteboard/WhiteboardFakes.h"
#include "whiteboard/DorvuZMQ.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardDispatcher.h"
#include "whiteboard/WhiteboardText.h"

namespace {

// The wire carries a colour as a signed 32-bit number. Opaque red is 0xFFFF0000, so it is written
// as 4294901760 - 4294967296 = -65536; white, 0xFFFFFFFF, becomes -1.
const WBColor kRed = WBColor::rgb(1, 0, 0);
// A place is a document and a page, and it goes out as the second and third field of a drawing
// command: "base>2".
const wbcmd::Place kBase{"base", 2};

TEST(WhiteboardCommandBuilders, WriteTheWireTexts) {
  // Not const, because synBrush completes an odd list in place. Coordinates travel as x, y pairs,
  // so the last of the five values is repeated: the wire says 6 and ends in "5.0>5.0>".
  wbcmd::Values brush5{"1.0", "2.0", "3.0", "4.0", "5.0"};
  // After its kind a shape carries origin x and y, colour, width, fill, line mode, the number of
  // values and the values. The builders take line mode before fill, the wire has them the other
  // way round: synDrawRect with 2, 0, 1 writes "2.0>1>0>". A width has one decimal, and 3.25, an
  // exact half, goes to the even digit, 3.2. The eraser has a fixed colour and width, and direct
  // writes its two offsets negated.
  const std::pair<std::string, std::string> cases[] = {
      {wbcmd::synDrawLine(kBase, {"1.0", "2.0", "3.0", "4.0"}, kRed, 3.25f, 1),
       "draw>base>2>shape>line>0.0>0.0>-65536>3.2>0>1>4>1.0>2.0>3.0>4.0>"},
      {wbcmd::synDrawRect(kBase, {"1.0", "2.0", "3.0", "4.0"}, kRed, 2, 0, 1),
       "draw>base>2>shape>rect>0.0>0.0>-65536>2.0>1>0>4>1.0>2.0>3.0>4.0>"},
      {wbcmd::synDrawCircle(kBase, {"1.0", "2.0", "3.0", "4.0"}, WBColor::rgb(1, 1, 1), 2, 2, 0),
       "draw>base>2>shape>circle>0.0>0.0>-1>2.0>0>2>4>1.0>2.0>3.0>4.0>"},
      {wbcmd::synDrawEllipse(kBase, {"1.0", "2.0", "3.0", "4.0"}, kRed, 2, 0, 2),
       "draw>base>2>shape>oval>0.0>0.0>-65536>2.0>2>0>4>1.0>2.0>3.0>4.0>"},
      {wbcmd::synBrush(kBase, brush5, kRed, 3, 0),
       "draw>base>2>shape>brush>0.0>0.0>-65536>3.0>0>0>6>1.0>2.0>3.0>4.0>5.0>5.0>"},
      {wbcmd::synERASE(kBase, {"1.0", "2.0"}), "draw>base>2>shape>eraser>0.0>0.0>-65536>20>0>0>2>1.0>2.0>"},
      {wbcmd::clear(kBase), "draw>base>2>shape>clear>"},
      {wbcmd::synUndoControl(kBase), "draw>base>2>control>undo>"},
      {wbcmd::synRedoControl(kBase), "draw>base>2>control>redo>"},
      {wbcmd::synMoving(kBase, 3, 1.5f, -2), "draw>base>2>control>move>3>1.5>-2.0>"},
      {wbcmd::synMarker(kBase, wbcmd::Values{"5.0", "6.0"}), "draw>base>2>control>mark>0.0>0.0>5.0>6.0>"},
      {wbcmd::synMarker(kBase, std::nullopt), "draw>base>2>control>mark>"},
      {wbcmd::paint(kBase, 1, kRed, 4), "draw>base>2>control>paint>1>-65536>4.000000>0>0>"},
      {wbcmd::direct(kBase, 10, 20, 1.5), "draw>base>2>control>direct>-10.000000>-20.000000>1.500000>"},
      {wbcmd::synDrawText(kBase, "hi", kRed, 1.5f, 2.25f, 18),
       "draw>base>2>text>1.50000>2.25000>-65536>18.000000>true>10>hi>"},
      {wbcmd::synDrawText(kBase, "", kRed, 0, 0, 12), "draw>base>2>text>0.00000>0.00000>-65536>12.000000>true>10>>"},
      {wbcmd::img(kBase, false, 1, 2, 3, 4), "draw>base>2>img>data>fg>1.000000>2.000000>3.000000>4.000000>"},
      {wbcmd::navi(kBase), "navi>base>2>"},
      {wbcmd::pageget(kBase), "pageget>base>2>"},
      {wbcmd::page(), "page>1>"},
      {wbcmd::paper(), "paper>4>noname>"},
      {wbcmd::message("hello"), "message>hello"},
      {wbcmd::web_open("http://x.example/a"), "message>web_open:http://x.example/a"},
      {wbcmd::coweb(0, "http://x.example"), "coweb>url>1>http://x.example>"},
      {wbcmd::registerRetry("0100", "g1", "p\"w"), "register_group>{\"u\":\"0100\",\"g\":\"g1\",\"x\":\"p\\\"w\"}"},
      {wbcmd::groupLevel("0500012"), "register_group>{\"0500012\":\"3.3\"}"},
      {DorvuZMQ::registrationText("g\"1", "0100", "a\\b"),
       "register_group>{\"g\":\"g\\\"1\",\"u\":\"0100\",\"x\":\"a\\\\b\"}"},
      {wbcmd::unregister(), "unregister>OK?"},
      {wbcmd::unregisterGroup(), "unregister_group>OK?"},
      {wbcmd::keepAlive(), "KD>"},
  };
  // Whole texts are compared, down to the decimals and the closing ">", because the receiver finds
  // its values by their position between the separators.
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
  EXPECT_EQ(brush5.size(), 6u);  // the repeated value lands in the caller's list
}

// A relayed frame of `sender` carrying `command`.
std::string frame(const std::string& sender, const std::string& command) {
  // The sender is the third field and the command starts at the fifth. The two closing bytes end
  // the frame, so several frames can be joined into one text, as the tables below do.
  return "frame>5>" + sender + ">7>" + command + "\x03\x04";
}

// Canvas and screen write into one log, which keeps the order of calls across the two. The order
// of the members matters: the log is built first because the others hold a reference to it, and
// the dispatcher last because it is given the canvas and the screen.
class Dispatch : public ::testing::Test {
 protected:
  // The board's user is 0100, so a frame from 0100 is the echo of its own command and one from
  // 0200 is another member's. The host comes back in the links of received pictures.
  Dispatch() { dispatcher.setIdentity("0100", "wb.example"); }
  wbtest::EventLog log;
  wbtest::RecordingCanvas canvas{log};
  wbtest::RecordingView view{log};
  struct Screen : WhiteboardScreen {
    explicit Screen(wbtest::EventLog& l) : log(l) {}
    // at() throws on a list that is too short, so a missing field fails the test and is not read
    // past the end.
    void doRegisterGroup(const std::vector<std::string>& c) override { log.add("register " + c.at(1)); }
    // The answer comes from a plain flag, so a test can go from joining to in session between two
    // frames.
    bool joining() const override { return joiningNow; }
    void switchServer(const std::string& h, const std::string& p) override { log.add("switch " + h + ":" + p); }
    void synchronise(const std::string& url) override { log.add("sync_data " + url); }
    void showServerMessage(const std::string& t) override { log.add("sim " + t); }
    void scrollTo(double x, double y) override { log.add("scroll " + wbtest::pt({x, y})); }
    void openWebPage(const std::string& url) override { log.add("web " + url); }
    void processNavigationPage(const std::string& d, int p, int i) override {
      log.add("navigate " + d + " " + std::to_string(p) + " " + std::to_string(i));
    }
    void processNewDocument(const std::string& id, int n, const std::string& name) override {
      log.add("document " + id + " " + std::to_string(n) + " " + name);
    }
    void processSynDataAtPageWithLink(const std::string& link) override { log.add("pagedata " + link); }
    void downloadPicture(const DownloadQueue& item) override {
      log.add("picture " + item.imageLink + " " + std::to_string(item.pageIndex) + (item.isBackGround ? " bg" : " fg"));
    }
    void getDocumentPdfFileWithString(const std::vector<std::string>& f) override {
      log.add("pdf " + f.at(0) + " " + f.at(1));
    }
    wbtest::EventLog& log;
    // Joining is the default because the first table has rows for a server switch and for
    // sync_data, which are followed in that state and not in session.
    bool joiningNow = true;
  } screen{log};
  WhiteboardDispatcher dispatcher{canvas, screen};
};

TEST_F(Dispatch, ReceivedTextsDrawAsTheTableSays) {
  // The 6 after the page is a field the relay adds to shapes, texts and pictures. The builders do
  // not write it, so a received shape has its values one place further on than a sent one.
  const std::string line = "draw>base>1>6>shape>line>0.0>0.0>-65536>3.0>0>1>4>10.0>20.0>30.0>40.0>";
  // The origin is subtracted from the points on arrival: 10 - 5 = 5 and 20 - 5 = 15, and (30, 40)
  // becomes (25, 35). Colour, width, fill and line mode differ from the line's, so a value left
  // over from the line would show.
  const std::string rect = "draw>base>1>6>shape>rect>5.0>5.0>-1>2.0>1>0>4>10.0>20.0>30.0>40.0>";
  // These four settings reach the canvas before the shape itself, and they do so for the user's
  // own echoed shapes too.
  const std::string mode = "width 3.000000|color #FFFF0000|linemode 1|fill 0";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // canvas and screen calls joined by "|"
  };
  // Own echoes are treated by kind: shapes and texts are not drawn a second time, but an undo is
  // carried out when its echo arrives. Senders are compared whole, so 010 is not 0100. A mark
  // without numbers clears, one point after the origin is a finger and two are a region: (31, 41)
  // and (11, 21) less (1, 1) span (10, 20) to (30, 40), so 20 by 20. A clear and a followed switch
  // both end the text, and the frames behind them are not read.
  const Case cases[] = {
      {"a line and a rectangle both draw", frame("0200", line) + frame("0200", rect),
       mode + "|line 10.0,20.0 30.0,40.0|width 2.000000|color #FFFFFFFF|linemode 0|fill 1|rect 5.0,15.0 25.0,35.0"},
      {"a clear ends the text", frame("0200", "draw>base>1>6>shape>clear>") + frame("0200", line), "clear"},
      {"own shapes set the mode but are not drawn again", frame("0100", line), mode},
      {"another member's x1 is not 'own' for x12",
       frame("010", line), mode + "|line 10.0,20.0 30.0,40.0"},
      {"a brush stroke", frame("0200", "draw>base>1>6>shape>brush>1.0>2.0>-65536>3.0>0>0>4>11.0>12.0>21.0>22.0>"),
       "width 3.000000|color #FFFF0000|linemode 0|fill 0|stroke 1 10.000000,10.000000 20.000000,20.000000"},
      {"a short eraser stroke has no points",
       frame("0200", "draw>base>1>6>shape>eraser>0.0>0.0>-65536>20>0>0>0>"),
       "width 20.000000|color #FFFF0000|linemode 0|fill 0|stroke 2"},
      {"own undo applies on its echo", frame("0100", "draw>base>1>control>undo>"), "undo"},
      {"redo", frame("0200", "draw>base>1>control>redo>"), "redo"},
      {"mark of 6 fields clears", frame("0200", "draw>base>1>control>mark>"), "region 0.0,0.0 0.0x0.0"},
      {"mark of 9 fields is a finger", frame("0200", "draw>base>1>control>mark>1.0>1.0>11.0>21.0>"),
       "finger 10.0,20.0"},
      {"mark of 8 fields lacks its point", frame("0200", "draw>base>1>control>mark>1.0>1.0>"), ""},
      {"mark of 12 fields is a region in any corner order",
       frame("0200", "draw>base>1>control>mark>1.0>1.0>31.0>41.0>11.0>21.0>"), "region 10.0,20.0 20.0x20.0"},
      {"paint", frame("0200", "draw>base>1>control>paint>2>-65536>4.000000>1>2>"),
       "paint 2 #FFFF0000 4.000000 1 2"},
      {"move", frame("0200", "draw>base>1>control>move>3>1.5>-2.0>"), "move 3 1.5,-2.0"},
      {"scroll", frame("0200", "draw>base>1>control>direct>-10.0>-20.0>1.0>"), "scroll 10.0,20.0"},
      {"text with an escape", frame("0200", "draw>base>1>6>text>1.5>2.5>-65536>18.9>true>10>{\"t\":\"caf\\u00e9\"}>"),
       "text caf\xC3\xA9 #FFFF0000 1.5,2.5 18 0"},
      {"own text is not drawn again",
       frame("0100", "draw>base>1>6>text>1.5>2.5>-65536>18.0>true>10>{\"t\":\"x\"}>"), ""},
      {"navi with 4 fields goes to base page 1", frame("0200", "navi>doc7>3>"), "navigate base 1 0"},
      {"navi with a draw index", frame("0200", "navi>doc7>3>2>"), "navigate doc7 3 2"},
      {"a new document", frame("0200", "paper>doc9>4>x:\"slides\"}}>"), "document doc9 4 slides"},
      {"a shared web page", frame("0200", "message>0>0>web_open:http://x.example/a\">"), "web http://x.example/a"},
      {"a message without a web page", frame("0200", "message>0>0>hello\">"), ""},
      {"page data", frame("0200", "pageget>base>1>http://x.example/p\">"), "pagedata http://x.example/p"},
      {"server alert", frame("server", "sim>Hello>"), "sim Hello"},
      {"registration answer", frame("server", "register_group>Retry>"), "register Retry"},
      {"sync_data", frame("server", "sync_data>http://s.example/sync>"), "sync_data http://s.example/sync"},
      {"ignored keywords", frame("server", "jat>") + frame("server", "fin>") + frame("server", "update_ulevel>1>"), ""},
      {"four fields or fewer are skipped", "frame>5>0200>7\x03\x04", ""},
      {"a picture", frame("0200", "draw>doc3>2>6>img>data>bg>1>2>3>4>pic1.png>"),
       "picture http://wb.example/Vizero_Dovaradavu/temp/pic1.png 2 bg"},
      {"a picture with a short name", frame("0200", "draw>doc3>2>6>img>data>bg>1>2>3>4>p>"), ""},
      {"a server switch stops the text", frame("server", "sgroup_switch>h2>6000>") + frame("0200", "draw>base>1>control>undo>"),
       "switch h2:6000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A followed switch leaves this flag set, and while it is set further switches are passed
    // over. Resetting it keeps the rows independent of their order.
    dispatcher.needGroupSwith = false;
    dispatcher.doFrameProcess(c.text);
    std::string got;
    // Joining the calls into one string makes an extra, missing or swapped call fail the row. An
    // empty result means that neither the canvas nor the screen was told a thing.
    for (const auto& l : log.lines()) got += (got.empty() ? "" : "|") + l;
    EXPECT_EQ(got, c.expected);
  }
}

// The server's copy of a member's command: one field of its own after the
// page in shapes, texts and pictures, a text wrapped as {"t":"..."};
// controls come back as they were sent.
std::string relayedByServer(const std::string& sent) {
  auto f = wbtext::fields(sent);
  // The new field goes in front of the kind, at index 3: "draw>base>2>shape>clear>" becomes
  // "draw>base>2>6>shape>clear>". A control does not match and keeps its positions.
  if (f.size() > 4 && f[0] == "draw" && (f[3] == "shape" || f[3] == "text" || f[3] == "img"))
    f.insert(f.begin() + 3, "6");
  // This has to follow the insertion: the added field moves the word "text" from index 3 to 4 and
  // the typed text from 10 to 11. Run first, it would miss both.
  if (f.size() > 11 && f[4] == "text") f[11] = "{\"t\":\"" + wbtext::asciiEscaped(f[11]) + "\"}";
  std::string out;
  for (const auto& field : f) out += field + ">";
  // For example "a>b>" splits into "a", "b" and an empty field, which the loop joins to "a>b>>".
  // Dropping one character gives the sent form back.
  out.pop_back();  // fields() keeps the empty field after the last ">"
  return out;
}

TEST_F(Dispatch, EveryDrawingCommandReadsBackFieldForField) {
  // Each command as the builder writes it, relayed for another member; what
  // that member's canvas is told must be what the sender drew. Distinct
  // values per field, so a swapped or shifted field shows.
  const WBColor blue = WBColor::rgb(0, 0, 1);
  const wbcmd::Values two{"10.0", "20.0", "30.0", "40.0"};
  // Again an odd number of values, and not const for the same reason: 3.0 is repeated, and the
  // stroke comes back as the points (1, 2) and (3, 3).
  wbcmd::Values brush{"1.0", "2.0", "3.0"};
  // The rows that use this send width 3 and line mode 1 and add their own fill. Lines and brush
  // strokes take no fill, so theirs reads 0.
  const std::string redMode = "width 3.000000|color #FFFF0000|linemode 1|fill ";
  struct Case {
    const char* kind;
    std::string sent;
    std::string expected;
  };
  // Some values change on the way. An eraser comes back red and 20 wide whatever was set, and a
  // text size of 18.7 is cut to 18. The scroll 12, 34 is sent as -12, -34 and turned round again
  // on arrival. The region's corners (30, 40) and (10, 15) return as the origin (10, 15) with the
  // size 20 by 25.
  const Case cases[] = {
      {"line", wbcmd::synDrawLine(kBase, two, kRed, 3, 1), redMode + "0|line 10.0,20.0 30.0,40.0"},
      {"rect", wbcmd::synDrawRect(kBase, two, kRed, 3, 1, 2), redMode + "2|rect 10.0,20.0 30.0,40.0"},
      {"circle", wbcmd::synDrawCircle(kBase, two, blue, 5, 2, 1),
       "width 5.000000|color #FF0000FF|linemode 2|fill 1|circle 10.0,20.0 30.0,40.0"},
      {"oval", wbcmd::synDrawEllipse(kBase, two, kRed, 3, 1, 1), redMode + "1|oval 10.0,20.0 30.0,40.0"},
      {"brush", wbcmd::synBrush(kBase, brush, kRed, 3, 1),
       redMode + "0|stroke 1 1.000000,2.000000 3.000000,3.000000"},
      {"eraser", wbcmd::synERASE(kBase, {"5.0", "6.0", "7.0", "8.0"}),
       "width 20.000000|color #FFFF0000|linemode 0|fill 0|stroke 2 5.000000,6.000000 7.000000,8.000000"},
      {"clear", wbcmd::clear(kBase), "clear"},
      {"undo", wbcmd::synUndoControl(kBase), "undo"},
      {"redo", wbcmd::synRedoControl(kBase), "redo"},
      {"move", wbcmd::synMoving(kBase, 4, 1.5f, -2.5f), "move 4 1.5,-2.5"},
      {"finger mark", wbcmd::synMarker(kBase, wbcmd::Values{"15.0", "25.0"}), "finger 15.0,25.0"},
      {"region mark", wbcmd::synMarker(kBase, wbcmd::Values{"30.0", "40.0", "10.0", "15.0"}),
       "region 10.0,15.0 20.0x25.0"},
      {"mark cleared", wbcmd::synMarker(kBase, std::nullopt), "region 0.0,0.0 0.0x0.0"},
      {"paint", wbcmd::paint(kBase, 2, blue, 7), "paint 2 #FF0000FF 7.000000 0 0"},
      {"scroll", wbcmd::direct(kBase, 12, 34, 2), "scroll 12.0,34.0"},
      {"text", wbcmd::synDrawText(kBase, "hi", blue, 1.5f, 2.5f, 18.7f), "text hi #FF0000FF 1.5,2.5 18 0"},
      {"text with colons", wbcmd::synDrawText(kBase, "at 10:30: go", blue, 1.5f, 2.5f, 18.7f),
       "text at 10:30: go #FF0000FF 1.5,2.5 18 0"},
      // ">" would end the field: it travels escaped and arrives as typed.
      {"text with field separators", wbcmd::synDrawText(kBase, "a > b >c>", blue, 1.5f, 2.5f, 18.7f),
       "text a > b >c> #FF0000FF 1.5,2.5 18 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    log.clear();
    // The sender has to be another member: from 0100 the shapes would set the mode without being
    // drawn, and the texts would leave no call at all.
    dispatcher.doFrameProcess(frame("0200", relayedByServer(c.sent)));
    std::string got;
    for (const auto& l : log.lines()) got += (got.empty() ? "" : "|") + l;
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Dispatch, PageRemovalsDocumentFilesAndCoEditingReachTheirHandlers) {
  auto doc7 = std::make_shared<DocumentObj>();
  doc7->documentId = "doc7";
  for (int i = 0; i < 3; ++i) doc7->addObject(std::make_shared<NSPageObj>());
  dispatcher.addDocument(doc7);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // what the screen hears
    // The rows share one doc7, so this is a running count: 3 until the second row takes page 2
    // away, then 2 for the rest. The rows cannot be put in another order without new numbers.
    int doc7Pages;         // afterwards
  };
  // A page number is checked against the document before a page is removed: 9 in a document of
  // three changes nothing. A command with too few fields is passed over in silence.
  const Case cases[] = {
      {"a page outside the document changes nothing", frame("0200", "draw>doc7>9>6>removepage>"), "", 3},
      {"page 2 of doc7 goes", frame("0200", "draw>doc7>2>6>removepage>"), "", 2},
      {"too few fields", frame("0200", "draw>doc7>"), "", 2},
      {"the page images of a document", frame("server", "fileget>doc9>3>a.png,b.png,c.png>"),
       "pdf doc9 3", 2},
      {"a shared tab is not applied", frame("0200", "coweb>url>1>http://x.example>"), "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    dispatcher.doFrameProcess(c.text);
    std::string got;
    for (const auto& l : log.lines()) got += (got.empty() ? "" : "|") + l;
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(doc7->numberOfPage(), c.doc7Pages);
  }
}

TEST_F(Dispatch, NewPagesAppendToTheCurrentDocumentAndShowTheLast) {
  dispatcher.doFrameProcess(frame("0200", "page>1>"));
  dispatcher.doFrameProcess(frame("0200", "page>1>"));
  // The current document starts with one page, and two commands bring it to three. The 1 in
  // "page>1>" is not the new page's position: the same text makes page 2 and then page 3.
  EXPECT_EQ(dispatcher.currentDocument()->numberOfPage(), 3);
  EXPECT_EQ(dispatcher.place().page, 3);
  EXPECT_EQ(log.count("navigate base 2 1"), 1u);
  EXPECT_EQ(log.count("navigate base 3 1"), 1u);
}

TEST_F(Dispatch, TheCurrentPlaceFollowsOnlyNavigationsTheScreenCanShow) {
  auto doc7 = std::make_shared<DocumentObj>();
  doc7->documentId = "doc7";
  for (int i = 0; i < 3; ++i) doc7->addObject(std::make_shared<NSPageObj>());
  dispatcher.addDocument(doc7);
  struct Case {
    const char* command;
    const char* document;  // the place afterwards
    int page;
  } cases[] = {
      {"navi>doc7>2>0>", "doc7", 2},
      {"navi>doc7>9>0>", "doc7", 2},     // past the last page
      {"navi>doc7>0>0>", "doc7", 2},     // before the first
      {"navi>doc7>-1>0>", "doc7", 2},
      {"navi>nosuch>1>0>", "base", 1},   // an unknown document is the first one
      {"navi>doc7>3>0>", "doc7", 3},
      {"navi>nosuch>3>0>", "doc7", 3},   // ... which has one page only
      {"navi>doc7>3>", "base", 1},       // too few fields: base, page 1
  };
  // A row starts from the place the row before it left, which is how a refused navigation shows:
  // the old place stays. For "navi>nosuch>3>0>" the unknown document stands for base, base has no
  // page 3, and so doc7 page 3 remains current.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    log.clear();
    dispatcher.doFrameProcess(frame("0200", c.command));
    EXPECT_EQ(log.lines().size(), 1u) << "the screen hears of every navigation";
    // The place moves only to a page that exists, although the screen was told of the request
    // either way. Commands built from place() would otherwise name a page nobody can see.
    EXPECT_EQ(dispatcher.place().document, c.document);
    EXPECT_EQ(dispatcher.place().page, c.page);
    EXPECT_EQ(dispatcher.currentDocument()->documentId, c.document);
  }
  // The next command names the page on show, not the one asked for.
  dispatcher.doFrameProcess(frame("0200", "navi>base>5>0>"));
  // The last row left the board at base page 1. Page 5 does not exist there, so the next command
  // still says 1.
  EXPECT_EQ(wbcmd::navi(dispatcher.place()), "navi>base>1>");

  // With no documents yet nothing is current to move.
  dispatcher.setDocuments({});
  // An empty list has no document to fall back on, so even "base" page 1 is refused, and the
  // caller learns it from the return value.
  EXPECT_FALSE(dispatcher.setCurrent("base", 1));
}

TEST_F(Dispatch, AFingerMarkComesBackOnItsPageOnly) {
  dispatcher.doFrameProcess(frame("0200", "draw>base>1>control>mark>0.0>0.0>11.0>21.0>"));
  dispatcher.doFrameProcess(frame("0200", "page>1>"));  // another page: the mark is cleared there
  // The new page 2 becomes current and has no mark of its own. The empty region tells the canvas
  // to drop the one that was put on page 1.
  EXPECT_EQ(log.lines().back(), "region 0.0,0.0 0.0x0.0");
}

TEST_F(Dispatch, ASwitchUnderWayIgnoresFurtherSwitches) {
  dispatcher.doFrameProcess(frame("server", "sgroup_switch>h2>6000>"));
  // The first switch has set needGroupSwith and nothing here resets it, so the second is passed
  // over. Unlike a followed switch, an ignored one does not end its text, and the undo behind it
  // still runs.
  dispatcher.doFrameProcess(frame("server", "sgroup_switch>h3>7000>") + frame("0200", "draw>base>1>control>undo>"));
  EXPECT_EQ(log.count("switch"), 1u);
  EXPECT_EQ(log.count("undo"), 1u);
}

// In session every member's text is relayed to all: a switch or a
// synchronisation then is a member's, and neither moves the board nor
// stops the text; while joining they are the server's answers.
TEST_F(Dispatch, ServerOrdersAreFollowedOnlyWhileJoining) {
  screen.joiningNow = false;
  dispatcher.doFrameProcess(frame("0666", "sgroup_switch>evil.example>6000>") +
                            frame("0666", "sync_data>http://evil.example/sync>") +
                            frame("0200", "draw>base>1>control>undo>"));
  EXPECT_EQ(log.count("switch"), 0u);
  EXPECT_EQ(log.count("sync_data"), 0u);
  EXPECT_EQ(log.count("undo"), 1u);
  // A refused order must leave the flag clear. Left set, it would count as a switch under way, and
  // the server's own switch to h2 below would be ignored.
  EXPECT_FALSE(dispatcher.needGroupSwith.load()) << "a later switch of the server is still followed";

  screen.joiningNow = true;
  dispatcher.doFrameProcess(frame("server", "sgroup_switch>h2>6000>"));
  EXPECT_EQ(log.count("switch"), 1u);
}

TEST_F(Dispatch, TheLocalScrollIsNotAppliedTwice) {
  // The flag says that the board has already scrolled by itself, and it covers one echo. The first
  // direct from 0100 uses it up and is dropped; the second is applied, so two frames give one
  // scroll.
  dispatcher.localScroll = true;
  dispatcher.doFrameProcess(frame("0100", "draw>base>1>control>direct>-10.0>-20.0>1.0>"));
  dispatcher.doFrameProcess(frame("0100", "draw>base>1>control>direct>-10.0>-20.0>1.0>"));
  EXPECT_EQ(log.count("scroll"), 1u);
}

TEST(WhiteboardSenderFilter, ComparesTheSenderFieldExactly) {
  struct Case {
    const char* text;
    const char* user;
    bool reaches;
  };
  // The sender is the third field, compared without the spaces around it: " x1 " is x1, while zx1
  // and x12 are other members. An empty sender counts as somebody else. A text without a third
  // field, or an empty user, lets nothing through.
  const Case cases[] = {
      {"a>b>x1>c", "y2", true},  {"a>b>x1>c", "x1", false}, {"a>b>x1>c", "zx1", true},
      {"a>b>x1>c", "x12", true}, {"a>b> x1 >c", "x1", false}, {"a>b>>c", "x1", true},
      {"a>b", "y2", false},      {"a>b>x1>c", "", false},
  };
  // framesFromOthers returns no value when nothing is left for this user, so has_value() is the
  // whole answer here.
  for (const auto& c : cases)
    EXPECT_EQ(wbtext::framesFromOthers(c.text, c.user).has_value(), c.reaches) << c.text << " for " << c.user;
  // Per frame: of two frames only the other member's stays.
  auto kept = wbtext::framesFromOthers("frame>1>x1>7>a>\x04" "frame>1>y2>7>b>\x04", "x1");
  // The literal above is split after \x04 because a hex escape takes in every hex digit that
  // follows, and the f of "frame" is one.
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "frame>1>y2>7>b>\x04");
}

TEST(WhiteboardTexts, Utf8AndEscapes) {
  // The refused ones are broken in different ways: \xC3 lacks its second byte, \xC0\xAF is an
  // overlong form of "/", \xED\xA0\x80 encodes half of a surrogate pair, and \xFF has no place in
  // UTF-8. An empty text is valid.
  const std::pair<std::string, bool> utf8[] = {
      {"plain", true},         {"caf\xC3\xA9", true},  {"\xC3", false},       {"\xC0\xAF", false},
      {"\xED\xA0\x80", false}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false},   {"", true}};
  for (const auto& [bytes, valid] : utf8) EXPECT_EQ(wbtext::isValidUtf8(bytes), valid);
  // A character above U+FFFF needs two escapes. For U+1F600, 0x1F600 - 0x10000 = 0xF600; its upper
  // ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00. Decoding has to join the pair
  // again into one four-byte character.
  EXPECT_EQ(wbtext::asciiEscaped("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\\u00e9 \\ud83d\\ude00");
  EXPECT_EQ(wbtext::decodeUnicodeEscapes("caf\\u00e9 \\ud83d\\ude00"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // One malformed escape gives no value for the whole text, so a caller does not get a
  // half-decoded one.
  EXPECT_EQ(wbtext::decodeUnicodeEscapes("bad \\u00zz"), std::nullopt);
  EXPECT_EQ(wbtext::jsonEscaped("a\"b\\c\n"), "a\\\"b\\\\c\\n");
}

}  // namespace
