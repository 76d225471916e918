// A call that comes while another is up. An INVITE of a party of the test's
// own sent straight to Alice's SIP port, not through the registrar, is
// refused (403) and shows nothing; the same INVITE through the registrar,
// never answered nor cancelled, rings; Bob calling meanwhile reads that
// Alice is busy (486), and the first stops ringing after its time (480, a
// missed call). Alice dials Bob by typing on the Dial Pad; in the call her
// typed keys go nowhere (not to the Dial Pad beneath), the page's numpad
// digits read on the page while they are sent, and Carol calling reads
// that Alice is busy while nothing covers Alice's call. The same in a video
// call: Carol is refused, and Bob's picture and the call's End stay.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/stack/support/RegistrarUser.h"

namespace journey {
namespace {

// The UDP ports the process `pid` has bound (on any address: the SIP
// transport listens on every interface).
std::vector<uint16_t> udpPortsOf(int pid) {
  std::set<std::string> inodes;
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<uint16_t> ports;
  for (const char* name : {"udp", "udp6"}) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/" + name);
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream in(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      in >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      size_t colon = local.find(':');
      if (!inodes.count(inode) || colon == std::string::npos) continue;
      ports.insert(static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
  }
  return {ports.begin(), ports.end()};
}

// A caller of the test's own: one INVITE from "0199", through the
// registrar at `registrarPort`, or (0) straight to the client's SIP port
// (every UDP port of the client is tried; only the SIP one answers), then
// nothing: no ACK, no CANCEL. With a `password` it answers the registrar's
// challenge once, as 0199. It keeps every answer.
class RawCaller {
 public:
  RawCaller(Person& callee, uint16_t registrarPort, std::string password = {})
      : registrarPort_(registrarPort), password_(std::move(password)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    if (registrarPort) {
      sent_ = invite(registrarPort);
      send(registrarPort, sent_);
      return;
    }
    for (uint16_t port : udpPortsOf(callee.pid())) send(port, invite(port));
  }
  ~RawCaller() { close(fd_); }

  // Until an answer with `code` came (the status line's start).
  bool waitFor(int code, std::chrono::seconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    std::string want = "SIP/2.0 " + std::to_string(code) + " ";
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& a : answers_)
        if (a.rfind(want, 0) == 0) return true;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buffer[4096];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got <= 0) continue;
      std::string text(buffer, static_cast<size_t>(got));
      // A caller still there answers the callee's probe of it.
      if (text.rfind("OPTIONS ", 0) == 0) {
        std::string ok = okTo(text);
        sendto(fd_, ok.data(), ok.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        continue;
      }
      if (text.rfind("SIP/2.0 407 ", 0) == 0 && !password_.empty() && !sent_.empty()) {
        std::optional<std::string> again = stacktest::answerProxyChallenge(sent_, text, "0199", password_);
        sent_.clear();  // once
        if (again) send(registrarPort_, *again);
      }
      answers_.push_back(std::move(text));
    }
    return false;
  }
  std::string answers() const {
    std::string all;
    for (const auto& a : answers_) all += a.substr(0, a.find("\r\n")) + "\n";
    return all;
  }

