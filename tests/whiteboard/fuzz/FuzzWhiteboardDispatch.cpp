// The command dispatcher and the text helpers on any received text: no
// crash, no read past a field list, and the escapes of a text without
// backslashes decode back to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Log.h"
#include "whiteboard/WhiteboardDispatcher.h"
#include "whiteboard/WhiteboardText.h"

namespace {

// Feeds arbitrary text to the dispatcher and the text helpers. The canvas and screen here draw and
// fetch nothing; a few of their methods abort when the dispatcher hands over arguments that break
// a rule. The fuzz entry builds all three anew for each input, runs the text through as one frame,
// then tries the helpers on the same text.
struct NullCanvas : WhiteboardCanvas {
  void addText(const std::string&, const WBColor&, float, float, int, int) override {}
  void clear() override {}
  void drawLineFromPoint(Point, Point) override {}
  void drawRectFromPoint(Point, Point) override {}
  void drawCircleFromPoint(Point, Point) override {}
  void drawEllipseFromPoint(Point, Point) override {}
  void brushArrayX(const std::vector<std::string>& xs, const std::vector<std::string>& ys, int) override {
    if (xs.size() < ys.size()) std::abort();  // x values come first
  }
  void setLineWidthPartyy(float) override {}
  void setRemoteColor(const WBColor&) override {}
  void setMLineMode(int) override {}
  void setRemoteFill(int) override {}
  void receiveUndo() override {}
  void receiveRedo() override {}
  void fingerMark(Point) override {}
  // A region must arrive with sides of zero or more, whatever numbers the text carried.
  void regionMark(Rect r) override {
    if (r.width() < 0 || r.height() < 0) std::abort();
  }
  void changeObjectProperties(int, const WBColor&, float, int, int) override {}
  void movingObject(int, float, float) override {}
};

struct NullScreen : WhiteboardScreen {
  void doRegisterGroup(const std::vector<std::string>&) override {}
  // A fixed answer: code that asks sees only the joining case.
  bool joining() const override { return true; }
  void switchServer(const std::string&, const std::string&) override {}
  void synchronise(const std::string&) override {}
  void showServerMessage(const std::string&) override {}
  void scrollTo(double, double) override {}
  void openWebPage(const std::string&) override {}
  void processNavigationPage(const std::string&, int, int) override {}
  void processNewDocument(const std::string&, int, const std::string&) override {}
  void processSynDataAtPageWithLink(const std::string&) override {}
  void downloadPicture(const DownloadQueue&) override {}
  // Exactly three fields are required, so a real screen may index 0 to 2 without looking at the
  // size.
  void getDocumentPdfFileWithString(const std::vector<std::string>& f) override {
    if (f.size() != 3) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  // Built with its length, so zero bytes inside the input are kept.
  std::string text(reinterpret_cast<const char*>(data), size);
  NullCanvas canvas;
  NullScreen screen;
  WhiteboardDispatcher dispatcher(canvas, screen);
  dispatcher.setIdentity("0100", "wb.example");
  dispatcher.doFrameProcess(text);
  // Pages count from 1, and no received text may take the place below that.
  if (dispatcher.place().page < 1) std::abort();

  wbtext::framesFromOthers(text, "0100");
  // Invalid UTF-8 has no characters to escape, and a backslash already in the text could be read
  // as an escape when decoding, so neither is held to the round trip.
  if (wbtext::isValidUtf8(text) && text.find('\\') == std::string::npos) {
    auto back = wbtext::decodeUnicodeEscapes(wbtext::asciiEscaped(text));
    if (!back || *back != text) std::abort();
  }
  return 0;
}
