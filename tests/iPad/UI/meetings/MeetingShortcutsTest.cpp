// The meetings tab's shortcuts as a person uses them from the main window:
// the tab, then "Quick Meeting" (the participant grid, picked by dragging
// across avatars) or "Recent Participants" (the table alert of the stored
// meetings' participants, then the recent-participants screen), each ending
// in a meeting created on the operator's stand-in and joined.
#include <gtest/gtest.h>

#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/meetings/MeetingRoomsController.h"
#include "iPad/UI/meetings/QuickMeetingViewController.h"
#include "iPad/UI/meetings/RecentMCU.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/TabBar.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"

namespace {

using namespace platform::ui;
using meetingstest::MeetingsTest;

// Handed to selectTab by meetingsTab(), so it has to follow the order of the main screen's tab
// bar.
constexpr int kMeetingsTab = 3;

// An in-memory directory. Each call reads the public maps afresh, so a test can rewrite them after
// install() and the next read sees the change.
class Contacts : public MeetingDirectory {
 public:
  std::map<std::string, ContactList> sortedContactsByGroup() override { return groups; }
  // Returns the direct children only, in id order, by scanning for entries whose value is
  // parentId. With g1 under Root and g2 under g1, asking for "Root" gives g1 alone; g2 appears
  // only when the caller asks again with "g1".
  std::vector<std::shared_ptr<NgnGroupTree>> groupTrees(const std::string& parentId) override {
    std::vector<std::shared_ptr<NgnGroupTree>> out;
    for (const auto& [id, parent] : treeParents)
      if (parent == parentId) out.push_back(NgnGroupTree::initWithGroupId(id, treeNames[id], parent));
    return out;
  }
  // An unknown group id yields an empty list, since operator[] creates the missing entry.
  std::vector<std::shared_ptr<NgnGroupUser>> groupUsers(const std::string& groupId) override {
    return members[groupId];
  }
  std::string ownId() override { return "0100"; }
  std::map<std::string, ContactList> groups;
  std::map<std::string, std::string> treeParents, treeNames;  // by group id
  std::map<std::string, std::vector<std::shared_ptr<NgnGroupUser>>> members;
};

std::shared_ptr<NgnGroupUser> member(const std::string& id, const std::string& name) {
  NgnGroupUser::Fields f;
  f.userId = id;
  f.userName = name;
  return NgnGroupUser::initWithUserId(f);
}

std::shared_ptr<NgnContact> person(const std::string& id, const std::string& name) {
  return NgnContact::initWithZEVRIUser(id, name, name, std::nullopt, std::nullopt);
}

class MeetingShortcutsTest : public MeetingsTest {
 protected:
  void SetUp() override {
    MeetingsTest::SetUp();
    contacts_ = std::make_shared<Contacts>();
    // The order matters: the tests address avatars by index, with Ann at 0, Bob at 1 and Cid at 2.
    contacts_->groups["Team"] = {person("0201", "Ann"), person("0202", "Bob"), person("0203", "Cid"),
                                 person("0204", "Dee")};
    // Installed before launch() so that whatever the app reads from the directory while starting
    // already comes from these contacts.
    MeetingDirectory::install(contacts_);
    launch();
    showMainScreen();
    sip_->state = CONN_STATE_CONNECTED;  // signed in: the room is dialled
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and can't
  // be used in a function that returns one. A failed selection is recorded and the test carries
  // on.
  MeetingRoomsController& meetingsTab() {
    EXPECT_TRUE(ui_.selectTab(shell_->tabBarController().get(), kMeetingsTab));
    ui_.settle();
    return *shell_->meetingRoomsViewController();
  }

  // The screen in both orientations, "<name>-<orientation>".
  void pictures(const std::string& name) {
    // Portrait comes last, so the steps after a pictures() call run in portrait. std::pair deduces
    // const char* for both suffixes, which gives the braced list a single element type although
    // the literals differ in length.
    for (auto [o, suffix] :
         {std::pair{Orientation::LandscapeLeft, "landscape"}, std::pair{Orientation::Portrait, "portrait"}}) {
      ui_.rotate(o);
      ui_.advance(1.0);
      picture(name + "-" + suffix);
    }
  }

  // Both conditions must hold together: the status text alone would let a test go on before a 750
  // request is recorded. Any recorded 750 satisfies it, so it suits one meeting per test.
  bool createdAndJoined() {
    return runUntil([&] { return ui_.overlayStatus() == "Meeting Created!" && !requests("750").empty(); });
  }

  // Kept under its concrete type so tests can edit the maps of the directory already installed.
  std::shared_ptr<Contacts> contacts_;
};

TEST_F(MeetingShortcutsTest, QuickMeetingPicksByDraggingAcrossAvatarsAndCalls) {
  auto& rooms = meetingsTab();
  ASSERT_TRUE(ui_.tapBarButton(rooms.quickMeetingItem()));
  ui_.advance(1.0);
  auto* quick = dynamic_cast<QuickMeetingViewController*>(rooms.presentedViewController());
  ASSERT_NE(quick, nullptr);
  CollectionView* grid = quick->grid()->collectionView();
  ASSERT_EQ(grid->numberOfItems(0), 4);
  EXPECT_FALSE(quick->callItem()->isEnabled()) << "nobody picked yet";
  // Midpoint of an item's frame: an origin of (100, 40) and a size of 80 by 80 give (140, 80).
  auto centre = [&](int i) {
    Rect f = grid->frameForItem({0, i});
    return Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  };
  // One finger across Ann, Bob and Cid.
  ASSERT_TRUE(ui_.pan(grid, centre(0), centre(2), 12));
  ui_.settle();
  // The drag names only items 0 and 2 as its ends, so a count of three shows that Bob, passed on
  // the way, was picked too, while Dee at index 3 was not.
  ASSERT_EQ(quick->grid()->passListChecked().size(), 3u);
  EXPECT_TRUE(quick->callItem()->isEnabled());
  EXPECT_NE(ui_.findLabel("3 contacts selected"), nullptr);
  pictures("quick-meeting");

  ASSERT_TRUE(ui_.tapBarButton(quick->callItem()));
  ASSERT_TRUE(createdAndJoined());
  auto create = requests("190");
  ASSERT_EQ(create.size(), 1u);
  // Each picked id is followed by a 0 entry, in grid order; neither Dee's id nor the user's own is
  // in the list.
  EXPECT_EQ(create[0].field("zevriid_list"), "0201,0,0202,0,0203,0");
  EXPECT_EQ(rooms.presentedViewController(), nullptr) << "the grid's screen is gone";
}

// Without personal contacts, Quick Meeting offered a blank page: it offers
// the company directory's people (down the tree, each once, never the
// user), and says why the page is empty when there is nobody at all.
TEST_F(MeetingShortcutsTest, QuickMeetingOffersTheDirectorysPeopleAndSaysWhenThereIsNobody) {
  contacts_->groups = {{"Friends", {person("0201", "Ann")}}};
  // g2 hangs below g1, so Fay is found only by going down a second level.
  contacts_->treeParents = {{"g1", "Root"}, {"g2", "g1"}};
  contacts_->treeNames = {{"g1", "Sales"}, {"g2", "Team B"}};
  contacts_->members["g1"] = {member("0201", "Ann"), member("0301", "Eve"), member("0100", "Me")};
  contacts_->members["g2"] = {member("0302", "Fay"), member("0301", "Eve")};
  auto people = QuickMeetingViewController::people();
  std::vector<std::string> offered;
  for (const auto& [group, list] : people)
    for (const auto& c : list) offered.push_back(group + ": " + c->displayName().value_or(""));
  // Ann is dropped from Sales because Friends already offered her, "Me" because 0100 is ownId(),
  // and the second Eve because Sales came before Team B.
  EXPECT_EQ(offered, (std::vector<std::string>{"Friends: Ann", "Sales: Eve", "Team B: Fay"}));

  contacts_->groups.clear();
  auto& rooms = meetingsTab();
  ASSERT_TRUE(ui_.tapBarButton(rooms.quickMeetingItem()));
  ui_.advance(1.0);
  auto* quick = dynamic_cast<QuickMeetingViewController*>(rooms.presentedViewController());
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(quick->grid()->collectionView()->numberOfItems(0), 3) << "Ann, Eve and Fay of the directory";
  EXPECT_TRUE(quick->emptyNote()->isHidden());
  ASSERT_TRUE(ui_.tapBarButton(quick->cancelItem()));
  ui_.advance(1.0);

  // Only the members go; g1 and g2 stay in the tree, so groups without people must also count as
  // nobody.
  contacts_->members.clear();
  ASSERT_TRUE(ui_.tapBarButton(rooms.quickMeetingItem()));
  ui_.advance(1.0);
  // Looked up again because the earlier pointer belonged to the screen that was cancelled.
  quick = dynamic_cast<QuickMeetingViewController*>(rooms.presentedViewController());
  ASSERT_NE(quick, nullptr);
  EXPECT_EQ(quick->grid()->collectionView()->numberOfItems(0), 0);
  EXPECT_FALSE(quick->emptyNote()->isHidden());
  EXPECT_NE(quick->emptyNote()->text().find("nobody to invite"), std::string::npos) << quick->emptyNote()->text();
  pictures("quick-meeting-nobody");
}

TEST_F(MeetingShortcutsTest, CancelLeavesTheGridWithoutAMeeting) {
  auto& rooms = meetingsTab();
  ASSERT_TRUE(ui_.tapBarButton(rooms.quickMeetingItem()));
  ui_.advance(1.0);
  auto* quick = dynamic_cast<QuickMeetingViewController*>(rooms.presentedViewController());
  ASSERT_NE(quick, nullptr);
  // Picks Bob first, so that Cancel has a selection to discard.
  ASSERT_TRUE(ui_.tapItem(quick->grid()->collectionView(), {0, 1}));
  ASSERT_TRUE(ui_.tapBarButton(quick->cancelItem()));
  ui_.advance(1.0);
  EXPECT_EQ(rooms.presentedViewController(), nullptr);
  // Lets queued background work finish first; otherwise a request still waiting there would be
  // missed and the check would pass too early.
  platform::dispatch::drainGlobal();
  EXPECT_TRUE(requests("190").empty());
}

TEST_F(MeetingShortcutsTest, RecentParticipantsComeFromStoredMeetingsAndCallAgain) {
  // Two meetings stored on the device, the later one first in the alert;
  // the user's own id is not listed among the participants.
  const std::pair<const char*, const char*> stored[] = {{"m-1", "0201,0,0202,0"}, {"m-2", "0203,0,01001,0"}};
  long long at = meetings::nowSeconds() - 3600;
  for (const auto& [id, list] : stored) {
    // A fresh instance for each meeting keeps the first one's values out of the second.
    MCUdata::resetInstance();
    auto data = MCUdata::getInstance();
    data->setMeeting_id(std::string(id));
    data->setStrTopic(std::string("Weekly"));
    data->setStr_zevriid_list(std::string(list));
    // m-1 is stamped 3540 seconds before now and m-2 3480, which makes m-2 the later one.
    data->setTimeInterval(std::to_string(at += 60));
    std::make_shared<CreateMeeting>()->insertToDatabase();
  }
  // Clears m-2's values so the screens don't start from them.
  MCUdata::resetInstance();

  auto& rooms = meetingsTab();
  ASSERT_TRUE(ui_.tapBarButton(rooms.recentParticipantsItem()));
  ui_.advance(1.5);
  ASSERT_NE(rooms.recentAlert(), nullptr);
  EXPECT_EQ(rooms.recentAlert()->alert()->title(), "Recent Participants");
  // Only ids were stored, so the names shown have to be looked up in the contacts.
  EXPECT_EQ(ui_.tableRows(rooms.recentAlert()->myTableView()), (std::vector<std::string>{"Cid", "Ann, Bob"}));
  pictures("recent-participants-alert");

  // Row 1 is the older meeting, m-1, with Ann and Bob.
  ASSERT_TRUE(ui_.tapRow(rooms.recentAlert()->myTableView(), {0, 1}));
  ui_.advance(1.0);
  auto* nav = dynamic_cast<NavigationController*>(rooms.presentedViewController());
  ASSERT_NE(nav, nullptr);
  auto* recent = dynamic_cast<RecentMCU*>(nav->topViewController());
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(ui_.tableRows(recent->tableView()), (std::vector<std::string>{"Ann | 0201", "Bob | 0202"}));
  pictures("recent-participants");

  ASSERT_TRUE(ui_.tap(recent->buttonCallMCU()));
  ASSERT_TRUE(createdAndJoined());
  // The new meeting invites exactly the list stored with m-1.
  EXPECT_EQ(requests("190").back().field("zevriid_list"), "0201,0,0202,0");
  ASSERT_TRUE(ui_.tapButton("Close"));
  ui_.advance(1.0);
  EXPECT_EQ(rooms.presentedViewController(), nullptr);
}

TEST_F(MeetingShortcutsTest, WithoutStoredMeetingsTheAlertSaysWhereTheRowsComeFromAndOpensNothing) {
  auto& rooms = meetingsTab();
  ASSERT_TRUE(ui_.tapBarButton(rooms.recentParticipantsItem()));
  ui_.advance(1.5);
  EXPECT_EQ(rooms.recentAlert(), nullptr) << "no empty table";
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "No recent participants");
  EXPECT_NE(ui_.topAlert()->message().find("meetings you create"), std::string::npos) << ui_.topAlert()->message();
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  ui_.advance(1.0);
  // Checked after OK, so dismissing the alert must not open the participants screen either.
  EXPECT_EQ(rooms.presentedViewController(), nullptr);
}

}  // namespace
