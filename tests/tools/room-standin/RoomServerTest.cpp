// The room server spoken to as the registrar hands it calls: members of a
// meeting's room hear each other and not themselves, are told who is in the
// room and share what they send the MCU; push-to-talk members are reported,
// and what is no room, or has no G.711, is refused.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack/media/Codec.h"
#include "tests/support/LoopbackSocket.h"
#include "tools/room-standin/RoomServer.h"
#include "tools/room-standin/SipText.h"

namespace {

using rooms::RoomServer;
using rooms::SipMessage;

constexpr char kMcu[] = "800";

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One caller: a SIP socket and an RTP socket of its own.
class Caller {
 public:
  Caller(std::string user, uint16_t server) : user_(std::move(user)), server_(server) {
    sip_ = testsupport::bindLoopback(SOCK_DGRAM, &sipPort_);
    rtp_ = testsupport::bindLoopback(SOCK_DGRAM, &rtpPort_);
  }
  ~Caller() {
    ::close(sip_);
    ::close(rtp_);
  }

  // Sends a request in this caller's dialog and returns the final answer.
  std::optional<SipMessage> request(const std::string& method, const std::string& uri, const std::string& extra,
                                    const std::string& body = "") {
    if (method != "ACK") ++cseq_;  // an ACK has its INVITE's number
    std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort_) +
                       ";branch=z9hG4bK" + std::to_string(cseq_) + method + "\r\nFrom: <sip:" + user_ +
                       "@127.0.0.1>;tag=" + user_ + "\r\nTo: <" + uri + ">" + toTag_ + "\r\nCall-ID: " + callId_ +
                       "\r\nCSeq: " + std::to_string(cseq_) + " " + method + "\r\nContact: <sip:" + user_ +
                       "@127.0.0.1:" + std::to_string(sipPort_) + ">\r\n" + extra +
                       (body.empty() || extra.find("Content-Type:") != std::string::npos
                            ? ""
                            : "Content-Type: application/sdp\r\n") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send(text);
    if (method == "ACK") return std::nullopt;
    for (;;) {
      std::optional<SipMessage> answer = receive();
      if (!answer || answer->status >= 200) {
        if (answer && answer->status < 300) {
          std::string tag = rooms::headerParam(answer->header("to"), "tag");
          if (!tag.empty()) toTag_ = ";tag=" + tag;
        }
        return answer;
      }
    }
  }
  // Requests outside the caller's call.
  void setCallId(std::string id) { callId_ = std::move(id); }
  // An INVITE with audio in the formats given and a video line.
  std::optional<SipMessage> invite(const std::string& uri, const std::string& subject, const std::string& formats) {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                      std::to_string(rtpPort_) + " RTP/AVP " + formats + "\r\na=sendrecv\r\nm=video " +
                      std::to_string(rtpPort_ + 2) + " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    return request("INVITE", uri, subject.empty() ? "" : "Subject: " + subject + "\r\n", sdp);
  }
  void sendAudio(uint16_t to, double amplitude, int packets) {
    for (int p = 0; p < packets; ++p) {
      uint8_t packet[12 + 160] = {0x80, 0};
      packet[3] = static_cast<uint8_t>(p);
      for (int i = 0; i < 160; ++i)
        packet[12 + i] = media::linearToUlaw(static_cast<int16_t>(amplitude * std::sin(i * 2 * M_PI / 20)));
      sockaddr_in a = loopback(to);
      ::sendto(rtp_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::usleep(20000);
    }
  }
  // The loudest sample this caller hears over `ms`, -1 when nothing came.
  int loudest(int ms) {
    int most = -1;
    uint8_t buf[2048];
    for (int waited = 0; waited < ms; waited += 20) {
      pollfd p{rtp_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n;
      while ((n = ::recv(rtp_, buf, sizeof buf, MSG_DONTWAIT)) > 12) {
        most = std::max(most, 0);
        for (ssize_t i = 12; i < n; ++i) most = std::max(most, std::abs(int(media::ulawToLinear(buf[i]))));
      }
    }
    return most;
  }

 private:
  void send(const std::string& text) {
    sockaddr_in a = loopback(server_);
    ::sendto(sip_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::optional<SipMessage> receive() {
    pollfd p{sip_, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(sip_, buf, sizeof buf, 0);
    return n > 0 ? SipMessage::parse(std::string(buf, static_cast<size_t>(n))) : std::nullopt;
  }

  std::string user_;
  std::string callId_ = "call-" + user_;
  uint16_t server_;
  int sip_ = -1, rtp_ = -1;
  uint16_t sipPort_ = 0, rtpPort_ = 0;
  long cseq_ = 0;
  std::string toTag_;
};

class RoomServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RoomServer::Reports reports;
    reports.joined = [this](const std::string& room, const std::string& user) { reported_.push_back("+" + room + " " + user); };
    reports.left = [this](const std::string& room, const std::string& user) { reported_.push_back("-" + room + " " + user); };
    server_ = std::make_unique<RoomServer>(RoomServer::Options{"127.0.0.1", 0, kMcu, ""}, reports);
    std::string error;
    ASSERT_TRUE(server_->start(&error)) << error;
  }

  std::unique_ptr<RoomServer> server_;
  std::vector<std::string> reported_;  // written on the server's thread, read after it settled
};

TEST_F(RoomServerTest, MembersOfAMeetingsRoomHearEachOtherButNotThemselves) {
  Caller alice("0101", server_->port()), bob("0102", server_->port());
  std::string room = std::string("sip:") + kMcu + "@127.0.0.1";
  auto a = alice.invite(room, "5000#0101", "9 0 8 101");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  auto answer = rooms::readAudioOffer(a->body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->payloadType, 0) << "PCMU, the first G.711 offered";
  EXPECT_NE(a->body.find("m=video 0 RTP/AVP 96"), std::string::npos) << "video refused:\n" << a->body;
  alice.request("ACK", room, "");
  auto b = bob.invite(room, "5000#0102", "0");
  ASSERT_TRUE(b && b->status == 200);
  bob.request("ACK", room, "");
  uint16_t alicePort = static_cast<uint16_t>(answer->port);

  std::vector<RoomServer::Member> members = server_->members();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].room, "meeting 5000");
  EXPECT_EQ(members[1].room, "meeting 5000");
  alice.sendAudio(alicePort, 8000, 25);
  EXPECT_GT(bob.loudest(400), 4000) << "bob hears alice";
  EXPECT_GE(alice.loudest(200), 0) << "alice is sent the room's audio";
  EXPECT_LT(alice.loudest(200), 100) << "but not her own";

  auto bye = bob.request("BYE", room, "");
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->status, 200);
  EXPECT_EQ(server_->members().size(), 1u);
  EXPECT_TRUE(reported_.empty()) << "meetings are no push-to-talk rooms";
}

