// Two agents on loopback: one sends, the other answers, over UDP and TCP.
#include "stack/sip/SipAgent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

#include "stack/sip/StackLog.h"
#include "tests/stack/support/ResponseOutcome.h"
#include "tests/support/LoopbackSocket.h"

namespace stack {
namespace {

using Outcome = stacktest::ResponseOutcome;

// Runs two agents in one process. The server's handler counts each request, notes where it came
// from and its Via, and answers 200, or 401 and 400 once challenge() has been called. Tests send
// with sendOptions and then wait on the Outcome for the final status.
class AgentLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDebugLevel(2);
    ASSERT_TRUE(client_.start());
    ASSERT_TRUE(server_.start());
    server_.setRequestHandler([this](int id, const Message& request, const Source& source) {
      // Counted before the digest check, so a challenged request and its retry make two.
      ++requests_;
      std::lock_guard<std::mutex> lock(fixtureMutex_);
      lastSource_ = source;
      lastVia_ = request.headerValue("Via").value_or("");
      if (challenge_) {
        auto auth = request.headerValue("Authorization");
        // The first round carries no credentials and gets the nonce n1; the retry is then judged
        // below.
        if (!auth) {
          auto response = Message::newResponse(request, 401, "Unauthorized");
          response->addHeader("WWW-Authenticate", "Digest realm=\"loop\", nonce=\"n1\", qop=\"auth\"");
          server_.transactions().respond(id, std::move(response));
          return;
        }
        // 400 marks an Authorization header with the wrong content, so a test can tell it from a
        // refused password. The count nc must be 1, as the nonce is used for the first time.
        std::string expectedUser = "username=\"alice\"";
        if (auth->find(expectedUser) == std::string::npos || auth->find("realm=\"loop\"") == std::string::npos ||
            auth->find("nc=00000001") == std::string::npos) {
          server_.reply(id, request, 400, "Bad Auth");
          return;
        }
        // The same password on both sides gives the same response.
        bool good = auth->find(goodResponse_) != std::string::npos;
        if (!good) {
          // A second challenge with a new nonce: the client has to give up here and report the
          // 401, not try again.
          auto response = Message::newResponse(request, 401, "Unauthorized");
          response->addHeader("WWW-Authenticate", "Digest realm=\"loop\", nonce=\"n2\", qop=\"auth\"");
          server_.transactions().respond(id, std::move(response));
          return;
        }
      }
      // The body repeats the method, which shows the sender that this handler wrote the answer.
      server_.reply(id, request, 200, "OK", "pong " + request.method(), "text/plain");
    });
  }
  void TearDown() override {
    // Both agents must stop before the fixture is destroyed: the handler uses the mutex and
    // strings declared after the agents, and those are destroyed first.
    client_.stop();
    server_.stop();
    setDebugLevel(3);
  }

  Endpoint serverAt(TransportKind kind) { return {"127.0.0.1", server_.transport().localPort(), kind}; }

  // Sends one OPTIONS request from the client. The result says whether the request was built and
  // handed over; the answer comes later through the outcome. A target replaces the server's
  // address and also the transport kind.
  bool sendOptions(TransportKind kind, Outcome& outcome, std::optional<Credentials> credentials = std::nullopt,
                   Endpoint* target = nullptr) {
    Endpoint dest = target ? *target : serverAt(kind);
    bool ok = false;
    client_.runSync([&] {
      std::string uri = "sip:127.0.0.1:" + std::to_string(dest.port);
      auto request = client_.newRequest("OPTIONS", uri, "<sip:alice@127.0.0.1>", "<" + uri + ">");
      // If no request could be built, nothing is sent and the result is false.
      ok = request && client_.sendRequest(std::move(request), dest, outcome.handler(), credentials);
    });
    return ok;
  }

  // Returns a copy made under the lock, since the handler may replace the value at any time.
  Source lastSource() {
    std::lock_guard<std::mutex> lock(fixtureMutex_);
    return lastSource_;
  }
  std::string lastVia() {
    std::lock_guard<std::mutex> lock(fixtureMutex_);
    return lastVia_;
  }
  // Turns on the digest check for the requests that follow. The argument is a piece of text that
  // must occur in the Authorization header for the answer to count as good.
  void challenge(const std::string& goodResponse) {
    std::lock_guard<std::mutex> lock(fixtureMutex_);
    challenge_ = true;
    goodResponse_ = goodResponse;
  }

