// Hostile and unusual digest challenges against a scripted server agent on
// loopback: which ones the client answers, with which algorithm, and that
// every refusal ends the request with the challenge as its outcome.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "stack/sip/DigestAuth.h"
#include "stack/sip/SipAgent.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/support/ResponseOutcome.h"

namespace stack {
namespace {

using Outcome = stacktest::ResponseOutcome;

// The client's credentials and the server's own calculation share these three values, so a correct
// answer must match.
constexpr const char* kRealm = "home.example";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";

// A value of the Authorization header ("name=value" or "name=\"value\"").
std::string authParam(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while ((pos = header.find(name + "=", pos)) != std::string::npos) {
    // The name must begin a parameter. Searching for "nonce" also hits the tail of "cnonce", where
    // the character before is 'c', and that hit is skipped.
    bool start = pos == 0 || header[pos - 1] == ',' || header[pos - 1] == ' ';
    // Moving past the hit before testing it keeps the loop going forward; otherwise a skipped hit
    // would be found again without end.
    pos += name.size() + 1;
    if (!start) continue;
    if (header[pos] == '"') {
      size_t end = header.find('"', pos + 1);
      return header.substr(pos + 1, end - pos - 1);
    }
    // An unquoted value runs to the next comma or to the end of the header, so nc=00000001 is read
    // without its separator.
    size_t end = header.find(',', pos);
    return header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  }
  // A missing parameter gives an empty string, which expectedResponse relies on to detect an
  // answer without qop.
  return {};
}

// The response value the server expects, computed here from the answer's
// own fields and the password the server knows.
std::string expectedResponse(const std::string& auth, const std::string& method) {
  std::string algorithm = authParam(auth, "algorithm");
  // The prefix covers SHA-256 and SHA-256-sess alike. Other values, including a missing algorithm,
  // are calculated with MD5.
  bool sha = algorithm.rfind("SHA-256", 0) == 0;
  auto h = [sha](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };
  std::string nonce = authParam(auth, "nonce");
  std::string ha1 = h(std::string(kUser) + ":" + authParam(auth, "realm") + ":" + kPassword);
  // The length test comes first because size() is unsigned: for "MD5", 3 - 5 would wrap round and
  // compare would throw. For "SHA-256-sess" the comparison starts at 12 - 5 = 7.
  if (algorithm.size() > 5 && algorithm.compare(algorithm.size() - 5, 5, "-sess") == 0) {
    ha1 = h(ha1 + ":" + nonce + ":" + authParam(auth, "cnonce"));
  }
  std::string ha2 = h(method + ":" + authParam(auth, "uri"));
  if (authParam(auth, "qop").empty()) return h(ha1 + ":" + nonce + ":" + ha2);
  // The qop is hashed as the fixed text "auth", so an answer calculated for another qop does not
  // match.
  return h(ha1 + ":" + nonce + ":" + authParam(auth, "nc") + ":" + authParam(auth, "cnonce") + ":auth:" + ha2);
}

// One scripted refusal by the server. Each string in headers becomes a header field of its own,
// which is how one response offers several challenges.
struct Challenge {
  int status;  // 401 or 407
  std::vector<std::string> headers;
};

// Runs a client and a server agent against each other over loopback UDP. The server answers
// request number i with script_[i] while the script lasts; after that it checks the digest and
// replies 200 or 403. A test therefore sees 200 for a correct answer, 403 for a wrong or missing
// one, and the challenge's own status when the client gave up.
class DigestChallengeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDebugLevel(2);
    ASSERT_TRUE(client_.start());
    ASSERT_TRUE(server_.start());
    server_.setRequestHandler([this](int id, const Message& request, const Source&) {
      std::optional<Challenge> challenge;
      {
        // The lock covers only the bookkeeping. The challenge is copied out, so the response is
        // built and sent without holding the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(request.clone());
        // The position in received_ selects the script entry, so clearing received_ is what
        // restarts the script.
        size_t index = received_.size() - 1;
        if (index < script_.size()) challenge = script_[index];
      }
      if (challenge) {
        auto response = Message::newResponse(request, challenge->status, "Unauthorized");
        // The header has to fit the status: a 401 carries WWW-Authenticate and a 407
        // Proxy-Authenticate. The client's answer is accepted from either matching header below.
        const char* name = challenge->status == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
        for (const std::string& value : challenge->headers) response->addHeader(name, value);
        server_.transactions().respond(id, std::move(response));
        return;
      }
      auto auth = request.headerValue("Authorization");
      if (!auth) auth = request.headerValue("Proxy-Authorization");
      // A request without credentials leaves auth empty, which counts as a bad digest and gets
      // 403.
      bool good = auth && authParam(*auth, "response") == expectedResponse(*auth, request.method());
      server_.reply(id, request, good ? 200 : 403, good ? "OK" : "Bad Digest");
    });
  }
  // The agents must stop before the fixture is destroyed. The handler uses mutex_, script_ and
  // received_, which are declared after the agents and so are destroyed before them.
  void TearDown() override {
    client_.stop();
    server_.stop();
    setDebugLevel(3);
  }

