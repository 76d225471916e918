// The buddy list through the screen harness on the virtual clock: group
// headers, presence order and icons, the coalesced reload, search and the
// section index; the contact picker's modes and ticks; the group path
// button; the reused row cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistoryEvent.h"
#include "iPad/UI/chat/ChatMediaViewers.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/GroupTableView.h"
#include "iPad/UI/contacts/SelectionCells.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TokenField.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"

using namespace platform::ui;
using contactstest::kMe;

namespace {

class BuddyListTest : public contactstest::ContactsTest {
 protected:
  // Alice's friends: Bob and Carol in "Family" with Dave, Erin unnamed.
  void addFamily() {
    addFriend("01002", "Bob", "Family");
    addFriend("01003", "Carol", "Family");
    addFriend("01004", "Dave", "Family");
    addFriend("01005", "Erin", "");
    settleAll();
  }
  // Lets the list finish what the set-up asked of it, including work that
  // ends late on a loaded machine: until a whole gathering delay passes
  // with no rebuild.
  void quiet(BuddyListContact& list) {
    int before = -1;
    for (int round = 0; round < 20 && list.buildCount() != before; ++round) {
      before = list.buildCount();
      ui_.advance(2 * BuddyListContact::kCoalesceSeconds);
      settleAll();
    }
  }
  // Moves the clock on a gathering delay at a time until `done`, within a
  // real-time deadline: a rebuild's tree comes from the pool in its own time.
  bool rebuiltUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ui_.advance(BuddyListContact::kCoalesceSeconds);
      settleAll();
    }
    return true;
  }
  std::vector<std::string> headers(BuddyListContact& list) {
    std::vector<std::string> out;
    TableView* t = list.buddyTableForPrivateContact.get();
    for (int s = 0; s < t->numberOfSections(); ++s) {
      auto v = std::dynamic_pointer_cast<GroupCell>(list.viewForHeader(*t, s));
      out.push_back(v ? v->itemText->text() : "");
    }
    return out;
  }
  // Names of the people of a list, in order.
  static std::vector<std::string> names(const std::vector<TreeViewItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i->isGroup ? "[" + i->groupName + "]" : *i->person()->displayName());
    return out;
  }
  // Whether a tap at the middle of `v` reaches it (or a part of it).
  bool tapReaches(View* v) {
    if (!v || !v->window()) return false;
    v->window()->layoutIfNeeded();
    for (View* hit = v->window()->hitTest(inWindow(v).center()); hit; hit = hit->superview())
      if (hit == v) return true;
    return false;
  }
  static Rect inWindow(View* v) { return v->convertRect(v->bounds(), nullptr); }
  // A picker presented from the buddy list, as other screens do.
  std::shared_ptr<BuddyListContact> presentPicker(BuddyListContact& owner, TableDelegate& listener, bool single,
                                                  bool withDone = true) {
    auto picker = std::make_shared<BuddyListContact>();
    picker->setDelegate(&listener);
    picker->setIsShowBackBtn(true);
    picker->setIsShowDoneBtn(withDone);
    owner.presentViewController(picker, false, [picker, single] {
      picker->setIsSingle(single);
      picker->option();
    });
    settleAll();
    return picker;
  }
};

TEST_F(BuddyListTest, GroupHeadersNameTheGroupAndCountItsMembers) {
  addFamily();
  auto& list = buddyList();
  // "Company Groups" first, then the personal groups in key order.
  EXPECT_EQ(headers(list), (std::vector<std::string>{"Company Groups   (0)", "My Contacts   (1)", "Family   (3)"}));
  struct Case {
    std::string key, shown;
  };
  for (const Case& c : std::vector<Case>{{"~", "#"}, {"", "My Contacts"}, {"Family", "Family"}, {"Work", "Work"}}) {
    SCOPED_TRACE(c.key);
    list.buddyTableForPrivateContactData.push_back(BuddyListContact::initTreeViewItemFromGroupName(c.key, 0));
    auto v = std::dynamic_pointer_cast<GroupCell>(
        list.viewForHeader(*list.buddyTableForPrivateContact, int(list.buddyTableForPrivateContactData.size()) - 1));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->itemText->text(), c.shown + "   (0)");
  }
}

// A contact added into a group of his own while another segment shows (the
// company list, the favourites) is in the personal list the moment it is
// chosen again, in his new group, without a restart.
TEST_F(BuddyListTest, ANewGroupMadeWhileAnotherSegmentShowsIsListedWhenItIsChosen) {
  addFamily();
  auto& list = buddyList();
  quiet(list);
  struct Case {
    int away;  // the segment shown while the contact is added
    std::string id, name, group;
  };
  for (const Case& c : std::vector<Case>{{2, "01006", "Fay", "Climbing"}, {0, "01007", "Gus", "Choir"}}) {
    SCOPED_TRACE(c.group);
    ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), c.away));
    settleAll();
    quiet(list);
    addFriend(c.id, c.name, c.group);
    settleAll();
    quiet(list);
    ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 1));
    settleAll();
    quiet(list);
    auto shown = headers(list);
    std::string listed;
    for (const auto& h : shown) listed += "[" + h + "]";
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.group + "   (1)"), shown.end()) << listed;
  }
}

