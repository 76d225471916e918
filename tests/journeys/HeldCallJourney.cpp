// A held call while the registrar is frozen (its process stopped): Alice's
// resume, routed through it, gets no answer. Nobody is gone but the server:
// the page says resuming failed, the call stays held on both sides, and
// once the registrar runs again Alice resumes and the call goes on until
// she ends it.
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// `pid` and every process under it (the registrar's workers read the
// network, not its main process).
std::vector<int> withDescendants(int pid) {
  std::vector<int> all{pid};
  for (size_t i = 0; i < all.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(all[i]) + "/task/" + std::to_string(all[i]) + "/children");
    for (int child = 0; children >> child;) all.push_back(child);
  }
  return all;
}

void signalAll(const std::vector<int>& pids, int sig) {
  for (int pid : pids) kill(pid, sig);
}

// The Hold button lit (held) and Alice's to press (no hold or resume
// waiting for its answer).
bool heldAndFree(const Screen& s) {
  auto b = s.find(Match::button("Hold"));
  return b && b->has(" selected") && !b->has(" disabled");
}

TEST_F(Journey, HeldCallThroughAFrozenRegistrar) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Audio call"));
  bob.waitFor(Match::label("Incoming call..."), 30s);
  answer(bob);
  waitCallState(alice, "In Call");
  alice.tap(Match::button("Hold"));
  alice.waitUntil("held", heldAndFree);

  int pid = 0;
  std::ifstream(peers().value("ITULVEX_PEERS_SIP_DIR") + "/kamailio.pid") >> pid;
  ASSERT_GT(pid, 0);
  const std::vector<int> registrar = withDescendants(pid);
  signalAll(registrar, SIGSTOP);
  struct Wake {
    std::vector<int> pids;
    ~Wake() { signalAll(pids, SIGCONT); }
  } wake{registrar};
  const size_t aliceBefore = alice.output().size(), bobBefore = bob.output().size();
  alice.tap(Match::button("Hold"));
  alice.waitFor(Match::containing("The call could not be resumed: it stays on hold.").evenCovered(), 60s);
  alice.picture("resume-failed");
  // The probes of the peer sent meanwhile run out too: the call stays.
  std::this_thread::sleep_for(8s);
  EXPECT_EQ(alice.output().find("call ended (", aliceBefore), std::string::npos) << alice.output().substr(aliceBefore);
  alice.waitUntil("still held, to be resumed again", heldAndFree);

  signalAll(registrar, SIGCONT);
  std::this_thread::sleep_for(3s);
  alice.tap(Match::button("Hold"));
  alice.waitUntil("resumed", [](const Screen& s) {
    auto b = s.find(Match::button("Hold"));
    return b && !b->has(" selected") && !b->has(" disabled");
  }, 30s);
  waitCallState(alice, "In Call");
  alice.picture("resumed");
  EXPECT_EQ(bob.output().find("call ended (", bobBefore), std::string::npos) << bob.output().substr(bobBefore);

  alice.tap(Match::button("End"));
  alice.waitSaid("call ended (", 30s, aliceBefore);
  bob.waitSaid("call ended (", 30s, bobBefore);
  EXPECT_NE(alice.output().find("hung up here", aliceBefore), std::string::npos) << alice.output().substr(aliceBefore);
}

}  // namespace
}  // namespace journey
