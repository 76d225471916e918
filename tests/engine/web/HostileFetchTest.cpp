// Fetches pointed at hostile places: schemes other than http(s), redirects
// to them, replies too large to keep, and secrets in replies and links
// that must not reach the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "WebTestSupport.h"
#include "engine/services/impl/NgnHttpClientService.h"
#include "engine/services/impl/NgnMediaFetch.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/OAuthHelper.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/PlatformTestEnv.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int64_t kMiB = 1024 * 1024;

// Counts what a connection hands its delegate.
class CountingDelegate : public NgnURLConnectionDelegate {
 public:
  void didReceiveData(NgnURLConnection&, std::string_view data) override { received += data.size(); }
  void connectionDidFinishLoading(NgnURLConnection&) override { finished = true; }
  void didFailWithError(NgnURLConnection&, const NgnURLError& e) override { errorCode = e.code; }
  std::atomic<int64_t> received{0};
  std::atomic<bool> finished{false};
  std::atomic<int> errorCode{0};
};

NgnURLRequest get(const std::string& url) {
  NgnURLRequest r;
  r.url = url;
  return r;
}

TEST(HostileFetchTest, OnlyHttpAndHttpsAreFetchedAndNothingElseIsContacted) {
  platform::test::PlatformTestEnv env;
  testsupport::TcpTrap trap;
  ASSERT_TRUE(trap.ok());
  const std::string at = trap.hostPort();
  // The gopher line would put "HELO" and "QUIT" lines on any service.
  const std::string urls[] = {
      "gopher://" + at + "/_HELO%20x%0D%0AQUIT%0D%0A",
      "dict://" + at + "/d:password:*",
      "GoPhEr://" + at + "/_x",
      "ftp://" + at + "/x",
      "telnet://" + at,
      "file:///etc/passwd",
      at + "/no-scheme",
  };
  NgnHttpClientService http;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    NgnURLError error;
    EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(get(url), nullptr, &error).has_value());
    EXPECT_EQ(error.code, NgnURLError::kUnsupportedURL);
    EXPECT_FALSE(NgnMediaFetch::get(url).has_value());
    EXPECT_FALSE(http.getSynchronously(url).has_value());
    CountingDelegate delegate;
    auto c = NgnURLConnection::connectionWithRequest(get(url), &delegate);
    EXPECT_FALSE(c->waitForFinsh());
    EXPECT_EQ(delegate.errorCode.load(), NgnURLError::kUnsupportedURL);
  }
  EXPECT_FALSE(trap.reached());
  EXPECT_TRUE(env.logContains("http and https only"));
}

TEST(HostileFetchTest, RedirectsToOtherSchemesAreRefused) {
  testsupport::TcpTrap trap;
  ASSERT_TRUE(trap.ok());
  testsupport::LocalHttpServer server;
  server.addRedirect("/to-gopher", "gopher://" + trap.hostPort() + "/_HELO%0D%0A");
  server.addRedirect("/to-dict", "dict://" + trap.hostPort() + "/d:x");
  server.addRedirect("/to-file", "file:///etc/passwd");
  server.addRedirect("/to-http", "/landing");
  server.server().Get("/landing",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
  ASSERT_TRUE(server.start());

  for (const char* path : {"/to-gopher", "/to-dict", "/to-file"}) {
    SCOPED_TRACE(path);
    NgnURLError error;
    auto body = NgnURLConnection::sendSynchronousRequest(get(server.url(path)), nullptr, &error);
    EXPECT_FALSE(body.has_value()) << *body;
    EXPECT_EQ(error.code, NgnURLError::kUnsupportedURL) << error.description;
    EXPECT_FALSE(NgnMediaFetch::get(server.url(path)).has_value());
  }
  EXPECT_FALSE(trap.reached());
  // Redirects within http still work.
  EXPECT_EQ(NgnURLConnection::sendSynchronousRequest(get(server.url("/to-http")), nullptr, nullptr), "landed");
}

// Which redirects an exchange follows: anywhere over http(s) for a plain
// fetch; only within the same scheme, host and port for one that carries
// the user's credentials or a body.
TEST(HostileFetchTest, CredentialsAndBodiesFollowRedirectsOnlyWithinTheirOrigin) {
  testsupport::LocalHttpServer elsewhere;
  std::atomic<int> heardElsewhere{0};
  auto land = [&](const httplib::Request&, httplib::Response& res) {
    ++heardElsewhere;
    res.set_content("landed elsewhere", "text/plain");
  };
  elsewhere.server().Get("/landing", land);
  elsewhere.server().Post("/landing", land);
  ASSERT_TRUE(elsewhere.start());
  testsupport::LocalHttpServer server;
  auto redirect = [&](int status, const std::string& to) {
    return [status, to](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", to);
    };
  };
  for (int status : {301, 302, 303, 307, 308}) {
    const std::string n = std::to_string(status);
    server.server().Get("/away" + n, redirect(status, elsewhere.url("/landing")));
    server.server().Post("/away" + n, redirect(status, elsewhere.url("/landing")));
    server.server().Post("/near" + n, redirect(status, "/landing"));
  }
  server.server().Get("/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
  server.server().Post("/landing", [](const httplib::Request&, httplib::Response& res) { res.set_content("landed", "text/plain"); });
  ASSERT_TRUE(server.start());

  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string n = std::to_string(status);
    // A plain fetch goes where it is sent.
    EXPECT_EQ(NgnURLConnection::sendSynchronousRequest(get(server.url("/away" + n)), nullptr, nullptr),
              "landed elsewhere");
    // A form, or a fetch whose address carries a secret, does not.
    NgnURLRequest form = get(server.url("/away" + n));
    form.method = "POST";
    form.body = "x=140&user_secret=0123456789abcdef";
    NgnURLRequest secretInAddress = get(server.url("/away" + n + "?user_secret=0123456789abcdef"));
    secretInAddress.carriesCredentials = true;
    for (const NgnURLRequest& r : {form, secretInAddress}) {
      NgnURLError error;
      EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value());
      EXPECT_EQ(error.code, NgnURLError::kRedirectRefused) << error.description;
    }
    // Within its own server a form is followed.
    form.url = server.url("/near" + n);
    EXPECT_EQ(NgnURLConnection::sendSynchronousRequest(form, nullptr, nullptr), "landed");
  }
  EXPECT_EQ(heardElsewhere.load(), 5);  // the plain fetches only
}

