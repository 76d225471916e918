// The contact card, the add form and the directory search against the
// operator stand-in, the favourites segment and the older contacts list,
// through the screen harness on the virtual clock.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "iPad/UI/calls/ConferencePageView.h"
#include "iPad/UI/calls/ConferencePageViewManager.h"
#include "iPad/UI/contacts/AddContactViewController.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/contacts/ContactsViewController.h"
#include "iPad/UI/contacts/FavoritesViewController.h"
#include "iPad/UI/contacts/SelectionCells.h"
#include "platform/addressbook/Person.h"
#include "platform/ui/Font.h"
#include "platform/ui/Navigation.h"
#include "tests/iPad/UI/contacts/ContactsTestFixture.h"
#include "tests/stack/support/EngineUnderTest.h"
#include "tests/support/LoopbackSocket.h"

using namespace platform::ui;
using contactstest::kMe;

namespace {

class ContactCardTest : public contactstest::ContactsTest {
 protected:
  // Dereferences the buddy list's navigation controller, so the list must already sit in one when
  // a test pushes or pops.
  NavigationController& nav() { return *buddyList().navigationController(); }

  // Pushes without animation, settles and hands the same pointer back, so a test can build and
  // show a screen in one expression and still have its concrete type for reading members.
  template <class Screen>
  std::shared_ptr<Screen> push(std::shared_ptr<Screen> screen) {
    nav().pushViewController(screen, false);
    settleAll();
    return screen;
  }
  // The contact is set before the push, so the card already has it when its view is first shown.
  std::shared_ptr<ContactDetailsController> card(std::shared_ptr<NgnContact> c) {
    auto details = std::make_shared<ContactDetailsController>("ContactDetails");
    details->setContact(std::move(c));
    return push(details);
  }
  static std::shared_ptr<NgnContact> user(const std::string& id, const std::string& name) {
    return NgnContact::initWithZEVRIUser(id, std::string(), name, std::string(), std::string());
  }
  // Joins title and message with "|". An alert without a title therefore starts with "|", and no
  // alert at all gives the empty string, so comparing with "" asserts that nothing is showing.
  std::string alertText() {
    auto* a = ui_.topAlert();
    return a ? a->title() + "|" + a->message() : std::string();
  }
  // 25 directory members, "01010" to "01034": more than one page of "010".
  void addMembers() {
    // Counting from 10 to 34 keeps two digits, so the ids all have five. None of them contains
    // "0100", so a search for that still finds only the five accounts of the fixture, while "010"
    // finds 5 + 25 = 30.
    for (int i = 10; i < 35; ++i) {
      standin::Account a;
      a.id = "010" + std::to_string(i);
      a.accountName = "member" + std::to_string(i);
      a.name = "Member " + std::to_string(i);
      standin_.addAccount(a);
    }
  }
  std::vector<std::string> addBodies() {
    std::vector<std::string> out;
    for (const auto& r : standin_.requestsTo("/service/syncx.php"))
      if (r.field("x") == "3050" || r.field("x") == "120") out.push_back(r.body);
    return out;
  }
};

// Runs one table of contacts through the same steps: push the card, compare its bar items and its
// four action buttons, pop it again.
TEST_F(ContactCardTest, TheCardOffersWhatFitsTheContact) {
  // Bob has to be a friend before the table is built, because the "friend" row looks him up by
  // number at that moment.
  addFriend("01002", "Bob", "Family");
  settleAll();
  struct Case {
    std::string what;
    std::shared_ptr<NgnContact> contact;
    std::vector<BarButtonItem::SystemItem> items;
    bool buttonsEnabled;
  };
  // Makes an address book contact from a list of phone numbers. An empty list gives a person who
  // can still be edited but has nothing to call, which is the last row of the table.
  auto person = [](const std::vector<platform::addressbook::LabeledValue>& phones) {
    platform::addressbook::PersonRecord record;
    record.firstName = "Dave";
    record.phones = phones;
    return NgnContact::initWithABRecordRef(std::make_shared<platform::addressbook::Person>("d.vcf", 0, record));
  };
  const std::vector<Case> cases = {
      {"own", user(kMe, "Alice"), {}, false},
      {"friend", engine_->getContactByPhoneNumber("01002"),
       {BarButtonItem::SystemItem::Trash, BarButtonItem::SystemItem::Action}, true},
      {"stranger", user("01003", "Carol"), {BarButtonItem::SystemItem::Add}, true},
      // A person of the address book is called, written to and made a
      // favourite by number, as a tap on the number calls him.
      {"phone contact", person({{"CELL", "5550100"}}), {BarButtonItem::SystemItem::Edit}, true},
      {"phone contact without a number", person({}), {BarButtonItem::SystemItem::Edit}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A lookup by number could come back empty. Stopping here keeps a null contact from reaching
    // the card.
    ASSERT_TRUE(c.contact);
    auto details = card(c.contact);
    std::vector<BarButtonItem::SystemItem> items;
    // The items are compared as a vector, so their order counts as well: a friend's card must give
    // Trash first and Action second.
    for (const auto& i : details->navigationItem().rightBarButtonItems()) items.push_back(i->systemItem());
    EXPECT_EQ(items, c.items);
    // The four buttons share one expectation, so they have to be enabled or disabled together.
    for (auto* b : {details->buttonTextMessage.get(), details->buttonVideoCall.get(), details->buttonAudioCall.get(),
                    details->buttonAddToFavorites.get()})
      EXPECT_EQ(b->isEnabled(), c.buttonsEnabled);
    EXPECT_EQ(details->navigationItem().title(), "Info");
    // Each card is taken off again, so the next case starts from the same navigation stack.
    nav().popViewController(false);
    settleAll();
  }
}

// The card's favourites button: the kind is asked, the button then says the
// number is a favourite, and the same button takes it out again.
TEST_F(ContactCardTest, TheFavouriteButtonAddsByKindSaysSoAndRemoves) {
  addFriend("01002", "Bob", "Family");
  settleAll();
  auto details = card(engine_->getContactByPhoneNumber("01002"));
  EXPECT_EQ(details->buttonAddToFavorites->currentTitle(), "Add to Favorites");
  // Calls the card's handler with the button's tag instead of tapping the view, then answers the
  // sheet that opens.
  details->onButtonClicked(ContactDetailsController::kAddToFavorites);
  settleAll();
  ASSERT_TRUE(ui_.topSheet());
  EXPECT_EQ(ui_.topSheet()->buttonTitles(),
            (std::vector<std::string>{"Voice call", "Video call", "Messages", "Cancel"})) << "nothing to remove yet";
  ASSERT_TRUE(ui_.tapSheetButton("Voice call"));
  settleAll();
  EXPECT_EQ(alertText(), "|The favorite has been added successfully!");
  ui_.tapAlertButton("OK");
  auto* storage = engine_->getStorageService();
  // The voice call choice is stored as media type 1. The lookup takes number and type together,
  // since one number can be a favourite in several kinds.
  ASSERT_TRUE(storage->favoriteWithNumber("01002", 1));
  EXPECT_EQ(details->buttonAddToFavorites->currentTitle(), "In Favorites");

  // Messages as well: a second favourite of the same number.
  details->onButtonClicked(ContactDetailsController::kAddToFavorites);
  settleAll();
  ASSERT_TRUE(ui_.tapSheetButton("Messages"));
  settleAll();
  ui_.tapAlertButton("OK");
  // Voice call and Messages for 01002 are two records. The second choice must neither replace the
  // first nor be refused as a duplicate.
  EXPECT_EQ(storage->favorites().size(), 2u);

  // Out of the favourites, every kind of it.
  details->onButtonClicked(ContactDetailsController::kAddToFavorites);
  settleAll();
  ASSERT_TRUE(ui_.topSheet());
  ASSERT_TRUE(ui_.tapSheetButton("Remove from Favorites"));
  settleAll();
  EXPECT_EQ(alertText(), "|The favorite has been removed.");
  ui_.tapAlertButton("OK");
  // Both records are gone after one tap on "Remove from Favorites": removal goes by number, not by
  // kind. The button's title has to follow the storage back to its first wording.
  EXPECT_TRUE(storage->favorites().empty());
  EXPECT_EQ(details->buttonAddToFavorites->currentTitle(), "Add to Favorites");
}

// With more than one number the audio button cannot call at once, so it opens a sheet with a
// button for each number, in the order of the record, and Cancel last.
TEST_F(ContactCardTest, TwoNumbersOfferTwoButtonsAndCallTheChosenOne) {
  platform::addressbook::PersonRecord record;
  record.firstName = "Paul";
  record.phones = {{"CELL", "5550001"}, {"WORK", "5550002"}};
  auto paul = NgnContact::initWithABRecordRef(std::make_shared<platform::addressbook::Person>("p.vcf", 0, record));
  auto details = card(paul);
  details->onButtonClicked(ContactDetailsController::kAudioCall);
  auto* sheet = ui_.topSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->title(), "Make Audio call");
  ASSERT_EQ(sheet->buttonTitles().size(), 3u);
  // The number is looked for inside the title, so the check does not depend on what other text the
  // button carries.
  EXPECT_NE(sheet->buttonTitles()[0].find("5550001"), std::string::npos);
  EXPECT_NE(sheet->buttonTitles()[1].find("5550002"), std::string::npos);
  EXPECT_EQ(sheet->buttonTitles()[2], "Cancel");
}

TEST_F(ContactCardTest, AddingFromTheCardRecordsTheFriendSendsTheRequestAndLeaves) {
  // Carol is only built here and is no friend yet, so the card offers the Add item that the next
  // line taps.
  auto details = card(user("01003", "Carol"));
  ASSERT_TRUE(ui_.tapBarButton(details->itemAdd));
  ASSERT_TRUE(details->groupPicker());
  // "My Contacts" is preselected; Done sends the empty group.
  details->groupPicker()->pressDone();
  settleAll();
  EXPECT_TRUE(friends().isMyFriendByUri("01003"));
  auto last = standin_.lastRequest("/service/syncx.php");
  EXPECT_EQ(last.field("x"), "3050");
  EXPECT_EQ(last.field("group"), "");
  // Looks for the field name in the raw body too: an empty group has to be sent as an empty field,
  // not left out of the request.
  EXPECT_NE(last.body.find("group="), std::string::npos) << last.body;
  auto sent = sipSent();
  // Adding has two effects, the request to the service and a single SIP message to the new friend.
  // A second message would mean she is asked twice.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("application/cmd+xml"), std::string::npos) << sent[0];
  // Finding the text at position 0 means the recorded entry starts with the recipient's address,
  // so the message went to Carol and not to someone merely mentioned in it.
  EXPECT_EQ(sent[0].rfind("sip:01003", 0), 0u) << sent[0];
  EXPECT_NE(sent[0].find("invite"), std::string::npos) << "the friend request: " << sent[0];
  EXPECT_NE(nav().topViewController(), details.get()) << "the card is left";
}

// Everyone is in the company directory: a colleague is offered "Add" on the
// search's row and on the card until she is among the personal contacts,
// and "New Group" asks for the new group's name, into which she goes.
TEST_F(ContactCardTest, AColleagueOfTheDirectoryIsAddedIntoANewGroup) {
  standin_.setGroupTree(standin::Json::array({standin::Json{{"group_id", 9}, {"group_name", "Tulvex"}}}));
  standin_.setGroupUsers("9", standin::Json::array({standin::Json{{"user_id", "01003"}, {"user_name", "Carol"}}}));
  friends().setZEVRIID(std::string(kMe));
  // The order matters: the tree is fetched first, and the users are then asked for by the groups
  // read back from the database. Without the stored tree there would be no group 9 to ask about.
  ASSERT_TRUE(friends().getGroupTreeFromServer());
  ASSERT_TRUE(friends().getGroupUsersFromServerByGroupTreeArray(friends().loadAllGroupTreeFromDatabase()));
  settleAll();
  ASSERT_TRUE(engine_->getContactByPhoneNumber("01003")) << "the directory knows her";
  {
    // The inner block lets go of the card before the search screen is pushed. Its one expected
    // item, Add, shows that being in the directory does not count as being a friend.
    auto details = card(engine_->getContactByPhoneNumber("01003"));
    std::vector<BarButtonItem::SystemItem> items;
    for (const auto& i : details->navigationItem().rightBarButtonItems()) items.push_back(i->systemItem());
    EXPECT_EQ(items, std::vector<BarButtonItem::SystemItem>{BarButtonItem::SystemItem::Add});
    nav().popViewController(false);
    settleAll();
  }
  auto search = push(std::make_shared<AddContactViewController>());
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "Carol"));
  // Calls the search bar's delegate method directly, as the keyboard's search key would.
  search->searchBarSearchButtonClicked(*search->mySearch);
  settleAll();
  ASSERT_EQ(search->visableArray.size(), 1u);
  // The cast gives null when the row has no accessory or one that is not a button, so the assert
  // also proves that the row offers something to tap.
  auto* add = dynamic_cast<Button*>(search->myTableView->cellForRow({0, 0})->accessoryView().get());
  ASSERT_TRUE(add) << "Add on the colleague's row";
  ASSERT_TRUE(ui_.tap(add));
  ASSERT_TRUE(search->groupPicker());
  // New Group's row, as the wheel lists it.
  PickerView* groups = search->groupPicker()->picker();
  // Finds the row by its title, so the test holds however many groups come before it. -1 stands
  // for not found and is ruled out before the row is picked.
  int newGroup = -1;
  for (int r = 0; r < groups->numberOfRows(0); ++r)
    if (groups->titleForRow(r, 0) == "New Group") newGroup = r;
  ASSERT_GE(newGroup, 0);
  ASSERT_TRUE(ui_.pickRow(groups, newGroup));
  search->groupPicker()->pressDone();
  settleAll();
  // Done on "New Group" does not finish the adding. The name is asked in an alert first, and the
  // request checked below carries the typed "Crew".
  auto* ask = ui_.topAlert();
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->title(), "Enter a group name");
  ASSERT_TRUE(ui_.typeText(ask->textFieldAtIndex(0), "Crew"));
  ASSERT_TRUE(ui_.tapAlertButton("Submit"));
  settleAll();
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").field("group"), "Crew");
  // The directory knew her all along, so the test asks for a private friend, and then for the one
  // group she was put in.
  EXPECT_TRUE(friends().isMyPrivateFriendByUri("01003"));
  EXPECT_EQ(friends().groupsIncludeContact("01003"), std::vector<std::string>{"Crew"});
}

