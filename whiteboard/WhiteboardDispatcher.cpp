/*
 * Splits a received text into frames, drops each frame's four leading fields and hands the
 * remaining command to a handler chosen by its keyword. Drawing handlers turn text fields into
 * numbers and call the canvas; page handlers change the document list or the current place and
 * then tell the screen. The list and the place are guarded by mutex_, which is not recursive: the
 * public methods lock it themselves, so a handler must let go of it before calling them. Pages
 * count from 1 in commands and from 0 in currentPage_. Handlers check the field count before
 * indexing, and a command that is too short is mostly dropped without an error.
 */
#include "whiteboard/WhiteboardDispatcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "whiteboard/WhiteboardLimits.h"
#include "whiteboard/WhiteboardText.h"

namespace {

// Text that does not start with a number gives 0, so a malformed field acts as a zero coordinate
// instead of stopping the command.
double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
int integer(const std::string& s) {
  double v = std::strtod(s.c_str(), nullptr);
  // Converting a double outside int's range is undefined behaviour, so such values, infinities and
  // NaN become 0. Others lose their fraction: "2.9" gives 2, "-2.9" gives -2 and "3000000000"
  // gives 0.
  if (!std::isfinite(v) || v > 2147483647.0 || v < -2147483648.0) return 0;
  return static_cast<int>(v);
}

std::string sixDecimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// The text with `front` characters cut at the start and `back` at the end;
// empty when it is too short.
std::string cut(const std::string& s, size_t front, size_t back) {
  // Must come before the subtraction below, which is unsigned and would wrap to a huge length for
  // a short text.
  if (s.size() < front + back) return {};
  return s.substr(front, s.size() - front - back);
}

}  // namespace

// Starts with the document "base" holding one page, so the initial place, document 0 and page 0,
// exists before anything is received.
WhiteboardDispatcher::WhiteboardDispatcher(WhiteboardCanvas& canvas, WhiteboardScreen& screen)
    : canvas_(canvas), screen_(screen) {
  auto base = std::make_shared<DocumentObj>();
  base->documentId = "base";
  auto first = std::make_shared<NSPageObj>();
  first->documentId = "base";
  base->addObject(first);
  documents_.push_back(base);
}

std::vector<std::shared_ptr<DocumentObj>> WhiteboardDispatcher::documents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The list is copied but its pointers are shared: a caller can walk it without the lock, yet
  // sees later changes to the documents themselves.
  return documents_;
}

std::shared_ptr<DocumentObj> WhiteboardDispatcher::currentDocument() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Null when the index is past the list, as after an empty setDocuments(), so callers must test
  // the result.
  return currentDocument_ < documents_.size() ? documents_[currentDocument_] : nullptr;
}

wbcmd::Place WhiteboardDispatcher::place() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no current document the builders still get a usable place, named "base". The page is
  // turned from an index into a number: index 0 gives page 1.
  if (currentDocument_ >= documents_.size()) return {"base", currentPage_ + 1};
  return {documents_[currentDocument_]->documentId, currentPage_ + 1};
}

void WhiteboardDispatcher::setDocuments(std::vector<std::shared_ptr<DocumentObj>> documents) {
  std::lock_guard<std::mutex> lock(mutex_);
  documents_ = std::move(documents);
  // The old indexes mean nothing in the new list, so the place returns to the first page of the
  // first document.
  currentDocument_ = 0;
  currentPage_ = 0;
}

void WhiteboardDispatcher::addDocument(std::shared_ptr<DocumentObj> document) {
  std::lock_guard<std::mutex> lock(mutex_);
  documents_.push_back(std::move(document));
}

void WhiteboardDispatcher::removeDocument(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index past the end is ignored. The current index is not adjusted: with document 1 current,
  // removing document 0 makes it point at what was document 2, so the caller sets the place again
  // with setCurrentIndex().
  if (index < documents_.size()) documents_.erase(documents_.begin() + static_cast<long>(index));
}

