// The participant grid, opened from the buddy list's toolbar with alice's
// four personal contacts: selection and the title, the action menu, the
// immediate meeting, the carousel's select-all, drag order, the size
// toggle, coalesced reloads, coming back, and the frequent-partner groups
// computed from the invitation counters and reused while the number of
// past meetings stays the same.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContactEventArgs.h"
#include "iPad/UI/app/shared/CellCollectionCell.h"
#include "iPad/UI/contacts/ImageConTactViewController.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingTexts.h"
#include "platform/Device.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace platform::ui;
using contactstest::ContactsTest;

const std::vector<std::string> kFriends = {"Bob", "Carol", "Dave", "Erin"};

class ParticipantGridTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    ImageConTactViewController::tipShown() = false;
    addFriend("01002", "Bob", "");
    addFriend("01003", "Carol", "");
    addFriend("01004", "Dave", "Colleagues");
    addFriend("01005", "Erin", "Colleagues");
    settleAll();
  }

  // Opens the grid the way the user does: the "Grid" button of the buddy list.
  ImageConTactViewController& open() {
    auto& list = buddyList();
    EXPECT_TRUE(ui_.tap(list.gridButton.get()));
    settleAll();
    ui_.advance(1);
    settleAll();
    auto* grid = dynamic_cast<ImageConTactViewController*>(list.navigationController()->topViewController());
    EXPECT_TRUE(grid);
    EXPECT_TRUE(testsupport::waitFor([&] {
      settleAll();
      return grid->groupingsRunning == 0;
    }));
    return *grid;
  }
  void back(ImageConTactViewController& grid) {
    grid.navigationController()->popViewController(false);
    settleAll();
  }

  static std::vector<std::string> names(const ImageConTactViewController::ContactList& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c->displayName().value_or(""));
    return out;
  }
  std::string key(const std::string& prefix) const { return prefix + engine_->profile().value_or(""); }

  // Draws the screen into the test's folder (copied to $ITULVEX_UI_PICTURES
  // when set, to look at).
  void picture(const std::string& name) {
    auto png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / (name + ".png"),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  void tapCell(ImageConTactViewController& grid, int row) {
    ASSERT_TRUE(ui_.tapItem(grid.collectionView.get(), IndexPath{0, row}));
  }
  // Chooses item `index` of the grid's action menu as the user does.
  void chooseMenuItem(ImageConTactViewController& grid, size_t index) {
    ASSERT_TRUE(grid.stackMenu);
    ASSERT_LT(index, grid.stackMenu->items().size());
    ASSERT_TRUE(ui_.tap(grid.stackMenu->items()[index].get()));
    ui_.advance(1);
  }
  std::vector<std::string> menuTitles(ImageConTactViewController& grid) {
    std::vector<std::string> out;
    if (grid.stackMenu)
      for (const auto& item : grid.stackMenu->items()) out.push_back(item->stackTitleLabel()->text());
    return out;
  }

  // A past meeting of the user in the local database.
  void storeMeeting(const std::string& id) {
    MCUdata::resetInstance();
    auto d = MCUdata::getInstance();
    const long long t = meetings::nowSeconds();
    d->setMeeting_id(id);
    d->setStrTopic("T");
    d->setSecondDuration("3600");
    d->setStrStartDate(meetings::localDate(t));
    d->setStrStartTime(meetings::localTime(t));
    d->setTimeInterval(std::to_string(t));
    d->setIsStartNow("0");
    d->setIsSendSMS("1");
    CreateMeeting().insertToDatabase();
  }
  void writeCounters(const std::vector<std::string>& people, const std::vector<std::string>& pairs) {
    CreateMeeting form;
    platform::Dictionary person, pair;
    for (const auto& p : people) person[p] = platform::Value(std::string("1"));
    for (const auto& p : pairs) pair[p] = platform::Value(std::string("1"));
    ASSERT_TRUE(platform::plist::writeFile(form.tmpCountNodeFile(), platform::Value(person)));
    ASSERT_TRUE(platform::plist::writeFile(form.tmpCount2NodeFile(), platform::Value(pair)));
  }
};

