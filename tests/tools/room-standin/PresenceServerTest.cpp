// The presence server of the local peers, driven with the OPTIONS the
// client sends: statuses answered for the ids asked about, changes pushed
// to the signed-in users who watch, and a user whose registration is gone
// (the registrar answers the probe 404) pushed as offline.
#include "tools/room-standin/PresenceServer.h"

#include <gtest/gtest.h>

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
  // A registered user's probe answered 200 changes nothing.
  now_ += 4s;
  sent_.clear();
  server_.tick(now_);
  ASSERT_EQ(sent_.size(), 1u) << "only Alice is still probed";
  server_.response(*SipMessage::parse(rooms::buildResponse(*SipMessage::parse(sent_[0]), 200, "Registered", "k2")), now_);
  EXPECT_EQ(server_.statusOf("0101"), "0");
}

}  // namespace
