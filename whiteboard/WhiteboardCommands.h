// The texts of the whiteboard's own commands: fields each followed by ">"
// (except "message" and "register_group", which end with their last field).
// Colours travel as FileUtils::wireFromColor, widths as "%.1f".
//
// Threads: any thread (pure functions).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "whiteboard/FileUtils.h"

namespace wbcmd {

// Where a drawing command goes: the document id and the page (1-based).
struct Place {
  std::string document = "base";
  int page = 1;
};

using Values = std::vector<std::string>;

std::string synDrawLine(const Place& at, const Values& values, const WBColor& color, float width, int style);
std::string synDrawRect(const Place& at, const Values& values, const WBColor& color, float width, int style, int fill);
std::string synDrawCircle(const Place& at, const Values& values, const WBColor& color, float width, int style,
                          int fill);
std::string synDrawEllipse(const Place& at, const Values& values, const WBColor& color, float width, int style,
                           int fill);
// An odd number of values gets its last value repeated, in `values` itself.
std::string synBrush(const Place& at, Values& values, const WBColor& color, float width, int style);
std::string synERASE(const Place& at, const Values& values);
std::string clear(const Place& at);
std::string synUndoControl(const Place& at);
std::string synRedoControl(const Place& at);
std::string synMoving(const Place& at, int index, float dx, float dy);
// No values clears the mark.
std::string synMarker(const Place& at, const std::optional<Values>& values);
std::string paint(const Place& at, int index, const WBColor& color, float width);
std::string direct(const Place& at, double offsetX, double offsetY, double zoom);
// The text goes out with each ">" as wbtext::withoutFieldSeparator puts it.
std::string synDrawText(const Place& at, const std::string& text, const WBColor& color, float x, float y, float size);
// The text part of a picture upload; the picture's bytes follow it.
std::string img(const Place& at, bool background, float x, float y, float width, float height);
std::string navi(const Place& at);
std::string pageget(const Place& at);
std::string page();
std::string paper();
std::string message(const std::string& text);
std::string web_open(const std::string& url);
std::string coweb(int tab, const std::string& url);
// The registration a "Retry" answer sends again (keys u, g, x).
std::string registerRetry(const std::string& user, const std::string& group, const std::string& pass);
std::string groupLevel(const std::string& key);
std::string unregister();
std::string unregisterGroup();
std::string keepAlive();

}  // namespace wbcmd
