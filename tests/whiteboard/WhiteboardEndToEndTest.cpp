// Two boards in one group through the whiteboard relay: what one member
// draws reaches the other, own strokes are not drawn twice, and undo takes
// effect on its echo for everybody.
#include <gtest/gtest.h>

#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/WhiteboardCommands.h"

namespace {

using namespace wbtest;

class WhiteboardEndToEnd : public WhiteboardPeerTest {};

TEST_F(WhiteboardEndToEnd, TwoMembersSeeEachOthersStrokes) {
  ASSERT_TRUE(startRelay());
  Board& alice = open("0100");
  Board& bob = open("0200");
  ASSERT_TRUE(inSession(alice));
  ASSERT_TRUE(inSession(bob));
  alice.session.viewDidAppear();
  bob.session.viewDidAppear();

  const WBColor red = WBColor::rgb(1, 0, 0);
  alice.session.sendQueueMessage(
      wbcmd::synDrawLine(alice.session.place(), {"10.0", "20.0", "30.0", "40.0"}, red, 3, 0));
  ASSERT_TRUE(pump([&] { return bob.log.count("line 10.0,20.0 30.0,40.0") == 1; }));

  wbcmd::Values stroke{"1.0", "2.0", "3.0"};
  bob.session.sendQueueMessage(wbcmd::synBrush(bob.session.place(), stroke, WBColor::rgb(0, 0, 1), 5, 0));
  bob.session.sendQueueMessage(wbcmd::synDrawText(bob.session.place(), "caf\xC3\xA9", red, 5, 6, 14));
  ASSERT_TRUE(pump([&] { return alice.log.count("text caf\xC3\xA9 #FFFF0000 5.0,6.0 14 0") == 1; }));
  EXPECT_EQ(alice.log.count("stroke 1 1.000000,2.000000 3.000000,3.000000"), 1u);
  EXPECT_EQ(alice.log.count("color #FF0000FF"), 1u);

  // Own shapes come back to set the mode, never to be drawn twice.
  alice.session.drainCommands();
  bob.session.drainCommands();
  EXPECT_EQ(alice.log.count("line "), 0u);
  EXPECT_EQ(bob.log.count("stroke"), 0u);
  EXPECT_EQ(bob.log.count("text"), 0u);
}

TEST_F(WhiteboardEndToEnd, AnUndoAppliesOnItsEchoForEveryMember) {
  ASSERT_TRUE(startRelay());
  Board& alice = open("0100");
  Board& bob = open("0200");
  ASSERT_TRUE(inSession(alice));
  ASSERT_TRUE(inSession(bob));
  alice.session.sendQueueMessage(wbcmd::synUndoControl(alice.session.place()));
  alice.session.sendQueueMessage(wbcmd::synUndoControl(alice.session.place()));
  // Queued but not sent (no send thread yet): nothing is undone locally.
  alice.session.drainCommands();
  EXPECT_EQ(alice.log.count("undo"), 0u);
  alice.session.viewDidAppear();
  ASSERT_TRUE(pump([&] { return alice.log.count("undo") == 2 && bob.log.count("undo") == 2; }));
  // Both undo commands reached the relay before any member applied them.
  size_t undos = 0;
  for (const auto& r : relay->received()) undos += r.command == "draw>base>1>control>undo>";
  EXPECT_EQ(undos, 2u);
}

// A relay that takes the groups the group service opened: the first
// registration fixes the group's password, and the synchronisation address
// names the member's own group.
TEST_F(WhiteboardEndToEnd, AnOpenedGroupKeepsItsFirstPasswordAndNamesItsOwnData) {
  const std::string group = "team a&b";
  standin.setSyncData(group, {{"documents", {{"base", {{"doc_info", "3>1>base"}}}}}, {"current_page", "0>base>1"}});
  wbrelay::WbRelay::Options options;
  options.openGroups = true;
  options.syncUrl = standin.baseUrl() + "/Vizero_Dovaradavu/service/syncdata.php?g={group}";
  ASSERT_TRUE(relay->start(options));
  auto join = [&](const std::string& user, const std::string& password) -> Board& {
    boards.push_back(std::make_unique<Board>(user));
    Board& b = *boards.back();
    b.session.server = "127.0.0.1";
    b.session.port = relay->port();
    b.session.group = group;
    b.session.groupPass = password;
    b.session.initWB();
    return b;
  };
  Board& first = join("0100", "p1");
  ASSERT_TRUE(inSession(first));
  EXPECT_EQ(first.log.count("sync "), 1u);
  std::string synced;
  for (const auto& line : first.log.lines())
    if (line.rfind("sync ", 0) == 0) synced = line;
  EXPECT_NE(synced.find("3>1>base"), std::string::npos) << "the group's own data: " << synced;
  Board& second = join("0200", "p1");
  ASSERT_TRUE(inSession(second));
  Board& stranger = join("0300", "p2");
  EXPECT_FALSE(pump([&] { return stranger.session.isConnected(); }, std::chrono::seconds(2)));
}

}  // namespace