TEST_F(RoomServerTest, PushToTalkMembersAreReportedAndOtherCallsRefused) {
  // The push-to-talk server's own address in the request URI.
  Caller carol("0103", server_->port());
  std::string room = "sip:0101_77@127.0.0.1:" + std::to_string(server_->port());
  auto ptt = carol.invite(room, "", "0");
  ASSERT_TRUE(ptt && ptt->status == 200);
  carol.request("ACK", room, "");
  carol.request("BYE", room, "");
  server_->stop();  // its thread ended: the reports are all in
  EXPECT_EQ(reported_, (std::vector<std::string>{"+0101_77 0103", "-0101_77 0103"}));

  SetUp();
  const struct {
    const char* uri;
    const char* subject;
    const char* formats;
    int status;
  } refused[] = {
      {"sip:0102@127.0.0.1", "", "0", 404},        // a user without a registration
      {"sip:0101_77@127.0.0.1", "ptt_!!!", "0", 404},  // the push-to-talk marker stays in the client
      {"sip:800@127.0.0.1", "5000#0101", "9", 488},  // no G.711
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.uri);
    Caller dave("0104", server_->port());
    auto answer = dave.invite(r.uri, r.subject, r.formats);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, r.status);
    auto message = dave.request("MESSAGE", "sip:0102@127.0.0.1", "");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->status, 404) << "a message for a user without a registration";
  }
  EXPECT_TRUE(server_->members().empty());
}