// The count under the lists reads as English for one friend and for more.
TEST_F(BuddyListTest, TheCountUnderTheListsSaysFriendForOne) {
  auto& list = buddyList();
  addFriend("01002", "Bob", "Family");
  settleAll();
  quiet(list);
  EXPECT_EQ(list.labelFriendsCount->text(), "1 Friend");
  EXPECT_EQ(list.labelFriendsCountForPrivateContactTable->text(), "1 Friend");
  addFriend("01003", "Carol", "Family");
  settleAll();
  quiet(list);
  EXPECT_EQ(list.labelFriendsCountForPrivateContactTable->text(), "2 Friends");
}

TEST_F(BuddyListTest, PeopleComeInPresenceOrderWithoutTheOwnIdAndWithTheirIcons) {
  // Statuses 4, 8, 3, 5, 2, 1, 0 for service users, then an address-book
  // person and the user himself.
  const std::vector<std::pair<std::string, int>> users = {{"02004", 4}, {"02008", 8}, {"02003", 3}, {"02005", 5},
                                                          {"02002", 2}, {"02001", 1}, {"02000", 0}};
  std::vector<TreeViewItemPtr> items;
  for (const auto& [id, status] : users) {
    auto c = NgnContact::initWithZEVRIUser(id, std::string(), "S" + std::to_string(status), std::string(), std::string());
    if (status) setStatus(id, NgnPresenceStatus(status));
    items.push_back(BuddyListContact::initTreeViewItemFromNgnContact(c));
  }
  auto other = std::make_shared<NgnContact>();
  other->setDisplayName(std::string("Phonebook"));
  items.insert(items.begin(), BuddyListContact::initTreeViewItemFromNgnContact(other));
  items.push_back(BuddyListContact::initTreeViewItemFromNgnContact(
      NgnContact::initWithZEVRIUser(std::string(kMe), std::string(), std::string("Me"), std::string(), std::string())));
  items.push_back(BuddyListContact::initTreeViewItemFromGroupName("G", 0));
  auto& list = buddyList();
  EXPECT_EQ(names(list.sortByStatusForTreeViewItemArray(items)),
            (std::vector<std::string>{"[G]", "S1", "S2", "S5", "S3", "S4", "S8", "S0", "Phonebook"}));

  // On screen: Bob online, Carol busy, Dave without presence. The statuses
  // show once a rebuild after them is on screen, however late it comes.
  addFamily();
  quiet(list);
  setStatus("01002", NgnPresenceStatus_Online);
  setStatus("01003", NgnPresenceStatus_Busy);
  settleAll();
  auto icon = [&](int row) {
    auto* cell = dynamic_cast<SubCell*>(list.buddyTableForPrivateContact->cellForRow({2, row}));
    return cell && cell->itemStatus->image() ? cell->itemStatus->image()->name() : std::string();
  };
  EXPECT_TRUE(rebuiltUntil([&] { return icon(0) == "contact_status_online.png"; })) << icon(0);
  auto rows = ui_.tableRows(list.buddyTableForPrivateContact.get(), 2);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 3), "Bob");
  EXPECT_EQ(rows[1].substr(0, 5), "Carol");
  EXPECT_EQ(icon(2), "contact_status_invisible.png") << "Dave";
}

TEST_F(BuddyListTest, ABurstOfPresenceEventsGivesOneRebuildAfterTheDelay) {
  addFamily();
  auto& list = buddyList();
  quiet(list);
  int before = list.buildCount();
  for (int i = 0; i < 10; ++i) {
    setStatus("01002", i % 2 ? NgnPresenceStatus_Online : NgnPresenceStatus_Away);
    ui_.advance(0.1);
  }
  settleAll();
  EXPECT_EQ(list.buildCount(), before) << "nothing before 1.5 s";
  ui_.advance(BuddyListContact::kCoalesceSeconds - 1.0 + 0.05);
  settleAll();
  EXPECT_EQ(list.buildCount(), before + 1);
  EXPECT_FALSE(list.isWaitingForLoadingContactList());
  ui_.advance(3);
  settleAll();
  EXPECT_EQ(list.buildCount(), before + 1);
}

TEST_F(BuddyListTest, SearchFindsByNameNumberAndIdOnceAndSurvivesEvents) {
  addFamily();
  auto& list = buddyList();
  ASSERT_TRUE(ui_.tap(list.searchIcon.get()));
  ASSERT_TRUE(ui_.typeText(list.temp.get(), "0100"));
  settleAll();
  auto rows = ui_.tableRows(list.buddyTable.get());
  EXPECT_EQ(rows.size(), 4u) << "each friend once, the own account never";
  ASSERT_TRUE(ui_.typeText(list.temp.get(), "3"));
  settleAll();
  rows = ui_.tableRows(list.buddyTable.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 5), "Carol");
  setStatus("01003", NgnPresenceStatus_Online);
  ui_.advance(BuddyListContact::kCoalesceSeconds + 0.1);
  settleAll();
  EXPECT_EQ(ui_.tableRows(list.buddyTable.get()).size(), 1u) << "the result stays";
  EXPECT_TRUE(list.isUsingCUGTable());
  list.searchBarCancelButtonClicked(*list.temp);
  settleAll();
  EXPECT_FALSE(list.isUsingCUGTable());
  EXPECT_EQ(headers(list).back(), "Family   (3)");
}