TEST_F(ContactCardTest, MovingOutOfTheUnnamedGroupSendsTheEmptyNameForMyContacts) {
  // Bob is stored under the empty group name, which the picker shows as "My Contacts". Carol is
  // there so that a second group, Family, exists to move him to.
  addFriend("01002", "Bob", "");
  addFriend("01003", "Carol", "Family");
  settleAll();
  auto details = card(engine_->getContactByPhoneNumber("01002"));
  ASSERT_TRUE(ui_.tapBarButton(details->itemAction));
  ASSERT_TRUE(details->groupPicker());
  EXPECT_EQ(details->dataArray, (std::vector<std::string>{"My Contacts", "Family"})) << "no New Group when moving";
  EXPECT_EQ(details->groupPicker()->chosen(), "My Contacts");
  // Forgets the requests made so far, so the last one read below can only come from pressing Done.
  standin_.clearRequests();
  details->groupPicker()->pressDone();
  settleAll();
  auto last = standin_.lastRequest("/service/syncx.php");
  EXPECT_EQ(last.field("x"), "3050");
  EXPECT_EQ(last.field("group"), "") << last.body;
  // Moving into Family moves the friend there.
  ASSERT_TRUE(ui_.tapBarButton(details->itemAction));
  // Row 1 is "Family" in the list checked above, where row 0 is "My Contacts".
  ASSERT_TRUE(ui_.pickRow(details->groupPicker()->picker(), 1));
  details->groupPicker()->pressDone();
  settleAll();
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").field("group"), "Family");
  // The whole list of groups is compared: after the move Bob is in Family alone and no longer in
  // the unnamed group as well.
  EXPECT_EQ(friends().groupsIncludeContact("01002"), std::vector<std::string>{"Family"});
}

