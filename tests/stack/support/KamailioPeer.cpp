/*
 * Runs kamailio as a process group of its own for a test, waits until it answers, and ends it
 * together with the object. start picks loopback ports, forks the run script and lets waitReady
 * probe it with SIP requests; if the process exits early, it is started again on newly picked
 * ports. pid_ links these steps: positive while the group leader is unreaped, -1 once waitReady
 * has reaped it, and both start and the destructor decide by it. Later control calls go through
 * kamcmd and the socket in dir_.
 */
#include "tests/stack/support/KamailioPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/WaitFor.h"

namespace stacktest {
namespace {

// With port 0 the kernel picks the port, and `chosen` receives it. The socket is closed before
// returning, so the answer holds only for that moment and reserves nothing.
bool bindable(int type, uint16_t port, uint16_t* chosen) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok && chosen) {
    socklen_t length = sizeof addr;
    // After a bind to port 0, addr still holds 0; only the socket itself knows the real number.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *chosen = ntohs(addr.sin_port);
  }
  close(fd);
  return ok;
}

}  // namespace

// A usable port must be free for UDP and TCP alike. The kernel picks a UDP port, say 40001, and
// the same number is then tried for TCP; if that is taken, a new one is drawn, up to 50 times.
// Returns 0 when none fits.
uint16_t freeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint16_t port = 0;
    if (bindable(SOCK_DGRAM, 0, &port) && bindable(SOCK_STREAM, port, nullptr)) return port;
  }
  return 0;
}

std::unique_ptr<KamailioPeer> KamailioPeer::start(const KamailioOptions& options, std::string* error) {
  if (system("command -v kamailio >/dev/null 2>&1") != 0) {
    if (error) *error = "kamailio is not installed";
    return nullptr;
  }
  std::unique_ptr<KamailioPeer> peer(new KamailioPeer());
  if (!options.dir.empty()) {
    peer->dir_ = options.dir;
    // A directory given by the caller outlives this object; only one made here is deleted by the
    // destructor.
    peer->ownsDir_ = false;
  } else {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/itulvex-kamailio-XXXXXX";
    if (!mkdtemp(pattern)) {
      if (error) *error = "mkdtemp failed";
      return nullptr;
    }
    peer->dir_ = pattern;
  }
  // The ports are free when picked, but another test may bind one before
  // kamailio does; kamailio then exits and is started again on others.
  for (int attempt = 0;; ++attempt) {
    peer->port_ = options.port ? options.port : freeLoopbackPort();
    peer->tlsPort_ = 0;
    if (options.tls && options.tlsPort) {
      peer->tlsPort_ = options.tlsPort;
    } else if (options.tls) {
      // The SIP port was released after its check, so the same number could be drawn again.
      do {
        peer->tlsPort_ = freeLoopbackPort();
      } while (peer->tlsPort_ == peer->port_);
    }
    std::string script = std::string(ITULVEX_SOURCE_DIR) + "/tools/kamailio/run-kamailio";
    std::string logPath = peer->dir_ + "/kamailio.log";
    pid_t pid = fork();
    if (pid < 0) {
      if (error) *error = "fork failed";
      return nullptr;
    }
    if (pid == 0) {
      // Set in the child and again in the parent: whichever runs first, the group exists before
      // anything signals -pid.
      setpgid(0, 0);
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
      }
      // Set after the fork, so the test's own environment stays unchanged.
      setenv("KAMAILIO_USERS", options.users.c_str(), 1);
      setenv("KAMAILIO_REGISTER_REPLY", options.registerReply.c_str(), 1);
      setenv("KAMAILIO_OPTIONS_REPLY", options.optionsReply.c_str(), 1);
      setenv("KAMAILIO_OPTIONS_BODY", options.optionsBody.c_str(), 1);
      setenv("KAMAILIO_REDIRECT_REPLY", options.redirectReply.c_str(), 1);
      setenv("KAMAILIO_RECORD_ROUTE", options.recordRoute ? "1" : "", 1);
      setenv("KAMAILIO_NAT", options.natClients ? "1" : "", 1);
      setenv("KAMAILIO_EXTRA_LISTEN", options.extraListen.c_str(), 1);
      setenv("KAMAILIO_TLS_NAMES", options.tlsNames.c_str(), 1);
      setenv("KAMAILIO_ROOMS", options.rooms.c_str(), 1);
      setenv("KAMAILIO_PRESENCE", options.presence.c_str(), 1);
      std::string port = std::to_string(peer->port_);
      std::string tlsPort = std::to_string(peer->tlsPort_);
      execl(script.c_str(), script.c_str(), peer->dir_.c_str(), port.c_str(), tlsPort.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process.
      _exit(127);
    }
    setpgid(pid, pid);
    peer->pid_ = pid;
    if (peer->waitReady(options.readyTimeoutMs)) break;
    // A positive pid_ means the process still runs but stayed silent until the timeout, so no
    // retry. An early exit is retried up to four starts in all, and only when no port was fixed by
    // the options.
    if (peer->pid_ > 0 || attempt == 3 || options.port || options.tlsPort) {
      if (error) *error = "kamailio did not answer in time:\n" + peer->log();
      return nullptr;  // the destructor stops it
    }
    // Children that outlived the leader still carry the group id.
    kill(-pid, SIGKILL);
  }
  return peer;
}

