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
#include "iPad/UI/chat/GroupChatSetting.h"
#include "iPad/UI/chat/ManageScheduleViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/iPad/UI/chat/ConversationTestFixture.h"

using namespace platform::ui;

namespace {

constexpr char kRoom[] = "4711@conference.sip";

class ConversationPicturesTest : public chattest::ConversationTest {
 protected:
  void SetUp() override {
    ConversationTest::SetUp();
    engine_->getConfigurationService()->setStringWithKey(IDENTITY_IMPI, "0911");
    engine_->setMyContact(NgnContact::initWithZEVRIUser(std::string("0911"), std::string("me"), std::string("Me"),
                                                        std::nullopt, std::nullopt));
  }
  // Both orientations of what is on screen now.
  void pictures(const std::string& name, const std::function<void()>& check = {}) {
    for (auto [orientation, suffix] : {std::pair{Orientation::LandscapeLeft, "landscape"},
                                       std::pair{Orientation::Portrait, "portrait"}}) {
      SCOPED_TRACE(suffix);
      ui_.rotate(orientation);
      ui_.settle();
      if (check) check();
      const auto png = env_.root() / (name + "-" + suffix + ".png");
      ASSERT_TRUE(ui_.screenshot(png));
      EXPECT_TRUE(std::filesystem::exists(png));
      if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
        std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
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
  pictures("conversations", [&] {
    auto& screen = list();
    EXPECT_EQ(ui_.tableRows(screen.tableView).size(), 4u);
    EXPECT_EQ(screen.title(), "Chats (3)");
  });
}

TEST_F(ConversationPicturesTest, RoomChatWithPushToTalkBar) {
  auto service = shell_->xmppService();
  service->setParticipantsName(kRoom, "0911,Me;0922,Bob;0933,Carol;0944,Dave");
  service->saveRoomSubject(kRoom, "Launch team");
  addMessage(kRoom, "Morning all", 60);
  auto& chat = open(kRoom);
  joinedRoom({"0911", "0922", "pushtt"});
  chat.showPTTTitle(nullptr);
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
    EXPECT_EQ(ui_.tableRows(chat.chatSettingView()->tblGroup(), 1).size(), 4u);
    // "Delete and Leave" keeps the same margin on both sides of the table.
    Button* leave = ui_.findButton("Delete and Leave");
    ASSERT_NE(leave, nullptr);
    TableView* table = chat.chatSettingView()->tblGroup();
    const Rect b = leave->convertRect(leave->bounds(), table);
    EXPECT_GE(b.x(), 10);
    EXPECT_NEAR(b.x(), table->bounds().width() - b.maxX(), 1) << "off centre";
  });
}

TEST_F(ConversationPicturesTest, ScheduleManager) {
  auto screen = std::make_shared<ManageScheduleViewController>();
  list().navigationController()->pushViewController(screen, false);
  ui_.settle();
  auto body = R"({"list":[{"id":12,"type":"message","message":"Happy birthday!","timestamp":1400000000000000,"to":"0922@sip"},)"
              R"({"id":15,"type":"photo","timestamp":1400003600000000,"to":"0933@sip"}]})";
  shell_->xmppService()->xmppStreamDidReceiveMessage(
      *shell_->xmppService()->xmppStream(),
      XMPPElement::parse(std::string("<message from='service.sip' type='chat'><body>") + body +
                         "</body><x xmlns='jabber:x:schedule_event'/></message>"));
  ui_.settle();
  pictures("schedule-manager", [&] { EXPECT_EQ(ui_.tableRows(screen->SchTable).size(), 2u); });
}

}  // namespace
