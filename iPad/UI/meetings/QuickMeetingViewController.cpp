#include "iPad/UI/meetings/QuickMeetingViewController.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "engine/services/impl/NgnPhoneNumber.h"

#include "iPad/UI/meetings/MeetingDirectory.h"
#include "iPad/UI/app/shared/MeetingTexts.h"

using namespace platform::ui;
using meetings::L;

namespace {
// The bar takes the band along the top, where the registration line finds
// it and sits between its title and Call (a desktop has no status bar to
// leave room for).
constexpr double kQuickBarTop = 0;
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
  for (auto& [group, list] : people()) (*contacts)[group] = list;
  grid_ = std::make_shared<CollectionImageViewViewController>();
  grid_->setBuddylist(contacts);
  grid_->setDelegate(this);
  addChildViewController(grid_);
  view()->addSubview(grid_->viewPtr());

  // Nobody to offer: the page says why it is empty and what helps.
  note_ = make<Label>(Rect());
  note_->setText(
      L("There is nobody to invite yet: you have no contacts, and the company directory lists nobody but you."));
  note_->setNumberOfLines(0);
  note_->setTextAlignment(TextAlignment::Center);
  note_->setTextColor(Color::gray());
  note_->setFont(Font::system(17));
  note_->setBackgroundColor(Color::clear());
  note_->setHidden(!contacts->empty());
  view()->addSubview(note_);
}

std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> QuickMeetingViewController::people() {
  MeetingDirectory& directory = MeetingDirectory::current();
  std::map<std::string, std::vector<std::shared_ptr<NgnContact>>> out;
  std::set<std::string> offered;
  auto numberOf = [](const NgnContact& c) {
    auto n = c.getMainPhoneNumber();
    return n ? n->number() : std::string();
  };
  for (auto& [group, list] : directory.sortedContactsByGroup()) {
    for (auto& c : list)
      if (c) offered.insert(numberOf(*c));
    out[group] = list;
  }
  // The company directory, group by group down the tree, each member once.
  const std::string me = directory.ownId();
  std::set<std::string> seenGroups;
  std::function<void(const std::string&)> walk = [&](const std::string& parent) {
    for (auto& g : directory.groupTrees(parent)) {
      if (!g || !seenGroups.insert(g->groupId).second) continue;  // a tree that loops
      std::vector<std::shared_ptr<NgnContact>> members;
      for (auto& u : directory.groupUsers(g->groupId)) {
        if (!u) continue;
        std::string number = numberOf(*u);
        if (number.empty() || u->zevriId().value_or("") == me || !offered.insert(number).second) continue;
        members.push_back(u);
      }
      if (!members.empty()) {
        auto& list = out[g->groupName];
        list.insert(list.end(), members.begin(), members.end());
      }
      walk(g->groupId);
    }
  };
  walk("Root");
  return out;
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
  if (note_) note_->setFrame({60, area.y() + 120, std::max(0.0, b.width() - 120), 100});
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
