// Rooms on the chat screen (joined room, title, push-to-talk bar, connection
// bar, leaving, adding people), the conversation's information screen and
// the scheduled-message manager, with the chat service's stanzas recorded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/chat/GroupChatSetting.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "messaging/NgnFriendService.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/ReadyMade.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"

using namespace platform::ui;

namespace {

constexpr char kMe[] = "0911";
// The part before the @, "4711", is the room's number; it names push-to-talk calls and heads the
// last section of the information screen.
constexpr char kRoom[] = "4711@conference.sip";
constexpr char kOtherRoom[] = "5000@conference.sip";

// No server is involved: rooms are built locally, occupants are fed in as presence stanzas, and
// what the service would send is read back through stanzas().
class GroupRoomTest : public chattest::ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, kMe);
    engine_->setMyContact(NgnContact::initWithZEVRIUser(std::string(kMe), std::string("me"), std::string("Me"),
                                                        std::nullopt, std::nullopt));
    service_ = shell_->xmppService();
  }

  // A room the chat service reports joined, with these occupants' nicknames.
  XMPPRoomPtr joinedRoom(const std::string& address, const std::vector<std::string>& occupants) {
    // The room is only built and tied to the service's stream here. The chat screen learns of it
    // through announceJoin, which has to come after the chat is opened.
    auto room = std::make_shared<XMPPRoom>(*XMPPJID::parse(address));
    room->activate(service_->xmppStream());
    for (const auto& nick : occupants) occupy(room, nick);
    return room;
  }
  void occupy(const XMPPRoomPtr& room, const std::string& nick, bool leaves = false) {
    auto presence = XMPPElement::parse("<presence from='" + room->roomId() + "/" + nick + "'" +
                                       (leaves ? " type='unavailable'" : "") +
                                       "><x xmlns='http://jabber.org/protocol/muc#user'/></presence>");
    // Handed straight to the room's handler, so the occupants have changed by the time this
    // returns.
    room->xmppModuleDidReceivePresence(*service_->xmppStream(), presence);
  }
  void announceJoin(const XMPPRoomPtr& room) {
    // Posted with the service as sender and the room as object, standing in for the report of a
    // finished join; settle then lets the screen react.
    platform::NotificationCenter::defaultCenter().post(xmppnotif::kRoomDidJoin, service_.get(), room);
    ui_.settle();
  }
  // The settings page of the open chat.
  GroupChatSetting& settings(ChatViewController& chat) {
    // The page is read only after settling, when the screen has been put up.
    chat.chatSetting();
    ui_.settle();
    return *chat.chatSettingView();
  }
  // The ids of a room's stored participant text, in order.
  std::vector<std::string> participantIds(const std::string& room) {
    std::vector<std::string> ids;
    std::string text = service_->getParticipantsName(room);
    // Entries are "id,name" joined by semicolons: "0911,Me;0922,Bob" gives 0911 and 0922. Empty
    // text gives no ids, and a semicolon at the very end adds no empty one.
    for (size_t start = 0; start < text.size();) {
      size_t semi = text.find(';', start);
      std::string piece = text.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      // Without a comma, find returns npos and the whole piece counts as the id.
      ids.push_back(piece.substr(0, piece.find(',')));
      start = semi == std::string::npos ? text.size() : semi + 1;
    }
    return ids;
  }
  // A kick is recognised by its "outcast" affiliation in an admin query. The item element is
  // returned, since it carries the address of the user concerned.
  std::vector<XMPPElementPtr> outcastRequests() {
    std::vector<XMPPElementPtr> out;
    for (const auto& s : stanzas()) {
      auto q = s->elementForName("query", "http://jabber.org/protocol/muc#admin");
      auto item = q ? q->elementForName("item") : nullptr;
      if (item && item->attributeString("affiliation") == "outcast") out.push_back(item);
    }
    return out;
  }

  std::shared_ptr<XMPPService> service_;
};

// ---- The room on the chat screen ---------------------------------------------------