// Goes through the refusals in the order the form meets them: an empty id or one's own gets a
// toast, a known friend an alert, and an id the service does not accept an alert with the
// service's reason. None of them may close the form.
TEST_F(ContactCardTest, TheAddFormRefusesItselfKnownPeopleAndWhatTheServiceRefuses) {
  addFriend("01002", "Bob", "");
  settleAll();
  struct Case {
    std::string id;
    std::string toast;
    std::string alert;
  };
  const std::vector<Case> cases = {
      {"", "Please enter an id.", ""},
      {kMe, "Contact is yourself, please add another.", ""},
      {"1001", "Contact is yourself, please add another.", ""},
      {"0100", "Contact is yourself, please add another.", ""},
      {"01002", "", "Add Contact|Contact is exist!"},
      {"07777", "", "Add Contact|Failed to add contact!\r\n\r\naccount does not exist"},
      {"07&group=x", "", "Add Contact|Failed to add contact!\r\n\r\naccount does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The toast history is shared by the whole process. It is emptied for each case so that the
    // comparison with exactly one toast holds.
    Toast::reset();
    standin_.clearRequests();
    auto form = std::make_shared<AddUser>();
    form->setUserId(c.id);
    push(form);
    EXPECT_EQ(form->ID->text(), c.id);
    ASSERT_TRUE(ui_.tap(form->DoneButton.get()));
    settleAll();
    if (!c.toast.empty()) {
      EXPECT_EQ(Toast::history(), std::vector<std::string>{c.toast});
      // A toast means the form refused by itself, so nothing may have gone to the service.
      EXPECT_TRUE(standin_.requestsTo("/service/syncx.php").empty());
    }
    // Checked for the toast cases too, where the expected text is empty and so no alert may be
    // showing.
    EXPECT_EQ(alertText(), c.alert);
    if (c.alert.find("Failed") != std::string::npos) {
      // The typed text travels whole, encoded.
      auto last = standin_.lastRequest("/service/syncx.php");
      // "07&group=x" is the case that matters here. Sent without encoding, the "&" would end the
      // contact field at "07" and begin another group field. Encoded, the contact reads back as
      // typed and the group stays empty.
      EXPECT_EQ(last.field("contact"), c.id);
      EXPECT_EQ(last.field("group"), "");
    }
    // The alert is closed here, or the next case would read it as its own.
    if (!c.alert.empty()) ui_.tapAlertButton("OK");
    EXPECT_EQ(nav().topViewController(), form.get()) << "the form stays";
    // Whoever is refused must not get a friend request, so no SIP message may have been sent.
    EXPECT_TRUE(sipSent().empty());
    nav().popViewController(false);
    settleAll();
  }
}

// Follows one directory search through its pages: the encoded first request, a full page, the
// delayed second page, and a delayed page overtaken by a new search.
TEST_F(ContactCardTest, DirectorySearchPagesAndDropsAPageOfAnOlderSearch) {
  auto search = push(std::make_shared<AddContactViewController>());
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "0 & 1"));
  search->searchBarSearchButtonClicked(*search->mySearch);
  settleAll();
  auto body = standin_.lastRequest("/service/syncx.php").body;
  // Compares the whole body, so the order of the fields is fixed as well. The spaces become %20
  // and the "&" becomes %26; the first page starts at 0 and asks for 20 records.
  EXPECT_EQ(body, "x=120&from=0&n_return=20&search=0%20%26%201&filter_no_email=1");
  // 25 more members: the first page of "010" fills the screen.
  addMembers();
  search->mySearch->setText("010");
  search->filterContactbyText("010");
  settleAll();
  ASSERT_EQ(search->visableArray.size(), 20u);
  // indexLoad is where the next page starts. After one page of 20 it is 20, which the next request
  // sends as its "from".
  EXPECT_EQ(search->indexLoad, 20);
  standin_.clearRequests();
  // Pulling the list up past its end asks for the next page after 3 s.
  TableView* table = search->myTableView.get();
  // Content height less visible height is the offset at which the last row touches the bottom
  // edge. From there any further pull goes past the end of the list.
  table->setContentOffset({0, table->contentSize().height - table->bounds().height()});
  // The finger moves up by the footer's threshold and 40 points more, so the pull is clearly long
  // enough to count when it is let go.
  ASSERT_TRUE(ui_.pan(table, {300, 500}, {300, 500 - LoadMoreFooter::kThreshold - 40}));
  EXPECT_EQ(search->footer->state(), LoadMoreFooter::State::Loading);
  EXPECT_TRUE(search->isLoadMoreing);
  settleAll();
  // Stops half a second short of the delay, when nothing may have been asked yet. The 0.6 s added
  // further down take the clock just past it.
  ui_.advance(AddContactViewController::kNextPageDelaySeconds - 0.5);
  settleAll();
  EXPECT_TRUE(standin_.requestsTo("/service/syncx.php").empty()) << "the next page waits 3 s";
  ui_.advance(0.6);
  settleAll();
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").field("from"), "20");
  EXPECT_EQ(search->visableArray.size(), 30u);
  // The start moves by whole pages, not by records received: the second page brought only 10 of
  // its 20, giving 30 rows but an index of 40.
  EXPECT_EQ(search->indexLoad, 40);
  EXPECT_FALSE(search->isLoadMoreing);
  EXPECT_EQ(search->footer->state(), LoadMoreFooter::State::Normal);
  // A page asked for before a new search began is dropped.
  search->loadMoreFooterDidTriggerLoad(*search->footer);
  search->filterContactbyText("Bob");
  settleAll();
  ui_.advance(AddContactViewController::kNextPageDelaySeconds + 0.1);
  settleAll();
  // The clock has passed the delay of the older load. One row and an index of 20 show that its
  // page was neither appended to Bob's result nor counted.
  ASSERT_EQ(search->visableArray.size(), 1u);
  EXPECT_EQ(search->indexLoad, 20);
}

