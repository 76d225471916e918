#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnHttpClientService.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "WebTestSupport.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records every delegate operation, in order.
class RecordingDelegate : public NgnURLConnectionDelegate {
 public:
  void didReceiveResponse(NgnURLConnection&, const NgnURLResponse& r) override {
    add("response " + std::to_string(r.statusCode));
  }
  void didReceiveData(NgnURLConnection&, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    body_.append(data);
    // Consecutive chunks count as one event, since how the network splits a body is not fixed.
    // Three chunks after the response still give "response 200", "data", while body_ holds the
    // joined bytes.
    if (events_.empty() || events_.back() != "data") events_.push_back("data");
  }
  // Keeps just the latest totals and adds no event, so upload progress cannot disturb the order
  // that events() is compared against.
  void didSendBodyData(NgnURLConnection&, int64_t, int64_t total, int64_t expected) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastSent_ = total;
    expected_ = expected;
  }
  void connectionDidFinishLoading(NgnURLConnection&) override { add("finished"); }
  void didFailWithError(NgnURLConnection&, const NgnURLError& e) override { add("failed " + std::to_string(e.code)); }
  // Returns a copy made under the lock, so a test can read it while callbacks are still adding
  // events.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }
  int64_t lastSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSent_;
  }
  int64_t expected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expected_;
  }

 private:
  // Takes the lock itself, and std::mutex is not recursive, so a callback that already holds
  // mutex_ has to push to events_ directly, as didReceiveData does.
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::string body_;
  int64_t lastSent_ = 0, expected_ = 0;
};

// A TCP port that accepts connections (through the backlog) and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = testsupport::bindLoopback(SOCK_STREAM, &port_);
    // accept() is never called: the kernel completes the handshake for connections waiting in the
    // backlog, so a client connects and sends, then waits for a reply that does not come.
    listen(fd_, 8);
  }
  ~SilentServer() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class NgnURLConnectionTest : public webtest::StandinTest {
 protected:
  NgnURLRequest get(const std::string& path) {
    NgnURLRequest r;
    r.url = standin_.baseUrl() + path;
    return r;
  }
};

TEST_F(NgnURLConnectionTest, SynchronousSendReturnsTheBodyWhateverTheStatus) {
  standin_.setPathReply("/error", standin::Reply{500, "<html>boom</html>", "text/html"});
  standin_.setPathReply("/empty", standin::Reply{200, "", "text/plain"});
  struct Case {
    const char* path;
    long status;
    std::string body;
  } cases[] = {
      {"/error", 500, "<html>boom</html>"},
      {"/nothing-here", 404, "<html><body>Not Found</body></html>"},
      {"/empty", 200, ""},
  };
  for (const auto& c : cases) {
    NgnURLResponse response;
    NgnURLError error;
    auto body = NgnURLConnection::sendSynchronousRequest(get(c.path), &response, &error);
    // A value means the exchange took place, not that the status was good: /error and
    // /nothing-here give their pages, and /empty gives a present but empty string.
    ASSERT_TRUE(body.has_value()) << c.path << ": " << error.description;
    EXPECT_EQ(*body, c.body) << c.path;
    EXPECT_EQ(response.statusCode, c.status) << c.path;
  }
}

TEST_F(NgnURLConnectionTest, SendsMethodHeadersAndBodyAsGiven) {
  NgnURLRequest r = get("/m2/x.php");
  r.method = "POST";
  // The explicit length 3 keeps the zero byte, which would otherwise end the literal after "a".
  // The body is 3 + 70000 = 70003 bytes, and handling it as a C string anywhere on the way would
  // cut it to one.
  r.body = std::string("a\0b", 3) + std::string(70000, 'q');
  r.setValue("Content-Type", "application/octet-stream");
  r.setValue("X-Probe", "one");
  r.setValue("x-probe", "two");  // replaces, whatever the case
  NgnURLResponse response;
  auto body = NgnURLConnection::sendSynchronousRequest(r, &response, nullptr);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.valueForHeader("content-type"), "application/json");
  auto seen = standin_.lastRequest("/m2/x.php");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, r.body);
  EXPECT_EQ(seen.header("X-Probe"), "two");
  EXPECT_EQ(seen.header("Content-Type"), "application/octet-stream");
  // HTTP's Expect: 100-continue makes a client hold the body back for an interim answer; this
  // request has to go out without it.
  EXPECT_EQ(seen.header("Expect"), "");
}

