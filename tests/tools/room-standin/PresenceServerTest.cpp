// The presence server of the local peers, driven with the OPTIONS the
// client sends: statuses answered for the ids asked about, changes pushed
// to the signed-in users who watch, and a user whose registration is gone
// (the registrar answers the probe 404) pushed as offline, and shown again
// if the registrar only lost him and has him back.
#include "tools/room-standin/PresenceServer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/room-standin/SipText.h"

namespace {

using rooms::PresenceServer;
using rooms::SipMessage;
using namespace std::chrono_literals;

constexpr char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>";

class PresenceServerTest : public ::testing::Test {
 protected:
  PresenceServerTest()
      : server_({"127.0.0.1:5088", "127.0.0.1:7000", 3000ms}, [this](const std::string& text) { sent_.push_back(text); }) {}

  // A client's OPTIONS to the realm, as the registrar relays it.
  static SipMessage options(const std::string& from, const std::string& body, int n) {
    std::string text = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5088;branch=z9hG4bKk" +
                       std::to_string(n) + "\r\nVia: SIP/2.0/UDP 127.0.0.1:4000;branch=z9hG4bKc" + std::to_string(n) +
                       "\r\nFrom: <sip:" + from + "@127.0.0.1>;tag=f" + std::to_string(n) + "\r\nTo: <sip:127.0.0.1>\r\n" +
                       "Call-ID: c" + std::to_string(n) + "\r\nCSeq: 1 OPTIONS\r\nX-Status: 1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body;
    return *SipMessage::parse(text);
  }
  // The client's broadcast and question: its status, watching `list`.
  std::string signIn(const std::string& uid, const std::string& status, const std::string& list, int n) {
    std::string body = std::string(kHead) + "<e type=\"broadcast\" status=\"" + status + "\" status_string=\"\" uid=\"" +
                       uid + "\">" + list + "</e><e type=\"get\">" + list + "</e></root>";
    return server_.request(options(uid, body, n), now_);
  }
  // The pushes sent to `user` since the last look, as their bodies.
  std::vector<std::string> pushesTo(const std::string& user) {
    std::vector<std::string> out;
    for (const auto& text : sent_) {
      auto m = SipMessage::parse(text);
      if (m && m->uri == "sip:" + user + "@127.0.0.1" && m->header("x-status") == "1") out.push_back(m->body);
    }
    return out;
  }

  // The probes sent since the last look, by the user they ask about.
  std::map<std::string, SipMessage> probes() {
    std::map<std::string, SipMessage> out;
    for (const auto& text : sent_) {
      auto m = SipMessage::parse(text);
      if (m && m->header("x-presence-probe") == "1") out.emplace(rooms::uriUser(m->uri), *m);
    }
    return out;
  }
  // Lets the probe interval pass and answers each probe as the registrar
  // would: 200 for the users in `registered`, 404 for the others. Returns
  // who was probed; `sent_` keeps only what the answers caused.
  std::set<std::string> probeRound(const std::set<std::string>& registered) {
    sent_.clear();
    now_ += 3s;
    server_.tick(now_);
    auto asked = probes();
    sent_.clear();
    std::set<std::string> who;
    for (const auto& [uid, probe] : asked) {
      who.insert(uid);
      int code = registered.count(uid) ? 200 : 404;
      server_.response(*SipMessage::parse(rooms::buildResponse(probe, code, code == 200 ? "Registered" : "Not Registered",
                                                               "k" + uid)),
                       now_);
    }
    return who;
  }

  PresenceServer::Clock::time_point now_ = PresenceServer::Clock::time_point{} + 1h;
  std::vector<std::string> sent_;
  PresenceServer server_;
};

TEST_F(PresenceServerTest, AQuestionIsAnsweredWithTheStatusesAndChangesArePushedToWatchers) {
  std::string first = signIn("0101", "0", "0102,0103,", 1);
  auto answer = SipMessage::parse(first);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("x-status"), "1");
  EXPECT_EQ(answer->headerValues("via").size(), 2u) << "the answer goes back through the registrar";
  EXPECT_EQ(answer->body, std::string(kHead) +
                              "<e uid=\"0102\" status=\"255\" status_string=\"\"/>"
                              "<e uid=\"0103\" status=\"255\" status_string=\"\"/></root>")
      << "nobody else is signed in yet";