  // Replaces the script but leaves received_ alone. A test that has already sent requests must
  // clear received_ too, or the new script starts part-way through.
  void script(std::vector<Challenge> challenges) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(challenges);
  }
  // Sends an OPTIONS with the account's credentials; `toTag` puts it in a
  // dialog.
  int send(const Endpoint& dest, bool toTag = false) {
    Outcome outcome;
    client_.runSync([&] {
      std::string uri = "sip:" + dest.host + ":" + std::to_string(dest.port);
      auto request =
          client_.newRequest("OPTIONS", uri, "<sip:alice@home.example>", "<" + uri + ">" + (toTag ? ";tag=far1" : ""));
      // Our realm stands second in the list, so the client has to look beyond the first entry to
      // find that it may answer.
      client_.sendRequest(std::move(request), dest, outcome.handler(),
                          Credentials{kUser, kPassword, {"other.example", kRealm}});
    });
    // Waits on the test thread, after runSync has returned, for the final status of the request.
    return outcome.wait();
  }
  // The port is read from the running transport, so the tests need no fixed port number.
  Endpoint server() { return {"127.0.0.1", server_.transport().localPort(), TransportKind::kUdp}; }
  // Gives one entry for each request received, in order, and an empty string where there were no
  // credentials. The size is thus the number of requests, and entry 1 is the first answer.
  std::vector<std::string> authorizations() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : received_) {
      auto value = r->headerValue("Authorization");
      if (!value) value = r->headerValue("Proxy-Authorization");
      out.push_back(value.value_or(""));
    }
    return out;
  }

  SipAgent client_{AgentConfig{}};
  SipAgent server_{AgentConfig{}};
  std::mutex mutex_;  // the server's handler runs on its own thread
  std::vector<Challenge> script_;
  std::vector<std::unique_ptr<Message>> received_;
};

// The extra text is appended as it stands and must bring its own leading comma. Passing it
// replaces the default, so ", algorithm=MD5" alone yields a challenge without qop.
std::string digest(const std::string& realm, const std::string& nonce, const std::string& extra = ", qop=\"auth\"") {
  return "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"" + extra;
}