  SipAgent client_{AgentConfig{}};
  SipAgent server_{AgentConfig{}};
  // Atomic because the tests read it without taking the mutex.
  std::atomic<int> requests_{0};
  std::mutex fixtureMutex_;  // the server's handler runs on its own thread
  Source lastSource_;
  std::string lastVia_;
  bool challenge_ = false;
  std::string goodResponse_;
};

TEST_F(AgentLoopbackTest, OptionsIsAnsweredOverUdpAndTcp) {
  for (TransportKind kind : {TransportKind::kUdp, TransportKind::kTcp}) {
    Outcome outcome;
    ASSERT_TRUE(sendOptions(kind, outcome));
    EXPECT_EQ(outcome.wait(), 200) << transportName(kind);
    EXPECT_EQ(outcome.body(), "pong OPTIONS");
    // The transport the server saw must be the one asked for.
    EXPECT_EQ(lastSource().kind, kind);
  }
}

TEST_F(AgentLoopbackTest, RequestsComeBackOnTheClientsConnection) {
  Outcome first;
  ASSERT_TRUE(sendOptions(TransportKind::kTcp, first));
  ASSERT_EQ(first.wait(), 200);
  // The client has no listener of its own in this direction: the server
  // reaches it on the connection the client opened.
  Source clientSeen = lastSource();
  // Written by the client's handler and read by the test, hence the runSync before it is checked.
  int clientRequests = 0;
  client_.setRequestHandler([&](int id, const Message& request, const Source&) {
    ++clientRequests;
    client_.reply(id, request, 200, "OK");
  });
  Outcome back;
  server_.runSync([&] {
    auto request =
        server_.newRequest("MESSAGE", "sip:alice@127.0.0.1", "<sip:server@127.0.0.1>", "<sip:alice@127.0.0.1>");
    request->setBody("hi", "text/plain");
    // Addresses the client by the IP and port the server saw on the incoming TCP connection, not
    // by the client's listening port.
    server_.sendRequest(std::move(request), {clientSeen.ip, clientSeen.port, TransportKind::kTcp}, back.handler());
  });
  EXPECT_EQ(back.wait(), 200);
  // An empty task passes through the client once more before the plain counter is read.
  client_.runSync([] {});
  EXPECT_EQ(clientRequests, 1);
}

TEST_F(AgentLoopbackTest, MalformedDatagramsAreDroppedAndTheNextOneServed) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_.transport().localPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binary bytes, a request without headers, a bare double CRLF and an oversized run of one
  // letter.
  const std::string junk[] = {"\x01\x02garbage", "OPTIONS sip:x SIP/2.0\r\n\r\n", "\r\n\r\n", std::string(70000, 'A')};
  for (const std::string& bytes : junk) {
    // Cut to 65000 bytes because a UDP datagram over IPv4 carries at most 65507; the full 70000
    // would not be sent.
    sendto(fd, bytes.data(), std::min<size_t>(bytes.size(), 65000), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  close(fd);
  Outcome outcome;
  ASSERT_TRUE(sendOptions(TransportKind::kUdp, outcome));
  EXPECT_EQ(outcome.wait(), 200);
  // Just the well-formed request reached the handler.
  EXPECT_EQ(requests_.load(), 1);
}

// A peer's ping over TCP is answered with a pong however TCP cuts it: whole,
// or in two writes at any point.
TEST_F(AgentLoopbackTest, APingCutInTwoIsAnsweredWithAPong) {
  // Two CRLFs are the ping and a single CRLF is the pong, as in SIP's keep-alive over connections.
  const std::string ping = "\r\n\r\n";
  // A cut of 0 sends the ping in one write; 1, 2 and 3 split it at each inner point.
  for (size_t cut = 0; cut < ping.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Without a receive timeout a missing pong would hang the test; with it, recv fails after 2 s
    // and the comparison reports it.
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server_.transport().localPort());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (cut > 0) {
      ASSERT_EQ(send(fd, ping.data(), cut, MSG_NOSIGNAL), static_cast<ssize_t>(cut));
      // Let the server read the first part on its own.
      usleep(100 * 1000);
    }
    ASSERT_EQ(send(fd, ping.data() + cut, ping.size() - cut, MSG_NOSIGNAL), static_cast<ssize_t>(ping.size() - cut));
    char answer[8] = {};
    ssize_t got = recv(fd, answer, sizeof answer, 0);
    // On a timeout or a closed connection got is not positive, and the string stays empty.
    EXPECT_EQ(std::string(answer, got > 0 ? static_cast<size_t>(got) : 0), "\r\n") << "no pong";
    close(fd);
  }
}