TEST_F(ParticipantGridTest, OpensFromTheBuddyListWithTheContactsAndDrawsInBothOrientations) {
  auto& grid = open();
  EXPECT_EQ(grid.title(), "Start");
  EXPECT_FALSE(grid.btnAction->isEnabled());
  auto shown = names(grid.listfriends);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, kFriends);
  EXPECT_EQ(grid.collectionView->numberOfItems(0), 4);
  // No meetings yet: the carousel holds only the user, over the whole list.
  ASSERT_EQ(grid.topUser.size(), 1u);
  EXPECT_EQ(grid.carousel->numberOfItems(), 1);
  const std::string own = grid.topUser[0]->displayName().value_or("");
  EXPECT_EQ(grid.nameVip->text(), own.empty() ? "Me" : own);
  // The tip shows once and goes after two seconds.
  ui_.advance(2.5);
  EXPECT_FALSE(grid.pv);

  // Presence colours the status line of platform contacts.
  setStatus("01002", NgnPresenceStatus(1));
  setStatus("01003", NgnPresenceStatus(2));
  ui_.advance(2);
  tapCell(grid, 1);  // one selected cell, to see both looks
  picture("grid-portrait");
  ui_.rotate(Orientation::LandscapeLeft);
  settleAll();
  EXPECT_EQ(grid.view()->frame().size.width, 1024);
  picture("grid-landscape");
  ui_.rotate(Orientation::Portrait);
  settleAll();
}