bool WhiteboardDispatcher::markOn(const std::string& documentId, int pageIndex, platform::ui::Rect* rect) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // rect is written only on success; a caller's value stays untouched when the mark is empty or
  // lies on another page.
  if (markDocument_ != documentId || markPage_ != pageIndex || mark_.isEmpty()) return false;
  *rect = mark_;
  return true;
}

void WhiteboardDispatcher::setCurrentIndex(size_t document, int pageIndex) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stored unchecked, as the methods that use it compare it with the list size first. A negative
  // page becomes 0, but no upper limit is applied.
  currentDocument_ = document;
  currentPage_ = std::max(0, pageIndex);
}

// Takes mutex_ itself, so calling it with the lock held would deadlock.
bool WhiteboardDispatcher::setCurrent(const std::string& documentId, int page) {
  // Chosen as the screen chooses the page it shows (the last document of
  // that id, else the first; a page outside it changes nothing), so that the
  // commands built next name the page on show.
  std::lock_guard<std::mutex> lock(mutex_);
  if (documents_.empty()) return false;
  size_t target = 0;
  // No early exit: a later document with the same id replaces an earlier match, and target stays 0
  // when none matches.
  for (size_t i = 0; i < documents_.size(); ++i)
    if (documents_[i]->documentId == documentId) target = i;
  // For a document of three pages, 1 to 3 are accepted and stored as 0 to 2.
  if (page < 1 || page > documents_[target]->numberOfPage()) return false;
  currentDocument_ = target;
  currentPage_ = page - 1;
  return true;
}

std::shared_ptr<DocumentObj> WhiteboardDispatcher::documentWithId(const std::string& id) const {
  // mutex_ held
  for (const auto& d : documents_)
    if (d->documentId == id) return d;
  // An unknown id falls back to the first document, so null means an empty list. Unlike
  // setCurrent(), the first match wins here.
  return documents_.empty() ? nullptr : documents_.front();
}

void WhiteboardDispatcher::setIdentity(const std::string& ownIdentity, const std::string& server) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both are set under one lock, so doFrameProcess() copies a pair that belongs together.
  own_ = ownIdentity;
  server_ = server;
}

