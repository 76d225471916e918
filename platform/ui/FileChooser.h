// The desktop's file chooser, drawn as a screen of the application so it
// fits the window and the harness drives it like any other: a bar with the
// title, Up (to the enclosing folder) and Cancel, the folder's path, and a
// list of its folders then its files (hidden ones left out; files only of
// the kinds asked for), each in name order. A tap on a folder opens it; a
// tap on a file chooses it: the screen goes and the handler gets the file.
// Cancel goes and hands over an empty path. A folder that cannot be read
// says so and keeps the way up.
//
// Threads: main thread only (folders are read when opened).
// Ownership: the screen that wants a file presents it modally; the
// presentation keeps it. The handler runs once, after the dismissal.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class FileChooserController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  using Chosen = std::function<void(const std::filesystem::path& file)>;
  struct Entry {
    std::filesystem::path path;
    bool folder = false;
  };

  // `extensions`: the kinds of file offered, lower case with the dot
  // (".png"); empty offers every file. Starts in `folder`, or in the
  // nearest folder above it that exists.
  FileChooserController(std::string title, std::filesystem::path folder, std::vector<std::string> extensions);
  const char* className() const override { return "FileChooserController"; }
  void setChosenHandler(Chosen handler) { chosen_ = std::move(handler); }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  const std::filesystem::path& folder() const { return folder_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Shows `folder`'s contents (a folder that cannot be read shows none and
  // says so).
  void openFolder(const std::filesystem::path& folder);
  void goUp();
  // What a tap on row `index` does; false for no such row.
  bool chooseEntry(size_t index);
  void cancel();

  TableView* tableView() const { return table_.get(); }
  Button* upButton() const { return upButton_.get(); }
  Button* cancelButton() const { return cancelButton_.get(); }
  Label* pathLabel() const { return pathLabel_.get(); }
  Label* messageLabel() const { return message_.get(); }

  int numberOfRows(TableView&, int section) override;
  TableViewCellPtr cellForRow(TableView&, IndexPath path) override;
  bool canEditRow(TableView&, IndexPath) override { return false; }
  void didSelectRow(TableView&, IndexPath path) override;

 private:
  void finish(std::filesystem::path file);
  bool offered(const std::filesystem::path& file) const;

  std::string title_;
  std::filesystem::path folder_;
  std::vector<std::string> extensions_;
  std::vector<Entry> entries_;
  Chosen chosen_;
  bool finished_ = false;
  ViewPtr bar_;
  std::shared_ptr<Label> titleLabel_, pathLabel_, message_;
  std::shared_ptr<Button> upButton_, cancelButton_;
  std::shared_ptr<TableView> table_;
};

}  // namespace platform::ui