 private:
  // 200 OK to a request, its dialog's headers copied.
  static std::string okTo(const std::string& request) {
    std::string answer = "SIP/2.0 200 OK\r\n";
    std::istringstream lines(request);
    std::string line;
    while (std::getline(lines, line) && line != "\r") {
      for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
        if (line.rfind(name, 0) == 0) answer += line + "\n";
    }
    return answer + "Content-Length: 0\r\n\r\n";
  }
  std::string invite(uint16_t to) const {
    std::string me = "127.0.0.1:" + std::to_string(port_);
    std::string sdp =
        "v=0\r\no=raw 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
        std::to_string(port_ + 2) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return "INVITE sip:0101@127.0.0.1:" + std::to_string(to) +
           " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bKraw" + std::to_string(to) +
           ";rport\r\nMax-Forwards: 70\r\nFrom: \"Raw Caller\" <sip:0199@127.0.0.1>;tag=raw1\r\n"
           "To: <sip:0101@127.0.0.1>\r\nCall-ID: raw-" + std::to_string(to) + "@127.0.0.1\r\nCSeq: 1 INVITE\r\n"
           "Contact: <sip:0199@" + me + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  }
  void send(uint16_t port, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t registrarPort_ = 0;
  std::string password_;
  std::string sent_;  // the INVITE through the registrar, until challenged
  std::vector<std::string> answers_;
};

// How many incoming-call pages the window has, the covered ones too.
size_t ringingPages(const Screen& s) { return s.all(Match::label("Incoming call...").evenCovered()).size(); }

// The caller's page reads that the callee is busy.
void readsBusy(Person& caller, const std::string& step) {
  caller.seeUntil(step, "the busy notice", [](const Screen& s, const displaytest::Pixels&) {
    return s.find(Match::label("The peer is busy now! [486]").evenCovered()).has_value();
  }, 30s);
}

// The other side's camera (the test pattern) in the remote view.
void seesCameraOf(Person& p, const std::string& step) {
  Shown remote = p.waitFor(Match{"VideoView", ""}.evenCovered(), 30s);
  p.seeUntil(step, "the other side's camera", [&](const Screen&, const displaytest::Pixels& shot) {
    return coloursIn(shot, remote.x + remote.width / 4, remote.y + remote.height / 4, remote.width / 2,
                     remote.height / 2) > 4;
  }, 60s);
}

TEST_F(Journey, SecondCall) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  Person& carol = person("carol", "carol");

  // Straight to Alice's port, a stranger's INVITE is refused and shows
  // nothing.
  RawCaller stranger(alice, 0);
  ASSERT_TRUE(stranger.waitFor(403, 20s)) << stranger.answers();
  EXPECT_FALSE(alice.said("incoming call from sip:0199@"));
  EXPECT_EQ(ringingPages(alice.screen()), 0u);

  // Through the registrar, in the name of no user of it, it is refused too.
  std::string registrar = peers().value("ITULVEX_PEERS_SIP");
  auto registrarPort = static_cast<uint16_t>(std::stoi(registrar.substr(registrar.rfind(':') + 1)));
  {
    RawCaller forged(alice, registrarPort, "secret");
    ASSERT_TRUE(forged.waitFor(403, 20s)) << forged.answers();
  }
  EXPECT_FALSE(alice.said("incoming call from sip:0199@"));

  // 0199 becomes a user of the registrar: his raw INVITE, with his
  // password, rings, and nobody ends it.
  std::string ctl = "unix:" + peers().value("ITULVEX_PEERS_SIP_DIR") + "/ctl.sock";
  // "s:": kamcmd would take the id for a number (and still exit 0).
  ASSERT_EQ(std::system(("kamcmd -s " + ctl + " htable.sets users s:0199 s:secret | grep -q '^Ok'").c_str()), 0);
  RawCaller raw(alice, registrarPort, "secret");
  ASSERT_TRUE(raw.waitFor(180, 20s)) << raw.answers();
  alice.waitFor(Match::label("Incoming call...").evenCovered(), 30s);
  alice.waitSaid("incoming call from sip:0199@");
  alice.picture("raw-call-rings");

  // Bob's call while it rings is refused: he reads that Alice is busy, and
  // nothing rings over the raw call.
  size_t before = alice.output().size();
  openCard(bob, "Alice Archer");
  bob.tap(Match::button("Audio call"));
  readsBusy(bob, "bob-reads-busy");
  EXPECT_EQ(alice.output().find("incoming call from sip:0102@", before), std::string::npos);
  EXPECT_EQ(ringingPages(alice.screen()), 1u);
  bob.waitGone(Match::button("End").evenCovered(), 30s);