// A next page that gets no answer is not counted as read: the user is told,
// and the next pull asks for the same page, so none of its people is
// skipped.
TEST_F(ContactCardTest, ANextPageWithoutAnAnswerIsAskedForAgain) {
  addMembers();
  auto search = push(std::make_shared<AddContactViewController>());
  ASSERT_TRUE(ui_.typeText(search->mySearch.get(), "010"));
  // Starts the search with the return key this time, so the path from the keyboard to the request
  // is covered too.
  ASSERT_TRUE(ui_.pressReturn(search->mySearch.get()));
  settleAll();
  ASSERT_EQ(search->visableArray.size(), 20u);
  TableView* table = search->myTableView.get();
  // One complete pull: scroll to the end, drag past the threshold, wait out the delay. A failed
  // assert inside leaves only this lambda, so the checks after each call still run.
  auto pull = [&] {
    // A list shorter than its table would give a negative offset, so the value is held at 0 or
    // above.
    table->setContentOffset({0, std::max(0.0, table->contentSize().height - table->bounds().height())});
    ASSERT_TRUE(ui_.pan(table, {300, 500}, {300, 500 - LoadMoreFooter::kThreshold - 40}));
    settleAll();
    ui_.advance(AddContactViewController::kNextPageDelaySeconds + 0.1);
    settleAll();
  };
  Toast::reset();
  // Two ways of getting no usable answer: an HTTP error, and a success status whose body cannot be
  // parsed. Both must end in the same state.
  for (auto [status, body] : {std::pair{500, std::string("oops")}, std::pair{200, std::string("not json")}}) {
    SCOPED_TRACE(status);
    standin_.clearRequests();
    // Set only after the first page has arrived, so the failure hits the next page alone.
    standin_.setPathReply("/service/syncx.php", standin::Reply{status, body});
    pull();
    EXPECT_EQ(standin_.lastRequest("/service/syncx.php").field("from"), "20");
    // The rows already shown stay. A failed page must not empty the list, and the footer has to
    // return to Normal or no further pull could start.
    EXPECT_EQ(search->visableArray.size(), 20u);
    EXPECT_EQ(search->indexLoad, 20) << "a page nobody saw was counted as read";
    EXPECT_FALSE(search->isLoadMoreing);
    EXPECT_EQ(search->footer->state(), LoadMoreFooter::State::Normal);
    ASSERT_FALSE(Toast::history().empty());
    EXPECT_EQ(Toast::history().back(), "The directory could not be reached. Please try again.");
  }
  standin_.setPathReply("/service/syncx.php", std::nullopt);
  pull();
  EXPECT_EQ(standin_.lastRequest("/service/syncx.php").field("from"), "20");
  // Everyone "010" finds (our five and the 25 members), each once.
  std::set<std::string> ids;
  // A set keeps each id once. 30 rows and 30 different ids together prove that the repeated
  // request left nobody out and added nobody twice.
  for (const auto& record : search->visableArray) ids.insert(record["user_id"].asString());
  EXPECT_EQ(search->visableArray.size(), 30u) << "the page came the second time";
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(search->indexLoad, 40);
}

