// The information screen of a conversation. For a room: the subject (anyone
// may change it), the participants with their presence and the administrator
// marked, "Add More Participants", and "Delete and Leave" under the room id;
// the administrator kicks or bans participants. For a one-to-one chat: the
// other party and "Add More Participants", which turns the chat into a new
// room. As a call picker (setting type 1 audio, other non-zero video) it
// lists the participants and calls the one tapped.
//
// Threads: main thread for the screen and its actions. disPlayParticipant
// holds the lock of the participants while it rebuilds them; the chat
// service's presence and admin notifications arrive on its background
// threads and move their work to the main thread.
// Ownership: the chat screen makes one at load and keeps it for its life.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iPad/UI/navigation/ContactPicker.h"
#include "messaging/xmpp/XMPPRoom.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class NgnContact;
namespace platform {
struct Notification;
}

class GroupChatSetting : public platform::ui::ViewController,
                         public platform::ui::TableViewDataSource,
                         public platform::ui::TableViewDelegate,
                         public platform::ui::AlertViewDelegate,
                         public platform::ui::ActionSheetDelegate,
                         public navigation::ContactPickerClient {
 public:
  enum SettingType { kSettings = 0, kAudioCallPicker = 1, kVideoCallPicker = 2 };
  static constexpr int kSubjectAlertTag = 105;
  // The question before "Delete and Leave" deletes the room's messages.
  static constexpr int kLeaveAlertTag = 106;
  static constexpr double kAdminUpdateDelay = 1.0;

  GroupChatSetting();
  ~GroupChatSetting() override;
  const char* className() const override { return "GroupChatSetting"; }

  void setGroupChat(bool group);
  bool isGroupChat() const { return isGroupChat_; }
  void setRemoteParty(const std::string& party) { remoteParty_ = party; }
  const std::string& remoteParty() const { return remoteParty_; }
  void setMChatRoom(XMPPRoomPtr room) { mChatRoom_ = std::move(room); }
  const XMPPRoomPtr& mChatRoom() const { return mChatRoom_; }
  void setMSettingType(int type) { mSettingType_ = type; }
  int mSettingType() const { return mSettingType_; }

  // Collects the participants and reloads the table.
  void disPlayParticipant();
  std::vector<std::shared_ptr<NgnContact>> participants() const;
  const std::string& groupAdmin() const { return groupAdmin_; }
  bool isChairman() const { return isChairman_; }
  bool createGroup() const { return createGroup_; }
  platform::ui::TableView* tblGroup() const { return tblGroup_.get(); }

  void addMembers();
  void addOrShowInfo(const std::shared_ptr<NgnContact>& contact);
  void shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) override;
  void dismissContactView() override;
  void onPresenceEvent(const platform::Notification& n);
  void chatReceivePresenseNotification(const platform::Notification& n);
  void groupChatUpdateAdmin();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;

  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  void willDisplayHeaderView(platform::ui::TableView&, platform::ui::View& header, int section) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 56.0; }
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath) override { return false; }
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  void actionSheetClickedButtonAtIndex(platform::ui::ActionSheet& sheet, int index) override;

 private:
  void layoutForOrientation();
  void showUserManager(const std::shared_ptr<NgnContact>& participant);
  std::shared_ptr<NgnContact> participantWithId(const std::string& userId) const;
  std::string roomAddress() const;

  bool isGroupChat_ = false;
  std::string remoteParty_;
  XMPPRoomPtr mChatRoom_;
  int mSettingType_ = kSettings;
  mutable std::recursive_mutex participantsMutex_;
  std::vector<std::shared_ptr<NgnContact>> participants_;
  std::vector<std::shared_ptr<NgnContact>> participantsNotAttended_;
  std::string groupAdmin_;
  bool isChairman_ = false;
  bool createGroup_ = false;
  std::shared_ptr<platform::ui::TableView> tblGroup_;
  platform::ui::ViewControllerPtr picker_;
  std::shared_ptr<platform::ui::AlertView> subjectAlert_;
  std::shared_ptr<platform::ui::AlertView> leaveAlert_;
  // Asks before leaving: the room's messages go with it.
  void confirmLeave(platform::ui::Control& sender);
  std::weak_ptr<platform::ui::View> leaveButton_;  // the button that asked
  std::shared_ptr<platform::ui::ActionSheet> userManager_;
  // The participant the user manager acts on, by user id: a rebuild may move rows.
  std::string managedUserId_;
  std::shared_ptr<platform::Timer> adminTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