TEST_F(GroupRoomTest, AJoinForThePartyFillsTheRoomAndTitlesItAJoinForAnotherDoesNot) {
  // Stored before the chat opens, so the title can already count four people while no room object
  // exists.
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol;0944,Dave");
  auto& chat = open(kRoom);
  ASSERT_EQ(chat.mChatRoom(), nullptr);
  EXPECT_EQ(chat.navigationItem().title(), "Group chat (4)");

  announceJoin(joinedRoom(kOtherRoom, {"0911", "0922"}));
  EXPECT_EQ(chat.mChatRoom(), nullptr) << "another room changes nothing";

  // Saved before the join is announced, since the title is expected to pick it up then: "Group
  // chat (4)" becomes "Launch (4)".
  service_->saveRoomSubject(kRoom, "Launch");
  auto room = joinedRoom(kRoom, {"0911", "0922", "0933", "0944"});
  announceJoin(room);
  EXPECT_EQ(chat.mChatRoom(), room);
  EXPECT_EQ(chat.navigationItem().title(), "Launch (4)");
}

TEST_F(GroupRoomTest, TheConnectionStateShowsAndHidesTheConnectingBar) {
  // An occupant with the nickname "pushtt" stands for a running push-to-talk session, not a
  // person; that is what makes the bar show.
  auto room = joinedRoom(kRoom, {"0911", "pushtt"});
  auto& chat = open(kRoom);
  announceJoin(room);
  chat.showPTTTitle();
  // The bar has to be visible first, or finding it hidden while connecting would prove nothing.
  ASSERT_FALSE(chat.pttBar->isHidden()) << "the room has a push-to-talk session";
  auto post = [&](const char* state) {
    platform::NotificationCenter::defaultCenter().post(xmppnotif::kGroupChatDisconnect, service_.get(),
                                                       std::make_shared<XMPPTextObject>(state));
    ui_.settle();
  };
  post(xmppnotif::kConnecting);
  EXPECT_FALSE(chat.connectingView->isHidden());
  EXPECT_TRUE(chat.pttBar->isHidden());
  EXPECT_GE(chat.connectingView->frame().y(), 0);
  post(xmppnotif::kConnected);
  EXPECT_TRUE(chat.connectingView->isHidden());
  // Hiding also parks the bar above the top edge, at -50, so both the flag and the position are
  // checked.
  EXPECT_EQ(chat.connectingView->frame().y(), -50);
}

TEST_F(GroupRoomTest, ThePushToTalkBarFollowsTheRoomsFlagFromAnyThread) {
  auto room = joinedRoom(kRoom, {"0911", "pushtt"});
  auto& chat = open(kRoom);
  announceJoin(room);
  // Starts from a hidden bar, so that its return below can only come from the flag set on the
  // other thread.
  service_->setRoomPTTFlag(kRoom, false);
  ui_.settle();
  EXPECT_TRUE(chat.pttBar->isHidden());
  // The chat service's presence handling runs off the main thread.
  std::thread([&] { service_->setRoomPTTFlag(kRoom, true); }).join();
  ui_.settle();
  EXPECT_FALSE(chat.pttBar->isHidden());
  EXPECT_EQ(chat.pttBar->titleForState(ControlState::Normal), "Tap to join Push To Talk");
  // Sets the flag to false, the value that would hide the bar if the room were not compared.
  std::thread([&] { service_->setRoomPTTFlag(kOtherRoom, false); }).join();
  ui_.settle();
  EXPECT_FALSE(chat.pttBar->isHidden()) << "another room's flag is not ours";
}

// While the push-to-talk bar shows, the list starts below it (the first day
// separator stays readable) in both orientations; without it, at the top.
TEST_F(GroupRoomTest, TheListStartsBelowThePushToTalkBarWhileItShows) {
  // Gives the list a message, and with it a day separator at the top that the bar could cover.
  addMessage(kRoom, "Morning all", 60);
  auto room = joinedRoom(kRoom, {"0911", "pushtt"});
  auto& chat = open(kRoom);
  announceJoin(room);
  // Each pass shows the bar and hides it again, so the second orientation also starts without it.
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(int(o));
    ui_.rotate(o);
    service_->setRoomPTTFlag(kRoom, true);
    ui_.settle();
    ASSERT_FALSE(chat.pttBar->isHidden());
    // The frames below can be compared only if both views lie in the same parent.
    ASSERT_EQ(chat.pttBar->superview(), chat.tableView->superview());
    EXPECT_GE(chat.tableView->frame().y(), chat.pttBar->frame().maxY());
    EXPECT_LE(chat.tableView->frame().maxY(), chat.viewFooter->frame().y());
    service_->setRoomPTTFlag(kRoom, false);
    ui_.settle();
    ASSERT_TRUE(chat.pttBar->isHidden());
    EXPECT_EQ(chat.tableView->frame().y(), 0);
  }
}