// The opened search bar and the toolbar's buttons share the bar: each is
// drawn whole and takes its own taps, in both orientations and when turned
// while a search is open.
TEST_F(BuddyListTest, TheOpenSearchBarLeavesTheToolbarsButtonsInReach) {
  addFamily();
  auto& list = buddyList();
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    settleAll();
    ASSERT_FALSE(list.temp->isHidden());
    Rect bar = inWindow(list.temp.get());
    EXPECT_GT(bar.width(), 300) << "room to type";
    for (Button* b : {list.listButton.get(), list.selectButton.get(), list.gridButton.get()}) {
      SCOPED_TRACE(b->currentTitle());
      EXPECT_FALSE(bar.intersects(inWindow(b))) << "bar " << bar.x() << "+" << bar.width();
      EXPECT_TRUE(tapReaches(b));
    }
    EXPECT_TRUE(tapReaches(list.temp->cancelButton()));
    EXPECT_TRUE(tapReaches(list.temp->textField()));
  };
  for (auto o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    ui_.rotate(o);
    settleAll();
    ASSERT_TRUE(ui_.tap(list.searchIcon.get()));
    ui_.advance(0.5);
    check(std::string("opened ") + (o == Orientation::Portrait ? "portrait" : "landscape"));
    picture(std::string("buddies-search-") + (o == Orientation::Portrait ? "portrait" : "landscape"));
    ui_.rotate(o == Orientation::Portrait ? Orientation::LandscapeLeft : Orientation::Portrait);
    check("turned while open");
    ASSERT_TRUE(ui_.tap(list.temp->cancelButton()));
    settleAll();
    EXPECT_TRUE(list.temp->isHidden());
    EXPECT_FALSE(list.searchIcon->isHidden());
  }
}

// The picker's field says what it is for in its own box, until a bubble does.
TEST_F(BuddyListTest, ThePickersFieldShowsItsOwnPlaceholderUntilABubble) {
  addFamily();
  auto& list = buddyList();
  TableDelegate listener;
  auto picker = presentPicker(list, listener, true);
  TokenField* tokens = picker->contactPickerView.get();
  TextField* field = tokens->textField();
  EXPECT_EQ(field->placeholder(), "Type a name or an id");
  for (auto& part : tokens->subviews())
    if (part.get() != field && !part->isHidden() && part->alpha() > 0) {
      EXPECT_FALSE(inWindow(part.get()).intersects(inWindow(field))) << part->className() << " over the field";
    }
  ASSERT_TRUE(ui_.typeText(field, "09999"));
  ASSERT_TRUE(ui_.pressReturn(field));
  settleAll();
  EXPECT_EQ(field->placeholder(), "") << "the bubble says it";
  ASSERT_TRUE(ui_.tap(tokens->bubble("09999")));
  settleAll();
  EXPECT_EQ(field->placeholder(), "Type a name or an id");
  list.dismissViewController(false);
  settleAll();
}

// Return on text typed into the picker's field: a person known by that id
// is ticked as if picked, another user id is kept as typed. Text that names
// nobody (it would be invited as a member no one is) is not added, Done
// stays off, the text stays in the field, and the user is told.
TEST_F(BuddyListTest, TextTypedIntoThePickersFieldIsAddedOnlyWhenItNamesAPerson) {
  addFamily();
  auto& list = buddyList();
  TableDelegate listener;
  const struct {
    const char* typed;
    const char* bubble;  // null: nothing added
    const char* name;    // the bubble's
    bool person;         // added as the contact itself
  } cases[] = {
      {"zzz nobody", nullptr, nullptr, false},
      {"Carol", nullptr, nullptr, false},
      {"01003", "01003", "Carol", true},
      {"09999", "09999", "09999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto picker = presentPicker(list, listener, true);
    ASSERT_FALSE(picker->isSingle());
    TokenField* tokens = picker->contactPickerView.get();
    TextField* field = tokens->textField();
    ASSERT_TRUE(ui_.typeText(field, c.typed));
    ASSERT_TRUE(ui_.pressReturn(field));
    settleAll();
    if (c.bubble) {
      EXPECT_TRUE(ui_.alerts().empty());
      ASSERT_EQ(picker->checkedContacts.size(), 1u);
      EXPECT_EQ(picker->checkedContacts[0].zevriId(), c.bubble);
      EXPECT_EQ(picker->checkedContacts[0].contact != nullptr, c.person);
      ASSERT_EQ(tokens->tokens().size(), 1u);
      EXPECT_EQ(tokens->tokens()[0].id, c.bubble);
      EXPECT_EQ(tokens->tokens()[0].name, c.name);
      EXPECT_TRUE(picker->doneBtn->isEnabled());
      EXPECT_EQ(field->text(), "");
    } else {
      ASSERT_EQ(ui_.alerts().size(), 1u);
      EXPECT_NE(ui_.alerts()[0]->message().find(std::string("\"") + c.typed + "\""), std::string::npos)
          << ui_.alerts()[0]->message();
      ASSERT_TRUE(ui_.tapAlertButton("OK"));
      settleAll();
      EXPECT_TRUE(picker->checkedContacts.empty());
      EXPECT_TRUE(tokens->tokens().empty());
      EXPECT_FALSE(picker->doneBtn->isEnabled());
      EXPECT_EQ(field->text(), c.typed) << "what was typed is not lost";
    }
    list.dismissViewController(false);
    settleAll();
  }
}

// A picker searches by its field's text: a presence change while its results
// show keeps them, and a tap on a result ticks that person, never the row
// the whole list would have put under the finger.
TEST_F(BuddyListTest, APickersSearchResultsSurviveEventsAndATapTicksThatPerson) {
  addFamily();
  auto& list = buddyList();
  TableDelegate listener;
  auto picker = presentPicker(list, listener, true);
  quiet(*picker);
  TextField* field = picker->contactPickerView->textField();
  ASSERT_TRUE(ui_.typeText(field, "Carol"));
  settleAll();
  ASSERT_EQ(ui_.tableRows(picker->buddyTable.get()).size(), 1u);
  setStatus("01003", NgnPresenceStatus_Online);
  ui_.advance(BuddyListContact::kCoalesceSeconds + 0.1);
  settleAll();
  quiet(*picker);
  auto rows = ui_.tableRows(picker->buddyTable.get());
  ASSERT_EQ(rows.size(), 1u) << "the result stays";
  EXPECT_EQ(rows[0].substr(0, 5), "Carol");
  ASSERT_TRUE(ui_.tapRow(picker->buddyTable.get(), {0, 0}));
  settleAll();
  ASSERT_EQ(picker->checkedContacts.size(), 1u);
  EXPECT_EQ(picker->checkedContacts[0].zevriId(), "01003");
  EXPECT_TRUE(picker->checkedGroups.empty());
  list.dismissViewController(false);
  settleAll();
}

TEST_F(BuddyListTest, TheSectionIndexExistsOnlyForAllContactsInSingleSelection) {
  addFamily();
  auto& list = buddyList();
  EXPECT_TRUE(list.sectionIndexTitles(*list.buddyTableForPrivateContact).empty()) << "personal groups";
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 2));
  settleAll();
  auto titles = list.sectionIndexTitles(*list.buddyTableForPrivateContact);
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "CG");
  EXPECT_EQ(list.sectionForSectionIndexTitle(*list.buddyTableForPrivateContact, "CG", 0), 0);
  list.setIsSingle(false);
  EXPECT_TRUE(list.sectionIndexTitles(*list.buddyTableForPrivateContact).empty()) << "multi-select";
}

