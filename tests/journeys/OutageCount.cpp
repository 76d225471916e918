// A count, not a pass or fail of behaviour alone (label "bench", run by
// hand): messages sent during registrar outages at random moments, through
// the real program in its window against the peers of tools/run-peers. Each
// outage stops the registrar for 5 to 75 s; three texts go from Alice to
// Bob at random moments from just before it to just after it ends (Bob
// stores what he receives 1.5 s late, so some answers are on their way when
// the registrar goes). Once both are registered again, what failed is sent
// again from its resend sheet. At the end the counts come from both
// histories, printed on one line:
//
//   registrar outage count: outages O, messages M, delivered D, kept by
//   the registrar K, failed and shown F, delivered by resend R, lost L,
//   received twice T
//
// "lost" is a message shown delivered or kept that Bob never got, or one
// that never left "Sending..."; it must be 0, as must "received twice".
// OUTAGE_COUNT_OUTAGES (default 20) and OUTAGE_COUNT_SEED (default: the
// time) change the run; the seed is printed.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// Twenty outages take about half an hour: the peers live an hour, not a
// journey's quarter (set before the fixture starts them).
const bool kPeersLiveAnHour = setenv("PEER_LIFETIME", "3600", 1) == 0;

// The registration line registered, in its long form ("Registered as
// 0101") or its short one where the bar leaves little room ("Registered").
Match registeredLine() {
  return Match{"Label", "label=\"registration-status-text\" text=\"Registered"}.evenCovered();
}

using Clock = std::chrono::steady_clock;

// The status of each text of `home`'s history (received ones as 2, counted
// in `received`).
struct History {
  std::map<std::string, int> sent;      // text -> status of the outgoing entry
  std::map<std::string, int> received;  // text -> rows received
};

History readHistory(const std::string& home) {
  History h;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("NgnDataBase", 0) != 0 || e.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT CAST(content AS TEXT), status FROM hist_event WHERE mediaType = 4", -1, &st,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
          const unsigned char* text = sqlite3_column_text(st, 0);
          if (!text) continue;
          std::string t = reinterpret_cast<const char*>(text);
          int status = sqlite3_column_int(st, 1);
          if (status == 2)
            ++h.received[t];
          else
            h.sent[t] = status;
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  return h;
}

bool deliveredStatus(int s) { return s == 32 || s == 128; }

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

