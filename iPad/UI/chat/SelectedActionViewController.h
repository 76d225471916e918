// The media action list: a short table in a pop-over ("Forward", "Save to
// Albums" and, when asked, the share rows) whose chosen row goes back to its
// owner through ActionDelegate. The chat viewers and the QR code screen use it.
//
// Threads: main thread only.
// Ownership: the owner's pop-over keeps the list; the delegate is borrowed
// and outlives the pop-over (the owner closes it before going away).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class ActionDelegate {
 public:
  virtual ~ActionDelegate() = default;
  virtual void forward() = 0;
  virtual void saveToPhoto() = 0;
  virtual void shareToFacebook() = 0;
  virtual void shareToTwitter() = 0;
  virtual void sendEmail() = 0;
};

class SelectedActionViewController : public platform::ui::ViewController,
                                     public platform::ui::TableViewDataSource,
                                     public platform::ui::TableViewDelegate {
 public:
  enum class Action { Forward, SaveToPhoto, ShareToFacebook, ShareToTwitter, SendEmail };
  struct Row {
    Action action;
    const char* title;
    const char* icon;
  };

  SelectedActionViewController();
  const char* className() const override { return "SelectedActionViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  void setDelegate(ActionDelegate* d) { delegate_ = d; }
  void setUseShare(bool use) { useShare_ = use; }
  void setNotUseFW(bool notUse) { notUseFW_ = notUse; }
  // The rows the flags give, top to bottom.
  std::vector<Row> rows() const;
  platform::ui::TableView* listActionTable = nullptr;
  // The login view reported a signed-in user: the rows are read again.
  void loginViewFetchedUserInfo();

  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;

 private:
  ActionDelegate* delegate_ = nullptr;  // not owned
  bool useShare_ = false;
  bool notUseFW_ = false;
};