// A registrar's socket: what the room server sends through it.
class Registrar {
 public:
  Registrar() { fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_); }
  ~Registrar() { ::close(fd_); }
  uint16_t port() const { return port_; }
  // The MESSAGEs that came within `ms`, as "user: content-type body".
  std::vector<std::string> messages(int ms) {
    std::vector<std::string> out;
    char buf[65536];
    for (int waited = 0; waited < ms; waited += 20) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      auto m = n > 0 ? SipMessage::parse(std::string(buf, static_cast<size_t>(n))) : std::nullopt;
      if (!m || !m->isRequest || m->method != "MESSAGE") continue;
      EXPECT_EQ(rooms::uriUser(m->header("from")), kMcu) << "from the MCU";
      out.push_back(rooms::uriUser(m->uri) + ": " + m->header("content-type") + " " + m->body);
    }
    return out;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::string roster(const std::string& ids) {
  return "application/presentation+xml <?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>PT</CMD><VALUE>" + ids +
         "</VALUE><MID>5000</MID></DF>";
}

TEST(RoomServerMeeting, MembersAreToldWhoIsInTheRoomAndShareWhatTheySendTheMcu) {
  Registrar registrar;
  RoomServer server(RoomServer::Options{"127.0.0.1", 0, kMcu, "127.0.0.1:" + std::to_string(registrar.port())}, {});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  Caller alice("0101", server.port()), bob("0102", server.port()), carol("0103", server.port());
  std::string room = std::string("sip:") + kMcu + "@127.0.0.1";
  ASSERT_EQ(alice.invite(room, "5000#0101", "0")->status, 200);
  alice.request("ACK", room, "");
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0101: " + roster("0101")}));
  ASSERT_EQ(bob.invite(room, "5000#0102", "0")->status, 200);
  bob.request("ACK", room, "");
  EXPECT_EQ(registrar.messages(300),
            (std::vector<std::string>{"0101: " + roster("0101,0102"), "0102: " + roster("0101,0102")}));

  // A presentation a member sends the MCU reaches the room's others.
  const std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>GP</CMD><VALUE>2</VALUE><MID>5000</MID></DF>";
  Caller alicesPhone("0101", server.port());
  alicesPhone.setCallId("message-0101");
  auto sent = alicesPhone.request("MESSAGE", room, "Content-Type: application/presentation+xml\r\n", page);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0102: application/presentation+xml " + page}));
  // A chat text goes nowhere; a stranger's message has no room.
  EXPECT_EQ(alicesPhone.request("MESSAGE", room, "Content-Type: text/plain\r\n", "hello")->status, 200);
  EXPECT_TRUE(registrar.messages(200).empty());
  EXPECT_EQ(carol.request("MESSAGE", room, "Content-Type: application/presentation+xml\r\n", page)->status, 404);

  ASSERT_EQ(bob.request("BYE", room, "")->status, 200);
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0101: " + roster("0101")}));
}

