// The participant picker of the creation form over a scripted directory:
// presence order, search, typed identifiers, the directory levels and the
// invitee filter.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnPhoneNumber.h"
#include "iPad/UI/meetings/CreateMeeting.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/meetings/MeetingsFixture.h"

namespace {

using namespace platform::ui;
using meetingstest::MeetingsTest;

std::shared_ptr<NgnContact> person(const std::string& id, const std::string& name) {
  return NgnContact::initWithZEVRIUser(id, name, name, std::nullopt, std::nullopt);
}

// A directory held in maps that a test fills directly. A number without an entry has presence 0,
// and a group without an entry has no sub-groups and no people.
class ScriptedDirectory : public MeetingDirectory {
 public:
  std::map<std::string, ContactList> sortedContactsByGroup() override { return groups; }
  int presenceStatus(const std::string& number) override {
    auto it = presence.find(number);
    return it == presence.end() ? 0 : it->second;
  }
  // The lookup with [] adds an empty list for an unknown parent, so asking for one does not fail.
  std::vector<std::shared_ptr<NgnGroupTree>> groupTrees(const std::string& parent) override { return trees[parent]; }
  std::vector<std::shared_ptr<NgnGroupUser>> groupUsers(const std::string& group) override { return users[group]; }
  std::vector<std::shared_ptr<NgnGroupUser>> groupUsersByName(const std::string&) override { return {}; }
  // The user's own identifier; the directory test lists it as a member and expects it to be left
  // out of both the count and the rows.
  std::string ownId() override { return "0999"; }
  void refreshFromServer() override { ++refreshes; }

  std::map<std::string, ContactList> groups;
  std::map<std::string, int> presence;
  std::map<std::string, std::vector<std::shared_ptr<NgnGroupTree>>> trees;
  std::map<std::string, std::vector<std::shared_ptr<NgnGroupUser>>> users;
  int refreshes = 0;
};

std::shared_ptr<NgnGroupUser> member(const std::string& id, const std::string& name) {
  NgnGroupUser::Fields f;
  f.userId = id;
  f.name = name;
  f.userName = name;
  return NgnGroupUser::initWithUserId(f);
}

class MeetingPickerTest : public MeetingsTest {
 protected:
  // The directory is installed before launch(), so what the application builds there can already
  // find it. dir_ stays shared with it, so a test can still change the maps before it opens the
  // form.
  void SetUp() override {
    MeetingsTest::SetUp();
    dir_ = std::make_shared<ScriptedDirectory>();
    // The order here is neither by presence nor by name, so a list shown unsorted would fail.
    // 0912345 and 0106 have no presence entry and therefore answer 0.
    dir_->groups["Team"] = {person("0104", "A away"), person("0101", "B here"), person("0102", "C busy"),
                            person("0105", "D phone"), person("0912345", "Red Sky"), person("0106", "Ivo")};
    dir_->presence = {{"0104", 3}, {"0101", 1}, {"0102", 2}, {"0105", 5}};
    MeetingDirectory::install(dir_);
    launch();
    showMainScreen();
  }

  // form_ keeps the form alive for the plain pointer returned. A second call replaces it, so a
  // test dismisses the earlier form first.
  CreateMeeting* openForm() {
    form_ = std::make_shared<CreateMeeting>("CreateMeeting");
    shell_->window()->rootViewController()->presentViewController(form_, false);
    ui_.settle();
    return form_.get();
  }

  // Keeps the part of a row before the first " | ". In a row without that separator find gives
  // npos, and substr then returns the whole row.
  std::vector<std::string> names(TableView* t) {
    std::vector<std::string> out;
    for (auto& row : ui_.tableRows(t)) out.push_back(row.substr(0, row.find(" | ")));
    return out;
  }

  std::shared_ptr<ScriptedDirectory> dir_;
  std::shared_ptr<CreateMeeting> form_;
};

TEST_F(MeetingPickerTest, SectionsListServiceUsersByPresence) {
  CreateMeeting* form = openForm();
  // Presence puts the rows in the order 1, 2, 5, 3 and then 0: here, busy, phone, away, and last
  // the two without an entry, Ivo before Red Sky.
  EXPECT_EQ(names(form->contactTable()),
            (std::vector<std::string>{"B here", "C busy", "D phone", "A away", "Ivo", "Red Sky"}));
  EXPECT_TRUE(form->groupTableBar()->isHidden()) << "no directory: no bar";
  form->dismissViewController(false);
  ui_.settle();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "landscape"}, {Orientation::Portrait, "portrait"}}) {
    ui_.rotate(orientation);
    ui_.settle();
    form = openForm();
    ASSERT_TRUE(ui_.tapRow(form->contactTable(), {0, 1}));
    ASSERT_TRUE(ui_.tapRow(form->contactTable(), {0, 4}));
    ui_.settle();
    picture(std::string("meetings-picker-") + name);
    // Turned while shown, the form takes the new screen.
    ui_.rotate(orientation == Orientation::Portrait ? Orientation::LandscapeLeft : Orientation::Portrait);
    ui_.settle();
    // The round begun in portrait has been turned to landscape and expects 1024, the other 768.
    // The invite table gets that width less 346, so 678 or 422.
    EXPECT_EQ(form->view()->bounds().size.width, orientation == Orientation::Portrait ? 1024 : 768);
    EXPECT_EQ(form->inviteTable()->frame().size.width, (orientation == Orientation::Portrait ? 1024 : 768) - 346);
    form->dismissViewController(false);
    ui_.settle();
  }
}