TEST_F(DigestChallengeTest, EachChallengeGetsTheSoundOutcome) {
  struct Case {
    const char* name;
    std::vector<Challenge> script;
    bool inDialog;
    // Final status the client reports.
    int outcome;
    size_t requests;        // what the server received in all
    const char* algorithm;  // of the answer, when one was sent
  };
  // One challenge that is answered makes two requests: the bare one and the one with credentials.
  // A repeated nonce ends the request even when called stale, while a new stale nonce allows one
  // more answer. In "stale forever" the answers to n1 and n2 bring the count to 3, and the
  // challenge with n3 becomes the outcome. Within a dialog a 401 is left alone but a 407 is
  // answered.
  const Case cases[] = {
      {"our realm, MD5 with qop", {{401, {digest(kRealm, "n1")}}}, false, 200, 2, "MD5"},
      {"SHA-256 chosen over MD5 offered first",
       {{401,
         {digest(kRealm, "n1", ", qop=\"auth\", algorithm=MD5"),
          digest(kRealm, "n2", ", qop=\"auth\", algorithm=SHA-256")}}},
       false,
       200,
       2,
       "SHA-256"},
      {"SHA-256-sess",
       {{407, {digest(kRealm, "n1", ", qop=\"auth\", algorithm=SHA-256-sess")}}},
       false,
       200,
       2,
       "SHA-256-sess"},
      {"our realm without qop: the RFC 2069 form",
       {{401, {digest(kRealm, "n1", ", algorithm=MD5")}}},
       false,
       200,
       2,
       "MD5"},
      {"another realm", {{401, {digest("evil.example", "n1")}}}, false, 401, 1, nullptr},
      {"another realm beside ours: ours is answered",
       {{401, {digest("evil.example", "n1", ", qop=\"auth\", algorithm=SHA-256"), digest(kRealm, "n2")}}},
       false,
       200,
       2,
       "MD5"},
      {"only what we cannot answer",
       {{401,
         {digest(kRealm, "n1", ", qop=\"auth-int\""), digest(kRealm, "n2", ", qop=\"auth\", algorithm=SHA-512-256")}}},
       false,
       401,
       1,
       nullptr},
      {"the same nonce again", {{401, {digest(kRealm, "n1")}}, {401, {digest(kRealm, "n1")}}}, false, 401, 2, "MD5"},
      {"the same nonce again, called stale",
       {{401, {digest(kRealm, "n1")}}, {401, {digest(kRealm, "n1", ", qop=\"auth\", stale=true")}}},
       false,
       401,
       2,
       "MD5"},
      {"a new nonce, called stale",
       {{401, {digest(kRealm, "n1")}}, {401, {digest(kRealm, "n2", ", qop=\"auth\", stale=true")}}},
       false,
       200,
       3,
       "MD5"},
      {"stale forever",
       {{401, {digest(kRealm, "n1")}},
        {401, {digest(kRealm, "n2", ", qop=\"auth\", stale=true")}},
        {401, {digest(kRealm, "n3", ", qop=\"auth\", stale=true")}}},
       false,
       401,
       3,
       "MD5"},
      {"a far end's 401 inside a dialog", {{401, {digest(kRealm, "n1")}}}, true, 401, 1, nullptr},
      {"a proxy's 407 inside a dialog", {{407, {digest(kRealm, "n1")}}}, true, 200, 2, "MD5"},
      {"not a digest challenge", {{401, {"Basic realm=\"home.example\""}}}, false, 401, 1, nullptr},
      {"a header-breaking nonce",
       {{401, {"Digest realm=\"home.example\", nonce=\"a\\\"\\r\\nX: 1\""}}},
       false,
       401,
       1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Starts the count of requests at 0 again, so that this case's first request meets the first
      // entry of its script.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.clear();
    }
    script(c.script);
    EXPECT_EQ(send(server(), c.inDialog), c.outcome);
    std::vector<std::string> auths = authorizations();
    // Must stop the test on failure, since front() and the indexes below rely on this size.
    ASSERT_EQ(auths.size(), c.requests);
    EXPECT_EQ(auths.front(), "");  // nothing is sent before a challenge
    if (c.algorithm) {
      ASSERT_GE(auths.size(), 2u);
      const std::string& answer = auths[1];
      EXPECT_EQ(authParam(answer, "algorithm"), c.algorithm) << answer;
      EXPECT_EQ(authParam(answer, "realm"), kRealm) << answer;
      // cnonces from the random source: 128 bits, never repeated.
      if (!authParam(answer, "qop").empty()) {
        EXPECT_EQ(authParam(answer, "cnonce").size(), 32u) << answer;
      }
      // Three requests mean two answers, the smallest number whose cnonces can be compared.
      if (auths.size() == 3) {
        EXPECT_NE(authParam(auths[1], "cnonce"), authParam(auths[2], "cnonce"));
      }
    }
  }
  // Still serving after all of it.
  script({});
  // The requests of the last case are still in received_, which does no harm: with an empty script
  // no index selects a challenge.
  EXPECT_EQ(send(server()), 403);  // no challenge, no credentials sent: the server refuses
}

// A challenge that comes from another address than the one the request
// went to is not answered, even with the right realm.
TEST_F(DigestChallengeTest, AChallengeFromAnotherAddressIsRefused) {
  // Plain sockets stand in for the server here, because the reply has to leave from a different
  // address than the one that received the request.
  uint16_t port = 0;
  int listener = socket(AF_INET, SOCK_DGRAM, 0);
  int other = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // The port in addr is zero, so the system picks a free one, and getsockname reads it back for
  // the request URI and destination.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  sockaddr_in otherAddr{};
  otherAddr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &otherAddr.sin_addr);
  if (bind(other, reinterpret_cast<sockaddr*>(&otherAddr), sizeof otherAddr) != 0) {
    close(listener);
    close(other);
    GTEST_SKIP() << "127.0.0.2 is not a local address here";
  }
  timeval tv{5, 0};
  // Without a limit recvfrom would block for good if no request came. After five seconds it
  // returns -1 and the check on got fails.
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  Outcome outcome;
  client_.runSync([&] {
    std::string uri = "sip:127.0.0.1:" + std::to_string(port);
    auto request = client_.newRequest("OPTIONS", uri, "<sip:alice@home.example>", "<" + uri + ">");
    client_.sendRequest(std::move(request), {"127.0.0.1", port, TransportKind::kUdp}, outcome.handler(),
                        Credentials{kUser, kPassword, {kRealm}});
  });
  char buffer[4096];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // Stores the client's address in from, which is where the challenge is sent below.
  ssize_t got = recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  ASSERT_GT(got, 0);
  auto request = Message::parse(buffer, static_cast<size_t>(got));
  ASSERT_TRUE(request);
  // Built from the received request, so it belongs to the client's transaction, and its realm is
  // one the credentials cover. What sets it apart from an answerable challenge is the socket it is
  // sent from.
  auto challenge = Message::newResponse(*request, 401, "Unauthorized");
  challenge->addHeader("WWW-Authenticate", digest(kRealm, "n1"));
  std::string text = challenge->toString();
  sendto(other, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  // Answered, the request would go on (and time out); refused, the 401 is
  // its outcome at once.
  EXPECT_EQ(outcome.wait(), 401);
  close(listener);
  close(other);
}

}  // namespace
}  // namespace stack
