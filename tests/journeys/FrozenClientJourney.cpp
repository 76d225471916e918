// A client frozen (SIGSTOP, as a laptop's lid closed) while its contact
// writes and calls, then woken (SIGCONT). Bob's two messages reach Alice by
// two ways, the copies that waited in her socket and the registrar's store
// (kamailio kept them when she did not answer, and sends them at her next
// REGISTER, which she sends as soon as she runs): each is received once
// (chat, terminal, unread count, history). Bob's call cancelled before she
// woke stops at once; his other call, which the registrar gave up on long
// before (408), does not ring, but is a missed call as any other (Recents
// row, badge, terminal line). The registrar drops her once she has left
// its pings unanswered for 20 s (checked every 8 s): what Bob sends first
// waits in her socket, and his second call may already be refused (404).
//
// The freeze lasts about 50 s rather than minutes: what the wake-up finds is
// the same, since the registrar gives up on a request after 30 s and a
// caller's INVITE lives 32 s, so everything older in her socket is as stale
// as after 2.5 minutes.
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// The badge of the tab `tab` (0 when it has none).
int tabBadge(const Screen& s, const std::string& tab) {
  auto bar = s.find(Match::kindOf("TabBar").evenCovered());
  if (!bar) return 0;
  auto at = bar->facts.find(tab + " (");
  return at == std::string::npos ? 0 : std::atoi(bar->facts.c_str() + at + tab.size() + 2);
}
int chatsBadge(const Screen& s) { return tabBadge(s, "Chats"); }

// Rows of Alice's history holding `text` (every account database of her home).
int historyRows(const std::string& home, const std::string& text) {
  int rows = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("NgnDataBase", 0) != 0 || e.path().extension() != ".db") continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM hist_event WHERE content = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) rows += sqlite3_column_int(st, 0);
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  return rows;
}

TEST_F(Journey, FrozenClient) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openChat(bob, "Alice Archer");
  alice.tapTab("Contacts");

  const size_t aliceBefore = alice.output().size();
  ASSERT_EQ(kill(alice.pid(), SIGSTOP), 0);
  const auto frozen = std::chrono::steady_clock::now();
  struct Wake {
    int pid;
    ~Wake() { kill(pid, SIGCONT); }
  } wake{alice.pid()};

  sayInChat(bob, "while you were away 1");
  sayInChat(bob, "while you were away 2");

  // A call given up by Bob before she wakes.
  bob.tap(Match::containing("title=\"< Chats"));
  openCard(bob, "Alice Archer");
  size_t bobBefore = bob.output().size();
  bob.tap(Match::button("Audio call"));
  bob.waitFor(Match::button("End").evenCovered(), 30s);
  bob.tap(Match::button("End"));
  bob.waitSaid("call ended (", 30s, bobBefore);
  bob.waitGone(Match::button("End").evenCovered(), 30s);

  // A call she cannot answer: the registrar gives up on it (408), or
  // refuses it at once when it has dropped her already.
  bobBefore = bob.output().size();
  openCard(bob, "Alice Archer");
  bob.tap(Match::button("Audio call"));
  bob.waitSaid("call ended (", 60s, bobBefore);
  bob.waitGone(Match::button("End").evenCovered(), 30s);
  // Both messages kept by the registrar for her meanwhile.
  openChat(bob, "Alice Archer");
  bob.waitUntil("both messages kept by the registrar", [](const Screen& s) {
    return s.all(Match::label("Sent").evenCovered()).size() >= 2;
  }, 30s);
  // Every INVITE in her socket is stale by now.
  std::this_thread::sleep_until(frozen + 41s);

  ASSERT_EQ(kill(alice.pid(), SIGCONT), 0);
  // Both messages, the copies in her socket first, then the registrar's
  // (at her next REGISTER), which are known again.
  alice.waitSaid("message from Bob Baker (0102): while you were away 2", 30s, aliceBefore);
  alice.waitLogged("taken before: not shown again", 60s);
  // Whatever rang stops at once: nothing rings a moment later.
  alice.waitGone(Match::label("Incoming call...").evenCovered(), 3s);
  EXPECT_FALSE(alice.lookFor(Match::label("Incoming call...").evenCovered(), 5s)) << "a stale call rings";
  alice.picture("woken");
  const std::string said = alice.output().substr(aliceBefore);
  EXPECT_EQ(occurrences(said, "message from Bob Baker (0102): while you were away 1"), 1u) << said;
  EXPECT_EQ(occurrences(said, "message from Bob Baker (0102): while you were away 2"), 1u) << said;
  EXPECT_LE(occurrences(said, "incoming call from"), 1u) << "the call the registrar gave up on rang: " << said;

  // Missed, though it never rang: said, counted, listed under Missed.
  alice.waitSaid("missed call from sip:0102@", 30s, aliceBefore);
  EXPECT_NE(alice.output().find("(408 Request Timeout, missed: the caller is gone)", aliceBefore), std::string::npos)
      << alice.output().substr(aliceBefore);
  alice.waitUntil("a Recents badge", [](const Screen& s) { return tabBadge(s, "Recents") >= 1; });
  alice.tapTab("Recents");
  alice.tap(Match::button("Missed"));
  alice.waitUntil("Bob's missed call listed", [](const Screen& s) {
    for (const Shown* row : s.all({"RecentCell", ""}))
      for (const Shown* v : s.inside(*row))
        if (v->kind == "ScrollingLabel" && v->fact("text").value_or("").find("Bob Baker") != std::string::npos)
          return true;
    return false;
  });
  alice.picture("missed-while-frozen");

  alice.waitUntil("the Chats badge at 2", [](const Screen& s) { return chatsBadge(s) == 2; });
  EXPECT_EQ(historyRows(alice.home(), "while you were away 1"), 1);
  EXPECT_EQ(historyRows(alice.home(), "while you were away 2"), 1);
  openChat(alice, "Bob Baker");
  Screen s = alice.waitUntil("both messages in the chat", [](const Screen& s) {
    return s.find(Match{"TextView", "text=\"while you were away 2\""}.evenCovered()).has_value();
  });
  EXPECT_EQ(s.all(Match{"TextView", "text=\"while you were away 1\""}.evenCovered()).size(), 1u) << s.text;
  EXPECT_EQ(s.all(Match{"TextView", "text=\"while you were away 2\""}.evenCovered()).size(), 1u) << s.text;
  alice.picture("each-once");
}

}  // namespace
}  // namespace journey