TEST_F(MeetingPickerTest, SearchMatchesNamesWithoutBlanksAndNumbers) {
  CreateMeeting* form = openForm();
  // Blanks are dropped from the names but not from the typed text, so "redsky" finds Red Sky and
  // "red sky" finds nobody. "0912" matches the number 0912345.
  struct Case {
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"red", {"Red Sky"}},
      {"red sky", {}},
      {"redsky", {"Red Sky"}},
      {"0912", {"Red Sky"}},
  };
  for (const auto& c : cases) {
    form->textSearch()->setText("");
    ASSERT_TRUE(ui_.typeText(form->textSearch(), c.text));
    EXPECT_TRUE(form->isSearchText());
    EXPECT_EQ(names(form->contactTable()), c.found) << c.text;
  }
  form->dismissViewController(false);
}

TEST_F(MeetingPickerTest, ChoosingTogglesAndReturnTakesKnownNamesOrTheTypedText) {
  CreateMeeting* form = openForm();
  ASSERT_TRUE(ui_.tapRow(form->contactTable(), {0, 0}));
  // An invitee tapped in the table carries rollUser, while those added by Return further down have
  // only name and id, so the two kinds of entry do not compare equal.
  EXPECT_EQ(*form->arrayList(), (MeetingParticipantList{{{"name", platform::Value("B here")},
                                                          {"rollUser", platform::Value("0")},
                                                          {"id", platform::Value("0101")}}}));
  EXPECT_TRUE(form->btnCreate()->isEnabled());
  // A second tap on the same row takes the invitee out again, and Create is enabled only while
  // somebody is invited.
  ASSERT_TRUE(ui_.tapRow(form->contactTable(), {0, 0}));
  EXPECT_TRUE(form->arrayList()->empty());
  EXPECT_FALSE(form->btnCreate()->isEnabled());

  ASSERT_TRUE(ui_.typeText(form->textSearch(), "ivo"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  // Text that matches no contact becomes an invitee itself, serving as both id and name; "ivo"
  // above matches one and yields the contact's id, 0106.
  ASSERT_TRUE(ui_.typeText(form->textSearch(), "someone@else"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  EXPECT_EQ(form->arrayName(), (std::vector<std::string>{"0106", "someone@else"}));
  EXPECT_EQ((*form->arrayList())[0], (MeetingParticipant{{"name", platform::Value("Ivo")}, {"id", platform::Value("0106")}}));
  EXPECT_EQ((*form->arrayList())[1],
            (MeetingParticipant{{"id", platform::Value("someone@else")}, {"name", platform::Value("someone@else")}}));
  // The first result is already invited: Return adds nothing.
  ASSERT_TRUE(ui_.typeText(form->textSearch(), "010"));
  ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  EXPECT_EQ(form->arrayList()->size(), 2u);
  form->dismissViewController(false);
}

TEST_F(MeetingPickerTest, TheInviteeFilterMatchesNameBeginnings) {
  CreateMeeting* form = openForm();
  for (const char* name : {"Abc", "Cab", "Ab", "A"}) {
    ASSERT_TRUE(ui_.typeText(form->textSearch(), name));
    ASSERT_TRUE(ui_.pressReturn(form->textSearch()));
  }
  ASSERT_TRUE(ui_.typeText(form->searchListBar(), "ab"));
  // Case does not count: "ab" begins Abc and Ab. Cab merely contains it, and A is shorter than the
  // filter.
  EXPECT_EQ(names(form->inviteTable()), (std::vector<std::string>{"Abc", "Ab"}));
  // Row 1 of the filtered table is Ab, which is index 2 of the whole list. The delete has to go
  // through the filter, since index 1 taken from the whole list would remove Cab.
  ASSERT_TRUE(ui_.swipeDelete(form->inviteTable(), {0, 1}));
  EXPECT_EQ(names(form->inviteTable()), (std::vector<std::string>{"Abc"}));
  EXPECT_EQ(form->arrayName(), (std::vector<std::string>{"Abc", "Cab", "A"}));
  form->dismissViewController(false);
}

TEST_F(MeetingPickerTest, TheDirectoryIsWalkedDownAndBackUp) {
  // Root holds Sales (g1), and Sales holds North (g2) and two people. g2 has no entry among the
  // users, so it counts 0.
  dir_->trees["Root"] = {NgnGroupTree::initWithGroupId("g1", std::string("Sales"), std::string("Root"))};
  dir_->trees["g1"] = {NgnGroupTree::initWithGroupId("g2", std::string("North"), std::string("g1"))};
  dir_->users["g1"] = {member("0201", "Una"), member("0999", "Myself")};
  dir_->presence["0201"] = 1;
  CreateMeeting* form = openForm();
  EXPECT_EQ(form->sectionKeys().front(), "Root");
  EXPECT_EQ(ui_.tableRows(form->contactTable(), 0), std::vector<std::string>{"Sales   (1)"})
      << "its people as Contacts counts them: Una, not the user, and nobody of its empty sub-group";
  ASSERT_TRUE(ui_.tapRow(form->contactTable(), {0, 0}));
  EXPECT_FALSE(form->groupTableBar()->isHidden());
  EXPECT_EQ(form->lblGroupName()->text(), "Sales");
  EXPECT_EQ(names(form->contactTable()), (std::vector<std::string>{"North   (0)", "Una"})) << "the user is left out";
  // The tap leads from Sales back to the top, where the bar hides and the directory's section and
  // the contacts' section are listed together again.
  ASSERT_TRUE(ui_.tap(form->groupTableView()));
  EXPECT_TRUE(form->groupTableBar()->isHidden());
  EXPECT_EQ(form->sectionKeys().size(), 2u);
  form->dismissViewController(false);
}

}  // namespace
