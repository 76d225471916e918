// The contact screens as a person reaches them from the Contacts and
// Favorites tabs, against the operator stand-in: multi-select on the buddy
// list and its action menu deleting people and groups on the service, the
// card's Delete, the plain contact list behind "List", favourites from the
// address book, an address-book person's card (Edit, e-mail rows) and the
// directory search's "Click To Cancel" overlay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "iPad/UI/app/RegistrationStatusView.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "iPad/UI/contacts/AddContactViewController.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/contacts/FavoritesViewController.h"
#include "iPad/UI/contacts/SelectionCells.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/NewPersonViewController.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"

using namespace platform::ui;
using contactstest::kMe;

namespace {

// The order matters: loops over this array leave the device in landscape, and the steps after them
// run that way round. The picture named "reach_multiselect_menu_landscape" counts on it.
const Orientation kTurns[] = {Orientation::Portrait, Orientation::LandscapeLeft};
// Anything but portrait is called landscape, so a third entry in kTurns would share a name, and
// its pictures a file name, with another turn.
const char* turnName(Orientation o) { return o == Orientation::Portrait ? "portrait" : "landscape"; }

class ContactsReachTest : public contactstest::ContactsTest {
 protected:
  // The folder is made and set before the base set-up, so whatever that builds already finds this
  // test's address book and not another.
  void SetUp() override {
    // The device's address book: a folder of the test's own.
    book_ = std::filesystem::temp_directory_path() /
            ("itulvex-reach-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died, or an earlier process with the same id, may have left cards here; they
    // would show up as extra people.
    std::filesystem::remove_all(book_);
    std::filesystem::create_directories(book_);
    platform::addressbook::AddressBook::setFolder(book_);
    ContactsTest::SetUp();
  }
  // Undoes the set-up in reverse: the base goes first, while the folder is still set and on disk,
  // then the address book lets go of it, then it is removed. The mail switch is static, so a test
  // that turned it on would otherwise pass it on to the next one.
  void TearDown() override {
    MailComposeViewController::setCanSendMail(false);
    ContactsTest::TearDown();
    platform::addressbook::AddressBook::reset();
    std::filesystem::remove_all(book_);
  }

  // For steps that push, present or dismiss something: a second on the harness clock lets the
  // transition end, and settling afterwards takes in the work it set off.
  void settleAnimations() {
    ui_.advance(1.0);
    settleAll();
  }
  // Moves the clock on a gathering delay at a time until `done`, within a
  // real-time bound: the list's rebuilds come from a pool in their own time.
  bool until(const std::function<bool()>& done) {
    // The bound is in real time because the pool does not follow the harness clock. The condition
    // is tested first, so one that already holds returns without moving the clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ui_.advance(BuddyListContact::kCoalesceSeconds);
      settleAll();
    }
    return true;
  }
  // alice's personal contacts on the service, taken in by the client as
  // after signing in.
  void serverContacts(standin::OperatorStandin::PersonalContacts groups) {
    standin_.setPersonalContacts(kMe, std::move(groups));
    friends().setZEVRIID(std::string(kMe));
    ASSERT_TRUE(friends().getAllZEVRIContactsFromServer());
    settleAll();
  }
  // The row of the person named `name` in the list's group table.
  std::optional<IndexPath> rowOf(BuddyListContact& list, const std::string& name) {
    // Goes through sections and then rows and returns the first exact match; cells of another type
    // are passed over. The path holds only until the list is rebuilt, so callers look it up again
    // rather than keep it, and must know the row is there before dereferencing.
    TableView* t = list.buddyTableForPrivateContact.get();
    for (int s = 0; s < t->numberOfSections(); ++s)
      for (int r = 0; r < t->numberOfRows(s); ++r)
        if (auto* cell = dynamic_cast<SubCell*>(t->cellForRow({s, r})); cell && cell->itemText->text() == name)
          return IndexPath{s, r};
    return std::nullopt;
  }
  // The section whose header starts with `title`.
  std::optional<int> sectionOf(BuddyListContact& list, const std::string& title) {
    // The search is anchored at position 0, so text after the name in a header does no harm. It
    // also means "Old" would match a group called "Older"; keep the group names in a test free of
    // common beginnings.
    TableView* t = list.buddyTableForPrivateContact.get();
    for (int s = 0; s < t->numberOfSections(); ++s) {
      auto header = std::dynamic_pointer_cast<GroupCell>(list.viewForHeader(*t, s));
      if (header && header->itemText->text().rfind(title, 0) == 0) return s;
    }
    return std::nullopt;
  }
  // A missing or closed menu gives an empty list, so comparing with the expected titles also
  // proves that the menu is open.
  std::vector<std::string> menuTitles(BuddyListContact& list) {
    std::vector<std::string> out;
    if (list.stackMenu && list.stackMenu->isOpen())
      for (const auto& item : list.stackMenu->items()) out.push_back(item->stackTitleLabel()->text());
    return out;
  }
  // Returns false when there is no menu, no item with exactly this title, or the tap does not
  // land. It leaves the loop right after the tap, so the choice may close or change the menu
  // without upsetting the iteration.
  bool chooseMenuItem(BuddyListContact& list, const std::string& title) {
    if (!list.stackMenu) return false;
    for (const auto& item : list.stackMenu->items())
      if (item->stackTitleLabel()->text() == title) {
        bool tapped = ui_.tap(item.get());
        settleAnimations();
        return tapped;
      }
    return false;
  }
  bool listed(const std::string& id) {
    for (const auto& [group, ids] : standin_.personalContacts(kMe))
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return true;
    return false;
  }
  // Counts the key itself, so a group without members still exists; that is what lets the test see
  // an empty group before and after its deletion.
  bool hasGroup(const std::string& group) { return standin_.personalContacts(kMe).count(group) != 0; }
  // A card file in the address book.
  void addCard(const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the card is completely
    // written before the test goes on.
    std::ofstream(book_ / (name + ".vcf")) << text;
  }

