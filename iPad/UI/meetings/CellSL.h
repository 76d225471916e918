// The contact search cell of the buddy list: it embeds a participant grid
// over its map of group name to contacts and hands the grid's picks on to
// its own delegate.
//
// Threads: main thread only.
// Ownership: a table cell; the grid is the cell's, the delegate is not.
#pragma once

#include <memory>

#include "iPad/UI/meetings/CollectionImageViewViewController.h"
#include "platform/ui/TableView.h"

class CellSLDelegate {
 public:
  virtual ~CellSLDelegate() = default;
  virtual void passCheckedList(const std::vector<std::shared_ptr<NgnContact>>& list) = 0;
};

class CellSL : public platform::ui::TableViewCell, public passListDelegate {
 public:
  explicit CellSL(std::string reuseIdentifier = "CellSL");
  const char* className() const override { return "CellSL"; }

  void setBuddylist(std::shared_ptr<CollectionImageViewViewController::ContactMap> list) { buddylist_ = std::move(list); }
  void setDelegate(CellSLDelegate* d) { delegate_ = d; }
  CollectionImageViewViewController* grid() const { return grid_.get(); }

  void PassCheckedNSMutableArray(const std::vector<std::shared_ptr<NgnContact>>& list) override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<CollectionImageViewViewController::ContactMap> buddylist_;
  CellSLDelegate* delegate_ = nullptr;
  std::shared_ptr<CollectionImageViewViewController> grid_;
};
