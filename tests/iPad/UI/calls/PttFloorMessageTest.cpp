// How a push-to-talk room reads the floor messages it receives: which bodies
// and senders carry a command, and which are ignored.
#include "iPad/UI/calls/PttFloorMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds message stanzas, hands them to ptt::readFloorMessage with a room id, and compares a
// one-line text of the result with the text expected. message() makes the stanza and describe()
// flattens the optional result, so a row can state a whole outcome as a single string. The first
// table pairs bodies with senders, the second puts command words inside ids, and the last test
// covers delayed copies and an empty room id. No state is shared between rows, so they can be
// added or reordered freely.
constexpr char kRoom[] = "team";
constexpr char kService[] = "pushtt@ptt";
constexpr char kBob[] = "team@conference.sip/bob";
// Stands for an empty result both in describe() and in the tables, so a refused message is
// compared in the same way as a read one.
constexpr char kIgnored[] = "ignored";

XMPPElementPtr message(const char* from, const std::string& body, bool delayed = false) {
  auto m = XMPPElement::make("message");
  // A null sender leaves the attribute out, while "" writes an empty one. The rows need both: a
  // service grant without the attribute is read, but a room grant with an empty sender is ignored.
  if (from) m->setAttribute("from", from);
  m->addTextChild("body", body);
  m->addChild("extension")->addTextChild("type", "ptt");
  if (delayed) m->addChild("delay", "urn:xmpp:delay");
  return m;
}

// "ignored", or the command word, the sender ("service"/"room") and the
// fields read, e.g. "JOIN room carol [a b]".
std::string describe(const std::optional<ptt::FloorMessage>& floor) {
  if (!floor) return kIgnored;
  static const char* const kWords[] = {"CHAIRMAN", "PARTICIPANTS", "PUSH", "JOIN", "LEAVE", "RELEASE", "DISCARD"};
  // The command's numeric value is the index here, so the words must stand in the declaration
  // order of ptt::FloorCommand. A command added to the enum needs its word at the same position,
  // or this reads the wrong entry or runs past the end.
  std::string text = kWords[static_cast<int>(floor->command)];
  text += floor->fromService ? " service" : " room";
  if (!floor->member.empty()) text += " " + floor->member;
  // Participants prints its brackets even with no members, so a list that was read but came out
  // empty shows as "PARTICIPANTS service []". For the other commands an empty list adds nothing,
  // as in "PUSH room bob".
  if (!floor->members.empty() || floor->command == ptt::FloorCommand::Participants) {
    text += " [";
    for (size_t i = 0; i < floor->members.size(); ++i) text += (i ? " " : "") + floor->members[i];
    text += "]";
  }
  if (!floor->chairman.empty()) text += " chair " + floor->chairman;
  return text;
}

TEST(PttFloorMessageTest, BodiesAndSenders) {
  struct Row {
    const char* name;
    const char* from;  // null: no "from"
    const char* body;
    const char* read;
  };
  const std::vector<Row> rows = {
      {"chairman", kService, "CHAIRMAN-team@conference.sip", "CHAIRMAN service"},
      {"a chairman's own request counts as chairman", kService, "PUSHCHAIRMAN-team@conference.sip", "CHAIRMAN service"},
      {"chairman of another room", kService, "CHAIRMAN-other@conference.sip", kIgnored},
      {"members, empty ids dropped", kService, "PARTICIPANTS-[a;b;;c]-team@conference.sip",
       "PARTICIPANTS service [a b c]"},
      {"members and chairman", kService, "PARTICIPANTS-[a;b]-team@conference.sip-a",
       "PARTICIPANTS service [a b] chair a"},
      {"members without brackets", kService, "PARTICIPANTS-a;b-team@conference.sip", "PARTICIPANTS service []"},
      {"members of another room", kService, "PARTICIPANTS-[a]-other@conference.sip", kIgnored},
      {"members, too few fields", kService, "PARTICIPANTS-[a]", kIgnored},
      {"service grant", kService, "PUSH-alice-team@conference.sip", "PUSH service alice"},
      {"service grant, bare room id", kService, "PUSH-alice-team", "PUSH service alice"},
      {"service grant without sender", nullptr, "PUSH-bob-team@conference.sip", "PUSH service bob"},
      {"service grant from a resource of the service", "pushtt@ptt/server", "PUSH-bob-team@conference.sip",
       "PUSH service bob"},
      {"service grant for a room containing ours", kService, "PUSH-alice-myteam@conference.sip", kIgnored},
      {"an address containing the service's", "xpushtt@ptt", "PUSH-alice-team@conference.sip", kIgnored},
      {"room words from the service", kService, "JOIN-carol-a;carol-team", kIgnored},
      {"room grant", kBob, "PUSH-bob", "PUSH room bob"},
      {"room grant from the room's own address", "team@conference.sip", "PUSH-bob", "PUSH room bob"},
      {"join", kBob, "JOIN-carol-a;b;carol;", "JOIN room carol [a b carol]"},
      {"join, too few fields", kBob, "JOIN-carol", kIgnored},
      {"leave", kBob, "LEAVE-b-a;carol", "LEAVE room b [a carol]"},
      {"release", kBob, "RELEASE-bob", "RELEASE room bob"},
      {"discard", kBob, "DISCARD", "DISCARD room"},
      {"service words from the room", kBob, "CHAIRMAN-team", kIgnored},
      {"no command word", kBob, "can I talk?", kIgnored},
      {"empty body", kBob, "", kIgnored},
      {"room grant, too few fields", kBob, "PUSH", kIgnored},
      {"another room", "myteam@conference.sip/bob", "PUSH-bob", kIgnored},
      {"empty sender", "", "PUSH-bob", kIgnored},
      {"sender that is no address", "@conference.sip/bob", "PUSH-bob", kIgnored},
      // A field naming nobody is no member: an empty grant would leave the
      // floor held by nobody (or, before sign-in, by this user).
      {"room grant to nobody", kBob, "PUSH-", kIgnored},
      {"service grant to nobody", kService, "PUSH--team@conference.sip", kIgnored},
      {"nobody joins", kBob, "JOIN--a;b", kIgnored},
      {"nobody leaves", kBob, "LEAVE--a", kIgnored},
      {"nobody releases", kBob, "RELEASE-", kIgnored},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The stanza is a temporary that lives until the end of this statement, long enough because
    // describe() returns a string of its own.
    EXPECT_EQ(describe(ptt::readFloorMessage(*message(row.from, row.body), kRoom)), row.read);
  }
}

