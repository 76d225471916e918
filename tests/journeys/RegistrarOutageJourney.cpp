// The registrar goes away and comes back (tools/kamailio/registrar-peer
// stops it and starts it again on the same ports, with an empty location
// table). Messages sent at each moment of the outage show what became of
// them: "Delivered" only once Bob has the message, else "Send failed" with
// the resend sheet, and sent again they reach him once, also the one he had
// taken while the answer to it was lost with the registrar. A connected call
// stays up through a 60 s outage and ends as the parties end it.
#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

// The registration line registered, in its long form ("Registered as
// 0101") or its short one where the bar leaves little room ("Registered").
Match registeredLine() {
  return Match{"Label", "label=\"registration-status-text\" text=\"Registered"}.evenCovered();
}

// Bob reads his chat as it comes, so his read receipt may follow the
// delivery at once: "Seen" stands for delivered too.
bool delivered(const Screen& s, const std::string& text) {
  return chatBubbleSays(s, text, "Delivered") || chatBubbleSays(s, text, "Seen");
}

size_t bubblesWith(const Screen& s, const std::string& text) {
  return s.all(Match{"TextView", "text=\"" + text + "\""}.evenCovered()).size();
}

// Until `text`'s bubble says "Send failed", failing at once should it show
// delivered first: while the registrar is away nothing can have reached Bob.
void waitSendFailed(Person& alice, const std::string& text) {
  alice.waitUntil(
      "\"" + text + "\" failed",
      [&](const Screen& s) {
        if (delivered(s, text)) alice.fail("\"" + text + "\" shown delivered while the registrar is away");
        return chatBubbleSays(s, text, "Send failed");
      },
      60s);
}

// The failure icon of `text`'s bubble, then the sheet's "Try Again".
void sendAgain(Person& alice, const std::string& text) {
  Screen s = alice.waitUntil("the bubble of \"" + text + "\"", [&](const Screen& s) { return chatBubble(s, text); });
  auto b = chatBubble(s, text);
  alice.tap(Match{"Button", "image=\"smsfail.png\""}.within(*b));
  alice.waitFor(Match::label("Resend"));
  alice.tap(Match::button("Try Again"));
  alice.waitGone(Match::label("Resend"));
}

