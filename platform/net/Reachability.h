// Network reachability, like the platform's reachability service: a watch on
// the default route that reports flags when they change.
//
// Threads: create and configure on any thread; callbacks run as jobs on the
// run loop the watch is scheduled on, once per change of the flags, never
// after unscheduleFromRunLoop() or destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class RunLoop;
}

namespace platform::net {

// Flag bits in the platform's numbering.
enum ReachabilityFlag : uint32_t {
  kTransientConnection = 1u << 0,
  kReachable = 1u << 1,
  kConnectionRequired = 1u << 2,
  kConnectionOnTraffic = 1u << 3,
  kInterventionRequired = 1u << 4,
  kConnectionOnDemand = 1u << 5,
  kIsLocalAddress = 1u << 16,
  kIsDirect = 1u << 17,
  kIsWWAN = 1u << 18,
};

class Reachability {
 public:
  using Callback = std::function<void(uint32_t flags)>;
  using Factory = std::function<std::unique_ptr<Reachability>(std::string* error)>;

  virtual ~Reachability() = default;

  // A watch on the default route (the address 0.0.0.0): the kernel's
  // routing state by default, or what setFactory installed. Null with
  // `error` set when no watch can be made.
  static std::unique_ptr<Reachability> forDefaultRoute(std::string* error);
  // Replaces the source of forDefaultRoute (tests); an empty one restores
  // the kernel watch.
  static void setFactory(Factory factory);

  virtual void setCallback(Callback callback) = 0;
  // Starts watching; changes are then delivered on `loop`. False with
  // `error` set when the watch cannot start.
  virtual bool scheduleWithRunLoop(RunLoop& loop, std::string* error) = 0;
  virtual void unscheduleFromRunLoop() = 0;
  // The current flags; false when they cannot be read.
  virtual bool getFlags(uint32_t* flags) const = 0;
};

// Flags set by hand; for tests and for systems without a kernel source.
class ManualReachability : public Reachability {
 public:
  explicit ManualReachability(uint32_t flags = kReachable);
  ~ManualReachability() override;

  void setCallback(Callback callback) override;
  bool scheduleWithRunLoop(RunLoop& loop, std::string* error) override;
  void unscheduleFromRunLoop() override;
  bool getFlags(uint32_t* flags) const override;

  // Any thread. When the flags differ from the current ones, they are
  // stored and, while scheduled, reported once on the loop.
  void setFlags(uint32_t flags);
  // Makes getFlags fail (the state cannot be read).
  void setReadable(bool readable);
  // Makes scheduleWithRunLoop fail.
  void setScheduleFails(bool fails);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The kernel's routing and link state over rtnetlink. Reachable while the
// main IPv4 table has a default route through a link that is up and
// running; direct when that route has no gateway; WWAN when its link is a
// mobile-broadband one (wwan*, rmnet*, ppp*).
class NetlinkReachability : public Reachability {
 public:
  // `netns`: a network namespace file (e.g. /run/netns/NAME) to watch
  // instead of the process's own. Null with `error` set on failure (no
  // netlink, namespace not permitted).
  static std::unique_ptr<NetlinkReachability> create(const std::optional<std::filesystem::path>& netns,
                                                     std::string* error);
  ~NetlinkReachability() override;

  void setCallback(Callback callback) override;
  bool scheduleWithRunLoop(RunLoop& loop, std::string* error) override;
  void unscheduleFromRunLoop() override;
  bool getFlags(uint32_t* flags) const override;

  struct Impl;

 private:
  explicit NetlinkReachability(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::net
