/*
 * Runs tools/run-peers as a child process and talks to it through files and signals. start() forks
 * it, polls its log for the ready line, then parses the environment file it wrote into client
 * options, password and users. Later, stopWebService and startWebService send a signal and watch
 * the same log for the answering line. pid_ tells who owns the process: above zero this object
 * must end and reap it; otherwise, as after given(), the destructor does nothing.
 */
#include "tests/journeys/support/Peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/WaitFor.h"

namespace journey {

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A value as bash's printf %q writes it: backslash escapes, or '' for empty.
std::string unquote(const std::string& quoted) {
  if (quoted == "''") return {};
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out += quoted[i];
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  // Empty pieces are dropped, so doubled or trailing separators add nothing.
  while (std::getline(in, piece, by))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

}  // namespace

std::unique_ptr<Peers> Peers::start(const std::string& binDir, const std::string& logPath, int boundSeconds,
                                    std::string* why) {
  std::unique_ptr<Peers> peers(new Peers);
  peers->logPath_ = logPath;
  peers->envPath_ = logPath + ".env";
  // A file left from an earlier run must not be read as this one's.
  unlink(peers->envPath_.c_str());
  std::string script = std::string(ITULVEX_SOURCE_DIR) + "/tools/run-peers";
  pid_t pid = fork();
  if (pid < 0) {
    *why = "cannot fork";
    return nullptr;
  }
  if (pid == 0) {
    // A session of its own: the test's terminal signals stay the test's.
    setsid();
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (log < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Nothing of a journey outlives it by long, even when the test dies
    // (a longer run, as the outage count, sets its own bound).
    setenv("PEER_LIFETIME", "900", 0);
    // The peers' logs (the room server's calls, kamailio's routing) beside
    // the journey's pictures.
    setenv("PEER_LOGS", (std::filesystem::path(logPath).parent_path() / "peers").c_str(), 1);
    execl("/bin/bash", "bash", script.c_str(), "--peers-only", peers->envPath_.c_str(), binDir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  peers->pid_ = pid;
  bool ready = testsupport::waitFor(
      [&] {
        int status = 0;
        // A script that has ended ends the wait too, without using up the bound. pid_ at -1 then
        // tells the check below that the start failed, and keeps the destructor from signalling a
        // process already reaped.
        if (waitpid(pid, &status, WNOHANG) == pid) {
          peers->pid_ = -1;
          return true;
        }
        return peers->log().find("run-peers: peers ready") != std::string::npos;
      },
      std::chrono::seconds(boundSeconds), 50ms);
  if (!ready || peers->pid_ < 0) {
    *why = std::string(ready ? "run-peers ended" : "the peers did not come up in time") + "; its output:\n" +
           peers->log();
    return nullptr;
  }
  for (const std::string& line : split(readFile(peers->envPath_), '\n')) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    peers->values_.emplace_back(line.substr(0, eq), unquote(line.substr(eq + 1)));
  }
  peers->clientArgs_ = split(peers->value("ITULVEX_CLIENT_ARGS"), ' ');
  peers->password_ = peers->value("ITULVEX_PEERS_PASSWORD");
  for (const std::string& entry : split(peers->value("ITULVEX_PEERS_USERS"), ',')) {
    // "0102:bob:Bob Baker" gives a = 4 and b = 8, hence "0102", "bob" and "Bob Baker". Further
    // colons stay in the name; an entry with fewer than two is passed over.
    size_t a = entry.find(':'), b = entry.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    peers->users_.push_back({entry.substr(0, a), entry.substr(a + 1, b - a - 1), entry.substr(b + 1)});
  }
  if (peers->clientArgs_.empty() || peers->users_.empty()) {
    *why = "run-peers wrote no client options or users:\n" + readFile(peers->envPath_);
    return nullptr;
  }
  return peers;
}

std::unique_ptr<Peers> Peers::given(std::vector<std::string> clientArgs, std::vector<ServiceUser> users,
                                    std::string password) {
  std::unique_ptr<Peers> peers(new Peers);
  peers->clientArgs_ = std::move(clientArgs);
  peers->users_ = std::move(users);
  peers->password_ = std::move(password);
  return peers;
}

Peers::~Peers() {
  if (pid_ <= 0) return;
  // run-peers stops its peers and removes its folder on SIGTERM.
  kill(pid_, SIGTERM);
  int status = 0;
  if (testsupport::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30s, 20ms)) return;
  // The script leads its own session and so its own process group, which the negative pid
  // addresses: whatever it started and left in that group goes with it.
  kill(-pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

const ServiceUser& Peers::user(const std::string& account) const {
  for (const auto& u : users_)
    if (u.account == account || u.id == account) return u;
  throw std::runtime_error("the peers have no user " + account);
}

std::string Peers::value(const std::string& name) const {
  for (const auto& [key, value] : values_)
    if (key == name) return value;
  return {};
}

std::string Peers::log() const { return readFile(logPath_); }

bool Peers::signalAndWaitFor(int signal, const std::string& line, std::string* why) {
  if (pid_ <= 0) {
    *why = "these peers were not started by run-peers";
    return false;
  }
  auto count = [&] {
    std::string text = log();
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // The line may stand in the log from an earlier stop or start, so its count has to grow. It is
  // counted before the signal is sent, or a quick answer would be taken for an old one.
  size_t before = count();
  kill(pid_, signal);
  if (testsupport::waitFor([&] { return count() > before; }, 20s, 50ms)) return true;
  *why = "run-peers never said \"" + line + "\"; its output:\n" + log();
  return false;
}

bool Peers::stopWebService(std::string* why) {
  return signalAndWaitFor(SIGUSR1, "run-peers: web service stopped", why);
}

bool Peers::startWebService(std::string* why) {
  return signalAndWaitFor(SIGUSR2, "run-peers: web service started", why);
}

}  // namespace journey
