// One element of a whiteboard page: a stroke or shape (a path), a text or a
// picture, with how it was drawn. Paint modes, path types and line modes are
// the numbers the canvas, the tool box and the command texts share.
//
// Threads: none of its own; the canvas guards the element list that holds it.
// Ownership: owned by the element list of its page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "whiteboard/FileUtils.h"

namespace wb {

enum PaintMode : int {
  kLine = 0,
  kBrush = 1,
  kEraser = 2,
  kRectangle = 3,
  kCircle = 4,
  kEllipse = 5,
  kScroll = 7,
  kText = 8,
  kZoom = 10,
  kSelect = 11,
  kEdit = 12,
  kMark = 13,
};

enum PathType : int { kNoPoints = 0, kLinePath = 1, kFreehand = 2, kCirclePath = 3, kEllipsePath = 4, kRectPath = 5 };

enum LineMode : int { kPlain = 0, kShadowed = 1, kTranslucent = 2 };

}  // namespace wb

// A 2-D vector path as a list of subpath operations.
struct WBPath {
  enum class Op { kMove, kLine, kQuad, kArc, kEllipse };
  struct Element {
    Op op;
    std::vector<double> values;
  };
  std::vector<Element> elements;
  bool operator==(const WBPath&) const = default;
};

// A page's picture; the image bytes as fetched (PNG or JPEG).
struct WBPicture {
  std::string bytes;
};

class PathCell {
 public:
  PathCell() = default;

  const std::optional<WBColor>& getPathColor() const { return mPathColor; }
  void setPathColor(std::optional<WBColor> color) { mPathColor = std::move(color); }
  const std::optional<WBPath>& getPath() const { return mPath; }
  void setPath(const WBPath& path) { mPath = path; }
  // Appends the subpaths of `path` (a growing brush stroke).
  void addPath(const WBPath& path);
  int32_t getLineWidth() const { return mLineWidth; }
  void setLineWidth(int32_t width) { mLineWidth = width; }
  // A width given as a float is stored truncated toward zero (3.9 gives 3).
  void setLineWidthFloat(float width) { mLineWidth = static_cast<int32_t>(width); }

  std::optional<WBColor> mPathColor;
  std::optional<WBPath> mPath;
  int32_t mLineWidth = 0;
  std::string mText;
  bool isText = false;
  float textX = 0, textY = 0, textSize = 0;
  std::shared_ptr<WBPicture> image;
  bool isClearPath = false;
  bool isBackGround = false;
  platform::ui::Rect imageFrame;
  bool isDelete = false;
  std::vector<std::string> mPointArray;
  float movingX = 0, movingY = 0;
  int32_t mLineMode = wb::kPlain;
  int32_t cellAtIndex = 0;
  int32_t mode = 0;
  int32_t fillMode = 0;
  int32_t textFont = 0;
  bool isImage = false;
  int32_t mPathType = wb::kNoPoints;
};
