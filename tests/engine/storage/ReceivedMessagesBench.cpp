// Received messages stored and confirmed, on one thread (the main loop's,
// which writes them): each message's entry is made from its body as the
// shell makes it, handed to the history with its confirmation, and counted
// once the confirmation has run, after the commit. Messages arrive in groups
// of 1 (each alone: a transaction each), 10 and 100 (a flood: one
// transaction per group). Each group size must reach 2,000 messages a
// second; below that the benchmark reports an error.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace {

constexpr double kLeastPerSecond = 2000;

struct Fixture {
  std::filesystem::path home;
  std::shared_ptr<platform::RunLoop> loop;
  NgnStorageService storage;
  NgnHistoryService history{&storage};

  Fixture() {
    platform::log::setSink([](std::string_view) {});
    home = std::filesystem::temp_directory_path() / ("itulvex-received-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    platform::paths::setHome(home);
    loop = std::make_shared<platform::RunLoop>();
    loop->bindToCurrentThread();
    platform::RunLoop::setMain(loop);
    storage.start();
    history.start();
    loop->runUntilIdle();
  }
  ~Fixture() {
    history.stop();
    storage.stop();
    platform::RunLoop::resetMain();
    std::filesystem::remove_all(home);
    platform::log::setSink(nullptr);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReceivedMessagesStoredAndConfirmed(benchmark::State& state) {
  auto& f = fixture();
  const int group = static_cast<int>(state.range(0));
  int64_t sent = 0, confirmed = 0;
  for (auto _ : state) {
    for (int i = 0; i < group; ++i, ++sent) {
      auto entry = NgnHistoryEvent::createSMSEventWithStatus(
          HistoryEventStatus_Incoming, "0" + std::to_string(1000 + sent % 50),
          "message " + std::to_string(sent) + " of an ordinary chat between two people", "text/plain");
      entry->setMsgId("bench-" + std::to_string(sent));
      f.history.addReceivedEvent(entry, NgnDeliveryConfirmation::make([&confirmed] { ++confirmed; }, nullptr, false));
    }
    // The commit, the added notifications and the confirmations.
    f.loop->runUntilIdle();
  }
  if (confirmed != sent) state.SkipWithError("not every message was confirmed");
  state.SetItemsProcessed(sent);
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(confirmed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceivedMessagesStoredAndConfirmed)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor, for each group size, from a run of its own (real time).
void BM_ReceivedMessagesAtLeast2000PerSecond(benchmark::State& state) {
  auto& f = fixture();
  const int group = static_cast<int>(state.range(0));
  using Clock = std::chrono::steady_clock;
  double rate = 0;
  int64_t sent = 0;
  for (auto _ : state) {
    int64_t confirmed = 0;
    const int total = 4000;
    auto t0 = Clock::now();
    for (int done = 0; done < total; done += group) {
      for (int i = 0; i < group; ++i, ++sent) {
        auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "0102",
                                                               "floor " + std::to_string(sent), "text/plain");
        f.history.addReceivedEvent(entry,
                                   NgnDeliveryConfirmation::make([&confirmed] { ++confirmed; }, nullptr, false));
      }
      f.loop->runUntilIdle();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    rate = static_cast<double>(confirmed) / seconds;
  }
  state.counters["per_second"] = rate;
  if (rate < kLeastPerSecond) state.SkipWithError("fewer than 2,000 received messages stored and confirmed a second");
}
BENCHMARK(BM_ReceivedMessagesAtLeast2000PerSecond)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