  // The raw call stops ringing after its time: 480, and its page goes.
  ASSERT_TRUE(raw.waitFor(480, 75s)) << raw.answers();
  alice.waitUntil("the raw call's page gone", [](const Screen& s) { return ringingPages(s) == 0; }, 20s);

  // Alice dials Bob by typing his number on the Dial Pad.
  alice.tapTab("Dial Pad");
  alice.tap(Match{"TextField", "placeholder=\"Number\""});
  alice.type("0102");
  alice.waitFor(Match{"TextField", "text=\"0102\""});
  alice.tap(Match::button("Call"));
  answer(bob);
  waitCallState(alice, "In Call");

  // In the call her typed keys, Return and Backspace reach nothing: the
  // Dial Pad's number beneath is as she left it (looked at after the call).
  alice.key("9", 3);
  alice.key("Return");
  alice.key("BackSpace", 2);
  alice.picture("keys-typed-in-call");
  waitCallState(alice, "In Call");

  // The numpad's digits read on the page as they are sent.
  alice.tap(Match::button("Keypad"));
  for (const char* key : {"1", "2", "#"}) alice.tap(Match::button(key));
  alice.waitFor(Match::label("12#"));
  alice.picture("digits-sent");
  alice.tap(Match::button("Hide"));
  alice.waitUntil("the Keypad button unlit", [](const Screen& s) {
    auto keypad = s.find(Match::button("Keypad"));
    return keypad && !keypad->has(" selected") && keypad->has("Keypad_audio.png");
  });

  // Carol calls during Bob's call: she reads that Alice is busy, and
  // Alice's call stays in sight with its clock, Mute, Hold and End.
  before = alice.output().size();
  openCard(carol, "Alice Archer");
  carol.tap(Match::button("Audio call"));
  readsBusy(carol, "carol-reads-busy");
  carol.waitSaid("call ended (486 Busy Here, busy on the other side)");
  EXPECT_EQ(alice.output().find("incoming call from sip:0103@", before), std::string::npos);
  alice.seeUntil("alice-still-with-bob", "Alice's call with Bob in sight", [](const Screen& s, const auto&) {
    return ringingPages(s) == 0 && s.find(Match::label("In Call")) && s.find(Match::button("End")) &&
           s.find(Match::button("Hold")) && s.find(Match::button("Mute"));
  }, 30s);
  carol.waitGone(Match::button("End").evenCovered(), 30s);

  before = bob.output().size();
  alice.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End"), 30s);
  // The Dial Pad's number (emptied by the call it placed) holds none of the
  // nines typed in the call.
  alice.tapTab("Dial Pad");
  Shown number = alice.waitFor(Match{"TextField", "placeholder=\"Number\""});
  EXPECT_FALSE(number.has("9\"")) << "the keys typed in the call reached the Dial Pad: " << number.line;
  alice.picture("dial-pad-as-left");

  // A video call with Bob: Carol is refused the same, and Alice still sees
  // Bob's picture and can end the call.
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Video call"));
  bob.tap(Match::button("Accept"), 30s);
  seesCameraOf(alice, "bobs-camera");
  before = alice.output().size();
  size_t carolBefore = carol.output().size();
  carol.tap(Match::button("Video call"));
  readsBusy(carol, "carol-reads-busy-in-video");
  carol.waitSaid("call ended (486 Busy Here", 30s, carolBefore);
  EXPECT_EQ(alice.output().find("incoming call from sip:0103@", before), std::string::npos);
  EXPECT_EQ(ringingPages(alice.screen()), 0u);
  seesCameraOf(alice, "bobs-camera-still");
  before = bob.output().size();
  endVideoCall(alice);
  bob.waitSaid("call ended (", 30s, before);
  alice.waitGone(Match::button("End").evenCovered(), 30s);

  // The raw call is a missed call in Alice's Recents.
  alice.tapTab("Recents");
  alice.tap(Match::button("Missed"));
  alice.waitFor(Match::containing("text=\"0199").evenCovered(), 20s);
  alice.picture("missed-raw-call");
}

}  // namespace
}  // namespace journey