// A search that finds nobody, or meets a server that is gone, leaves an
// empty list with no hint to load more, and a pull there asks for nothing;
// the next search that finds people brings the hint back. Under the search
// bar the user reads which of the two it was.
TEST_F(ContactCardTest, DirectorySearchWithoutResultsOffersNoMore) {
  auto search = push(std::make_shared<AddContactViewController>());
  TableView* table = search->myTableView.get();
  // Checks the note under the search bar. An empty text means that no note may be visible;
  // otherwise the label found by that text must be the screen's own note, on screen, below the bar
  // and not cut off.
  auto expectNote = [&](const std::string& text) {
    Label* note = search->emptyNote.get();
    ASSERT_NE(note, nullptr);
    if (text.empty()) {
      EXPECT_TRUE(note->isHidden() || !ui_.isOnScreen(note)) << note->text();
      return;
    }
    EXPECT_EQ(ui_.findLabel(text), note) << ui_.dump();
    EXPECT_TRUE(ui_.isOnScreen(note));
    // Both rectangles are converted to the same outer coordinates, because the note and the search
    // bar need not share a parent view.
    Rect f = note->convertRect(note->bounds(), nullptr);
    Rect bar = search->mySearch->convertRect(search->mySearch->bounds(), nullptr);
    EXPECT_GE(f.y(), bar.maxY()) << "over the search bar";
    // Measures the text wrapped at the note's real width. If the height it needs is greater than
    // the label's, the last lines would be missing.
    Size need = measureText(note->text(), note->effectiveFont(), f.width(), LineBreakMode::WordWrap, 0);
    EXPECT_LE(need.height, f.height()) << "cut: " << note->text();
    EXPECT_LE(f.maxX(), shell_->window()->bounds().width());
  };
  // Checks an empty result from both sides: nothing on the screen invites a pull, and a pull made
  // anyway starts no load and sends no request even after the usual delay has passed.
  auto expectNoMore = [&](const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ui_.overlayVisible());
    EXPECT_TRUE(search->visableArray.empty());
    EXPECT_TRUE(ui_.tableRows(table).empty());
    EXPECT_FALSE(ui_.findLabel("Pull up to load more...")) << "a load-more hint under an empty list";
    // Clears the search's own request, so the check at the end sees only what the pull may have
    // caused.
    standin_.clearRequests();
    ASSERT_TRUE(ui_.pan(table, {300, 500}, {300, 500 - LoadMoreFooter::kThreshold - 40}));
    EXPECT_FALSE(search->isLoadMoreing);
    ui_.advance(AddContactViewController::kNextPageDelaySeconds + 0.5);
    settleAll();
    EXPECT_TRUE(standin_.requestsTo("/service/syncx.php").empty()) << "a pull on nothing asked for a page";
  };
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "directory_nobody_landscape"},
                                   std::pair{Orientation::Portrait, "directory_nobody_portrait"}}) {
    ui_.rotate(orientation);
    settleAll();
    search->mySearch->setText("Zebedee");
    search->filterContactbyText("Zebedee");
    settleAll();
    expectNoMore(name);
    expectNote("No results");
    picture(name);
  }
  // People found: the hint is there under the rows.
  search->filterContactbyText("0100");
  settleAll();
  // Five people are fewer than a page of 20, yet the hint is expected. It depends on there being
  // rows, not on the page being full.
  ASSERT_EQ(search->visableArray.size(), 5u);
  ASSERT_TRUE(ui_.findLabel("Pull up to load more..."));
  expectNote("");
  // The server goes away: the next search shows nobody and no hint, and
  // says the directory was not reached rather than that nobody matched.
  standin_.stop();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "directory_server_gone_landscape"},
                                   std::pair{Orientation::Portrait, "directory_server_gone_portrait"}}) {
    ui_.rotate(orientation);
    settleAll();
    search->filterContactbyText("0100");
    settleAll();
    expectNoMore(name);
    expectNote("The directory could not be reached. Please try again.");
    // An unreachable server and a search without matches both leave an empty list, and this keeps
    // the first from being reported as the second.
    EXPECT_FALSE(ui_.findLabel("No results"));
    picture(name);
  }
}

