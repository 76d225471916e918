// Rows whose heights the delegate guesses: measured as they come into view
// or are scrolled to, the rows below them moved, the rows on screen kept in
// place. A long list costs at a reload what is on screen, not its length.
#include <algorithm>

#include "platform/ui/TableView.h"

namespace platform::ui {

namespace {
// Measuring can bring more rows into view (guesses too tall) or push some
// out; a few rounds settle any real list, the bound stops a delegate whose
// heights never settle.
constexpr int kMeasureRounds = 8;
}  // namespace

void TableView::restackFrom(int section, int row) {
  for (size_t s = size_t(section); s < sections_.size(); ++s) {
    SectionInfo& info = sections_[s];
    if (int(s) != section) {
      const double shift = sections_[s - 1].bottom - info.top;
      if (shift == 0) return;
      info.top += shift;
      for (double& top : info.rowTops) top += shift;
      info.bottom += shift;
      continue;
    }
    double y = row > 0 ? info.rowTops[size_t(row - 1)] + info.rowHeights[size_t(row - 1)] : info.top + info.header;
    for (size_t r = size_t(std::max(row, 0)); r < info.rowTops.size(); ++r) {
      info.rowTops[r] = y;
      y += info.rowHeights[r];
    }
    info.bottom = y + info.footer;
  }
  double y = sections_.empty() ? (headerView_ ? headerView_->frame().height() : 0) : sections_.back().bottom;
  if (footerView_) {
    footerView_->setFrame(Rect(0, y, bounds().width(), footerView_->frame().height()));
    y += footerView_->frame().height();
  }
  setContentSize({bounds().width(), y});
}

bool TableView::measureRowsBetween(double top, double bottom, double* grewAbove) {
  if (!tableDelegate_) return false;
  bool measured = false;
  for (int s = 0; s < numberOfSections(); ++s) {
    SectionInfo& info = sections_[size_t(s)];
    if (info.guesses == 0 || info.bottom <= top || info.top >= bottom) continue;
    auto [first, end] = rowsBetween(s, top, bottom);
    int changedFrom = -1;
    for (int r = first; r < end; ++r) {
      if (!info.guessed[size_t(r)]) continue;
      double h = tableDelegate_->heightForRow(*this, {s, r});
      if (h < 0) h = rowHeight_;
      info.guessed[size_t(r)] = false;
      --info.guesses;
      measured = true;
      const double delta = h - info.rowHeights[size_t(r)];
      if (delta == 0) continue;
      info.rowHeights[size_t(r)] = h;
      if (changedFrom < 0) changedFrom = r;
      if (grewAbove && info.rowTops[size_t(r)] < top) *grewAbove += delta;
    }
    if (changedFrom >= 0) restackFrom(s, changedFrom + 1);
  }
  return measured;
}

void TableView::measureVisibleRows() {
  for (int round = 0; round < kMeasureRounds; ++round) {
    const double top = contentOffset().y;
    double grewAbove = 0;
    if (!measureRowsBetween(top, top + bounds().height(), &grewAbove)) return;
    // The rows on screen stay where they were: the offset follows what
    // changed above them.
    if (grewAbove != 0) shiftContentOffset(std::max(-contentInset().top, top + grewAbove) - top);
  }
}

void TableView::measureRowsAround(IndexPath p, ScrollPosition pos) {
  if (p.section < 0 || p.section >= numberOfSections() || sections_[size_t(p.section)].guesses == 0) return;
  if (p.row < 0 || p.row >= numberOfRows(p.section)) return;
  const double h = bounds().height();
  if (pos == ScrollPosition::None) {
    // It ends up at the edge it is beyond, or stays where it is.
    const Rect r = rectForRow(p);
    const double y = contentOffset().y;
    pos = r.minY() < y ? ScrollPosition::Top : r.maxY() > y + h ? ScrollPosition::Bottom : ScrollPosition::None;
  }
  for (int round = 0; round < kMeasureRounds; ++round) {
    const Rect r = rectForRow(p);
    double top = r.minY(), bottom = std::max(r.maxY(), top + 1e-9);
    if (pos == ScrollPosition::Top) bottom = top + h;
    else if (pos == ScrollPosition::Bottom) top = bottom - h;
    else if (pos == ScrollPosition::Middle) top = r.midY() - h / 2, bottom = r.midY() + h / 2;
    if (!measureRowsBetween(top, bottom, nullptr)) return;
  }
}

}  // namespace platform::ui
