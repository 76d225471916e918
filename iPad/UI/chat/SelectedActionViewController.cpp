/*
 * Offers a short menu of media actions in a table and passes the tapped one to the owner's
 * delegate. The owner's flags decide which rows exist, and rows() works the list out afresh from
 * them at each call. Row count, cell contents, row height and tap handling all read that list, so
 * an index means the same action in each of them while the flags stay as they are. The view comes
 * from a builder registered under the screen's name, which hands over the table that viewDidLoad
 * then wires.
 */
#include "iPad/UI/chat/SelectedActionViewController.h"

#include <algorithm>
#include <cmath>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

using ui_text::L;

constexpr char kActionInterfaceName[] = "SelectedActionViewController";
constexpr char kCellIdentifier[] = "Cell";
// The shortest row that still holds the 30-point icon with its margins.
constexpr double kMinRowHeight = 36;

// The menu's rows and its titles: dark text on white, as the dark-grey
// icons need a light row (white on light grey could hardly be read).
const Color kRowColor = Color::whiteColor();
const Color kTitleColor = Color::white(0.13);

// Icon at (5, 3), the title from x = 50 to the row's end.
class ActionCell : public TableViewCell {
 public:
  ActionCell() : TableViewCell(Style::Default, kCellIdentifier) {
    setBackgroundColor(kRowColor);
    textLabel()->setTextColor(kTitleColor);
    textLabel()->setBackgroundColor(Color::clear());
    textLabel()->setAdjustsFontSizeToFitWidth(true);  // longer translations
    textLabel()->setMinimumScaleFactor(0.7);
  }
  // The base layout runs first so that the frames set here win. A 36-point row gives y = 3, a
  // 43-point row floor(6.5) = 6. The title's width stops at 0 in cells narrower than 58 points.
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    // Centred in rows taller than the icon.
    const double y = std::max(3.0, std::floor((bounds().height() - 30) / 2));
    imageView()->setFrame(Rect(5, y, 30, 30));
    textLabel()->setFrame(Rect(50, y, std::max(0.0, bounds().width() - 50 - 8), 30));
  }
};

// Registers once per process: later screens find the name and return. The builder therefore
// captures nothing and fills in whichever owner it is given.
void registerInterface() {
  auto& registry = InterfaceRegistry::shared();
  if (registry.contains(kActionInterfaceName)) return;
  registry.add(kActionInterfaceName, [](platform::Object* owner) -> std::vector<ViewPtr> {
    auto root = make<View>(Rect(0, 0, 200, 180));
    root->setBackgroundColor(kRowColor);
    auto table = make<TableView>(Rect(0, 0, 200, 180));
    table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    table->setBackgroundColor(kRowColor);
    root->addSubview(table);
    // listActionTable is a plain pointer, so it is root's subview list that has to keep the table
    // alive.
    if (auto* list = dynamic_cast<SelectedActionViewController*>(owner)) list->listActionTable = table.get();
    return {root};
  });
}

}  // namespace

SelectedActionViewController::SelectedActionViewController() : ViewController(kActionInterfaceName) { registerInterface(); }

void SelectedActionViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (!listActionTable) return;
  listActionTable->registerCell(kCellIdentifier, [] { return std::make_shared<ActionCell>(); });
  listActionTable->setDataSource(this);
  listActionTable->setDelegate(this);
  listActionTable->setRowHeight(kMinRowHeight);
}

// The owners size the pop-over for their rows (two rows in 86 points, one in
// 44): the rows share the height, so no blank band is left under the last.
void SelectedActionViewController::viewDidLayoutSubviews() {
  // Two rows in 86 points get 43 each; five would get 17 and are raised to 36, so the table
  // scrolls. Reloading only on a changed height lets repeated layout passes settle.
  ViewController::viewDidLayoutSubviews();
  if (!listActionTable) return;
  const size_t count = rows().size();
  const double height = listActionTable->bounds().height();
  double row = count == 0 ? kMinRowHeight : std::max(kMinRowHeight, std::floor(height / double(count)));
  if (row != listActionTable->rowHeight()) {
    listActionTable->setRowHeight(row);
    listActionTable->reloadData();
  }
}

// Saving depends on no flag, so the list is never empty. The default flags give Forward and Save;
// useShare_ makes it five rows, and notUseFW_ alone leaves one.
std::vector<SelectedActionViewController::Row> SelectedActionViewController::rows() const {
  std::vector<Row> r;
  if (!notUseFW_) r.push_back({Action::Forward, "Forward", "action_forward_image.png"});
  r.push_back({Action::SaveToPhoto, "Save to Albums", "action_save_image.png"});
  if (useShare_) {
    r.push_back({Action::ShareToFacebook, "Share to Facebook", "action_facebook.png"});
    r.push_back({Action::ShareToTwitter, "Share to Twitter", "action_twitter.png"});
    r.push_back({Action::SendEmail, "Send via email", "action_email.png"});
  }
  return r;
}

void SelectedActionViewController::loginViewFetchedUserInfo() {
  if (listActionTable) listActionTable->reloadData();
}

int SelectedActionViewController::numberOfRows(TableView&, int) { return int(rows().size()); }

// Titles are translated only here; rows() carries the untranslated keys.
TableViewCellPtr SelectedActionViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) cell = std::make_shared<ActionCell>();
  auto r = rows();
  if (p.row < 0 || p.row >= int(r.size())) return cell;
  cell->textLabel()->setText(L(r[size_t(p.row)].title));
  cell->imageView()->setImage(Image::named(r[size_t(p.row)].icon));
  return cell;
}

// The index goes through rows() again: with Forward hidden, row 0 is SaveToPhoto. The delegate
// call comes last, and no member is touched after it.
void SelectedActionViewController::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, true);
  auto r = rows();
  if (!delegate_ || p.row < 0 || p.row >= int(r.size())) return;
  switch (r[size_t(p.row)].action) {
    case Action::Forward: delegate_->forward(); break;
    case Action::SaveToPhoto: delegate_->saveToPhoto(); break;
    case Action::ShareToFacebook: delegate_->shareToFacebook(); break;
    case Action::ShareToTwitter: delegate_->shareToTwitter(); break;
    case Action::SendEmail: delegate_->sendEmail(); break;
  }
}
