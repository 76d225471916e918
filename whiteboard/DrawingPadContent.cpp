// The drawing pad's pictures and texts, and undo and redo of its elements,
// the user's own and those the group sends.
#include "whiteboard/DrawingPad.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "whiteboard/WhiteboardLimits.h"

using platform::ui::Point;
using platform::ui::Rect;

// --- Pictures and texts ---------------------------------------------------------------

void DrawingPad::addImagePath(std::shared_ptr<WBPicture> picture, Rect frame, bool background, int index) {
  // Both values are copied under the lock and used after it is released, so this method does not
  // hold the list while updateUndoUI() runs.
  int count, cursor;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (!background) {
      // The limit counts every non-background picture in the list, those past the undo cursor
      // included. It is checked before dropRedoTail(), so a refused picture leaves the elements
      // and the redo state as they were.
      auto pictures = std::count_if(trackPath_->begin(), trackPath_->end(),
                                    [](const auto& c) { return c->isImage && !c->isBackGround; });
      if (pictures >= wb::kMaxPicturesPerPage) {
        platform::log::linef("whiteboard: the page holds %d pictures; another refused", wb::kMaxPicturesPerPage);
        return;
      }
      dropRedoTail();
      auto cell = std::make_shared<PathCell>();
      cell->isImage = true;
      cell->image = std::move(picture);
      cell->imageFrame = frame;
      int n = static_cast<int>(trackPath_->size());
      // Only an index strictly inside the list inserts; 0, a negative index or one at or past the
      // end appends. With 4 cells, index 2 puts the picture before the third cell, while 0 and 4
      // both put it last. n is read after dropRedoTail(), which may change the list.
      if (index >= 1 && index < n)
        trackPath_->insert(trackPath_->begin() + index, std::move(cell));
      else
        trackPath_->push_back(std::move(cell));
    }
    count = trackPath_ ? static_cast<int>(trackPath_->size()) : 0;
    cursor = drawIndex_;
  }
  setNeedsDisplayDispatch();
  if (delegate_) delegate_->updateUndoUI(count, cursor);
}

// x and y become the top-left corner of the box draw() lays the text in; a font above 0 paints as
// Courier, any other as Arial.
void DrawingPad::addText(const std::string& text, const WBColor& color, float x, float y, float size, int font) {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    dropRedoTail();
    auto cell = std::make_shared<PathCell>();
    cell->isText = true;
    cell->textX = x;
    cell->textY = y;
    cell->textSize = size;
    cell->mText = text;
    cell->textFont = font;
    cell->setPathColor(color);
    trackPath_->push_back(std::move(cell));
  }
  setNeedsDisplayDispatch();
}

void DrawingPad::releaseBGImage() {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  if (!trackPath_) return;
  std::erase_if(*trackPath_, [](const std::shared_ptr<PathCell>& c) { return c->isImage && c->isBackGround; });
}

void DrawingPad::clear() {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    if (trackPath_) trackPath_->clear();
    // Nothing is left to undo: the cursor starts again, so the first undo
    // after a clear takes back the next element drawn (on every board, and
    // on the board the server hands a member who joins later).
    drawIndex_ = -1;
    startIndex_ = 0;
  }
  setNeedsDisplayDispatch();
}

// --- Undo and redo ----------------------------------------------------------------

void DrawingPad::undo() {
  // Read before the delegate is called, since synUndoControl() may itself lead to receiveUndo()
  // and move the cursor. Nothing is undone here: the delegate gets the cursor as it will stand one
  // step back.
  int count = getTrackCount(), cursor = getDrawIndex();
  if (!delegate_) return;
  delegate_->synUndoControl();
  delegate_->updateUndoUI(count, cursor - 1);
}

void DrawingPad::redo() {
  int count = getTrackCount(), cursor = getDrawIndex();
  if (!delegate_) return;
  delegate_->synRedoControl();
  delegate_->updateUndoUI(count, cursor + 1);
}

// Keeps startIndex_ just past the last isDelete cell before the cursor, or at 0 without one. With
// isDelete cells at 1 and 3 and startIndex_ 4, an undo from 4 to 3 finds startIndex_ beyond the
// cursor, scans down from cell 2 and settles on 2. The caller holds listMutex_ and has a list of
// at least drawIndex_ cells.
void DrawingPad::updateStartIndexAfterUndo() {
  const auto& list = *trackPath_;
  if (drawIndex_ > 0 && list[drawIndex_ - 1]->isDelete) {
    startIndex_ = drawIndex_;
  } else if (startIndex_ >= drawIndex_) {
    startIndex_ = 0;
    for (int i = drawIndex_ - 1; i >= 0; --i)
      if (list[i]->isDelete) {
        startIndex_ = i + 1;
        break;
      }
  }
}

void DrawingPad::receiveUndo() {
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    int n = trackPath_ ? static_cast<int>(trackPath_->size()) : 0;
    // A negative cursor means that the whole list is shown, so it is first made explicit: with 3
    // cells, -1 becomes 3 and then 2, hiding the last one. On an empty list it becomes 0 and no
    // step follows.
    if (drawIndex_ < 0) drawIndex_ = n;
    if (drawIndex_ > 0 && drawIndex_ <= n) {
      --drawIndex_;
      updateStartIndexAfterUndo();
    } else if (drawIndex_ > 0) {
      --drawIndex_;  // beyond the list (a page's list replaced): painting clamps it
    }
  }
  setNeedsDisplayDispatch();
}

void DrawingPad::receiveRedo() {
  bool backgroundRedone = false;
  {
    std::lock_guard<std::recursive_mutex> lock(listMutex_);
    int n = trackPath_ ? static_cast<int>(trackPath_->size()) : 0;
    // The cell at the cursor is the first hidden one, so redo shows it by stepping past it. A
    // negative cursor already shows everything and leaves nothing to redo.
    if (drawIndex_ >= 0 && drawIndex_ < n) {
      const auto& cell = (*trackPath_)[drawIndex_];
      if (cell->isImage && cell->isBackGround) backgroundRedone = true;
      ++drawIndex_;
      if (cell->isDelete) startIndex_ = drawIndex_;
    }
  }
  // Called after the lock is released; the flag carries the answer out of the locked block.
  if (backgroundRedone && delegate_) delegate_->redoBackground();
  setNeedsDisplayDispatch();
}
