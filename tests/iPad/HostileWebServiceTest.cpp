// The real client against a web service that works against it. The
// registrar (kamailio) names a web service of the test's own in X-Web, as
// an operator's would; signed in as alice, the client asks it for its
// account, its meetings and its contacts, and the service:
//  - trickles every answer, ten bytes a second, forever: Ctrl-C and SIGTERM
//    still end the client within 5 s;
//  - lists 50,000 meetings (8.7 MB): the meetings tab a person opens in the
//    window asks for a bounded number of details, memory stays bounded,
//    the client ends promptly, and the meeting database it makes is the
//    user's only;
//  - redirects the forms that carry the password digest to another host:
//    that host never hears of them, a redirect within the service works.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sanitizers.h"
#include "tests/journeys/support/Peers.h"
#include "tests/journeys/support/Person.h"
#include "tests/stack/support/KamailioPeer.h"
#include "tests/stack/support/ProcessPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A web server of the test's own on a free loopback port; routes are added
// before start. Each request's "x" (the operation) is counted.
class Service {
 public:
  ~Service() { stop(); }
  httplib::Server& server() { return server_; }
  bool start() {
    server_.set_write_timeout(60s);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return testsupport::waitFor([this] { return server_.is_running(); }, 5000ms);
  }
  void stop() {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool stopping() const { return stopping_.load(); }

  void count(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++seen_[what];
  }
  int seen(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = seen_.find(what);
    return it == seen_.end() ? 0 : it->second;
  }
  int total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& [what, count] : seen_) n += count;
    return n;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, int> seen_;
};

// "VmRSS" or "VmHWM" of a process, in KiB; 0 when it cannot be read.
long memoryOf(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

class HostileWebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v kamailio >/dev/null 2>&1") != 0) GTEST_SKIP() << "kamailio is not installed";
    char pattern[] = "/tmp/itulvex-hostile-web-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("ITULVEX_PASSWORD", "secret", 1);
  }

  void TearDown() override {
    client_.reset();
    registrar_.reset();
    service_.stop();
    other_.stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  // kamailio naming the service in its answers to alice's REGISTER.
  void startRegistrar(const std::string& users = "alice:secret:0101") {
    stacktest::KamailioOptions options;
    options.users = users;
    options.registerReply = "X-Web: 127.0.0.1:" + std::to_string(service_.port());
    std::string error;
    registrar_ = stacktest::KamailioPeer::start(options, &error);
    ASSERT_NE(registrar_, nullptr) << error;
  }

  // The client signed in as alice (headless), with a home of `name`.
  void startClient(const std::string& name, std::vector<std::string> extra = {}) {
    home_ = dir_ + "/" + name;
    fs::create_directories(home_);
    std::vector<std::string> argv = {ITULVEX_BINARY, "--headless", "--home", home_, "--realm",
                                     "127.0.0.1:" + std::to_string(registrar_->port()), "--user", "alice",
                                     "--transport", "udp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    client_ = stacktest::ProcessPeer::start(argv, home_ + "-out.log", 150);
    ASSERT_NE(client_, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return said("registered (OK)") || !client_->running(); }, 30s, 50ms))
        << describe();
    ASSERT_TRUE(said("registered (OK)")) << describe();
  }

  bool said(const std::string& text) const { return client_ && client_->log().find(text) != std::string::npos; }
  std::string debugLines() const {
    std::ifstream in(home_ + "/itulvex.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string describe() const {
    std::string debug = debugLines();
    if (debug.size() > 6000) debug = "..." + debug.substr(debug.size() - 6000);
    return "client output:\n" + (client_ ? client_->log() : std::string()) + "\ndebug lines:\n" + debug;
  }

  std::string dir_, home_;
  Service service_, other_;
  std::unique_ptr<stacktest::KamailioPeer> registrar_;
  std::unique_ptr<stacktest::ProcessPeer> client_;
};

// The operation of a web-service form ("x=140&..." gives "140").
std::string operationOf(const httplib::Request& request) {
  return request.has_param("x") ? request.get_param_value("x") : "?";
}