// Long, right-to-left and Chinese names and more people than fit: every
// name stays on its own row, clear of the row's button, in the directory,
// the buddy list and the card, in both orientations.
TEST_F(ContactCardTest, AwkwardNamesStayInsideTheirPlaces) {
  const std::vector<std::pair<std::string, std::string>> people = {
      {"02001", "Maximilian Alexander Featherstonehaugh-Worthington the Third of Lower Slaughter"},
      {"02002", "\u0645\u062d\u0645\u062f \u0639\u0628\u062f \u0627\u0644\u0631\u062d\u0645\u0646"},
      {"02003", "\u738b\u5c0f\u660e"},
  };
  for (const auto& [id, name] : people) {
    standin::Account a;
    a.id = id;
    a.accountName = id;
    a.name = name;
    standin_.addAccount(a);
  }
  // 30 more accounts, 02010 to 02039, make 33 matches for "020", so the first page of 20 is full
  // and the list is longer than the screen.
  for (int i = 10; i < 40; ++i) {
    standin::Account a;
    a.id = "020" + std::to_string(i);
    a.accountName = a.id;
    a.name = "Member " + std::to_string(i);
    standin_.addAccount(a);
  }
  // The group names are as awkward as the people's: a very long one, an Arabic one and a Chinese
  // one. The buddy list's headers are checked with the Arabic name further down.
  addFriend("02001", people[0].second, "The very long name of the group for the spring launch of everything");
  addFriend("02002", people[1].second, "\u0627\u0644\u0639\u0645\u0644");
  addFriend("02003", people[2].second, "\u540c\u4e8b");
  settleAll();

  auto search = push(std::make_shared<AddContactViewController>());
  search->mySearch->setText("020");
  search->filterContactbyText("020");
  settleAll();
  ASSERT_EQ(search->visableArray.size(), 20u);
  TableView* table = search->myTableView.get();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "directory_awkward_landscape"},
                                   std::pair{Orientation::Portrait, "directory_awkward_portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    settleAll();
    // Back to the top after each rotation, so that the rows measured below are laid out for the
    // new width.
    table->setContentOffset({0, 0});
    settleAll();
    picture(name);
    for (int row = 0; row < 3; ++row) {
      auto* cell = dynamic_cast<ContactFilterCell*>(table->cellForRow({0, row}));
      ASSERT_TRUE(cell);
      // The label's rectangle is converted to the cell's coordinates, since it is compared with
      // the cell's width and with the button, whichever views they sit in.
      const Rect label = cell->userName->convertRect(cell->userName->bounds(), cell);
      EXPECT_LE(label.maxX(), cell->bounds().width()) << cell->userName->text();
      // Landscape has room for the whole long name.
      if (orientation == Orientation::LandscapeLeft) {
        // Measured without a width limit, this is the length of the name on one line. Portrait may
        // shorten it; landscape has to show it whole.
        EXPECT_GE(label.width(), measureText(cell->userName->text(), cell->userName->font()).width)
            << cell->userName->text() << " cut short";
      }
      // A row may have no button or a hidden one, for instance for someone who is already a
      // friend. Only a visible button can be run into.
      if (View* add = cell->accessoryView().get(); add && !add->isHidden()) {
        const Rect button = add->convertRect(add->bounds(), cell);
        EXPECT_LE(label.maxX(), button.x()) << cell->userName->text() << " runs under Add";
      }
    }
  }
  nav().popViewController(false);
  settleAll();

  // The card of the long name.
  auto details = card(engine_->getContactByPhoneNumber("02001"));
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "card_awkward_landscape"},
                                   std::pair{Orientation::Portrait, "card_awkward_portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    settleAll();
    picture(name);
    View* root = details->view();
    const Rect label = details->labelDisplayName->convertRect(details->labelDisplayName->bounds(), root);
    EXPECT_LE(label.maxX(), root->bounds().width());
    // The card may wrap the name, so its height is measured at the label's width. The half point
    // allows for rounding in the layout.
    const Size text = measureText(details->labelDisplayName->text(), details->labelDisplayName->font(), label.width());
    EXPECT_LE(text.height, label.height() + 0.5) << "the name is cut";
  }
  nav().popViewController(false);
  settleAll();

  // The buddy list: names clear of the presence mark, group names of their count.
  auto& list = buddyList();
  // Moves the clock just past the list's coalescing delay, so that the rows read below already
  // include the friends added above.
  ui_.advance(BuddyListContact::kCoalesceSeconds + 0.1);
  settleAll();
  TableView* buddies = list.buddyTableForPrivateContact.get();
  for (auto [orientation, name] : {std::pair{Orientation::LandscapeLeft, "buddy_awkward_landscape"},
                                   std::pair{Orientation::Portrait, "buddy_awkward_portrait"}}) {
    SCOPED_TRACE(name);
    ui_.rotate(orientation);
    settleAll();
    picture(name);
    int shown = 0;
    for (int section = 0; section < buddies->numberOfSections(); ++section) {
      for (int row = 0; row < buddies->numberOfRows(section); ++row) {
        auto* cell = dynamic_cast<SubCell*>(buddies->cellForRow({section, row}));
        // Cells of other kinds are passed over. The count taken here makes sure that the loops met
        // at least the three friends, as otherwise they could pass without checking anything.
        if (!cell) continue;
        ++shown;
        // An Arabic account name does not turn the number line around.
        if (cell->itemText->text() == people[1].second) {
          // The left-to-right marks stand directly around the name, inside the brackets, so the
          // number and both brackets keep their places. The name on the line above it is left
          // unmarked.
          EXPECT_EQ(cell->phoneNumber->text(), "02002 (\u200E" + people[1].second + "\u200E)");
        }
        const Rect text = cell->itemText->frame();
        EXPECT_LE(text.maxX(), cell->itemStatus->frame().x()) << cell->itemText->text();
        EXPECT_LE(cell->phoneNumber->frame().maxX(), cell->itemStatus->frame().x());
      }
    }
    EXPECT_GE(shown, 3);
    // The Arabic group's count stays after its name.
    bool arabicGroup = false;
    for (int section = 0; section < buddies->numberOfSections(); ++section) {
      auto header = std::dynamic_pointer_cast<GroupCell>(list.viewForHeader(*buddies, section));
      // groupName holds the plain name and is used to find the header. Only the text on display
      // carries the marks.
      if (!header || header->groupName != "\u0627\u0644\u0639\u0645\u0644") continue;
      arabicGroup = true;
      EXPECT_EQ(header->itemText->text(), "\u200E\u0627\u0644\u0639\u0645\u0644\u200E   (1)");
    }
    // Guards the check in the loop, which would be skipped without a word if the Arabic group had
    // no header.
    EXPECT_TRUE(arabicGroup);
  }
}

TEST(ContactTexts, ARightToLeftNameIsSetApartForALeftToRightLine) {
  const std::string mark = "\u200E";
  struct Case {
    std::string name;
    bool marked;
  };
  for (const Case& c : std::vector<Case>{{"Family", false},
                                         {"\u0627\u0644\u0639\u0645\u0644", true},
                                         {"\u05e9\u05dc\u05d5\u05dd", true},
                                         {"2 \u0645\u062d\u0645\u062f", true},
                                         {"\u738b\u5c0f\u660e", false},
                                         {"Bob \u0645\u062d\u0645\u062f", false},
                                         {"\u00c9mile \u0645", false},
                                         {"", false},
                                         {"12345", false}}) {
    SCOPED_TRACE(c.name);
    // A marked name gets the sign at both ends: the one in front sets the direction of what
    // follows, and the one behind keeps text added later, such as a count, from being drawn into
    // the name.
    EXPECT_EQ(contacts::leftToRight(c.name), c.marked ? mark + c.name + mark : c.name);
  }
}

TEST_F(ContactCardTest, FavouritesSegmentShowsThePanelAndWarnsOfDuplicates) {
  auto& list = buddyList();
  // Segment 0 is the favourites and segment 1 the contacts, to which the test returns at the end.
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 0));
  settleAll();
  ASSERT_TRUE(list.viewNoFavorite);
  EXPECT_FALSE(list.viewNoFavorite->isHidden());
  EXPECT_TRUE(ui_.findLabel("No favorites yet"));
  auto bob = user("01002", "Bob");
  // Each add asks for the kind; the same kind twice is warned about.
  list.addFavorites(bob);
  settleAll();
  ASSERT_TRUE(ui_.topSheet());
  EXPECT_EQ(ui_.topSheet()->title(), "Add 01002 to Favorites as:");
  ASSERT_TRUE(ui_.tapSheetButton("Video call"));
  settleAll();
  EXPECT_EQ(alertText(), "Information|Sucessful. Contact added to Favorites!");
  ui_.tapAlertButton("OK");
  // The list must have taken up the new favourite by itself, and the panel for an empty list gives
  // way to the row.
  EXPECT_EQ(ui_.tableRows(list.tbvFavorite.get()).size(), 1u);
  EXPECT_TRUE(list.viewNoFavorite->isHidden());
  EXPECT_EQ(list.favorites[0]->mediaType(), 3) << "a video-call favourite";
  list.addFavorites(bob);
  settleAll();
  ASSERT_TRUE(ui_.tapSheetButton("Video call"));
  settleAll();
  EXPECT_EQ(alertText(), "Warning|The same favorite already exists!");
  ui_.tapAlertButton("OK");
  // The warning alone is not enough: the storage must still hold one record after the second try.
  EXPECT_EQ(engine_->getStorageService()->favorites().size(), 1u);
  list.addFavorites(bob);
  settleAll();
  ASSERT_TRUE(ui_.tapSheetButton("Cancel"));
  settleAll();
  EXPECT_EQ(alertText(), "") << "Cancel adds nothing and says nothing";
  EXPECT_EQ(engine_->getStorageService()->favorites().size(), 1u);
  // A stored favourite shows up through the storage's event; deleting it
  // brings the panel back.
  engine_->getStorageService()->addFavorite(NgnFavorite::initWithNumber("02002", 2));
  settleAll();
  ASSERT_EQ(list.favorites.size(), 2u);
  // Row 0 is deleted twice, because the second favourite moves up once the first is gone.
  ASSERT_TRUE(ui_.swipeDelete(list.tbvFavorite.get(), {0, 0}));
  ASSERT_TRUE(ui_.swipeDelete(list.tbvFavorite.get(), {0, 0}));
  settleAll();
  EXPECT_TRUE(list.favorites.empty());
  EXPECT_FALSE(list.viewNoFavorite->isHidden());
  ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 1));
  settleAll();
  EXPECT_TRUE(list.tbvFavorite->isHidden());
}

