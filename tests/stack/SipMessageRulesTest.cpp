// The raw-text rules a received message meets before libosip2 reads it:
// character classes, header names, the start line, values, and where the
// lines of a plain text lie.
#include "stack/sip/SipMessageRules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "tests/stack/GuardedPages.h"

namespace stack {
namespace {

// Unreserved and reserved characters, and the brackets of an IPv6 reference.
bool referenceUriChar(unsigned char c) {
  if (c < 0x80 && std::isalnum(c) != 0) return true;
  return c != 0 && std::strchr("-_.!~*'();/?:@&=+$,[]", c) != nullptr;
}

// Every byte, alone among plain characters ('z': no hex digit, so a '%' is
// never an escape), at the start, middle and end of URIs of several lengths.
TEST(SipMessageRulesTest, UriCharactersAreTheSameAtEveryPlace) {
  for (size_t length : {1, 5, 15, 16, 17, 31, 32, 33, 40}) {
    for (int byte = 0; byte < 256; ++byte) {
      for (size_t at : {size_t{0}, length / 2, length - 1}) {
        std::string uri(length, 'z');
        uri[at] = static_cast<char>(byte);
        EXPECT_EQ(hasOnlyUriChars(uri), referenceUriChar(static_cast<unsigned char>(byte)))
            << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

TEST(SipMessageRulesTest, EscapesNeedTwoHexDigits) {
  struct Case {
    std::string uri;
    bool ok;
  } cases[] = {
      {"%41", true},
      {"%4", false},
      {"%", false},
      {"%00", true},  // any octet may be escaped (RFC 4475 3.1.1.4)
      {"%G1", false},
      {"%1g", false},
      {std::string(14, 'a') + "%41" + std::string(14, 'b'), true},
      {std::string(15, 'a') + "%7e", true},                              // the escape ends the URI
      {std::string(15, 'a') + "%7", false},                              // cut short at the end
      {std::string(16, 'a') + "%00" + std::string(20, 'c'), true},       // a NUL in the second block
      {std::string(16, 'a') + "%0" + std::string(20, 'z'), false},       // cut short in the second block
      {std::string(13, 'a') + "%41%42%43" + std::string(3, 'd'), true},  // escapes in a row
      {std::string(30, 'a') + "%4" + "\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasOnlyUriChars(c.uri), c.ok) << c.uri;
}

const char kStart[] = "OPTIONS sip:a@b SIP/2.0\r\n";
const char kHeaders[] =
    "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
    "From: <sip:a@b>;tag=1\r\n"
    "To: <sip:a@b>\r\n"
    "Call-ID: x\r\n"
    "CSeq: 1 OPTIONS\r\n";

GuardedPages& guardedPages() {
  static GuardedPages pages;
  return pages;
}

// The verdict on a text, "ok" or the refusal's status and reason: the same
// from both entry points of the rules, and wherever the text lies (a read
// past its end faults at a page's end, and takes line ends for the text's
// where they follow it).
std::string verdict(const std::string& text) {
  std::optional<ParseError> error = checkMessageText(text);
  const std::string full = error ? std::to_string(error->status) + " " + error->reason : "ok";
  auto received = [](std::string_view at) {
    ParseError why;
    return meetsMessageRules(at, &why) ? "ok" : std::to_string(why.status) + " " + why.reason;
  };
  const std::string got = received(text);
  if (got != full) return "received: " + got + ", checked: " + full;
  struct Place {
    const char* name;
    size_t gap;
  } places[] = {{"at a page's end", 0}, {"line ends after it", 64}};
  for (const Place& place : places) {
    const std::string there = received(guardedPages().place(text, place.gap));
    if (there != full) return std::string("received (") + place.name + "): " + there + ", checked: " + full;
  }
  return full;
}

// Names in any letter case and compact forms are the header they name;
// anything else that is a token is some other header, and a name with
// another character in it breaks the line.
TEST(SipMessageRulesTest, HeaderNamesAreMatchedInAnyCaseAndNoOtherWay) {
  struct Case {
    std::string line;
    const char* verdict;
  } cases[] = {
      {"cOnTaCt: <sip:a b@c>", "400 Unescaped character in Contact URI"},
      {"m: <sip:a b@c>", "400 Unescaped character in Contact URI"},
      {"Contact : <sip:a b@c>", "400 Unescaped character in Contact URI"},
      {"Contact\t: <sip:a b@c>", "400 Unescaped character in Contact URI"},
      {"FROM: <sip:x@y>", "400 Duplicate From header"},
      {"f: <sip:x@y>", "400 Duplicate From header"},
      {"MAX-FORWARDS: 256", "400 Bad Max-Forwards"},
      {"Content-Le\rgth: 5", "400 Malformed header line"},  // a CR with its case bit set is a '-'
      {"Max\rForwards: 1", "400 Malformed header line"},
      {"Call\rid: 2", "400 Malformed header line"},
      {"Via\r\n : x", "400 Malformed header line"},
      {"Content_Length: 5", "ok"},
      {"Content-Lengths: 5", "ok"},
      {"Content-Lengt: 5", "ok"},
      {"Subscription-State: active", "ok"},
      {"P-Preferred-Identity: <sip:a b@c>", "ok"},
      {"X-A-Very-Long-Header-Name-Beyond-Two-Blocks: 1", "ok"},
      {"X-A-Very-Long-Header-Name-Beyond-Two-Blocks(: 1", "400 Malformed header line"},
      {"Proxy-Authorization: Digest username=\"a\"", "ok"},
      {": no name", "400 Malformed header line"},
      {"Na(me: 1", "400 Malformed header line"},
      {"Expi\x80res: 1", "400 Malformed header line"},
      {"expires: 4294967296", "400 Bad Expires"},
      {"Date: Sat, 13 Nov 2010 23:29:00 GMT", "ok"},
      {"DATE: Sat, 13 Nov 2010 23:29:00 UTC", "400 Bad Date"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(std::string(kStart) + kHeaders + c.line + "\r\n\r\n"), c.verdict) << c.line;
    // The same line last in the text, without its line end: the bytes read
    // beyond the text are not the text's.
    EXPECT_EQ(verdict(std::string(kStart) + kHeaders + c.line), c.verdict) << c.line << " (at the end)";
  }
}

// libosip2 ends a line at a CR that no LF follows, so the text after one
// would be a header line these rules never saw (a second CSeq, a
// Content-Length): such a line is refused; a CR before the LF of a folded
// line is an ordinary line end.
TEST(SipMessageRulesTest, ACrWithoutLineFeedHidesNoHeaderLine) {
  struct Case {
    std::string text;
    const char* verdict;
  } cases[] = {
      {std::string(kStart) + kHeaders + "Subject: a\rCSeq: 7 OPTIONS\r\n\r\n", "400 Malformed header line"},
      {std::string(kStart) + kHeaders + "Subject: a\rContent-Length: 99\r\n\r\n", "400 Malformed header line"},
      {std::string(kStart) + kHeaders + "Subject: a\rMax-Forwards: 700\r\n\r\n", "400 Malformed header line"},
      {std::string(kStart) + kHeaders + "Subject: a\r\r\nMax-Forwards: 70\r\n\r\n", "400 Malformed header line"},
      {std::string(kStart) + kHeaders + "Subject: a\r\n b\r\n\tc\r\n\r\n", "ok"},
      {std::string(kStart) + kHeaders + "Subject: a\n b\r\n\r\n", "ok"},
      {"SIP/2.0 200 OK\rCSeq: 9 OPTIONS\r\n" + std::string(kHeaders) + "\r\n", "400 Bad start line"},
      {"SIP/2.0 200 OK\r\n" + std::string(kHeaders) + "\r\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text), c.verdict) << c.text;
}

// A lone CR is found wherever it lies in its line, early or late in a long
// one.
TEST(SipMessageRulesTest, ALoneCrIsFoundAtEveryPlaceInItsLine) {
  struct Case {
    const char* after;  // what follows "Subject: " and the padding
    const char* verdict;
  } cases[] = {
      {"\rCSeq: 7 OPTIONS\r\n\r\n", "400 Malformed header line"},
      {"\r\r\n\r\n", "400 Malformed header line"},
      {"\r\n\r\n", "ok"},
      {"\n\r\n", "ok"},
  };
  for (size_t pad = 0; pad < 80; ++pad) {
    for (const Case& c : cases) {
      const std::string text = std::string(kStart) + kHeaders + "Subject: " + std::string(pad, 'x') + c.after;
      EXPECT_EQ(verdict(text), c.verdict) << pad << " " << c.after;
    }
  }
}

// A padded header moves every later line to another place in the text; each
// line must still be read as itself.
TEST(SipMessageRulesTest, LinesAreFoundWhereverTheyLie) {
  for (size_t pad = 0; pad < 140; ++pad) {
    for (const char* leading : {"", "\r\n", "\n\n\n"}) {
      const std::string head = std::string(leading) + kStart + "Subject: " + std::string(pad, 'x') + "\r\n" + kHeaders;
      EXPECT_EQ(verdict(head + "Max-Forwards: 70\r\nContent-Length: 2\r\n\r\nab"), "ok") << pad;
      EXPECT_EQ(verdict(head + "Max-Forwards: 700\r\n\r\n"), "400 Bad Max-Forwards") << pad;
      EXPECT_EQ(verdict(head + "Subject: a\r\n b\r\n\tc\r\nCSeq: 2 OPTIONS\r\n\r\n"), "400 Duplicate CSeq header")
          << pad;
      EXPECT_EQ(verdict(head + "Content-Length: 3\r\n\r\nab"), "400 Content-Length beyond the message") << pad;
      EXPECT_EQ(verdict(head + "Content-Length: 3\nl: 3\n\nabc"), "ok") << pad;
      // A line without a colon before one with a known name, and a CR
      // before the line's CR LF (libosip2 reads an empty line there, so
      // the "l" after it would be body to it).
      EXPECT_EQ(verdict(head + "Junk\r\nMax-Forwards: 70\r\n\r\n"), "400 Malformed header line") << pad;
      EXPECT_EQ(verdict(head + "Max-Forwards: 70\r\r\nl: 1\r\n\r\nab"), "400 Malformed header line") << pad;
      EXPECT_EQ(verdict(head + "Max-Forwards: 7 0\r\n\r\n"), "400 Bad Max-Forwards") << pad;
    }
  }
}

// Addresses in their forms: a name-addr with or without a display name, an
// addr-spec, escapes, quotes and brackets that do not close. Each value is
// tried as the To header in the middle of a message and as its last line:
// the verdict must not depend on what follows it.
TEST(SipMessageRulesTest, AddressForms) {
  struct Case {
    const char* value;
    const char* verdict;
  } cases[] = {
      {"<sip:b@c>", "ok"},
      {"<sip:b@c>;tag=2", "ok"},
      {"Bob <sip:b@c>", "ok"},
      {"\"Bob\" <sip:b@c>;tag=2", "ok"},
      {"\"Bob\"<sip:b@c>", "ok"},
      {"\"Bo<b>\" <sip:b@c>", "ok"},
      {"\"Bo\\\"b\" <sip:b@c>", "ok"},
      {"\"Bob\" \"x\" <sip:b@c>", "ok"},
      {"x\"Bob\" <sip:b@c>", "ok"},
      {"\"A display name longer than the window\" <sip:b@c>", "ok"},
      {"sip:b@c;tag=2", "ok"},
      {"<sip:%41@c>", "ok"},
      {"\"Bob <sip:b@c>", "400 Malformed To header"},
      {"\"Bob\" <>", "400 Malformed To header"},
      {"\"Bob\" <sip:b@c", "400 Malformed To header"},
      {"<sip:b@c", "400 Malformed To header"},
      {"Bob <sip:b c@d>", "400 Unescaped character in To URI"},
      {"\"Bob\" <sip:b\"c@d>", "400 Unescaped character in To URI"},
      {"<sip:%4@c>", "400 Unescaped character in To URI"},
      {"<sip:b@c\x7f>", "400 Unescaped character in To URI"},
      // A ':' in an unquoted name: libosip2 takes the whole value, '<' and
      // all, for the URI.
      {"ip:<[>", "400 Malformed To header"},
      {"Bob:x <sip:b@c>", "400 Malformed To header"},
      {"sip:b@c;x=<y>", "400 Malformed To header"},
      {"\"Bob:x\" <sip:b@c>", "ok"},
      // After a quoted name as well (once accepted where 32 bytes followed it).
      {"\"Bob\":<sip:b@c>", "400 Malformed To header"},
      {"\"Bob\" x:y <sip:b@c>;tag=2", "400 Malformed To header"},
      {"Bob <sip:b@c>;x=\"a:b\"", "ok"},
      // LWS before an addr-spec's parameters (RFC 4475 3.1.1.1).
      {"sip:b@c ;tag=2", "ok"},
      {"sip:b@c ;   tag    = 2", "ok"},
      {"tel:+1234 ;tag=2", "ok"},
      {"sip:b@c;tag=2 ", "ok"},
      // A '?' in an addr-spec: it must be in angle brackets (RFC 3261 20).
      {"sip:b@c?Route=%3Csip:d%3E", "400 Malformed To header"},
      {"sip:b?c@d;tag=2", "400 Malformed To header"},
      {"<sip:b?c@d>;tag=2", "ok"},
      {"sip:%00@c", "ok"},
  };
  const std::string head = std::string(kStart) + "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n";
  for (const Case& c : cases) {
    EXPECT_EQ(verdict(head + "To: " + c.value + "\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n\r\n"), c.verdict) << c.value;
    EXPECT_EQ(verdict(head + "Call-ID: x\r\nCSeq: 1 OPTIONS\r\nTo: " + c.value), c.verdict)
        << c.value << " (at the end)";
  }
}

// CSeq values, "number METHOD" and its other forms, in requests (whose
// method it must name) and responses (any method).
TEST(SipMessageRulesTest, CSeqValues) {
  struct Case {
    const char* startLine;
    const char* value;
    const char* verdict;
  } cases[] = {
      {"OPTIONS sip:a@b SIP/2.0", "1 OPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "1  OPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "1\tOPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "0009\r\n  OPTIONS", "ok"},  // a folded line (RFC 4475 3.1.1.1)
      {"OPTIONS sip:a@b SIP/2.0", "1\r\n\tOPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "0001 OPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "2147483647 OPTIONS", "ok"},
      {"OPTIONS sip:a@b SIP/2.0", "2147483648 OPTIONS", "400 Bad CSeq number"},
      {"OPTIONS sip:a@b SIP/2.0", "-1 OPTIONS", "400 Bad CSeq number"},
      {"OPTIONS sip:a@b SIP/2.0", "1 OPTION", "400 CSeq method does not match"},
      {"OPTIONS sip:a@b SIP/2.0", "1 OPTIONSX", "400 CSeq method does not match"},
      {"OPTIONS sip:a@b SIP/2.0", "1 options", "400 CSeq method does not match"},
      {"OPTIONS sip:a@b SIP/2.0", "1 OPT(ONS", "400 Bad CSeq method"},
      {"OPTIONS sip:a@b SIP/2.0", "1", "400 Bad CSeq method"},
      // Methods of capitals alone, up to sixteen bytes and beyond, each
      // against one that differs only in its first or last byte.
      {"OPTIONS sip:a@b SIP/2.0", "1 XPTIONS", "400 CSeq method does not match"},
      {"OPTIONS sip:a@b SIP/2.0", "1 OPTIONZ", "400 CSeq method does not match"},
      {"ABCDEFGHIJKLMNOP sip:a@b SIP/2.0", "1 ABCDEFGHIJKLMNOP", "ok"},
      {"ABCDEFGHIJKLMNOP sip:a@b SIP/2.0", "1 ABCDEFGHIJKLMNOQ", "400 CSeq method does not match"},
      {"ABCDEFGHIJKLMNOPQ sip:a@b SIP/2.0", "1 ABCDEFGHIJKLMNOPQ", "ok"},
      {"ABCDEFGHIJKLMNOPQ sip:a@b SIP/2.0", "1 ABCDEFGHIJKLMNOPR", "400 CSeq method does not match"},
      {"ABCDEFGHIJKLMNOPQ sip:a@b SIP/2.0", "1 BBCDEFGHIJKLMNOPQ", "400 CSeq method does not match"},
      {"A-VERY-LONG-EXTENSION-METHOD sip:a@b SIP/2.0", "1 A-VERY-LONG-EXTENSION-METHOD", "ok"},
      {"A-VERY-LONG-EXTENSION-METHOD sip:a@b SIP/2.0", "1 A-VERY-LONG-EXTENSION-METHOX",
       "400 CSeq method does not match"},
      {"SIP/2.0 200 OK", "1 INVITE", "ok"},
      {"SIP/2.0 200 OK", "1 any-Token.x", "ok"},
      {"SIP/2.0 200 OK", "1 INV(TE", "400 Bad CSeq method"},
      {"SIP/2.0 200 OK", "x INVITE", "400 Bad CSeq number"},
      {"SIP/2.0 200 OK", "1 ", "400 Bad CSeq method"},  // the space trimmed off, no method after it
      {"SIP/2.0 200 OK", "1\t", "400 Bad CSeq method"},
  };
  for (const Case& c : cases) {
    const std::string head =
        std::string(c.startLine) + "\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@b>\r\nTo: <sip:a@b>\r\n";
    EXPECT_EQ(verdict(head + "CSeq: " + c.value + "\r\nCall-ID: x\r\n\r\n"), c.verdict)
        << c.startLine << " / " << c.value;
    EXPECT_EQ(verdict(head + "Call-ID: x\r\nCSeq: " + c.value), c.verdict)
        << c.startLine << " / " << c.value << " (at the end)";
  }
}

// Short texts, and last lines without their line end, are read without
// going past the text.
TEST(SipMessageRulesTest, ShortTextsAndLastLinesEndWhereTheirLineFeedIs) {
  struct Case {
    std::string text;
    const char* verdict;
  } cases[] = {
      {"\r\n", "400 Bad start line"},
      {"SIP/2.0 200", "ok"},
      {"SIP/2.0 200\r", "400 Bad status code"},  // without its line feed the CR is the line's
      {"SIP/2.0 200\n", "ok"},
      // Without the space after the code libosip2 reads on to the next
      // CR LF for the reason, header lines and all.
      {"SIP/2.0 200\r\nl: 0\r\n", "400 Bad start line"},
      {"SIP/2.0 200\n\nX: y\r\nMax-Forwards: 900\r\n\r\n", "400 Bad start line"},
      {"sip/2.0 200\nl: 0\r\n", "400 Bad start line"},
      {"SIP/2.0 200 \r\nl: 1\r\n\r\nx", "ok"},
      {"SIP/2.0 200 \r\nl: 2\r\n\r\nx", "400 Content-Length beyond the message"},
      {"SIP/2.0 200 \r\nl: 0\r\n", "ok"},
      {"SIP/2.0 200 \r\nl: 1\r\n", "400 Content-Length beyond the message"},
      {"SIP/2.0 200 \r\nMax-Forwards: 70\r\n\r\n", "ok"},
      {"SIP/2.0 200 \r\nMax-Forwards: 700", "400 Bad Max-Forwards"},
      {"SIP/2.0 200 \r\nMax-Forwards: 70\r\n 0\r\n\r\n", "400 Bad Max-Forwards"},
      {"SIP/2.0 200 \r\nMax-Forwards: 7\r", "ok"},
      {"SIP/2.0 200 \r\nMax-Forwards: 7\n\n", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text), c.verdict) << c.text;
}

TEST(SipMessageRulesTest, StartLinesOfEveryForm) {
  struct Case {
    const char* line;
    const char* verdict;
  } cases[] = {
      {"SIP/2.0 200 OK", "ok"},
      {"SIP/2.0 200", "400 Bad start line"},  // header lines follow it (see above)
      {"SIP/2.0 200 ", "ok"},
      {"sip/2.0 200 OK", "ok"},
      {"SIP/2.0 099 OK", "400 Bad status code"},
      {"SIP/2.0 700 OK", "400 Bad status code"},
      {"SIP/2.0 2000 OK", "400 Bad status code"},
      {"SIP/2.0 20 OK", "400 Bad status code"},
      {"SIP/2.0  200 OK", "400 Bad status code"},
      {"SIP/2.1 200 OK", "505 Unsupported SIP version"},
      {"OPTIONS sip:a@b SIP/2.0", "ok"},
      {"OPTIONS sip:a@b sip/2.0", "ok"},
      {"OPTIONS  sip:a@b SIP/2.0", "400 Bad Request-URI"},
      {"OPTIONS sip:a@b  SIP/2.0", "400 Unescaped character in Request-URI"},
      {"OPTIONS SIP/2.0", "400 Bad request line"},
      {"OPTIONS sip:a%4 SIP/2.0", "400 Unescaped character in Request-URI"},
      {"OPTIONS 1ip:a SIP/2.0", "400 Bad Request-URI"},
      {"OPT(ONS sip:a@b SIP/2.0", "400 Bad method"},
      {"OPTIONS sip:a@b SIP/2.0 ", "400 Bad request line"},
      {"OPTIONS sip:a@b SIP/2.00", "505 Version Not Supported"},
      // Headers are not allowed in a Request-URI (RFC 3261 19.1.1); a
      // user part may hold a '?'.
      {"OPTIONS sip:a@b?Route=%3Csip:c%3E SIP/2.0", "400 Bad Request-URI"},
      {"OPTIONS sip:a@b;lr?x=y SIP/2.0", "400 Bad Request-URI"},
      {"OPTIONS SIPS:b?x SIP/2.0", "400 Bad Request-URI"},
      {"OPTIONS sip:a?b@c SIP/2.0", "ok"},
      {"OPTIONS sip:a?b@c?x SIP/2.0", "400 Bad Request-URI"},
      {"OPTIONS http://a/b?x=y SIP/2.0", "ok"},
      {"OPTIONS sip:a%00b@c SIP/2.0", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(std::string(c.line) + "\r\n" + kHeaders + "\r\n"), c.verdict) << c.line;
}

// Where the lines of an accepted text lie, as the direct build reads them:
// the same lines splitRawMessage() cuts. Empty when the text is refused or
// its lines are not mapped; "differ" when the two disagree.
std::string mappedLines(const std::string& text) {
  LineMap map;
  if (!meetsMessageRules(text, nullptr, &map) || !map.mapped) return "";
  const RawMessage raw = splitRawMessage(text);
  if (map.count != raw.headers.size() || !raw.badLines.empty() || map.bodyOffset != raw.bodyOffset ||
      std::string_view(text).substr(0, map.startLineStop) != raw.startLine) {
    return "differ";
  }
  std::string out = std::string(raw.startLine);
  for (size_t i = 0; i < map.count && i < LineMap::kMaxHeaders; ++i) {
    const LineMap::Header& line = map.headers[i];
    const std::string_view name = std::string_view(text).substr(line.start, line.colon - line.start);
    if (name.substr(0, raw.headers[i].name.size()) != raw.headers[i].name ||
        std::string_view(text).substr(line.colon + 1, line.stop - line.colon - 1).find(raw.headers[i].value) ==
            std::string_view::npos) {
      return "differ";
    }
    out += "|" + std::string(name);
  }
  return out;
}

// Ordinary messages, each byte changed to one that matters to the rules,
// dropped or doubled, and the text cut short anywhere: the verdict must not
// depend on where the text lies, and the lines mapped for an accepted text
// must be the ones it is cut into.
TEST(SipMessageRulesTest, MutatedMessagesAreJudgedAndMappedAlike) {
  const std::string messages[] = {
      "INVITE sip:0456@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKnashds8;rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: \"Alice\" <sip:0123@example.com>;tag=1928301774\r\n"
      "To: <sip:0456@example.com>\r\n"
      "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: <sip:0123@10.0.0.2:5060>\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: 10\r\n\r\n"
      "v=0\r\ns=-\r\n",
      "SIP/2.0 200 OK\r\n"
      "v: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKnashds8;rport=5060\r\n"
      "f: Alice <sip:0123@example.com>;tag=1928301774\r\n"
      "t: <sip:0456@example.com>;tag=a6c85cf\r\n"
      "i: a84b4c76e66710@10.0.0.2\r\n"
      "CSeq: 1 INVITE\r\n"
      "m: <sip:0456@10.0.0.9:5060>;expires=60\r\n"
      "Expires: 3600\r\n"
      "l: 0\r\n\r\n",
      "REGISTER sip:example.com SIP/2.0\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK776asdhds;rport\n"
      "From: <sip:0123@example.com>;tag=1928301774\n"
      "To: <sip:0123@example.com>\n"
      "Call-ID: a84b4c76e66710@10.0.0.2\n"
      "CSeq: 2 REGISTER\n"
      "Contact: <sip:0123@10.0.0.2:5060;transport=udp;ob>;expires=600,<sip:x@y>\n"
      "Authorization: Digest username=\"0123\",realm=\"example.com\",nonce=\"abc\"\n"
      "Content-Length: 0\n\n",
      "MESSAGE sip:0456@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1234;rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: <sip:0123@example.com>;tag=49583\r\n"
      "To: <sip:0456@example.com>\r\n"
      "Call-ID: asd88asd77a@10.0.0.2\r\n"
      "CSeq: 1 MESSAGE\r\n"
      "X-Web: 1\r\n"
      "Content-Length: 5\r\n\r\n"
      "Hello",
  };
  const char kBytes[] = {' ', '\t', '\r', '\n', ':',  '<',    '>',    '"', '\\', '%', ',', ';', '0', '9',
                         'A', 'z',  '-',  '@',  '\0', '\x80', '\x7f', 'S', '/',  '*', '(', '2', '7'};
  size_t mutations = 0;
  for (const std::string& message : messages) {
    EXPECT_EQ(verdict(message), "ok") << message;
    auto agree = [&mutations](const std::string& text) {
      ++mutations;
      const std::string v = verdict(text);
      EXPECT_EQ(v.rfind("received", 0), std::string::npos) << v << "\n" << text;
      EXPECT_NE(mappedLines(text), "differ") << text;
    };
    for (size_t at = 0; at < message.size(); ++at) {
      for (char byte : kBytes) {
        std::string changed = message;
        changed[at] = byte;
        agree(changed);
        agree(message.substr(0, at) + byte + message.substr(at));
      }
      agree(message.substr(0, at) + message.substr(at + 1));
      agree(message.substr(0, at));
    }
  }
  EXPECT_GT(mutations, 10000u);
}

// Messages of 2 KB and more: long header lines, and bodies the
// Content-Length measures.
TEST(SipMessageRulesTest, LongMessages) {
  const std::string head = std::string(kStart) + kHeaders;
  for (size_t pad :
       {size_t{1900}, size_t{1990}, size_t{2000}, size_t{2010}, size_t{2030}, size_t{2100}, size_t{4000}}) {
    const std::string subject = "Subject: " + std::string(pad, 'x') + "\r\n";
    EXPECT_EQ(verdict(head + "Content-Length: " + std::to_string(pad) + "\r\n\r\n" + std::string(pad, 'b')), "ok");
    EXPECT_EQ(verdict(head + "Content-Length: " + std::to_string(pad + 1) + "\r\n\r\n" + std::string(pad, 'b')),
              "400 Content-Length beyond the message");
    EXPECT_EQ(verdict(head + subject + "Max-Forwards: 70\r\n\r\n"), "ok") << pad;
    EXPECT_EQ(verdict(head + subject + "Max-Forwards: 700\r\n\r\n"), "400 Bad Max-Forwards") << pad;
    EXPECT_EQ(verdict(head + subject + "CSeq: 2 OPTIONS\r\n\r\n"), "400 Duplicate CSeq header") << pad;
  }
}

// Numbers up to their limits and past them, also where reading on would
// wrap a 64-bit value round to a small one.
TEST(SipMessageRulesTest, NumbersAreReadToTheirLimits) {
  struct Case {
    std::string lines;
    const char* verdict;
  } cases[] = {
      {"Max-Forwards: 255\r\n\r\n", "ok"},
      {"Max-Forwards: 256\r\n\r\n", "400 Bad Max-Forwards"},
      {"Max-Forwards: +1\r\n\r\n", "400 Bad Max-Forwards"},
      {"Expires: 4294967295\r\n\r\n", "ok"},
      {"Expires: 00004294967295\r\n\r\n", "ok"},
      {"Expires: 4294967296\r\n\r\n", "400 Bad Expires"},
      {"Content-Length: 3\r\n\r\nabc", "ok"},
      {"Content-Length: 65536\r\n\r\nabc", "400 Content-Length too large"},
      {"Content-Length: 1844674407370955161\r\n\r\nabc", "400 Content-Length too large"},
      {"Content-Length: 18446744073709551619\r\n\r\nabc", "400 Bad Content-Length"},  // 3 once wrapped
      {"Content-Length: 18446744073709551616\r\n\r\n", "400 Bad Content-Length"},     // 0 once wrapped
      {"Content-Length: 3\r\nl: 03\r\n\r\nabc", "ok"},
      {"Content-Length: 3\r\nl: 4\r\n\r\nabcd", "400 Conflicting Content-Length"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(std::string(kStart) + kHeaders + c.lines), c.verdict) << c.lines;
}

}  // namespace
}  // namespace stack