  // Bob signs in: Alice, who watches him, is told at once; Bob is told Alice is available.
  auto bobAnswer = SipMessage::parse(signIn("0102", "0", "0101,0103,", 2));
  EXPECT_NE(bobAnswer->body.find("<e uid=\"0101\" status=\"0\""), std::string::npos) << bobAnswer->body;
  ASSERT_EQ(pushesTo("0101").size(), 1u);
  EXPECT_EQ(pushesTo("0101")[0], std::string(kHead) + "<e uid=\"0102\" status=\"0\" status_string=\"\"/></root>");
  EXPECT_TRUE(pushesTo("0103").empty()) << "Carol is not signed in: nothing goes to her";

  // Bob is busy, then the same status again: one push.
  signIn("0102", "1", "0101,0103,", 3);
  signIn("0102", "1", "0101,0103,", 4);
  ASSERT_EQ(pushesTo("0101").size(), 2u);
  EXPECT_NE(pushesTo("0101")[1].find("status=\"1\""), std::string::npos);
  EXPECT_EQ(server_.statusOf("0102"), "1");
}

TEST_F(PresenceServerTest, ABroadcastAloneIsNoAnswerWithStatuses) {
  signIn("0101", "0", "0102,", 1);
  // Entering a conference: the broadcast alone. An answer marked with
  // statuses would empty the client's whole table.
  std::string body = std::string(kHead) + "<e type=\"broadcast\" status=\"7\" status_string=\"\" uid=\"0101\">0102,</e></root>";
  auto answer = SipMessage::parse(server_.request(options("0101", body, 2), now_));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("x-status"), "");
  EXPECT_EQ(server_.statusOf("0101"), "7");
}

