// Loading the history against a plain SELECT of the same rows: the load may
// cost at most twice the select. BM_LoadVsPlainSelect measures both in one
// run and fails when the ratio is above 2.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnStorageService.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"

namespace {

// Serves as the number of rows inserted, the items counted per iteration and the size a complete
// load must reach, so changing it keeps all three in step.
constexpr int kRows = 100000;
// plainSelect() reads these columns by position: 0 to 3 as integers, 5, 6 and 9 as reals, 4, 8, 10
// and 11 as text, and 7 as a blob. Reordering the list means changing those indexes too.
const char kQuery[] =
    "SELECT id,seen,status,mediaType,remoteParty,start,end,content,msgId,schedule,sender,sender_display"
    " FROM hist_event ORDER BY start DESC";

// Owns a filled database in a temporary home, and the storage and history over it. storage is
// declared before history because history is given its address and must be destroyed first.
struct Fixture {
  std::filesystem::path home;
  std::shared_ptr<platform::RunLoop> loop;
  NgnStorageService storage;
  NgnHistoryService history{&storage};

  Fixture() {
    platform::log::setSink([](std::string_view) {});
    // The process id keeps two benchmark runs at the same time out of each other's folder;
    // removing it first clears what an earlier process with the same id may have left.
    home = std::filesystem::temp_directory_path() / ("itulvex-history-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    // Set before storage starts, so the home is already the temporary one when the database is
    // opened.
    platform::paths::setHome(home);
    loop = std::make_shared<platform::RunLoop>();
    loop->bindToCurrentThread();
    platform::RunLoop::setMain(loop);
    storage.start();
    fill();
  }
  ~Fixture() {
    // Storage stops before the folder is removed, so the database is not deleted while in use.
    storage.stop();
    platform::RunLoop::resetMain();
    std::filesystem::remove_all(home);
    platform::log::setSink(nullptr);
  }

  // A realistic mix: calls, plain chats, picture messages, group messages.
  void fill() {
    auto db = storage.database();
    // One transaction around all the inserts; otherwise SQLite would commit each of the 100000
    // rows separately and the set-up would take far longer.
    db->exec("BEGIN");
    NgnSqlStatement st(*db,
                       "INSERT INTO hist_event(seen,status,mediaType,remoteParty,start,end,content,msgId,schedule,"
                       "sender,sender_display) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    for (int i = 0; i < kRows; ++i) {
      // Of every ten rows, kinds 0 to 2 are calls, 3 to 8 are texts and 9 is a picture message:
      // 30000, 60000 and 10000 rows in all.
      int kind = i % 10;
      int mediaType = kind < 3 ? 3 : 4;
      // Start times rise with the insertion order, so the query's descending sort returns the rows
      // in reverse.
      double start = 1.7e9 + i * 7.0;
      // Gives 500 different parties: rows 0 and 500 both belong to "01000000".
      std::string party = "0" + std::to_string(1000000 + i % 500);
      std::string content;
      if (kind >= 3 && kind < 9) content = "message number " + std::to_string(i) + " with some ordinary chat text";
      if (kind == 9) {
        content = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<img src=\"http://media.example/m/x.php?f=" +
                  std::to_string(i) + "\" >caption</img>";
      }
      st.bindInt(1, i % 3 == 0).bindInt(2, kind < 3 ? 4 : 2).bindInt(3, mediaType).bindText(4, party);
      st.bindReal(5, start).bindReal(6, start + 30);
      // Calls have no body and are stored with NULL, so both readers also meet the empty case.
      if (content.empty()) {
        st.bindNull(7);
      } else {
        st.bindBlob(7, content);
      }
      char msgId[32];
      std::snprintf(msgId, sizeof msgId, "%.2f", start);
      st.bindText(8, msgId).bindReal(9, 0);
      if (i % 4 == 0) {
        st.bindText(10, "0777").bindText(11, "Group Sender");
      } else {
        st.bindNull(10).bindNull(11);
      }
      st.run();
      // Makes the statement ready for the next row. Old bindings survive a reset, which is
      // harmless because each pass binds all eleven parameters, NULLs included.
      st.reset();
    }
    db->exec("COMMIT");
  }

  // Steps every row and reads every column (values in place, as SQLite
  // hands them out).
  int64_t plainSelect() {
    auto db = storage.database();
    NgnSqlStatement st(*db, kQuery);
    sqlite3_stmt* s = st.handle();
    // Each column feeds the sum that is returned, so the compiler cannot drop the reads being
    // timed.
    int64_t sum = 0;
    while (st.step() == SQLITE_ROW) {
      sum += sqlite3_column_int64(s, 0) + sqlite3_column_int64(s, 1) + sqlite3_column_int64(s, 2) +
             sqlite3_column_int64(s, 3);
      sum +=
          static_cast<int64_t>(sqlite3_column_double(s, 5) + sqlite3_column_double(s, 6) + sqlite3_column_double(s, 9));
      for (int c : {4, 8, 10, 11}) {
        // The text is fetched before its byte count, so the count is that of the UTF-8 form; a
        // NULL column gives a null pointer, hence the check.
        const unsigned char* text = sqlite3_column_text(s, c);
        sum += (text ? text[0] : 0) + sqlite3_column_bytes(s, c);
      }
      const void* blob = sqlite3_column_blob(s, 7);
      sum += (blob ? 1 : 0) + sqlite3_column_bytes(s, 7);
    }
    return sum;
  }

  bool load() {
    bool ok = history.load();
    // Runs what the load queued on the main loop, so that this work is part of the measured time
    // and does not pile up over the rounds.
    loop->runUntilIdle();
    return ok;
  }
};

Fixture& fixture() {
  // Built on first use and shared by the benchmarks, so the slow fill happens once per process.
  static Fixture f;
  return f;
}

void BM_PlainSelect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.plainSelect());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond);

void BM_HistoryLoad(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.load());
  // A load that skipped rows would look fast, so an incomplete one is reported as an error.
  if (f.history.events().size() != size_t(kRows)) state.SkipWithError("not every row was loaded");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_HistoryLoad)->Unit(benchmark::kMillisecond);

// Both in the same run, alternating, best of several rounds each.
void BM_LoadVsPlainSelect(benchmark::State& state) {
  auto& f = fixture();
  using Clock = std::chrono::steady_clock;
  double ratio = 0;
  for (auto _ : state) {
    // The best round counts because interference only adds time; alternating the two lets a slow
    // spell of the machine touch both.
    double bestSelect = 1e30, bestLoad = 1e30;
    for (int round = 0; round < 5; ++round) {
      auto t0 = Clock::now();
      benchmark::DoNotOptimize(f.plainSelect());
      auto t1 = Clock::now();
      benchmark::DoNotOptimize(f.load());
      auto t2 = Clock::now();
      bestSelect = std::min(bestSelect, std::chrono::duration<double>(t1 - t0).count());
      bestLoad = std::min(bestLoad, std::chrono::duration<double>(t2 - t1).count());
    }
    // For example, 80 ms for the select and 150 ms for the load give 1.875 and pass, while 170 ms
    // gives 2.125 and fails.
    ratio = bestLoad / bestSelect;
    state.counters["select_ms"] = bestSelect * 1e3;
    state.counters["load_ms"] = bestLoad * 1e3;
  }
  state.counters["ratio"] = ratio;
  if (ratio > 2.0) state.SkipWithError("loading the history costs more than twice the plain select");
}
// The five rounds inside are the repetition; with more iterations only the ratio of the last one
// would be judged.
BENCHMARK(BM_LoadVsPlainSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