// A room keeps the presentation it shows (the last document and the page
// turned to since) and hands it to whoever joins, until the room empties.
TEST(RoomServerMeeting, ALatecomerIsHandedTheRunningPresentationUntilTheRoomEmpties) {
  Registrar registrar;
  RoomServer server(RoomServer::Options{"127.0.0.1", 0, kMcu, "127.0.0.1:" + std::to_string(registrar.port())}, {});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const std::string room = std::string("sip:") + kMcu + "@127.0.0.1";
  auto body = [](const std::string& command, const std::string& value) {
    const char* field = command == "DL" ? "URL" : "VALUE";
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>" + command + "</CMD><" + field + ">" + value +
           "</" + field + "><MID>5000</MID></DF>";
  };
  auto shown = [](const std::string& user, const std::string& text) {
    return user + ": application/presentation+xml " + text;
  };
  auto join = [&](Caller& c, const std::string& id) {
    ASSERT_EQ(c.invite(room, "5000#" + id, "0")->status, 200);
    c.request("ACK", room, "");
  };
  auto send = [&](const std::string& id, const std::string& text) {
    Caller phone(id, server.port());
    phone.setCallId("message-" + id + "-" + std::to_string(std::hash<std::string>{}(text)));
    auto answer = phone.request("MESSAGE", room, "Content-Type: application/presentation+xml\r\n", text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  };
  Caller alice("0101", server.port()), bob("0102", server.port());
  join(alice, "0101");
  join(bob, "0102");
  registrar.messages(300);

  // A page turned before any document is shown is passed on, not kept.
  send("0102", body("GP", "4"));
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{shown("0101", body("GP", "4"))}));
  {
    Caller carol("0103", server.port());
    join(carol, "0103");
    EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0101: " + roster("0101,0102,0103"),
                                                                 "0102: " + roster("0101,0102,0103"),
                                                                 "0103: " + roster("0101,0102,0103")}));
    ASSERT_EQ(carol.request("BYE", room, "")->status, 200);
    registrar.messages(300);
  }

  // Alice presents; a page she turns, then one Bob turns: a latecomer lands
  // on the document and the page the room is on.
  const std::string deck = "http://127.0.0.1/docs/deck.pdf", notes = "http://127.0.0.1/docs/notes.pdf";
  send("0101", body("DL", deck));
  send("0101", body("GP", "2"));
  send("0102", body("GP", "3"));
  registrar.messages(300);
  Caller carol("0103", server.port());
  carol.setCallId("call-0103-again");
  join(carol, "0103");
  auto came = registrar.messages(300);
  EXPECT_EQ(came, (std::vector<std::string>{"0101: " + roster("0101,0102,0103"), "0102: " + roster("0101,0102,0103"),
                                            "0103: " + roster("0101,0102,0103"), shown("0103", body("DL", deck)),
                                            shown("0103", body("GP", "3"))}));

  // Another document starts on its first page again: no page until one is turned.
  send("0102", body("DL", notes));
  registrar.messages(300);
  ASSERT_EQ(carol.request("BYE", room, "")->status, 200);
  registrar.messages(300);
  Caller carolAgain("0103", server.port());
  carolAgain.setCallId("call-0103-third");
  join(carolAgain, "0103");
  came = registrar.messages(300);
  ASSERT_FALSE(came.empty());
  EXPECT_EQ(came.back(), shown("0103", body("DL", notes)));
  EXPECT_EQ(std::count_if(came.begin(), came.end(), [](const std::string& m) { return m.find("GP") != std::string::npos; }), 0);

  // The presenter closes the deck: the others are told, and the next to
  // come is handed no presentation though the room goes on.
  send("0102", body("EP", notes));
  EXPECT_EQ(registrar.messages(300),
            (std::vector<std::string>{shown("0101", body("EP", notes)), shown("0103", body("EP", notes))}));
  ASSERT_EQ(carolAgain.request("BYE", room, "")->status, 200);
  registrar.messages(300);
  Caller carolLast("0103", server.port());
  carolLast.setCallId("call-0103-fourth");
  join(carolLast, "0103");
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0101: " + roster("0101,0102,0103"),
                                                               "0102: " + roster("0101,0102,0103"),
                                                               "0103: " + roster("0101,0102,0103")}));

  // The room emptied, its presentation is over: the next to come finds none.
  for (Caller* c : {&alice, &bob, &carolLast}) ASSERT_EQ(c->request("BYE", room, "")->status, 200);
  registrar.messages(300);
  Caller dave("0104", server.port());
  join(dave, "0104");
  EXPECT_EQ(registrar.messages(300), (std::vector<std::string>{"0104: " + roster("0104")}));
}

