// A signed-in client at rest wakes only for its keep-alives and timers: the
// window client, registered with kamailio and signed in to prosody as
// tools/run-peers starts them, is left alone and every thread's context
// switches are counted by the kernel (each wake-up of a sleeping thread is
// one). A thread polling with a short timeout comes back as a count far
// above the bound; the registration's refreshes, the keep-alives and the
// chat stream's pings stay well under it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Sanitizers.h"
#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

using namespace std::chrono_literals;

struct ThreadCount {
  std::string name;
  long switches = 0;
};

// Each thread of `pid` with its voluntary and non-voluntary switches so far.
std::map<int, ThreadCount> threadSwitches(int pid) {
  std::map<int, ThreadCount> threads;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadCount count;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, count.name);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        count.switches += std::stol(line.substr(line.find(':') + 1));
    }
    threads[std::stoi(task.path().filename().string())] = count;
  }
  return threads;
}

class IdleWakeUpsPeerTest : public Journey {};

// Goal: at most 2 wake-ups a second for the whole client. A registration
// refresh (a digest round and its transactions' ends, every 20 s over UDP)
// and a keep-alive may both fall into the window: the bound holds them on a
// loaded machine, while one more thread waking every second adds the
// window's length to the count.
TEST_F(IdleWakeUpsPeerTest, SignedInClientSleepsBetweenKeepAlives) {
  constexpr auto kSettle = 4s;
  constexpr auto kIdle = 15s;
  constexpr double kPerSecond = 2.0;
#if defined(ITULVEX_TSAN)
  // ThreadSanitizer's own thread in the client wakes ten times a second.
  GTEST_SKIP() << "ThreadSanitizer adds a thread that polls";
#endif

  Person& alice = person("alice", "alice");
  alice.waitSaid("iTulvex: registered (");
  alice.waitSaid("signed in to the chat server");
  // The sign-in's own work (contacts, presence, the screens' first frames) settles.
  std::this_thread::sleep_for(kSettle);

  ASSERT_GT(alice.pid(), 0);
  auto before = threadSwitches(alice.pid());
  ASSERT_FALSE(before.empty());
  std::this_thread::sleep_for(kIdle);
  auto after = threadSwitches(alice.pid());
  ASSERT_FALSE(after.empty()) << "the client ended: " << alice.output();

  long total = 0;
  std::ostringstream byThread;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    long woke = count.switches - (it == before.end() ? 0 : it->second.switches);
    total += woke;
    if (woke > 0) byThread << "  " << tid << " " << count.name << ": " << woke << "\n";
  }
  double seconds = std::chrono::duration<double>(kIdle).count();
  std::printf("idle wake-ups: %ld in %.0f s (%.2f a second), %zu threads\n%s", total, seconds, total / seconds,
              after.size(), byThread.str().c_str());
  EXPECT_LE(total, static_cast<long>(kPerSecond * seconds)) << "a thread is polling; wake-ups by thread:\n"
                                                             << byThread.str();
}

}  // namespace
}  // namespace journey
