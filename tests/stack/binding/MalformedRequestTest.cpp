// Malformed and unusual messages sent to a running stack as raw UDP
// datagrams and over TCP: each gets exactly the answer RFC 3261 asks for
// (400 saying what is wrong, 505, 416, 501, or nothing for a response or an
// ACK), and the stack still answers an OPTIONS right after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "stack/binding/SipStack.h"
#include "stack/binding/StackCore.h"
#include "tests/stack/binding/EventRecorder.h"
#include "tests/stack/binding/SipSocketPeer.h"

namespace {

// What a stream connection does after the case: stays open, is closed by
// the stack (the framing is lost), or the case is for datagrams only (over
// a stream a short body just waits for more bytes). A case that gets no
// answer closes its stream as well: nothing after it can be trusted.
enum class Stream { kOpen, kClosed, kDatagramOnly };

// One row of the table. Rows are brace-initialised in field order, so `reason` and `stream` can be
// left off the end, but a row that sets `stream` has to give a `reason` first.
struct Case {
  const char* what;
  std::string text;              // "\n" line ends; $-placeholders filled per send
  int status;                    // the one answer expected; 0: none
  // Looked for as a case-sensitive substring of the status line. It shows that a 400 was given for
  // the intended header and not for some other flaw in the text.
  const char* reason = nullptr;  // part of the reason phrase, when it matters
  // Only consulted over TCP. A row with status 0 may keep the default, because the test expects
  // its connection to close anyway.
  Stream stream = Stream::kOpen;
};

// A request to the stack with the usual headers; `extra` lines go last.
std::string request(const std::string& startLine, const std::string& extra = {}, const std::string& body = {},
                    const std::string& cseq = "1 OPTIONS") {
  // Max-Forwards and Content-Length get default values only when `extra` does not spell those
  // names out, so a case can supply its own bad value without causing a duplicate. The length is
  // taken before filled() runs: "hello" gives 5. A body holding a line end or a placeholder would
  // change size afterwards and no longer match, so bodies must be plain text. Each line in `extra`
  // has to end in "\n", and a method other than OPTIONS needs its own `cseq`, or the mismatch
  // itself would be what gets refused.
  return startLine +
         "\nVia: SIP/2.0/$TRANSPORT 127.0.0.1:$MYPORT;branch=z9hG4bK$BRANCH;rport\n"
         "From: <sip:bob@127.0.0.1>;tag=b1\nTo: <sip:alice@127.0.0.1>\nCall-ID: $CALLID\n"
         "CSeq: " +
         cseq + "\n" + (extra.find("Max-Forwards") == std::string::npos ? "Max-Forwards: 70\n" : "") + extra +
         (extra.find("Content-Length") == std::string::npos ? "Content-Length: " + std::to_string(body.size()) + "\n"
                                                            : std::string()) +
         "\n" + body;
}

// Serves both as the valid start line that single-header cases build on and as the probe sent
// after every case.
const std::string kOptions = "OPTIONS sip:alice@127.0.0.1:$PORT SIP/2.0";

// Limits are tested from both sides where possible: CSeq 2147483647 passes and 2147483648 fails,
// Max-Forwards 255 passes and 256 fails, Expires 4294967295 passes and 4294967296 fails. Other
// numbers would look harmless if a parser wrapped round: 36893488147419103232 is 2^65, which is 0
// in 64 bits, and status 4294967301 is 2^32 + 5, which is 5 in 32 bits. Cases that lack a header
// or need a different From are written out whole, since request() always adds the usual ones.
std::vector<Case> cases() {
  return {
      {"a plain OPTIONS", request(kOptions), 200},
      {"another SIP version", request("OPTIONS sip:alice@127.0.0.1:$PORT SIP/7.0"), 505},
      {"the version in lower case", request("OPTIONS sip:alice@127.0.0.1:$PORT sip/2.0"), 200},
      {"a version that is no version", request("OPTIONS sip:alice@127.0.0.1:$PORT HTTP/1.1"), 400},
      {"a space in the Request-URI", request("OPTIONS sip:alice smith@127.0.0.1:$PORT SIP/2.0"), 400},
      {"a Request-URI in angle brackets", request("OPTIONS <sip:alice@127.0.0.1:$PORT> SIP/2.0"), 400},
      {"an unescaped quote in the Request-URI", request("OPTIONS sip:al\"ice@127.0.0.1:$PORT SIP/2.0"), 400,
       "Request-URI"},
      {"a bad escape in the Request-URI", request("OPTIONS sip:al%zzice@127.0.0.1:$PORT SIP/2.0"), 400},
      {"an escaped space in the Request-URI", request("OPTIONS sip:alice%20smith@127.0.0.1:$PORT SIP/2.0"), 200},
      {"an unknown Request-URI scheme", request("OPTIONS foo:alice@127.0.0.1:$PORT SIP/2.0"), 416},
      {"a method that is not a token", request("OPT<IONS sip:alice@127.0.0.1:$PORT SIP/2.0", {}, {}, "1 OPT<IONS"),
       400},
      {"an unknown method with token characters and odd header names",
       request("!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/"
               "crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)@127.0.0.1:$PORT SIP/2.0",
               "extensionHeader-!.%*+_`'~: \xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb\n"
               "NewFangledHeader:   newfangled value\n continued newfangled value\n",
               {}, "139122385 !interesting-Method0123456789_*+`.%indeed'~"),
       501},
      {"an unknown method with a body",
       request("NEWMETHOD sip:alice@127.0.0.1:$PORT SIP/2.0", "Content-Type: text/plain\n", "hello", "8 NEWMETHOD"),
       501},
      {"a CSeq method that differs", request(kOptions, {}, {}, "1 INVITE"), 400, "CSeq method"},
      {"a CSeq method in another case", request(kOptions, {}, {}, "1 options"), 400, "CSeq method"},
      {"the largest CSeq", request(kOptions, {}, {}, "2147483647 OPTIONS"), 200},
      {"a CSeq past 2^31-1", request(kOptions, {}, {}, "2147483648 OPTIONS"), 400, "CSeq"},
      {"a CSeq past 2^64", request(kOptions, {}, {}, "36893488147419103232 OPTIONS"), 400, "CSeq"},
      {"a negative CSeq", request(kOptions, {}, {}, "-1 OPTIONS"), 400, "CSeq"},
      {"Max-Forwards past 255", request(kOptions, "Max-Forwards: 256\n"), 400, "Max-Forwards"},
      {"Max-Forwards of 255", request(kOptions, "Max-Forwards: 255\n"), 200},
      {"Expires past 2^32-1", request(kOptions, "Expires: 4294967296\n"), 400, "Expires"},
      {"a negative Expires", request(kOptions, "Expires: -1\n"), 400, "Expires"},
      {"the largest Expires", request(kOptions, "Expires: 4294967295\n"), 200},
      {"a negative Content-Length",
       request("MESSAGE sip:alice@127.0.0.1:$PORT SIP/2.0", "Content-Type: text/plain\nContent-Length: -5\n", "hello",
               "1 MESSAGE"),
       400, "Content-Length", Stream::kClosed},
      {"a Content-Length beyond the message",
       request("MESSAGE sip:alice@127.0.0.1:$PORT SIP/2.0", "Content-Type: text/plain\nContent-Length: 99\n", "hello",
               "1 MESSAGE"),
       400, "Content-Length", Stream::kDatagramOnly},
      {"a Content-Length over the size limit",
       request("MESSAGE sip:alice@127.0.0.1:$PORT SIP/2.0", "Content-Type: text/plain\nContent-Length: 99999999999\n",
               "hello", "1 MESSAGE"),
       400, "Content-Length", Stream::kClosed},
      {"two Content-Lengths that differ", request(kOptions, "Content-Length: 0\nl: 4\n", "abcd"), 400, "Content-Length",
       Stream::kClosed},
      {"a Date in another zone",
       request("INVITE sip:alice@127.0.0.1:$PORT SIP/2.0", "Date: Fri, 01 Jan 2010 16:00:00 EST\n", {}, "1 INVITE"),
       400, "Date"},
      {"a Date without its week day", request(kOptions, "Date: 01 Jan 2010 16:00:00 GMT\n"), 400, "Date"},
      {"a Date at 25 o'clock", request(kOptions, "Date: Fri, 01 Jan 2010 25:00:00 GMT\n"), 400, "Date"},
      {"a good Date", request(kOptions, "Date: Sat, 13 Nov 2010 23:29:00 GMT\n"), 200},
      {"a space in the From URI",
       "OPTIONS sip:alice@127.0.0.1:$PORT SIP/2.0\nVia: SIP/2.0/$TRANSPORT 127.0.0.1:$MYPORT;branch=z9hG4bK$BRANCH\n"
       "From: <sip:bob smith@127.0.0.1>;tag=b1\nTo: <sip:alice@127.0.0.1>\nCall-ID: $CALLID\nCSeq: 1 OPTIONS\n"
       "Content-Length: 0\n\n",
       400, "From"},
      {"an unescaped angle bracket in the Contact URI", request(kOptions, "Contact: <sip:b<ob@127.0.0.1>\n"), 400},
      {"a Contact with a quoted display name holding brackets",
       request(kOptions, "Contact: \"Bob <the builder>, esq\" <sip:bob@127.0.0.1>;expires=60\n"), 200},
      {"two From headers", request(kOptions, "From: <sip:carol@127.0.0.1>;tag=c1\n"), 400, "From"},
      {"a header line without a colon", request(kOptions, "This is not a header\n"), 400, "header"},
      {"no Call-ID",
       "OPTIONS sip:alice@127.0.0.1:$PORT SIP/2.0\nVia: SIP/2.0/$TRANSPORT 127.0.0.1:$MYPORT;branch=z9hG4bK$BRANCH\n"
       "From: <sip:bob@127.0.0.1>;tag=b1\nTo: <sip:alice@127.0.0.1>\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
       400, "Call-ID"},
      {"no Via",
       "OPTIONS sip:alice@127.0.0.1:$PORT SIP/2.0\nFrom: <sip:bob@127.0.0.1>;tag=b1\nTo: <sip:alice@127.0.0.1>\n"
       "Call-ID: $CALLID\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n",
       0},
      {"a malformed ACK", request("ACK sip:alice@127.0.0.1:$PORT SIP/7.0", {}, {}, "1 ACK"), 0},
      {"a response with a status past 2^32", request("SIP/2.0 4294967301 Odd", {}, {}, "1 OPTIONS"), 0},
      {"a response with a two-digit status", request("SIP/2.0 99 Odd", {}, {}, "1 OPTIONS"), 0},
      {"a response of another SIP version", request("SIP/7.0 200 OK", {}, {}, "1 OPTIONS"), 0},
      {"bytes that are no message", "hello world\n\n", 0},
  };
}

// The search resumes after the inserted text, so a replacement may contain what it replaces.
// Turning "\n" into "\r\n" depends on this: in "a\nb" the match at 1 gives "a\r\nb" and the search
// goes on from 3, past the new "\n". `from` must not be empty, as an empty string matches at every
// position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The case's text with its placeholders filled for `peer`, with CR LF line ends.
std::string filled(std::string text, const stacktest::SipSocketPeer& peer, uint16_t stackPort,
                   const std::string& callId) {
  // Expects bare "\n" in the text; a "\r\n" already there would become "\r\r\n".
  replaceAll(text, "\n", "\r\n");
  // Cannot damage $MYPORT, because the dollar sign is part of the search text. Other dollar signs,
  // as in the odd Request-URI with "pas$wo", match no placeholder and are sent as they are.
  replaceAll(text, "$PORT", std::to_string(stackPort));
  replaceAll(text, "$MYPORT", std::to_string(peer.port()));
  replaceAll(text, "$TRANSPORT", peer.stream() ? "TCP" : "UDP");
  replaceAll(text, "$CALLID", callId);
  // The branch is derived from the Call-ID, so a case and its probe have different branches and
  // the probe is not taken for a retransmission of the case.
  replaceAll(text, "$BRANCH", callId);
  return text;
}

// The parameter selects the transport: true for TCP, false for UDP. One stack serves all the cases
// of a run, so damage done by one message can show up in a later case.
class MalformedRequestTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before the stack starts, so no request can arrive without a handler. The casts rely on
    // `kind` matching the session's real type.
    recorder_.setOnIncoming([](SipSession* session, const stacktest::RecordedEvent& event) {
      if (event.kind == "options") static_cast<OptionsSession*>(session)->accept();
      if (event.kind == "messaging") static_cast<MessagingSession*>(session)->accept();
    });
    stack_ = std::make_unique<SipStack>(&recorder_, "sip:127.0.0.1", "alice", "sip:alice@127.0.0.1");
    stack_->setLocalIP("127.0.0.1");
    ASSERT_TRUE(stack_->start());
    // No port is configured here, so the one in use is read back from the transport. The lambda
    // writes to a member that the test reads straight afterwards, which relies on exec() having
    // run it by the time it returns.
    stack_->core()->exec([&] { port_ = stack_->core()->agent()->transport().localPort(); });
  }
  void TearDown() override {
    // What the recorder has taken is let go while the stack still exists; the stack goes second.
    recorder_.clearTaken();
    stack_.reset();
  }

  // Declared before `stack_` and so destroyed after it, since the stack is given a pointer to it.
  stacktest::EventRecorder recorder_;
  std::unique_ptr<SipStack> stack_;
  uint16_t port_ = 0;
};

