// The kernel watch: one netlink socket subscribed to link, address and IPv4
// route changes wakes a thread (started once the loop it reports on runs),
// which re-reads the links and the routes over a second socket and reports
// the flags when they differ from the last ones.
#include <fcntl.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/net/Reachability.h"

namespace platform::net {

namespace {

// Reads errno, so call it straight after the call that failed.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Link {
  unsigned flags = 0;
  unsigned short type = 0;
  std::string name;
};

// rfind from position 0 tests the start of the name alone: "wwan0" and "ppp1" match, "myppp" does
// not. The type catches a PPP link under another name.
bool isWwan(const Link& link) {
  for (const char* prefix : {"wwan", "rmnet", "ppp"}) {
    if (link.name.rfind(prefix, 0) == 0) return true;
  }
  return link.type == ARPHRD_PPP;
}

// Sends one dump request and hands every answer message to `each`.
template <class Request, class Each>
bool dump(int fd, uint32_t seq, Request& req, uint16_t type, Each each, std::string* error) {
  // Request has to begin with an nlmsghdr named nh, followed by the body that fits `type`. The
  // answer to a dump may span several datagrams and ends with NLMSG_DONE.
  req.nh.nlmsg_len = sizeof(Request);
  req.nh.nlmsg_type = type;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = seq;
  // A zero port id (nl_pid) addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    if (error) *error = errnoText("netlink send");
    return false;
  }
  constexpr size_t kBuffer = 64 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(kBuffer);  // only what recv fills is read
  for (;;) {
    // requestFd has a 2 s receive timeout, so a missing answer ends here as an error and not as an
    // endless wait.
    ssize_t n = recv(fd, buf.get(), kBuffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errnoText("netlink receive");
      return false;
    }
    const size_t len = static_cast<size_t>(n);
    for (size_t off = 0; off + sizeof(nlmsghdr) <= len;) {
      auto* nh = reinterpret_cast<nlmsghdr*>(buf.get() + off);
      // The stated length must cover its own header and stay inside what was received; otherwise
      // the rest of this datagram is dropped and the next one is read.
      if (nh->nlmsg_len < sizeof(nlmsghdr) || nh->nlmsg_len > len - off) break;
      // Messages start on 4-byte bounds, so one of 61 bytes moves the offset by 64. Done before
      // the `continue` below, which would otherwise look at the same message forever.
      off += NLMSG_ALIGN(nh->nlmsg_len);
      if (nh->nlmsg_seq != seq) continue;  // a late answer to an earlier request
      if (nh->nlmsg_type == NLMSG_DONE) return true;
      if (nh->nlmsg_type == NLMSG_ERROR) {
        auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(nh));
        // The kernel sends the errno value negated.
        if (error) *error = std::string("netlink dump: ") + std::strerror(-err->error);
        return false;
      }
      each(nh);
    }
  }
}

}  // namespace

// State shared by the owner, the watcher thread and the tasks posted to the loop. The tasks hold
// weak references, so one that runs after the owner is gone does nothing. The two mutexes are not
// held together: readFlags takes requestMutex, and its callers take `mutex` after it returns.
struct NetlinkReachability::Impl : std::enable_shared_from_this<Impl> {
  int requestFd = -1;
  int notifyFd = -1;
  int wakeFd = -1;

  mutable std::mutex requestMutex;  // one dump at a time on requestFd
  // Raised under requestMutex for each dump, so answers left over from a dump that failed or timed
  // out can be told apart.
  mutable uint32_t seq = 1;

  std::mutex mutex;
  Callback callback;
  RunLoop* loop = nullptr;
  // Raised by each schedule and unschedule. A watcher or posted task carries the number it was
  // made with and does nothing once the two differ.
  uint64_t generation = 0;
  uint32_t lastFlags = 0;
  std::thread watcher;

  ~Impl() {
    for (int fd : {requestFd, notifyFd, wakeFd}) {
      if (fd >= 0) close(fd);
    }
  }

