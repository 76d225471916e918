/*
 * Builds the embedded grid during layout and relays its picks to the cell's own delegate; the grid
 * is replaced when a layout finds another map set.
 */
#include "iPad/UI/meetings/CellSL.h"

CellSL::CellSL(std::string reuseIdentifier) : TableViewCell(Style::Default, std::move(reuseIdentifier)) {}

void CellSL::layoutSubviews() {
  TableViewCell::layoutSubviews();
  // One grid per contact map: a layout pass keeps the picks made so far.
  if (grid_ && grid_->buddylist() == buddylist_) {
    grid_->view()->setFrame(contentView()->bounds());
    return;
  }
  if (grid_ && grid_->isViewLoaded()) grid_->view()->removeFromSuperview();
  grid_ = std::make_shared<CollectionImageViewViewController>("CollectionImageViewViewController");
  grid_->setDelegate(this);
  // The map goes in before the view is asked for, since viewDidLoad reads it.
  grid_->setBuddylist(buddylist_);
  contentView()->addSubview(grid_->viewPtr());
}

void CellSL::PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& list) {
  if (delegate_) delegate_->passCheckedList(list);
}