// Each case gets a fresh socket, so a closed connection or a late answer cannot affect the next
// one. Answers are sorted by Call-ID into those for the case and those for the probe. An ASSERT
// that fails ends the whole run, while a failed EXPECT lets the remaining cases go on.
TEST_P(MalformedRequestTest, EachMessageGetsItsAnswerAndTheStackGoesOn) {
  const bool stream = GetParam();
  int n = 0;
  for (const Case& c : cases()) {
    if (stream && c.stream == Stream::kDatagramOnly) continue;
    SCOPED_TRACE(c.what);
    ++n;
    // The "x" keeps the counter and the pid apart: case 1 in process 23 gives "case1x23", and case
    // 12 in process 3 gives "case12x3".
    const std::string callId = "case" + std::to_string(n) + "x" + std::to_string(getpid());
    const std::string probeId = "probe" + std::to_string(n) + "x" + std::to_string(getpid());
    auto peer = std::make_unique<stacktest::SipSocketPeer>(stream, port_);
    ASSERT_TRUE(peer->ok());
    ASSERT_TRUE(peer->send(filled(c.text, *peer, port_, callId)));
    std::vector<std::string> answers;  // status lines for this case
    bool closed = false;
    bool probed = false;
    // Over UDP the probe always follows at once. Over TCP it shares the connection only if the
    // case leaves it open and expects an answer; "no Via", with status 0, is therefore probed
    // later on a new connection.
    if (!stream || (c.stream == Stream::kOpen && c.status != 0)) {
      ASSERT_TRUE(peer->send(filled(request(kOptions), *peer, port_, probeId)));
      probed = true;
    }
    // Read until the probe is answered (or, when the stack drops the
    // connection, until it closes): an answer to the case was sent first.
    bool probeAnswered = false;
    stacktest::SocketAnswer answer;
    // Without a probe in flight the flag stays false, so this reads until receive() gives up, and
    // `closed` then tells whether the stack hung up.
    while (!probeAnswered && peer->receive(&answer, &closed)) {
      // Only a 200 ends the loop. Any other answer to the probe is passed over and reading goes
      // on.
      if (answer.callId == probeId)
        probeAnswered = answer.statusLine.rfind("SIP/2.0 200", 0) == 0;
      else if (answer.callId == callId || answer.callId.empty())
        answers.push_back(answer.statusLine);  // a request without Call-ID
      else
        ADD_FAILURE() << "unexpected answer " << answer.statusLine << " for '" << answer.callId << "'";
    }
    // Reached over TCP only. The probe's Call-ID has not been used yet, so it can go out on the
    // new connection.
    if (!probed) {
      EXPECT_TRUE(closed) << "the stack kept a connection whose framing is lost";
      peer = std::make_unique<stacktest::SipSocketPeer>(stream, port_);
      ASSERT_TRUE(peer->ok());
      ASSERT_TRUE(peer->send(filled(request(kOptions), *peer, port_, probeId)));
      while (!probeAnswered && peer->receive(&answer, &closed)) probeAnswered = answer.callId == probeId;
    }
    EXPECT_TRUE(probeAnswered) << "the stack did not answer an OPTIONS after it";
    if (c.status == 0) {
      // The message is evaluated only when the check fails, which means there is a first element
      // to print.
      EXPECT_TRUE(answers.empty()) << answers.front();
      continue;
    }
    // Must stop here on failure, because the checks below index the first answer. A repeated
    // answer fails as well.
    ASSERT_EQ(answers.size(), 1u) << (answers.empty() ? "no answer" : answers.back());
    // The trailing space makes the whole status code match, and searching back from position 0
    // accepts it only at the start of the line.
    const std::string expected = "SIP/2.0 " + std::to_string(c.status) + " ";
    EXPECT_EQ(answers[0].rfind(expected, 0), 0u) << answers[0];
    if (c.reason) {
      EXPECT_NE(answers[0].find(c.reason), std::string::npos) << answers[0];
    }
  }
}

// Runs the test once per transport, with the suffix Udp or Tcp in its name, each time with a stack
// of its own.
INSTANTIATE_TEST_SUITE_P(Transports, MalformedRequestTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

}  // namespace