  // Works the flags out from two dumps: the links first, then the IPv4 routes, whose handler looks
  // the links up by index. Success with 0 means no usable default route; on failure *flags is left
  // alone.
  bool readFlags(uint32_t* flags, std::string* error) const {
    std::lock_guard<std::mutex> guard(requestMutex);
    std::map<int, Link> links;
    struct {
      nlmsghdr nh;
      ifinfomsg ifi;
    } linkReq{};
    linkReq.ifi.ifi_family = AF_UNSPEC;
    bool ok = dump(
        requestFd, ++seq, linkReq, RTM_GETLINK,
        [&](const nlmsghdr* nh) {
          if (nh->nlmsg_type != RTM_NEWLINK) return;
          auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(nh));
          Link link;
          link.flags = ifi->ifi_flags;
          link.type = ifi->ifi_type;
          int attrLen = static_cast<int>(IFLA_PAYLOAD(nh));
          for (auto* rta = IFLA_RTA(ifi); RTA_OK(rta, attrLen); rta = RTA_NEXT(rta, attrLen)) {
            if (rta->rta_type == IFLA_IFNAME) link.name = static_cast<const char*>(RTA_DATA(rta));
          }
          links[ifi->ifi_index] = link;
        },
        error);
    if (!ok) return false;

    struct {
      nlmsghdr nh;
      rtmsg rt;
    } routeReq{};
    // IPv4 routes decide the result; an IPv6 default route does not count.
    routeReq.rt.rtm_family = AF_INET;
    bool found = false;
    uint32_t bestPriority = UINT32_MAX;
    uint32_t result = 0;
    ok = dump(
        requestFd, ++seq, routeReq, RTM_GETROUTE,
        [&](const nlmsghdr* nh) {
          if (nh->nlmsg_type != RTM_NEWROUTE) return;
          auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(nh));
          // A destination length of 0 is a default route. Requiring unicast leaves out blackhole
          // and unreachable routes, which lead nowhere.
          if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
          // The header field has 8 bits; RTA_TABLE, when present, carries the full table number
          // and replaces it.
          uint32_t table = rt->rtm_table;
          // A route without the attribute has metric 0, the most preferred.
          uint32_t priority = 0;
          bool gateway = false;
          std::vector<int> outputs;
          int attrLen = static_cast<int>(RTM_PAYLOAD(nh));
          for (auto* rta = RTM_RTA(rt); RTA_OK(rta, attrLen); rta = RTA_NEXT(rta, attrLen)) {
            switch (rta->rta_type) {
              case RTA_TABLE:
                table = *static_cast<const uint32_t*>(RTA_DATA(rta));
                break;
              case RTA_PRIORITY:
                priority = *static_cast<const uint32_t*>(RTA_DATA(rta));
                break;
              case RTA_GATEWAY:
                gateway = true;
                break;
              case RTA_OIF:
                outputs.push_back(*static_cast<const int*>(RTA_DATA(rta)));
                break;
              case RTA_MULTIPATH: {
                gateway = true;
                int left = static_cast<int>(RTA_PAYLOAD(rta));
                // The step takes the entry's length off `left` before moving nhop, since
                // afterwards nhop points to the next entry.
                for (auto* nhop = static_cast<const rtnexthop*>(RTA_DATA(rta)); RTNH_OK(nhop, left);
                     left -= NLMSG_ALIGN(nhop->rtnh_len), nhop = RTNH_NEXT(nhop)) {
                  outputs.push_back(nhop->rtnh_ifindex);
                }
                break;
              }
              default:
                break;
            }
          }
          // Tested after the attributes, as RTA_TABLE may have changed the number.
          if (table != RT_TABLE_MAIN) return;
          for (int index : outputs) {
            auto it = links.find(index);
            // The two dumps are not one snapshot: an interface made in between has a route but no
            // link here.
            if (it == links.end()) continue;
            const Link& link = it->second;
            // IFF_UP is the administrator's setting and IFF_RUNNING the working state, so an
            // enabled port with its cable out is passed over.
            if (!(link.flags & IFF_UP) || !(link.flags & IFF_RUNNING)) continue;
            // The lowest metric wins and a tie keeps the first. With eth0 at 100 and wwan0 at 700
            // the flags are eth0's in either order; once eth0 stops running, wwan0 gives
            // kReachable with kIsWWAN. `found` lets even a route of metric UINT32_MAX be taken
            // first.
            if (found && priority >= bestPriority) continue;
            found = true;
            bestPriority = priority;
            result =
                uint32_t{kReachable} | (gateway ? 0u : uint32_t{kIsDirect}) | (isWwan(link) ? uint32_t{kIsWWAN} : 0u);
          }
        },
        error);
    if (!ok) return false;
    *flags = result;
    return true;
  }

  // The watcher thread's body. It uses `this` as a plain pointer, which holds because
  // unscheduleFromRunLoop joins the thread before the owner lets go of the Impl.
  void watch(uint64_t myGeneration) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
      pollfd fds[2] = {{notifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        platform::log::line(errnoText("reachability poll"));
        return;
      }
      // The eventfd is left unread here; unscheduleFromRunLoop empties it after the join.
      if (fds[1].revents) return;
      // Drain every pending notification (an overflow, ENOBUFS, only means
      // some were lost: the state is re-read whole anyway).
      while (recv(notifyFd, buf.data(), buf.size(), MSG_DONTWAIT) > 0 || errno == ENOBUFS || errno == EINTR) {
      }
      uint32_t flags = 0;
      std::string error;
      if (!readFlags(&flags, &error)) {
        platform::log::line("reachability: " + error);
        // lastFlags stays as it was, so the next notification reads again and still reports a
        // difference.
        continue;
      }
      std::lock_guard<std::mutex> guard(mutex);
      // Many notifications leave the result alone (a second address, a route to a subnet), so
      // equal flags are not posted.
      if (generation != myGeneration || !loop || flags == lastFlags) continue;
      lastFlags = flags;
      std::weak_ptr<Impl> weak = shared_from_this();
      loop->post([weak, myGeneration, flags] {
        auto self = weak.lock();
        if (!self) return;
        Callback cb;
        {
          std::lock_guard<std::mutex> g(self->mutex);
          // Asked again on the loop: an unschedule between the post and this run has raised the
          // generation, and the report is dropped.
          if (!self->loop || self->generation != myGeneration) return;
          // Copied out and called without the lock, so the callback may itself call setCallback or
          // unscheduleFromRunLoop, which take the same mutex.
          cb = self->callback;
        }
        if (cb) cb(flags);
      });
    }
  }
};

