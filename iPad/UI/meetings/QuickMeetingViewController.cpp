#include "iPad/UI/meetings/QuickMeetingViewController.h"

#include <algorithm>
#include <string>

#include "iPad/UI/meetings/MeetingDirectory.h"
#include "iPad/UI/app/shared/MeetingTexts.h"

using namespace platform::ui;
using meetings::L;

namespace {
// The bar sits below the status bar, as on the other presented screens.
constexpr double kQuickBarTop = 20;
constexpr double kQuickBarHeight = 44;
}  // namespace

QuickMeetingViewController::QuickMeetingViewController() : ViewController("QuickMeetingViewController") {
  setTitle(L("Quick Meeting"));
}

void QuickMeetingViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  view()->setBackgroundColor(Color::whiteColor());
  bar_ = std::make_shared<NavigationBar>();
  cancel_ = BarButtonItem::withTitle(L("Cancel"), BarButtonItem::Style::Bordered,
                                     [this](BarButtonItem&) { dismissViewController(true); });
  call_ = BarButtonItem::withTitle(L("Call"), BarButtonItem::Style::Done, [this](BarButtonItem&) { callPicked(); });
  call_->setEnabled(false);
  item_.setTitle(title());
  item_.setLeftBarButtonItem(cancel_);
  item_.setRightBarButtonItem(call_);
  bar_->show(&item_, std::nullopt, {});
  view()->addSubview(bar_);

  auto contacts = std::make_shared<CollectionImageViewViewController::ContactMap>();
  for (auto& [group, list] : MeetingDirectory::current().sortedContactsByGroup()) (*contacts)[group] = list;
  grid_ = std::make_shared<CollectionImageViewViewController>();
  grid_->setBuddylist(contacts);
  grid_->setDelegate(this);
  addChildViewController(grid_);
  view()->addSubview(grid_->viewPtr());
}

void QuickMeetingViewController::viewWillLayoutSubviews() {
  ViewController::viewWillLayoutSubviews();
  Rect b = view()->bounds();
  bar_->setFrame({0, kQuickBarTop, b.width(), kQuickBarHeight});
  // The grid's own load sizes it for the whole screen: it takes the space
  // below the bar, and its avatars flow again for the width.
  Rect area{0, kQuickBarTop + kQuickBarHeight, b.width(), std::max(0.0, b.height() - kQuickBarTop - kQuickBarHeight)};
  grid_->view()->setFrame(area);
  if (auto* c = grid_->collectionView()) c->setFrame({0, 0, area.width(), area.height()});
}

void QuickMeetingViewController::PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& list) {
  call_->setEnabled(!list.empty());
  item_.setTitle(list.empty() ? title() : std::to_string(list.size()) + " " + L("contacts selected"));
  bar_->show(&item_, std::nullopt, {});
}

void QuickMeetingViewController::callPicked() {
  if (grid_->passListChecked().empty()) return;
  // The meeting is created and joined once the web service answers; the
  // grid's screen is done.
  grid_->callMCU();
  dismissViewController(true);
}
