/*
 * Stacks section titles in a narrow strip, centred vertically, and turns touches on it into picked
 * title indexes. Drawing and hit testing share the same two derived values, the row height and the
 * top of the stack, so a title is picked where it is drawn. A touch runs through pick(), which
 * remembers the last index so that a finger resting on one title reports it once.
 */
#include "platform/ui/SectionIndexView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Font.h"
#include "platform/ui/Graphics.h"

namespace platform::ui {

namespace {

constexpr double kFontSize = 11;
// Room left above and below the stack when the titles must squeeze.
constexpr double kEndMargin = 4;

}  // namespace

SectionIndexView::SectionIndexView(std::function<void(int)> picked) : picked_(std::move(picked)) {}

std::string SectionIndexView::describe() const {
  std::string s = "titles=\"";
  for (size_t i = 0; i < titles_.size(); ++i) s += (i ? " " : "") + titles_[i];
  return s + "\"";
}

void SectionIndexView::setTitles(std::vector<std::string> titles) {
  titles_ = std::move(titles);
  double widest = 0;
  for (const auto& t : titles_) widest = std::max(widest, measureText(t, Font::boldSystem(kFontSize)).width);
  width_ = std::clamp(widest + 12, kMinWidth, kMaxWidth);
  // An old index may mean another title in the new list, so it must not suppress the next pick.
  last_.reset();
  setNeedsDisplay();
}

// With 26 titles in a height of 208, (208 - 8) / 26 gives rows of about 7.7 instead of 16. No
// titles gives 0, which also avoids the division.
double SectionIndexView::rowHeight() const {
  if (titles_.empty()) return 0;
  double room = std::max(0.0, bounds().height() - 2 * kEndMargin);
  return std::min(kRowHeight, room / double(titles_.size()));
}

double SectionIndexView::stackTop() const {
  return bounds().minY() + (bounds().height() - rowHeight() * double(titles_.size())) / 2;
}

Rect SectionIndexView::rectForTitle(int i) const {
  if (i < 0 || i >= int(titles_.size())) return Rect();
  double h = rowHeight();
  return Rect(bounds().minX(), stackTop() + h * i, bounds().width(), h);
}

std::optional<int> SectionIndexView::titleAt(Point p) const {
  double h = rowHeight();
  if (titles_.empty() || h <= 0) return std::nullopt;
  // Rounding down gives a touch above the stack a negative index, which the clamp turns into the
  // first title.
  int i = int(std::floor((p.y - stackTop()) / h));
  return std::clamp(i, 0, int(titles_.size()) - 1);
}

void SectionIndexView::draw(GraphicsContext& g, const Rect&) const {
  double h = rowHeight();
  if (h <= 0) return;
  // A squeezed stack draws smaller letters rather than letters over each other.
  Font font = Font::boldSystem(std::min(kFontSize, std::max(6.0, h - 2)));
  for (int i = 0; i < int(titles_.size()); ++i)
    g.drawText(titles_[size_t(i)], rectForTitle(i).insetBy(2, 0), font, tintColor(), TextAlignment::Center);
}

void SectionIndexView::pick(const Touch& t) {
  auto i = titleAt(t.locationInView(this));
  if (!i || i == last_) return;
  last_ = i;
  if (picked_) picked_(*i);
}

// A finger sliding down the strip goes through the sections it passes.
void SectionIndexView::touchesBegan(const Touch& t) {
  // Forgetting the last index lets a new touch pick the same title again.
  last_.reset();
  pick(t);
}
void SectionIndexView::touchesMoved(const Touch& t) { pick(t); }
void SectionIndexView::touchesEnded(const Touch&) { last_.reset(); }
void SectionIndexView::touchesCancelled(const Touch&) { last_.reset(); }

}  // namespace platform::ui
