// Tables: plain and grouped, sections with header and footer views or
// titles, a section index, row heights, selection, accessories, editing and
// swipe-to-delete. Cells exist only for the rows on screen and go back to a
// reuse queue by identifier when they leave it or the table reloads.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/ReuseQueue.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class TableView;
class SectionIndexView;

struct IndexPath {
  int section = 0;
  int row = 0;  // "item" for collections
  auto operator<=>(const IndexPath&) const = default;
};
std::string toString(IndexPath p);

class TableViewCell : public View {
 public:
  enum class Style { Default, Value1, Value2, Subtitle };
  enum class Accessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
  enum class SelectionStyle { None, Blue, Gray, Default };
  enum class EditingStyle { None, Delete, Insert };

  // The titles start this far from the left edge; accessories (views,
  // detail buttons, drawn marks) end this far from the right edge.
  static constexpr double kAccessoryInset = 15;
  // The Delete button a row shows at its right end before a delete.
  static constexpr double kDeleteConfirmationWidth = 82;

  explicit TableViewCell(Style style = Style::Default, std::string reuseIdentifier = {});
  const char* className() const override { return "TableViewCell"; }
  std::string describe() const override;

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
  Style style() const { return style_; }
  View* contentView() const { return contentView_.get(); }
  // Made on first use, inside the content view.
  Label* textLabel();
  Label* detailTextLabel();
  ImageView* imageView();
  bool hasTextLabel() const { return bool(textLabel_); }

  Accessory accessoryType() const { return accessory_; }
  void setAccessoryType(Accessory a);
  const ViewPtr& accessoryView() const { return accessoryView_; }
  // The detail button a detail accessory type puts there, if any.
  const ViewPtr& accessoryButton() const { return accessoryButton_; }
  void setAccessoryView(ViewPtr v);
  SelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(SelectionStyle s) { selectionStyle_ = s; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted, bool animated = false);
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false);
  bool showingDeleteConfirmation() const { return deleteConfirmation_; }
  void setBackgroundView(ViewPtr v);
  void setSelectedBackgroundView(ViewPtr v) { selectedBackgroundView_ = std::move(v); }
  int indentationLevel = 0;
  double indentationWidth = 10;
  // The table the cell is shown in (null in the reuse queue).
  TableView* tableView() const { return table_; }

  // Called before the table hands the cell out again. The base does nothing,
  // so a builder that does not reset its content shows what the cell held.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;
  void draw(GraphicsContext& g, const Rect& bounds) const override;

 private:
  friend class TableView;
  Style style_;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_, detailTextLabel_;
  std::shared_ptr<ImageView> imageView_;
  ViewPtr accessoryView_, accessoryButton_, backgroundView_, selectedBackgroundView_;
  Accessory accessory_ = Accessory::None;
  SelectionStyle selectionStyle_ = SelectionStyle::Blue;
  TableView* table_ = nullptr;
  bool selected_ = false, highlighted_ = false, editing_ = false, deleteConfirmation_ = false;
  bool separator_ = true;
  // The accessory was hidden while the row is edited (shown again after).
  bool accessoryHiddenForEditing_ = false;
  // Room the table's section index takes at the right edge.
  double indexInset_ = 0;
};
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

// A header or footer view with a text label (the default for titles).
class TableViewHeaderFooterView : public View {
 public:
  explicit TableViewHeaderFooterView(std::string reuseIdentifier = {});
  const char* className() const override { return "TableViewHeaderFooterView"; }
  std::string describe() const override;
  Label* textLabel() const { return textLabel_.get(); }
  View* contentView() const { return contentView_.get(); }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 private:
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
  std::shared_ptr<Label> textLabel_;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView&) { return 1; }
  virtual int numberOfRows(TableView&, int section) = 0;
  virtual TableViewCellPtr cellForRow(TableView&, IndexPath) = 0;
  virtual std::string titleForHeader(TableView&, int /*section*/) { return {}; }
  virtual std::string titleForFooter(TableView&, int /*section*/) { return {}; }
  virtual std::vector<std::string> sectionIndexTitles(TableView&) { return {}; }
  virtual int sectionForSectionIndexTitle(TableView&, const std::string& /*title*/, int index) { return index; }
  virtual bool canEditRow(TableView&, IndexPath) { return true; }
  virtual bool canMoveRow(TableView&, IndexPath) { return false; }
  virtual void commitEditingStyle(TableView&, TableViewCell::EditingStyle, IndexPath) {}
  virtual void moveRow(TableView&, IndexPath /*from*/, IndexPath /*to*/) {}
};