// A room keeps the board its members opened (the last invitation) and
// hands it to whoever joins while no deck is presented, until the room
// empties; a documents invitation is passed on, not kept.
TEST(RoomServerMeeting, ALatecomerIsHandedTheRunningBoardUntilTheRoomEmpties) {
  Registrar registrar;
  RoomServer server(RoomServer::Options{"127.0.0.1", 0, kMcu, "127.0.0.1:" + std::to_string(registrar.port())}, {});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const std::string room = std::string("sip:") + kMcu + "@127.0.0.1";
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n ";
  const std::string board = declaration + "<conference value=\"127.0.0.1,7010,g5000,pw,\" id=\"5000\" />";
  const std::string documents = declaration + "<conference_mo_open value=\"127.0.0.1,7010,g5000,pw\" id=\"5000\" />";
  const std::string deck =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<DF><CMD>DL</CMD><URL>http://h/d.pdf</URL><MID>5000</MID></DF>";
  auto join = [&](Caller& c, const std::string& id) {
    ASSERT_EQ(c.invite(room, "5000#" + id, "0")->status, 200);
    c.request("ACK", room, "");
  };
  int sends = 0;
  auto send = [&](const std::string& id, const std::string& type, const std::string& text) {
    Caller phone(id, server.port());
    phone.setCallId("message-" + id + "-" + std::to_string(++sends));
    auto answer = phone.request("MESSAGE", room, "Content-Type: " + type + "\r\n", text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  };
  // What reached `user`, the rosters left out.
  auto to = [](const std::vector<std::string>& messages, const std::string& user) {
    std::vector<std::string> out;
    for (const auto& m : messages)
      if (m.rfind(user + ": ", 0) == 0 && m.find("<CMD>PT</CMD>") == std::string::npos) out.push_back(m);
    return out;
  };
  Caller alice("0101", server.port()), bob("0102", server.port());
  join(alice, "0101");
  join(bob, "0102");
  registrar.messages(300);

  // Each step: what Alice sends the room (passed on to Bob), then what
  // Carol, joining, is handed.
  const struct {
    const char* what;
    std::string type, body;  // empty: nothing sent
    std::vector<std::string> carolGets;
  } cases[] = {
      {"nothing open", "", "", {}},
      {"the documents", "text/plain", documents, {}},
      {"the board", "text/plain", board, {"0103: text/plain " + board}},
      {"the board, then the documents", "text/plain", documents, {"0103: text/plain " + board}},
      {"a deck over the board", "application/presentation+xml", deck,
       {"0103: application/presentation+xml " + deck}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.body.empty()) {
      send("0101", c.type, c.body);
      EXPECT_EQ(to(registrar.messages(300), "0102"), (std::vector<std::string>{"0102: " + c.type + " " + c.body}));
    }
    Caller carol("0103", server.port());
    carol.setCallId("call-0103-" + std::to_string(++n));
    join(carol, "0103");
    EXPECT_EQ(to(registrar.messages(800), "0103"), c.carolGets);
    ASSERT_EQ(carol.request("BYE", room, "")->status, 200);
    registrar.messages(300);
  }

  // The room emptied, its board is over: the next to come finds none.
  for (Caller* c : {&alice, &bob}) ASSERT_EQ(c->request("BYE", room, "")->status, 200);
  registrar.messages(300);
  Caller dave("0104", server.port());
  join(dave, "0104");
  EXPECT_TRUE(to(registrar.messages(800), "0104").empty());
}

}  // namespace