TEST_F(BuddyListTest, PickerModesFollowTheCompletionStep) {
  addFamily();
  auto& list = buddyList();
  TableDelegate listener;
  for (bool single : {true, false}) {
    SCOPED_TRACE(single);
    auto picker = presentPicker(list, listener, single);
    EXPECT_EQ(picker->isSingle(), !single) << "option() toggles";
    EXPECT_FALSE(picker->doneBtn->isHidden()) << "placed at load, in multi-select";
    EXPECT_TRUE(picker->contactSegmentedControl->isHidden());
    auto* row = dynamic_cast<SubCell*>(picker->buddyTableForPrivateContact->cellForRow({2, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->offCheckBox->isHidden(), !single) << "tick boxes only in multi-select";
    ASSERT_TRUE(ui_.tapRow(picker->buddyTableForPrivateContact.get(), {2, 0}));
    EXPECT_EQ(picker->checkedContacts.size(), single ? 1u : 0u);
    list.dismissViewController(false);
    settleAll();
  }
  // Single mode asked for before showing: no Done at all.
  auto picker = std::make_shared<BuddyListContact>();
  picker->setDelegate(&listener);
  picker->setIsShowBackBtn(true);
  picker->setIsShowDoneBtn(true);
  picker->setIsSingle(true);
  list.presentViewController(picker, false);
  settleAll();
  EXPECT_TRUE(picker->isSingle());
  EXPECT_TRUE(picker->doneBtn->isHidden());
  list.dismissViewController(false);
  settleAll();
}

TEST_F(BuddyListTest, TickingEveryMemberTicksTheGroupAndDoneHandsOverTheTicks) {
  addFamily();
  auto& list = buddyList();
  TableDelegate listener;
  std::vector<std::string> tapped, handed;
  listener.shouldContinueAfterClickContact = [&](const std::shared_ptr<NgnContact>& c) {
    tapped.push_back(*c->displayName());
  };
  listener.shouldContinueWithMultiContact = [&](const std::vector<CheckedContact>& ticked) {
    for (const auto& t : ticked) handed.push_back(t.zevriId());
  };
  auto picker = presentPicker(list, listener, true);
  TableView* t = picker->buddyTableForPrivateContact.get();
  const int family = 2;
  for (int r = 0; r < 3; ++r) ASSERT_TRUE(ui_.tapRow(t, {family, r}));
  settleAll();
  EXPECT_TRUE(picker->checkIsExitGroup("Family"));
  EXPECT_EQ(picker->contactPickerView->tokens().size(), 3u);
  ASSERT_TRUE(ui_.tapRow(t, {family, 1}));
  settleAll();
  EXPECT_FALSE(picker->checkIsExitGroup("Family")) << "one unticked";
  EXPECT_EQ(tapped.size(), 4u) << "the delegate hears every tap";
  // The group check adds the missing one only.
  picker->CheckCTwithGroupName("Family", picker->buddyTableForPrivateContactData[family]->subTreeViewItemArray);
  EXPECT_EQ(picker->checkedContacts.size(), 3u);
  picker->CheckCTwithGroupName("Family", picker->buddyTableForPrivateContactData[family]->subTreeViewItemArray);
  EXPECT_TRUE(picker->checkedContacts.empty());
  EXPECT_FALSE(picker->doneBtn->isEnabled());

  // A typed id and Return tick the text and enable Done.
  TextField* field = picker->contactPickerView->textField();
  ASSERT_TRUE(ui_.typeText(field, "09999"));
  ASSERT_TRUE(ui_.pressReturn(field));
  settleAll();
  EXPECT_TRUE(picker->doneBtn->isEnabled());
  ASSERT_TRUE(ui_.tap(picker->doneBtn.get()));
  EXPECT_EQ(handed, std::vector<std::string>{"09999"});
  // Removing its bubble unticks it again.
  ASSERT_TRUE(ui_.tap(picker->contactPickerView->bubble("09999")));
  EXPECT_TRUE(picker->checkedContacts.empty());
  EXPECT_FALSE(picker->doneBtn->isEnabled());
  list.dismissViewController(false);
  settleAll();
}

// Forwarding a picture from its viewer: ticks choose and send nothing, Done
// sends one copy to each chosen person; a group of groups offers no tick
// that would choose no one.
TEST_F(BuddyListTest, TheViewersForwardPickerTicksThenDoneSendsOnce) {
  standin_.setGroupTree(standin::Json::array({standin::Json{{"group_id", 9}, {"group_name", "Sales"}}}));
  standin_.setGroupUsers("9", standin::Json::array({standin::Json{{"user_id", "01005"}, {"user_name", "Erin"}}}));
  friends().setZEVRIID(std::string(kMe));
  ASSERT_TRUE(friends().getGroupTreeFromServer());
  ASSERT_TRUE(friends().getGroupUsersFromServerByGroupTreeArray(friends().loadAllGroupTreeFromDatabase()));
  addFamily();
  auto& list = buddyList();
  quiet(list);
  auto message = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "01002", "see this",
                                                           "text/plain");
  auto viewer = ChatImageViewController::initWithImage(Image::solid({40, 30}, Color::orange()));
  viewer->setSmsEvent(message);
  ASSERT_NE(list.navigationController(), nullptr);
  list.navigationController()->pushViewController(viewer, false);
  settleAll();

  // Action, then Forward: the picker, its Done grey until someone is ticked.
  auto forward = [&]() -> BuddyListContact* {
    if (!ui_.tapBarButton(viewer->navigationItem().rightBarButtonItem())) return nullptr;
    settleAll();
    if (ui_.popovers().size() != 1) return nullptr;
    auto* actions = dynamic_cast<SelectedActionViewController*>(ui_.popovers()[0]->contentViewController());
    if (!actions || !ui_.tapRow(actions->listActionTable, {0, 0})) return nullptr;
    settleAll();
    auto* picker = dynamic_cast<BuddyListContact*>(viewer->presentedViewController());
    if (picker) quiet(*picker);
    return picker;
  };
  auto sentTo = [&](const std::string& id) {
    int n = 0;
    for (const auto& s : sipSent()) n += s.find(id) != std::string::npos;
    return n;
  };
  BuddyListContact* picker = forward();
  ASSERT_NE(picker, nullptr);
  EXPECT_FALSE(picker->doneBtn->isHidden());
  EXPECT_FALSE(picker->doneBtn->isEnabled());
  TableView* t = picker->buddyTableForPrivateContact.get();

  // "Company Groups" holds groups only: no tick is offered, and a tap on its
  // header chooses no one.
  ASSERT_EQ(headers(*picker).front(), "Company Groups   (1)");
  auto* company = dynamic_cast<GroupCell*>(t->headerViewForSection(0));
  ASSERT_NE(company, nullptr);
  EXPECT_TRUE(company->checkctBtn->isHidden());
  ASSERT_TRUE(ui_.tap(company));
  settleAll();
  EXPECT_FALSE(picker->checkIsExitGroup("Company Groups"));
  EXPECT_FALSE(picker->doneBtn->isEnabled());

  // Ticking Carol sends nothing and keeps the picker; Done (tapped twice
  // while the picker leaves) sends her one copy.
  const int family = 2;
  auto rowOf = [&](const std::string& name) -> SubCell* {
    for (int r = 0; r < t->numberOfRows(family); ++r) {
      auto* cell = dynamic_cast<SubCell*>(t->cellForRow({family, r}));
      if (cell && cell->item && cell->item->displayName() == name) return cell;
    }
    return nullptr;
  };
  auto tick = [&](const std::string& name) {
    SubCell* row = rowOf(name);
    ASSERT_NE(row, nullptr) << name;
    ASSERT_TRUE(ui_.tap(row->offCheckBox.get())) << name;
    settleAll();
  };
  tick("Carol");
  EXPECT_TRUE(sipSent().empty()) << "a tick sends nothing";
  EXPECT_EQ(viewer->presentedViewController(), picker) << "a tick keeps the picker";
  ASSERT_TRUE(picker->doneBtn->isEnabled());
  ASSERT_TRUE(ui_.tap(picker->doneBtn.get()));
  ui_.tap(picker->doneBtn.get());
  ui_.advance(1.0);
  settleAll();
  EXPECT_EQ(viewer->presentedViewController(), nullptr);
  EXPECT_EQ(sentTo("01003"), 1);
  EXPECT_EQ(sipSent().size(), 1u);
  EXPECT_EQ(ui_.overlayStatus(), "Forward sucessfully to Carol");

  // Back sends nothing.
  picker = forward();
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(ui_.tap(picker->backBtn.get()));
  ui_.advance(1.0);
  settleAll();
  EXPECT_EQ(viewer->presentedViewController(), nullptr);
  EXPECT_EQ(sipSent().size(), 1u);

  // Two people ticked: no copy each (they get one new room), nothing before Done.
  picker = forward();
  ASSERT_NE(picker, nullptr);
  t = picker->buddyTableForPrivateContact.get();
  tick("Carol");
  tick("Dave");
  EXPECT_EQ(sipSent().size(), 1u);
  EXPECT_EQ(viewer->presentedViewController(), picker);
  ASSERT_TRUE(ui_.tap(picker->doneBtn.get()));
  ui_.advance(1.0);
  settleAll();
  EXPECT_EQ(viewer->presentedViewController(), nullptr);
  EXPECT_EQ(sentTo("01003"), 1);
  EXPECT_EQ(sentTo("01004"), 0);
}

TEST_F(BuddyListTest, BackAndDoneWithoutAnAnsweringDelegateDoNothing) {
  auto& list = buddyList();
  TableDelegate silent;
  auto picker = presentPicker(list, silent, true);
  ASSERT_TRUE(ui_.tap(picker->backBtn.get()));
  settleAll();
  EXPECT_EQ(list.presentedViewController(), picker.get());
  bool back = false;
  silent.dismissContactView = [&] { back = true; };
  ASSERT_TRUE(ui_.tap(picker->backBtn.get()));
  EXPECT_TRUE(back);
  list.dismissViewController(false);
  settleAll();
}

TEST_F(BuddyListTest, HoldingThePathButtonListsTheGroupsAboveAndJumpsBack) {
  auto& list = buddyList();
  GroupTableView& button = *list.groupTableView;
  for (const char* name : {"A", "B", "C"}) {
    auto item = BuddyListContact::initTreeViewItemFromGroupName(name, 0);
    item->group = NgnGroupTree::initWithGroupId(std::string("g") + name, std::string(name), std::nullopt);
    button.addGroupForParentArray(item);
  }
  list.showOrHideGroupTableBar();
  settleAll();
  ASSERT_TRUE(ui_.longPress(&button, 0.5));
  settleAll();
  ASSERT_TRUE(button.listTable());
  EXPECT_EQ(ui_.tableRows(button.listTable()), (std::vector<std::string>{"B", "A", "Company Groups"}));
  auto* shown = button.tableController();
  ui_.longPress(&button, 0.5);
  settleAll();
  EXPECT_EQ(button.tableController(), shown) << "no second list";
  button.chooseRow(1);
  settleAll();
  ASSERT_EQ(button.groupArray().size(), 2u);
  EXPECT_EQ(button.groupArray().back()->groupName, "A");
  EXPECT_EQ(list.lblGroupName->text(), "A");
  EXPECT_TRUE(list.isUsingCUGTable());
  EXPECT_FALSE(button.tableController());
  // A short tap goes up to the root, where the bar hides.
  ASSERT_TRUE(ui_.tap(&button));
  settleAll();
  EXPECT_EQ(button.groupArray().size(), 1u);
  EXPECT_FALSE(list.isUsingCUGTable());
  EXPECT_TRUE(list.groupTableBar->isHidden());
}

TEST_F(BuddyListTest, CompanyGroupsOpenIntoTheirGroupsAndMembersAndTheBarLeadsBack) {
  standin_.setGroupTree(standin::Json::array({standin::Json{
      {"group_id", 9},
      {"group_name", "Sales"},
      {"sub_group", standin::Json::array({standin::Json{{"group_id", 10}, {"group_name", "East"}}})}}}));
  standin_.setGroupUsers("9", standin::Json::array({standin::Json{{"user_id", "01003"}, {"user_name", "Carol"}}}));
  standin_.setGroupUsers("10", standin::Json::array({standin::Json{{"user_id", "01004"}, {"user_name", "Dave"}}}));
  friends().setZEVRIID(std::string(kMe));
  ASSERT_TRUE(friends().getGroupTreeFromServer());
  ASSERT_TRUE(friends().getGroupUsersFromServerByGroupTreeArray(friends().loadAllGroupTreeFromDatabase()));
  auto& list = buddyList();
  settleAll();
  EXPECT_EQ(headers(list).front(), "Company Groups   (1)");
  TableView* groups = list.buddyTableForPrivateContact.get();
  ASSERT_EQ(ui_.tableRows(groups, 0), std::vector<std::string>{"Sales   (2)"});
  ASSERT_TRUE(ui_.tapRow(groups, {0, 0}));
  settleAll();
  EXPECT_TRUE(list.isUsingCUGTable());
  EXPECT_FALSE(list.groupTableBar->isHidden());
  EXPECT_EQ(list.lblGroupName->text(), "Sales");
  // The name is part of the path button, not drawn over it: a tap on the
  // name reaches the button.
  EXPECT_TRUE(tapReaches(list.groupTableView.get()));
  {
    Window* w = list.lblGroupName->window();
    ASSERT_TRUE(w);
    View* hit = w->hitTest(inWindow(list.lblGroupName.get()).center());
    while (hit && hit != list.groupTableView.get()) hit = hit->superview();
    EXPECT_EQ(hit, list.groupTableView.get());
  }
  auto rows = ui_.tableRows(list.buddyTable.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "East   (1)") << "sub-groups before members";
  EXPECT_EQ(rows[1].substr(0, 5), "Carol");
  ASSERT_TRUE(ui_.tapRow(list.buddyTable.get(), {0, 0}));
  settleAll();
  rows = ui_.tableRows(list.buddyTable.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 4), "Dave");
  ASSERT_TRUE(ui_.tap(list.groupTableView.get()));
  settleAll();
  EXPECT_EQ(list.lblGroupName->text(), "Sales");
  EXPECT_EQ(ui_.tableRows(list.buddyTable.get()).size(), 2u);

  // A digit search finds the directory member by id; Carol, a friend and a
  // member at once, is listed once.
  addFriend("01003", "Carol", "");
  settleAll();
  list.SearchTable("0100");
  settleAll();
  rows = ui_.tableRows(list.buddyTable.get());
  ASSERT_EQ(rows.size(), 2u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[0].substr(0, 5), "Carol");
  EXPECT_EQ(rows[1].substr(0, 4), "Dave");
}

