// The parts the two call-log screens (recents, dial pad) share: their base
// (outlets, the listed calls and filter, the number field, the open sheet),
// their views and layout, the All / Missed filter bar, the history's
// notifications applied to a list of calls, signing out, and the key pad's
// dialling.
//
// Threads: main thread only (the screens' notifications and key pad checks
// run there).
// Ownership: the views returned belong to the caller's interface; the free
// functions keep no state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/calls/CallHistory.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

class NgnConfigurationService;
class NgnHistoryEvent;
class NgnHistoryEventArgs;
class NgnHistoryService;
class NgnSipService;
class NgnSipStack;

// The base of both call-log screens: what they hold and do alike.
class CallLogScreen : public platform::ui::ViewController,
                      public platform::ui::TableViewDataSource,
                      public platform::ui::TableViewDelegate,
                      public platform::ui::ActionSheetDelegate {
 public:
  // Tags of the action sheets.
  static constexpr int kClearSheetTag = 0;
  static constexpr int kRowSheetTag = 1;
  // Holding delete repeats at this pace.
  static constexpr double kDeleteRepeatInterval = 0.1;

  ~CallLogScreen() override;

  // The listed calls again from the history (under the filter).
  virtual void refreshData();
  void refreshDataAndReload();
  void textFieldReturn();
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override;

  // Outlets.
  platform::ui::ActivityIndicator* activityIndicator = nullptr;
  platform::ui::Switch* loginStatus = nullptr;
  platform::ui::View* viewStatus = nullptr;
  platform::ui::TextField* labelNumber = nullptr;
  platform::ui::Label* labelStatus = nullptr;
  // What the switch shows, in words, and the note over an empty list.
  platform::ui::Label* labelLogin = nullptr;
  platform::ui::Label* labelEmpty = nullptr;
  platform::ui::View* numView = nullptr;
  platform::ui::TableView* tableView = nullptr;
  platform::ui::Toolbar* toolbar = nullptr;
  platform::ui::BarButtonItemPtr barButtonItemAll, barButtonItemMissed, barButtonItemClear;

  // State, readable by tests.
  const std::vector<std::shared_ptr<NgnHistoryEvent>>& events() const { return mEvents; }
  int statusFilter() const { return mStatusFilter; }

  // The key pad's keys that act on the number dialled.
  platform::ui::Button* buttonMakeAudioCall = nullptr;
  platform::ui::Button* chatKey = nullptr;
  platform::ui::Button* videoKey = nullptr;
  platform::ui::Button* numberDeleteKey = nullptr;
  // Finds Chat, Call and Video on `pad` (the delete key shares Chat's tag)
  // and keeps them and Delete following the number, typed or keyed.
  void bindNumberKeys(platform::ui::View& pad, platform::ui::Button* deleteKey, platform::ui::TextField& field);
  // Chat, Call, Video and Delete act on the number dialled: with none, the
  // keys are off rather than silently doing nothing.
  void updateNumberKeys();

 protected:
  explicit CallLogScreen(const std::string& interfaceName) : ViewController(interfaceName) {}

  std::string number() const;
  // The number dialled; the keys that act on it follow.
  void setNumber(const std::string& text);
  // The switch and its caption for the registration state.
  void showRegistration(bool registered);
  // The account in the status area, whole (see calllog::fitIdentity).
  void showIdentity(const std::string& account);
  // The empty-list note shown or not for `rows`; returns `rows`.
  int showRowCount(int rows);

  std::vector<std::shared_ptr<NgnHistoryEvent>> mEvents;
  int mStatusFilter = CallHistory::kFilterAll;
  NgnHistoryService* mHistoryService = nullptr;
  NgnSipService* mSipService = nullptr;
  NgnConfigurationService* mConfigurationService = nullptr;
  // The row the open row sheet was made for.
  int sheetRow_ = -1;
  std::shared_ptr<platform::ui::ActionSheet> sheet_;
  std::vector<platform::DelayedHandle> pendingChecks_;
};

namespace calllog {

// The title of the sheet the list's Clear opens.
inline constexpr char kClearSheetTitle[] = "Clear recent calls";

// The screen's own views, added to `root` in this order: the status area
// (identity, login switch, spinner), the list, its toolbar, then (when
// asked) a second toolbar at the same place, then the number field.
struct Views {
  std::shared_ptr<platform::ui::View> root, status;
  std::shared_ptr<platform::ui::Label> identity;
  std::shared_ptr<platform::ui::Switch> login;
  std::shared_ptr<platform::ui::ActivityIndicator> spinner;
  std::shared_ptr<platform::ui::TableView> table;
  std::shared_ptr<platform::ui::Toolbar> bar, backBar;
  std::shared_ptr<platform::ui::TextField> field;
  std::shared_ptr<platform::ui::Label> caption, empty;
};
Views buildViews(bool withBackBar);

// Outlets the layout places; the list on the left with its toolbar, the
// number and key pad centred on the right, the status area across the top.
struct Layout {
  platform::ui::View* status;
  platform::ui::Switch* login;
  platform::ui::ActivityIndicator* spinner;
  platform::ui::Label* identity;
  platform::ui::TableView* table;
  platform::ui::Toolbar* bar;
  platform::ui::TextField* number;
  platform::ui::View* pad;
  platform::ui::Label* caption = nullptr;
  platform::ui::Label* empty = nullptr;
};
void layout(platform::ui::Size size, const Layout& views);
// Sizes the identity's font so that the account shows whole in its frame:
// one line, shrunk from 16 down to 12 points if need be; a longer one on two
// lines, from 14 down to 10 points (only past that is its end cut).
void fitIdentity(platform::ui::Label& identity);

// All / Missed / Clear, set on `bar`; the first two say which filter is on.
struct FilterItems {
  platform::ui::BarButtonItemPtr all, missed, clear;
};
FilterItems addFilterItems(platform::ui::Toolbar& bar, std::function<void(platform::ui::BarButtonItem&)> onTap);
void showFilter(const FilterItems& items, int filter);

// What a history notification did to `events` (the listed calls under
// `filter`): nothing, the rows need only a reload, the list itself changed,
// or it must be read again.
enum class HistoryChange { None, Reload, Changed, Refresh };
HistoryChange applyHistoryEvent(const NgnHistoryEventArgs& args, NgnHistoryService* history, int filter,
                                std::vector<std::shared_ptr<NgnHistoryEvent>>& events);

// No automatic login after going offline, presence offline, unregistered.
void signOut();

// `text` less its last character (unchanged when empty).
std::string withoutLast(std::string text);

// The number a typed one is dialled as: a colleague's id typed without its
// leading "0" ("102" for 0102, as the login screen takes "101" for 0101)
// goes out in the service's id form when the directory knows that id (or
// it is our own); any other number as it was typed.
std::string dialledNumber(const std::string& typed);
// The call key `tag` (voice or video) placed to `number`; false for other keys.
bool dial(int tag, const std::string& number, const std::shared_ptr<NgnSipStack>& stack);

// The Messages screen over the tab bar, when the shell has both.
void presentMessages();

// `onLongClick` after `delay` seconds, skipped when `key` is gone by then.
platform::DelayedHandle postLongClick(platform::ui::Button& key, double delay, std::function<void()> onLongClick);

}  // namespace calllog