  // Process id and test name make up the path, which keeps tests running side by side out of each
  // other's cards.
  std::filesystem::path book_;
};

TEST_F(ContactsReachTest, SelectTicksPeopleWhomTheActionMenuDeletesOnTheServiceThenAnEmptyGroup) {
  // Three shapes at once: a group with two people, one with nobody, and a person under the empty
  // group name. Bob is 01002, the one ticked below; 01003 shares his group and must survive.
  serverContacts({{"Work", {"01002", "01003"}}, {"Old", {}}, {"", {"01004"}}});
  auto& list = buddyList();
  ASSERT_TRUE(until([&] { return rowOf(list, "Bob") && sectionOf(list, "Old"); })) << ui_.dump();
  EXPECT_TRUE(list.isSingle()) << "the contacts tab opens on its plain list";
  EXPECT_EQ(list.selectButton->currentTitle(), "Select");

  // "Select": tick boxes on the rows, the action button in the bar.
  ASSERT_TRUE(ui_.tap(list.selectButton.get()));
  settleAll();
  EXPECT_FALSE(list.isSingle());
  EXPECT_EQ(list.selectButton->currentTitle(), "Cancel");
  EXPECT_EQ(list.navigationItem().rightBarButtonItem(), list.call);
  EXPECT_FALSE(list.call->isEnabled()) << "nothing ticked yet";
  ASSERT_TRUE(ui_.tapRow(list.buddyTableForPrivateContact.get(), *rowOf(list, "Bob")));
  settleAll();
  ASSERT_EQ(list.checkedContacts.size(), 1u);
  EXPECT_TRUE(list.call->isEnabled());
  // The row is looked up afresh in each turn, as a cell or path from before the rotation may no
  // longer be the one shown.
  for (auto o : kTurns) {
    ui_.rotate(o);
    settleAll();
    auto* box = dynamic_cast<SubCell*>(list.buddyTableForPrivateContact->cellForRow(*rowOf(list, "Bob")));
    ASSERT_TRUE(box);
    EXPECT_TRUE(ui_.isOnScreen(box->offCheckBox.get())) << turnName(o);
    EXPECT_TRUE(ui_.isOnScreen(list.selectButton.get()));
    picture(std::string("reach_multiselect_") + turnName(o));
  }

  // The action menu of one contact; "Delete", "Yes": gone on the service.
  ASSERT_TRUE(ui_.tapBarButton(list.call));
  settleAnimations();
  EXPECT_EQ(menuTitles(list),
            (std::vector<std::string>{"Invite to MCU conference", "Chat", "Audio Call", "Video Call", "Delete"}));
  picture("reach_multiselect_menu_landscape");
  ASSERT_TRUE(chooseMenuItem(list, "Delete"));
  // Makes sure there is an alert before topAlert() is dereferenced, and that the choice raised
  // just one.
  ASSERT_EQ(ui_.alerts().size(), 1u);
  EXPECT_EQ(ui_.topAlert()->message(), "Do you want to delete these users?");
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  settleAll();
  EXPECT_FALSE(listed("01002")) << "deleted on the service";
  EXPECT_TRUE(listed("01003")) << "only the ticked one";
  EXPECT_FALSE(friends().isMyFriendByUri("01002"));
  EXPECT_TRUE(list.isSingle()) << "the answer ends the multi-selection";
  EXPECT_EQ(list.selectButton->currentTitle(), "Select");
  // The service and the friend store have been checked above without waiting; the table alone
  // needs it, as its rebuild comes later.
  ASSERT_TRUE(until([&] { return !rowOf(list, "Bob"); })) << "the list follows";

  // The empty group ticked alone: the groups' question, then gone.
  ASSERT_TRUE(ui_.tap(list.selectButton.get()));
  settleAll();
  // Found again after entering the selection, because sections may have moved since Bob's
  // deletion.
  auto old = sectionOf(list, "Old");
  ASSERT_TRUE(old);
  // A group without people has no row to tick, so the tap goes to its header. That ticks the group
  // by name and leaves checkedContacts empty, which is why the menu below offers no chat or call.
  ASSERT_TRUE(ui_.tap(list.buddyTableForPrivateContact->headerViewForSection(*old)));
  settleAll();
  EXPECT_TRUE(list.checkIsExitGroup("Old"));
  EXPECT_TRUE(list.checkedContacts.empty());
  ASSERT_TRUE(ui_.tapBarButton(list.call));
  settleAnimations();
  EXPECT_EQ(menuTitles(list), (std::vector<std::string>{"Delete"}));
  ASSERT_TRUE(chooseMenuItem(list, "Delete")) << ui_.dump();
  EXPECT_EQ(ui_.topAlert()->message(), "Do you want to delete these groups?");
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  settleAll();
  EXPECT_FALSE(hasGroup("Old")) << "deleted on the service";
  EXPECT_TRUE(hasGroup("Work"));
  ASSERT_TRUE(until([&] { return !sectionOf(list, "Old"); }));

  // "Cancel" leaves the multi-selection without doing anything.
  ASSERT_TRUE(ui_.tap(list.selectButton.get()));
  // The same button as in the line before: the first tap turned it into "Cancel", and this one
  // ends the selection.
  ASSERT_TRUE(ui_.tap(list.selectButton.get()));
  settleAll();
  EXPECT_TRUE(list.isSingle());
  EXPECT_TRUE(listed("01003"));
}

TEST_F(ContactsReachTest, TheCardsDeleteRemovesTheContactOnTheServiceAndLeavesTheCard) {
  serverContacts({{"", {"01002", "01003"}}});
  auto& list = buddyList();
  ASSERT_TRUE(until([&] { return rowOf(list, "Bob").has_value(); }));
  ASSERT_TRUE(ui_.tapRow(list.buddyTableForPrivateContact.get(), *rowOf(list, "Bob")));
  settleAnimations();
  auto* card = dynamic_cast<ContactDetailsController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(card) << "a row opens the card";
  ASSERT_TRUE(ui_.tapBarButton(card->itemTrash));
  ASSERT_EQ(ui_.topAlert()->message(), "Do you want to delete this contact");
  // "Cancel" keeps everything.
  ASSERT_TRUE(ui_.tapAlertButton("Cancel"));
  // Settling before looking gives a deletion started by mistake the time to reach the service;
  // without it the check could pass too early.
  settleAll();
  EXPECT_TRUE(listed("01002"));
  ASSERT_TRUE(ui_.tapBarButton(card->itemTrash));
  ASSERT_TRUE(ui_.tapAlertButton("OK"));
  // Deleting takes a round trip to the service, so the clock moves half a second at a time until
  // the list is on top again. From here on the card pointer must not be used, as leaving the
  // navigation stack may have destroyed the card.
  ASSERT_TRUE(env_.runUntil(
      [&] {
        ui_.advance(0.5);
        return list.navigationController()->topViewController() == &list;
      },
      platform::seconds(20)))
      << "the card leaves once deleted";
  EXPECT_FALSE(listed("01002"));
  EXPECT_TRUE(listed("01003"));
  EXPECT_FALSE(friends().isMyFriendByUri("01002"));
  EXPECT_FALSE(ui_.overlayVisible());
}

TEST_F(ContactsReachTest, ListOpensThePlainListWhoseSwipeDeletesOnTheServiceAndBackReturns) {
  serverContacts({{"", {"01002", "01003"}}});
  auto& list = buddyList();
  ASSERT_TRUE(until([&] { return rowOf(list, "Bob").has_value(); }));
  ASSERT_TRUE(ui_.tap(list.listButton.get()));
  settleAnimations();
  auto* plain = dynamic_cast<ContactsViewController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(plain);
  // The plain list hides the navigation bar and with it the usual back button, so its toolbar has
  // to carry one. Going back must show the bar again, as checked at the end.
  EXPECT_TRUE(list.navigationController()->isNavigationBarHidden());
  ASSERT_TRUE(plain->barButtonItemBack);
  EXPECT_EQ(plain->toolBar->items().front(), plain->barButtonItemBack) << "the way back with the bar hidden";
  for (auto o : kTurns) {
    ui_.rotate(o);
    settleAll();
    auto rows = ui_.tableRows(plain->tableView.get());
    EXPECT_EQ(rows.size(), 2u) << turnName(o);
    EXPECT_TRUE(ui_.isOnScreen(plain->barButtonItemBack->view()));
    picture(std::string("reach_plain_list_") + turnName(o));
  }
  ASSERT_TRUE(ui_.swipeDelete(plain->tableView.get(), {0, 0}));
  settleAll();
  // The swipe takes the first row, whoever that is, so the two answers are added: 1 + 0 or 0 + 1
  // gives 1, while 2 would mean nothing was deleted and 0 that both were.
  EXPECT_EQ(listed("01002") + listed("01003"), 1) << "one of them deleted on the service";
  ASSERT_TRUE(ui_.tapBarButton(plain->barButtonItemBack));
  settleAnimations();
  EXPECT_EQ(list.navigationController()->topViewController(), &list);
  EXPECT_FALSE(list.navigationController()->isNavigationBarHidden());
}

// Searching the plain list keeps its bar under the toolbar: the top band
// carries the registration line, which the field and Cancel stay clear of.
TEST_F(ContactsReachTest, ThePlainListsSearchStaysClearOfTheRegistrationLine) {
  serverContacts({{"", {"01002", "01003"}}});
  auto& list = buddyList();
  ASSERT_TRUE(until([&] { return rowOf(list, "Bob").has_value(); }));
  ASSERT_TRUE(ui_.tap(list.listButton.get()));
  settleAnimations();
  auto* plain = dynamic_cast<ContactsViewController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(plain);
  SearchBar* bar = plain->searchBar.get();
  // A null target converts to window coordinates, so parts nested in different views can be
  // compared with the registration line.
  auto inWindow = [](View* v) { return v->convertRect(v->bounds(), nullptr); };
  for (auto o : kTurns) {
    SCOPED_TRACE(turnName(o));
    ui_.rotate(o);
    settleAll();
    // Each turn starts outside the search and goes through all of it: "Bo" narrows the two rows to
    // Bob's, and Cancel at the end brings both back for the next turn.
    ASSERT_TRUE(ui_.tap(bar->textField()));
    ASSERT_TRUE(ui_.typeText(bar, "Bo"));
    settleAll();
    EXPECT_EQ(ui_.tableRows(plain->tableView.get()).size(), 1u);
    Rect line = shell_->registrationStatusView->shownFrame();
    // With an empty line rectangle there would be nothing to overlap, and the checks below would
    // pass without proving anything.
    ASSERT_FALSE(line.isEmpty());
    for (View* part : {static_cast<View*>(bar->textField()), static_cast<View*>(bar->cancelButton())}) {
      SCOPED_TRACE(part->className());
      EXPECT_FALSE(inWindow(part).intersects(line));
      EXPECT_TRUE(ui_.isOnScreen(part));
    }
    picture(std::string("reach_plain_list_search_") + turnName(o));
    ASSERT_TRUE(ui_.tap(bar->cancelButton()));
    settleAll();
    EXPECT_EQ(ui_.tableRows(plain->tableView.get()).size(), 2u);
    EXPECT_FALSE(bar->showsCancelButton());
  }
  EXPECT_TRUE(ui_.isOnScreen(plain->barButtonItemBack->view())) << "the way back stays";
}

TEST_F(ContactsReachTest, TheFavoritesTabStoresAnAddressBookNumberAsTheKindChosen) {
  // Pat has two numbers and Sam one, which covers both ways through the screen: with two a sheet
  // first asks for the number, with one the question about the kind comes at once.
  addCard("pat", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Pine;Pat;;;\r\nFN:Pat Pine\r\n"
                 "TEL;TYPE=CELL:555 0101\r\nTEL;TYPE=WORK:555 0202\r\nEND:VCARD\r\n");
  addCard("sam", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Stone;Sam;;;\r\nFN:Sam Stone\r\nTEL;TYPE=HOME:555 0303\r\nEND:VCARD\r\n");
  auto* tabs = shell_->tabBarController().get();
  // The tab is found by its title, so the test does not depend on the order of the tabs; -1
  // remains if there is none.
  int favoritesTab = -1;
  for (size_t i = 0; i < tabs->viewControllers().size(); ++i)
    if (tabs->viewControllers()[i]->tabBarItem().title == "Favorites") favoritesTab = int(i);
  ASSERT_GE(favoritesTab, 0);
  ASSERT_TRUE(ui_.selectTab(tabs, favoritesTab));
  settleAll();
  auto* nav = dynamic_cast<NavigationController*>(tabs->selectedViewController());
  ASSERT_TRUE(nav);
  auto* favs = dynamic_cast<FavoritesViewController*>(nav->topViewController());
  ASSERT_TRUE(favs);

  // One trip through the picker. Without a number, no number sheet is expected; mediaType is the
  // value the favourite must be stored under for the chosen kind.
  struct Case {
    std::string person, kind;  // whom to pick, which sheet button
    std::optional<std::string> number;  // the number sheet's button, for a person of two
    std::string stored;
    int mediaType;
  };
  // The number button carries a label that is not stored: "work 555 0202" becomes "555 0202". Sam
  // comes twice with the same number but different kinds, which makes two favourites, so the three
  // cases end in three entries.
  const Case cases[] = {{"Pat Pine", "Video call", "work 555 0202", "555 0202", 3},
                        {"Sam Stone", "Voice call", std::nullopt, "555 0303", 1},
                        {"Sam Stone", "Messages", std::nullopt, "555 0303", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.person + " " + c.kind);
    ASSERT_TRUE(ui_.tapBarButton(favs->navigationItemAddressBook));
    settleAnimations();
    auto* picker = dynamic_cast<PeoplePickerNavigationController*>(favs->presentedViewController());
    ASSERT_TRUE(picker);
    auto names = picker->names();
    // The position among the names serves as the row in the picker's only section used here, so
    // the person is found however the picker sorts.
    auto at = std::find(names.begin(), names.end(), c.person);
    ASSERT_NE(at, names.end());
    ASSERT_TRUE(ui_.tapRow(picker->tableView(), {0, int(at - names.begin())}));
    settleAnimations();
    EXPECT_FALSE(favs->presentedViewController()) << "the picker goes";
    if (c.number) {
      ASSERT_TRUE(ui_.topSheet());
      EXPECT_EQ(ui_.topSheet()->buttonTitles(),
                (std::vector<std::string>{"mobile 555 0101", "work 555 0202", "Cancel"}));
      ASSERT_TRUE(ui_.tapSheetButton(*c.number));
      settleAll();
    }
    ASSERT_TRUE(ui_.topSheet());
    EXPECT_EQ(ui_.topSheet()->title(), "Add " + c.stored + " to Favorites as:");
    EXPECT_EQ(ui_.topSheet()->buttonTitles(),
              (std::vector<std::string>{"Voice call", "Video call", "Messages", "Cancel"}));
    // The loop variable is a reference into the array, so comparing addresses picks out the first
    // case. The pictures are taken once, and the later cases run in landscape.
    if (&c == &cases[0])
      for (auto o : kTurns) {
        ui_.rotate(o);
        settleAll();
        picture(std::string("reach_favorites_add_as_") + turnName(o));
      }
    ASSERT_TRUE(ui_.tapSheetButton(c.kind));
    settleAll();
    EXPECT_TRUE(engine_->getStorageService()->favoriteWithNumber(c.stored, c.mediaType));
  }
  EXPECT_EQ(favs->favorites.size(), 3u) << "listed on the screen";
  EXPECT_TRUE(favs->viewNoFavorites->isHidden());

  // The same number and kind again: warned about, nothing stored.
  favs->pickNumber("555 0303");
  settleAll();
  ASSERT_TRUE(ui_.tapSheetButton("Messages"));
  ASSERT_TRUE(ui_.topAlert());
  EXPECT_EQ(ui_.topAlert()->message(), "The same favorite already exists!");
  ui_.tapAlertButton("OK");
  EXPECT_EQ(engine_->getStorageService()->favorites().size(), 3u);
}

TEST_F(ContactsReachTest, AnAddressBookPersonsCardEditsThePersonAndWritesToItsAddress) {
  addCard("zoe", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Quill;Zoe;;;\r\nFN:Zoe Quill\r\nTEL;TYPE=CELL:555 0101\r\n"
                 "EMAIL;TYPE=HOME:zoe@example.org\r\nNOTE:met at the fair\r\nEND:VCARD\r\n");
  auto& list = buddyList();
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 2));  // "All"
  settleAll();
  ASSERT_TRUE(until([&] { return rowOf(list, "Zoe Quill").has_value(); })) << ui_.dump();
  ASSERT_TRUE(ui_.tapRow(list.buddyTableForPrivateContact.get(), *rowOf(list, "Zoe Quill")));
  settleAnimations();
  auto* card = dynamic_cast<ContactDetailsController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(card);
  // Comparing the whole list also shows that Edit stands alone, without the delete button that a
  // service contact's card offers.
  EXPECT_EQ(card->navigationItem().rightBarButtonItems(), (std::vector<BarButtonItemPtr>{card->itemEdit}))
      << "a person of the address book can be edited";