// A search after a long scroll down a big company group opens at its first
// results, not where the group's list was scrolled to.
TEST_F(BuddyListTest, ASearchAfterALongScrollOpensAtItsFirstResults) {
  standin_.setGroupTree(standin::Json::array({standin::Json{{"group_id", 9}, {"group_name", "Everyone"}}}));
  standin::Json members = standin::Json::array();
  for (int i = 0; i < 300; ++i) {
    char id[16], name[32];
    std::snprintf(id, sizeof id, "0%04d", 2000 + i);
    std::snprintf(name, sizeof name, "Worker %03d", i);
    members.push_back(standin::Json{{"user_id", id}, {"user_name", name}});
  }
  standin_.setGroupUsers("9", members);
  friends().setZEVRIID(std::string(kMe));
  ASSERT_TRUE(friends().getGroupTreeFromServer());
  ASSERT_TRUE(friends().getGroupUsersFromServerByGroupTreeArray(friends().loadAllGroupTreeFromDatabase()));
  auto& list = buddyList();
  settleAll();
  ASSERT_TRUE(ui_.tapRow(list.buddyTableForPrivateContact.get(), {0, 0}));
  settleAll();
  TableView* table = list.buddyTable.get();
  for (int i = 0; i < 6; ++i) {
    ui_.pan(table, {200, 600}, {200, 100}, 8);
    settleAll();
  }
  ASSERT_GT(table->contentOffset().y, 600) << "scrolled far down the group";
  ASSERT_TRUE(ui_.tap(list.searchIcon.get()));
  ASSERT_TRUE(ui_.typeText(list.temp.get(), "Worker 1"));
  settleAll();
  EXPECT_LE(table->contentOffset().y, -table->contentInset().top + 0.5) << "the results from their first row";
  auto first = table->indexPathsForVisibleRows();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().row, 0);
  EXPECT_EQ(ui_.tableRows(table).front().substr(0, 10), "Worker 100");
}