TEST_F(NgnURLConnectionTest, DelegateSeesResponseDataAndEndInOrder) {
  RecordingDelegate delegate;
  NgnURLRequest r = get("/m2/x.php");
  r.method = "POST";
  r.body = std::string(200000, 'u');
  auto c = NgnURLConnection::connectionWithRequest(r, &delegate, /*noKeepData=*/true);
  // connectionWithRequest starts the connection itself, so there is no start() here, unlike with
  // initWithRequest below. Waiting first also means the delegate's records are complete when they
  // are compared.
  EXPECT_TRUE(c->waitForFinsh());
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{"response 200", "data", "finished"}));
  EXPECT_NE(delegate.body().find("\"i\":\"Done\""), std::string::npos);
  EXPECT_EQ(c->data(), "");  // noKeepData keeps nothing
  // The final progress report has to cover the whole upload: sent and expected both reach the
  // 200000 bytes of r.body.
  EXPECT_EQ(delegate.lastSent(), 200000);
  EXPECT_EQ(delegate.expected(), 200000);
}

TEST_F(NgnURLConnectionTest, DroppedConnectionStillRunsToTheEnd) {
  RecordingDelegate delegate;
  // The returned shared pointer is a temporary that dies with this statement, and the weak one
  // does not keep the connection alive. Its expiry therefore shows that the connection has ended
  // and been released.
  std::weak_ptr<NgnURLConnection> watch = NgnURLConnection::connectionWithRequest(get("/oauth/x.php?abc"), &delegate);
  // The caller kept no reference; the connection thread holds it to the end.
  testsupport::waitFor([&] { return watch.expired(); }, 5s);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{"response 200", "data", "finished"}));
}

TEST_F(NgnURLConnectionTest, CancelReleasesAWaitingCallerWithFailureAndSilencesTheDelegate) {
  standin_.setPathHang("/slow", true);
  RecordingDelegate delegate;
  auto c = NgnURLConnection::initWithRequest(get("/slow"), &delegate);
  c->start();
  // The lambda copies the shared pointer, so the connection outlives the sleep. The 200 ms give
  // the main thread time to get into waitForFinsh(), so the cancel meets a caller that is already
  // waiting.
  std::thread canceller([c] {
    std::this_thread::sleep_for(200ms);
    c->cancel();
  });
  auto started = Clock::now();
  EXPECT_FALSE(c->waitForFinsh());
  // Joined before the first ASSERT, because an early return with a joinable std::thread would end
  // the process.
  canceller.join();
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(c->cancelled());
  ASSERT_TRUE(c->error().has_value());
  EXPECT_EQ(c->error()->code, NgnURLError::kCancelled);
  standin_.setPathHang("/slow", false);    // the server answers late...
  std::this_thread::sleep_for(100ms);      // time for a late answer to (wrongly) reach the delegate
  EXPECT_TRUE(delegate.events().empty());  // ...and nobody hears of it
}

TEST_F(NgnURLConnectionTest, CancelAfterTheEndOrBeforeTheStartIsHarmless) {
  auto done = NgnURLConnection::initWithRequest(get("/oauth/x.php"), nullptr);
  done->start();
  ASSERT_TRUE(done->waitForFinsh());
  done->cancel();
  // A cancel that comes too late leaves the outcome alone: the connection still counts as
  // finished, and waiting again still returns true.
  EXPECT_FALSE(done->cancelled());
  EXPECT_TRUE(done->waitForFinsh());

  auto idle = NgnURLConnection::initWithRequest(get("/oauth/x.php"), nullptr);
  idle->cancel();
  idle->start();  // never runs
  EXPECT_FALSE(idle->waitForFinsh());
  EXPECT_TRUE(idle->cancelled());
  // One request from done and none from idle, which shows that start() after cancel() sent
  // nothing.
  EXPECT_TRUE(standin_.requestsTo("/oauth/x.php").size() == 1);
}

TEST_F(NgnURLConnectionTest, AServerThatNeverAnswersFailsWithinTheTimeOut) {
  SilentServer silent;
  NgnURLRequest r;
  r.url = silent.url();
  r.idleTimeout = 500ms;
  RecordingDelegate delegate;
  auto started = Clock::now();
  auto c = NgnURLConnection::connectionWithRequest(r, &delegate);
  EXPECT_FALSE(c->waitForFinsh());
  auto took = Clock::now() - started;
  // The lower bound shows that the timeout, not an immediate failure, ended the request, with 50
  // ms of slack below the 500. The upper bound leaves room for a busy machine.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 3s);
  ASSERT_TRUE(c->error().has_value());
  EXPECT_EQ(c->error()->code, NgnURLError::kTimedOut);
  // The literal pins the number behind kTimedOut as the delegate sees it. No response event comes
  // first, since no status line ever arrived.
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{"failed -1001"}));
}