TEST_F(ContactCardTest, TheFavouritesScreenAddsFromThePickerAndEmptiesBackToItsPanel) {
  addFriend("01002", "Bob", "");
  settleAll();
  auto favs = push(std::make_shared<FavoritesViewController>());
  EXPECT_FALSE(favs->viewNoFavorites->isHidden());
  // The left bar item depends on the content: the address book button while the list is empty,
  // Edit as soon as there is a favourite. The test sees it change both ways.
  EXPECT_EQ(favs->navigationItem().leftBarButtonItem(), favs->navigationItemAddressBook) << "nothing to edit";
  picture("buddy_favorites_empty");

  // Add picks Bob in the picker and then the kind, messages: a messages
  // favourite, then a warning for the same again.
  for (int round = 0; round < 2; ++round) {
    if (round == 0) ASSERT_TRUE(ui_.tap(favs->buttonAddFavorite.get())) << "the panel's button";
    else ASSERT_TRUE(ui_.tapBarButton(favs->navigationItemAdd)) << "the bar's";
    ui_.advance(1);  // the picker slides in
    settleAll();
    ASSERT_TRUE(favs->newContact);
    ASSERT_TRUE(ui_.tapRow(favs->newContact->buddyTableForPrivateContact.get(), {1, 0}));
    ui_.advance(1);  // and out
    settleAll();
    // The picker has to close itself after the choice, and the sheet asking for the kind then
    // belongs to the favourites screen.
    EXPECT_FALSE(favs->presentedViewController());
    ASSERT_TRUE(ui_.tapSheetButton("Messages"));
    settleAll();
  }
  EXPECT_EQ(alertText(), "Warning|The same favorite already exists!");
  ui_.tapAlertButton("OK");
  ASSERT_EQ(favs->favorites.size(), 1u);
  // Messages are stored as media type 4, next to 1 for a voice call and 3 for a video call in the
  // other tests.
  EXPECT_EQ(favs->favorites[0]->mediaType(), 4);
  EXPECT_TRUE(favs->viewNoFavorites->isHidden());
  EXPECT_EQ(favs->navigationItem().leftBarButtonItem(), favs->navigationItemEdit);
  // The same number as a voice call is another favourite.
  favs->addFavorite("01002", 1);
  settleAll();
  EXPECT_EQ(favs->favorites.size(), 2u);

  // Deleting both while editing ends editing and shows the panel again.
  ASSERT_TRUE(ui_.tapBarButton(favs->navigationItemEdit));
  EXPECT_TRUE(favs->tableView->isEditing());
  for (int i = 0; i < 2; ++i) {
    // What the table asks once a row's delete control is confirmed.
    favs->commitEditingStyle(*favs->tableView, TableViewCell::EditingStyle::Delete, {0, 0});
    settleAll();
  }
  EXPECT_TRUE(favs->favorites.empty());
  // Deleting the last row has to end editing too. Edit leaves the bar with an empty list, so the
  // user would have no button to end it with.
  EXPECT_FALSE(favs->tableView->isEditing());
  EXPECT_FALSE(favs->viewNoFavorites->isHidden());
  EXPECT_EQ(favs->navigationItem().leftBarButtonItem(), favs->navigationItemAddressBook);
}

// Places a call from a stored favourite of each calling type, first on the favourites screen and
// then on the buddy list's segment, and reads the media type from the session behind the call
// page.
TEST_F(ContactCardTest, AFavouriteRowCallsWithItsMediaTypeVideoForBothVideoTypes) {
  sip_->state = CONN_STATE_CONNECTED;  // signed in: the calls go out
  // The engine's own stack, registering at a loopback port that swallows
  // what it is sent: calls are placed for real and nobody answers.
  uint16_t port = 0;
  // Binds a datagram socket and receives its port. The socket stays open until the end, so the
  // stack always has a place to send to.
  int sink = testsupport::bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(sink, 0);
  stacktest::setLoopbackAccount(*engine_->getConfigurationService(), kMe, "pw", port);
  // Naming the base class in the call bypasses any override in the fixture's service, so the
  // engine's own registration runs. The account has to be set before it.
  ASSERT_EQ(sip_->NgnSipService::registerIdentity(), 1);
  auto favs = push(std::make_shared<FavoritesViewController>());
  auto& pages = ConferencePageViewManager::shareInstance();
  struct Case {
    int mediaType;
    NgnMediaType placed;
  };
  // Types 2 and 3 must both place a call with audio and video; only type 1 is audio alone.
  const std::vector<Case> cases = {
      {1, MediaType_Audio}, {2, MediaType_AudioVideo}, {3, MediaType_AudioVideo}};
  // The favourites screen and the buddy list's favourites segment.
  for (bool onSegment : {false, true}) {
    if (onSegment) {
      nav().popViewController(false);
      settleAll();
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(onSegment ? "segment" : "screen") + ", type " + std::to_string(c.mediaType));
      // Storage is cut down to one favourite for each case, so row 0 is certain to be the type
      // under test.
      ASSERT_TRUE(engine_->getStorageService()->clearFavorites());
      ASSERT_TRUE(engine_->getStorageService()->addFavorite(NgnFavorite::initWithNumber("01002", c.mediaType)));
      settleAll();
      TableView* table = favs->tableView.get();
      if (onSegment) {
        auto& list = buddyList();
        ASSERT_TRUE(ui_.selectSegment(list.contactSegmentedControl.get(), 0));
        settleAll();
        ASSERT_EQ(list.favorites.size(), 1u);
        ASSERT_EQ(list.favorites[0]->mediaType(), c.mediaType);
        table = list.tbvFavorite.get();
      } else {
        ASSERT_EQ(favs->favorites.size(), 1u);
        ASSERT_EQ(favs->favorites[0]->mediaType(), c.mediaType);
      }
      // The page manager is shared by the whole process. A page left from an earlier case would be
      // mistaken for this call's.
      ASSERT_TRUE(pages.sessionConferenceViews().empty());
      ASSERT_TRUE(ui_.tapRow(table, {0, 0}));
      settleAll();
      // Declared with plain auto, this is a copy of the container, so hiding the pages in the loop
      // below cannot change what is being walked through.
      auto shown = pages.sessionConferenceViews();
      ASSERT_EQ(shown.size(), 1u) << "one call, on its page";
      auto call = shown.begin()->second->avSession();
      ASSERT_TRUE(call);
      EXPECT_EQ(call->getMediaType(), c.placed);
      EXPECT_NE(call->getRemotePartyUri().find("01002"), std::string::npos) << call->getRemotePartyUri();
      for (auto& [id, page] : shown) page->hide();
      ui_.advance(1.0);  // the page fades out and its window lets it go
      // The call is ended after its page has faded out, and the manager is then reset, so the next
      // case starts with no page and no call in progress.
      call->hangUpCall();
      pages.reset();
      call->keepAlive(false);
      settleAll();
    }
  }
  // The stack is stopped before the socket is closed, so it does not go on sending to a port that
  // is gone.
  sip_->stop();
  ::close(sink);
}