void WhiteboardDispatcher::doFrameProcess(const std::string& text) {
  // Fields of the whole text, not of one frame. Positions include the four leading fields, so in a
  // text of one frame messageField(5) is the same field as c[1]. A missing field reads as empty.
  Fields message = wbtext::fields(text);
  auto messageField = [&](size_t i) { return i < message.size() ? message[i] : std::string(); };
  std::string own, server;
  {
    // Copied once, so one text is handled with one identity throughout, and the lock is free again
    // when the handlers take it.
    std::lock_guard<std::mutex> lock(mutex_);
    own = own_;
    server = server_;
  }
  for (const std::string& frame : wbtext::frames(text)) {
    Fields f = wbtext::fields(frame);
    // Four leading fields, the sender at f[2] among them, come before the command; a frame without
    // a fifth field has no keyword.
    if (f.size() <= 4) continue;
    Fields c(f.begin() + 4, f.end());
    const std::string& keyword = c[0];
    platform::log::linef("Command: %s", keyword.c_str());
    // These two are followed only while the screen is joining. During a session they are logged
    // with their sender and skipped.
    if ((keyword == "sgroup_switch" || keyword == "sync_data") && !screen_.joining()) {
      platform::log::linef("whiteboard: %s from %s while in session; not followed", keyword.c_str(),
                           f.size() > 2 ? f[2].c_str() : "?");
      continue;
    }
    if (keyword == "sgroup_switch") {
      // exchange() returns the earlier value, so the first order passes and repeats are skipped
      // until the flag is cleared. The return below drops the remaining frames, which came from
      // the server being left.
      if (needGroupSwith.exchange(true)) continue;
      screen_.switchServer(messageField(5), messageField(6));
      return;
    }
    // Looks at the whole text, so no frame of a text containing this word reaches the keyword
    // branches below.
    if (text.find(">fileget>") != std::string::npos) {
      screen_.getDocumentPdfFileWithString({messageField(5), messageField(6), messageField(7)});
      continue;
    }
    // Set by draw() on a "clear"; the frames after it in the same text are then not applied.
    bool stop = false;
    if (keyword == "register_group") {
      screen_.doRegisterGroup(c);
    } else if (keyword == "sim") {
      if (c.size() > 1) screen_.showServerMessage(c[1]);
    } else if (keyword == "sync_data") {
      screen_.synchronise(messageField(5));
    } else if (keyword == "page") {
      doNewPage();
    } else if (keyword == "navi") {
      doNavigationPage(c);
    } else if (keyword == "paper") {
      doPaperCommand(c);
    } else if (keyword == "message") {
      doMessageCommand(c);
    } else if (keyword == "pageget") {
      doPageGet(c);
    } else if (keyword == "update_ulevel") {
      // The group's online members, one name a field.
      std::vector<std::string> names;
      for (size_t i = 1; i < c.size(); ++i) {
        std::string field = c[i];
        // Frame-end characters can remain in a field. They are removed before trimming so that a
        // field holding nothing else comes out empty and is not listed as a member.
        std::erase_if(field, [](char ch) { return ch == '\x03' || ch == '\x04'; });
        std::string name = wbtext::trimmed(field);
        if (!name.empty()) names.push_back(name);
      }
      screen_.membersOnline(names);
    } else if (keyword == "draw") {
      if (c.size() > 4 && c[4] == "img") {
        // The whole text is passed because doReceivedImage() splits it again by itself.
        if (!wbtext::isFromUser(frame, own)) doReceivedImage(c, text, server);
      } else {
        draw(c, wbtext::isFromUser(frame, own), &stop);
      }
    }
    if (stop) return;
  }
}

void WhiteboardDispatcher::draw(const Fields& c, bool own, bool* stop) {
  // Control commands have their kind at c[3], the others at c[4], so this test comes first. They
  // apply whoever sent them, and an unknown name does nothing.
  if (c.size() > 4 && c[3] == "control") {
    const std::string& name = c[4];
    if (name == "undo") canvas_.receiveUndo();
    else if (name == "redo") canvas_.receiveRedo();
    else if (name == "direct") doControlDirect(c);
    else if (name == "mark") doControlMark(c);
    else if (name == "paint") doChangedObjProperties(c);
    else if (name == "move") doMoveObj(c);
    return;
  }
  if (c.size() <= 4) return;
  const std::string& kind = c[4];
  if (kind == "text") {
    if (!own) doDrawText(c);
  } else if (kind == "removepage") {
    doRemovePage(c);
  } else if (kind == "shape" && c.size() > 5) {
    const std::string& name = c[5];
    // Tested before the own check, so a member's own clear also takes effect when it comes back.
    if (name == "clear") {
      canvas_.clear();
      *stop = true;
      return;
    }
    // The canvas calls below carry points only, so colour, width, line mode and fill must be set
    // beforehand. This happens for own shapes too, before they are skipped.
    doSetDrawMode(c);
    if (own) return;
    if (name == "line") doTwoPoint(c, &WhiteboardCanvas::drawLineFromPoint);
    else if (name == "rect") doTwoPoint(c, &WhiteboardCanvas::drawRectFromPoint);
    else if (name == "circle") doTwoPoint(c, &WhiteboardCanvas::drawCircleFromPoint);
    else if (name == "oval") doTwoPoint(c, &WhiteboardCanvas::drawEllipseFromPoint);
    else if (name == "brush") doStroke(c, 1);
    else if (name == "eraser") doStroke(c, 2);
  }
}

