// Recording stand-ins for the whiteboard's canvas and screen: every call is
// kept as one line of text ("line 10.0,20.0 30.0,40.0"), in order, in one
// log that both share, so tests can read the order of drawing and session
// events. Any thread (the log is locked).
#pragma once

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "whiteboard/WhiteboardCanvas.h"
#include "whiteboard/WhiteboardSession.h"

namespace wbtest {

// Turns canvas and screen calls into text that tests match by prefix. RecordingCanvas and
// RecordingView format their arguments and append to an EventLog they hold by reference, so the
// log must outlive both. Tests read it through count() or lines(), often polling while other
// threads still add. Since each entry starts with its own keyword, the wording and spacing here
// are part of what tests compare, and changing a format breaks their expected strings.
class EventLog {
 public:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Hands back a copy taken under the lock, so a test can walk the lines while other threads go on
  // adding.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Matches at the start of a line, so the trailing space matters: "line " counts drawn lines,
  // while "line" would also count "linemode 1". An empty prefix counts the whole log.
  size_t count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Rounds to one decimal, so a point at 10.04 reads "10.0" and smaller differences do not show in
// the log. Output too long for the buffer is cut, not written past its end.
inline std::string pt(platform::ui::Point p) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f,%.1f", p.x, p.y);
  return text;
}

// Position, then size joined by an x: "1.0,2.0 3.0x4.0" is 3 wide and 4 high, not a second corner.
inline std::string rect(platform::ui::Rect r) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f,%.1f %.1fx%.1f", r.x(), r.y(), r.width(), r.height());
  return text;
}

class RecordingCanvas : public WhiteboardCanvas {
 public:
  explicit RecordingCanvas(EventLog& log) : log_(log) {}
  // The text is joined outside the fixed buffer, so its length is not limited by it. "note" in
  // opaque red at 5,6 with size 14 and font 0 becomes "text note #FFFF0000 5.0,6.0 14 0", alpha
  // first in the colour.
  void addText(const std::string& text, const WBColor& color, float x, float y, int size, int font) override {
    char buf[96];
    std::snprintf(buf, sizeof buf, " %s %.1f,%.1f %d %d", FileUtils::hexStringFromUIColor(color).c_str(), x, y, size,
                  font);
    log_.add("text " + text + buf);
  }
  void clear() override { log_.add("clear"); }
  void drawLineFromPoint(Point a, Point b) override { log_.add("line " + pt(a) + " " + pt(b)); }
  void drawRectFromPoint(Point a, Point b) override { log_.add("rect " + pt(a) + " " + pt(b)); }
  void drawCircleFromPoint(Point a, Point b) override { log_.add("circle " + pt(a) + " " + pt(b)); }
  void drawEllipseFromPoint(Point a, Point b) override { log_.add("oval " + pt(a) + " " + pt(b)); }
  // Pairs the coordinates by index and takes the length from xs. A missing y is logged as "?"
  // instead of being read past the end: xs {1,2} with ys {3} in mode 1 gives "stroke 1 1,3 2,?".
  // Surplus ys are left out.
  void brushArrayX(const std::vector<std::string>& xs, const std::vector<std::string>& ys, int mode) override {
    std::string line = "stroke " + std::to_string(mode);
    for (size_t i = 0; i < xs.size(); ++i) line += " " + xs[i] + "," + (i < ys.size() ? ys[i] : "?");
    log_.add(line);
  }
  // std::to_string writes six decimals, so width 3 is logged as "width 3.000000".
  void setLineWidthPartyy(float w) override { log_.add("width " + std::to_string(w)); }
  void setRemoteColor(const WBColor& c) override { log_.add("color " + FileUtils::hexStringFromUIColor(c)); }
  void setMLineMode(int m) override { log_.add("linemode " + std::to_string(m)); }
  void setRemoteFill(int f) override { log_.add("fill " + std::to_string(f)); }
  void receiveUndo() override { log_.add("undo"); }
  void receiveRedo() override { log_.add("redo"); }
  void fingerMark(Point at) override { log_.add("finger " + pt(at)); }
  void regionMark(Rect r) override { log_.add("region " + rect(r)); }
  void changeObjectProperties(int index, const WBColor& c, float w, int fill, int style) override {
    log_.add("paint " + std::to_string(index) + " " + FileUtils::hexStringFromUIColor(c) + " " + std::to_string(w) +
             " " + std::to_string(fill) + " " + std::to_string(style));
  }
  // The shift goes through pt(), so dx 10 and dy 5 on element 0 read "move 0 10.0,5.0".
  void movingObject(int index, float dx, float dy) override {
    log_.add("move " + std::to_string(index) + " " + pt({dx, dy}));
  }

 private:
  EventLog& log_;
};

// Records the request and does nothing else: no screen is left, page opened or picture fetched, so
// a test sees what the session asked for without its effects.
class RecordingView : public WhiteboardSessionView {
 public:
  explicit RecordingView(EventLog& log) : log_(log) {}
  void showWaitingOverlay(const std::string& text) override { log_.add("overlay " + text); }
  // Shares the "overlay " prefix with showWaitingOverlay, so counting that prefix counts both
  // showing and dismissing.
  void dismissWaitingOverlay() override { log_.add("overlay dismissed"); }
  void showAlert(const std::string& title, const std::string& message) override {
    log_.add("alert " + title + ": " + message);
  }
  // Neither word is a prefix of the other, so count("connected") does not pick up disconnections.
  void connectionChanged(bool connected) override { log_.add(connected ? "connected" : "disconnected"); }
  void leaveScreen(bool fromCall) override { log_.add(fromCall ? "leave dismiss" : "leave pop"); }
  void resetDrawing() override { log_.add("reset drawing"); }
  void applySyncData(const platform::Value& info) override { log_.add("sync " + info.debugDescription()); }
  void showServerMessage(const std::string& text) override { log_.add("sim " + text); }
  void scrollTo(double x, double y) override { log_.add("scroll " + pt({x, y})); }
  void openWebPage(const std::string& url) override { log_.add("web " + url); }
  void processNavigationPage(const std::string& document, int page, int drawIndex) override {
    log_.add("navigate " + document + " " + std::to_string(page) + " " + std::to_string(drawIndex));
  }
  void processNewDocument(const std::string& id, int pages, const std::string& name) override {
    log_.add("document " + id + " " + std::to_string(pages) + " " + name);
  }
  void processSynDataAtPageWithLink(const std::string& link) override { log_.add("pagedata " + link); }
  void downloadPicture(const DownloadQueue& item) override {
    log_.add("picture " + item.imageLink + " " + item.documentId + " " + std::to_string(item.pageIndex) +
             (item.isBackGround ? " bg" : " fg"));
  }

 private:
  EventLog& log_;
};

}  // namespace wbtest