// Member and room ids share the body with the command word: an id holding a
// word, or being one, must not turn a join into a grant or a grant into
// chairmanship. A word found only inside a field still counts when no field
// is a word on its own.
TEST(PttFloorMessageTest, IdsHoldingACommandWordStayIds) {
  // The room is a column here because some rows need a room id that itself holds a command word,
  // such as PUSHERS.
  struct Row {
    const char* room;
    const char* from;
    const char* body;
    const char* read;
  };
  // A field that equals a command word wins over a word merely contained in another field.
  // "JOIN-PUSHPA-a;PUSHPA" splits into JOIN, PUSHPA and "a;PUSHPA": JOIN matches whole, so PUSHPA
  // stays the member's id. Where two fields are whole words, as in "LEAVE-PUSH-a", the first is
  // the command and the second the id.
  const std::vector<Row> rows = {
      {kRoom, kBob, "JOIN-PUSHPA-a;PUSHPA", "JOIN room PUSHPA [a PUSHPA]"},
      {kRoom, kBob, "LEAVE-PUSHPA-a", "LEAVE room PUSHPA [a]"},
      {kRoom, kBob, "RELEASE-PUSHPA", "RELEASE room PUSHPA"},
      {kRoom, kBob, "JOIN-carol-PUSHPA;carol", "JOIN room carol [PUSHPA carol]"},
      {kRoom, kBob, "LEAVE-JOINER-a", "LEAVE room JOINER [a]"},
      {kRoom, kBob, "RELEASE-JOINER", "RELEASE room JOINER"},
      {kRoom, kBob, "RELEASE-LEAVER", "RELEASE room LEAVER"},
      {kRoom, kBob, "PUSH-RELEASER", "PUSH room RELEASER"},
      {kRoom, kBob, "JOIN-DISCARDO-a;DISCARDO", "JOIN room DISCARDO [a DISCARDO]"},
      {kRoom, kBob, "LEAVE-PUSH-a", "LEAVE room PUSH [a]"},
      {kRoom, kBob, "JOIN-carol-PUSH", "JOIN room carol [PUSH]"},
      {kRoom, kBob, "RELEASE-DISCARD", "RELEASE room DISCARD"},
      {kRoom, kService, "PUSH-CHAIRMANDER-team@conference.sip", "PUSH service CHAIRMANDER"},
      {kRoom, kService, "PUSH-CHAIRMAN-team@conference.sip", "PUSH service CHAIRMAN"},
      {kRoom, kService, "PUSH-PARTICIPANTSX-team@conference.sip", "PUSH service PARTICIPANTSX"},
      {kRoom, kService, "PARTICIPANTS-[a;CHAIRMANDER]-team@conference.sip", "PARTICIPANTS service [a CHAIRMANDER]"},
      {kRoom, kService, "PARTICIPANTS-[a;b]-team@conference.sip-CHAIRMANDER",
       "PARTICIPANTS service [a b] chair CHAIRMANDER"},
      {kRoom, kService, "PARTICIPANTS-[PUSHPA]-team@conference.sip", "PARTICIPANTS service [PUSHPA]"},
      {"CHAIRMANS", kService, "PUSH-alice-CHAIRMANS@conference.sip", "PUSH service alice"},
      {"PARTICIPANTSROOM", kService, "PUSH-alice-PARTICIPANTSROOM", "PUSH service alice"},
      {"PUSHERS", kService, "CHAIRMAN-PUSHERS@conference.sip", "CHAIRMAN service"},
      // No field is a word alone: the word found inside the body decides.
      {kRoom, kService, "PUSHCHAIRMAN-team@conference.sip", "CHAIRMAN service"},
      {kRoom, kBob, "ptt:PUSH-bob", "PUSH room bob"},
      {kRoom, kBob, "JOINED-carol-a;carol", "JOIN room carol [a carol]"},
  };
  for (const auto& row : rows) {
    // These rows have no name, so the room and body identify a failing one.
    SCOPED_TRACE(std::string(row.room) + " " + row.body);
    EXPECT_EQ(describe(ptt::readFloorMessage(*message(row.from, row.body), row.room)), row.read);
  }
}

// Each body here has the shape of a grant, so the delay mark or the empty room id is what gets it
// refused.
TEST(PttFloorMessageTest, LateCopiesAndMessagesWithoutARoomAreIgnored) {
  EXPECT_EQ(describe(ptt::readFloorMessage(*message(kBob, "PUSH-alice", /*delayed=*/true), kRoom)), kIgnored);
  EXPECT_EQ(describe(ptt::readFloorMessage(*message(kService, "PUSH-alice-team"), "")), kIgnored);
  // The last field is empty and so equal to the empty room id. Comparing the two would accept this
  // grant, so a missing room has to be refused before any match.
  EXPECT_EQ(describe(ptt::readFloorMessage(*message(nullptr, "PUSH-alice-"), "")), kIgnored);
}

}  // namespace