// What the server refuses reaches the sender's own transaction: the answer
// carries the request's Via, CSeq and Call-ID, so the client matches it
// instead of timing out, and the server's application never sees it.
TEST_F(AgentLoopbackTest, RefusedRequestsAreAnsweredInTheSendersTransaction) {
  // Each case breaks one thing in an otherwise valid request. 4294967296 is 2^32, one more than
  // the largest Expires value; 416 is the SIP status for an unsupported URI scheme.
  struct Case {
    const char* what;
    const char* uri;  // $ is the server's port
    const char* extraName;
    const char* extraValue;
    int status;
  } cases[] = {
      {"a malformed Date", "sip:127.0.0.1:$", "Date", "Fri, 01 Jan 2010 16:00:00 EST", 400},
      {"Expires past 2^32-1", "sip:127.0.0.1:$", "Expires", "4294967296", 400},
      {"an unknown Request-URI scheme", "foo:alice@127.0.0.1:$", "X-Any", "1", 416},
  };
  for (TransportKind kind : {TransportKind::kUdp, TransportKind::kTcp}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " over " + transportName(kind));
      Outcome outcome;
      std::string callId;
      client_.runSync([&] {
        std::string uri = c.uri;
        // The port is known only once the server runs, so the placeholder is filled in here.
        uri.replace(uri.find('$'), 1, std::to_string(server_.transport().localPort()));
        auto request = client_.newRequest("OPTIONS", uri, "<sip:alice@127.0.0.1>", "<sip:bob@127.0.0.1>");
        // A failed ASSERT in the lambda leaves the lambda and not the test; the test goes on to
        // the wait below.
        ASSERT_TRUE(request);
        ASSERT_TRUE(request->addHeader(c.extraName, c.extraValue));
        // Read now, because the request is moved away in the next step.
        callId = request->headerValue("Call-ID").value_or("");
        ASSERT_TRUE(client_.sendRequest(std::move(request), serverAt(kind), outcome.handler()));
      });
      ASSERT_EQ(outcome.wait(), c.status);
      EXPECT_EQ(outcome.header("Call-ID"), callId);
      // The request's To had no tag, so the one found here was added by the server.
      EXPECT_NE(outcome.header("To").value_or("").find("tag="), std::string::npos);
      EXPECT_EQ(outcome.header("CSeq"), "1 OPTIONS");
      EXPECT_EQ(requests_.load(), 0);
    }
  }
  // A valid request afterwards shows that the refusals left the server working.
  Outcome outcome;
  ASSERT_TRUE(sendOptions(TransportKind::kUdp, outcome));
  EXPECT_EQ(outcome.wait(), 200);
}

// A response the parser refuses never ends the client's transaction: the
// well-formed one sent after it does.
TEST_F(AgentLoopbackTest, MalformedResponsesAreDroppedAndTheNextOneCounts) {
  // The large numbers would look harmless if cut to 32 bits: 4294967301 becomes 5, and 4294967297
  // becomes 1, the very CSeq number of the request. They must be refused, not wrapped.
  struct Case {
    const char* what;
    std::string statusLine;
    std::string tail;    // last headers, empty line and body
    const char* logged;  // what the log line says is wrong
  } cases[] = {
      {"a status past 2^32", "SIP/2.0 4294967301 Odd", "Content-Length: 0\r\n\r\n", "Bad status code"},
      {"another SIP version", "SIP/7.0 200 OK", "Content-Length: 0\r\n\r\n", "Unsupported SIP version"},
      {"a negative Content-Length", "SIP/2.0 200 OK", "Content-Type: text/plain\r\nContent-Length: -4\r\n\r\npong",
       "Bad Content-Length"},
      {"a CSeq past 2^31-1", "SIP/2.0 200 OK", "CSeq: 4294967297 OPTIONS\r\nContent-Length: 0\r\n\r\n",
       "Bad CSeq number"},
  };
  std::mutex logMutex;
  std::string log;
  setDebugLevel(3);
  setDebugCallback([&](LogKind, const std::string& text) {
    // Log lines can come from an agent's thread while the test reads the text, so both sides take
    // the lock.
    std::lock_guard<std::mutex> lock(logMutex);
    log += text;
  });
  // Declared after the log text and its mutex, so it is destroyed first and the callback is gone
  // before they are.
  struct Restore {
    ~Restore() { setDebugCallback({}); }  // also when an assertion leaves early
  } restore;
  uint16_t port = 0;
  // A plain UDP socket plays the peer, which lets the test write answers that an agent would not
  // send.
  int fd = testsupport::bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome outcome;
    Endpoint peer{"127.0.0.1", port, TransportKind::kUdp};
    ASSERT_TRUE(sendOptions(TransportKind::kUdp, outcome, std::nullopt, &peer));
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // The sender's address is kept, as both answers go back to it.
    ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    ASSERT_GT(got, 0);
    auto request = Message::parse(buffer, static_cast<size_t>(got));
    ASSERT_TRUE(request);
    // Copies from the request the headers that tie an answer to its transaction, except those the
    // tail brings itself. That is how the last case puts its own CSeq in place of the right one.
    auto answer = [&](const std::string& statusLine, const std::string& tail) {
      std::string text = statusLine + "\r\n";
      for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
        if (tail.find(std::string(name) + ":") == std::string::npos) {
          text += std::string(name) + ": " + request->headerValue(name).value_or("") + "\r\n";
        }
      }
      text += tail;
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    };
    answer(c.statusLine, c.tail);
    // Sent on the same transaction right after the malformed answer. Had that one been accepted,
    // the outcome would not be 486.
    answer("SIP/2.0 486 Busy Here", "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(outcome.wait(), 486);
    std::lock_guard<std::mutex> lock(logMutex);
    // The log grows over all the cases, so each one looks for its own reason in the text.
    EXPECT_NE(log.find(std::string("Dropping a malformed message from UDP 127.0.0.1:") + std::to_string(port) + " (" +
                       c.logged + "): a response"),
              std::string::npos)
        << log;
  }
  close(fd);
}

