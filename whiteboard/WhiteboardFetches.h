// The fetches a board's members and its server order (shared PDFs, pictures,
// page data): run by a few workers of the board's own, at most kMaxBacklog
// waiting, only to the group's own servers (the whiteboard server, its
// external host, the group service, the server a switch names and the one
// the synchronisation data came from), each within the size bound of its
// request and without following redirects. A board that closes drops them:
// the waiting jobs go and the running fetches are cancelled.
//
// Threads: any thread may add jobs, name the servers and drop; jobs run on
// the workers. A job's Fetch may be used on any thread.
// Ownership: the whiteboard session owns one and shares it with the page
// view; close() (or the destructor) ends the workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/services/impl/NgnURLConnection.h"

class WhiteboardFetches {
 public:
  static constexpr size_t kWorkers = 2;
  static constexpr size_t kMaxBacklog = 16;

  struct State;
  // What a job fetches through, bound to the board's drops: once the jobs
  // are dropped it fetches nothing more and says so.
  class Fetch {
   public:
    // GET (or the request's method) of `request`: the body of a 2xx reply;
    // nothing (logged) when the address is not one of the group's servers,
    // when the exchange fails or once the job is dropped.
    std::optional<std::string> get(NgnURLRequest request) const;
    bool dropped() const;

   private:
    friend class WhiteboardFetches;
    Fetch(std::shared_ptr<State> state, uint64_t generation) : state_(std::move(state)), generation_(generation) {}
    std::shared_ptr<State> state_;
    uint64_t generation_;
  };
  using Job = std::function<void(const Fetch&)>;

  WhiteboardFetches();
  ~WhiteboardFetches();
  WhiteboardFetches(const WhiteboardFetches&) = delete;
  WhiteboardFetches& operator=(const WhiteboardFetches&) = delete;

  // The group's servers, "host" or "host:port" (ports are not compared);
  // empty entries are skipped. addServer adds one to those named.
  void setServers(const std::vector<std::string>& servers);
  void addServer(const std::string& server);
  // True for an http or https address on one of the group's servers whose
  // host part is a plain name or address.
  bool allows(const std::string& url) const;

  // Queues a job; false (logged with `what`) when kMaxBacklog jobs wait
  // already or the queue is closed.
  bool add(const std::string& what, Job job);
  // A Fetch for work done on the caller's own thread.
  Fetch now() const;
  // Drops the waiting jobs and cancels the running fetches; jobs added
  // afterwards run.
  void drop();
  // Drops, then ends the workers (waiting for the jobs they run to see it).
  void close();

  size_t waiting() const;
  size_t fetching() const;

 private:
  std::shared_ptr<State> state_;
};

namespace wbfetch {
// The lower-case host of an http or https address whose authority is a
// plain host name, IPv4 or bracketed IPv6 address with an optional port;
// nothing for any other form (user information, backslashes, blanks, other
// characters), which one reader might take differently from another.
std::optional<std::string> plainHostOf(const std::string& url);
}  // namespace wbfetch
