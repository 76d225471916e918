// The conversation list, the Chats tab's screen: one row per party or room
// with chat history (newest first, unseen badge, draft or preview, time), the title and
// tab badge of unseen messages, search through the stored chat history (one
// result per party), deleting a conversation, composing through the contact
// picker. Shown by itself (presented, without tab bar or navigation) it is
// the forward picker: "New Chat", then the conversations.
//
// Threads: main thread for the screen, its actions and observers.
// refeshGroupCreate may also be called on the chat service's threads; the
// entries are guarded by the lock of `messages` in every rebuild, merge,
// recount and table read, and the user-interface part of a refresh moves to
// the main thread.
// Ownership: built by the main interface; the tab bar and the application
// delegate keep it. A forward picker is made and presented by the screen that
// forwards, and dismissed by itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/navigation/ContactPicker.h"
#include "iPad/UI/chat/MessageCell.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnContact;
class NgnPhoneNumber;
namespace platform {
struct Notification;
}

class MessagesViewController : public platform::ui::ViewController,
                               public platform::ui::TableViewDataSource,
                               public platform::ui::TableViewDelegate,
                               public platform::ui::SearchBarDelegate,
                               public platform::ui::AlertViewDelegate,
                               public navigation::ContactPickerClient {
 public:
  // Chat messages and whiteboard invitations without a meeting.
  static constexpr int kChatMediaMask = 0x84;
  static constexpr int kChatMessageMediaType = 4;
  static constexpr int kPTTAlertTag = 1021;
  static constexpr int kConnectingViewTag = 301;
  // A conversation older than this many minutes has no row with "chatautoerase".
  static constexpr double kAutoEraseMinutes = 5.0;

  MessagesViewController();
  ~MessagesViewController() override;
  const char* className() const override { return "MessagesViewController"; }

  // ---- Building the list ----
  void refreshData();
  void refreshDataAndReload();
  void recalcUnSeenCount();
  void refreshView();
  void onHistoryEvent(const platform::Notification& n);
  void deleteGroupChat(const platform::Notification& n);
  // After a new room was joined or a room's participants changed; any thread.
  void refeshGroupCreate();
  const std::string& entryDelete() const { return entryDelete_; }

  // ---- Actions ----
  void onButtonNavivationItemClick(platform::ui::BarButtonItem& sender);
  void onButtonComposeClick();
  // Pushes the scheduled-message manager (the bar's "Scheduled").
  void showScheduledMessages();
  void cancelFWView();
  void groupChatDisconnect(const platform::Notification& n);
  // Search: empties the results and reads the history table.
  void filterContentForSearchText(const std::string& text, const std::string& scope = {});
  void loadHistorySMSDatabase(const std::string& text);
  // True when no search result has that party.
  bool loopSearchResult(const std::string& party) const;

  // ---- Contact picker answers ----
  void shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>& contact) override;
  void shouldContinueWithMultiContact(const std::vector<navigation::PickedItem>& picked) override;
  void dismissContactView() override;

  // ---- State ----
  // Copies of the rows (newest first) and of the search results.
  std::vector<MessageHistoryEntryPtr> messages() const;
  std::vector<MessageHistoryEntryPtr> filteredListContent() const;
  MessageHistoryEntryPtr entryFor(const std::string& party) const;
  bool isSearching() const { return isSearching_; }
  bool inComposeMessage() const { return inComposeMessage_; }
  // Presented by itself: the forward picker.
  bool isForwardMode() const;
  platform::ui::ViewController* contactPicker() const { return picker_.get(); }

  // ---- Lifecycle ----
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  // ---- Table, search bar and alert ----
  int numberOfSections(platform::ui::TableView&) override;
  int numberOfRows(platform::ui::TableView&, int section) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int section) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return MessageCell::height(); }
  bool canEditRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView&, platform::ui::TableViewCell::EditingStyle,
                          platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView&, platform::ui::IndexPath p) override;
  void searchBarTextDidBeginEditing(platform::ui::SearchBar&) override;
  void searchBarTextDidChange(platform::ui::SearchBar&, const std::string& text) override;
  void searchBarSearchButtonClicked(platform::ui::SearchBar&) override;
  void searchBarCancelButtonClicked(platform::ui::SearchBar&) override;
  void alertViewClickedButtonAtIndex(platform::ui::AlertView&, int) override {}

  // ---- Views (made at load) ----
  platform::ui::TableView* tableView = nullptr;
  platform::ui::View* viewNoMessages = nullptr;
  platform::ui::Button* buttonComposeMessage = nullptr;
  platform::ui::View* connectingView = nullptr;
  platform::ui::SearchBar* searchBar() const { return searchBar_.get(); }
  platform::ui::BarButtonItemPtr navigationItemEdit, navigationItemDone, navigationItemCompose, navigationItemScheduled;

 private:
  // Merges one event into `entries` (the lock held).
  static void mergeEvent(std::map<std::string, MessageHistoryEntryPtr>& entries, const NgnHistoryEvent& event);
  void resortLocked();
  void showViewForEntries();
  void placeTable();
  // The entry at a row: the search result while searching, else the row's.
  MessageHistoryEntryPtr entryAtRow(int row) const;
  void deleteConversation(const MessageHistoryEntryPtr& entry);
  void forwardTo(const MessageHistoryEntryPtr& entry);
  void openNewChatPicker();
  void dismissPicker(bool animated);
  // Runs `ui` on the main thread (at once when already there).
  static void onMain(std::function<void()> ui);

  mutable std::recursive_mutex messagesMutex_;
  std::vector<MessageHistoryEntryPtr> messages_;
  std::map<std::string, MessageHistoryEntryPtr> messagesEntries_;
  std::vector<MessageHistoryEntryPtr> filteredListContent_;
  bool isSearching_ = false;
  std::shared_ptr<NgnContact> pickedContact_;
  std::shared_ptr<NgnPhoneNumber> pickedNumber_;
  bool inComposeMessage_ = false;
  std::string entryDelete_;
  platform::ui::ViewControllerPtr picker_;
  std::shared_ptr<platform::ui::SearchBar> searchBar_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
