// The whiteboard session against the relay stand-in and the operator
// stand-in: handshake, registration, synchronisation, the gate, the timers
// on a virtual clock, the open-group request and leaving.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Dispatch.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/whiteboard/WhiteboardPeers.h"
#include "whiteboard/WBData.h"
#include "whiteboard/WhiteboardCommands.h"

extern char** environ;

namespace {

using namespace wbtest;
using Relay = wbrelay::WbRelay;

// One stroke as it travels inside a frame. A board that applies it writes a log entry beginning
// with "line ", which is what the tests count.
const std::string kLine = "draw>base>1>6>shape>line>0.0>0.0>-65536>3.0>0>0>4>1.0>2.0>3.0>4.0>";

// Matches the whole command text, not a part of it. The list is taken into a local first, so that
// begin and end belong to the same vector while the relay goes on receiving.
bool anyCommand(const Relay& relay, const std::string& text) {
  auto all = relay.received();
  return std::any_of(all.begin(), all.end(), [&](const Relay::Received& r) { return r.command == text; });
}

// The fixture bears the same name as the session class under test. Inside a test body the plain
// name means the fixture, so the session's own constants are written with a leading ::.
class WhiteboardSession : public WhiteboardPeerTest {};

// With the nonce "abcdefX" the last character is dropped and the digest is taken of "abcdef",
// which gives the 1f8ac1... value expected below.
TEST_F(WhiteboardSession, AnswersTheHandshakeWithTheSha1OfTheNonceWithoutItsLastCharacter) {
  Relay::Options options;
  options.nonce = "abcdefX";
  ASSERT_TRUE(startRelay(options));
  Board& b = open("0100");
  ASSERT_TRUE(pump([&] { return relay->registrations().size() == 1; }));
  EXPECT_EQ(relay->handshakes().at(0), "sock_handshake>1f8ac10f23c5b5bc1167bda84b833e5c057a77d2");
  // The text is compared literally, so the order of the JSON keys counts: the first registration
  // puts "g" before "u", while a repeated one, in the retry test, puts "u" first.
  EXPECT_EQ(relay->received().at(0).command, "register_group>{\"g\":\"g1\",\"u\":\"0100\",\"x\":\"pw\"}");
  EXPECT_TRUE(inSession(b));
}

TEST_F(WhiteboardSession, RegistersOnlyAfterSuccessOrAReplyThatIsNoText) {
  // "ok, success" shows that the word may stand anywhere in the reply. The bytes FF FE are not
  // valid UTF-8, so that reply cannot be read as text and still leads to a registration, unlike
  // the empty reply, which is text without the word.
  const std::pair<std::string, size_t> cases[] = {
      {"failed", 0}, {"", 0}, {"ok, success", 1}, {std::string("\xFF\xFE"), 1}};
  for (const auto& [reply, registrations] : cases) {
    SCOPED_TRACE(reply);
    Relay::Options options;
    options.handshakeReply = reply;
    ASSERT_TRUE(startRelay(options));
    Board& b = open("0100");
    ASSERT_TRUE(pump([&] { return relay->handshakes().size() == 1; }));
    // A registration would leave before anything queued after the answer.
    b.session.viewDidAppear();
    // The marker goes out whether or not the board registered, so its arrival gives the zero cases
    // a definite moment to count at, instead of a guessed delay.
    b.session.sendQueueMessage("message>marker");
    ASSERT_TRUE(pump([&] { return anyCommand(*relay, "message>marker"); }));
    EXPECT_EQ(relay->registrations().size(), registrations);
    // The next round waits for exactly one handshake and counts registrations from zero, so
    // nothing of this round may remain.
    freshRelay();
  }
}

TEST_F(WhiteboardSession, ATextOnBothSocketsAppliesOnce) {
  ASSERT_TRUE(startRelay());
  Board& b = open("0100");
  ASSERT_TRUE(inSession(b));
  // The frame is built once and sent twice, so both sockets carry the identical text and the
  // second copy can be recognised as a repeat.
  const std::string text = frame("0200", kLine);
  relay->sendTo("0100", text);
  ASSERT_TRUE(pump([&] { return b.log.count("line ") == 1; }));
  relay->publish(text);
  // The redo follows the repeated text on the same socket. Once it is in the log, the copy ahead
  // of it has been received too, and its absence from the count means it was dropped.
  relay->publish(frame("0200", "draw>base>1>control>redo>"));
  ASSERT_TRUE(pump([&] { return b.log.count("redo") == 1; }));
  // Runs what is still queued before counting, so that a second line waiting there would show.
  b.session.drainCommands();
  EXPECT_EQ(b.log.count("line "), 1u);
}

TEST_F(WhiteboardSession, ADrawBeforeTheSynchronisationWaitsForIt) {
  Relay::Options options;
  // The stroke is numbered 1 and the undo 2. Both arrive before the drawing has been fetched, and
  // both must come out afterwards in that order.
  options.beforeSync = {frame("0200", kLine, 1), frame("0200", "draw>base>1>control>undo>", 2)};
  ASSERT_TRUE(startRelay(options));
  // Holding back the HTTP reply keeps the board in the synchronising state long enough to look at
  // what it holds.
  standin.setPathHang("/Vizero_Dovaradavu/service/syncdata.php", true);
  Board& b = open("0100");
  ASSERT_TRUE(pump([&] { return b.session.wbStatus() == DorvuZMQ::kSynchronising; }));
  EXPECT_EQ(b.session.heldMessages(), 2u);
  EXPECT_EQ(b.log.count("line "), 0u);
  standin.setPathHang("/Vizero_Dovaradavu/service/syncdata.php", false);
  ASSERT_TRUE(pump([&] { return b.log.count("undo") == 1; }));
  std::vector<std::string> order;
  // Keeps only the three kinds of entry whose order matters and cuts each to four letters: "sync
  // ..." becomes "sync", "line ..." becomes "line", and "undo" stays as it is.
  for (const auto& l : b.log.lines())
    if (l.rfind("sync ", 0) == 0 || l.rfind("line ", 0) == 0 || l == "undo") order.push_back(l.substr(0, 4));
  EXPECT_EQ(order, (std::vector<std::string>{"sync", "line", "undo"}));
}

TEST_F(WhiteboardSession, RetryAnswersRegisterAgainTwoSecondsLater) {
  Relay::Options options;
  // Two retry answers mean three registrations in all: the loop sees the count go from 1 to 2 and
  // then from 2 to 3.
  options.retries = 2;
  ASSERT_TRUE(startRelay(options));
  Board& b = open("0100");
  b.session.viewDidAppear();  // the send thread; the 16 s watchdog stays pending
  for (size_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    // The two timers are the watchdog and the retry. Moving the clock before the retry timer
    // exists would start its two seconds late, and the registration would not come when expected.
    // The rounds use up 4 s in all, well short of the 16 s watchdog.
    ASSERT_TRUE(pump([&] { return relay->registrations().size() == n && env.loop().pendingTimers() == 2; }));
    env.advance(platform::milliseconds(1900));
    // At 1.9 s nothing more may have been sent; the next 0.1 s completes the two seconds.
    EXPECT_EQ(relay->registrations().size(), n);
    env.advance(platform::milliseconds(100));
    ASSERT_TRUE(pump([&] { return relay->registrations().size() == n + 1; }));
  }
  EXPECT_EQ(relay->received().back().command, "register_group>{\"u\":\"0100\",\"g\":\"g1\",\"x\":\"pw\"}");
  EXPECT_TRUE(inSession(b));
}

TEST_F(WhiteboardSession, ASynchronisationWithoutDataEndsTheConnectAttempt) {
  ASSERT_TRUE(startRelay());
  // A 500 with an empty body stands for a synchronisation that brings no drawing.
  standin.setPathReply("/Vizero_Dovaradavu/service/syncdata.php", standin::Reply{500, "", "text/plain"});
  Board& b = open("0100");
  ASSERT_TRUE(pump([&] { return !b.session.hasTransport(); }));
  // The overlay may be dismissed more than once on this path, so only a minimum is asked for, but
  // the screen must be left exactly once.
  EXPECT_GE(b.log.count("overlay dismissed"), 1u);
  EXPECT_EQ(b.log.count("leave pop"), 1u);
  EXPECT_NE(b.session.wbStatus(), DorvuZMQ::kSynchronising);
}

TEST_F(WhiteboardSession, KeepAliveOnlyInSessionAndNotAfterALocalDisconnect) {
  ASSERT_TRUE(startRelay());
  standin.setPathHang("/Vizero_Dovaradavu/service/syncdata.php", true);
  Board& b = open("0100");  // no send thread: what the timer queues stays visible
  ASSERT_TRUE(pump([&] { return b.session.isConnected() && b.session.wbStatus() == DorvuZMQ::kSynchronising; }));
  // Nine seconds is one keep-alive period. It passes here while the board is connected but not yet
  // in session, and nothing may be queued.
  env.advance(platform::seconds(9));
  EXPECT_TRUE(b.session.pendingSends().empty());
  standin.setPathHang("/Vizero_Dovaradavu/service/syncdata.php", false);
  ASSERT_TRUE(inSession(b));
  env.advance(platform::seconds(9));
  // One period in session queues one "KD>", and the next period makes it two. They pile up because
  // no send thread takes them.
  EXPECT_EQ(b.session.pendingSends(), (std::vector<std::string>{"KD>"}));
  env.advance(platform::seconds(9));
  EXPECT_EQ(b.session.pendingSends().size(), 2u);
  b.session.connectButtonAction();  // connected: a local disconnect
  EXPECT_FALSE(b.session.isConnected());
  // Three more periods would have raised the count to five; it stays at two because the board is
  // disconnected. The transport itself is kept after a local disconnect.
  env.advance(platform::seconds(27));
  EXPECT_EQ(b.session.pendingSends().size(), 2u);
  EXPECT_TRUE(b.session.hasTransport());
}

TEST_F(WhiteboardSession, WatchdogsCloseABoardStillConnecting) {
  struct Case {
    const char* name;
    platform::Duration after;
  };
  // The limits are 16 s from the screen appearing and 7 s from either a "<success>" or a server
  // switch. In each case the board then faces a relay that does not answer the handshake, so only
  // the watchdog can end the attempt.
  const Case cases[] = {{"screen appeared", platform::seconds(16)},
                        {"<success> while connecting", platform::seconds(7)},
                        {"server switch", platform::seconds(7)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A std::string makes the comparisons below go by content; two const char pointers would be
    // compared by address.
    std::string name = c.name;
    Relay silent;
    Relay::Options quiet;
    quiet.script = Relay::Script::kSilent;
    ASSERT_TRUE(silent.start(quiet));
    Relay::Options options;
    if (name == "server switch") {
      options.script = Relay::Script::kSwitch;
      // In the switch case the fixture's relay only redirects: the board connects there first and
      // is sent on to the silent relay's port.
      options.switchHost = "127.0.0.1";
      options.switchPort = silent.port();
      ASSERT_TRUE(startRelay(options));
    }
    Board& b = open("0100", name == "server switch" ? relay->port() : silent.port());
    if (name == "screen appeared") {
      b.session.viewDidAppear();
    } else if (name == "server switch") {
      // Both conditions are needed: the client count shows that the switch has happened, and the
      // pending timer that the watchdog is counting. Only then does moving the clock measure the
      // full seven seconds.
      ASSERT_TRUE(pump([&] { return silent.clients() == 1 && env.loop().pendingTimers() == 1; }));
    } else {
      ASSERT_TRUE(pump([&] { return silent.clients() == 1; }));
      silent.sendTo("", "<success>");
      ASSERT_TRUE(pump([&] { return env.loop().pendingTimers() == 1; }));
    }
    // Stops 0.1 s short of the limit, for example at 6.9 s of 7 s, where the transport must still
    // exist; the remaining 0.1 s must remove it. This pins the limit from both sides.
    env.advance(c.after - platform::milliseconds(100));
    EXPECT_TRUE(b.session.hasTransport());
    env.advance(platform::milliseconds(100));
    EXPECT_FALSE(b.session.hasTransport());
    EXPECT_EQ(b.log.count("leave pop"), 1u);
    freshRelay();
    silent.stop();
  }
}

TEST_F(WhiteboardSession, TheServerRefusingTheUserClosesTheBoard) {
  // A wrong password and a refused user are different answers from the relay but must end alike:
  // no transport, and the screen left once.
  const Relay::Script scripts[] = {Relay::Script::kWrongPassword, Relay::Script::kUnauthorized};
  for (auto script : scripts) {
    Relay::Options options;
    options.script = script;
    ASSERT_TRUE(startRelay(options));
    Board& b = open("0100");
    ASSERT_TRUE(pump([&] { return !b.session.hasTransport(); }));
    EXPECT_EQ(b.log.count("leave pop"), 1u);
    freshRelay();
  }
}

TEST_F(WhiteboardSession, AServerAlertReachesTheScreen) {
  Relay::Options options;
  options.script = Relay::Script::kSim;
  options.simText = "Maintenance at noon";
  ASSERT_TRUE(startRelay(options));
  Board& b = open("0100");
  ASSERT_TRUE(pump([&] { return b.log.count("sim Maintenance at noon") == 1; }));
}

TEST_F(WhiteboardSession, OpeningAGroupReadsTheGroupServiceReply) {
  const char* kScript = "/Vizero_Dovaradavu/service/requestConferenceGroup.php";
  struct Case {
    const char* name;
    std::optional<std::string> body;  // none: the group the stand-in keeps
    const char* alert;                // none when the group opened
    // The port the session holds afterwards. It starts at 1234; the ten-byte reply leaves it
    // alone, while a longer reply is taken apart and overwrites it, with 0 where no port was
    // found.
    int port;
  };
  // The border lies between ten and eleven bytes. "0123456789" is too short to be looked into and
  // gives the "create group" alert. "Found host:" is exactly eleven bytes, so it is read on,
  // yields no host and gives the "connect" alert, as does a JSON object without "Host".
  const Case cases[] = {
      {"ten bytes", "0123456789", "alert Alert: Can't create group! Please check corect server.", 1234},
      {"eleven bytes", "Found host:", "alert Alert: Can't connect to server", 0},
      {"no Host", "Found host:{\"group\":\"g2\"}", "alert Alert: Can't connect to server", 0},
      {"the group", std::nullopt, nullptr, 6100},
  };
  ASSERT_TRUE(startRelay());
  // The ampersand and the space would split or change the request if sent unescaped, so these
  // credentials also check the encoding.
  standin.setConferenceGroup("01&00", "p w",
                             {{"Host", "10.9.8.7"}, {"Port", 6100}, {"group", "g9"}, {"groupPassword", "x9"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.setPathReply(kScript, c.body ? std::optional<standin::Reply>(standin::Reply{200, *c.body, "text/plain"})
                                         : std::nullopt);
    Board b("01&00");
    b.session.password = "p w";
    b.session.port = 1234;
    b.session.connectButtonAction();
    // The request runs in the background; isOpeningGroup turning false marks that its answer has
    // been dealt with.
    ASSERT_TRUE(pump([&] { return !b.session.isOpeningGroup(); }));
    if (c.alert) {
      EXPECT_EQ(b.log.count(c.alert), 1u);
      EXPECT_FALSE(b.session.isRunning());
    } else {
      EXPECT_EQ(b.log.count("alert"), 0u);
      EXPECT_EQ(b.session.server, "10.9.8.7");
      EXPECT_EQ(b.session.group, "g9");
      EXPECT_EQ(b.session.groupPass, "x9");
      EXPECT_TRUE(b.session.isRunning());
    }
    EXPECT_EQ(b.session.port, c.port);
    auto request = standin.lastRequest(kScript);
    EXPECT_EQ(request.field("username"), "01&00");  // escaped on the way, whole on arrival
    EXPECT_EQ(request.field("password"), "p w");
  }
}

// A group service that takes the connection and never answers: the Connect
// button leaves the main thread free at once, a second press meanwhile asks
// nothing more, and the time-out ends in the "Can't connect to server" alert.
TEST_F(WhiteboardSession, ASilentGroupServiceNeitherFreezesTheScreenNorIsTakenForAGroup) {
  testsupport::TcpTrap silent;
  ASSERT_TRUE(silent.ok());
  NgnWebServiceEnvironment environment;
  environment.whiteboardHost = [&] { return silent.hostPort(); };
  NgnWebServiceUtils::setEnvironment(environment);
  // Short time-outs bring the failure well inside the ten seconds the test waits for it.
  NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(2), std::chrono::milliseconds(800));
  // These settings hold for the whole process. The destructor puts back 15 s and 30 s even when a
  // failed ASSERT leaves the test early, and it runs after the board, which is declared later.
  struct Restore {
    ~Restore() { NgnURLConnection::setDefaultTimeouts(std::chrono::seconds(15), std::chrono::seconds(30)); }
  } restore;
  Board b("0100");
  // The request goes to the global pool: its threads, started once by the
  // process's first job, are no cost of this press.
  platform::dispatch::drainGlobal();
  const auto pressed = std::chrono::steady_clock::now();
  b.session.connectButtonAction();
  // The second press comes while the first request is still open. If it asked again, a second
  // alert would follow and the last counts would be 2.
  b.session.connectButtonAction();
  const auto onMainThread = std::chrono::steady_clock::now() - pressed;
  EXPECT_LT(onMainThread, std::chrono::milliseconds(100)) << "the request waits off the main thread";
  EXPECT_TRUE(b.session.isOpeningGroup());
  // The main loop goes on serving its jobs meanwhile.
  bool served = false;
  platform::dispatch::mainAsync([&] { served = true; });
  // The limit of 500 ms is shorter than the 800 ms time-out, so a job served within it did not
  // have to wait for the request to fail.
  ASSERT_TRUE(pump([&] { return served; }, std::chrono::milliseconds(500)));
  EXPECT_EQ(b.log.count("alert"), 0u);
  ASSERT_TRUE(pump([&] { return !b.session.isOpeningGroup(); }, std::chrono::seconds(10)));
  EXPECT_EQ(b.log.count("alert Alert: Can't connect to server"), 1u);
  EXPECT_EQ(b.log.count("alert"), 1u) << "one request, one answer";
  EXPECT_FALSE(b.session.isRunning());
}

// The ZeroMQ context threads of the process ("ZMQbg/..."): a transport's
// context ends only after its loop has, so they count transports alive.
size_t zmqThreads() {
  size_t n = 0;
  // If the directory cannot be opened the result is 0, which makes a wait for an exact thread
  // count fail rather than pass.
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      // A thread may end between the listing and this read. The name then stays empty and is not
      // counted.
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      // rfind with position 0 tests for a prefix only, and the bool adds 0 or 1.
      n += name.rfind("ZMQbg", 0) == 0;
    }
    closedir(dir);
  }
  return n;
}

TEST_F(WhiteboardSession, ExitWhileConnectingLeavesNoThreadAndKeepsUnsentCommands) {
  Relay::Options options;
  options.script = Relay::Script::kSilent;
  ASSERT_TRUE(startRelay(options));
  // The relay's own context: its I/O thread and its reaper, once named.
  ASSERT_TRUE(testsupport::waitFor([] { return zmqThreads() == 2; }));
  // Taken after the relay's two threads have their names; taken earlier, the base could be too low
  // and the comparison after exit could not be met.
  size_t before = zmqThreads();
  {
    Board b("0100");
    b.session.server = "127.0.0.1";
    b.session.port = relay->port();
    b.session.isFromCall = true;
    b.session.viewDidLoad();
    b.session.viewDidAppear();
    ASSERT_TRUE(pump([&] { return relay->clients() == 1; }));
    b.session.exit();
    // The relay goes on running, so the count must come back to its two threads, not to zero. It
    // is polled because threads leave the process list a little after they end.
    EXPECT_TRUE(testsupport::waitFor([&] { return zmqThreads() <= before; }, std::chrono::seconds(5)))
        << zmqThreads() << " ZeroMQ threads, " << before << " before";
    EXPECT_FALSE(b.session.hasTransport());
    EXPECT_FALSE(b.session.isRunning());
    EXPECT_EQ(b.log.count("leave dismiss"), 1u);
    // After exit no send thread is left to take commands, so this one must stay in the queue
    // rather than vanish.
    b.session.sendQueueMessage(wbcmd::synUndoControl({}));
    EXPECT_EQ(b.session.pendingSends().size(), 1u);  // nobody took it
  }
}

TEST_F(WhiteboardSession, ACommandTheSendThreadCannotHandOverWaitsForTheConnection) {
  ASSERT_TRUE(startRelay());
  Board b("0100");
  b.session.server = "127.0.0.1";
  b.session.port = relay->port();
  b.session.group = kGroup;
  b.session.groupPass = kGroupPass;
  b.session.viewDidAppear();  // the send thread runs; there is no transport yet
  b.session.sendQueueMessage("message>early");
  // The log line proves that the send thread has tried and kept the command. Connecting before
  // that could let it go out at the first try, and the waiting would not be tested.
  ASSERT_TRUE(testsupport::waitFor([&] { return env.logContains("commands wait to be sent"); }));
  b.session.initWB();
  ASSERT_TRUE(pump([&] { return anyCommand(*relay, "message>early"); }));
}

TEST_F(WhiteboardSession, RestartingTheSendThreadWithdrawsAWaitingCommandPromptly) {
  Relay::Options options;
  options.script = Relay::Script::kSilent;  // no handshake: commands wait for it
  ASSERT_TRUE(startRelay(options));
  Board& b = open("0100");
  b.session.viewDidAppear();
  b.session.sendQueueMessage("message>waiting");
  // An empty queue means that the send thread has taken the command and now holds it while it
  // waits for the handshake. That is the moment at which a restart must get it back.
  ASSERT_TRUE(testsupport::waitFor([&] { return b.session.pendingSends().empty(); }));
  auto start = std::chrono::steady_clock::now();
  // Restarting has to end the old send thread first. The two-second bound fails if that thread
  // sits out its wait instead of being interrupted.
  b.session.initNetworkCommunication("127.0.0.1", relay->port());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  b.session.exit();
  // The command was taken, withdrawn and possibly taken again, yet it must be back in the queue
  // exactly once.
  EXPECT_EQ(b.session.pendingSends(), (std::vector<std::string>{"message>waiting"}));
}

// The relay program in a process of its own, so that it can be frozen
// (SIGSTOP) with its sockets open, as a hung server is.
class RelayProcess {
 public:
  // SIGKILL also ends a process that is stopped by SIGSTOP, so a frozen relay needs no waking
  // first, and waitpid keeps it from staying as a zombie. The check skips an object that started
  // nothing.
  ~RelayProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Starts it and reads the port it listens on.
  bool start(const std::string& syncUrl) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, over which it reports its
    // port; it has no use for the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string group = std::string(kGroup) + ":" + kGroupPass;
    const char* argv[] = {ITULVEX_BINARY_DIR "/bin/wb_relay",
                          "--group",
                          group.c_str(),
                          "--sync-url",
                          syncUrl.c_str(),
                          "--until-signal",
                          nullptr};
    // posix_spawn takes the path as given, without searching PATH, and returns 0 on success. The
    // child inherits this process's environment.
    bool spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    // The parent's write end is closed next. Otherwise a child that dies early would not give end
    // of file, and the loop below would sit out its time-out.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    pollfd wait{out[0], POLLIN, 0};
    char c = 0;
    // Reads byte by byte up to the first newline, waiting at most ten seconds for each byte. A
    // time-out, an error or end of file leaves the line incomplete.
    while (spawned && line.find('\n') == std::string::npos && ::poll(&wait, 1, 10000) == 1 &&
           ::read(out[0], &c, 1) == 1)
      line += c;
    ::close(out[0]);
    // For "port 5555" the number starts at index 5 and atoi stops at the newline. Without the
    // prefix port_ keeps 0, and start reports failure.
    if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    return port_ > 0;
  }
  int port() const { return port_; }
  // Needs a successful start: with pid_ still -1, kill would address every process the user may
  // signal.
  void signal(int sig) const { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(WhiteboardSession, AFrozenRelayIsALostConnectionAndTheBoardRejoinsWhenItWakes) {
  const std::string kConnecting = "overlay Connecting whiteboard...";
  const WBColor red = WBColor::rgb(1, 0, 0);
  struct Case {
    const char* name;
    bool wakes;  // before the connect watchdog closes the board
  };
  const Case cases[] = {{"wakes", true}, {"stays frozen", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RelayProcess frozen;
    ASSERT_TRUE(frozen.start(standin.syncUrl(kGroup)));
    // Built by hand because the heartbeat values must be set before initWB creates the connection.
    auto alice = std::make_unique<Board>("0100");
    // A ping every 200 ms and a limit of 600 ms let this board notice the freeze quickly. These
    // run in real time, unlike the session's timers.
    alice->session.heartbeatInterval = std::chrono::milliseconds(200);
    alice->session.heartbeatTimeout = std::chrono::milliseconds(600);
    alice->session.server = "127.0.0.1";
    alice->session.port = frozen.port();
    alice->session.group = kGroup;
    alice->session.groupPass = kGroupPass;
    alice->session.initWB();
    // The boards opened here are owned by the fixture. They are cleared at the end of the round,
    // before the relay process they talk to is destroyed.
    Board& bob = open("0200", frozen.port());  // the transport's own heartbeat: a short freeze passes unseen
    ASSERT_TRUE(inSession(*alice));
    ASSERT_TRUE(inSession(bob));
    alice->session.viewDidAppear();
    env.advance(::WhiteboardSession::kConnectWatchdog);  // the watchdog of the first connect has passed

    // A relay that is only quiet answers the pings: nothing is lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    env.runUntilIdle();
    // The single overlay is the one from the first connect; a second would mean a lost connection.
    EXPECT_EQ(alice->log.count(kConnecting), 1u);
    EXPECT_EQ(alice->session.wbStatus(), DorvuZMQ::kInSession);

    frozen.signal(SIGSTOP);
    auto frozenAt = std::chrono::steady_clock::now();
    // The second overlay is the sign that the loss was noticed and the board is connecting again.
    ASSERT_TRUE(pump([&] { return alice->log.count(kConnecting) == 2; }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - frozenAt, std::chrono::seconds(4));
    EXPECT_EQ(alice->session.wbStatus(), DorvuZMQ::kConnecting);
    EXPECT_TRUE(alice->session.isConnected());  // still joined: no keep-alive while connecting
    // The overlay was already dismissed during the first connect, so the rejoin is recognised by
    // an increase and not by a fixed number.
    size_t dismissed = alice->log.count("overlay dismissed");
    alice->session.sendQueueMessage(
        wbcmd::synDrawLine(alice->session.place(), {"10.0", "20.0", "30.0", "40.0"}, red, 3, 0));

    if (c.wakes) {
      frozen.signal(SIGCONT);
      // A new handshake, registration and synchronisation; the stroke drawn
      // meanwhile reaches the other member.
      ASSERT_TRUE(pump([&] { return alice->session.wbStatus() == DorvuZMQ::kInSession; }));
      EXPECT_GT(alice->log.count("overlay dismissed"), dismissed);
      ASSERT_TRUE(pump([&] { return bob.log.count("line 10.0,20.0 30.0,40.0") == 1; }));
      // Lets a whole watchdog period pass after the rejoin: the watchdog started by the loss must
      // no longer close the board.
      env.advance(::WhiteboardSession::kConnectWatchdog);
      EXPECT_TRUE(alice->session.hasTransport());
      EXPECT_EQ(alice->log.count("leave pop"), 0u);
    } else {
      // The virtual clock has stood still since the loss was noticed, so the full period is still
      // ahead: open 0.1 s before its end, closed at its end.
      env.advance(::WhiteboardSession::kConnectWatchdog - platform::milliseconds(100));
      EXPECT_TRUE(alice->session.hasTransport());
      env.advance(platform::milliseconds(100));
      EXPECT_FALSE(alice->session.hasTransport());
      EXPECT_EQ(alice->log.count("leave pop"), 1u);
      frozen.signal(SIGCONT);
    }
    alice.reset();
    boards.clear();
  }
}

TEST_F(WhiteboardSession, ASignOutWhileHiddenResetsTheDrawingOnceWhenShown) {
  ASSERT_TRUE(startRelay());
  Board& b = open("0100");
  // The flag lives in an object shared by the whole process. The first appearance consumes it, so
  // the second finds nothing to do and the drawing is reset once, not twice.
  WBData::getInstance()->setIsLogOut(true);
  b.session.viewWillAppear();
  b.session.viewWillAppear();
  EXPECT_EQ(b.log.count("reset drawing"), 1u);
  EXPECT_FALSE(WBData::getInstance()->isLogOut());
}

TEST(WhiteboardTransport, StopReturnsPromptlyWhileASendWaitsOnASilentServer) {
  platform::test::PlatformTestEnv env;
  Relay silent;
  Relay::Options quiet;
  quiet.script = Relay::Script::kSilent;
  ASSERT_TRUE(silent.start(quiet));
  DorvuZMQ transport;
  transport.ConnectGroupWithEndPoint("tcp://127.0.0.1:" + std::to_string(silent.port()));
  // Read by the reply wait only: as on the server's default port, every
  // chunk now waits for an answer that never comes.
  transport.setEndpoint("tcp://127.0.0.1:53232");
  // -1 means that the send has not returned; 0 and 1 are its two possible results, and either is
  // accepted.
  std::atomic<int> result{-1};
  std::thread sender([&] { result = transport.sendMessageByFrame("draw>base>1>control>undo>") ? 1 : 0; });
  ASSERT_TRUE(testsupport::waitFor([&] { return silent.clients() == 1; }));
  auto start = std::chrono::steady_clock::now();
  transport.setIsStopZMQ(true);
  transport.stopZMQ();
  sender.join();
  // Measured after the join, so the bound covers the return of the blocked send as well as stopZMQ
  // itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(result.load(), -1);
  EXPECT_FALSE(transport.sendMessageByFrame("KD>"));  // stopped: the caller keeps its command
}

}  // namespace

namespace {

// The relay answers every chunk with "pong". A client on the server's default
// port waits for that answer after each chunk and posts it on the main
// thread; on any other port the answers arrive like any text, on the I/O
// thread. A text of the server's own that crosses a chunk's answer on the
// wire is not taken for it: it stays on the I/O thread, in order with the
// texts around it.
TEST(WhiteboardTransport, OnlyTheDefaultPortWaitsForEachChunksAnswer) {
  struct Case {
    // Only the endpoint text differs between the cases. The socket is connected to the relay's
    // real port in all of them, so the field alone decides whether a send waits for its answer.
    const char* endpointField;
    bool waits;
    const char* beforePong;  // "": the relay sends nothing before its answers
  };
  const Case cases[] = {{"tcp://127.0.0.1:53232", true, ""},
                        {"tcp://127.0.0.1:5555", false, ""},
                        {"tcp://127.0.0.1:53232", true, "frame>1>server>7>note>"},
                        {"tcp://127.0.0.1:5555", false, "frame>1>server>7>note>"}};
  for (const auto& [endpointField, waits, beforePong] : cases) {
    SCOPED_TRACE(std::string(endpointField) + " " + beforePong);
    platform::test::PlatformTestEnv env;
    Relay relay;
    Relay::Options options;
    options.groups["g1"] = "pw";
    options.beforePong = beforePong;
    ASSERT_TRUE(relay.start(options));
    DorvuZMQ transport;
    transport.setUser("0100");
    transport.setGroup("g1");
    transport.setGroupPass("pw");
    // Atomic because the observer below runs on whichever thread posts the message; which thread
    // that was is the very thing being counted.
    std::atomic<int> pongsOnMain{0}, pongsElsewhere{0}, notesOnMain{0}, notesElsewhere{0};
    std::mutex nonceMutex;
    std::string nonce;
    const std::string note = beforePong;
    platform::NotificationCenter::defaultCenter().addObserver(
        &transport, DorvuZMQ::kChatMessageReceived,
        [&](const platform::Notification& n) {
          auto m = n.objectAs<WBMessage>();
          if (!m || !m->text) return;
          bool onMain = platform::dispatch::isMainThread();
          if (m->text->rfind("sock_handshake>", 0) == 0) {
            std::lock_guard<std::mutex> lock(nonceMutex);
            // "sock_handshake>" has 15 characters; what follows is the whole nonce, with its last
            // character still on it.
            nonce = m->text->substr(15);
          } else if (*m->text == "pong") {
            ++(onMain ? pongsOnMain : pongsElsewhere);
          } else if (!note.empty() && *m->text == note) {
            ++(onMain ? notesOnMain : notesElsewhere);
          }
        },
        &transport);
    transport.ConnectGroupWithEndPoint("tcp://127.0.0.1:" + std::to_string(relay.port()));
    transport.setEndpoint(endpointField);
    // The handshake is answered only now: the registration that follows it
    // reads the endpoint when it is queued, so it must see the one set above.
    std::string got;
    ASSERT_TRUE(testsupport::waitFor([&] {
      std::lock_guard<std::mutex> lock(nonceMutex);
      got = nonce;
      return !got.empty();
    }));
    // No session takes part here, so the test gives the handshake answer itself, cutting the last
    // character before hashing.
    transport.authenZMQKey("sock_handshake>" + wbrelay::sha1Hex(got.substr(0, got.size() - 1)));
    ASSERT_TRUE(testsupport::waitFor([&] { return relay.registrations().size() == 1; }));
    // Sent from a thread of its own, so that this one stays free to run the main loop while the
    // sender waits for its answers.
    std::thread sender([&] { transport.sendMessageByFrame(std::string(10237, 'x')); });  // two chunks
    // The relay sends the note before each answer, so three chunks bring three notes, or none when
    // the text is empty.
    const int notes = note.empty() ? 0 : 3;
    bool all = testsupport::waitFor([&] {
      // Answers posted to the main thread are counted only once its loop has run, hence a run on
      // each poll.
      env.runUntilIdle();
      // the registration's chunk and two more
      return pongsOnMain + pongsElsewhere == 3 && notesOnMain + notesElsewhere == notes;
    });
    // Joined before the result is checked, since destroying a joinable std::thread ends the
    // program.
    sender.join();
    EXPECT_TRUE(all);
    // Where the sends wait, all three answers reach the main thread; otherwise none do. The notes
    // stay off it in both cases, even when one arrives just where an answer is awaited.
    EXPECT_EQ(pongsOnMain.load(), waits ? 3 : 0);
    EXPECT_EQ(notesOnMain.load(), 0);
    EXPECT_EQ(notesElsewhere.load(), notes);
    transport.setIsStopZMQ(true);
    transport.stopZMQ();
    // The observer refers to locals of this round, so it must be removed before they go out of
    // scope.
    platform::NotificationCenter::defaultCenter().removeObserver(&transport);
  }
}

}  // namespace