  // The e-mail row: the composer to that address where mail can be sent.
  auto rows = ui_.tableRows(card->tableView.get());
  auto mailRow = std::find_if(rows.begin(), rows.end(),
                              [](const std::string& r) { return r.find("zoe@example.org") != std::string::npos; });
  ASSERT_NE(mailRow, rows.end());
  // The table's row texts come in order, so the index of the matching text is its row in section
  // 0.
  const IndexPath mail{0, int(mailRow - rows.begin())};
  ASSERT_TRUE(ui_.tapRow(card->tableView.get(), mail));
  settleAnimations();
  EXPECT_FALSE(card->presentedViewController()) << "no mail account: nothing opens";
  // The same row is tapped before and after the switch, so the composer's appearance can be put
  // down to the switch alone. TearDown turns it off again.
  MailComposeViewController::setCanSendMail(true);
  ASSERT_TRUE(ui_.tapRow(card->tableView.get(), mail));
  settleAnimations();
  auto* composer = dynamic_cast<MailComposeViewController*>(card->presentedViewController());
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->toRecipients(), (std::vector<std::string>{"zoe@example.org"}));
  composer->finish(MailComposeViewController::Result::Cancelled);
  settleAnimations();
  EXPECT_FALSE(card->presentedViewController());

  // Edit: the person's screen, filled in; Done writes the card file.
  ASSERT_TRUE(ui_.tapBarButton(card->itemEdit));
  settleAnimations();
  auto* edit = dynamic_cast<NewPersonViewController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->firstNameField()->text(), "Zoe");
  EXPECT_EQ(edit->phoneField()->text(), "555 0101");
  for (auto o : kTurns) {
    ui_.rotate(o);
    settleAll();
    picture(std::string("reach_card_edit_") + turnName(o));
  }
  // Typing adds to the end of the field: "555 0101" and "9" give "555 01019", the number looked
  // for in the address book and on the card.
  ASSERT_TRUE(ui_.typeText(edit->phoneField(), "9"));
  ASSERT_TRUE(ui_.tapBarButton(edit->doneButton()));
  settleAnimations();
  EXPECT_EQ(list.navigationController()->topViewController(), card) << "back on the card";
  // Reads through a newly created address book instead of the person the card holds. A single
  // entry shows that Done changed Zoe and did not add a second person.
  auto people = platform::addressbook::AddressBook::create()->copyArrayOfAllPeople();
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people[0]->phones(), (std::vector<platform::addressbook::LabeledValue>{{"CELL", "555 01019"}}));
  EXPECT_EQ(people[0]->emails().size(), 1u);
  // The raw file is read because the note has no place on the form: saving must alter the existing
  // card and keep its other lines, not write a new one from the fields.
  std::ifstream file(book_ / "zoe.vcf");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("NOTE:met at the fair"), std::string::npos) << "what the form does not show stays\n" << text;
  rows = ui_.tableRows(card->tableView.get());
  EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                         [](const std::string& r) { return r.find("555 01019") != std::string::npos; }),
            rows.end())
      << "the card shows the change";
}