TEST_F(GroupRoomTest, DuringAPushToTalkCallInRoomAAnotherRoomsBarRefusesAndLeavingAIsRefused) {
  auto room = joinedRoom(kRoom, {"0911", "pushtt"});
  // The call is in room 5000 while the chat on screen is 4711, so the bar here belongs to a room
  // without the call.
  startPushToTalkCall("5000");
  auto& chat = open(kRoom);
  announceJoin(room);
  chat.showPTTTitle();
  ASSERT_TRUE(ui_.tap(chat.pttBar));
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "You are in push to talk call");
  EXPECT_EQ(ui_.topAlert()->message(), "please exit push to talk before make new call");
  // The tag is how the chat tells this alert from its others, so it is checked along with the
  // text.
  EXPECT_EQ(ui_.topAlert()->tag(), ChatViewController::kPTTAlertTag);
  ui_.tapAlertButton("OK");
  leave();

  // Now the call is in the very room on screen, which is the case where leaving has to be refused.
  startPushToTalkCall("4711");
  auto& again = open(kRoom);
  // Opening the chat again needs the join announced again before it holds the room.
  announceJoin(room);
  again.leaveGroup(*again.pttBar);
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->message(), "please exit push to talk before leaving the room");
  ui_.tapAlertButton("OK");
  // The list and the chat, so nothing was popped.
  EXPECT_EQ(ui_.navigationStack(list().navigationController()).size(), 2u) << "still in the room";
}

TEST_F(GroupRoomTest, LeavingTheRoomReturnsToTheListAndDropsItsMessages) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob");
  auto room = joinedRoom(kRoom, {"0911", "0922"});
  addMessage(kRoom, "hello");
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  // The button is looked for on the screen, so the page has to be in a window before the taps
  // below mean anything.
  ASSERT_TRUE(page.isViewLoaded() && page.view()->window());
  // From here on, recorded stanzas can only come from the two attempts to leave.
  clearSent();
  // Asked first: Cancel keeps the room and its messages.
  ASSERT_TRUE(ui_.tapButton("Delete and Leave"));
  ASSERT_NE(ui_.topAlert(), nullptr);
  ASSERT_TRUE(ui_.tapAlertButton("Cancel"));
  EXPECT_FALSE(history_->partyEvents(kRoom).empty());
  EXPECT_TRUE(stanzas().empty()) << "nothing sent";
  ASSERT_TRUE(ui_.tapButton("Delete and Leave"));
  ASSERT_TRUE(ui_.tapAlertButton("Leave"));
  // Leaving is not sent at once; the clock is moved past the service's delay so that the stanza is
  // there to be found.
  ui_.advance(2.5);  // the chat service tells the server after asking for the owner
  EXPECT_EQ(ui_.navigationStack(list().navigationController()).size(), 1u);
  EXPECT_TRUE(history_->partyEvents(kRoom).empty());
  bool unavailable = false;
  // An unavailable presence is how a client leaves a room in XMPP; other stanzas may be sent as
  // well, so one match is enough.
  for (auto& s : stanzas()) unavailable |= s->attributeString("type") == "unavailable";
  EXPECT_TRUE(unavailable) << "the room was left";
}

TEST_F(GroupRoomTest, PickingPeopleInAOneToOneChatMakesARoomWithThePartyFirstAndOnce) {
  auto& chat = open("0977");
  chat.addMoreParticipants();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].multiSelect);
  EXPECT_TRUE(requests_[0].addGroupParticipant);
  // The picked list includes 0977, who is already the chat's party, to provoke a duplicate.
  client_->shouldContinueWithMultiContact(ids({"0988", "0977", "0999"}));
  ui_.settle();
  // Read from the shell again, because the open chat is now the new room's and no longer the one
  // opened above.
  const std::string room = shell_->chatViewController()->remoteParty();
  ASSERT_TRUE(XMPPService::isMUCChat(room)) << room;
  // We come first, then the party, then those picked in their order: 0988, 0977, 0999 adds only
  // 0988 and 0999.
  EXPECT_EQ(participantIds(room), (std::vector<std::string>{"0911", "0977", "0988", "0999"}));
}

// ---- The information screen --------------------------------------------------------

