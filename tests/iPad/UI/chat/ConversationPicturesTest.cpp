// Pictures of the conversation list, a room's chat with its push-to-talk
// bar, the room's information screen and the scheduled-message manager, in
// both orientations, kept in the test's folder (and copied to
// $ITULVEX_UI_PICTURES when set, to look at).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "messaging/NgnFriendService.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/GroupChatSetting.h"
#include "iPad/UI/chat/MessageCell.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "messaging/NgnFriendService.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"

using namespace platform::ui;

namespace {

constexpr char kRoom[] = "4711@conference.sip";

// Each test brings one screen up on the fixture's app and hands its expectations to pictures(),
// which runs them once per orientation. Data is stored before the screen that reads it is opened,
// and settle() runs between a change and the look at its result.
class ConversationPicturesTest : public chattest::ConversationTest {
 protected:
  // The base SetUp has to run first, because engine_ is used straight after it. The identity and
  // the own contact share the id 0911, the same id the room tests list as "0911,Me" and save as
  // the room's admin.
  void SetUp() override {
    ConversationTest::SetUp();
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "0911");
    engine_->setMyContact(NgnContact::initWithZEVRIUser(std::string("0911"), std::string("me"), std::string("Me"),
                                                        std::nullopt, std::nullopt));
  }
  // Both orientations of what is on screen now.
  void pictures(const std::string& name, const std::function<void()>& check = {}) {
    // The suffix becomes part of the file name, so "room-chat" gives room-chat-landscape.png and
    // room-chat-portrait.png, and neither overwrites the other.
    for (auto [orientation, suffix] : {std::pair{Orientation::LandscapeLeft, "landscape"},
                                       std::pair{Orientation::Portrait, "portrait"}}) {
      // The same check runs in both passes, so without this trace a failure would not tell which
      // orientation it came from.
      SCOPED_TRACE(suffix);
      ui_.rotate(orientation);
      ui_.settle();
      // Runs after the rotation has settled, so frames are those of the new layout. A check is
      // called twice and must not change the screen. An ASSERT inside it leaves only the lambda,
      // so the picture is still taken and can show what went wrong.
      if (check) check();
      const auto png = env_.root() / (name + "-" + suffix + ".png");
      ASSERT_TRUE(ui_.screenshot(png));
      EXPECT_TRUE(std::filesystem::exists(png));
      // The variable names a folder that must already exist, since copy_file does not create one.
      // Overwriting lets a second run replace the pictures of the first instead of throwing.
      if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Back to landscape, so that what a test does next, such as opening a chat after the list's
    // pictures, does not start in portrait.
    ui_.rotate(Orientation::LandscapeLeft);
    ui_.settle();
  }
  XMPPRoomPtr joinedRoom(const std::vector<std::string>& occupants) {
    auto service = shell_->xmppService();
    auto room = std::make_shared<XMPPRoom>(*XMPPJID::parse(kRoom));
    room->activate(service->xmppStream());
    for (const auto& nick : occupants)
      room->xmppModuleDidReceivePresence(
          *service->xmppStream(),
          XMPPElement::parse(std::string("<presence from='") + kRoom + "/" + nick +
                             "'><x xmlns='http://jabber.org/protocol/muc#user'/></presence>"));
    // Posted only after the presences, so whoever observes the join finds the occupants already in
    // the room that comes with the notification.
    platform::NotificationCenter::defaultCenter().post(xmppnotif::kRoomDidJoin, service.get(), room);
    ui_.settle();
    return room;
  }
};

TEST_F(ConversationPicturesTest, ConversationList) {
  addMessage("0922", "Are we still on for lunch tomorrow?", 40);
  addMessage("0922", "I booked the table for one o'clock", 20);
  addMessage("0922", "Let me know", 10);
  addMessage("0933", "The slides are in the shared folder", 26 * 3600, HistoryEventStatus_Outgoing);
  addMessage("0944", "Thanks!", 5 * 24 * 3600, HistoryEventStatus_Outgoing);
  platform::UserDefaults::standard().set("0944", platform::Value("see you on Monday"));
  ui_.settle();
  // A room's message while the list shows: its row, with the push-to-talk badge.
  shell_->xmppService()->saveRoomSubject(kRoom, "Launch team");
  shell_->xmppService()->setRoomPTTFlag(kRoom, true);
  addMessage(kRoom, "Stand-up moved to ten", 5, HistoryEventStatus_Outgoing);
  ui_.settle();
  // Rows count conversations, not messages: 0922 with its three messages, 0933, 0944 and the room
  // make 4. The 3 in the title matches the three messages from 0922, the only ones added without
  // the outgoing status.
  pictures("conversations", [&] {
    auto& screen = list();
    EXPECT_EQ(ui_.tableRows(screen.tableView).size(), 4u);
    EXPECT_EQ(screen.title(), "Chats (3)");
  });
}

TEST_F(ConversationPicturesTest, EmptyConversationList) {
  // No message is added here, so the placeholder has to show, and the compose button must stay
  // reachable in both orientations.
  pictures("conversations-empty", [&] {
    auto& screen = list();
    EXPECT_FALSE(screen.viewNoMessages->isHidden());
    EXPECT_TRUE(ui_.isOnScreen(screen.buttonComposeMessage));
  });
}

TEST_F(ConversationPicturesTest, RoomChatWithPushToTalkBar) {
  auto service = shell_->xmppService();
  // Entries are "id,name" pairs split by semicolons. These four give the 4 in the title "Launch
  // team (4)"; the join below brings only three occupants, one of them "pushtt", which is not in
  // this list.
  service->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol;0944,Dave");
  service->saveRoomSubject(kRoom, "Launch team");
  addMessage(kRoom, "Morning all", 60);
  auto& chat = open(kRoom);
  joinedRoom({"0911", "0922", "pushtt"});
  chat.showPTTTitle();
  pictures("room-chat", [&] {
    EXPECT_FALSE(chat.pttBar->isHidden());
    EXPECT_EQ(chat.navigationItem().title(), "Launch team (4)");
  });
}

TEST_F(ConversationPicturesTest, GroupSettings) {
  auto service = shell_->xmppService();
  service->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol");
  service->saveRoomAdmin(kRoom, "0911");
  auto& chat = open(kRoom);
  joinedRoom({"0911", "0922", "0933"});
  chat.chatSetting();
  ui_.settle();
  pictures("group-settings", [&] {
    // Section 1 holds one row more than the three participants saved above.
    EXPECT_EQ(ui_.tableRows(chat.chatSettingView()->tblGroup(), 1).size(), 4u);
    // "Delete and Leave" keeps the same margin on both sides of the table.
    Button* leave = ui_.findButton("Delete and Leave");
    ASSERT_NE(leave, nullptr);
    TableView* table = chat.chatSettingView()->tblGroup();
    // The button's bounds are in its own coordinates, so they are converted to the table's before
    // the margins are compared. In a table 320 wide, a button from 10 to 310 has 10 on the left
    // and 320 - 310 = 10 on the right; a difference of up to 1 passes.
    const Rect b = leave->convertRect(leave->bounds(), table);
    EXPECT_GE(b.x(), 10);
    EXPECT_NEAR(b.x(), table->bounds().width() - b.maxX(), 1) << "off centre";
  });
}

TEST_F(ConversationPicturesTest, ScheduleManager) {
  auto screen = std::make_shared<ManageScheduleViewController>();
  list().navigationController()->pushViewController(screen, false);
  ui_.settle();
  // The photo entry has no "message" key, so the list is also tried with an entry without text.
  // The JSON can sit in the body unescaped because it holds no angle bracket or ampersand.
  auto body = R"({"list":[{"id":12,"type":"message","message":"Happy birthday!","timestamp":1400000000000000,"to":"0922@sip"},)"
              R"({"id":15,"type":"photo","timestamp":1400003600000000,"to":"0933@sip"}]})";
  // Delivered after the screen is pushed, so the list arrives while the manager is already
  // showing.
  shell_->xmppService()->xmppStreamDidReceiveMessage(
      *shell_->xmppService()->xmppStream(),
      XMPPElement::parse(std::string("<message from='service.sip' type='chat'><body>") + body +
                         "</body><x xmlns='jabber:x:schedule_event'/></message>"));
  ui_.settle();
  pictures("schedule-manager", [&] { EXPECT_EQ(ui_.tableRows(screen->SchTable).size(), 2u); });
}

// Long, right-to-left and Chinese names and texts and more rows than fit:
// names and previews end in an ellipsis before the time, and the list and
// the chat of the longest name are kept in both orientations.
TEST_F(ConversationPicturesTest, LongAndNonLatinNamesAndTexts) {
  for (auto [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"0901", "Maximilian Alexander Featherstonehaugh-Worthington the Third of Lower Slaughter"},
           {"0902", "\u0645\u062d\u0645\u062f \u0639\u0628\u062f \u0627\u0644\u0631\u062d\u0645\u0646"},
           {"0903", "\u738b\u5c0f\u660e"}})
    engine_->getFriendService()->AddContact(id, name, name, std::string(), std::string(), "Tulvex");
  addMessage("0901",
             "This is a rather long message that goes on and on about the quarterly figures and the printed drafts "
             "that nobody has read yet, cut with an ellipsis in the list",
             40);
  addMessage("0902",
             "\u0645\u0631\u062d\u0628\u0627\u060c \u0647\u0644 \u0646\u062d\u0646 \u0639\u0644\u0649 "
             "\u0645\u0648\u0639\u062f \u063a\u062f\u0627\u061f",
             50);
  addMessage("0903", "\u660e\u5929\u4e0b\u5348\u4e09\u70b9\u5f00\u4f1a", 60);
  // Ids run from 0910 to 0929: starting at 10 keeps them at two digits after "09" and clear of
  // 0901 to 0903, so each message makes a conversation of its own.
  for (int i = 0; i < 20; ++i)
    addMessage("09" + std::to_string(10 + i), "message " + std::to_string(i), 3600 * (i + 2));
  shell_->xmppService()->saveRoomSubject(
      kRoom, "The very long subject of the launch team for the spring release of everything we have ever made");
  addMessage(kRoom, "Stand-up moved to ten", 5, HistoryEventStatus_Outgoing);
  ui_.settle();
  pictures("long-names-conversations", [&] {
    auto& screen = list();
    // Three named contacts, twenty numbered ones and the room make 24. The loop below sees only
    // the cells on screen, so the total is asked of the table itself.
    EXPECT_EQ(screen.tableView->numberOfRows(0), 24);
    for (auto* cell : screen.tableView->visibleCells()) {
      auto* row = dynamic_cast<MessageCell*>(cell);
      ASSERT_NE(row, nullptr);
      // The name may end exactly where the time begins, but not beyond it.
      EXPECT_LE(row->labelDisplayName->frame().maxX(), row->labelDate->frame().x()) << "the name runs under the time";
      EXPECT_LE(row->labelContent->frame().maxX(), row->bounds().width());
    }
  });
  addMessage("0901",
             "https://example.com/a/very/long/address/without/any/spaces/that/goes/on/and/on/and/on/forever/index.html",
             30);
  addMessage("0901",
             "Supercalifragilisticexpialidocious-Pneumonoultramicroscopicsilicovolcanoconiosis-Antidisestablishment",
             10, HistoryEventStatus_Outgoing);
  auto& chat = open("0901");
  pictures("long-names-chat", [&] {
    // The long message added before the list's pictures plus the two above, one incoming and one
    // outgoing, so bubbles of both directions are measured.
    EXPECT_EQ(chat.tableView->numberOfRows(0), 3);
    for (int row = 0; row < 3; ++row) {
      auto* cell = dynamic_cast<chat::BaloonCell*>(chat.tableView->cellForRow({0, row}));
      // The cast gives null for a missing cell or one of another class, so this has to stop the
      // check before the bubble is used.
      ASSERT_TRUE(cell && cell->imageViewBack());
      // Converted to the chat view's coordinates, because only there can the bubble's edges be
      // compared with 0 and the view's width.
      const Rect back = cell->imageViewBack()->convertRect(cell->imageViewBack()->bounds(), chat.view());
      EXPECT_GE(back.x(), 0);
      EXPECT_LE(back.maxX(), chat.view()->bounds().width()) << "an unbroken word wraps inside the screen";
    }
  });
}

}  // namespace
