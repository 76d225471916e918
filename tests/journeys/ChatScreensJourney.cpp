// The chat screen's own paths, as two people use them: a message read in an
// open chat clears the back button's count; the bar keeps the registration
// line; a tap on the field gives it the keyboard, not the panel; a message
// forwarded to a third person leaves the open chat drawing what comes next
// and what goes, and the third person's conversation holds only its own;
// a contact card picked from the company directory; share mode and back;
// a search typed in the Chats list.
#include "tests/journeys/support/Journey.h"
#include "tests/journeys/support/Steps.h"

namespace journey {
namespace {

Match chatField() { return Match{"TextView", ""}.at(-1); }

void say(Person& p, const std::string& text) {
  p.tap(chatField());
  p.type(text);
  p.key("Return");
  p.waitFor(Match{"TextView", "text=\"" + text + "\""}.evenCovered());
}

// A long press on the bubble of `text`, then the menu's `item`.
void bubbleMenu(Person& p, const std::string& text, const std::string& item) {
  p.hold(Match{"TextView", "text=\"" + text + "\""});
  std::this_thread::sleep_for(900ms);
  p.release();
  p.tap(Match::button(item));
}

TEST_F(Journey, ChatScreens) {
  Person& alice = person("alice", "alice");
  Person& bob = person("bob", "bob");
  openChat(alice, "Bob Baker");

  // Bob is on his Chats list when it comes; read in its chat, the count
  // leaves the back button.
  bob.tapTab("Chats");
  say(alice, "Morning Bob");
  bob.waitFor(Match::containing("Chats (1)"), 30s);
  bob.tap(Match::label("Alice Archer"), 30s);
  bob.waitFor(Match{"TextView", "text=\"Morning Bob\""}.evenCovered());
  bob.waitFor(Match::containing("title=\"< Chats\""), 10s);
  // The registration line stays one line beside the chat's items: whole, or
  // in its short form where the chat's title and items leave too little room.
  Shown line = bob.waitFor(Match::containing("label=\"registration-status-text\"").evenCovered());
  EXPECT_TRUE(line.has("text=\"Registered")) << line.line;
  EXPECT_FALSE(line.has(" cut")) << line.line;
  bob.picture("chat-read");

  // A tap on the field: the keyboard, not the option panel.
  bob.tap(chatField());
  bob.waitFor(Match{"TextView", "focused"});
  EXPECT_FALSE(bob.lookFor(Match{"Button", "image=\"chat_photos.png\""}, 2s)) << "the panel opened";
  bob.picture("field-tapped");

  // Forwarded to Carol; the open chat goes on drawing what comes and goes.
  bubbleMenu(bob, "Morning Bob", "Forward");
  bob.tap(Match::text("New Chat"));
  bob.tap(kCompanyGroup);
  bob.tap(Match::label("Carol Cooper"));
  bob.tap(Match::button("Done"));
  bob.waitGone(Match::text("New Chat"), 20s);
  say(alice, "Still there?");
  bob.waitFor(Match{"TextView", "text=\"Still there?\""}.evenCovered(), 30s);
  bob.picture("drawn-after-forward");
  bubbleMenu(bob, "Still there?", "Delete");
  bob.waitGone(Match{"TextView", "text=\"Still there?\""}.evenCovered(), 20s);
  bob.picture("deleted-after-forward");

  // Carol's conversation holds only what went to her.
  bob.tap(Match::containing("title=\"< Chats"));
  bob.tap(Match::label("Carol Cooper"), 30s);
  Screen carols = bob.waitUntil("Carol's conversation", [](const Screen& s) {
    return s.find(Match{"TextView", "text=\"Morning Bob\""}.evenCovered()).has_value();
  });
  EXPECT_EQ(carols.all(Match{"BaloonCell", ""}.evenCovered()).size(), 1u) << carols.text;
  bob.picture("carols-conversation");

  // A contact card from the company directory.
  bob.tap(Match::containing("title=\"< Chats"));
  bob.tap(Match::label("Alice Archer"), 30s);
  bob.tap(Match::button("+"));
  bob.tap(Match{"Button", "image=\"chat_vcard.png\""});
  bob.waitFor(Match::containing("Company Directory"));
  bob.picture("card-picker");
  bob.tap(Match{"TableViewCell", "text=\"Carol Cooper\""});
  alice.waitSaid("message from Bob Baker (0102): (a contact card)", 60s);
  alice.waitFor(Match{"ImageView", "image=\"vcard_icon.png\""}.evenCovered(), 60s);
  alice.picture("card-arrived");

  // Share mode has no "Voice" of its own; Cancel gives the panel its faces back.
  bubbleMenu(bob, "Morning Bob", "Share");
  bob.waitFor(Match::label("Facebook").evenCovered());
  EXPECT_FALSE(bob.screen().find(Match::label("Voice"))) << "a stray Voice in share mode";
  bob.picture("share-mode");
  bob.tap(Match::button("Cancel"));
  bob.waitFor(Match::label("Photos").evenCovered());
  Screen back = bob.screen();
  EXPECT_TRUE(back.find(Match{"Button", "image=\"chat_photos.png\""}.evenCovered())) << back.text;
  EXPECT_TRUE(back.find(Match::label("Emoticons").evenCovered())) << back.text;
  EXPECT_FALSE(back.find(Match::label("Facebook").evenCovered())) << back.text;
  bob.picture("share-mode-left");

  // A search typed in the Chats list.
  bob.tap(Match::containing("title=\"< Chats"));
  bob.tap(Match::containing("placeholder=\"Search\""));
  bob.type("Morning");
  bob.waitFor(Match{"TextField", "text=\"Morning\""});
  bob.waitFor(Match::label("Alice Archer"));
  bob.picture("search-typed");
}

}  // namespace
}  // namespace journey
