/*
 * Builds the texts of the whiteboard's commands by joining fields; nothing is kept from one call
 * to the next. Drawing commands start from head(), which writes the document and page, then add a
 * kind, a name and the fields of that kind. The line, rectangle, circle and ellipse share one
 * layout through twoPoint(), and the brush and eraser keep the same field order, because
 * WhiteboardDispatcher reads fields back by position. Adding, dropping or swapping a field here
 * therefore needs the matching change there.
 */
#include "whiteboard/WhiteboardCommands.h"

#include <cstdio>
#include <cstdlib>

#include "whiteboard/WhiteboardText.h"

namespace wbcmd {

namespace {

// snprintf stops at the buffer's end: a number that needs more than 63 characters goes out cut
// short rather than overrunning text.
std::string format(const char* fmt, double v) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, v);
  return text;
}

std::string oneDecimal(double v) { return format("%.1f", v); }
std::string sixDecimals(double v) { return format("%f", v); }

// Ends with ">", so callers append the next field directly: document "base" and page 2 give
// "draw>base>2>".
std::string head(const Place& at) { return "draw>" + at.document + ">" + std::to_string(at.page) + ">"; }

std::string withValues(std::string text, const Values& values) {
  for (const auto& v : values) text += v + ">";
  return text;
}

std::string twoPoint(const char* name, const Place& at, const Values& values, const WBColor& color, float width,
                     int style, int fill) {
  // Fill is written before style, although the parameters come the other way round; doSetDrawMode
  // relies on this order. The fixed 4 is the number of values, two x,y points, so callers must
  // pass exactly four.
  std::string text = head(at) + "shape>" + name + ">0.0>0.0>" + FileUtils::wireFromColor(color) + ">" +
                     oneDecimal(width) + ">" + std::to_string(fill) + ">" + std::to_string(style) + ">4>";
  return withValues(std::move(text), values);
}

}  // namespace

std::string synDrawLine(const Place& at, const Values& values, const WBColor& color, float width, int style) {
  return twoPoint("line", at, values, color, width, style, 0);
}
std::string synDrawRect(const Place& at, const Values& values, const WBColor& color, float width, int style, int fill) {
  return twoPoint("rect", at, values, color, width, style, fill);
}
std::string synDrawCircle(const Place& at, const Values& values, const WBColor& color, float width, int style,
                          int fill) {
  return twoPoint("circle", at, values, color, width, style, fill);
}
std::string synDrawEllipse(const Place& at, const Values& values, const WBColor& color, float width, int style,
                           int fill) {
  return twoPoint("oval", at, values, color, width, style, fill);
}

std::string synBrush(const Place& at, Values& values, const WBColor& color, float width, int style) {
  // Values run x, y, x, y, so an odd count would leave a last x without a y. back() is valid
  // because an odd count is at least 1. The added copy is rewritten with one decimal ("7.26" adds
  // "7.3"). Padding comes before the count is written, so three values go out with the count 4.
  if (values.size() % 2 == 1) values.push_back(oneDecimal(std::strtod(values.back().c_str(), nullptr)));
  std::string text = head(at) + "shape>brush>0.0>0.0>" + FileUtils::wireFromColor(color) + ">" + oneDecimal(width) +
                     ">0>" + std::to_string(style) + ">" + std::to_string(values.size()) + ">";
  return withValues(std::move(text), values);
}

std::string synERASE(const Place& at, const Values& values) {
  // The fixed colour, width, fill and style fields hold the places the brush uses, since doStroke
  // reads both kinds from the same positions.
  std::string text = head(at) + "shape>eraser>0.0>0.0>-65536>20>0>0>" + std::to_string(values.size()) + ">";
  return withValues(std::move(text), values);
}

std::string clear(const Place& at) { return head(at) + "shape>clear>"; }
std::string synUndoControl(const Place& at) { return head(at) + "control>undo>"; }
std::string synRedoControl(const Place& at) { return head(at) + "control>redo>"; }

std::string synMoving(const Place& at, int index, float dx, float dy) {
  // Shifts travel with one decimal, so a dx of 0.04 goes out as "0.0" and moves nothing.
  return head(at) + "control>move>" + std::to_string(index) + ">" + oneDecimal(dx) + ">" + oneDecimal(dy) + ">";
}

std::string synMarker(const Place& at, const std::optional<Values>& values) {
  // doControlMark tells marks apart by their number of fields: this bare form clears, two values
  // after the 0.0, 0.0 origin make a point, and four make a rectangle.
  if (!values || values->empty()) return head(at) + "control>mark>";
  return withValues(head(at) + "control>mark>0.0>0.0>", *values);
}

std::string paint(const Place& at, int index, const WBColor& color, float width) {
  // The two closing zeros are needed: doChangedObjProperties ignores a command of fewer than 10
  // fields.
  return head(at) + "control>paint>" + std::to_string(index) + ">" + FileUtils::wireFromColor(color) + ">" +
         sixDecimals(width) + ">0>0>";
}

std::string direct(const Place& at, double offsetX, double offsetY, double zoom) {
  // Offsets go out negated and doControlDirect negates them again: an offset of 120 travels as
  // "-120.000000" and scrolls the receiver to 120.
  return head(at) + "control>direct>" + sixDecimals(-offsetX) + ">" + sixDecimals(-offsetY) + ">" +
         sixDecimals(zoom) + ">";
}

std::string synDrawText(const Place& at, const std::string& text, const WBColor& color, float x, float y,
                        float size) {
  // A ">" left in the text would start a new field, hence the replacement.
  return head(at) + "text>" + format("%.5f", x) + ">" + format("%.5f", y) + ">" + FileUtils::wireFromColor(color) +
         ">" + sixDecimals(size) + ">true>10>" + wbtext::withoutFieldSeparator(text) + ">";
}

std::string img(const Place& at, bool background, float x, float y, float width, float height) {
  return head(at) + "img>data>" + (background ? "bg" : "fg") + ">" + sixDecimals(x) + ">" + sixDecimals(y) + ">" +
         sixDecimals(width) + ">" + sixDecimals(height) + ">";
}

std::string navi(const Place& at) { return "navi>" + at.document + ">" + std::to_string(at.page) + ">"; }
std::string pageget(const Place& at) { return "pageget>" + at.document + ">" + std::to_string(at.page) + ">"; }
std::string page() { return "page>1>"; }
std::string paper() { return "paper>4>noname>"; }
std::string message(const std::string& text) { return "message>" + text; }
std::string web_open(const std::string& url) { return message("web_open:" + url); }
// Tabs count from 0 here and from 1 in the command, so tab 0 is sent as 1.
std::string coweb(int tab, const std::string& url) { return "coweb>url>" + std::to_string(tab + 1) + ">" + url + ">"; }

std::string registerRetry(const std::string& user, const std::string& group, const std::string& pass) {
  // Each value is escaped on its own, so that a quote inside it cannot end its JSON string early.
  return "register_group>{\"u\":\"" + wbtext::jsonEscaped(user) + "\",\"g\":\"" + wbtext::jsonEscaped(group) +
         "\",\"x\":\"" + wbtext::jsonEscaped(pass) + "\"}";
}

std::string groupLevel(const std::string& key) {
  return "register_group>{\"" + wbtext::jsonEscaped(key) + "\":\"3.3\"}";
}
std::string unregister() { return "unregister>OK?"; }
std::string unregisterGroup() { return "unregister_group>OK?"; }
std::string keepAlive() { return "KD>"; }

}  // namespace wbcmd
