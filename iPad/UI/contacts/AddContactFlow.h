// What the card, the directory search and the add form share: the group
// picker pop-over (a Done toolbar over a one-component picker) and the add
// flow (friend check, web request x=3050, recording the reply's contacts,
// the "add_contact" friend request, then the screen leaves on success).
//
// Threads: start both on the main thread; the flow's request runs on a
// global queue and every change of the screen comes back to the main
// thread.
// Ownership: the picker is kept by the screen that shows it; the flow holds
// the screen until it ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Picker.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

namespace contacts {

// The group names a picker offers: the personal groups, "My Contacts" for
// the unnamed one; with `withNewGroup` "New Group" is appended.
std::vector<std::string> groupChoices(bool withNewGroup);
// The group that holds `id` first, shown as "My Contacts" when unnamed or
// when the id is in no group.
std::string preselectedGroup(const std::string& id);
// The group to send for a shown name: "" for "My Contacts" or nothing.
std::string groupToSend(const std::string& shown);

class GroupPicker : public platform::ui::PickerViewDataSource, public platform::ui::PickerViewDelegate {
 public:
  // `done` gets the chosen name as shown.
  GroupPicker(std::vector<std::string> names, const std::string& selected, std::function<void(const std::string&)> done);
  void presentFromRect(const platform::ui::Rect& rect, platform::ui::View* in);
  void presentFromBarButtonItem(const platform::ui::BarButtonItemPtr& item);
  void dismiss();
  platform::ui::PickerView* picker() const { return picker_.get(); }
  const std::string& chosen() const { return chosen_; }
  // The toolbar's Done.
  void pressDone();

  int numberOfRows(platform::ui::PickerView&, int) override { return int(names_.size()); }
  std::string titleForRow(platform::ui::PickerView&, int row, int) override;
  void didSelectRow(platform::ui::PickerView&, int row, int) override;
  double widthForComponent(platform::ui::PickerView&, int) override { return 300; }

 private:
  std::shared_ptr<platform::ui::ViewController> content_;
  std::shared_ptr<platform::ui::PopoverController> popover_;
  std::shared_ptr<platform::ui::PickerView> picker_;
  std::vector<std::string> names_;
  std::string chosen_;
  std::function<void(const std::string&)> done_;
};

// Adds `id` into `group` (a shown name) for `screen`: "Adding..." over a
// screen that takes no touches, the alerts of a refusal, and on success
// the friend request and `screen` popped from its navigation.
void addContactFlow(const std::string& id, const std::string& group, std::shared_ptr<platform::ui::ViewController> screen);

}  // namespace contacts