// A server that answers ten bytes a second, forever.
void addTrickle(testsupport::LocalHttpServer& server, const std::string& path, std::atomic<bool>& stop) {
  server.server().Get(path, [&stop](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&stop](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(100ms);
      return !stop && sink.write("0123456789", 10);
    });
  });
}

TEST(HostileFetchTest, AnAnswerThatTricklesEndsAtTheDeadline) {
  std::atomic<bool> stop{false};
  testsupport::LocalHttpServer server;
  addTrickle(server, "/trickle", stop);
  ASSERT_TRUE(server.start());
  NgnURLRequest r = get(server.url("/trickle"));
  r.deadline = 2s;  // bytes keep coming: the inactivity time-out never fires
  auto started = Clock::now();
  NgnURLError error;
  EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value());
  EXPECT_EQ(error.code, NgnURLError::kTimedOut) << error.description;
  EXPECT_GE(Clock::now() - started, 1900ms);
  EXPECT_LT(Clock::now() - started, 10s);
  stop = true;
}

TEST(HostileFetchTest, StoppingCancelsWhatIsInFlightAndRefusesWhatComesUntilItEnds) {
  std::atomic<bool> stop{false};
  testsupport::LocalHttpServer server;
  addTrickle(server, "/trickle", stop);
  ASSERT_TRUE(server.start());
  CountingDelegate delegate;
  auto running = NgnURLConnection::connectionWithRequest(get(server.url("/trickle")), &delegate);
  ASSERT_TRUE(testsupport::waitFor([&] { return delegate.received.load() > 0; }, 10s));
  std::optional<NgnBytes> waited;
  NgnURLError waitedError;
  std::thread caller([&] { waited = NgnURLConnection::sendSynchronousRequest(get(server.url("/trickle")), nullptr, &waitedError); });
  ASSERT_TRUE(testsupport::waitFor([] { return NgnURLConnection::runningCount() >= 2; }, 10s));

  auto stopping = Clock::now();
  NgnURLConnection::cancelAllAndRefuse();
  caller.join();
  EXPECT_FALSE(running->waitForFinsh());
  EXPECT_LT(Clock::now() - stopping, 2s);
  EXPECT_FALSE(waited.has_value());
  EXPECT_EQ(waitedError.code, NgnURLError::kCancelled);
  EXPECT_TRUE(running->cancelled());
  // Meanwhile a new exchange fails at once, without a connection.
  NgnURLError refused;
  EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(get(server.url("/trickle")), nullptr, &refused).has_value());
  EXPECT_EQ(refused.code, NgnURLError::kCancelled) << refused.description;

  NgnURLConnection::endRefusal();
  stop = true;
  testsupport::LocalHttpServer plain;
  plain.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  ASSERT_TRUE(plain.start());
  EXPECT_EQ(NgnURLConnection::sendSynchronousRequest(get(plain.url("/ok")), nullptr, nullptr), "ok");
}