// Each name sits under its picture, whole and inside its cell, in both
// sizes and both orientations; no two cells overlap.
TEST_F(ParticipantGridTest, NamesSitUnderTheirPicturesInBothSizesAndOrientations) {
  auto& grid = open();
  ui_.advance(2.5);  // the tip has gone
  struct Case {
    Orientation orientation;
    unsigned side;
    const char* name;
  };
  const std::vector<Case> cases = {{Orientation::Portrait, 90, "grid-small-portrait"},
                                   {Orientation::LandscapeLeft, 90, "grid-small-landscape"},
                                   {Orientation::LandscapeLeft, 144, "grid-large-landscape"},
                                   {Orientation::Portrait, 144, "grid-large-portrait"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (grid.cellSizeImage != c.side) {
      ASSERT_TRUE(ui_.tapBarButton(grid.btnSizeImage));
    }
    ASSERT_EQ(grid.cellSizeImage, c.side);
    ui_.rotate(c.orientation);
    settleAll();
    picture(c.name);
    std::vector<Rect> frames;
    for (int row = 0; row < int(kFriends.size()); ++row) {
      auto* cell = dynamic_cast<CellCollectionCell*>(grid.collectionView->cellForItem(IndexPath{0, row}));
      ASSERT_TRUE(cell) << row;
      const Rect bounds = cell->bounds();
      const Rect picture = cell->image->frame(), name = cell->scrollLabel->frame();
      EXPECT_EQ(picture.size, (Size{double(c.side), double(c.side)})) << row;
      EXPECT_GE(name.minY(), picture.maxY()) << row << ": the name covers the picture";
      EXPECT_TRUE(bounds.contains(picture) && bounds.contains(name)) << row;
      const Size text = measureText(cell->scrollLabel->text(), cell->scrollLabel->font());
      EXPECT_FALSE(cell->scrollLabel->text().empty()) << row;
      EXPECT_LE(text.width, name.width()) << row;
      EXPECT_LE(text.height, name.height()) << row;
      EXPECT_TRUE(picture.contains(cell->statusLine->frame())) << row;
      frames.push_back(cell->frame());
    }
    for (size_t a = 0; a < frames.size(); ++a)
      for (size_t b = a + 1; b < frames.size(); ++b)
        EXPECT_FALSE(frames[a].intersects(frames[b])) << a << " and " << b << " overlap";
  }
}

// Before platform version 8 the screen keeps its portrait width when the
// interface turns to landscape: the grid keeps its portrait frame there and
// stays across the screen; from 8 the landscape frame fills the turned one.
TEST_F(ParticipantGridTest, TheGridSpansTheScreenOnEveryPlatformVersionAndOrientation) {
  const std::string version = platform::Device::current().systemVersion();
  struct Case {
    const char* version;
    Orientation orientation;
    const char* name;
    double width;  // the navigation places the view below its bar
  };
  const Case cases[] = {
      {"7.0", Orientation::Portrait, "grid-v7-portrait", 768},
      {"7.0", Orientation::LandscapeLeft, "grid-v7-landscape", 768},
      {"8.0", Orientation::Portrait, "grid-v8-portrait", 768},
      {"8.0", Orientation::LandscapeLeft, "grid-v8-landscape", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Device::current().setSystemVersion(c.version);
    ui_.rotate(Orientation::Portrait);
    settleAll();
    auto& grid = open();
    ui_.advance(2.5);  // the tip has gone
    ui_.rotate(c.orientation);
    settleAll();
    EXPECT_EQ(grid.view()->frame().width(), c.width);
    const Rect screen = grid.view()->window()->bounds();
    const Rect shown = grid.view()->convertRect(grid.view()->bounds(), nullptr);
    EXPECT_EQ(shown.minX(), screen.minX());
    EXPECT_EQ(shown.maxX(), screen.maxX()) << "across the screen, not past it";
    for (platform::ui::View* part : {static_cast<platform::ui::View*>(grid.carousel.get()),
                                     static_cast<platform::ui::View*>(grid.nameVip.get()),
                                     static_cast<platform::ui::View*>(grid.collectionView.get())}) {
      const Rect r = part->convertRect(part->bounds(), nullptr);
      EXPECT_LE(r.maxX(), screen.maxX()) << r.x() << " " << r.width();
    }
    for (int row = 0; row < int(kFriends.size()); ++row) {
      auto* cell = grid.collectionView->cellForItem(IndexPath{0, row});
      ASSERT_TRUE(cell) << row;
      EXPECT_TRUE(screen.contains(cell->convertRect(cell->bounds(), nullptr))) << row << ": on the screen";
    }
    picture(c.name);
    back(grid);
  }
  platform::Device::current().setSystemVersion(version);
  ui_.rotate(Orientation::Portrait);
  settleAll();
}

TEST_F(ParticipantGridTest, SelectionTitleMenusAndTheImmediateMeetingInSelectionOrder) {
  auto& grid = open();
  const auto order = names(grid.listfriends);
  tapCell(grid, 2);
  EXPECT_EQ(grid.title(), "1 contacts selected");
  EXPECT_TRUE(grid.btnAction->isEnabled());
  ASSERT_TRUE(ui_.tapBarButton(grid.btnAction));
  EXPECT_EQ(menuTitles(grid),
            (std::vector<std::string>{"Invite to MCU conference", "Chat", "Audio Call", "Video Call"}));
  grid.stackMenu->dismiss();  // the user taps beside the menu
  ui_.advance(1);
  tapCell(grid, 0);
  tapCell(grid, 3);
  EXPECT_EQ(grid.title(), "3 contacts selected");
  ASSERT_TRUE(ui_.tapBarButton(grid.btnAction));
  EXPECT_EQ(menuTitles(grid), (std::vector<std::string>{"Invite to MCU conference"}));

  chooseMenuItem(grid, 0);
  auto list = MCUdata::getInstance()->selectedListID();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  const std::vector<std::string> expected = {order[2], order[0], order[3]};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list->at(i).at("name").asString(), expected[i]);
    EXPECT_EQ(list->at(i).at("rollUser").asString(), "0");
    EXPECT_EQ(list->at(i).at("id").asString(), grid.passListChecked[i]->getMainPhoneNumber()->number());
  }
  // Touches come back with the web service's reply.
  EXPECT_TRUE(testsupport::waitFor([&] {
    settleAll();
    return grid.view()->isUserInteractionEnabled();
  }));

  // The room cannot be reached here, which is said; then deselecting down
  // to none: "Start" and no action.
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  for (int row : {0, 2, 3}) tapCell(grid, row);
  EXPECT_EQ(grid.title(), "Start");
  EXPECT_FALSE(grid.btnAction->isEnabled());
  EXPECT_TRUE(grid.passListChecked.empty());
  grid.Action();
  EXPECT_FALSE(grid.stackMenu);
}

TEST_F(ParticipantGridTest, TheCentredCarouselButtonSelectsAllAndAnyButtonThenClears) {
  auto& grid = open();
  View* item = grid.carousel->itemViewAtIndex(0);
  ASSERT_TRUE(item && !item->subviews().empty());
  auto* button = dynamic_cast<Button*>(item->subviews().front().get());
  ASSERT_TRUE(button);
  ASSERT_TRUE(ui_.tap(button));
  EXPECT_EQ(grid.title(), "4 contacts selected");
  EXPECT_EQ(grid.selectedIdx.size(), 4u);
  EXPECT_EQ(grid.passListChecked.size(), 4u);
  EXPECT_TRUE(grid.btnAction->isEnabled());
  EXPECT_EQ(grid.collectionView->indexPathsForSelectedItems().size(), 4u);
  // Deselecting one cell of the whole-grid selection keeps the other three.
  tapCell(grid, 1);
  EXPECT_EQ(grid.title(), "3 contacts selected");
  ASSERT_TRUE(ui_.tap(button));
  EXPECT_EQ(grid.title(), "Start");
  EXPECT_TRUE(grid.selectedIdx.empty());
  EXPECT_TRUE(grid.passListChecked.empty());
  EXPECT_TRUE(grid.collectionView->indexPathsForSelectedItems().empty());
}