TEST_F(Journey, RegistrarOutageMessages) {
  Person& alice = person("alice", "alice");
  // Bob stores what he receives 12 s late, so the answer to it is still to
  // go when the registrar is stopped (seeing his banner and stopping the
  // registrar take many seconds on a loaded machine); Alice's request waits
  // 32 s for an answer.
  Person::Options bobOptions;
  bobOptions.user = "bob";
  bobOptions.environment = {"ITULVEX_TEST_STORE_DELAY_MS=12000"};
  Person& bob = person("bob", std::move(bobOptions));
  openChat(alice, "Bob Baker");
  // Bob reads the chat only at the end: a read receipt (it goes by the chat
  // server, which stays) would tell Alice's client what the registrar could
  // not.

  // Before: on its way until Bob has it, then delivered.
  sayInChat(alice, "before the outage");
  alice.waitUntil("\"before the outage\" on its way",
                  [](const Screen& s) { return chatBubbleSays(s, "before the outage", "Sending..."); });
  alice.waitUntil("\"before the outage\" delivered", [](const Screen& s) { return delivered(s, "before the outage"); },
                  40s);
  bob.waitSaid("message from Alice Archer (0101): before the outage");

  // Bob takes a message, and the registrar goes before his answer passes:
  // he has it, and only the chat server can tell Alice's client. His banner
  // shows the message as it comes; his terminal names it only once it is
  // stored, which is when his answer leaves, so the terminal line would be
  // too late a sign.
  size_t bobBefore = bob.output().size();
  sayInChat(alice, "taken but not answered");
  bob.waitFor(Match{"Banner", "subtitle=\"taken but not answered\""}.evenCovered(), 30s);
  EXPECT_EQ(occurrences(bob.output().substr(bobBefore), "taken but not answered"), 0u)
      << "stored and answered before the registrar could go";
  registrar(peers(), "stop");
  bob.waitSaid("message from Alice Archer (0101): taken but not answered", 45s, bobBefore);

  // Bob's client tells Alice's by the chat server, which stays, that it
  // stored what the registrar could not answer: delivered, and true.
  alice.waitUntil("\"taken but not answered\" delivered by the chat server's receipt",
                  [](const Screen& s) { return delivered(s, "taken but not answered"); }, 60s);

  // Sent while the registrar is away, the registration still standing.
  sayInChat(alice, "into the outage");
  waitSendFailed(alice, "into the outage");
  alice.picture("failed-in-the-outage");

  // Sent once the registration is lost.
  alice.waitFor(Match::label("Not registered").evenCovered(), 90s);
  bob.waitFor(Match::label("Not registered").evenCovered(), 90s);
  sayInChat(alice, "while not registered");
  waitSendFailed(alice, "while not registered");
  {
    Screen s = alice.screen();
    for (const char* text : {"into the outage", "while not registered"})
      EXPECT_TRUE(alice.screen().find(Match{"Button", "image=\"smsfail.png\""}.within(*chatBubble(s, text))))
          << text << ": no way to send it again";
  }
  EXPECT_EQ(occurrences(bob.output(), "into the outage"), 0u);
  EXPECT_EQ(occurrences(bob.output(), "while not registered"), 0u);

  // The registrar is back: both register again, and what failed is sent
  // again from its resend sheet.
  registrar(peers(), "start");
  alice.waitFor(registeredLine(), 60s);
  bob.waitFor(registeredLine(), 60s);
  for (const char* text : {"into the outage", "while not registered"}) {
    sendAgain(alice, text);
    alice.waitUntil(std::string("\"") + text + "\" delivered", [&](const Screen& s) { return delivered(s, text); },
                    30s);
  }
  alice.picture("sent-again");

  // Bob has each once: in his chat, on his terminal.
  openChat(bob, "Alice Archer");
  bob.waitUntil("every message once in Bob's chat", [](const Screen& s) {
    return bubblesWith(s, "into the outage") == 1 && bubblesWith(s, "while not registered") == 1;
  }, 30s);
  bob.picture("each-once");
  Screen s = bob.screen();
  EXPECT_EQ(bubblesWith(s, "taken but not answered"), 1u) << s.text;
  EXPECT_EQ(occurrences(bob.output(), "message from Alice Archer (0101): taken but not answered"), 1u) << bob.output();
  EXPECT_EQ(occurrences(bob.output(), "message from Alice Archer (0101): into the outage"), 1u) << bob.output();

  // A short outage that ends while a text is still on its way: the
  // registrar that comes back, which does not know Bob yet, keeps it for
  // him ("Sent"), and he gets it at his next REGISTER.
  registrar(peers(), "stop");
  sayInChat(alice, "across a restart");
  registrar(peers(), "start");
  alice.waitUntil("\"across a restart\" kept or delivered", [](const Screen& s) {
    return chatBubbleSays(s, "across a restart", "Sent") || delivered(s, "across a restart");
  }, 60s);
  bob.waitFor(Match{"TextView", "text=\"across a restart\""}.evenCovered(), 60s);
  alice.picture("across-a-restart");
}

TEST_F(Journey, RegistrarOutageCall) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openCard(alice, "Bob Baker");
  alice.tap(Match::button("Audio call"));
  answer(bob);
  waitCallState(alice, "In Call");

  // The registrar is away for 60 s: both registrations are lost, the call
  // stays.
  const size_t aliceBefore = alice.output().size(), bobBefore = bob.output().size();
  const auto stopped = std::chrono::steady_clock::now();
  registrar(peers(), "stop");
  alice.waitSaid("registration lost", 90s, aliceBefore);
  bob.waitSaid("registration lost", 90s, bobBefore);
  // The outage's length is the journey's: it runs out while both wait for
  // registrations that cannot come.
  while (std::chrono::steady_clock::now() - stopped < 60s) {
    for (Person* p : {&alice, &bob}) {
      if (p->output().find("call ended (", p == &alice ? aliceBefore : bobBefore) != std::string::npos)
        p->fail("the call ended in the outage");
    }
    std::this_thread::sleep_for(500ms);
  }
  waitCallState(alice, "In Call");
  waitCallState(bob, "In Call");
  alice.picture("in-call-after-60s-outage");
  bob.picture("in-call-after-60s-outage");

  registrar(peers(), "start");
  alice.waitSaid("registered again", 60s, aliceBefore);
  bob.waitSaid("registered again", 60s, bobBefore);
  waitCallState(alice, "In Call");
  EXPECT_EQ(alice.output().find("call ended (", aliceBefore), std::string::npos) << alice.output();
  EXPECT_EQ(bob.output().find("call ended (", bobBefore), std::string::npos) << bob.output();

  // Ended as the parties end it, said on both sides.
  alice.tap(Match::button("End"));
  alice.waitSaid("call ended (", 30s, aliceBefore);
  bob.waitSaid("call ended (", 30s, bobBefore);
  bob.waitGone(Match::button("End"), 30s);
}

}  // namespace
}  // namespace journey
