// Signing in, out and back, as new users do on fresh home folders: the
// verify-code sign-in reaches the chat, a Logout keeps the person offline
// while the network page is open, and a sign-in by user id in the same run
// brings the chat back with what was written meanwhile (a Login with the
// account name the screen still shows goes as typed); a start after a
// crash, and one after a normal quit, sign in by themselves (the chat
// too, and what was kept for the person meanwhile is said) and stay until
// the person ends them. A call link handed over by a later start waits for
// the person, and one given at the start outlives the login screen to ask
// once signed in, also when the remembered account signs in by itself. A
// sign-in link at a first start signs in once, leaves no spinner, and its
// Logout reaches the login screen; the account a link signed in as is no
// reason for a later start to sign in by itself. A chat server whose
// certificate is not trusted is named as the reason on the terminal and on
// the Chats tab.
#include <sys/stat.h>

#include <string>

#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"
#include "tests/support/WaitFor.h"

namespace journey {
namespace {

// The code the peers' web service asks for (operator_standin's own).
constexpr char kVerifyCode[] = "ab12c";

// A first start: the intro pages to their "Got it".
void passTheIntro(Person& p) {
  for (int swipe = 0; swipe < 4 && !p.lookFor(Match::button("Got it"), 2s); ++swipe)
    p.drag({{650, 500}, {500, 500}, {300, 500}, {100, 500}});
  p.tap(Match::button("Got it"));
  p.waitFor(Match::containing("placeholder=\"User ID\""));
}

// The login screen's user id and password fields emptied and typed again.
void typeAccount(Person& p, const std::string& user, const std::string& password) {
  Shown id = p.tap(Match{"TextField", "tag=1"});
  // The click put the caret where it landed: End takes it after the text.
  p.key("End");
  if (size_t shown = id.fact("text").value_or("").size()) p.key("BackSpace", int(shown));
  p.type(user);
  p.waitFor(Match{"TextField", "text=\"" + user + "\""});
  p.tap(Match{"TextField", "tag=2"});
  // A remembered password (a verify code's token) is longer than it shows.
  p.key("End");
  p.key("BackSpace", 40);
  p.waitFor(Match::containing("placeholder=\"Password\""));
  p.type(password);
}

TEST_F(Journey, VerifyCodeSignInThenLogoutAndBackById) {
  const ServiceUser& alice = peers().user("alice");
  Person& bob = person("bob", "bob");
  Person& a = person("alice", "");
  passTheIntro(a);

  // The account's name, its password and the code of the picture.
  typeAccount(a, alice.account, peers().password());
  a.tap(Match::button("Verify Code"));
  Shown code = a.waitFor(Match::containing("placeholder=\"Verify Code\""));
  a.seeUntil("verify-code", "the code's picture", [&](const Screen& s, const auto& pixels) {
    for (const Shown* image : s.all(Match{"ImageView", ""}.evenCovered())) {
      if (image->y + image->height > code.y || image->y < code.y - 120) continue;
      if (coloursIn(pixels, image->x, image->y, image->width, image->height) > 8) return true;
    }
    return false;
  }, 30s);
  a.tap(Match::containing("placeholder=\"Verify Code\""));
  a.type(kVerifyCode);
  a.waitFor(Match{"TextField", std::string("text=\"") + kVerifyCode + "\""});
  a.tap(Match::button("Login").at(-1));
  // The chat signs in too, as the id the service named.
  a.waitSaid("signed in to the chat server as " + alice.id, 60s);
  a.waitFor(Match::label("Registered as " + alice.id).evenCovered(), 30s);
  a.tapTab("Chats");
  a.waitGone(Match::label("Connecting...").evenCovered(), 30s);
  a.picture("verify-code-signed-in");
  EXPECT_FALSE(a.said("chat sign-in failed")) << a.output();

  // Logout, then the login screen's network page: the person stays signed
  // out, the chat too, and a colleague sees her offline.
  size_t out = a.output().size();
  a.tapTab("Settings");
  a.tap(Match::button("Logout"));
  a.waitSaid("signed out of the chat server", 30s, out);
  a.tap(Match::button("Network"), 30s);
  a.waitFor(Match::label("Proxy Port"));
  a.picture("network-page-signed-out");
  seePresence(bob, "Alice Archer", kPresenceOffline, "alice-offline");
  openChat(bob, "Alice Archer");
  bob.tap(Match{"TextView", ""}.at(-1));
  bob.type("Are you back?");
  bob.key("Return");
  bob.waitFor(Match::label("Sent").evenCovered(), 30s);
  // The chat service looks every 6 s whether to connect again: a signed-out
  // person's does not, however long the page stays open.
  EXPECT_FALSE(testsupport::waitFor([&] { return a.output().find("signed in to the chat server", out) != std::string::npos; },
                                    10s, 100ms))
      << a.output().substr(out);
  EXPECT_FALSE(a.said("message from Bob Baker")) << "received while signed out";
  a.tap(Match::button("Done"));

  // Login with what the screen still shows, the account name typed for the
  // code: it goes as typed, with no "0" put in front (this registrar knows
  // only ids, and refuses it).
  size_t logged = a.log().size();
  a.tap(Match::button("Login"));
  Shown refused = a.waitFor(Match{"AlertView", "title=\"Login Failed\""}, 60s);
  EXPECT_TRUE(refused.has("The username or password is incorrect!")) << refused.line;
  EXPECT_NE(a.log().find("impi='" + alice.account + "'", logged), std::string::npos) << a.log().substr(logged);
  EXPECT_EQ(a.log().find("impi='0" + alice.account + "'", logged), std::string::npos);
  a.tap(Match::button("OK").within(refused));

  // A sign-in by the user id: registered, the chat back, Bob's message with it.
  typeAccount(a, alice.id.substr(1), peers().password());
  a.tap(Match::button("Login"));
  a.waitSaid("registered again (OK)", 60s, out);
  a.waitSaid("signed in to the chat server again as " + alice.id, 60s, out);
  a.waitSaid("message from Bob Baker (0102): Are you back?", 60s, out);
  a.picture("signed-in-by-id");
  seePresence(bob, "Alice Archer", kPresenceOnline, "alice-online-again");
}

TEST_F(Journey, AutomaticSignInAfterACrashAndAQuit) {
  const ServiceUser& alice = peers().user("alice");
  Person* a = &person("alice", "");
  passTheIntro(*a);
  typeAccount(*a, alice.id, peers().password());
  a->tap(Match::button("Login"));
  a->waitSaid("signed in to the chat server as " + alice.id, 60s);

  // Killed (a crash, a power cut): the next start signs in by itself, the
  // chat with it. A message sent meanwhile is kept by the registrar once it
  // has tried her client in vain ("Sent", not "Sending..." for as long as
  // she is away), and on her return it arrives and is said at once.
  a->crash();
  Person& bob = person("bob", "bob");
  openChat(bob, "Alice Archer");
  sayInChat(bob, "Seen this on your return?");
  bob.waitUntil("the message kept for Alice", [](const Screen& s) {
    return chatBubbleSays(s, "Seen this on your return?", "Sent");
  }, 60s);
  size_t out = a->output().size();
  a = &restart(*a);
  a->waitSaid("registered (OK)", 60s, out);
  a->waitSaid("signed in to the chat server as " + alice.id, 60s, out);
  // It may come before the directory does: the line names Bob by his id then.
  a->waitSaid(": Seen this on your return?", 60s, out);
  EXPECT_TRUE(a->said("message from Bob Baker (0102): Seen this on your return?") ||
              a->said("message from 0102: Seen this on your return?"))
      << a->output().substr(out);
  a->waitFor(Match::label("Registered as " + alice.id).evenCovered(), 30s);
  a->picture("signed-in-after-a-crash");

  // Closed as a program is (SIGTERM): no sign-out, the next start signs in
  // by itself again.
  out = a->output().size();
  a = &restart(*a);
  a->waitSaid("registered (OK)", 60s, out);
  a->waitSaid("signed in to the chat server as " + alice.id, 60s, out);
  a->waitFor(Match::label("Registered as " + alice.id).evenCovered(), 30s);
  a->picture("signed-in-after-a-quit");

  // Started again right after the SIGTERM, it stays until the person ends
  // it: nothing of the start (the chat's, the rooms' or the registrar's
  // traffic, the predecessor's end) ends the run by itself.
  out = a->output().size();
  EXPECT_FALSE(testsupport::waitFor([&] { return !a->running(); }, 20s, 200ms))
      << "the client ended by itself:\n" << a->output().substr(out);
  EXPECT_EQ(a->output().find("unregister", out), std::string::npos) << a->output().substr(out);
  EXPECT_EQ(a->quit(), 0);
  EXPECT_NE(a->output().find("terminated (", out), std::string::npos)
      << "a SIGTERM names its sender:\n" << a->output().substr(out);
}

TEST_F(Journey, ACallLinkWaitsForThePerson) {
  // A runtime folder of alice's own: the link below reaches her client.
  const std::string runtime = work() + "/alice-runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  Person::Options options;
  options.user = "alice";
  options.environment = {"XDG_RUNTIME_DIR=" + runtime};
  Person& alice = person("alice", options);
  Person& bob = person("bob", "bob");
  const std::string link = "tulvex:/call?id=" + peers().user("bob").id;
  std::string second;
  EXPECT_EQ(alice.startAnother({"--home", alice.home(), link}, &second), 0) << second;
  Shown ask = alice.waitFor(Match::kindOf("AlertView"), 30s);
  alice.picture("call-link-asks");
  EXPECT_EQ(ask.fact("title"), "Call") << ask.line;
  EXPECT_TRUE(ask.has("Bob Baker (0102)")) << ask.line;
  EXPECT_FALSE(bob.said("incoming call")) << "the link called before the person said so";
  EXPECT_FALSE(alice.said("calling")) << alice.output();

  // Yes: the call goes out; Bob declines it, and both lines say so.
  alice.tap(Match::button("Call").within(ask));
  bob.waitSaid("incoming call from sip:0101@", 30s);
  // A link's call is a video call: its page offers Deny.
  bob.tap(Match::button("Deny"), 30s);
  bob.waitSaid("call ended (603 Decline, declined here)", 30s);
  alice.waitSaid("call ended (603 Decline, declined by the other side)", 30s);
}

TEST_F(Journey, ACallLinkGivenAtStartWaitsForTheSignIn) {
  // Started by the desktop with a link and nothing running on the home: the
  // link outlives the login screen and asks once the person has signed in.
  const ServiceUser& alice = peers().user("alice");
  Person& bob = person("bob", "bob");
  const std::string link = "tulvex:/call?id=" + peers().user("bob").id;
  Person& a = person("alice", "", {link});
  passTheIntro(a);
  typeAccount(a, alice.id, peers().password());
  a.tap(Match::button("Login"));
  a.waitSaid("signed in to the chat server as " + alice.id, 60s);
  a.waitGone(Match::containing("placeholder=\"User ID\""), 30s);
  Shown ask = a.waitFor(Match::kindOf("AlertView"), 30s);
  a.picture("start-link-asks");
  EXPECT_EQ(ask.fact("title"), "Call") << ask.line;
  // The directory may not be in yet: the id, with or without the name.
  EXPECT_TRUE(ask.has(peers().user("bob").id)) << ask.line;
  EXPECT_FALSE(bob.said("incoming call")) << "the link called before the person said so";

  a.tap(Match::button("Call").within(ask));
  bob.waitSaid("incoming call from sip:" + alice.id + "@", 30s);
  bob.tap(Match::button("Deny"), 30s);
  a.waitSaid("call ended (603 Decline, declined by the other side)", 30s);
}

TEST_F(Journey, ACallLinkGivenAtAStartThatSignsInByItselfAsks) {
  // A remembered account: the start with a link signs in by itself (maybe
  // while the shell is still starting) and the link asks all the same.
  const ServiceUser& alice = peers().user("alice");
  const ServiceUser& bob = peers().user("bob");
  Person* a = &person("alice", "");
  passTheIntro(*a);
  typeAccount(*a, alice.id, peers().password());
  a->tap(Match::button("Login"));
  a->waitSaid("signed in to the chat server as " + alice.id, 60s);

  Person::Options withLink;
  withLink.home = a->home();
  withLink.extraArgs = {"tulvex:/call?id=" + bob.id};
  a->quit();
  a = &person("alice-with-link", withLink);
  a->waitSaid("registered (OK)", 60s);
  Shown ask = a->waitFor(Match::kindOf("AlertView"), 30s);
  a->picture("remembered-start-link-asks");
  EXPECT_EQ(ask.fact("title"), "Call") << ask.line;
  EXPECT_TRUE(ask.has(bob.id)) << ask.line;
  EXPECT_FALSE(a->said("calling")) << a->output();
  a->tap(Match::button("Cancel").within(ask));
  a->waitGone(Match::kindOf("AlertView"));
}

TEST_F(Journey, ASignInLinkAtAFirstStartSignsInOnceAndIsNotRemembered) {
  const ServiceUser& carol = peers().user("carol");
  const std::string sip = peers().value("ITULVEX_PEERS_SIP");
  const std::string link = "tulvex://" + carol.id + ":" + peers().password() + "@127.0.0.1:" +
                           sip.substr(sip.rfind(':') + 1) + "/";
  // A first start: the link signs in while the intro pages show, and the
  // main window comes over them.
  Person* c = &person("carol", "", {link});
  c->waitSaid("signed in to the chat server as " + carol.id, 60s);
  c->waitFor(Match::label("Registered as " + carol.id).evenCovered(), 30s);
  // One sign-in: nothing signs the account out and in again, and no
  // "Login..." spinner stays over the main window.
  EXPECT_FALSE(testsupport::waitFor([&] { return c->said("registered again") || c->said("unregistered"); }, 8s, 200ms))
      << c->output();
  EXPECT_FALSE(c->screen().find(Match::label("Login...").evenCovered())) << c->screen().text;
  EXPECT_FALSE(c->screen().find(Match::button("Login"))) << c->screen().text;
  c->picture("link-signed-in-once");

  // Logout reaches the login screen.
  c->tapTab("Settings");
  c->tap(Match::button("Logout"));
  c->waitFor(Match::button("Login"), 30s);
  c->picture("link-logged-out");
  EXPECT_FALSE(c->screen().find(Match::label("Login...").evenCovered())) << c->screen().text;

  // A start with the link again signs in as it; the start after that is
  // no sign-in of the link's: it waits at the login screen.
  Person::Options withLink;
  withLink.home = c->home();
  withLink.extraArgs = {link};
  c->quit();
  c = &person("carol-with-link", withLink);
  c->waitSaid("signed in to the chat server as " + carol.id, 60s);
  c->waitFor(Match::label("Registered as " + carol.id).evenCovered(), 30s);
  Person::Options plain;
  plain.home = c->home();
  c->quit();
  c = &person("carol-again", plain);
  EXPECT_TRUE(c->said("waiting for the sign-in on the login screen")) << c->output();
  EXPECT_FALSE(testsupport::waitFor([&] { return c->said("registered (OK)"); }, 8s, 200ms)) << c->output();
  c->waitFor(Match::button("Login"));
  c->picture("link-account-not-signed-in-by-itself");
}

TEST_F(Journey, AChatServerWhoseCertificateIsNotTrustedSaysSo) {
  // The system's authorities only: the chat server's test CA is not among
  // them. The terminal and the Chats tab say why the chat does not come.
  const ServiceUser& alice = peers().user("alice");
  Person& a = person("alice", "", {"--xmpp-ca", "/etc/ssl/certs/ca-certificates.crt"});
  passTheIntro(a);
  typeAccount(a, alice.id, peers().password());
  a.tap(Match::button("Login"));
  a.waitSaid("chat sign-in failed (server certificate rejected: ", 60s);
  EXPECT_FALSE(a.said("no answer in time")) << a.output();
  a.tapTab("Chats");
  a.waitFor(Match::containing("Chat not connected: server certificate rejected: ").evenCovered(), 30s);
  a.picture("chat-certificate-rejected");
  EXPECT_FALSE(a.screen().find(Match::label("Connecting...").evenCovered())) << a.screen().text;
}

}  // namespace
}  // namespace journey