TEST_F(PresenceServerTest, AUserNoLongerRegisteredIsPushedAsOffline) {
  signIn("0101", "0", "0102,", 1);
  signIn("0102", "0", "0101,", 2);
  sent_.clear();
  now_ += 1s;
  server_.tick(now_);
  EXPECT_TRUE(sent_.empty()) << "no probe before its time";
  now_ += 3s;
  server_.tick(now_);
  ASSERT_EQ(sent_.size(), 2u) << "one probe for each signed-in user";
  std::string bobProbe;
  for (const auto& text : sent_) {
    auto m = SipMessage::parse(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header("x-presence-probe"), "1");
    if (m->uri == "sip:0102@127.0.0.1") bobProbe = text;
  }
  ASSERT_FALSE(bobProbe.empty());
  auto probe = *SipMessage::parse(bobProbe);
  sent_.clear();
  // Bob signed out: the registrar no longer knows him.
  server_.response(*SipMessage::parse(rooms::buildResponse(probe, 404, "Not Registered", "k1")), now_);
  EXPECT_EQ(server_.statusOf("0102"), "255");
  ASSERT_EQ(pushesTo("0101").size(), 1u);
  EXPECT_EQ(pushesTo("0101")[0], std::string(kHead) + "<e uid=\"0102\" status=\"255\" status_string=\"\"/></root>");
  // A registered user's probe answered 200 changes nothing; Bob, still
  // waited for in case the registrar only lost him, is answered 404 again
  // and stays offline without another push.
  now_ += 4s;
  sent_.clear();
  server_.tick(now_);
  auto asked = probes();
  ASSERT_EQ(asked.size(), 2u);
  sent_.clear();
  server_.response(*SipMessage::parse(rooms::buildResponse(asked.at("0101"), 200, "Registered", "k2")), now_);
  server_.response(*SipMessage::parse(rooms::buildResponse(asked.at("0102"), 404, "Not Registered", "k3")), now_);
  EXPECT_EQ(server_.statusOf("0101"), "0");
  EXPECT_EQ(server_.statusOf("0102"), "255");
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PresenceServerTest, AUserTheRegistrarLostIsShownAgainWithHisStatusOnceItHasHimBack) {
  // Alice busy with a note, Bob available; each watches the other.
  std::string body = std::string(kHead) +
                     "<e type=\"broadcast\" status=\"1\" status_string=\"in the lab\" uid=\"0101\">0102,</e>"
                     "<e type=\"get\">0102,</e></root>";
  server_.request(options("0101", body, 1), now_);
  signIn("0102", "0", "0101,", 2);

  // The registrar restarts and forgets both.
  EXPECT_EQ(probeRound({}), (std::set<std::string>{"0101", "0102"}));
  EXPECT_EQ(server_.statusOf("0101"), "255");
  EXPECT_EQ(server_.statusOf("0102"), "255");

  // Neither is back yet: both are still asked about, and nothing changes.
  EXPECT_EQ(probeRound({}), (std::set<std::string>{"0101", "0102"}));
  EXPECT_TRUE(sent_.empty());

  // Alice's refresh REGISTER puts her back: at the next probe she is busy
  // "in the lab" again. Bob, still lost, is told nothing he cannot receive.
  probeRound({"0101"});
  EXPECT_EQ(server_.statusOf("0101"), "1");
  EXPECT_TRUE(pushesTo("0102").empty());
  ASSERT_EQ(pushesTo("0101").size(), 1u) << "Alice is told the statuses she watches";
  EXPECT_EQ(pushesTo("0101")[0], std::string(kHead) + "<e uid=\"0102\" status=\"255\" status_string=\"\"/></root>");

  // Bob is back: Alice sees him available, and he sees Alice as she is.
  probeRound({"0101", "0102"});
  EXPECT_EQ(server_.statusOf("0102"), "0");
  ASSERT_EQ(pushesTo("0101").size(), 1u);
  EXPECT_EQ(pushesTo("0101")[0], std::string(kHead) + "<e uid=\"0102\" status=\"0\" status_string=\"\"/></root>");
  ASSERT_EQ(pushesTo("0102").size(), 1u);
  EXPECT_EQ(pushesTo("0102")[0],
            std::string(kHead) + "<e uid=\"0101\" status=\"1\" status_string=\"in the lab\"/></root>");

  // From then on, both registered: probed, nothing pushed.
  EXPECT_EQ(probeRound({"0101", "0102"}), (std::set<std::string>{"0101", "0102"}));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PresenceServerTest, AUserWhoLeftOrToldHisOwnStatusIsNotGivenAnOldOne) {
  signIn("0101", "0", "0102,0103,", 1);
  signIn("0102", "1", "0101,", 2);
  signIn("0103", "3", "0101,", 3);
  // Bob and Carol are no longer registered.
  probeRound({"0101"});
  ASSERT_EQ(server_.statusOf("0102"), "255");
  ASSERT_EQ(server_.statusOf("0103"), "255");

  // Carol signs in again and tells her status herself before any probe
  // finds her: hers stands, and her old one is not brought back after it.
  signIn("0103", "0", "0101,", 4);
  probeRound({"0101", "0103"});
  EXPECT_EQ(server_.statusOf("0103"), "0");

  // Bob set himself offline, then his client quit: a later answer that he
  // is registered does not show him.
  signIn("0102", "255", "0101,", 5);
  EXPECT_EQ(probeRound({"0101", "0102", "0103"}).count("0102"), 0u) << "one who says he is offline is not asked about";
  EXPECT_EQ(server_.statusOf("0102"), "255");

  // Dave quit for good: asked about for as long as a registration lasts
  // (an hour), then no longer, and offline throughout.
  signIn("0104", "0", "0101,", 6);
  probeRound({"0101", "0103"});
  ASSERT_EQ(server_.statusOf("0104"), "255");
  for (auto waited = 0s; waited < 3590s; waited += 3s) {
    ASSERT_EQ(probeRound({"0101", "0103"}).count("0104"), 1u) << waited.count();
    ASSERT_EQ(server_.statusOf("0104"), "255");
  }
  now_ += 10s;
  EXPECT_EQ(probeRound({"0101", "0103", "0104"}).count("0104"), 0u) << "no longer waited for";
  EXPECT_EQ(server_.statusOf("0104"), "255");
}

}  // namespace