class TableViewDelegate : public virtual ScrollViewDelegate {
 public:
  // Negative: the table's rowHeight / automatic header and footer heights.
  virtual double heightForRow(TableView&, IndexPath) { return -1; }
  // A cheap guess at a row's height; negative (the default): none, every
  // row is measured at each reload. With guesses the table asks heightForRow
  // only as a row comes into view (or is scrolled to), and keeps the rows on
  // screen where they are as the guesses above them are corrected.
  virtual double estimatedHeightForRow(TableView&, IndexPath) { return -1; }
  virtual double heightForHeader(TableView&, int /*section*/) { return -1; }
  virtual double heightForFooter(TableView&, int /*section*/) { return -1; }
  virtual ViewPtr viewForHeader(TableView&, int /*section*/) { return nullptr; }
  virtual ViewPtr viewForFooter(TableView&, int /*section*/) { return nullptr; }
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void didEndDisplayingCell(TableView&, TableViewCell&, IndexPath) {}
  virtual void willDisplayHeaderView(TableView&, View&, int /*section*/) {}
  virtual bool shouldHighlightRow(TableView&, IndexPath) { return true; }
  // Another path redirects the selection; nullopt cancels it.
  virtual std::optional<IndexPath> willSelectRow(TableView&, IndexPath p) { return p; }
  virtual void didSelectRow(TableView&, IndexPath) {}
  virtual std::optional<IndexPath> willDeselectRow(TableView&, IndexPath p) { return p; }
  virtual void didDeselectRow(TableView&, IndexPath) {}
  virtual void accessoryButtonTapped(TableView&, IndexPath) {}
  virtual TableViewCell::EditingStyle editingStyleForRow(TableView&, IndexPath) {
    return TableViewCell::EditingStyle::Delete;
  }
  virtual std::string titleForDeleteConfirmation(TableView&, IndexPath) { return "Delete"; }
  virtual void willBeginEditingRow(TableView&, IndexPath) {}
  virtual void didEndEditingRow(TableView&, IndexPath) {}
  virtual int indentationLevelForRow(TableView&, IndexPath) { return 0; }
};

class TableView : public ScrollView {
 public:
  enum class Style { Plain, Grouped };
  enum class ScrollPosition { None, Top, Middle, Bottom };
  enum class SeparatorStyle { None, SingleLine, SingleLineEtched };
  using CellBuilder = std::function<TableViewCellPtr()>;
  using HeaderBuilder = std::function<std::shared_ptr<TableViewHeaderFooterView>()>;

  explicit TableView(Rect frame = {}, Style style = Style::Plain);
  const char* className() const override { return "TableView"; }
  std::string describe() const override;