TEST_F(GroupRoomTest, ParticipantsComeFromTheOccupantsThenTheStoredText) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob");
  // The two sources differ on purpose: 0922 is only in the stored text, 0933 only among the
  // occupants, and "pushtt" is no person.
  auto room = joinedRoom(kRoom, {"0911", "pushtt", "0933"});
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  auto rows = ui_.tableRows(page.tblGroup(), 1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Me | 0911");
  // Bob is no contact here, so the number stands in for the name, although the stored text has
  // one. The occupant 0933 is not expected among the rows.
  EXPECT_EQ(rows[1], "0922 | 0922");
  EXPECT_EQ(rows[2], "Add More Participants");
  // Counts the two people and not the row for adding more.
  EXPECT_EQ(page.titleForHeader(*page.tblGroup(), 1), "Group Participants (2)");
  EXPECT_EQ(page.titleForHeader(*page.tblGroup(), 3), "4711\n");
  EXPECT_EQ(page.title(), "Group Information");
}

TEST_F(GroupRoomTest, TheRoomIdIsASmallGreyNoteAndTheParticipantsKeepTheirHeading) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob");
  auto room = joinedRoom(kRoom, {"0911", "0922"});
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  // Shown twice: the second time the headers come from the reuse queue.
  for (int pass = 0; pass < 2; ++pass) {
    page.disPlayParticipant();
    ui_.settle();
    // Header views are made during layout, so they can be asked for only after this.
    page.tblGroup()->layoutIfNeeded();
    // The cast gives null both for a missing header and for one of another type; the assertions
    // below stop before either is used.
    auto* id = dynamic_cast<TableViewHeaderFooterView*>(page.tblGroup()->headerViewForSection(3));
    auto* people = dynamic_cast<TableViewHeaderFooterView*>(page.tblGroup()->headerViewForSection(1));
    ASSERT_NE(id, nullptr) << pass;
    ASSERT_NE(people, nullptr) << pass;
    EXPECT_EQ(id->textLabel()->text(), "4711\n");
    EXPECT_LT(id->textLabel()->font().size, people->textLabel()->font().size) << "the id is no heading";
    // A reused header may come from the other section with its font still set, so both styles have
    // to be applied every time, the plain one too.
    EXPECT_FALSE(id->textLabel()->font().bold) << pass;
    EXPECT_TRUE(people->textLabel()->font().bold) << pass;
  }
}

TEST_F(GroupRoomTest, TheAdministratorKicksByUserIdEvenAfterTheRowsMoved) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol");
  // Storing our own id as the room's administrator gives us the role without a server to grant it.
  service_->saveRoomAdmin(kRoom, kMe);
  // Only the flag is set, with no connection behind it, and it is put back at the end of the test.
  service_->setConnected(true);
  auto room = joinedRoom(kRoom, {"0911", "0922", "0933"});
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  auto rows = ui_.tableRows(page.tblGroup(), 1);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Me (Group admin) | 0911");

  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {1, 0}));
  EXPECT_EQ(ui_.topSheet(), nullptr) << "no user manager on the own row";
  // The own row may have opened a contact card; this goes back to three screens: list, chat and
  // information page.
  while (ui_.navigationStack(list().navigationController()).size() > 3) {
    list().navigationController()->popViewController(false);
    ui_.settle();
  }

  // Carol's row at this moment: 0911, 0922 and 0933 are rows 0, 1 and 2.
  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {1, 2}));
  ASSERT_NE(ui_.topSheet(), nullptr);
  EXPECT_EQ(ui_.topSheet()->title(), "User manager");
  // Bob leaves while the sheet is up: Carol moves to his row.
  occupy(room, "0922", /*leaves=*/true);
  page.disPlayParticipant();
  clearSent();
  ASSERT_TRUE(ui_.tapSheetButton("Kick user"));
  auto kicks = outcastRequests();
  ASSERT_EQ(kicks.size(), 1u);
  // The sheet has to remember the person and not the row number, since the rows shifted between
  // opening it and tapping the button.
  EXPECT_EQ(kicks[0]->attributeString("jid"), "0933@sip") << "the user chosen, not the row's new occupant";
  service_->setConnected(false);
}

