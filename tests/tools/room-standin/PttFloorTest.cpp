// The push-to-talk floor service as the chat server sees it: what it sends
// when invited, seated, as members come and go, and as they ask for and give
// back the floor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/room-standin/PttFloor.h"
#include "tools/xmpp/ComponentStream.h"

namespace {

using xmppcomponent::Node;

constexpr char kRoom[] = "0101_77";
constexpr char kRoomAddress[] = "0101_77@conference.sip";

std::unique_ptr<Node> node(const std::string& name, std::map<std::string, std::string> attrs) {
  auto n = std::make_unique<Node>();
  n->name = name;
  n->attrs = std::move(attrs);
  return n;
}

Node* add(Node& parent, std::unique_ptr<Node> child, const std::string& text = "") {
  child->parent = &parent;
  child->text = text;
  parent.kids.push_back(std::move(child));
  return parent.kids.back().get();
}

class PttFloorTest : public ::testing::Test {
 protected:
  // The room's invitation of the service, by a member.
  void invite(const std::string& by) {
    auto m = node("message", {{"from", kRoomAddress}, {"to", "pushtt@ptt"}});
    Node* x = add(*m, node("x", {{"xmlns", "http://jabber.org/protocol/muc#user"}}));
    add(*x, node("invite", {{"from", by + "@sip/tablet"}}));
    floor_.stanza(*m);
  }
  // The room's presence that seats the service.
  void seat() { floor_.stanza(*node("presence", {{"from", std::string(kRoomAddress) + "/pushtt"}})); }
  // A member's floor request, as the client sends it.
  void ask(const std::string& user, const std::string& command) {
    auto m = node("message", {{"from", user + "@sip/tablet"}, {"to", "pushtt@ptt"}, {"type", "chat"}});
    add(*m, node("body", {}), command + "-" + kRoomAddress);
    floor_.stanza(*m);
  }
  // The bodies sent to the room (groupchat) and to members (chat), in order,
  // "room:" or "<address>:" in front; presences as "presence:<to> <type>".
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    for (const auto& xml : sent_) {
      auto attr = [&](const std::string& name) {
        size_t at = xml.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string();
        at += name.size() + 3;
        return xml.substr(at, xml.find('"', at) - at);
      };
      if (xml.rfind("<presence", 0) == 0) {
        out.push_back("presence:" + attr("to") + (attr("type").empty() ? "" : " " + attr("type")));
        continue;
      }
      size_t b = xml.find("<body>") + 6;
      std::string body = xml.substr(b, xml.find("</body>") - b);
      EXPECT_NE(xml.find("<extension><type>ptt</type></extension>"), std::string::npos) << xml;
      out.push_back((attr("type") == "groupchat" ? std::string("room") : attr("to")) + ":" + body);
    }
    sent_.clear();
    return out;
  }

  std::vector<std::string> sent_;
  rooms::PttFloor floor_{[this](const std::string& xml) { sent_.push_back(xml); }, "ptt"};
};

TEST_F(PttFloorTest, InvitedItTakesASeatAnnouncesTheRoomAndTellsTheInviterHeChairs) {
  invite("0101");
  EXPECT_EQ(taken(), std::vector<std::string>{"presence:0101_77@conference.sip/pushtt"});
  // The inviter's call comes before the seat: what goes to the room waits.
  floor_.memberJoined(kRoom, "0101");
  EXPECT_EQ(taken(), std::vector<std::string>{"0101@sip:PARTICIPANTS-[0101]-0101_77@conference.sip-0101"});
  seat();
  EXPECT_EQ(taken(), (std::vector<std::string>{"room:INVITE", "room:JOIN-0101-0101",
                                               "0101@sip:CHAIRMAN-0101_77@conference.sip"}));
  floor_.memberJoined(kRoom, "0102");
  EXPECT_EQ(taken(), (std::vector<std::string>{"0102@sip:PARTICIPANTS-[0101;0102]-0101_77@conference.sip-0101",
                                               "room:JOIN-0102-0101;0102"}));
  EXPECT_EQ(floor_.members(kRoom), (std::vector<std::string>{"0101", "0102"}));
}

TEST_F(PttFloorTest, TheFloorGoesToOneAtATimeInTurnAndTheChairmanTakesItAtOnce) {
  invite("0101");
  seat();
  for (const char* user : {"0101", "0102", "0103"}) floor_.memberJoined(kRoom, user);
  taken();

  ask("0102", "PUSH");
  EXPECT_EQ(taken(), std::vector<std::string>{"room:PUSH-0102"});
  ask("0103", "PUSH");  // waits
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(floor_.speaker(kRoom), "0102");
  ask("0102", "RELEASE");
  EXPECT_EQ(taken(), (std::vector<std::string>{"room:RELEASE-0102", "room:PUSH-0103"}));
  ask("0102", "PUSH");
  ask("0102", "RELEASE");  // let go while waiting: no longer in turn
  ask("0101", "PUSHCHAIRMAN");
  EXPECT_EQ(taken(), std::vector<std::string>{"room:PUSH-0101"});
  ask("0101", "RELEASE");
  EXPECT_EQ(taken(), std::vector<std::string>{"room:RELEASE-0101"});
  EXPECT_EQ(floor_.speaker(kRoom), "");
  // Only the chairman takes the floor at once.
  ask("0103", "PUSH");
  ask("0102", "PUSHCHAIRMAN");
  EXPECT_EQ(taken(), std::vector<std::string>{"room:PUSH-0103"});
}

TEST_F(PttFloorTest, TheSpeakersLeavingFreesTheFloorAndTheLastOneEndsThePushToTalk) {
  invite("0101");
  seat();
  floor_.memberJoined(kRoom, "0101");
  floor_.memberJoined(kRoom, "0102");
  ask("0102", "PUSH");
  ask("0101", "PUSH");
  taken();
  floor_.memberLeft(kRoom, "0102");
  EXPECT_EQ(taken(), (std::vector<std::string>{"room:RELEASE-0102", "room:PUSH-0101", "room:LEAVE-0102-0101"}));
  floor_.memberLeft(kRoom, "0101");
  EXPECT_EQ(taken(), (std::vector<std::string>{"room:RELEASE-0101", "room:DISCARD",
                                               "presence:0101_77@conference.sip/pushtt unavailable"}));
  EXPECT_TRUE(floor_.members(kRoom).empty());
  ask("0101", "PUSH");  // a room without push-to-talk
  EXPECT_TRUE(taken().empty());
}

}  // namespace