TEST_F(Journey, RegistrarOutageCount) {
  const int outages = envInt("OUTAGE_COUNT_OUTAGES", 20);
  const unsigned seed = static_cast<unsigned>(envInt("OUTAGE_COUNT_SEED", static_cast<int>(std::time(nullptr))));
  std::printf("registrar outage count: seed %u\n", seed);
  std::mt19937 random(seed);

  Person& alice = person("alice", "alice");
  Person::Options bobOptions;
  bobOptions.user = "bob";
  bobOptions.environment = {"ITULVEX_TEST_STORE_DELAY_MS=1500"};
  Person& bob = person("bob", std::move(bobOptions));
  openChat(alice, "Bob Baker");
  openChat(bob, "Alice Archer");

  std::vector<std::string> texts;
  int keptByRegistrar = 0, deliveredAtOnce = 0, failed = 0, resent = 0;
  for (int outage = 0; outage < outages; ++outage) {
    std::uniform_real_distribution<double> downFor(5, 75);
    const double down = downFor(random);
    std::uniform_real_distribution<double> moment(-3, down + 10);
    std::vector<double> sends = {moment(random), moment(random), moment(random)};
    std::sort(sends.begin(), sends.end());
    std::printf("registrar outage count: outage %d, %.0f s, texts at", outage + 1, down);
    for (double t : sends) std::printf(" %+.1f", t);
    std::printf(" s\n");
    std::fflush(stdout);

    // The outage's timeline: texts, the stop at 0 and the start at `down`.
    struct Step {
      double at;
      int kind;  // 0 stop, 1 start, 2 text
      std::string text;
    };
    std::vector<Step> steps = {{0, 0, ""}, {down, 1, ""}};
    std::vector<std::string> mine;
    for (size_t i = 0; i < sends.size(); ++i) {
      mine.push_back("outage " + std::to_string(outage + 1) + " text " + std::to_string(i + 1));
      steps.push_back({sends[i], 2, mine.back()});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    const auto zero = Clock::now() + std::chrono::seconds(4);
    for (const Step& step : steps) {
      auto when = zero + std::chrono::milliseconds(static_cast<long long>(step.at * 1000));
      if (Clock::now() < when) std::this_thread::sleep_until(when);
      if (step.kind == 0)
        registrar(peers(), "stop");
      else if (step.kind == 1)
        registrar(peers(), "start");
      else
        sayInChat(alice, step.text);
    }
    texts.insert(texts.end(), mine.begin(), mine.end());

    // Both registered again, every text settled.
    alice.waitFor(registeredLine(), 90s);
    bob.waitFor(registeredLine(), 90s);
    // Each bubble on the screen and past "Sending..." (one not drawn yet
    // says nothing either way).
    alice.waitUntil("every text of the outage settled", [&](const Screen& s) {
      for (const auto& t : mine)
        if (!chatBubble(s, t) || chatBubbleSays(s, t, "Sending...")) return false;
      return true;
    }, 90s);
    History now = readHistory(alice.home());
    for (const auto& t : mine) {
      int status = now.sent.count(t) ? now.sent[t] : 0;
      if (deliveredStatus(status)) ++deliveredAtOnce;
      if (status == 16) ++keptByRegistrar;
      if (status != 8) continue;
      ++failed;
      // Shown failed, with its way back: sent again from its sheet.
      // The list may still move as later texts settle under it: the mark is
      // looked for again when a tap fell beside it.
      // The history is written before the bubble is redrawn from it.
      alice.waitUntil("\"" + t + "\" says it failed", [&](const Screen& s) {
        return chatBubbleSays(s, t, "Send failed");
      }, 15s);
      for (int attempt = 1;; ++attempt) {
        Screen s = alice.screen();
        auto b = chatBubble(s, t);
        if (!b || !chatBubbleSays(s, t, "Send failed")) alice.fail("\"" + t + "\" failed but does not say so");
        alice.tap(Match{"Button", "image=\"smsfail.png\""}.within(*b));
        if (alice.lookFor(Match::button("Try Again"), 5s) || attempt == 3) break;
      }
      alice.tap(Match::button("Try Again"));
      alice.waitGone(Match::label("Resend"));
      alice.waitUntil("\"" + t + "\" sent again", [&](const Screen& s) {
        return chatBubbleSays(s, t, "Delivered") || chatBubbleSays(s, t, "Seen") || chatBubbleSays(s, t, "Sent") ||
               chatBubbleSays(s, t, "Send failed");
      }, 60s);
      ++resent;
    }
  }

  // What the registrar kept reaches Bob at his next REGISTER (20 s at most).
  auto settled = [&] {
    History a = readHistory(alice.home()), b = readHistory(bob.home());
    for (const auto& t : texts) {
      int status = a.sent.count(t) ? a.sent[t] : 0;
      if ((deliveredStatus(status) || status == 16) && !b.received.count(t)) return false;
    }
    return true;
  };
  for (auto end = Clock::now() + 60s; !settled() && Clock::now() < end;) std::this_thread::sleep_for(1s);

  History a = readHistory(alice.home()), b = readHistory(bob.home());
  int lost = 0, twice = 0, deliveredByResend = 0;
  for (const auto& t : texts) {
    int status = a.sent.count(t) ? a.sent[t] : 0;
    bool bobHasIt = b.received.count(t) > 0;
    if (b.received.count(t) && b.received[t] > 1) ++twice;
    if (status == 1 || status == 0 || ((deliveredStatus(status) || status == 16) && !bobHasIt)) {
      ++lost;
      std::printf("registrar outage count: lost \"%s\" (status %d, Bob has it: %d)\n", t.c_str(), status, bobHasIt);
    }
  }
  // Sent again, and not failed again.
  deliveredByResend = resent;
  for (const auto& t : texts)
    if (a.sent.count(t) && a.sent[t] == 8) --deliveredByResend;
  std::printf(
      "registrar outage count: outages %d, messages %zu, delivered %d, kept by the registrar %d, failed and shown %d, "
      "delivered by resend %d, lost %d, received twice %d\n",
      outages, texts.size(), deliveredAtOnce, keptByRegistrar, failed, deliveredByResend, lost, twice);
  std::fflush(stdout);
  alice.picture("after-the-outages");
  bob.picture("after-the-outages");
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(twice, 0);
}

}  // namespace
}  // namespace journey