TEST_F(ParticipantGridTest, AFingerDrawnAcrossCellsTogglesEachOnce) {
  auto& grid = open();
  auto centre = [&](int row) {
    const Rect f = grid.collectionView->frameForItem(IndexPath{0, row});
    return grid.collectionView->convertPoint({f.midX(), f.midY()}, grid.view());
  };
  ASSERT_TRUE(ui_.pan(grid.view(), centre(0), centre(2), 12));
  EXPECT_EQ(grid.title(), "3 contacts selected");
  EXPECT_EQ(grid.passListChecked.size(), 3u);
  EXPECT_FALSE(grid.lastAccessed);
  EXPECT_TRUE(grid.collectionView->isScrollEnabled());
  // Back over two of them: those two let go, the first stays.
  ASSERT_TRUE(ui_.pan(grid.view(), centre(2), centre(1), 12));
  EXPECT_EQ(grid.title(), "1 contacts selected");
  ASSERT_EQ(grid.passListChecked.size(), 1u);
  EXPECT_EQ(grid.passListChecked[0], grid.listfriends[0]);
}

TEST_F(ParticipantGridTest, ADragCarriesTheSelectionAndStoresTheOrderForNextTime) {
  auto& grid = open();
  tapCell(grid, 1);
  const auto moved = grid.listfriends[1];
  // One step of a drag: the selected contact moves on and its mark with it.
  grid.moveItem(*grid.collectionView, IndexPath{0, 1}, IndexPath{0, 2});
  EXPECT_EQ(grid.listfriends[2], moved);
  EXPECT_EQ(grid.selectedIdx.count("2"), 1u);
  EXPECT_EQ(grid.selectedIdx.count("1"), 0u);
  ASSERT_EQ(grid.passListChecked.size(), 1u) << "the contact is invited once";
  EXPECT_EQ(grid.passListChecked[0], moved);

  // A whole drag: the order is stored and the selection let go.
  ASSERT_TRUE(ui_.moveItem(grid.collectionView.get(), IndexPath{0, 0}, IndexPath{0, 3}));
  const auto order = names(grid.listfriends);
  std::vector<std::string> stored;
  const auto storedValue = platform::UserDefaults::standard().objectForKey(key("storeIndexDrag_"));
  if (const auto* a = storedValue.array())
    for (const auto& v : *a) stored.push_back(v.asString());
  EXPECT_EQ(stored, order);
  EXPECT_EQ(grid.dragUsersName, order);
  EXPECT_TRUE(grid.selectedIdx.empty());
  EXPECT_EQ(grid.title(), "Start");

  // Coming back shows the stored order, "Start" and no action.
  back(grid);
  auto& again = open();
  EXPECT_EQ(names(again.listfriends), order);
  EXPECT_EQ(again.title(), "Start");
  EXPECT_FALSE(again.btnAction->isEnabled());
  EXPECT_TRUE(again.view()->isUserInteractionEnabled());
}

TEST_F(ParticipantGridTest, LeavingClearsTheSelectionAndTheSizeToggles) {
  auto& grid = open();
  tapCell(grid, 0);
  tapCell(grid, 1);
  back(grid);
  EXPECT_TRUE(grid.selectedIdx.empty());
  EXPECT_TRUE(grid.passListChecked.empty());
  auto& again = open();
  EXPECT_EQ(again.title(), "Start");
  EXPECT_FALSE(again.btnAction->isEnabled());

  struct Case {
    const char* title;
    unsigned side;
  };
  for (const Case& c : {Case{"Large", 144}, Case{"Small", 90}}) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(ui_.tapBarButton(again.btnSizeImage));
    EXPECT_EQ(again.btnSizeImage->title(), c.title);
    EXPECT_EQ(again.cellSizeImage, c.side);
    auto* cell = again.collectionView->cellForItem(IndexPath{0, 0});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->frame().size.width, c.side);
  }
}

