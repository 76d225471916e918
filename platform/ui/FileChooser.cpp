/*
 * Lists a folder and lets the user walk the tree until a file is chosen or the screen is
 * cancelled. openFolder is the one place that fills entries_, and it refreshes the views once they
 * are loaded; the table reads its rows straight from entries_. A tapped row goes through
 * chooseEntry, which either opens the folder or calls finish. Both endings meet in finish, where
 * finished_ makes sure that the handler is called at most once.
 */
#include "platform/ui/FileChooser.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/Log.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

constexpr double kBarHeight = 44, kPathHeight = 30, kRowHeight = 44;
const char* const kCellId = "file";

// The cast matters: std::tolower is undefined for negative values, which bytes above 127 become
// where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FileChooserController::FileChooserController(std::string title, std::filesystem::path folder,
                                             std::vector<std::string> extensions)
    : title_(std::move(title)), extensions_(std::move(extensions)) {
  // Lowered once here, since offered compares them with a lowered file extension.
  for (auto& e : extensions_) e = lower(e);
  std::error_code ec;
  folder = std::filesystem::absolute(folder, ec);
  // Climbs to the nearest existing folder: with only /home/a present, /home/a/x/y takes two steps.
  // The root test ends the loop, because the root's parent is the root itself.
  while (!folder.empty() && !std::filesystem::is_directory(folder, ec) && folder != folder.root_path())
    folder = folder.parent_path();
  folder_ = folder.empty() ? std::filesystem::path("/") : folder;
}

void FileChooserController::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  root->setClipsToBounds(true);
  bar_ = make<View>();
  bar_->setBackgroundColor(Color::white(0.97));
  root->addSubview(bar_);
  titleLabel_ = make<Label>();
  titleLabel_->setText(title_);
  titleLabel_->setFont(Font::boldSystem(17));
  titleLabel_->setTextAlignment(TextAlignment::Center);
  bar_->addSubview(titleLabel_);
  // The buttons belong to views this controller owns, so a strong pointer in their handlers would
  // form a cycle and keep the screen alive for good.
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto owner = [weak] { return std::static_pointer_cast<FileChooserController>(weak.lock()); };
  auto barButton = [&](const std::string& title, std::function<void(FileChooserController&)> action) {
    auto b = make<Button>();
    b->setTitle(title);
    b->setTitleColor(Color::systemBlue());
    b->setTitleColor(Color::systemBlue().withAlpha(0.4), ControlState::Highlighted);
    b->setTitleColor(Color::white(0.7), ControlState::Disabled);
    b->titleLabel()->setFont(Font::system(17));
    b->addTarget(ControlEvent::TouchUpInside, [owner, action](Control&) {
      if (auto self = owner()) action(*self);
    });
    bar_->addSubview(b);
    return b;
  };
  upButton_ = barButton("Up", [](FileChooserController& c) { c.goUp(); });
  cancelButton_ = barButton("Cancel", [](FileChooserController& c) { c.cancel(); });
  pathLabel_ = make<Label>();
  pathLabel_->setFont(Font::system(13));
  pathLabel_->setTextColor(Color::white(0.4));
  pathLabel_->setBackgroundColor(Color::white(0.94));
  root->addSubview(pathLabel_);
  table_ = make<TableView>();
  table_->setRowHeight(kRowHeight);
  table_->registerCell(kCellId, [] { return std::make_shared<TableViewCell>(TableViewCell::Style::Default, kCellId); });
  table_->setDataSource(this);
  table_->setDelegate(this);
  root->addSubview(table_);
  message_ = make<Label>();
  message_->setTextColor(Color::white(0.45));
  message_->setTextAlignment(TextAlignment::Center);
  message_->setHidden(true);
  root->addSubview(message_);
  // Comes last because openFolder writes to the labels, button and table made above.
  openFolder(folder_);
}

void FileChooserController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  if (!bar_) return;
  Rect b = view()->bounds();
  double w = b.width(), top = Screen::statusBarInset(*view());
  double barBottom = top + kBarHeight;
  bar_->setFrame(Rect(0, 0, w, barBottom));
  // Leaves 90 points free on each side for the buttons (5 of margin, 80 of button, 5 of gap), so a
  // width of 320 gives a title of 140.
  titleLabel_->setFrame(Rect(90, top, std::max(0.0, w - 180), kBarHeight));
  upButton_->setFrame(Rect(5, top, 80, kBarHeight));
  cancelButton_->setFrame(Rect(w - 85, top, 80, kBarHeight));
  pathLabel_->setFrame(Rect(0, barBottom, w, kPathHeight));
  double listTop = barBottom + kPathHeight;
  table_->setFrame(Rect(0, listTop, w, std::max(0.0, b.height() - listTop)));
  message_->setFrame(Rect(0, listTop + 40, w, 40));
}