void WhiteboardDispatcher::doSetDrawMode(const Fields& c) {
  // A shorter command leaves the canvas with the settings of the shape before it.
  if (c.size() <= 11) return;
  canvas_.setLineWidthPartyy(static_cast<float>(number(c[9])));
  canvas_.setRemoteColor(FileUtils::colorFromWire(c[8]));
  canvas_.setMLineMode(integer(c[11]));
  canvas_.setRemoteFill(integer(c[10]));
}

void WhiteboardDispatcher::doTwoPoint(const Fields& c,
                                      void (WhiteboardCanvas::*drawShape)(platform::ui::Point, platform::ui::Point)) {
  // Origin, then the last four values before the frame end.
  if (c.size() < 13) return;
  // The field after the last ">" is c[n - 1], so the values end at c[n - 2]. With origin 10,20 and
  // values 15, 30, 40, 50 the shape runs from 5,10 to 30,30.
  size_t n = c.size();
  double ox = number(c[6]), oy = number(c[7]);
  platform::ui::Point from{number(c[n - 5]) - ox, number(c[n - 4]) - oy};
  platform::ui::Point to{number(c[n - 3]) - ox, number(c[n - 2]) - oy};
  (canvas_.*drawShape)(from, to);
}

void WhiteboardDispatcher::doStroke(const Fields& c, int mode) {
  std::vector<std::string> xs, ys;
  if (c.size() >= 15) {
    double ox = number(c[6]), oy = number(c[7]);
    // Values start at c[13], so odd positions hold x and even ones y; the last field is the frame
    // end and is left out. With origin 2,1 the values 12.5 and 7 become "10.500000" and
    // "6.000000".
    for (size_t i = 13; i + 1 < c.size(); ++i) {
      if (i % 2 == 1)
        xs.push_back(sixDecimals(number(c[i]) - ox));
      else
        ys.push_back(sixDecimals(number(c[i]) - oy));
    }
  }
  // Called even when the command held no points, then with two empty lists. Mode 1 is the brush
  // and 2 the eraser.
  canvas_.brushArrayX(xs, ys, mode);
}

void WhiteboardDispatcher::doDrawText(const Fields& c) {
  if (c.size() < 12) return;
  // The server wraps the text after one ":" (as {"t":"..."}); a text that
  // holds colons of its own is kept whole rather than cut at its first one.
  const std::string& wrapped = c[11];
  size_t colon = wrapped.find(':');
  // Cuts the opening quote and the closing quote and brace: {"t":"a:b"} leaves "a:b"} after its
  // first colon, and then a:b.
  std::string raw = colon == std::string::npos ? wrapped : cut(wrapped.substr(colon + 1), 1, 2);
  // When the escapes cannot be decoded, the raw text is shown instead.
  std::string shown = wbtext::decodeUnicodeEscapes(raw).value_or(raw);
  platform::log::linef("text %s", shown.c_str());
  canvas_.addText(shown, FileUtils::colorFromWire(c[7]), static_cast<float>(number(c[5])),
                  static_cast<float>(number(c[6])), integer(c[8]), 0);
}

void WhiteboardDispatcher::doControlDirect(const Fields& c) {
  // Reading the flag also clears it, so one local scroll skips one received "direct". The test
  // comes before the length check, so a short echo uses up the flag as well.
  if (localScroll.exchange(false)) return;
  if (c.size() < 7) return;
  // Undoes the sign change made by wbcmd::direct(); the zoom sent after the offsets is not read.
  screen_.scrollTo(-number(c[5]), -number(c[6]));
}

