/*
 * Runs queued jobs on a small pool of threads and lets them fetch only from listed hosts. A job
 * enters the backlog through add; a worker takes it out and calls it with a Fetch, which checks
 * the address, registers its connection and waits for the reply. Queue, host list, connections and
 * threads sit in one State under one mutex, shared by the owner, the workers and each Fetch.
 * Raising the generation number in drop makes every earlier Fetch stale.
 */
#include "whiteboard/WhiteboardFetches.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Log.h"

struct WhiteboardFetches::State {
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<uint64_t, Job>> backlog;  // (drop generation, job)
  uint64_t generation = 0;
  bool closing = false;
  std::vector<std::string> hosts;
  std::vector<std::shared_ptr<NgnURLConnection>> running;
  std::vector<std::thread> workers;

  // Takes the mutex, which is not recursive, so a caller must not hold it already.
  bool allows(const std::string& url) const {
    auto host = wbfetch::plainHostOf(url);
    if (!host) return false;
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(hosts.begin(), hosts.end(), *host) != hosts.end();
  }
};

namespace wbfetch {

std::optional<std::string> plainHostOf(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start;
  if (lower.rfind("http://", 0) == 0)
    start = 7;
  else if (lower.rfind("https://", 0) == 0)
    start = 8;
  else
    return std::nullopt;
  // The authority ends at the first of these characters, so anything else, such as a backslash or
  // "@", stays in it and is refused by the character checks below.
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    port = rest.empty() ? "" : rest.substr(1);
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return std::nullopt;
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    if (colon != std::string::npos && port.empty()) return std::nullopt;
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string::npos)
      return std::nullopt;
  }
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace wbfetch

namespace {

// "host", "host:port" or an address: its host, as plainHostOf reads it.
std::optional<std::string> serverHost(const std::string& server) {
  if (server.find("://") != std::string::npos) return wbfetch::plainHostOf(server);
  // A bare name gets a scheme and a slash only so that the same parser can read it; an empty entry
  // then has an empty host and yields nothing.
  return wbfetch::plainHostOf("http://" + server + "/");
}

}  // namespace

std::optional<std::string> WhiteboardFetches::Fetch::get(NgnURLRequest request) const {
  if (!state_->allows(request.url)) {
    platform::log::linef("whiteboard: %.200s is none of the group's servers; not fetched", request.url.c_str());
    return std::nullopt;
  }
  // Only the requested address was checked against the list, and a redirect could lead to another
  // host.
  request.followRedirects = false;
  auto connection = NgnURLConnection::initWithRequest(request, nullptr);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // This check, the registration and the start happen under the lock that drop also takes:
    // either drop finds the started connection in the list and cancels it, or the raised
    // generation is seen here and nothing starts.
    if (state_->closing || state_->generation != generation_) return std::nullopt;
    state_->running.push_back(connection);
    connection->start();
  }
  bool finished = connection->waitForFinsh();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::erase(state_->running, connection);
  }
  if (!finished) {
    auto error = connection->error();
    platform::log::linef("whiteboard: %.200s not fetched: %s", request.url.c_str(),
                         error ? error->description.c_str() : "no reply");
    return std::nullopt;
  }
  auto response = connection->response();
  if (!response.isSuccess()) {
    platform::log::linef("whiteboard: %.200s answered %ld", request.url.c_str(), response.statusCode);
    return std::nullopt;
  }
  return connection->data();
}

bool WhiteboardFetches::Fetch::dropped() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->closing || state_->generation != generation_;
}

WhiteboardFetches::WhiteboardFetches() : state_(std::make_shared<State>()) {}

WhiteboardFetches::~WhiteboardFetches() { close(); }

void WhiteboardFetches::setServers(const std::vector<std::string>& servers) {
  std::vector<std::string> hosts;
  for (const auto& s : servers)
    if (auto host = serverHost(s)) hosts.push_back(*host);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hosts = std::move(hosts);
}

void WhiteboardFetches::addServer(const std::string& server) {
  auto host = serverHost(server);
  if (!host) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (std::find(state_->hosts.begin(), state_->hosts.end(), *host) == state_->hosts.end())
    state_->hosts.push_back(*host);
}

bool WhiteboardFetches::allows(const std::string& url) const { return state_->allows(url); }

bool WhiteboardFetches::add(const std::string& what, Job job) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closing) return false;
  if (state_->backlog.size() >= kMaxBacklog) {
    platform::log::linef("whiteboard: %zu fetches wait already; %s dropped", kMaxBacklog, what.c_str());
    return false;
  }
  state_->backlog.emplace_back(state_->generation, std::move(job));
  // The workers start with the first job: a board nobody shares a file on
  // has none.
  while (state_->workers.size() < kWorkers) {
    // Each thread holds the state itself rather than this object, because a detached worker may
    // outlive the object.
    state_->workers.emplace_back([state = state_] {
      std::unique_lock<std::mutex> lock(state->mutex);
      while (true) {
        state->ready.wait(lock, [&] { return state->closing || !state->backlog.empty(); });
        if (state->closing) return;
        auto [generation, job] = std::move(state->backlog.front());
        state->backlog.pop_front();
        lock.unlock();
        // Runs unlocked, since get and add take the same mutex. No exception may leave the job:
        // nothing catches it here, and it would end the program.
        job(Fetch(state, generation));
        job = nullptr;  // what it holds goes on this thread, outside the lock
        lock.lock();
      }
    });
  }
  // If both workers are busy this wakes nobody, but each tests the backlog again before it waits,
  // so the job is still found.
  state_->ready.notify_one();
  return true;
}

WhiteboardFetches::Fetch WhiteboardFetches::now() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return Fetch(state_, state_->generation);
}

void WhiteboardFetches::drop() {
  std::vector<std::shared_ptr<NgnURLConnection>> running;
  std::deque<std::pair<uint64_t, Job>> dropped;  // what the jobs hold goes outside the lock
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->generation;
    dropped.swap(state_->backlog);
    // Copied, not moved: each get removes its own entry when its wait ends, and the copies keep
    // the connections alive until they are cancelled.
    running = state_->running;
  }
  for (auto& c : running) c->cancel();
}

void WhiteboardFetches::close() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Set before drop, so that no job can be added between the two. Taking the threads out of the
    // state leaves a second call, such as the destructor's, nothing to join.
    state_->closing = true;
    workers = std::move(state_->workers);
  }
  drop();
  state_->ready.notify_all();
  for (auto& w : workers) {
    if (w.get_id() == std::this_thread::get_id())
      w.detach();  // a job closing its own board: the thread ends after it
    else
      w.join();
  }
}

size_t WhiteboardFetches::waiting() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->backlog.size();
}

size_t WhiteboardFetches::fetching() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Counts connections, not busy workers: a get through a Fetch from now() is included, and a job
  // between two requests is not.
  return state_->running.size();
}
