// How a call's end reaches the main job's line and exit status: a scripted
// party on loopback is registrar and callee at once and ends the call each
// way a call ends (our BYE answered or refused, the peer's BYE with or
// without a reason, a refusal, a time-out); the line names the code and
// reason and who ended the call. A refused hang-up is not a clean run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/sip/Message.h"
#include "tests/support/LoopbackSocket.h"

namespace {

// How the scripted callee ends the call.
struct Script {
  int inviteStatus = 200;        // its answer to the INVITE
  int byeStatus = 200;           // its answer to our BYE
  bool hangsUp = false;          // sends its own BYE once the call is up
  const char* reason = nullptr;  // the Reason header of that BYE
};

// Registrar and callee "bob" on one UDP port: 200 to everything but what
// the script says otherwise.
class ScriptedParty {
 public:
  explicit ScriptedParty(Script script) : script_(script) {
    fd_ = testsupport::bindLoopback(SOCK_DGRAM, &port_);
    media_ = testsupport::bindLoopback(SOCK_DGRAM, &mediaPort_);  // swallows the call's RTP
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedParty() {
    stop_ = true;
    thread_.join();
    close(fd_);
    close(media_);
  }
  uint16_t port() const { return port_; }
  std::vector<std::string> methods() {
    std::lock_guard<std::mutex> lock(mutex_);
    return methods_;
  }

 private:
  static std::string phraseOf(int status) {
    switch (status) {
      case 200:
        return "OK";
      case 408:
        return "Request Timeout";
      case 481:
        return "Call/Transaction Does Not Exist";
      case 486:
        return "Busy Here";
      case 603:
        return "Decline";
      default:
        return "Not Found";
    }
  }
  std::string answer(const stack::Message& request) {
    std::string method = request.method();
    int status = method == "BYE" ? script_.byeStatus : method == "INVITE" ? script_.inviteStatus : 200;
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + phraseOf(status) + "\r\n";
    for (const std::string& via : request.headerValues("Via")) text += "Via: " + via + "\r\n";
    std::string to = request.headerValue("To").value_or("");
    if (to.find(";tag=") == std::string::npos && method != "REGISTER") to += ";tag=bob1";
    text += "From: " + request.headerValue("From").value_or("") + "\r\nTo: " + to +
            "\r\nCall-ID: " + request.headerValue("Call-ID").value_or("") +
            "\r\nCSeq: " + request.headerValue("CSeq").value_or("") + "\r\n";
    std::string body;
    if (method == "REGISTER") {
      text += "Contact: " + request.headerValue("Contact").value_or("") + ";expires=60\r\n";
    } else if (method == "INVITE" && status == 200) {
      text += "Contact: <sip:bob@127.0.0.1:" + std::to_string(port_) + ">\r\nContent-Type: application/sdp\r\n";
      body = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
             std::to_string(mediaPort_) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
      invite_ = request.clone();
    }
    return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // bob's BYE in the dialog of the INVITE it answered.
  std::string bye() const {
    std::string target = invite_->headerValue("Contact").value_or("");
    target = target.substr(target.find('<') + 1, target.find('>') - target.find('<') - 1);
    std::string text = "BYE " + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                       ";branch=z9hG4bKbye1\r\nMax-Forwards: 70\r\nFrom: " +
                       invite_->headerValue("To").value_or("") + ";tag=bob1\r\nTo: " +
                       invite_->headerValue("From").value_or("") +
                       "\r\nCall-ID: " + invite_->headerValue("Call-ID").value_or("") + "\r\nCSeq: 2 BYE\r\n";
    if (script_.reason) text += std::string("Reason: ") + script_.reason + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
  }

  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[8192];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      auto message = stack::Message::parse(buffer, static_cast<size_t>(got));
      if (!message || !message->isRequest()) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        methods_.push_back(message->method());
      }
      std::string text;
      if (message->method() == "ACK") {
        if (!script_.hangsUp || !invite_ || byeSent_) continue;
        text = bye();
        byeSent_ = true;
      } else {
        text = answer(*message);
      }
      sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
  }

  Script script_;
  int fd_ = -1;
  int media_ = -1;
  uint16_t port_ = 0;
  uint16_t mediaPort_ = 0;
  std::unique_ptr<stack::Message> invite_;
  bool byeSent_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> methods_;
};

struct Case {
  const char* name;
  Script script;
  int exitStatus;
  const char* shown;  // the line the user sees
  bool ourBye;        // the client sends a BYE
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MainJobCallEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(MainJobCallEndTest, TheLineSaysHowAndByWhomTheCallEnded) {
  const Case& c = GetParam();
  ScriptedParty party(c.script);
  char pattern[] = "/tmp/itulvex-callend-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string home = pattern;
  std::string command = "ITULVEX_PASSWORD=secret timeout -s KILL 60 '" + std::string(ITULVEX_BINARY) + "' --home '" +
                        home + "' --realm 127.0.0.1:" + std::to_string(party.port()) +
                        " --transport udp --user alice --call bob --call-seconds 1 </dev/null 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  int status = pclose(pipe);
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);

  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << out;
  EXPECT_NE(out.find(std::string(c.shown) + "\n"), std::string::npos) << out;
  // The realm's port says where to send; the party stays in the realm's domain.
  EXPECT_NE(out.find("iTulvex: calling sip:bob@127.0.0.1\n"), std::string::npos) << out;
  std::vector<std::string> methods = party.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "BYE"), c.ourBye ? 1 : 0) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MainJobCallEndTest,
    ::testing::Values(
        Case{"HungUpHere", {}, 0, "iTulvex: call ended (200 Call Terminated, hung up here)", true},
        Case{"HangUpRefused",
             {.byeStatus = 481},
             4,
             "iTulvex: the call did not end cleanly (481 Call/Transaction Does Not Exist, hung up here)",
             true},
        Case{"HungUpThere", {.hangsUp = true}, 0, "iTulvex: call ended (BYE Call Terminated, hung up by the other side)",
             false},
        Case{"HungUpThereWithAReason",
             {.hangsUp = true, .reason = "SIP;cause=200;text=\"Gone home\""},
             0,
             "iTulvex: call ended (BYE \"Gone home\", hung up by the other side)",
             false},
        Case{"Refused", {.inviteStatus = 486}, 3, "iTulvex: call ended (486 Busy Here, busy on the other side)", false},
        Case{"Declined", {.inviteStatus = 603}, 3, "iTulvex: call ended (603 Decline, declined by the other side)", false},
        Case{"TimedOut", {.inviteStatus = 408}, 3, "iTulvex: call ended (408 Request Timeout, not answered)", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