bool KamailioPeer::setUserPassword(const std::string& user, const std::string& password) const {
  // Users and passwords of the tests are plain words: no shell quoting
  // needed. "s:" keeps an id like 0101 a text, not a number; kamcmd exits 0
  // on a refusal too, so its answer tells.
  std::string command = "kamcmd -s unix:" + dir_ + "/ctl.sock htable.sets users s:" + user + " s:" + password +
                        " 2>&1 | tee -a " + dir_ + "/kamcmd.log | grep -q '^Ok'";
  // The status of a pipeline is that of its last command, here grep.
  return system(command.c_str()) == 0;
}

// Returns kamcmd's raw output, its error messages included; empty if the pipe could not be opened.
std::string KamailioPeer::contactsOf(const std::string& user) const {
  std::string command = "kamcmd -s unix:" + dir_ + "/ctl.sock ul.lookup location " + user + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool KamailioPeer::waitReady(int timeoutMs) {
  // Ready when an OPTIONS over UDP gets an answer (all children are up by
  // then) and, with TLS, the TLS port accepts connections.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  // Each recv waits at most 200 ms, which also paces the probes: an unanswered one is followed by
  // the next without a sleep.
  timeval tv{0, 200 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ready = false;
  for (int n = 0; !ready && std::chrono::steady_clock::now() < deadline; ++n) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the leader, so its number may be reused by the system; -1 keeps the
      // destructor from signalling it and lets start try again.
      pid_ = -1;
      break;
    }
    // A new branch and Call-ID per probe make each a fresh transaction, not a retransmission. The
    // Via names port 9, so rport is needed to bring the answer back to this socket's real port.
    std::string probe = "OPTIONS sip:127.0.0.1:" + std::to_string(port_) +
                        " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKprobe" + std::to_string(n) +
                        ";rport\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\nCall-ID: probe" +
                        std::to_string(n) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Only kamailio's own answer counts: another program may hold the port
    // kamailio could not get.
    char buffer[2048];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0 && std::string(buffer, static_cast<size_t>(got)).find("Server: kamailio") != std::string::npos) {
      ready = true;
    }
  }
  close(fd);
  // The TLS check shares the deadline with the probes and gets only the time they left.
  while (ready && tlsPort_ && std::chrono::steady_clock::now() < deadline) {
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in tlsAddr = addr;
    tlsAddr.sin_port = htons(tlsPort_);
    bool ok = connect(tcp, reinterpret_cast<sockaddr*>(&tlsAddr), sizeof tlsAddr) == 0;
    close(tcp);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // With TLS wanted, getting here means failure: no probe was answered or the port never accepted.
  return ready && !tlsPort_;
}

std::string KamailioPeer::log() const {
  std::ifstream in(dir_ + "/kamailio.log");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // Keeps the end of a long log: of 9000 bytes, the last 4000.
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

// The negative pid addresses the whole group, so kamailio's children get the signal too.
bool KamailioPeer::signal(int sig) const { return pid_ > 0 && kill(-pid_, sig) == 0; }

KamailioPeer::~KamailioPeer() {
  if (pid_ > 0) kill(-pid_, SIGCONT);  // a frozen server cannot act on SIGTERM
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    int status = 0;
    // Polls without blocking for up to 3 s; a leader still there after that is killed, and the
    // blocking waitpid then collects it so that no zombie stays.
    bool reaped = testsupport::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(3),
                                       std::chrono::milliseconds(20));
    if (!reaped) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    // Children that outlived the leader still carry the group id.
    kill(-pid_, SIGKILL);
  }
  if (!dir_.empty() && ownsDir_) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace stacktest