TEST_F(BuddyListTest, AHeaderTapCollapsesOnTheListAndTicksTheGroupInAPicker) {
  addFamily();
  auto& list = buddyList();
  const int family = 2;
  list.sectionHeaderTapped(family);
  settleAll();
  EXPECT_EQ(list.buddyTableForPrivateContact->numberOfRows(family), 0) << "collapsed, header kept";
  EXPECT_EQ(headers(list)[family], "Family   (3)");
  list.sectionHeaderTapped(family);
  settleAll();
  EXPECT_EQ(list.buddyTableForPrivateContact->numberOfRows(family), 3);

  TableDelegate listener;
  auto picker = presentPicker(list, listener, true);
  picker->sectionHeaderTapped(family);
  settleAll();
  EXPECT_TRUE(picker->checkIsExitGroup("Family"));
  EXPECT_EQ(picker->checkedContacts.size(), 3u);
  EXPECT_EQ(picker->buddyTableForPrivateContact->numberOfRows(family), 3) << "still expanded";
  list.dismissViewController(false);
  settleAll();
}

TEST_F(BuddyListTest, ReusedCellsShowTheirLastStateAndForgetOldDelegates) {
  ContactViewCell cell;
  cell.setAddMore("Add more");
  EXPECT_TRUE(cell.imageViewStatus->isHidden());
  cell.setDisplayName("Bob");
  EXPECT_TRUE(cell.labelDisplayName->isHidden()) << "the name alone changes no visibility";
  cell.setUserName("01002");
  EXPECT_FALSE(cell.imageViewAvatar->isHidden());
  EXPECT_FALSE(cell.imageViewStatus->isHidden());
  EXPECT_FALSE(cell.labelDisplayName->isHidden());
  EXPECT_TRUE(cell.labelAddMore->isHidden());

  struct Opener : MyTableViewCellDelegate {
    int opened = 0;
    void OpenDetailContact(const std::shared_ptr<NgnContact>&) override { ++opened; }
  } old;
  SubCell sub;
  sub.delegate = &old;
  sub.detailTapped();
  sub.prepareForReuse();
  sub.detailTapped();
  EXPECT_EQ(old.opened, 1);
  auto first = std::make_shared<LongPressGestureRecognizer>();
  auto second = std::make_shared<LongPressGestureRecognizer>();
  sub.enableLongClick(first);
  sub.enableLongClick(second);
  EXPECT_EQ(sub.gestureRecognizers().size(), 1u);
  EXPECT_EQ(sub.lpgr(), second.get());
}

