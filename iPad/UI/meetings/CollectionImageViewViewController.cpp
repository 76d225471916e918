/*
 * Flattens the group map into one list of contacts when the view loads and shows each as an
 * avatar, dim until picked. Taps and drags both end in selectCellForCollectionView or
 * deselectCellForCollectionView, which keep three things in step: the grid's own selection,
 * selectedIdx_ keyed by row, and passListChecked_ in picking order. After a change the delegate
 * receives the whole pick list, and callMCU turns that list into a meeting.
 */
#include "iPad/UI/meetings/CollectionImageViewViewController.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;

namespace {
constexpr int kAvatarTag = 1;
constexpr int kNameTag = 2;
}  // namespace

CollectionImageViewViewController::CollectionImageViewViewController(std::string nibName)
    : ViewController(std::move(nibName)) {}

void CollectionImageViewViewController::viewDidLoad() {
  bool landscape = interfaceOrientation() == Orientation::LandscapeLeft ||
                   interfaceOrientation() == Orientation::LandscapeRight;
  view()->setFrame({0, 0, landscape ? 1024.0 : 768.0, 1100});
  passListChecked_.clear();
  selectedIdx_.clear();
  if (navigationController()) navigationController()->setNavigationBarHidden(true, false);
  FlowLayout layout;
  layout.itemSize = {72, 72};
  grid_ = std::make_shared<CollectionView>(view()->bounds(), layout);
  grid_->allowsMultipleSelection = true;
  grid_->setBackgroundColor(Color::whiteColor());
  grid_->registerCell("AvatarCell", [] {
    auto cell = std::make_shared<CollectionViewCell>(Rect{0, 0, 72, 72});
    auto avatar = std::make_shared<ImageView>();
    avatar->setFrame({0, 0, 72, 72});
    avatar->setTag(kAvatarTag);
    cell->contentView()->addSubview(avatar);
    auto name = std::make_shared<Label>(Rect{0, 52, 72, 20});
    name->setBackgroundColor(Color::white(0.25));
    name->setTextColor(Color::whiteColor());
    name->setTextAlignment(TextAlignment::Center);
    name->setFont(Font::system(10));
    name->setTag(kNameTag);
    cell->contentView()->addSubview(name);
    return cell;
  });
  grid_->setDataSource(this);
  grid_->setDelegate(this);
  view()->addSubview(grid_);
  pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer& g) { handleGesture(g); });
  pan_->minimumNumberOfTouches = 1;
  pan_->maximumNumberOfTouches = 1;
  grid_->addGestureRecognizer(pan_);
  // Rows are positions in this flat list, in order of group name: with 2 contacts in the first
  // group, the second group starts at row 2. A contact in two groups gets two rows. The map is
  // read only here, so a later change to it does not show.
  listfriends_.clear();
  if (buddylist_)
    for (auto& [group, list] : *buddylist_) listfriends_.insert(listfriends_.end(), list.begin(), list.end());
}

void CollectionImageViewViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  view()->becomeFirstResponder();
}

void CollectionImageViewViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  view()->resignFirstResponder();
}

CollectionViewCellPtr CollectionImageViewViewController::cellForItem(CollectionView& c, IndexPath p) {
  auto cell = c.dequeueReusableCell("AvatarCell", p);
  if (!cell) return cell;
  showCell(p);
  auto* avatar = dynamic_cast<ImageView*>(cell->contentView()->viewWithTag(kAvatarTag));
  auto* name = dynamic_cast<Label*>(cell->contentView()->viewWithTag(kNameTag));
  const auto& contact = listfriends_[p.row];
  // Picture, dimming and name are set again on each call, since a recycled cell still carries the
  // state of the row it showed before.
  if (avatar) {
    avatar->setImage(Image::named("noavatar_icon_48.png"));
    avatar->setAlpha(picked(p.row) ? 1.0 : 0.3);
  }
  if (name) {
    name->setText(contact->displayName().value_or(""));
    name->setHidden(!picked(p.row));
  }
  return cell;
}

// Brings a cell's look in line with its picked state.
void CollectionImageViewViewController::showCell(IndexPath p) {
  // A row without a live cell is skipped; cellForItem applies its look when one is made.
  CollectionViewCell* cell = grid_ ? grid_->cellForItem(p) : nullptr;
  if (!cell) return;
  if (auto* avatar = cell->contentView()->viewWithTag(kAvatarTag)) avatar->setAlpha(picked(p.row) ? 1.0 : 0.3);
  if (auto* name = cell->contentView()->viewWithTag(kNameTag)) name->setHidden(!picked(p.row));
}