TEST_F(NgnURLConnectionTest, TransportFailuresAreReportedNotThrown) {
  int port;
  {
    SilentServer s;
    port = std::stoi(s.url().substr(17));
  }  // closed: nothing listens there now
  NgnURLRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  NgnURLError error;
  EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value());
  EXPECT_EQ(error.code, NgnURLError::kCannotConnectToHost);

  r.url = "not a url";
  EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value());
  EXPECT_NE(error.code, 0);
  EXPECT_FALSE(error.description.empty());
}

// HTTPS: a server whose certificate a private CA signed.
class NgnURLConnectionTlsTest : public ::testing::Test {
 protected:
  // Makes a throwaway CA, then a server key and a request that the CA signs. The ext file is
  // needed to get the IP address into subjectAltName, where clients look for it. The steps are
  // joined with && so that the first failure stops the rest, and a fatal assertion here keeps the
  // test body from running.
  void SetUp() override {
    std::string d = dir_.path();
    std::string cmd = "cd " + d + " && " +
                      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout ca.key -out ca.pem -days 2 -subj /CN=ItulvexTestCA && "
                      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
                      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext && "
                      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
                      "-days 2 -extfile ext";
    ASSERT_EQ(webtest::run(cmd + " >" + d + "/log 2>&1"), 0) << webtest::readFile(d + "/log");
    standin::OperatorStandin::Options o;
    o.certFile = d + "/srv.pem";
    o.keyFile = d + "/srv.key";
    ASSERT_TRUE(standin_.start(o));
  }
  // Declared before standin_, so it is destroyed after it and outlasts the server that was given
  // files in it.
  webtest::TempDir dir_;
  standin::OperatorStandin standin_;
};

TEST_F(NgnURLConnectionTlsTest, RefusesAnUnknownCAAndTrustsAConfiguredOne) {
  NgnURLRequest r;
  r.url = standin_.baseUrl() + "/service/checkversion.php?Client=x";
  // rfind with position 0 can match only at the start, so this is a prefix test. Over plain HTTP
  // the certificate checks below would mean nothing.
  ASSERT_EQ(r.url.rfind("https://", 0), 0u);

  NgnURLError error;
  // This refusal has to be tried before a default CA is set, as the default further down holds for
  // the whole process.
  EXPECT_FALSE(NgnURLConnection::sendSynchronousRequest(r, nullptr, &error).has_value());
  EXPECT_EQ(error.code, NgnURLError::kServerCertificateUntrusted) << error.description;

  r.caFile = dir_.file("ca.pem");
  NgnURLResponse response;
  auto body = NgnURLConnection::sendSynchronousRequest(r, &response, &error);
  ASSERT_TRUE(body.has_value()) << error.description;
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_NE(body->find("Version="), std::string::npos);

  // The process default serves requests that name no CA.
  NgnURLRequest plain;
  plain.url = r.url;
  NgnURLConnection::setDefaultCAFile(dir_.file("ca.pem"));
  EXPECT_TRUE(NgnURLConnection::sendSynchronousRequest(plain, nullptr, nullptr).has_value());
  // Set again at the end because the test's CA would otherwise stay the default for later tests in
  // the same process.
  NgnURLConnection::setDefaultCAFile("");
}

TEST_F(NgnURLConnectionTest, HttpClientServiceGetsAndPostsSynchronously) {
  NgnHttpClientService service;
  EXPECT_TRUE(service.start());
  long status = 0;
  auto image = service.getSynchronously(standin_.baseUrl() + "/oauth/x.php?q", &status);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(status, 200);
  auto reply = service.postSynchronously(standin_.baseUrl() + "/m2/x.php", "abc", "text/plain", &status);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(standin_.lastRequest("/m2/x.php").header("Content-Type"), "text/plain");
  EXPECT_EQ(standin_.lastRequest("/m2/x.php").body, "abc");
  // The body is ignored here. status still held a value from an earlier call, so reading 404 shows
  // that it is written for error pages too.
  service.getSynchronously(standin_.baseUrl() + "/missing", &status);
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(service.stop());
}

}  // namespace