TEST_F(BuddyListTest, RowAvatarsAreDrawnWholeInsideTheirButton) {
  // The stand-in is 96 pixels at scale 1; photos come in any shape.
  struct Case {
    Size picture;
    Size shown;
  } cases[] = {{{96, 96}, {40, 40}}, {{200, 100}, {40, 20}}, {{30, 60}, {20, 40}}, {{40, 40}, {40, 40}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picture.width << "x" << c.picture.height);
    SubCell sub;
    sub.setAvatar(Image::solid(c.picture, Color::gray(), "noavatar_icon_48.png"));
    sub.detail->layoutSubviews();
    auto shown = sub.detail->currentImage();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), c.shown);
    EXPECT_EQ(shown->name(), "noavatar_icon_48.png");
    EXPECT_TRUE(sub.detail->bounds().contains(sub.detail->imageView()->frame())) << "cut by the button";
  }
}

TEST_F(BuddyListTest, PictureOfTheListWithGroupsAndPresence) {
  addFamily();
  setStatus("01002", NgnPresenceStatus_Online);
  setStatus("01003", NgnPresenceStatus_Busy);
  setStatus("01005", NgnPresenceStatus_Away);
  auto& list = buddyList();
  ui_.advance(BuddyListContact::kCoalesceSeconds + 0.1);
  settleAll();
  picture("buddy_list_portrait");
  ui_.rotate(Orientation::LandscapeLeft);
  settleAll();
  picture("buddy_list_landscape");
  TableDelegate listener;
  auto picker = presentPicker(list, listener, true);
  ui_.tapRow(picker->buddyTableForPrivateContact.get(), {2, 0});
  ui_.tapRow(picker->buddyTableForPrivateContact.get(), {2, 1});
  settleAll();
  picture("buddy_picker_landscape");
  ui_.rotate(Orientation::Portrait);
  settleAll();
  picture("buddy_picker_portrait");
  EXPECT_EQ(picker->contactPickerView->tokens().size(), 2u);
  list.dismissViewController(false);
  settleAll();
}