TEST_F(ParticipantGridTest, AvatarAndPresenceEventsWithinASecondGiveOneReloadLater) {
  auto& grid = open();
  auto& center = platform::NotificationCenter::defaultCenter();
  const int before = grid.gridReloads;
  center.post(kNgnContactEventArgs_Name, nullptr, std::make_shared<NgnContactEventArgs>(2));
  for (int i = 0; i < 4; ++i) {
    ui_.advance(0.2);
    center.post(kNgnPresenceEventArgs_Name, nullptr,
                NgnPresenceEventArgs::initWithPresence(
                    PRESENCE_EVENT_CHANGED, NgnFriendPresence::initWithEntity("sip:01002@127.0.0.1", NgnPresenceStatus(1), "")));
  }
  ui_.advance(0.6);  // 1.4 s after the first event
  EXPECT_EQ(grid.gridReloads, before);
  ui_.advance(0.2);
  EXPECT_EQ(grid.gridReloads, before + 1);
  ui_.advance(3);
  EXPECT_EQ(grid.gridReloads, before + 1);
  // A directory reload is not the grid's business; a list change reloads at once.
  center.post(kNgnContactEventArgs_Name, nullptr, std::make_shared<NgnContactEventArgs>(3));
  ui_.advance(2);
  EXPECT_EQ(grid.gridReloads, before + 1);
  center.post(kNgnContactEventArgs_Name, nullptr, std::make_shared<NgnContactEventArgs>(0));
  EXPECT_EQ(grid.gridReloads, before + 2);
}

TEST_F(ParticipantGridTest, GroupsComeFromTheCountersAndAreReusedWhileTheHistoryCountHolds) {
  // Bob was invited with Carol and with Dave: one group around Bob.
  storeMeeting("m1");
  writeCounters({"01002", "01003", "01004"}, {"0100301002", "0100201004"});
  auto& grid = open();
  ASSERT_TRUE(testsupport::waitFor([&] {
    settleAll();
    return grid.loadSmartBuddyList && grid.topUser.size() == 2;
  }));
  EXPECT_EQ(grid.topUser[1]->displayName(), "Bob");
  ASSERT_EQ(grid.listFriendsFromTop.size(), 2u);
  EXPECT_EQ(grid.listFriendsFromTop[0].size(), 4u);
  auto members = names(grid.listFriendsFromTop[1]);
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"Bob", "Carol", "Dave"}));
  auto& defaults = platform::UserDefaults::standard();
  ASSERT_TRUE(defaults.objectForKey(key("dataHistoryMCU_")).array());
  EXPECT_EQ(defaults.objectForKey(key("dataHistoryMCU_")).array()->size(), 1u);
  EXPECT_EQ(defaults.objectForKey(key("listTopFriends_")).array()->size(), 2u);

  // Turning to Bob's hub shows his group; its button selects the three.
  grid.carousel->scrollToItemAtIndex(1, true);
  ui_.advance(1);
  EXPECT_EQ(grid.nameVip->text(), "Bob");
  EXPECT_EQ(grid.listfriends.size(), 3u);
  picture("grid-hubs-portrait");

  // New counters, same number of meetings: the stored groups stay.
  back(grid);
  writeCounters({"01002", "01003", "01004", "01005"}, {"0100501004", "0100301002"});
  auto& again = open();
  settleAll();
  ASSERT_EQ(again.topUser.size(), 2u);
  EXPECT_EQ(again.topUser[1]->displayName(), "Bob");

  // One more meeting: computed again from the new counters (two pairs
  // sharing no one: two groups).
  back(again);
  storeMeeting("m2");
  auto& third = open();
  ASSERT_TRUE(testsupport::waitFor([&] {
    settleAll();
    return third.topUser.size() == 3;
  }));
  EXPECT_EQ(defaults.objectForKey(key("dataHistoryMCU_")).array()->size(), 2u);
}

TEST_F(ParticipantGridTest, WithoutCountersNothingIsComputedOrStored) {
  storeMeeting("m1");
  auto& grid = open();
  settleAll();
  EXPECT_FALSE(grid.loadSmartBuddyList);
  EXPECT_EQ(grid.topUser.size(), 1u);
  ASSERT_EQ(grid.listFriendsFromTop.size(), 1u);
  EXPECT_EQ(grid.listFriendsFromTop[0].size(), 4u);
  EXPECT_FALSE(platform::UserDefaults::standard().objectForKey(key("listTopFriends_")).array());
}

}  // namespace