bool FileChooserController::offered(const std::filesystem::path& file) const {
  if (extensions_.empty()) return true;
  // Compares just the last extension: "a.PNG" is matched as ".png" and "a.tar.gz" as ".gz".
  return std::find(extensions_.begin(), extensions_.end(), lower(file.extension().string())) != extensions_.end();
}

void FileChooserController::openFolder(const std::filesystem::path& folder) {
  folder_ = folder;
  entries_.clear();
  std::error_code ec;
  std::vector<Entry> folders, files;
  std::filesystem::directory_iterator it(folder, ec), end;
  // Taken before the loop reuses ec: an error part way through ends the listing but keeps the
  // entries read so far, and the folder still counts as readable.
  const bool readable = !ec;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // A separate code, since the loop stops on ec: an entry whose type cannot be read is skipped
    // and the rest still listed.
    std::error_code kind;
    if (it->is_directory(kind))
      folders.push_back({it->path(), true});
    else if (it->is_regular_file(kind) && offered(it->path()))
      files.push_back({it->path(), false});
  }
  if (!readable) platform::log::linef("file chooser: cannot read %s: %s", folder.c_str(), ec.message().c_str());
  auto byName = [](const Entry& a, const Entry& b) {
    return lower(a.path.filename().string()) < lower(b.path.filename().string());
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  entries_ = std::move(folders);
  entries_.insert(entries_.end(), files.begin(), files.end());
  // Before the view is loaded there are no labels or table to update; viewDidLoad opens folder_
  // again.
  if (!isViewLoaded()) return;
  pathLabel_->setText("  " + folder_.string());
  upButton_->setEnabled(folder_ != folder_.root_path());
  message_->setText(!readable ? "This folder cannot be read." : entries_.empty() ? "Nothing to choose here." : "");
  message_->setHidden(readable && !entries_.empty());
  table_->reloadData();
  // Without this a new folder would open at the scroll position of the last one.
  table_->setContentOffset({0, 0});
}

void FileChooserController::goUp() {
  if (folder_ == folder_.root_path()) return;
  openFolder(folder_.parent_path());
}

bool FileChooserController::chooseEntry(size_t index) {
  if (finished_ || index >= entries_.size()) return false;
  // Copied because openFolder takes its path by reference and clears entries_ while still using
  // it.
  Entry entry = entries_[index];
  if (entry.folder)
    openFolder(entry.path);
  else
    finish(entry.path);
  return true;
}

void FileChooserController::cancel() { finish({}); }

void FileChooserController::finish(std::filesystem::path file) {
  if (finished_) return;
  finished_ = true;
  // Holds the controller until the handler has run, since the dismissal may drop the last other
  // reference to it.
  auto keep = shared_from_this();
  auto handler = std::move(chosen_);
  auto hand = [keep, handler, file] {
    if (handler) handler(file);
  };
  // A chooser that was not presented has nothing to dismiss, so the handler is called at once.
  if (presentingViewController())
    dismissViewController(true, hand);
  else
    hand();
}

int FileChooserController::numberOfRows(TableView&, int) { return int(entries_.size()); }

TableViewCellPtr FileChooserController::cellForRow(TableView& table, IndexPath path) {
  auto cell = table.dequeueReusableCell(kCellId);
  if (size_t(path.row) >= entries_.size()) return cell;
  const Entry& e = entries_[size_t(path.row)];
  cell->textLabel()->setText(e.path.filename().string() + (e.folder ? "/" : ""));
  cell->setAccessoryType(e.folder ? TableViewCell::Accessory::DisclosureIndicator : TableViewCell::Accessory::None);
  return cell;
}

void FileChooserController::didSelectRow(TableView& table, IndexPath path) {
  table.deselectRow(path, false);
  // A negative row turns into a huge size_t, which chooseEntry rejects as out of range.
  chooseEntry(size_t(path.row));
}

}  // namespace platform::ui