TEST_F(GroupRoomTest, AParticipantWhoIsNotAdministratorOpensContactCardsOnly) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob");
  // Bob is stored as administrator, so the mark belongs on his row and our role is an ordinary
  // one.
  service_->saveRoomAdmin(kRoom, "0922");
  auto room = joinedRoom(kRoom, {"0911", "0922"});
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  EXPECT_FALSE(page.isChairman());
  EXPECT_EQ(ui_.tableRows(page.tblGroup(), 1)[1], "0922 (Group admin) | 0922");
  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {1, 1}));
  EXPECT_EQ(ui_.topSheet(), nullptr);
  EXPECT_EQ(std::string(ui_.topScreen()->className()), "ContactDetailsController");
}

TEST_F(GroupRoomTest, AnEmptySubjectShowsNotSetAndAnEmptyChangeSendsNothing) {
  service_->setParticipantsName(kRoom, "0911,Me;0922,Bob");
  auto room = joinedRoom(kRoom, {"0911", "0922"});
  auto& chat = open(kRoom);
  announceJoin(room);
  auto& page = settings(chat);
  EXPECT_EQ(ui_.tableRows(page.tblGroup(), 0), std::vector<std::string>{"Group name: Not set"});
  // Counts stanzas with a subject element, whatever else was recorded.
  auto subjects = [&] {
    int n = 0;
    for (auto& s : stanzas()) n += s->elementForName("subject") != nullptr;
    return n;
  };
  clearSent();
  // Both texts take the same path through the alert, so the count of one below can only come from
  // "Launch".
  for (const std::string text : {"", "Launch"}) {
    ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {0, 0}));
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Change Subject");
    ui_.typeText(ui_.topAlert()->textFieldAtIndex(0), text);
    ui_.tapAlertButton("Change");
  }
  EXPECT_EQ(subjects(), 1) << "only the non-empty change went out";
  // The room takes the new subject itself, since no server is there to send it back.
  EXPECT_EQ(room->roomSubject(), "Launch");
  // The row keeps saying what it holds.
  page.disPlayParticipant();
  ui_.settle();
  EXPECT_EQ(ui_.tableRows(page.tblGroup(), 0), std::vector<std::string>{"Group name: Launch"});
}

TEST_F(GroupRoomTest, AddingPeopleFromTheOneToOneInformationScreenMakesARoomAndClosesIt) {
  // A plain number and not a room address, so the page has its one-to-one form: another title, and
  // the person and the add row together in section 0.
  auto& chat = open("0977");
  auto& page = settings(chat);
  EXPECT_EQ(page.title(), "Information");
  auto rows = ui_.tableRows(page.tblGroup());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "0977 | 0977");
  EXPECT_EQ(rows[1], "Add More Participants");
  ASSERT_TRUE(ui_.tapRow(page.tblGroup(), {0, 1}));
  ASSERT_EQ(requests_.size(), 1u);
  ASSERT_EQ(requests_[0].listInvited.size(), 1u) << "those in the chat are not offered";
  // Names the party again although the picker was told to leave them out; the new room must still
  // list 0977 once.
  client_->shouldContinueWithMultiContact(ids({"0977", "0988"}));
  ui_.settle();
  const std::string room = shell_->chatViewController()->remoteParty();
  EXPECT_EQ(participantIds(room), (std::vector<std::string>{"0911", "0977", "0988"}));
  // Closing may unload the view or only take it off the window, and either counts.
  EXPECT_FALSE(page.isViewLoaded() && page.view()->window()) << "the information screen closed itself";
  EXPECT_EQ(ui_.navigationStack(list().navigationController()).size(), 2u) << "the list and the new room's chat";
}

// ---- Scheduled messages ------------------------------------------------------------

class ScheduleManagerTest : public GroupRoomTest {
 protected:
  std::shared_ptr<ManageScheduleViewController> show() {
    // A new screen each time, whose first appearance sends a "get" request; the tests count on
    // that.
    auto screen = std::make_shared<ManageScheduleViewController>();
    list().navigationController()->pushViewController(screen, false);
    ui_.settle();
    return screen;
  }
  void deliver(const std::string& json) {
    // The JSON goes unescaped into the XML body, so the strings passed in must not contain "<" or
    // "&". The sender and the schedule element mark it as the scheduler's answer.
    auto value = XMPPElement::parse("<message from='service.sip' type='chat'><body>" + json +
                                     "</body><x xmlns='jabber:x:schedule_event'/></message>");
    service_->xmppStreamDidReceiveMessage(*service_->xmppStream(), value);
    ui_.settle();
  }
  // Counts over all recorded stanzas and not since the last call, so a second "get" gives 2.
  int requests(const std::string& action) {
    int n = 0;
    for (auto& s : stanzas())
      if (auto x = s->elementForName("x", xmppns::kSchedule); x && x->childText("action") == action) ++n;
    return n;
  }
};

