// The window as a desktop program, on the login screen and after it: the
// focus going elsewhere and coming back changes nothing (no alert, the
// command line's server kept); the keyboard answers the alerts and Return in
// the last field signs in; a proxy port typed on the network page is kept
// by its Done and the registration goes there; a second start on the same
// home folder leaves the running client alone; a sign-in link with a wrong
// password is checked before anything changes; a sign-in link with a port,
// handed over by a later start, asks naming that port and switches the
// account there, the chat with it.
#include <sys/stat.h>

#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

// Where nothing answers: the proxy the command line names, so that only the
// port typed on the network page reaches the registrar.
constexpr char kNowhere[] = "127.0.0.1:9";

TEST_F(Journey, DesktopShell) {
  const ServiceUser& bob = peers().user("bob");
  const ServiceUser& carol = peers().user("carol");
  const std::string sip = peers().value("ITULVEX_PEERS_SIP");
  const std::string sipPort = sip.substr(sip.rfind(':') + 1);
  // A runtime folder of bob's own: the links and second starts below reach
  // his client, not another journey's.
  const std::string runtime = work() + "/bob-runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  Person::Options options;
  options.extraArgs = {"--proxy", kNowhere};
  options.environment = {"XDG_RUNTIME_DIR=" + runtime};
  Person& p = person("bob", options);

  // A first start: the intro pages, and no push notice over them (the
  // window has its own push channel).
  EXPECT_FALSE(p.screen().find(Match::kindOf("AlertView").evenCovered())) << p.screen().text;
  for (int swipe = 0; swipe < 4 && !p.lookFor(Match::button("Got it"), 2s); ++swipe)
    p.drag({{650, 500}, {500, 500}, {300, 500}, {100, 500}});
  p.tap(Match::button("Got it"));
  p.waitFor(Match::containing("placeholder=\"User ID\""));

  // Clicking another window and back: the application inactive and active
  // again, and nothing else.
  p.focusAway();
  p.picture("focus-elsewhere");
  p.focusBack();
  p.picture("focus-back");
  EXPECT_FALSE(p.screen().find(Match::kindOf("AlertView").evenCovered())) << "an alert came with the focus";

  // Login without a user id: the alert, answered with Escape.
  p.tap(Match::button("Login"));
  Shown noId = p.waitFor(Match::kindOf("AlertView"));
  EXPECT_EQ(noId.fact("message"), "Please enter the user id!") << noId.line;
  p.key("Escape");
  p.waitGone(Match::kindOf("AlertView"));
  p.focusAway();
  p.focusBack();

  // The account, then the network page: the port typed, and Done.
  p.tap(Match::containing("placeholder=\"User ID\""));
  p.type(bob.id);
  p.tap(Match::containing("placeholder=\"Password\""));
  p.type("not-the-password");
  p.tap(Match::button("Network"));
  Shown port = p.tap(Match{"TextField", "text=\"9\""});
  p.key("BackSpace", 3);
  p.type(sipPort);
  p.waitFor(Match{"TextField", "text=\"" + sipPort + "\""});
  p.picture("port-typed");
  p.tap(Match::button("Done"));
  p.waitGone(Match{"TextField", "text=\"" + sipPort + "\""});

  // Return in the server field signs in: refused, at the typed port.
  size_t from = p.output().size();
  p.tap(Match{"TextField", "tag=3"});
  p.key("Return");
  Shown refused = p.waitFor(Match::kindOf("AlertView"), 60s);
  p.picture("login-failed");
  EXPECT_EQ(refused.fact("title"), "Login Failed") << refused.line;
  p.waitSaid("registration refused (401", 30s, from);
  p.key("Return");
  p.waitGone(Match::kindOf("AlertView"));

  // The right password, and Return again: signed in at the typed port.
  p.tap(Match{"TextField", "tag=2"});
  p.key("BackSpace", 20);
  p.waitFor(Match::containing("placeholder=\"Password\""));
  p.type(peers().password());
  p.tap(Match{"TextField", "tag=3"});
  p.key("Return");
  p.waitSaid("main window drawn into", 60s, from);
  p.waitFor(Match::label("Registered as " + bob.id).evenCovered());
  p.picture("signed-in");
  EXPECT_NE(p.log().find("pcscf-port='" + sipPort + "'"), std::string::npos) << "registered elsewhere";

  // A second start on the same home folder: it ends, bob's client stays.
  std::string second;
  std::vector<std::string> again{"--window", "--home", p.home()};
  for (const auto& a : peers().clientArgs()) again.push_back(a);
  EXPECT_EQ(p.startAnother(again, &second), 1) << second;
  EXPECT_NE(second.find("one client per home folder"), std::string::npos) << second;
  p.waitSaid("another start on this home folder");

  // A link with another account's wrong password: the person is asked,
  // says yes, and the server is asked before anything changes: bob stays.
  const std::string server = "127.0.0.1:" + sipPort;
  const std::string wrong = "tulvex://" + carol.id + ":not-the-password@" + server + "/";
  from = p.output().size();
  EXPECT_EQ(p.startAnother({"--home", p.home(), wrong}, &second), 0) << second;
  Shown askWrong = p.waitFor(Match::kindOf("AlertView"), 30s);
  EXPECT_TRUE(askWrong.has("sign in as " + carol.id + " at " + server + "?")) << askWrong.line;
  // A link's question takes no Return (one typed for a field would answer
  // it): the person clicks Sign In.
  p.tap(Match::button("Sign In"));
  Shown linkRefused = p.waitFor(Match::containing("refused " + carol.id), 60s);
  p.picture("wrong-link-refused");
  EXPECT_TRUE(linkRefused.has("still signed in as " + bob.id)) << linkRefused.line;
  EXPECT_EQ(linkRefused.fact("title"), "Switch Account") << linkRefused.line;
  p.waitSaid("sign-in failed (The server at " + server + " refused " + carol.id, 30s, from);
  p.key("Return");
  p.waitGone(Match::kindOf("AlertView"));
  EXPECT_TRUE(p.screen().find(Match::label("Registered as " + bob.id).evenCovered())) << p.screen().text;
  EXPECT_FALSE(p.said("registered again")) << p.output().substr(from);

  // A link with a port from the desktop, handed over by a later start: the
  // question names the server and its port; the account switches (a click
  // on "Sign In") and registers there, and the chat follows.
  const std::string link = "tulvex://" + carol.id + ":" + peers().password() + "@" + server + "/";
  from = p.output().size();
  EXPECT_EQ(p.startAnother({"--home", p.home(), link}, &second), 0) << second;
  Shown ask = p.waitFor(Match::kindOf("AlertView"), 30s);
  p.picture("switch-account");
  EXPECT_EQ(ask.fact("title"), "Switch Account") << ask.line;
  EXPECT_TRUE(ask.has("sign in as " + carol.id + " at " + server + "?")) << ask.line;
  p.tap(Match::button("Sign In"));
  p.waitSaid("registered again", 60s, from);
  p.waitFor(Match::label("Registered as " + carol.id).evenCovered(), 30s);
  p.waitSaid("signed in to the chat server as " + carol.id, 60s, from);
  p.picture("switched");
  EXPECT_FALSE(p.screen().find(Match::containing("placeholder=\"User ID\"")))
      << "the login screen came back: " << p.output().substr(from);
}

}  // namespace
}  // namespace journey
