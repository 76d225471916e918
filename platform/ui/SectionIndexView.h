// The section index of a table: its titles stacked down the table's right
// edge, in the tint colour. A touch on a title (or beside the stack, the
// nearest one) picks it. The table keeps it over its visible part and its
// cells leave it room. Main thread only; the table owns it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class SectionIndexView : public View {
 public:
  // A title's slot is at most this tall; shorter when the titles would not
  // fit the strip.
  static constexpr double kRowHeight = 16;
  static constexpr double kMinWidth = 24;
  // Wide enough for a group's name ("Company Groups") whole: a cut title
  // reads as a stray label, not as an index.
  static constexpr double kMaxWidth = 120;

  // `picked` gets the index of the title a touch lands on.
  explicit SectionIndexView(std::function<void(int)> picked);
  const char* className() const override { return "SectionIndexView"; }
  std::string describe() const override;

  void setTitles(std::vector<std::string> titles);
  const std::vector<std::string>& titles() const { return titles_; }
  // The strip's width for its titles: the widest, with a margin, kept
  // between kMinWidth and kMaxWidth (longer titles are cut).
  double preferredWidth() const { return width_; }
  // Where title `i` is drawn, in the strip's bounds (empty when out of range).
  Rect rectForTitle(int i) const;
  // The title under `p` (in the strip's bounds): above or below the stack,
  // the first or the last.
  std::optional<int> titleAt(Point p) const;

  void draw(GraphicsContext& g, const Rect& bounds) const override;
  void touchesBegan(const Touch& t) override;
  void touchesMoved(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;

 private:
  double rowHeight() const;
  double stackTop() const;
  void pick(const Touch& t);

  std::function<void(int)> picked_;
  std::vector<std::string> titles_;
  double width_ = kMinWidth;
  std::optional<int> last_;
};

}  // namespace platform::ui