TEST_F(ScheduleManagerTest, ItemsShowSortedByIdWithKindTimeAndRecipient) {
  engine_->getFriendService()->AddContact("0955", "Erin", "Erin", std::string(), std::string(), "Tulvex");
  auto screen = show();
  EXPECT_EQ(screen->title(), "Schedule message manager");
  EXPECT_EQ(requests("get"), 1);
  // The ids arrive as 30, 10, 20, 40 and are expected as 10, 20, 30, 40. All four times are equal,
  // so the order can only come from the ids.
  deliver(R"({"list":[{"id":30,"type":"message","message":"third","timestamp":1400000000000000,"to":"0922@sip"},)"
          R"({"id":10,"type":"photo","timestamp":1400000000000000,"to":"0933@sip"},)"
          R"({"id":20,"type":"video","timestamp":1400000000000000,"to":"0944@sip"},)"
          R"({"id":40,"type":"message","message":"fourth","timestamp":1400000000000000,"to":"0955@sip"}]})");
  EXPECT_FALSE(ui_.overlayVisible());
  EXPECT_FALSE(screen->isGettingList());
  // The items carry microseconds: 1400000000000000 is 1400000000 seconds. The expected text is
  // made by the screen's own formatter, so the machine's time zone does not matter.
  const std::string when = ManageScheduleViewController::datetoformat(
      platform::WallTime(std::chrono::seconds(1400000000)));
  auto rows = ui_.tableRows(screen->SchTable);
  ASSERT_EQ(rows.size(), 4u);
  // Recipients who are not contacts are named by their number.
  EXPECT_EQ(rows[0], "Photo | " + when + "\nto:0933");
  EXPECT_EQ(rows[1], "video | " + when + "\nto:0944");
  EXPECT_EQ(rows[2], "third | " + when + "\nto:0922");
  // The contact added at the start replaces 0955 with "Erin"; the other recipients lose only their
  // "@sip".
  EXPECT_EQ(rows[3], "fourth | " + when + "\nto:Erin") << "a contact is named by its name";
  // Only the length is compared, as the hour shown depends on the local time zone.
  EXPECT_EQ(when.size(), std::string("14/05/13 16:53").size());
  auto* photo = screen->SchTable->cellForRow({0, 0});
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->textLabel()->textColor(), Color::gray());
  EXPECT_EQ(photo->imageView()->image()->name(), "noavatar_icon_48.png");
}

TEST_F(ScheduleManagerTest, ASwipeSendsOneDeleteWithTheIdAndARefreshDuringARequestAsksNothing) {
  auto screen = show();
  // Sent while the screen still waits for its first list, which has not been delivered yet.
  platform::NotificationCenter::defaultCenter().post(iTulvexMessageManager::kRefreshScheduleList);
  ui_.settle();
  EXPECT_EQ(requests("get"), 1) << "the first request is still under way";
  deliver(R"({"list":[{"id":30,"type":"message","message":"a","timestamp":1,"to":"1@sip"},)"
          R"({"id":10,"type":"message","message":"b","timestamp":1,"to":"1@sip"}]})");
  // Row 1 is the item with id 30: the list arrives as 30, 10 but is shown sorted.
  ASSERT_TRUE(ui_.swipeDelete(screen->SchTable, {0, 1}));
  EXPECT_EQ(requests("delete"), 1);
  bool withId = false;
  for (auto& s : stanzas())
    if (auto x = s->elementForName("x", xmppns::kSchedule); x && x->childText("action") == "delete") withId = x->childText("ids") == "30";
  EXPECT_TRUE(withId);
  // No answer to the delete is ever delivered here, so the row can only have gone on the screen's
  // own account.
  EXPECT_EQ(ui_.tableRows(screen->SchTable).size(), 1u) << "gone at once, without waiting for the server";

  platform::NotificationCenter::defaultCenter().post(iTulvexMessageManager::kRefreshScheduleList);
  ui_.settle();
  // The delivered list ended the first request, so this refresh may ask again: one "get" from
  // opening and one from here.
  EXPECT_EQ(requests("get"), 2) << "after the answer a delivery asks again";
}

}  // namespace