TEST_F(AgentLoopbackTest, AnOverlongStreamIsClosed) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server_.transport().localPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // With no line ending the data can never become a message, so the server has to stop collecting
  // at some point. It may close while the data is still being sent, so the result of send is
  // ignored.
  std::string endless(80000, 'A');
  (void)!send(fd, endless.data(), endless.size(), MSG_NOSIGNAL);
  char buffer[16];
  ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  EXPECT_LE(got, 0);  // closed by the server (0) or reset (-1), not a timeout
  if (got < 0) {
    // EAGAIN would mean that the 5 s receive timeout ran out with the connection still open.
    EXPECT_NE(errno, EAGAIN) << "no close within 5 s";
  }
  close(fd);
  Outcome outcome;
  ASSERT_TRUE(sendOptions(TransportKind::kTcp, outcome));
  EXPECT_EQ(outcome.wait(), 200);
}

// Agents listen on every interface, IPv6 and IPv4 alike: a request reaches
// the server over either, the server sees the plain address it came from,
// and the Via names the address the request left from (bracketed for IPv6).
TEST_F(AgentLoopbackTest, ServesIpv4AndIpv6AndNamesTheAddressItSendsFrom) {
  struct Case {
    const char* host;
    const char* viaHost;
  } cases[] = {{"127.0.0.1", "127.0.0.1:"}, {"::1", "[::1]:"}};
  for (const Case& c : cases) {
    if (std::string(c.host) == "::1") {
      // Binding to the loopback address with port 0 shows whether this machine has IPv6 loopback;
      // if not, the case is skipped and the test does not fail.
      int probe = socket(AF_INET6, SOCK_DGRAM, 0);
      sockaddr_in6 loop{};
      loop.sin6_family = AF_INET6;
      loop.sin6_addr = in6addr_loopback;
      bool usable = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loop), sizeof loop) == 0;
      if (probe >= 0) close(probe);
      if (!usable) {
        std::cout << "[ INFO ] no IPv6 loopback here; IPv4 only\n";
        continue;
      }
    }
    for (TransportKind kind : {TransportKind::kUdp, TransportKind::kTcp}) {
      SCOPED_TRACE(std::string(c.host) + " over " + transportName(kind));
      Endpoint dest{c.host, server_.transport().localPort(), kind};
      Outcome outcome;
      ASSERT_TRUE(sendOptions(kind, outcome, std::nullopt, &dest));
      EXPECT_EQ(outcome.wait(), 200);
      EXPECT_EQ(lastSource().ip, c.host);
      std::string via = lastVia();
      // The leading space anchors the match at the start of the address in the Via, right after
      // the transport name, and the port must be the client's own.
      EXPECT_NE(via.find(std::string(" ") + c.viaHost + std::to_string(client_.transport().localPort())),
                std::string::npos)
          << via;
    }
  }
}