TEST_F(HostileWebServiceTest, ATricklingServiceNeverHoldsTheExitUp) {
  // Every answer: a chunked body, ten bytes a second, for as long as the
  // client listens; `trickled` counts what went out.
  std::atomic<long> trickled{0};
  service_.server().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
    service_.count(operationOf(request));
    response.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      if (service_.stopping()) return false;
      std::this_thread::sleep_for(1s);
      if (!sink.write("          ", 10)) return false;
      trickled += 10;
      return true;
    });
  });
  ASSERT_TRUE(service_.start());
  startRegistrar();

  const struct {
    const char* name;
    int signal;
  } cases[] = {{"sigterm", SIGTERM}, {"ctrl-c", SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long before = trickled.load();
    startClient(c.name);
    // Well inside an answer: its connection made, bytes arriving.
    ASSERT_TRUE(testsupport::waitFor([&] { return trickled.load() >= before + 30; }, 30s, 50ms)) << describe();
    int pid = client_->programPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
    auto signalled = Clock::now();
    std::optional<int> status = client_->waitExit(10s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the signal\n" << describe();
    EXPECT_LT(took, 5s) << describe();
    EXPECT_EQ(*status, 0) << describe();
  }
}

// One meeting of the list as the service lists them (about 174 bytes).
std::string meetingEntry(int n) {
  const std::string id = std::to_string(100000 + n);
  return "{\"topic\":\"Weekly planning of team " + id + "\",\"mcu_id\":800,\"meeting_id\":\"" + id +
         "\",\"meeting_status\":\"" + (n % 2 ? "0" : "1") +
         "\",\"start_time\":\"1700000000\",\"password\":\"\",\"duration\":\"3600\",\"chairman\":\"0102\"}";
}

TEST_F(HostileWebServiceTest, AHugeMeetingListCostsBoundedWorkAndMemory) {
  constexpr int kMeetings = 50000;
  std::string list = "{\"code\":1,\"meetings\":[";
  for (int n = 0; n < kMeetings; ++n) list += (n ? "," : "") + meetingEntry(n);
  list += "]}";
  ASSERT_GT(list.size(), 8u * 1024 * 1024);  // as reported: 8.7 MB, under every size limit
  service_.server().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
    std::string op = operationOf(request);
    service_.count(op);
    if (op == "740") {
      response.set_content(list, "application/json");
    } else if (op == "760") {
      response.set_content("{\"code\":1,\"meeting\":{\"topic\":\"t\",\"duration\":3600,\"start_time\":1700000000,"
                           "\"participants\":[{\"id\":\"102\",\"name\":\"Bob\"}]}}",
                           "application/json");
    } else {
      response.set_content("{\"code\":1}", "application/json");
    }
  });
  ASSERT_TRUE(service_.start());
  startRegistrar("0101:secret:0101");

  // A person at the window opens the meetings tab.
  if (!displaytest::XServer::haveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  auto peers = journey::Peers::given({"--realm", "127.0.0.1:" + std::to_string(registrar_->port()), "--transport", "udp"},
                                     {{"0101", "alice", "Alice Archer"}}, "secret");
  const std::string pictures = std::string(JOURNEY_PICTURES_DIR) + "/HostileMeetingList";
  fs::remove_all(pictures);
  fs::create_directories(pictures);
  journey::Album album(pictures);
  std::unique_ptr<journey::Person> alice;
  journey::Person::Options signedIn;
  signedIn.user = "alice";
#if defined(ITULVEX_ASAN)
  // A sanitized client keeps what it frees in a quarantine (256 MB): its
  // peak would say nothing of what the list holds.
  signedIn.environment = {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=4"};
#endif
  try {
    alice = std::make_unique<journey::Person>("alice", *peers, album, dir_, signedIn);
  } catch (const journey::Stop& stop) {
    FAIL() << stop.what();
  }
  home_ = alice->home();
  // The list's peak: sampled while the tab loads and for a while after.
  std::atomic<long> peakKiB{0};
  std::atomic<bool> sampling{true};
  // The sampler reads the process id it was given: the person's own field
  // changes as the client quits.
  const int pid = alice->pid();
  std::thread sampler([&, pid] {
    while (sampling) {
      peakKiB = std::max(peakKiB.load(), memoryOf(pid, "VmHWM"));
      std::this_thread::sleep_for(20ms);
    }
  });
  struct Join {
    std::atomic<bool>& sampling;
    std::thread& t;
    ~Join() {
      sampling = false;
      if (t.joinable()) t.join();
    }
  } join{sampling, sampler};
  const long beforeKiB = memoryOf(pid, "VmRSS");
  try {
    alice->tapTab("Meetings");
    alice->waitFor(journey::Match::containing("Weekly planning of team"), 60s);
    alice->picture("meetings-listed");
  } catch (const journey::Stop& stop) {
    FAIL() << stop.what() << "\n" << describe();
  }
  EXPECT_GE(service_.seen("740"), 1);
  // The details of a few meetings are asked for, not one request for each
  // of the 50,000; and none keeps coming afterwards.
  testsupport::waitFor([&] { return service_.seen("760") > 0; }, 10s, 50ms);
  int details = service_.seen("760");
  std::this_thread::sleep_for(3s);
  EXPECT_GE(service_.seen("760"), 1);
  EXPECT_LE(service_.seen("760"), 50) << "still asking: " << details << " then " << service_.seen("760");
  // The list never lives in memory whole (ThreadSanitizer keeps a shadow of
  // every byte the parse touches: about twice the memory).
#if defined(__SANITIZE_THREAD__)
  constexpr long kBoundKiB = 120 * 1024;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  constexpr long kBoundKiB = 120 * 1024;
#else
  constexpr long kBoundKiB = 60 * 1024;
#endif
#else
  constexpr long kBoundKiB = 60 * 1024;
#endif
  EXPECT_LT(peakKiB.load() - beforeKiB, kBoundKiB) << "from " << beforeKiB << " KiB to a peak of " << peakKiB << " KiB";
  std::printf("RSS %ld KiB before the tab, peak %ld KiB; %d details asked\n", beforeKiB, peakKiB.load(),
              service_.seen("760"));

  // Ending the client is as prompt as ever.
  auto quitting = Clock::now();
  int status = alice->quit();
  EXPECT_LT(Clock::now() - quitting, 5s);
  EXPECT_EQ(status, 0) << describe();

  // What the client keeps is its user's only: the meeting database too.
  bool sawDatabase = false;
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    // The list of what the window shows is the test harness's own file.
    if (!entry.is_regular_file() || entry.path().filename() == "views.txt") continue;
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " mode " << std::oct << (st.st_mode & 0777);
    sawDatabase |= entry.path().filename() == "meetingMCU.db";
  }
  EXPECT_TRUE(sawDatabase) << "the meetings tab made no meeting database in " << home_;
}

