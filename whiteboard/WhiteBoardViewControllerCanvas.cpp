// The whiteboard screen's canvas: zooming and scrolling the board (the
// offset a member shares, fitted to this screen), and the canvas's reports
// of what the user drew, sent to the group as commands.
#include "whiteboard/WhiteBoardViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/services/impl/NgnXMLElement.h"
#include "platform/Files.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "whiteboard/WBData.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardText.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

// --- Zoom and scrolling -------------------------------------------------------------------------

void WhiteBoardViewController::lockZoom() {
  if (!scrollView_ || scrollView_->minimumZoomScale() == scrollView_->maximumZoomScale()) return;
  resetZoom();
  scrollView_->setMinimumZoomScale(1);
  scrollView_->setMaximumZoomScale(1);
}

// Centred across a screen narrower than the board, so that the page, drawn
// centred on the board, is whole on it; strokes keep the board's coordinates.
Point WhiteBoardViewController::restingOffset() const {
  double free = scrollView_->contentSize().width - scrollView_->bounds().width();
  return {free > 0 ? std::floor(free / 2) : 0, 0};
}

// A member in landscape sees the board's whole width and scrolls it down;
// one in portrait sees its whole height and scrolls it across. Along a side
// the sender sees whole its offset says nothing (it is below zero, see
// sharedOffsetOfBoard) and this board rests there; else the offset is kept
// within the offsets this board can show, so the board never leaves the
// screen, and along a side where the whole board fits the board rests.
Point WhiteBoardViewController::sharedOffsetOnBoard(Point received) const {
  const Point rest = restingOffset();
  const platform::ui::Size content = scrollView_->contentSize(), shown = scrollView_->bounds().size;
  auto along = [](double offset, double content, double shown, double resting) {
    if (!std::isfinite(offset) || offset < 0) return resting;
    return content <= shown ? resting : std::clamp(offset, 0.0, content - shown);
  };
  return {along(received.x, content.width, shown.width, rest.x),
          along(received.y, content.height, shown.height, rest.y)};
}

// Where this board comes to rest, as the others are told. Along a side this
// screen shows whole, the offset that centres the board there: below zero
// when the board is smaller than the screen, which no scrolled board has, so
// that a member who scrolls along that side (in the other orientation) is
// not moved to its edge by a move that chose no place along it.
Point WhiteBoardViewController::sharedOffsetOfBoard() const {
  const platform::ui::Size content = scrollView_->contentSize(), shown = scrollView_->bounds().size;
  const Point at = scrollView_->contentOffset();
  auto along = [](double offset, double content, double shown) {
    if (content <= shown) return std::floor((content - shown) / 2);
    return std::clamp(offset, 0.0, content - shown);
  };
  return {along(at.x, content.width, shown.width), along(at.y, content.height, shown.height)};
}

void WhiteBoardViewController::unlockZoom() {
  scrollView_->setMaximumZoomScale(3.0);
  scrollView_->setMinimumZoomScale(0.3);
}

platform::ui::View* WhiteBoardViewController::viewForZooming(platform::ui::ScrollView&) { return mainCanvas_.get(); }

void WhiteBoardViewController::scrollViewDidEndDragging(platform::ui::ScrollView& s, bool) {
  session_->dispatcher().localScroll.store(true);
  Point offset = sharedOffsetOfBoard();
  send(wbcmd::direct(place(), offset.x, offset.y, s.zoomScale()));
}

// --- The canvas's reports become commands -----------------------------------------------------------

void WhiteBoardViewController::synDrawLine(const WBValues& p, const WBColor& c, float w, int s) {
  send(wbcmd::synDrawLine(place(), p, c, w, s));
}
void WhiteBoardViewController::synDrawRect(const WBValues& p, const WBColor& c, float w, int s, int f) {
  send(wbcmd::synDrawRect(place(), p, c, w, s, f));
}
void WhiteBoardViewController::synDrawCircle(const WBValues& p, const WBColor& c, float w, int s, int f) {
  send(wbcmd::synDrawCircle(place(), p, c, w, s, f));
}
void WhiteBoardViewController::synDrawEllipse(const WBValues& p, const WBColor& c, float w, int s, int f) {
  send(wbcmd::synDrawEllipse(place(), p, c, w, s, f));
}
void WhiteBoardViewController::synBrush(const WBValues& p, const WBColor& c, float w, int s) {
  WBValues values = p;
  send(wbcmd::synBrush(place(), values, c, w, s));
}
void WhiteBoardViewController::synERASE(const WBValues& p) { send(wbcmd::synERASE(place(), p)); }
void WhiteBoardViewController::synUndoControl() { send(wbcmd::synUndoControl(place())); }
void WhiteBoardViewController::synRedoControl() { send(wbcmd::synRedoControl(place())); }
void WhiteBoardViewController::synMoving(int index, float x, float y) { send(wbcmd::synMoving(place(), index, x, y)); }
void WhiteBoardViewController::synMarker(const WBValues& p) { send(wbcmd::synMarker(place(), p)); }
void WhiteBoardViewController::synEditProperties(const WBColor& c, float width, int index) {
  wbcmd::Place at = place();
  char text[512];
  std::snprintf(text, sizeof text, "draw>%s>%d>control>paint>%d>%s>%f>0>0>", at.document.c_str(), at.page, index,
                FileUtils::wireFromColor(c).c_str(), width);
  send(text);
}
void WhiteBoardViewController::addPathToNewPage(const std::shared_ptr<PathCell>& c) {
  mainCanvas_->mainPad()->addPath(c);
  mainCanvas_->setNeedsDisplayDispatch();
}

void WhiteBoardViewController::updateUndoUI(int count, int cursor) {
  if (!toolBox_) return;
  if (!connected_) return;
  if (count >= 1) {
    toolBox_->mUndoBtn->setBackgroundImage(platform::ui::Image::named("undo_p.png"));
    toolBox_->mRedoBtn->setBackgroundImage(platform::ui::Image::named("redo_p.png"));
  } else if (cursor == count) {
    toolBox_->mUndoBtn->setBackgroundImage(platform::ui::Image::named("undo_p.png"));
    toolBox_->mRedoBtn->setBackgroundImage(platform::ui::Image::named("redo_g.png"));
  }
}