// A raw TCP connection to the server; the caller closes it.
int connectRaw(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed here and -1 returned, so the caller has nothing to clean up.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Lets a recv on this connection return after 5 s at the latest, so a silent server fails the
  // test and does not hang it.
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Builds a complete OPTIONS request as text. The number goes into the branch, the From tag and the
// Call-ID, so each request starts a transaction of its own and is not taken for a repeat.
std::string rawOptions(int n) {
  std::string branch = "z9hG4bKraw" + std::to_string(n);
  return "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=" + branch +
         "\r\nFrom: <sip:raw@127.0.0.1>;tag=r" + std::to_string(n) + "\r\nTo: <sip:127.0.0.1>\r\nCall-ID: raw" +
         std::to_string(n) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// Reads until a whole answer or the end; "" when the connection ended.
std::string readAnswer(int fd) {
  std::string text;
  char buffer[4096];
  // The empty line that ends the headers counts as a whole answer. A receive timeout is treated
  // like a closed connection.
  while (text.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// What cannot be parsed on one stream connection ends that connection, and
// only that one: the server answers the next request on another connection
// that was open all along, once, not a loop of errors.
TEST_F(AgentLoopbackTest, AMalformedMessageClosesOnlyItsConnection) {
  // The second text has a valid request right behind the broken one. It must not be served: once a
  // stream is out of step, nothing after the break can be relied on.
  const std::string malformed[] = {
      "THIS IS NOT SIP\r\nContent-Length: 0\r\n\r\n",
      "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: nonsense\r\nCSeq: x\r\n\r\n" + rawOptions(99),
      "SIP/2.0 200\r\n\r\n",
  };
  // Opened before the broken connections, so it is there while each of them is closed.
  int good = connectRaw(server_.transport().localPort());
  ASSERT_GE(good, 0);
  int n = 0;
  for (const std::string& text : malformed) {
    SCOPED_TRACE(text);
    int bad = connectRaw(server_.transport().localPort());
    ASSERT_GE(bad, 0);
    (void)!send(bad, text.data(), text.size(), MSG_NOSIGNAL);
    char buffer[64];
    ssize_t got = recv(bad, buffer, sizeof buffer, 0);
    EXPECT_LE(got, 0) << "the server kept a connection whose stream it could not read";
    if (got < 0) {
      EXPECT_NE(errno, EAGAIN) << "no close within 5 s";
    }
    close(bad);
    std::string request = rawOptions(++n);
    // Each round uses the surviving connection again, so harm done by any one of the malformed
    // texts shows in its own round.
    ASSERT_EQ(send(good, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(readAnswer(good).rfind("SIP/2.0 200", 0), 0u) << "the other connection was closed too";
  }
  close(good);
  // One request per round, three in all; a fourth would mean that the request behind the broken
  // one was served.
  EXPECT_EQ(requests_.load(), n);
}

TEST_F(AgentLoopbackTest, RefusedConnectionIsReportedAs503) {
  uint16_t port = 0;
  // Binding briefly yields a port that was free; once it is closed again, a connection attempt
  // there is refused.
  int fd = testsupport::bindLoopback(SOCK_STREAM, &port);
  ASSERT_GE(fd, 0);
  Endpoint closed{"127.0.0.1", port, TransportKind::kTcp};
  close(fd);  // nobody listens there now
  Outcome outcome;
  // Sending still succeeds at this point, because the refusal arrives later, as a 503 given to the
  // outcome.
  ASSERT_TRUE(sendOptions(TransportKind::kTcp, outcome, std::nullopt, &closed));
  EXPECT_EQ(outcome.wait(), 503);
}

TEST_F(AgentLoopbackTest, DigestIsAnsweredOnceAndAWrongPasswordEndsIt) {
  // The digest arithmetic is checked against kamailio in the peer tests;
  // here the server only decides by the user name which answer is good.
  challenge("username=\"alice\"");
  {
    Outcome outcome;
    ASSERT_TRUE(sendOptions(TransportKind::kUdp, outcome, Credentials{"alice", "secret"}));
    EXPECT_EQ(outcome.wait(), 200);
    // One request without credentials and one with them.
    EXPECT_EQ(requests_.load(), 2);
  }
  // This text does not occur in the client's header, so each answer to the challenge is judged
  // wrong.
  challenge("never matches");
  // Starts the count afresh, as the two requests of the first part are still in it.
  requests_ = 0;
  {
    Outcome outcome;
    ASSERT_TRUE(sendOptions(TransportKind::kUdp, outcome, Credentials{"alice", "wrong"}));
    EXPECT_EQ(outcome.wait(), 401);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a retry storm to show
    EXPECT_EQ(requests_.load(), 2);                               // one challenge answered, no storm
  }
}

}  // namespace
}  // namespace stack
