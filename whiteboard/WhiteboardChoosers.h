// The whiteboard's choosers and lists: the shape chooser, the drawing-style
// chooser, the document and page lists with their holder, and the member
// list. Each is a table whose rows become messages to its delegate (the
// whiteboard screen), sent synchronously from the touch.
//
// Threads: main thread only.
// Ownership: the whiteboard screen keeps one of each for its life and is
// every delegate (not owned).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class ShapeMode {
 public:
  virtual ~ShapeMode() = default;
  virtual void btnLinePress() = 0;
  virtual void btnBrushPress() = 0;
  virtual void btnRetanglePress() = 0;
  virtual void btnCirclePress() = 0;
  virtual void btnEllipsePress() = 0;
};

class StyleChaged {
 public:
  virtual ~StyleChaged() = default;
  virtual void changedColor() = 0;
  virtual void changedStyle() = 0;
  virtual void changedWidth() = 0;
  virtual void changedFillMode() = 0;
};

class DocumentChange {
 public:
  virtual ~DocumentChange() = default;
  virtual void deleteDocuments(const std::string& name) = 0;
  virtual void changeDocument(int index) = 0;
};

class PageDelegate {
 public:
  virtual ~PageDelegate() = default;
  virtual void pageNavigation(int page) = 0;
  virtual void pageDelete(int page) = 0;
};

class SlideChaged : public DocumentChange, public PageDelegate {};

class BuddyViewDelegate {
 public:
  virtual ~BuddyViewDelegate() = default;
  virtual void groupAction() = 0;
  virtual void memberAssign(const std::string& name) = 0;
};

// A table of icon-and-label rows, each sending one message.
class ChooserTable : public platform::ui::ViewController,
                     public platform::ui::TableViewDataSource,
                     public platform::ui::TableViewDelegate {
 public:
  struct Row {
    std::string label, icon;
  };
  ChooserTable(std::string name, std::vector<Row> rows);
  void loadView() override;
  int numberOfRows(platform::ui::TableView&, int) override { return static_cast<int>(rows_.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override { chosen(p.row); }
  platform::ui::TableView* tableView() const { return table_.get(); }

 protected:
  virtual void chosen(int row) = 0;
  bool highlightsRows_ = true;

 private:
  std::vector<Row> rows_;
  std::shared_ptr<platform::ui::TableView> table_;
};

class ShapeSelectionViewController : public ChooserTable {
 public:
  ShapeSelectionViewController();
  void setDelegate(ShapeMode* d) { delegate_ = d; }
  int previousBtn = 2;

 protected:
  void chosen(int row) override;

 private:
  ShapeMode* delegate_ = nullptr;
};

class PaintStyleViewController : public ChooserTable {
 public:
  PaintStyleViewController();
  void setDelegate(StyleChaged* d) { delegate_ = d; }

 protected:
  void chosen(int row) override;

 private:
  StyleChaged* delegate_ = nullptr;
};

// The document list and the page list: rows with a label and, in edit
// mode, a delete button.
class NameListView : public platform::ui::View,
                     public platform::ui::TableViewDataSource,
                     public platform::ui::TableViewDelegate {
 public:
  NameListView(platform::ui::Rect frame, std::string header);
  static void build(const std::shared_ptr<NameListView>& list);
  int numberOfRows(platform::ui::TableView&, int) override { return static_cast<int>(names.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override { rowTapped(p.row); }
  platform::ui::TableView* table() const { return table_.get(); }
  void reload();

  std::vector<std::string> names;
  bool editMode = false;

 protected:
  virtual void rowTapped(int row) = 0;
  virtual void deleteTapped(int tag) = 0;

 private:
  std::string header_;
  std::shared_ptr<platform::ui::TableView> table_;
};

class DocumentListView : public NameListView {
 public:
  explicit DocumentListView(platform::ui::Rect frame) : NameListView(frame, "Document") {}
  DocumentChange* delegate = nullptr;

 protected:
  void rowTapped(int row) override;
  void deleteTapped(int tag) override;
};

class PageListView : public NameListView {
 public:
  explicit PageListView(platform::ui::Rect frame) : NameListView(frame, "Page") {}
  PageDelegate* delegate = nullptr;
  std::string mDocId;

 protected:
  void rowTapped(int row) override;
  void deleteTapped(int tag) override;
};

class SelectSlideViewController : public platform::ui::ViewController, public SlideChaged {
 public:
  SelectSlideViewController();
  void loadView() override;
  void setDocList(std::shared_ptr<DocumentListView> l) { docList = std::move(l); }
  void setPageList(std::shared_ptr<PageListView> l) { pageList = std::move(l); }
  void setDelegate(SlideChaged* d) { delegate_ = d; }
  void pageNavigation(int page) override;
  void pageDelete(int page) override;
  void deleteDocuments(const std::string& name) override;
  void changeDocument(int index) override;

  std::shared_ptr<DocumentListView> docList;
  std::shared_ptr<PageListView> pageList;
  // Escape while the chooser has the keys; and the chooser leaving the
  // screen, however it was closed (the keys go back to what opened it).
  std::function<void()> onEscape, onGone;

 private:
  SlideChaged* delegate_ = nullptr;
};

// The members of the board's group: online ones under "Available".
class BuddyView : public platform::ui::View,
                  public platform::ui::TableViewDataSource,
                  public platform::ui::TableViewDelegate {
 public:
  explicit BuddyView(platform::ui::Rect frame);
  static std::shared_ptr<BuddyView> create(platform::ui::Rect frame);
  int numberOfSections(platform::ui::TableView&) override { return 2; }
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  platform::ui::TableView* table() const { return table_.get(); }
  // Sorts a member ({"name", "level", "status"}) into the online or offline list.
  void addMember(const platform::Value& member);
  // The text a member's row shows.
  static std::string rowText(const std::string& name);

  std::vector<platform::Value> mBuddyList, mBuddyOfflineList;
  BuddyViewDelegate* delegate = nullptr;
  int mLevel = 0, meIndex = 0;

 private:
  std::shared_ptr<platform::ui::TableView> table_;
};