namespace {

// Opens the two netlink sockets, in `netns` when given. A socket keeps the
// namespace it was made in, so a short-lived thread enters the namespace,
// makes them and ends; the process itself never moves.
bool openSockets(const std::optional<std::filesystem::path>& netns, int* requestFd, int* notifyFd, std::string* error) {
  auto make = [&]() -> bool {
    if (netns) {
      int nsFd = open(netns->c_str(), O_RDONLY | O_CLOEXEC);
      if (nsFd < 0) {
        *error = errnoText(("open " + netns->string()).c_str());
        return false;
      }
      // Moves the calling thread alone; the descriptor is not needed once it has entered.
      int rc = setns(nsFd, CLONE_NEWNET);
      close(nsFd);
      if (rc < 0) {
        *error = errnoText("setns");
        return false;
      }
    }
    *requestFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    *notifyFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (*requestFd < 0 || *notifyFd < 0) {
      *error = errnoText("netlink socket");
      return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Binding with these groups is the subscription: link, IPv4 address and IPv4 route changes
    // queue on notifyFd from here on, before any watcher exists.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(*notifyFd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      *error = errnoText("netlink bind");
      return false;
    }
    timeval timeout{2, 0};  // a kernel that never answers must not hang callers
    setsockopt(*requestFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
  };
  bool ok = false;
  std::string localError;
  // make writes through `error`, which the caller may have left null, so it points to localError
  // meanwhile and is put back afterwards. The join makes ok, the text and the descriptors visible
  // here.
  if (netns) {
    std::thread entering([&] {
      std::string* saved = error;
      error = &localError;
      ok = make();
      error = saved;
    });
    entering.join();
  } else {
    std::string* saved = error;
    error = &localError;
    ok = make();
    error = saved;
  }
  if (!ok) {
    if (error) *error = localError;
    // Both must come in as -1, since make can fail before it sets them. They go back to -1 so that
    // ~Impl does not close them a second time.
    if (*requestFd >= 0) close(*requestFd);
    if (*notifyFd >= 0) close(*notifyFd);
    *requestFd = *notifyFd = -1;
  }
  return ok;
}

}  // namespace

std::unique_ptr<NetlinkReachability> NetlinkReachability::create(const std::optional<std::filesystem::path>& netns,
                                                                 std::string* error) {
  auto impl = std::make_shared<Impl>();
  if (!openSockets(netns, &impl->requestFd, &impl->notifyFd, error)) return nullptr;
  // Non-blocking, or the read loop that empties it in unscheduleFromRunLoop would hang on its last
  // turn.
  impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) {
    if (error) *error = errnoText("eventfd");
    return nullptr;
  }
  return std::unique_ptr<NetlinkReachability>(new NetlinkReachability(std::move(impl)));
}