TEST(HostileFetchTest, AReplyAboveTheLimitFailsCleanlyAndIsNeverHeldWhole) {
  platform::test::PlatformTestEnv env;
  constexpr int64_t kHuge = 400 * kMiB;
  const int64_t limit = NgnURLRequest::kMaxBodyInMemory;
  // Slack for what the loopback socket buffers hold when the client stops.
  constexpr int64_t kSocketSlack = 32 * kMiB;
  ASSERT_LT(limit, 64 * kMiB);  // "a size the screens can show"

  struct Case {
    const char* path;
    bool announceLength;
    int64_t mostHandedOn;  // bytes the delegate may see
  } cases[] = {
      {"/stream", false, limit},  // no length: stopped once past the limit
      {"/announced", true, 0},    // a length above the limit: refused at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::LocalHttpServer server;
    server.addStream(c.path, kHuge, {}, c.announceLength);
    ASSERT_TRUE(server.start());

    auto started = Clock::now();
    NgnURLResponse response;
    NgnURLError error;
    EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(get(server.url(c.path)), &response, &error).has_value());
    EXPECT_EQ(error.code, NgnURLError::kDataLengthExceedsMaximum) << error.description;
    // No hang (the bytes check below bounds what was read): the limit's
    // worth takes a loaded machine a while under the sanitizers.
    EXPECT_LT(Clock::now() - started, 60s);

    CountingDelegate delegate;
    auto connection = NgnURLConnection::connectionWithRequest(get(server.url(c.path)), &delegate);
    EXPECT_FALSE(connection->waitForFinsh());
    EXPECT_EQ(delegate.errorCode.load(), NgnURLError::kDataLengthExceedsMaximum);
    EXPECT_FALSE(delegate.finished.load());
    EXPECT_LE(delegate.received.load(), c.mostHandedOn);
    EXPECT_TRUE(connection->data().empty());
    server.stop();
    // Two exchanges, each ended near the limit: far from the 800 MiB offered.
    EXPECT_LT(server.sent(), 2 * (limit + kSocketSlack));
  }
  EXPECT_TRUE(env.logContains("reply longer than " + std::to_string(limit) + " bytes"));

  // Below the limit nothing changes.
  testsupport::LocalHttpServer server;
  server.addStream("/small", 3 * kMiB, {}, false);
  ASSERT_TRUE(server.start());
  auto body = NgnURLConnection::sendSynchronousRequest(get(server.url("/small")), nullptr, nullptr);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->size(), static_cast<size_t>(3 * kMiB));
}

class HostileFetchLogTest : public webtest::StandinTest {
 protected:
  platform::test::PlatformTestEnv env_;
};

TEST_F(HostileFetchLogTest, RepliesAndLinkQueriesStayOutOfTheLog) {
  const std::string secret = "tok-9f8e7d6c5b4a";
  standin_.setReply("140", R"({"result":"1","token":")" + secret + R"(","user_email":"alice@example.test"})");
  ASSERT_TRUE(NgnWebServiceUtils::getMyInfo().isDictionary());
  NgnHttpClientService http;
  http.getSynchronously(standin_.baseUrl() + "/oauth/x.php?access_token=" + secret);
  // The login exchange answers with the account's token, a whiteboard
  // group with its password.
  ASSERT_TRUE(OAuthHelper(standin_.baseUrl()).auth("alice", "s3cret", "AB12C").isDictionary());
  standin::Meeting m;
  m.id = "5001";
  m.mcuId = 77;
  m.chairman = "01001";
  standin_.addMeeting(m);
  standin_.setWhiteboardGroup(
      "77", "5001",
      standin::Json{{"Host", "10.9.8.7"}, {"Port", 5556}, {"group", "g5001"}, {"groupPassword", "gp-7c1e5"}});
  ASSERT_TRUE(NgnWebServiceUtils::requestWhiteboardMCUGroup("5001").has_value());

  for (const std::string& s : {secret, std::string("alice@example.test"), webtest::alice().token,
                               std::string("gp-7c1e5"), standin::md5Hex(webtest::alice().password)})
    EXPECT_FALSE(env_.logContains(s)) << s;
  EXPECT_TRUE(env_.logContains("bytes"));  // the reply is still noted
}

}  // namespace