// Callers check picked() first: a second call for a picked row would add the contact to
// passListChecked_ again. Rows out of range are ignored.
void CollectionImageViewViewController::selectCellForCollectionView(IndexPath p) {
  if (p.row < 0 || p.row >= int(listfriends_.size())) return;
  grid_->selectItem(p, true);
  selectedIdx_.insert_or_assign(std::to_string(p.row), std::string("1"));
  passListChecked_.push_back(listfriends_[p.row]);
  showCell(p);
  if (delegate_) delegate_->PassCheckedNSMutableArray(passListChecked_);
}

void CollectionImageViewViewController::deselectCellForCollectionView(IndexPath p) {
  if (p.row < 0 || p.row >= int(listfriends_.size())) return;
  grid_->deselectItem(p, true);
  selectedIdx_.erase(std::to_string(p.row));
  // Removes one entry only, the first that points to the same contact. If a contact picked through
  // two rows is dropped in one, the other entry stays, matching the row still picked.
  auto it = std::find(passListChecked_.begin(), passListChecked_.end(), listfriends_[p.row]);
  if (it != passListChecked_.end()) passListChecked_.erase(it);
  showCell(p);
  if (delegate_) delegate_->PassCheckedNSMutableArray(passListChecked_);
}

void CollectionImageViewViewController::didSelectItem(CollectionView&, IndexPath p) {
  if (picked(p.row))
    deselectCellForCollectionView(p);
  else
    selectCellForCollectionView(p);
}

void CollectionImageViewViewController::didDeselectItem(CollectionView&, IndexPath p) {
  if (picked(p.row)) deselectCellForCollectionView(p);
}

// Reaches only the rows on screen; picks scrolled out of view stay. Each row dropped sends the
// delegate its own update, so 3 visible picks give 3 calls.
void CollectionImageViewViewController::resetSelectedCells() {
  for (const IndexPath& p : grid_->indexPathsForVisibleItems())
    if (picked(p.row)) deselectCellForCollectionView(p);
}

void CollectionImageViewViewController::reloading() { ProgressOverlay::show(meetings::L("Loading...")); }

void CollectionImageViewViewController::handleGesture(GestureRecognizer& g) {
  // Scrolling is off during the drag, so both endings must turn it on again; clearing
  // lastAccessed_ lets the next drag start on the same cell.
  if (g.state() == GestureRecognizer::State::Ended || g.state() == GestureRecognizer::State::Cancelled) {
    lastAccessed_.reset();
    grid_->setScrollEnabled(true);
    return;
  }
  grid_->setScrollEnabled(false);
  Point at = g.locationInView(grid_.get());
  for (const IndexPath& p : grid_->indexPathsForVisibleItems()) {
    Rect f = grid_->frameForItem(p);
    bool inside = at.x >= f.origin.x && at.x <= f.origin.x + f.size.width && at.y >= f.origin.y &&
                  at.y <= f.origin.y + f.size.height;
    // A drag reports many moves within one cell; remembering the last cell toggles it once per
    // entry, and coming back after crossing another cell toggles it again.
    if (!inside || lastAccessed_ == p) continue;
    if (picked(p.row))
      deselectCellForCollectionView(p);
    else
      selectCellForCollectionView(p);
    lastAccessed_ = p;
  }
}

void CollectionImageViewViewController::callMCU() {
  if (passListChecked_.empty()) return;
  // The reset has to come before the list is stored, so that the new meeting starts from a fresh
  // shared record.
  MCUdata::resetInstance();
  auto list = std::make_shared<MeetingParticipantList>();
  for (const auto& c : passListChecked_) {
    auto number = c->getMainPhoneNumber();
    list->push_back({{"name", platform::Value(c->displayName().value_or(""))},
                     {"rollUser", platform::Value("0")},
                     {"id", platform::Value(number ? number->number() : std::string())}});
  }
  MCUdata::getInstance()->setSelectedListID(list);
  auto form = std::make_shared<CreateMeeting>("CreateMeeting");
  // The local pointer ends here, but setMeetingList queues a block that owns the form until it is
  // submitted.
  form->setMeetingList();
}