NetlinkReachability::NetlinkReachability(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetlinkReachability::~NetlinkReachability() { unscheduleFromRunLoop(); }

void NetlinkReachability::setCallback(Callback callback) {
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->callback = std::move(callback);
}

// Takes the present flags as the starting point and reports later differences alone; getFlags
// gives the first state. An earlier schedule is ended first, and a failed read leaves the object
// unscheduled.
bool NetlinkReachability::scheduleWithRunLoop(RunLoop& loop, std::string* error) {
  unscheduleFromRunLoop();
  uint32_t flags = 0;
  if (!impl_->readFlags(&flags, error)) return false;
  std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->loop = &loop;
  impl_->lastFlags = flags;
  uint64_t generation = ++impl_->generation;
  // The watcher thread starts when the loop first runs: changes can only be
  // reported there, and until then the kernel keeps them on the notification
  // socket. A start that goes on to register first makes no thread meanwhile.
  std::weak_ptr<Impl> weak = impl_;
  loop.post([weak, generation] {
    auto impl = weak.lock();
    if (!impl) return;
    std::lock_guard<std::mutex> g(impl->mutex);
    // A newer schedule or an unschedule before the loop ran makes this task stale, and a watcher
    // already there must not be assigned over: that would end the program.
    if (impl->generation != generation || impl->watcher.joinable()) return;
    impl->watcher = std::thread([raw = impl.get(), generation] { raw->watch(generation); });
  });
  return true;
}

void NetlinkReachability::unscheduleFromRunLoop() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->loop = nullptr;
    ++impl_->generation;
    // Taken out under the lock but joined after it is released, because the watcher takes the same
    // mutex before it posts and could otherwise not finish.
    watcher = std::move(impl_->watcher);
  }
  // With no watcher the eventfd must stay unwritten, or the next one would stop as soon as it
  // started.
  if (!watcher.joinable()) return;
  uint64_t one = 1;
  if (write(impl_->wakeFd, &one, sizeof one) < 0) platform::log::line(errnoText("reachability wake"));
  watcher.join();
  uint64_t drained;
  // One read sets the counter back to 0 and the next fails with EAGAIN, ending the loop. Left
  // readable, it would stop the next watcher at once.
  while (read(impl_->wakeFd, &drained, sizeof drained) > 0) {
  }
}

// Reads the kernel afresh on the caller's thread, scheduled or not, and waits its turn if the
// watcher is in the middle of a dump.
bool NetlinkReachability::getFlags(uint32_t* flags) const {
  std::string error;
  if (impl_->readFlags(flags, &error)) return true;
  platform::log::line("reachability: " + error);
  return false;
}

}  // namespace platform::net
