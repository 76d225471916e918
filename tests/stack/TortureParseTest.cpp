// The torture messages of RFC 4475 through the message layer: the valid
// ones parse and read as the RFC means them, whatever their white space,
// escapes and odd characters; the invalid ones are refused naming the
// fault, and a request among them whose Via can be read gets its answer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "stack/sip/BadRequestReply.h"
#include "stack/sip/Message.h"
#include "tests/stack/support/TortureMessages.h"

namespace stack {
namespace {

using stacktest::TortureMessage;

// The valid messages come first, then the invalid ones; the valid field tells them apart from here
// on.
std::vector<TortureMessage> allMessages() {
  std::vector<TortureMessage> messages = stacktest::validTortureMessages();
  for (TortureMessage& m : stacktest::invalidTortureMessages()) messages.push_back(std::move(m));
  return messages;
}

// Works on a copy, putting a fixed address where the message has its $SENTBY mark. The answers are
// later expected to go to this same host and port, so the two must change together.
std::string filled(const TortureMessage& m) {
  std::string text = m.text;
  stacktest::torture::replaceAll(text, "$SENTBY", "192.0.2.7:5070");
  return text;
}

// A valid message has to survive being written out and parsed again. An invalid one has to give
// the expected reason and, where its status is not 0, an answer addressed by its Via.
TEST(TortureParseTest, EachMessageIsTakenOrRefusedAsTheGrammarSays) {
  for (const TortureMessage& m : allMessages()) {
    SCOPED_TRACE(std::string(m.name) + " (RFC 4475 " + m.section + ")");
    const std::string text = filled(m);
    ParseError error;
    std::unique_ptr<Message> message = Message::parse(text.data(), text.size(), &error);
    // A failed ASSERT leaves the whole test, so the messages after this one are not tried.
    ASSERT_EQ(message != nullptr, m.valid) << error.status << " " << error.reason;
    if (message) {
      // What libosip2 read is written out as a message that parses again.
      const std::string again = message->toString();
      // Only that the text parses again is checked, not that it equals the original.
      EXPECT_NE(Message::parse(again.data(), again.size()), nullptr) << again;
      continue;
    }
    // A null reason leaves the wording unchecked; otherwise it need only occur somewhere in the
    // error's text.
    if (m.reason) {
      EXPECT_NE(error.reason.find(m.reason), std::string::npos) << error.reason;
    }
    std::string why;
    std::optional<BadRequestReply> reply = badRequestReply(text, error, "t1", &why);
    // Status 0 marks a message that is refused without any answer.
    ASSERT_EQ(reply.has_value(), m.status != 0) << why;
    if (!reply) continue;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: status 400 needs a text that begins with "SIP/2.0 400 ".
    EXPECT_EQ(reply->text.rfind("SIP/2.0 " + std::to_string(m.status) + " ", 0), 0u) << reply->text;
    EXPECT_EQ(reply->viaHost, "192.0.2.7");
    EXPECT_EQ(reply->viaPort, 5070);
  }
}

// Values the RFC's messages are written to test, as the stack reads them.
TEST(TortureParseTest, ValidMessagesReadAsTheRfcMeansThem) {
  using Read = std::function<std::string(const Message&)>;
  // Builds a reader to be run later, on a parsed message. The index counts from 0, so
  // header("Via", 1) reads the second Via, and "(none)" keeps a missing header apart from an empty
  // one.
  auto header = [](const char* name, size_t index = 0) {
    return Read([name, index](const Message& m) { return m.headerValue(name, index).value_or("(none)"); });
  };
  auto param = [](const char* name, const char* param) {
    return Read([name, param](const Message& m) { return m.headerParamValue(name, param).value_or("(none)"); });
  };
  auto count = [](const char* name) {
    return Read([name](const Message& m) { return std::to_string(m.headerValues(name).size()); });
  };
  const Read method = [](const Message& m) { return m.method(); };
  const Read requestUri = [](const Message& m) { return m.requestUri(); };
  // Sizes and counts are turned into text because each case compares its result with a string.
  const Read body = [](const Message& m) { return std::to_string(m.body().size()); };
  // The sizes of the body's parts, as libosip2 cuts a multipart body.
  const Read parts = [](const Message& m) {
    // Joins the sizes with commas, so parts of 5 and 73 bytes give "5,73".
    std::string sizes;
    osip_list_iterator_t it;
    for (void* part = osip_list_get_first(&m.raw()->bodies, &it); part; part = osip_list_get_next(&it)) {
      // The stored length is used since a part may hold NUL bytes, where strlen would stop early.
      sizes += (sizes.empty() ? "" : ",") + std::to_string(static_cast<osip_body_t*>(part)->length);
    }
    return sizes;
  };
  // The space is written even when the phrase is empty, which is why noreason expects "100 " with
  // a trailing blank.
  const Read phrase = [](const Message& m) { return std::to_string(m.status()) + " " + m.phrase(); };
  // The message field is the name under which the parsed message is looked up below, so it must
  // match a valid torture message.
  struct Case {
    const char* message;
    const char* what;
    Read read;
    std::string expected;
  } cases[] = {
      {"wsinv", "To", header("To"), "<sip:vivekg@chair-dnrc.example.com>;tag=1918181833n"},
      {"wsinv", "From tag", param("From", "tag"), "98asjd8"},
      {"wsinv", "Vias", count("Via"), "3"},
      {"wsinv", "second Via", header("Via", 1), "SIP/2.0/TCP spindle.example.com;branch=z9hG4bK9ikj8"},
      {"wsinv", "CSeq", header("CSeq"), "0009 INVITE"},
      {"wsinv", "Max-Forwards", header("Max-Forwards"), "0068"},
      {"wsinv", "Contact", header("Contact"),
       "\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com>;newparam=newvalue;secondparam;q=0.33"},
      {"wsinv", "folded header", header("NewFangledHeader"), "newfangled value   continued newfangled value"},
      {"wsinv", "body", body, "150"},
      {"intmeth", "method", method, "!interesting-Method0123456789_*+`.%indeed'~"},
      {"intmeth", "To, its escaped NUL written as U+FFFD", header("To"),
       "\"BEL:\\\x07 NUL:\xef\xbf\xbd DEL:\\\x7f\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>"},
      {"intmeth", "From tag", param("From", "tag"), "_token~1'+`*%!-."},
      {"intmeth", "Call-ID", header("Call-ID"), "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{"},
      {"esc01", "Request-URI", requestUri, "sip:sips%3Auser%40example.com@example.net"},
      {"esc01", "From", header("From"), "<sip:I%20have%20spaces@example.net>;tag=938"},
      {"escnull", "Contacts", count("Contact"), "2"},
      {"esc02", "method", method, "RE%47IST%45R"},
      {"esc02", "Contacts", count("Contact"), "2"},
      {"esc02", "the other header", header("C%6Fntact"), "<sip:alias2@host2.example.com>"},
      {"lwsdisp", "From", header("From"), "caller <sip:caller@example.com>;tag=323"},
      {"longreq", "Vias", count("Via"), "33"},
      {"longreq", "From tag", param("From", "tag"), "12" + stacktest::torture::repeat("982", 50) + "424"},
      {"dblreq", "method", method, "REGISTER"},
      {"dblreq", "body", body, "0"},
      {"semiuri", "Request-URI", requestUri, "sip:user;par=u%40example.net@example.com"},
      {"semiuri", "Accept", count("Accept"), "6"},
      {"transports", "Vias", count("Via"), "5"},
      {"transports", "fourth Via", header("Via", 3), "SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en"},
      {"mpart01", "parts, the second binary (NULs and all)", parts, "5,73"},
      {"unreason", "status and reason", phrase,
       "200 = 2**3 * 5**2 \xd0\xbd\xd0\xbe \xd1\x81\xd1\x82\xd0\xbe \xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd0\xbd\xd0\xbe"
       "\xd1\x81\xd1\x82\xd0\xbe \xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd1\x82\xd1\x8c - "
       "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xb5"},
      {"noreason", "status and reason", phrase, "100 "},
  };
  // Each message is parsed once and shared by its cases; wsinv alone serves nine. The results
  // outlive the text they were parsed from, which ends with each turn of the loop.
  std::map<std::string, std::unique_ptr<Message>> parsed;
  for (const TortureMessage& m : stacktest::validTortureMessages()) {
    const std::string text = filled(m);
    parsed[m.name] = Message::parse(text.data(), text.size());
  }
  for (const Case& c : cases) {
    // Looking up an unknown name adds a null entry to the map, so a misspelt case and a message
    // that failed to parse both stop at the check below, before the pointer is used.
    const std::unique_ptr<Message>& message = parsed[c.message];
    ASSERT_NE(message, nullptr) << c.message;
    EXPECT_EQ(c.read(*message), c.expected) << c.message << ": " << c.what;
  }
}

// The Via of a refused request is read for its answer even where libosip2
// cannot read its parameters; one that is no Via leaves nowhere to answer.
TEST(TortureParseTest, AnswersGoWhereTheTopViaSays) {
  // Port 0 means that the Via names none, and rport is true whether it is written bare or as
  // "rport=". An IPv6 host keeps its brackets here. A port of 99999 does not fit in 16 bits, and
  // that Via gets no answer.
  struct Case {
    const char* via;
    const char* host;  // null: not answered
    uint16_t port;
    bool rport;
  } cases[] = {
      {"SIP/2.0/UDP 192.0.2.15;;,;,,", "192.0.2.15", 0, false},
      {"SIP/2.0/UDP 192.0.2.15:5070;;;rport;", "192.0.2.15", 5070, true},
      {"SIP  /  2.0 / TCP  host.example.com : 5071 ;; branch=", "host.example.com", 5071, false},
      {"SIP/2.0/UDP [2001:db8::9]:5072;=;rport=", "[2001:db8::9]", 5072, true},
      {"SIP/2.0/UDP h.example.com;branch=z9hG4bK1;rport", "h.example.com", 0, true},
      {"nonsense", nullptr, 0, false},
      {"SIP/2.0/UDP ;;", nullptr, 0, false},
      {"SIP/2.0/UDP h:99999;;", nullptr, 0, false},
      {"SIP/2.0 h;;", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    // Only the Via differs between the cases; the rest of the request stays the same, so a
    // different outcome comes from the Via alone.
    const std::string text = std::string("OPTIONS sip:a@b SIP/2.0\r\nVia: ") + c.via +
                             "\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n"
                             "Content-Length: 0\r\n\r\n";
    std::string why;
    // The error is made by hand and the text is not parsed first, so this tests the reading of the
    // Via whether or not Message::parse would refuse it.
    std::optional<BadRequestReply> reply = badRequestReply(text, ParseError{400, "Malformed Via header"}, "t", &why);
    ASSERT_EQ(reply.has_value(), c.host != nullptr) << c.via << ": " << why;
    // Without a reply, as for "nonsense", there is no host or port to compare.
    if (!reply) continue;
    EXPECT_EQ(reply->viaHost, c.host) << c.via;
    EXPECT_EQ(reply->viaPort, c.port) << c.via;
    EXPECT_EQ(reply->rport, c.rport) << c.via;
  }
}

}  // namespace
}  // namespace stack