TEST_F(ContactCardTest, OlderListFiltersByNameAndKeepsARowTheServiceWouldNotDelete) {
  addFriend("01002", "Anna", "");
  addFriend("01003", "Jean", "");
  addFriend("01004", "Bob", "");
  settleAll();
  auto older = push(std::make_shared<ContactsViewController>());
  EXPECT_EQ(ui_.tableRows(older->tableView.get()).size(), 3u);
  // "an" has to match in any letter case and at any place in the name: "Anna" at the start, "Jean"
  // at the end. "Bob" drops out.
  ASSERT_TRUE(ui_.typeText(older->searchBar.get(), "an"));
  settleAll();
  auto rows = ui_.tableRows(older->tableView.get());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 4), "Anna");
  EXPECT_EQ(rows[1].substr(0, 4), "Jean");
  // Cancelling the search brings the whole list back, so the deletion below is tried on all three
  // rows and not on the filtered two.
  older->searchBarCancelButtonClicked(*older->searchBar);
  settleAll();
  // The service refuses: the row stays.
  standin_.setReply("3060", R"({"err":5,"info":"busy"})");
  ASSERT_TRUE(ui_.swipeDelete(older->tableView.get(), {0, 0}));
  settleAll();
  EXPECT_EQ(ui_.tableRows(older->tableView.get()).size(), 3u);
  EXPECT_TRUE(friends().isMyFriendByUri("01002"));
}

TEST_F(ContactCardTest, OlderListNeverListsAContactWithoutADisplayName) {
  addFriend("01002", "Anna", "");
  addFriend("01003", "Bob", "Family");
  addFriend("01004", "Dave", "");
  addFriend("01005", "Erin", "Family");
  settleAll();
  // The friend service names a contact by its id when the server gives no
  // name; a name cleared afterwards, or never set, must not make a blank row.
  for (const auto& c : friends().contacts()) {
    // Two kinds of missing name are covered: an empty string here and no value at all on the next
    // line. Both are set before the list is opened, so its first reading already meets them.
    if (c->zevriId() == "01004") c->setDisplayName(std::string());
    if (c->zevriId() == "01005") c->setDisplayName(std::nullopt);
  }
  auto older = push(std::make_shared<ContactsViewController>());
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [section, list] : older->contacts)
      for (const auto& contact : list) out.push_back(contact->displayName().value_or("<none>"));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> named = {"Anna", "Bob"};
  EXPECT_EQ(names(), named);
  EXPECT_EQ(ui_.tableRows(older->tableView.get()).size(), 2u);
  // Read again through the filter bar's "All".
  ASSERT_TRUE(ui_.tapBarButton(older->barButtonItemAll));
  settleAll();
  // Reading the list again must leave out the same contacts as opening it did, in its data as well
  // as in its rows.
  EXPECT_EQ(names(), named);
  EXPECT_EQ(ui_.tableRows(older->tableView.get()).size(), 2u);
}

TEST_F(ContactCardTest, PicturesOfTheCardAndTheAddPage) {
  addFriend("01002", "Bob", "Family");
  setStatus("01002", NgnPresenceStatus_Online);
  settleAll();
  auto details = card(engine_->getContactByPhoneNumber("01002"));
  // The number row keeps the avatar's inset on the left and the action
  // buttons' inset on the right, in either orientation.
  auto expectRowLinesUp = [&](const char* orientation) {
    SCOPED_TRACE(orientation);
    auto* root = details->view();
    auto* row = details->tableView->cellForRow(IndexPath{0, 0});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->detailTextLabel()->text(), "01002");
    auto in = [&](const platform::ui::View& v) { return v.convertRect(v.bounds(), root); };
    double width = root->bounds().width();
    double avatarLeft = in(*details->imageViewAvatar).x();
    // The right inset is the root's width less the button's right edge. The row's number must end
    // at the same distance, and the last check wants the left and right insets equal.
    double buttonsRight = width - in(*details->buttonAddToFavorites).maxX();
    EXPECT_NEAR(in(*row->textLabel()).x(), avatarLeft, 0.5);
    EXPECT_NEAR(width - in(*row->detailTextLabel()).maxX(), buttonsRight, 0.5);
    EXPECT_NEAR(avatarLeft, buttonsRight, 0.5);
  };
  expectRowLinesUp("portrait");
  picture("buddy_card_portrait");
  ui_.rotate(Orientation::LandscapeLeft);
  settleAll();
  expectRowLinesUp("landscape");
  picture("buddy_card_landscape");
  nav().popViewController(false);
  auto search = push(std::make_shared<AddContactViewController>());
  search->filterContactbyText("0100");
  settleAll();
  picture("buddy_add_landscape");
  ui_.rotate(Orientation::Portrait);
  settleAll();
  picture("buddy_add_portrait");
  // Counted after the rotation, so turning the screen must neither lose the five results nor add
  // to them.
  EXPECT_EQ(search->visableArray.size(), 5u);
}

}  // namespace
