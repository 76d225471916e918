/*
 * Grows a cell's path in place, creating it when unset.
 */
#include "whiteboard/PathCell.h"

void PathCell::addPath(const WBPath& path) {
  if (!mPath) mPath = WBPath{};
  mPath->elements.insert(mPath->elements.end(), path.elements.begin(), path.elements.end());
}