// Many friends under "All": the list is built and drawn at once (the time is
// printed), the section index names the letters the people start with, and
// a letter of the index brings its people into view, rows stacked without
// overlap, in both orientations. (Three hundred: adding each friend one by
// one costs the test most of its time.)
TEST_F(BuddyListTest, ManyFriendsAreReachedThroughTheSectionIndex) {
  constexpr int kFriends = 300;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < kFriends; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "02%04d", i);
    addFriend(id, std::string(1, letters[i % 26]) + "name " + std::to_string(i), "");
  }
  settleAll();
  auto start = std::chrono::steady_clock::now();
  auto& list = buddyList();
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 2));
  quiet(list);
  ASSERT_TRUE(ui_.screenshot());
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d friends built and drawn in %.0f ms\n", kFriends, ms);
  RecordProperty("first_draw_ms", static_cast<int>(ms));

  TableView* table = list.buddyTableForPrivateContact.get();
  auto titles = list.sectionIndexTitles(*table);
  for (char c : std::string("AMZ"))
    EXPECT_NE(std::find(titles.begin(), titles.end(), std::string(1, c)), titles.end()) << c;
  int people = 0;
  for (int s = 0; s < table->numberOfSections(); ++s) people += table->numberOfRows(s);
  EXPECT_GE(people, kFriends);

  for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
    const std::string turned = isLandscape(o) ? "landscape" : "portrait";
    SCOPED_TRACE(turned);
    ui_.rotate(o);
    settleAll();
    ASSERT_TRUE(ui_.tapSectionIndex(table, "M"));
    settleAll();
    auto cells = table->visibleCells();
    ASSERT_FALSE(cells.empty());
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) { return a->frame().y() < b->frame().y(); });
    for (size_t i = 1; i < cells.size(); ++i)
      EXPECT_LE(cells[i - 1]->frame().maxY(), cells[i]->frame().y() + 0.5) << "rows overlap";
    auto visible = table->indexPathsForVisibleRows();
    ASSERT_FALSE(visible.empty());
    int section = list.sectionForSectionIndexTitle(*table, "M", 0);
    EXPECT_TRUE(std::any_of(visible.begin(), visible.end(), [&](const IndexPath& p) { return p.section == section; }))
        << "the index's letter is in view";
    EXPECT_EQ(table->contentOffset().y, table->rectForHeader(section).y()) << "the letter's header on top";
    // The strip is drawn at the edge and the rows' names, numbers, stars and
    // ticks end before it.
    View* strip = table->sectionIndexView();
    ASSERT_NE(strip, nullptr);
    EXPECT_DOUBLE_EQ(strip->frame().maxX(), table->contentOffset().x + table->bounds().width());
    for (auto* cell : cells)
      for (auto& part : cell->contentView()->subviews())
        if (!part->isHidden()) {
          EXPECT_LE(part->convertRect(part->bounds(), table).maxX(), strip->frame().minX() + 0.5)
              << part->className() << " " << part->describe();
        }
    picture("buddies-many-M-" + turned);
  }
}

}  // namespace