TEST_F(ContactsReachTest, ATapOnTheSearchOverlayGivesTheDirectoryScreenBack) {
  auto& list = buddyList();
  ASSERT_TRUE(ui_.tapBarButton(list.addAttachButton));
  settleAnimations();
  ASSERT_TRUE(chooseMenuItem(list, "Add Tulvex Friend"));
  auto* search = dynamic_cast<AddContactViewController*>(list.navigationController()->topViewController());
  ASSERT_TRUE(search);
  // The directory is slow to answer: only the main loop turns meanwhile
  // (the search waits on the global queue).
  standin_.setPathHang("/service/syncx.php", true);
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "Bob"));
  search->searchBarSearchButtonClicked(*search->mySearch);
  ui_.settle();
  EXPECT_EQ(ui_.overlayStatus(), "Searching \n\n Click To Cancel");
  EXPECT_TRUE(ProgressOverlay::isMasked());
  EXPECT_FALSE(ui_.tap(search->mySearch.get())) << "the mask keeps touches from the screen";
  for (auto o : kTurns) {
    ui_.rotate(o);
    // Still only the main loop, as before the turns; settleAll comes back once the directory is
    // allowed to answer.
    ui_.settle();
    picture(std::string("reach_search_overlay_") + turnName(o));
  }
  // Read after the last turn, so the middle is that of the landscape screen and the tap lands on
  // the mask.
  Rect screen = Screen::bounds();
  ASSERT_TRUE(ui_.tapAt({screen.midX(), screen.midY()}));
  ui_.settle();
  EXPECT_FALSE(ui_.overlayVisible()) << "the tap closes the overlay";
  // The very tap that was refused under the mask now succeeds, which shows that the mask was what
  // held it back.
  EXPECT_TRUE(ui_.tap(search->mySearch.get())) << "the screen takes touches again";
  // The answer still comes and is shown.
  standin_.setPathHang("/service/syncx.php", false);
  // The tap took away the overlay but not the search, so the results must still arrive in the
  // screen's array. The check after the wait makes sure the late answer does not leave an overlay
  // up.
  ASSERT_TRUE(env_.runUntil(
      [&] {
        settleAll();
        return !search->visableArray.empty();
      },
      platform::seconds(20)));
  EXPECT_FALSE(ui_.overlayVisible());
}

}  // namespace