  Style style() const { return style_; }
  TableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableViewDataSource* d) {
    dataSource_ = d;
    needsReload_ = true;
    setNeedsLayout();
  }
  TableViewDelegate* tableDelegate() const { return tableDelegate_; }
  // Also the scroll delegate.
  void setDelegate(TableViewDelegate* d);

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  double sectionHeaderHeight = 22;
  double sectionFooterHeight = 22;
  SeparatorStyle separatorStyle = SeparatorStyle::SingleLine;
  Color separatorColor = Color::white(0.8);
  bool allowsSelection = true;
  // A finger drawn leftwards across a row shows its delete confirmation
  // (when the data source lets the row be edited with the delete style).
  bool allowsSwipeToDelete = false;
  bool allowsMultipleSelection = false;
  bool allowsSelectionDuringEditing = false;
  const ViewPtr& tableHeaderView() const { return headerView_; }
  void setTableHeaderView(ViewPtr v);
  const ViewPtr& tableFooterView() const { return footerView_; }
  void setTableFooterView(ViewPtr v);

  // Reuse.
  void registerCell(const std::string& identifier, CellBuilder builder);
  void registerHeaderFooter(const std::string& identifier, HeaderBuilder builder);
  // A queued cell with the identifier (after prepareForReuse), a new one
  // from the registered builder, or null.
  TableViewCellPtr dequeueReusableCell(const std::string& identifier);
  std::shared_ptr<TableViewHeaderFooterView> dequeueReusableHeaderFooterView(const std::string& identifier);
  size_t reuseQueueSize(const std::string& identifier) const;

  // Data.
  void reloadData();
  void reloadSections(const std::set<int>& sections);
  void reloadRows(const std::vector<IndexPath>& rows);
  void insertRows(const std::vector<IndexPath>& rows);
  void deleteRows(const std::vector<IndexPath>& rows);
  void insertSections(const std::set<int>& sections);
  void deleteSections(const std::set<int>& sections);
  void beginUpdates() { ++updates_; }
  void endUpdates();
  int numberOfSections() const { return int(sections_.size()); }
  int numberOfRows(int section) const;

  // Geometry and cells.
  Rect rectForRow(IndexPath p) const;
  Rect rectForSection(int section) const;
  Rect rectForHeader(int section) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  // The cell of a row on screen, null otherwise.
  TableViewCell* cellForRow(IndexPath p) const;
  std::vector<TableViewCell*> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  View* headerViewForSection(int section) const;
  // The section index strip drawn at the right edge (null when the data
  // source gives no index titles), and where title `title` is drawn in the
  // table's bounds (nullopt when the index has no such title).
  View* sectionIndexView() const;
  std::optional<Rect> rectForSectionIndexTitle(const std::string& title) const;
  // The width the strip takes from the cells' content (0 without one).
  double sectionIndexWidth() const;
  void scrollToRow(IndexPath p, ScrollPosition pos, bool animated);
  // How many cells the data source has been asked for since the table was
  // made: rows come into view one by one, so a long list asks only for what
  // is shown (tests hold screens to that).
  uint64_t cellsMade() const { return cellsMade_; }

  // Selection by code: no delegate calls.
  void selectRow(std::optional<IndexPath> p, bool animated, ScrollPosition pos = ScrollPosition::None);
  void deselectRow(IndexPath p, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;

  // Editing.
  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);

  // What a user does (the harness and touches call these): taps with
  // will/did select and deselect, accessory taps, swipe-to-delete.
  void userTapRow(IndexPath p);
  void userTapAccessory(IndexPath p);
  // Shows the delete confirmation on the row; returns its title, or nullopt
  // when the row cannot be deleted.
  std::optional<std::string> userSwipeToDelete(IndexPath p);
  // In editing mode, a tap on the row's delete control (the red mark at its
  // left) shows the same confirmation; nullopt outside editing mode.
  std::optional<std::string> userTapDeleteControl(IndexPath p);
  // Taps the shown delete confirmation: commits the delete.
  bool userConfirmDelete();
  // The row whose delete confirmation shows, if any.
  std::optional<IndexPath> rowConfirmingDelete() const { return deleteRow_; }
  void userMoveRow(IndexPath from, IndexPath to);
  // Taps a title of the section index: scrolls to its section.
  bool userTapSectionIndex(const std::string& title);
  // The same for the title at `index` (the strip's touches come here).
  bool userTapSectionIndexAt(int index);

  void layoutSubviews() override;
  bool panEndedAsSwipe(Point start, Point translation) override;
  bool takesDrag(Point start, Point translation) const override;
  void touchesBegan(const Touch& t) override;
  void touchesEnded(const Touch& t) override;
  void touchesCancelled(const Touch& t) override;
  // Where a row's delete control and shown delete confirmation are drawn,
  // in the table's space.
  Rect rectForDeleteControl(IndexPath p);
  Rect rectForDeleteConfirmation(IndexPath p);

 protected:
  void contentOffsetChanged() override { layoutCells(); }

 private:
  struct SectionInfo {
    double top = 0, header = 0, footer = 0;
    std::vector<double> rowTops, rowHeights;
    std::vector<bool> guessed;  // the height is the delegate's guess
    int guesses = 0;
    double bottom = 0;
  };
  void computeGeometry();
  // Measures the guessed rows that reach into [top, bottom) and moves the
  // rows below them; `grewAbove` (when given) adds how much the rows
  // starting above `top` grew. Returns whether any row was measured.
  bool measureRowsBetween(double top, double bottom, double* grewAbove);
  // Measures the guessed rows on screen, keeping the rows shown in place.
  void measureVisibleRows();
  // Measures the guessed rows a scroll to `p` at `pos` would show.
  void measureRowsAround(IndexPath p, ScrollPosition pos);
  // Row tops from `row` of `section` on, the sections after it and the
  // content size, after heights changed.
  void restackFrom(int section, int row);
  // The rows of `section` that reach into [top, bottom): [first, end).
  std::pair<int, int> rowsBetween(int section, double top, double bottom) const;
  void layoutCells();
  // Shows the row's delete confirmation when its data source lets it go.
  std::optional<std::string> beginDeleteConfirmation(IndexPath p);
  void recycle(IndexPath p);
  void dropAllCells();
  double headerHeight(int section) const;
  double footerHeight(int section) const;
  void layoutHeaders(const Rect& visible);
  void reloadSectionIndex();
  void placeSectionIndex();

  Style style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* tableDelegate_ = nullptr;
  double rowHeight_ = 44;
  ViewPtr headerView_, footerView_;
  std::shared_ptr<SectionIndexView> index_;
  std::vector<SectionInfo> sections_;
  std::map<IndexPath, TableViewCellPtr> visible_;
  std::map<int, ViewPtr> headers_, footers_;
  ReuseQueue<TableViewCell> queue_;
  ReuseQueue<TableViewHeaderFooterView> headerQueue_;
  std::set<IndexPath> selected_;
  std::optional<IndexPath> deleteRow_;
  std::optional<IndexPath> touchRow_;
  int updates_ = 0;
  uint64_t cellsMade_ = 0;
  bool editing_ = false;
  bool needsReload_ = true;
  bool inLayout_ = false;
};

}  // namespace platform::ui
