#include "tests/journeys/support/Steps.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/WaitFor.h"

namespace journey {

using namespace std::chrono_literals;

void openCard(Person& p, const std::string& name) {
  p.tapTab("Contacts");
  // The tab keeps the screen it showed last: back to the list first.
  for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
    p.tap(Match::containing("title=\"< "));
  // The company group, whatever it counts (the user is not listed), unless
  // the list is in it already.
  if (!p.lookFor(Match::label(name), 2s)) p.tap(kCompanyGroup);
  p.tap(Match::label(name));
  p.waitFor(Match::button("Message"));
}

void openChat(Person& p, const std::string& name) {
  openCard(p, name);
  p.tap(Match::button("Message"));
  p.waitFor(Match::containing("text=\"" + name + " ("));
}

void answer(Person& callee) {
  callee.tap(Match::button("Accept"), 30s);
  waitCallState(callee, "In Call");
}

void waitCallState(Person& p, const std::string& state) { p.waitFor(Match::label(state).evenCovered(), 30s); }

void endVideoCall(Person& p) {
  // The video page's controls go away ten seconds after they show, and a
  // slow machine reaches End later than that (or they go between the look
  // and the click, which then lands on the picture and brings them back).
  // A tap on the picture brings them back, as it does for a person.
  size_t before = p.output().size();
  auto ended = [&] { return p.output().find("call ended (", before) != std::string::npos; };
  for (int tries = 0; tries < 3 && !ended(); ++tries) {
    if (!p.lookFor(Match::button("End"), 1s)) {
      // No picture either: the page went, the call is ending.
      if (!p.lookFor(Match::kindOf("ImageScrollView"), 1s)) break;
      p.tap(Match::kindOf("ImageScrollView"));
    }
    p.tap(Match::button("End"));
    testsupport::waitFor(ended, 10s, 100ms);
  }
  p.waitSaid("call ended (", 30s, before);
}

void seePresence(Person& p, const std::string& name, const std::string& icon, const std::string& step) {
  // A screen pushed over the tabs (a chat) goes back first.
  for (int i = 0; i < 3 && !p.screen().find(Match::kindOf("TabBar")) &&
                  p.screen().find(Match::containing("title=\"< "));
       ++i)
    p.tap(Match::containing("title=\"< "));
  p.tapTab("Contacts");
  for (int i = 0; i < 3 && p.screen().find(Match::containing("title=\"< ")); ++i)
    p.tap(Match::containing("title=\"< "));
  if (!p.lookFor(Match::label(name), 2s)) p.tap(kCompanyGroup);
  auto shown = [&](const Screen& s) {
    for (const Shown* row : s.all(Match{"SubCell", ""}.evenCovered())) {
      auto inner = s.inside(*row);
      bool named = false;
      for (const Shown* v : inner) named = named || (v->kind == "Label" && v->fact("text") == name);
      if (!named) continue;
      for (const Shown* v : inner)
        if (v->fact("image") == icon) return true;
    }
    return false;
  };
  p.seeUntil(step, name + " shown with " + icon, [&](const Screen& s, const displaytest::Pixels&) { return shown(s); },
             30s);
}

void waitRoomMessage(Person& p, const std::string& who, const std::string& text, std::chrono::milliseconds bound) {
  const std::string start = "message from " + who + " in ", end = ": " + text + "\n";
  auto said = [&] {
    const std::string out = p.output();
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) {
      size_t line = out.find('\n', at);
      if (line != std::string::npos && line + 1 >= at + start.size() + end.size() && out.compare(line + 1 - end.size(), end.size(), end) == 0) return true;
    }
    return false;
  };
  if (!testsupport::waitFor(said, bound, 50ms)) p.fail("the client never said a room's \"" + text + "\" from " + who);
}

void sayInChat(Person& p, const std::string& text) {
  p.tap(Match{"TextView", ""}.at(-1));
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

std::optional<Shown> chatBubble(const Screen& s, const std::string& text) {
  for (const Shown* b : s.all(Match{"BaloonCell", ""}.evenCovered()))
    if (s.find(Match{"TextView", "text=\"" + text + "\""}.within(*b).evenCovered())) return *b;
  return std::nullopt;
}

bool chatBubbleSays(const Screen& s, const std::string& text, const std::string& label) {
  auto b = chatBubble(s, text);
  return b && s.find(Match::label(label).within(*b).evenCovered()).has_value();
}

size_t occurrences(const std::string& all, const std::string& piece) {
  size_t n = 0;
  for (size_t at = all.find(piece); !piece.empty() && at != std::string::npos; at = all.find(piece, at + 1)) ++n;
  return n;
}

void registrar(const Peers& peers, const std::string& verb) {
  const std::string dir = peers.value("ITULVEX_PEERS_SIP_DIR");
  const std::string said = dir + "/registrar-peer.out";
  std::string command = std::string(ITULVEX_SOURCE_DIR) + "/tools/kamailio/registrar-peer " + verb + " " + dir +
                        " >" + said + " 2>&1";
  if (std::system(command.c_str()) == 0) return;
  // What the script and the registrar said: the reason is there.
  std::string why;
  if (std::FILE* f = std::fopen(said.c_str(), "r")) {
    char buf[4096];
    why.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  throw Stop("could not " + verb + " the registrar: " + command + "\n" + why);
}

}  // namespace journey