void WhiteboardDispatcher::doControlMark(const Fields& c) {
  size_t n = c.size();
  // The field count, which includes the one after the last ">", decides the kind: a bare mark has
  // 6 and clears, a point has 10 and a rectangle 12.
  if (n < 7) {
    canvas_.regionMark({});
    mark_ = {};
  } else if (n < 9) {
    return;  // a finger mark without its point
  } else if (n <= 10) {
    double ox = number(c[5]), oy = number(c[6]);
    platform::ui::Point at{number(c[7]) - ox, number(c[8]) - oy};
    canvas_.fingerMark(at);
    // The 2 by 2 size is how doNewPage() later recognises a finger mark, so the two places must
    // stay in step.
    mark_ = {at.x, at.y, 2, 2};
  } else {
    double ox = number(c[5]), oy = number(c[6]);
    double x1 = number(c[7]), y1 = number(c[8]), x2 = number(c[9]), y2 = number(c[10]);
    // The corners may come in either order: 30,40 and 10,20 with a zero origin give a rectangle at
    // 10,20 that is 20 wide and 20 high.
    mark_ = {std::min(x1, x2) - ox, std::min(y1, y2) - oy, std::fabs(x2 - x1), std::fabs(y2 - y1)};
    canvas_.regionMark(mark_);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (currentDocument_ >= documents_.size()) return;
  // The mark is tied to the page current at this moment; the document and page named in the
  // command are not read.
  markDocument_ = documents_[currentDocument_]->documentId;
  markPage_ = currentPage_;
}

void WhiteboardDispatcher::doChangedObjProperties(const Fields& c) {
  if (c.size() < 10) return;
  canvas_.changeObjectProperties(integer(c[5]), FileUtils::colorFromWire(c[6]), static_cast<float>(number(c[7])),
                                 integer(c[8]), integer(c[9]));
}

void WhiteboardDispatcher::doMoveObj(const Fields& c) {
  if (c.size() < 8) return;
  int index = integer(c[5]);
  double dx = number(c[6]), dy = number(c[7]);
  platform::log::linef("--------------- MoveIndex = %d, movingX = %f, movingY = %f", index, dx, dy);
  canvas_.movingObject(index, static_cast<float>(dx), static_cast<float>(dy));
}

void WhiteboardDispatcher::doRemovePage(const Fields& c) {
  if (c.size() < 3) return;
  for (size_t i = 0; i < c.size(); ++i) platform::log::linef("chunk[%zu] = %s", i, c[i].c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  // Page numbers start at 1 and the document's indexes at 0. The lock is held because
  // documentWithId() expects it, and an unknown id selects the first document.
  if (auto document = documentWithId(c[1])) document->removeObjectAtIndex(integer(c[2]) - 1);
}

void WhiteboardDispatcher::doNavigationPage(const Fields& c) {
  std::string document = "base";
  int page = 1, drawIndex = 0;
  // A shorter command means the first page of "base", with drawing index 0.
  if (c.size() >= 5) {
    document = c[1];
    page = integer(c[2]);
    drawIndex = integer(c[3]);
    lastNaviDocument_ = document;
    lastNaviPage_ = page;
  }
  // Set first: the screen, showing the page, may set it again (a remembered
  // navigation), and that must win.
  setCurrent(document, page);
  // The screen is told even when setCurrent() refused the page and left the place as it was.
  screen_.processNavigationPage(document, page, drawIndex);
}

void WhiteboardDispatcher::doPaperCommand(const Fields& c) {
  if (c.size() < 4) return;
  size_t colon = c[3].find(':');
  // Takes what lies between the first and second colon, then cut() below drops one character in
  // front and three behind: "k:xnoteabc:z" gives "xnoteabc" and then "note". Without a colon the
  // name is empty, but the document is still processed.
  std::string name = colon == std::string::npos ? std::string() : c[3].substr(colon + 1);
  if (size_t next = name.find(':'); next != std::string::npos) name.resize(next);
  auto pages = wb::pageCountOf(c[2], c[1]);
  // Without a usable page count no document is made.
  if (!pages) return;
  screen_.processNewDocument(c[1], *pages, cut(name, 1, 3));
}

void WhiteboardDispatcher::doMessageCommand(const Fields& c) {
  if (c.size() < 4 || c[3].find("web_open") == std::string::npos) return;
  // Nine is the length of "web_open:", so the address is right only when that word starts the
  // field; one closing character is dropped too.
  std::string url = cut(c[3], 9, 1);
  platform::log::linef("message %s", c[3].c_str());
  platform::log::linef("fullURL %s", url.c_str());
  screen_.openWebPage(url);
}

void WhiteboardDispatcher::doPageGet(const Fields& c) {
  if (c.size() < 4) return;
  // The last character is not part of the link.
  std::string link = cut(c[3], 0, 1);
  platform::log::linef("linkToSync %s", link.c_str());
  screen_.processSynDataAtPageWithLink(link);
}

void WhiteboardDispatcher::doNewPage() {
  std::string document;
  int count;
  {
    // The block ends before setCurrent(), which locks the same mutex. The id and the count are
    // copied out for use after it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (currentDocument_ >= documents_.size()) return;
    auto current = documents_[currentDocument_];
    if (current->numberOfPage() >= wb::kMaxPages) {
      platform::log::linef("whiteboard: document %s has %d pages, no page added", current->documentId.c_str(),
                           wb::kMaxPages);
      return;
    }
    auto page = std::make_shared<NSPageObj>();
    page->documentId = current->documentId;
    current->addObject(page);
    document = current->documentId;
    // Counted after the page was added, so this is also the new page's number, counting from 1.
    count = current->numberOfPage();
  }
  setCurrent(document, count);
  screen_.processNavigationPage(document, count, 1);
  // The canvas must show the mark of the page now on view. currentPage_ is read after the screen
  // call because the screen may have set the place again; if the mark belongs elsewhere, an empty
  // region clears it.
  bool markHere;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    markHere = markDocument_ == document && markPage_ == currentPage_;
  }
  if (markHere && mark_.width() == 2)
    canvas_.fingerMark(mark_.origin);
  else if (markHere)
    canvas_.regionMark(mark_);
  else
    canvas_.regionMark({});
}

void WhiteboardDispatcher::doReceivedImage(const Fields& c, const std::string& text, const std::string& server) {
  // Twelve command fields plus the four leading ones make f[15], the picture's name, the last one
  // needed.
  if (c.size() < 12) return;
  size_t start = 0;
  int index = 0;
  while (start < text.size()) {
    // Walks every piece of the text, not just the frame that led here. The two end characters are
    // skipped, and a last piece without them is still read.
    size_t end = text.find("\x03\x04", start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 2;
    Fields f = wbtext::fields(piece);
    // f still has the four leading fields, so f[5] here is the document that c[1] holds elsewhere.
    if (f.size() <= 15) continue;
    platform::log::linef("Number of image output[%d] %zu", index++, f.size());
    if (f[15].size() < 4) continue;
    DownloadQueue item;
    item.imageLink = "http://" + server + "/Vizero_Dovaradavu/temp/" + f[15];
    item.documentId = f[5];
    // Kept as the number sent; no 1 is taken off here.
    item.pageIndex = integer(f[6]);
    item.imageName = f[15];
    item.isBackGround = f[10] == "bg";
    // Position and size lose their fractions: "12.750000" becomes 12.
    item.imageX = integer(f[11]);
    item.imageY = integer(f[12]);
    item.imageWidth = integer(f[13]);
    item.imageHeight = integer(f[14]);
    // Checked before the download is asked for; a refused picture is logged with its fields as
    // received, and the pieces after it are still handled.
    if (!wb::pictureFrameFits(item.imageX, item.imageY, item.imageWidth, item.imageHeight)) {
      platform::log::linef("whiteboard: picture %s with frame %s,%s %sx%s; refused", f[15].c_str(), f[11].c_str(),
                           f[12].c_str(), f[13].c_str(), f[14].c_str());
      continue;
    }
    platform::log::linef("documentID = %s,pageIndex = %d,buffURL = %s", item.documentId.c_str(), item.pageIndex,
                         item.imageLink.c_str());
    screen_.downloadPicture(item);
  }
}
