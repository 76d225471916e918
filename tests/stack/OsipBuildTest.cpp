// A received plain text is built into libosip2's message from the walk's
// cuts; any other takes osip_message_parse(). Either way the message must
// be the one libosip2's parse makes of the text.
#include <gtest/gtest.h>

#include <string>

#include "stack/sip/Message.h"
#include "tests/stack/GuardedPages.h"
#include "tests/stack/OsipBuildCompare.h"

namespace stack {
namespace {

// Ends after the CSeq line without the empty line that closes the headers: a case appends its own
// headers, then "\r\n", then any body. ParsedMessagesHaveWhatLibosipMisreadsMadePlain also cuts
// this text at "To:" and "Call-ID:", so those names must stay, in this order.
const std::string kRequestStart =
    "MESSAGE sip:0456@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1234;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:0123@example.com>;tag=49583\r\n"
    "To: <sip:0456@example.com>\r\n"
    "Call-ID: asd88asd77a@10.0.0.2\r\n"
    "CSeq: 1 MESSAGE\r\n";
// Has no status line, since the cases put different ones before it. Like kRequestStart it leaves
// the headers open.
const std::string kResponseStart =
    "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKnashds8;rport=5060;received=192.0.2.4\r\n"
    "From: \"Alice\" <sip:0123@example.com>;tag=1928301774\r\n"
    "To: <sip:0456@example.com>;tag=a6c85cf\r\n"
    "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
    "CSeq: 1 INVITE\r\n";

// Gives each header a name of its own, so none is a repeat of another: a count of 2 makes "X-H0:
// 0\r\nX-H1: 1\r\n", and 0 makes an empty string.
std::string manyHeaders(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "X-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  return out;
}

// The text as libosip2's parse (with what it misreads made plain) reads it.
std::string serialisedByOsip(std::string_view text) {
  build_compare::OsipMessage parsed;
  // No serialised message reads "(refused)", so a text that parseOsipMessage() refuses but
  // Message::parse() takes shows up as a difference in the caller's comparison.
  if (!parseOsipMessage(parsed.m, text)) return "(refused)";
  // The result code is dropped: if serialising yields no text, serialised() returns an empty
  // string, and the comparison fails on that.
  int result = 0;
  return build_compare::serialised(parsed.m, &result);
}

// Every shape is tried three ways: compared where the string holds it, compared again at the end
// of a readable page, and parsed through Message::parse(). The table says which path a shape must
// take, so a text that quietly moves from the direct build to libosip2's parse fails even though
// the resulting message would be the same.
TEST(OsipBuildTest, BuiltAndParsedMessagesAreTheSame) {
  struct Case {
    const char* shape;
    std::string text;
    bool direct;  // taken by the direct build
    // Defaults to true because a shape the direct build leaves alone is normally still taken by
    // libosip2's parse; only the NUL in a header value sets it to false.
    bool parsed = true;  // taken by libosip2
  } cases[] = {
      {"text body", kRequestStart + "Content-Type: text/plain\r\nContent-Length: 18\r\n\r\nWatson, come here.", true},
      {"no body, no Content-Length", kRequestStart + "\r\n", true},
      {"Content-Length 0", kRequestStart + "Content-Length: 0\r\n\r\n", true},
      {"bytes after the measured body", kRequestStart + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nXYZ",
       true},
      {"a body of one byte", kRequestStart + "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\nX", true},
      {"SDP body", kRequestStart + "Content-Type: application/sdp\r\nContent-Length: 10\r\n\r\nv=0\r\ns=-\r\n", true},
      {"NUL inside the body",
       kRequestStart + "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n\r\nA" + std::string(1, '\0') +
           "B",
       true},
      {"body starting with NUL",
       kRequestStart + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n" + std::string(1, '\0') + "X", true},
      {"response", "SIP/2.0 200 OK\r\n" + kResponseStart + "Content-Length: 0\r\n\r\n", true},
      {"response, reason of words", "SIP/2.0 486 Busy Here\r\n" + kResponseStart + "\r\n", true},
      {"response, empty reason", "SIP/2.0 200 \r\n" + kResponseStart + "\r\n", true},
      {"empty value", kRequestStart + "Subject:\r\n\r\n", true},
      {"value of white space", kRequestStart + "Subject:   \t \r\n\r\n", true},
      {"white space around a value", kRequestStart + "X-Web:    a b  \t\r\n\r\n", true},
      {"lists split on commas",
       kRequestStart + "Allow: INVITE, ACK,BYE\r\nRoute: <sip:a@b;lr>, <sip:c@d;lr>\r\nSupported: a,b\r\n\r\n", true},
      {"commas in quotes and where libosip2 does not split",
       kRequestStart + "X-Q: \"a, b\", c\r\nUser-Agent: x, y\r\nSubject: a, b\r\n\r\n", true},
      {"compact and odd-case names", "MESSAGE sip:0456@example.com SIP/2.0\r\nv: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                                     "MAX-FORWARDS: 70\r\nf: <sip:a@b>;tag=1\r\nt: <sip:c@d>\r\ni: x@y\r\n"
                                     "cseq: 1 MESSAGE\r\nc: text/plain\r\nl: 2\r\n\r\nhi",
       true},
      {"authorization", kRequestStart +
                            "Authorization: Digest username=\"0123\",realm=\"example.com\",nonce=\"abc\","
                            "uri=\"sip:example.com\",response=\"0123\",algorithm=MD5\r\n\r\n",
       true},
      {"a Date header", kRequestStart + "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n\r\n", true},
      {"an addr-spec of another scheme, white space before its parameters",
       kRequestStart.substr(0, kRequestStart.find("To:")) + "To: tel:+1234 ;tag=5\r\n" +
           kRequestStart.substr(kRequestStart.find("Call-ID:")) + "\r\n",
       true},
      {"as many headers as the walk keeps", kRequestStart + manyHeaders(LineMap::kMaxHeaders - 7) + "\r\n", true},
      // Shapes libosip2 reads otherwise: its own parse.
      {"more headers than the walk keeps", kRequestStart + manyHeaders(LineMap::kMaxHeaders) + "\r\n", false},
      {"folded line", kRequestStart + "Subject: a\r\n  b\r\n\r\n", false},
      {"line ends of LF alone",
       "MESSAGE sip:0456@example.com SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@b>;tag=1\n"
       "To: <sip:c@d>\nCall-ID: x@y\nCSeq: 1 MESSAGE\n\n",
       false},
      {"empty line of LF alone", kRequestStart + "\n", false},
      {"CR LF before the start line", "\r\n" + kRequestStart + "\r\n", false},
      {"multipart body",
       kRequestStart + "Content-Type: multipart/mixed;boundary=zz\r\nContent-Length: 34\r\n\r\n"
                       "--zz\r\nContent-Type: text/plain\r\n\r\nhi\r\n--zz--\r\n",
       false},
      {"body without Content-Length", kRequestStart + "Content-Type: text/plain\r\n\r\nXY", false},
      {"body without Content-Type", kRequestStart + "Content-Length: 2\r\n\r\nXY", false},
      {"bytes after Content-Length 0", kRequestStart + "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\nXYZ",
       false},
      {"NUL in a header value", kRequestStart + "X-Web: a" + std::string(1, '\0') + "b\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const BuildComparison result = compareBuilds(c.text);
    EXPECT_EQ(result.parsed, c.parsed);
    // Checked apart from the difference, because compareBuilds() leaves that empty when nothing
    // was built: an empty difference says the messages agree only where built is true.
    EXPECT_EQ(result.built, c.direct);
    EXPECT_EQ(result.difference, "");
    // Ending at an unreadable page, the text is walked in a copy: the places
    // noted there must be the text's own.
    static GuardedPages pages;
    // With a gap of 0 the last byte of the text is the last readable one: a text of 300 bytes
    // starts at offset 16084 of the 16384, and reading one byte more faults. The pages are mapped
    // once and each call to place() overwrites the text before it, which is fine here because the
    // comparison result keeps no view into them.
    const BuildComparison atPageEnd = compareBuilds(pages.place(c.text, 0));
    EXPECT_EQ(atPageEnd.built, c.direct);
    EXPECT_EQ(atPageEnd.difference, "");
    // Whichever way it went, the received message is libosip2's.
    ParseError error;
    // The size is passed explicitly because some of the texts hold a NUL, where a length found by
    // strlen() would cut them short.
    std::unique_ptr<Message> message = Message::parse(c.text.data(), c.text.size(), &error);
    if (!c.parsed) {
      EXPECT_EQ(message, nullptr);
      continue;
    }
    // Fatal, so that the next line never dereferences null; it also ends the whole test, leaving
    // the later shapes untried.
    ASSERT_NE(message, nullptr) << error.reason;
    // The expected text is made by parsing the same bytes afresh, so the table needs no serialised
    // form written out, whichever path Message::parse() took.
    EXPECT_EQ(message->toString(), serialisedByOsip(c.text));
  }
}

// A value a setter refuses after the direct build has begun: the message is
// dropped and parsed afresh, so the refusal and its reason are libosip2's.
TEST(OsipBuildTest, RefusedValueIsRefusedAsLibosipDoes) {
  struct Case {
    const char* shape;
    std::string text;
  } cases[] = {
      {"bad Via", "MESSAGE sip:0456@example.com SIP/2.0\r\nVia: nonsense\r\nFrom: <sip:a@b>;tag=1\r\n"
                  "To: <sip:c@d>\r\nCall-ID: x@y\r\nCSeq: 1 MESSAGE\r\n\r\n"},
      {"bad Content-Type", kRequestStart + "Content-Type: /\r\nContent-Length: 2\r\n\r\nXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const BuildComparison result = compareBuilds(c.text);
    // False covers both ways of not being built: the text failing the message rules, or
    // buildOsipMessage() giving up on a value part of the way through.
    EXPECT_FALSE(result.built);
    EXPECT_EQ(result.difference, "");
    ParseError error;
    // The table does not state libosip2's verdict; it takes it from the comparison.
    // Message::parse() must accept or refuse exactly as parseOsipMessage() did on the same text.
    EXPECT_EQ(Message::parse(c.text.data(), c.text.size(), &error) != nullptr, result.parsed);
  }
}

// What libosip2's parse misreads is made plain before or after it: a NUL
// escaped in a quoted string, white space ending an addr-spec's URI of
// another scheme; a multipart body whose part has two Content-Types (on
// which libosip2 loses memory) is refused, however its parts are found.
TEST(OsipBuildTest, ParsedMessagesHaveWhatLibosipMisreadsMadePlain) {
  // The text up to and including the From line. A case adds its own To line and then afterTo, so
  // the message has a single To header and the other headers stay as they were.
  const std::string withTo = kRequestStart.substr(0, kRequestStart.find("To:"));
  const std::string afterTo = kRequestStart.substr(kRequestStart.find("Call-ID:"));
  // Measures the body itself, so a case can change its parts without counting bytes: the body with
  // two Content-Types in one part comes to 58 and is announced as such. The type is passed in
  // whole, since its letter case and the quoting of its boundary are part of what is tested.
  auto multipart = [](const std::string& type, const std::string& body) {
    return kRequestStart + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
  };
  // The expected To values can be plain C strings because an escaped NUL comes out as EF BF BD,
  // the UTF-8 form of U+FFFD, with its backslash gone. The first of them is split after \xbd, as
  // the "b" that follows would otherwise be read as another hex digit of the escape. The multipart
  // cases keep the To of kRequestStart, so for them the value only shows that the message was
  // accepted.
  struct Case {
    const char* shape;
    std::string text;
    const char* to;  // null: refused
  } cases[] = {
      {"a NUL escaped in a display name",
       withTo + "To: \"a\\" + std::string(1, '\0') + "b\" <sip:c@d>\r\n" + afterTo + "\r\n",
       "\"a\xef\xbf\xbd"
       "b\" <sip:c@d>"},
      {"a NUL escaped in a quoted parameter",
       withTo + "To: <sip:c@d>;x=\"\\" + std::string(1, '\0') + "\"\r\n" + afterTo + "\r\n",
       "<sip:c@d>;x=\"\xef\xbf\xbd\""},
      {"a NUL not escaped", withTo + "To: \"a" + std::string(1, '\0') + "b\" <sip:c@d>\r\n" + afterTo + "\r\n",
       nullptr},
      {"a tel addr-spec before its parameters", withTo + "To: tel:+1234 ;tag=5\r\n" + afterTo + "\r\n",
       "<tel:+1234>;tag=5"},
      {"a folded sip addr-spec", withTo + "To: sip:c@d\r\n ;tag=5\r\n" + afterTo + "\r\n", "<sip:c@d>;tag=5"},
      {"a multipart body",
       multipart("multipart/mixed;boundary=zz",
                 "--zz\r\nContent-Type: text/plain\r\n\r\nHi\r\n--zz\r\nContent-Type: a/b\r\n\r\nx\r\n--zz--\r\n"),
       "<sip:0456@example.com>"},
      {"a part with two Content-Types",
       multipart("multipart/mixed;boundary=zz",
                 "--zz\r\nContent-Type: a/b\r\nContent-Type: c/d\r\n\r\nHi\r\n--zz--\r\n"),
       nullptr},
      {"the second part, in other cases, a quoted boundary",
       multipart("MULTIPART/mixed; BOUNDARY=\"zz\"",
                 "preamble\r\n--zz\r\nContent-Type: a/b\r\n\r\nHi\r\n--zz\r\ncontent-type: a/b\r\nc: "
                 "c/d\r\n\r\nx\r\n--zz--\r\n"),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    ParseError error;
    std::unique_ptr<Message> message = Message::parse(c.text.data(), c.text.size(), &error);
    // Compares acceptance in both directions, so a text that should be refused but parses fails
    // too, and it stops the test before a null message or a null expectation could be used below.
    ASSERT_EQ(message != nullptr, c.to != nullptr) << error.reason;
    if (message) {
      // A missing header turns into "(none)" and fails as an ordinary mismatch that prints both
      // values.
      EXPECT_EQ(message->headerValue("To").value_or("(none)"), c.to);
    }
  }
}

}  // namespace
}  // namespace stack
