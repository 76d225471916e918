// The terminal's lines about what reached the client: a received message
// reads as who sent it (by the directory's name, however the address came)
// and what it is, not as its XML; control traffic is no line; every call's
// end carries its code, its reason and who ended it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/sip/NgnSipTypes.h"
#include "iPad/CallEnding.h"
#include "iPad/MessageLine.h"
#include "messaging/NgnSMS.h"

namespace {

MessageNames directory() {
  MessageNames names;
  names.person = [](const std::string& id) {
    static const std::map<std::string, std::string> known{{"0101", "Alice Archer"}, {"0102", "Bob Baker"}};
    auto it = known.find(id);
    return it == known.end() ? std::string() : it->second;
  };
  names.room = [](const std::string& room) { return room.rfind("group_0101", 0) == 0 ? "Planning" : ""; };
  return names;
}

TEST(TerminalLines, AMessageSaysWhoAndWhatNotItsXml) {
  const std::string board =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><conference value=\"127.0.0.1,5555,g1,pw,\" id=\"m1\" />";
  const struct {
    const char* name;
    ReceivedMessage message;
    std::optional<std::string> line;
  } cases[] = {
      {"text over SIP", {"0101", "sip:0101@127.0.0.1", "Hello Bob", "text/plain"}, "Alice Archer (0101): Hello Bob"},
      {"text over XMPP", {"0101", "0101@sip/desk", "Hello Bob", "text/plain"}, "Alice Archer (0101): Hello Bob"},
      {"a picture", {"0101", "sip:0101@127.0.0.1", NgnSMS::imageSMS("http://127.0.0.1/m/a.jpg")->fullString(), ""},
       "Alice Archer (0101): (a picture)"},
      {"a captioned picture",
       {"0101", "0101", NgnSMS::imageSMS("http://127.0.0.1/m/a.jpg", "At the lake")->fullString(), ""},
       "Alice Archer (0101): (a picture) At the lake"},
      {"a contact card", {"0102", "0102@sip", NgnSMS::VCardSMS("http://127.0.0.1/m/bob.vcf")->fullString(), ""},
       "Bob Baker (0102): (a contact card)"},
      {"a location", {"0102", "0102", NgnSMS::locationSMS(48.1, 11.5, "http://maps/x.png")->fullString(), ""},
       "Bob Baker (0102): (a location)"},
      {"a whiteboard invitation", {"0101", "sip:0101@127.0.0.1", board, ""},
       "Alice Archer (0101): (a whiteboard invitation)"},
      {"a page of a presentation", {"0101", "0101", NgnSMS::presentaionSMS("GP", "3", "m1")->fullString(), ""},
       "Alice Archer (0101): (the presentation turned to page 3)"},
      {"in a room", {"group_0101_1@conference.sip", "group_0101_1@conference.sip/0102", "Agenda first", ""},
       "Bob Baker (0102) in Planning: Agenda first"},
      {"the room's own line", {"group_0101_1@conference.sip", "System", "You created this group", "text/plain"},
       "the room Planning: You created this group"},
      {"someone the directory does not know", {"0177", "sip:0177@127.0.0.1", "Hi", ""}, "0177: Hi"},
      {"a command between clients", {"0101", "0101", NgnSMS::commandSMS("wb", "close", "m1")->fullString(), ""},
       std::nullopt},
      {"a push-to-talk floor message", {"0101", "0101", "<ptt cmd=\"request\"/>", "application/ptt"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageLine(c.message, directory()), c.line);
  }
}

// The room server's word of who is in a meeting ("PT") is no message from
// it: it reads as the meeting's roster, by the directory's names.
TEST(TerminalLines, TheRoomServersRosterIsAMeetingLineNotAMessage) {
  const auto roster = [](const std::string& ids) {
    return ReceivedMessage{"800", "sip:800@127.0.0.1", NgnSMS::presentaionSMS("PT", ids, "42")->fullString(),
                           "application/presentation+xml"};
  };
  const struct {
    std::string ids;
    std::string line;
  } cases[] = {
      {"0101,0102", "meeting 42: in the room Alice Archer (0101), Bob Baker (0102)"},
      {"0177", "meeting 42: in the room 0177"},
      {"", "meeting 42: nobody in the room"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids);
    EXPECT_EQ(messageLine(roster(c.ids), directory()), std::nullopt) << "not a message from 800";
    auto line = meetingRosterLine(roster(c.ids), directory());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->meeting, "42");
    EXPECT_EQ(line->line, c.line);
  }
  // A member's page turn is still a message of theirs.
  ReceivedMessage page{"0101", "0101", NgnSMS::presentaionSMS("GP", "3", "42")->fullString(), ""};
  EXPECT_FALSE(meetingRosterLine(page, directory()));
  EXPECT_EQ(messageLine(page, directory()), "Alice Archer (0101): (the presentation turned to page 3)");
}

TEST(TerminalLines, AMessageCannotWriteToTheTerminal) {
  std::string hostile = "\x1b]0;owned\x07 line\r\nnext " + std::string(500, 'x');
  auto line = messageLine({"0101", "0101", hostile, "text/plain"}, directory());
  ASSERT_TRUE(line.has_value());
  for (char c : *line) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << *line;
  EXPECT_LT(line->size(), 260u);
  EXPECT_EQ(line->substr(line->size() - 3), "...");
}

TEST(TerminalLines, EveryCallEndSaysItsCodeReasonAndSide) {
  struct Event {
    int type, code;
    const char* phrase;
    const char* request;
  };
  const Event incoming{INVITE_EVENT_INCOMING, 0, "", ""}, calling{INVITE_EVENT_INPROGRESS, 0, "", ""},
      connected{INVITE_EVENT_CONNECTED, 0, "", ""}, hangingUp{INVITE_EVENT_TERMINATING, 0, "", ""};
  const struct {
    const char* name;
    std::vector<Event> events;
    Event end;
    const char* words;
  } cases[] = {
      {"declined here", {incoming}, {INVITE_EVENT_TERMINATED, 603, "Decline", ""}, "603 Decline, declined here"},
      {"busy here", {incoming}, {INVITE_EVENT_TERMINATED, 486, "Busy Here", ""}, "486 Busy Here, refused here"},
      {"not answered here", {incoming}, {INVITE_EVENT_TERMINATED, 480, "Temporarily Unavailable", ""},
       "480 Temporarily Unavailable, missed: not answered here"},
      {"the caller went away", {incoming}, {INVITE_EVENT_TERMINATED, 408, "The other side stopped answering", ""},
       "408 The other side stopped answering, missed: the caller is gone"},
      {"declined there", {calling}, {INVITE_EVENT_TERMINATED, 603, "Decline", ""},
       "603 Decline, declined by the other side"},
      {"busy there", {calling}, {INVITE_EVENT_TERMINATED, 486, "Busy Here", ""},
       "486 Busy Here, busy on the other side"},
      {"hung up here", {calling, connected, hangingUp}, {INVITE_EVENT_TERMINATED, 200, "Call Terminated", ""},
       "200 Call Terminated, hung up here"},
      {"cancelled here", {calling, hangingUp}, {INVITE_EVENT_TERMINATED, 487, "Request Terminated", ""},
       "487 Request Terminated, cancelled here"},
      {"hung up there", {incoming, connected}, {INVITE_EVENT_TERMINATED, 903, "Call Terminated", "BYE"},
       "BYE Call Terminated, hung up by the other side"},
      {"cancelled there", {incoming}, {INVITE_EVENT_TERMINATED, 903, "Call Cancelled", "CANCEL"},
       "CANCEL Call Cancelled, cancelled by the other side"},
      {"a re-INVITE timed out", {calling, connected}, {INVITE_EVENT_TERMINATED, 408, "Request Timeout", ""},
       "408 Request Timeout, lost: no answer from the other side"},
      {"the other side had ended it", {calling, connected},
       {INVITE_EVENT_TERMINATED, 481, "The other side no longer knows the call", ""},
       "481 The other side no longer knows the call, lost: the other side no longer had the call"},
      {"dropped there for no answer from here", {incoming, connected},
       {INVITE_EVENT_TERMINATED, 903, "\"No answer from your side\"", "BYE"},
       "BYE \"No answer from your side\", dropped by the other side: no answer from here"},
      {"not answered", {calling}, {INVITE_EVENT_TERMINATED, 408, "Request Timeout", ""},
       "408 Request Timeout, not answered"},
      {"hung up here as the stack stopped", {calling, connected, hangingUp},
       {INVITE_EVENT_TERMINATED, 0, "the other side could not be told", ""},
       "the other side could not be told, hung up here"},
      {"the stack stopped under the call", {incoming, connected},
       {INVITE_EVENT_TERMINATED, 0, "the other side could not be told", ""},
       "the other side could not be told, lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallEndings endings;
    for (const Event& e : c.events) EXPECT_EQ(endings.follow(7, e.type, e.code, e.phrase, e.request), std::nullopt);
    EXPECT_EQ(endings.follow(7, c.end.type, c.end.code, c.end.phrase, c.end.request), std::optional<std::string>(c.words));
  }
}

}  // namespace