TEST_F(HostileWebServiceTest, CredentialsNeverFollowARedirectToAnotherHost) {
  // The other host takes anything and records it.
  std::mutex heardMutex;
  std::vector<std::string> heard;
  other_.server().set_logger([&](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard<std::mutex> lock(heardMutex);
    heard.push_back(request.method + " " + request.path + " " + request.body);
  });
  other_.server().Post(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"code\":1}", "application/json"); });
  other_.server().Get(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"code\":1}", "application/json"); });
  ASSERT_TRUE(other_.start());
  const std::string elsewhere = other_.origin() + "/service/syncx.php";

  // How the service answers each operation; the rest get a plain success.
  const std::map<std::string, std::pair<int, std::string>> redirects = {
      {"140", {307, elsewhere}},                        // the account: the password digest in the form
      {"770", {308, elsewhere}},                        // the meetings
      {"3040", {302, elsewhere}},                       // the contacts
      {"3100", {307, "/service/moved/syncx.php"}},      // within the service: followed
  };
  std::mutex formsMutex;
  std::vector<std::string> movedForms;
  service_.server().Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
    std::string op = operationOf(request);
    if (request.path == "/service/moved/syncx.php") {
      service_.count("moved " + op);
      std::lock_guard<std::mutex> lock(formsMutex);
      movedForms.push_back(request.body);
      response.set_content("{\"code\":1}", "application/json");
      return;
    }
    service_.count(op);
    auto it = redirects.find(op);
    if (it == redirects.end()) {
      response.set_content("{\"code\":1}", "application/json");
      return;
    }
    response.status = it->second.first;
    response.set_header("Location", it->second.second);
  });
  ASSERT_TRUE(service_.start());
  startRegistrar();
  startClient("alice");

  for (const auto& [op, redirect] : redirects) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(testsupport::waitFor([&, op = op] { return service_.seen(op) >= 1; }, 30s, 50ms))
        << "the client never asked for operation " << op << "\n" << describe();
  }
  // Followed within the service, with the form as sent.
  EXPECT_TRUE(testsupport::waitFor([&] { return service_.seen("moved 3100") >= 1; }, 10s, 50ms)) << describe();
  {
    std::lock_guard<std::mutex> lock(formsMutex);
    ASSERT_FALSE(movedForms.empty());
    EXPECT_NE(movedForms.front().find("user_secret="), std::string::npos) << movedForms.front();
  }
  // A moment for anything that would still follow a redirect elsewhere.
  std::this_thread::sleep_for(1s);
  {
    std::lock_guard<std::mutex> lock(heardMutex);
    std::string all;
    for (const auto& h : heard) all += h + "\n";
    EXPECT_TRUE(heard.empty()) << "the other host heard:\n" << all;
  }
  // Said in the log, naming where it would have gone.
  EXPECT_NE(debugLines().find("redirect not followed (" + service_.origin() + " -> " + other_.origin() + ")"),
            std::string::npos)
      << describe();
}

}  // namespace
