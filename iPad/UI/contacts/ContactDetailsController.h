// The contact card: name, avatar, one row per number and e-mail address,
// and four actions (message, video call, audio call, favourite). For a
// contact of the personal list the bar offers deleting it and moving it to
// another group; for a service user not yet known, adding it with a group
// picker; the user's own card offers nothing.
// `AddUser` is the add form: an identifier (filled in by the opener) and a
// group, then the same add flow as the card.
//
// Threads: main thread only; the add and delete requests run on a global
// queue and come back to the main thread.
// Ownership: made by the screen that pushes it; the navigation keeps it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/contacts/AddContactFlow.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnContact;

class ContactDetailsController : public platform::ui::ViewController,
                                 public platform::ui::TableViewDataSource,
                                 public platform::ui::TableViewDelegate,
                                 public platform::ui::AlertViewDelegate {
 public:
  enum ButtonTag { kTextMessage = 1, kVideoCall = 2, kAddToFavorites = 3, kAudioCall = 5 };
  static constexpr int kNewGroupAlertTag = 111;

  // `nibName`: "ContactDetails".
  explicit ContactDetailsController(const std::string& nibName = "ContactDetails");
  const char* className() const override { return "ContactDetailsController"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  const std::shared_ptr<NgnContact>& contact() const { return contact_; }
  void setContact(std::shared_ptr<NgnContact> contact);

  void onButtonClicked(int tag);
  // The address-book person's screen, editable, pushed (a contact of the
  // address book only).
  void editContact();
  // The mail composer to `address`; only logged when no mail can be sent.
  void writeMailTo(const std::string& address);
  void addContact();
  void moveContact();
  void deleteContact();
  void showOptionGroupName();
  void categoryDoneButtonPressed();
  // The group picker while it shows.
  contacts::GroupPicker* groupPicker() const { return groupPicker_.get(); }

  int numberOfRows(platform::ui::TableView&, int) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  std::shared_ptr<platform::ui::Label> labelDisplayName;
  std::shared_ptr<platform::ui::ImageView> imageViewAvatar;
  std::shared_ptr<platform::ui::TableView> tableView;
  std::shared_ptr<platform::ui::View> viewHeader, viewFooter;
  std::shared_ptr<platform::ui::Button> buttonTextMessage, buttonVideoCall, buttonAudioCall, buttonAddToFavorites,
      buttonInvite;
  std::vector<std::string> dataArray;
  std::string Group;
  bool isAddContact = false;
  int addToFavoritesLastIndex = -1;
  platform::ui::BarButtonItemPtr itemEdit, itemAdd, itemAction, itemTrash;

 private:
  void actOnNumber(int tag, size_t index, bool oneNumber);
  void addFavorite(const std::string& number);
  // Whether any of the contact's numbers is a favourite, and the favourites
  // button's title that says so.
  bool isFavorite() const;
  void updateFavoriteButton();
  void setButtonsEnabled(bool enabled);

  std::shared_ptr<NgnContact> contact_;
  std::shared_ptr<contacts::GroupPicker> groupPicker_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
};

class AddUser : public platform::ui::ViewController {
 public:
  AddUser();
  const char* className() const override { return "AddUser"; }
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  const std::string& userId() const { return userId_; }
  void setUserId(std::string userId) { userId_ = std::move(userId); }
  void setUser_id(std::string userId) { setUserId(std::move(userId)); }

  void GroupDetail();
  void Done();
  void Cancel();
  contacts::GroupPicker* groupPicker() const { return groupPicker_.get(); }

  std::shared_ptr<platform::ui::TextField> displayName, ID, GroupField;
  std::shared_ptr<platform::ui::Button> CancelButton, DoneButton, groupDetail, btnScan;

 private:
  void layoutForOrientation();
  std::string userId_;
  std::shared_ptr<contacts::GroupPicker> groupPicker_;
};
