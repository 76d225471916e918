/*
 * Feeds SIP text to Message::parse and checks what comes back: a message whose headers, parameters
 * and body can be read, or null with a reason. One response text is shared by the reading,
 * serialising and storage tests, while the refusal tests work through tables of small OPTIONS
 * requests, each with one or more flaws. Two tests exercise how a message's storage is reused
 * within a thread and released as the thread ends. The last builds a request from nothing, header
 * by header, and derives a response from it.
 */
#include "stack/sip/Message.h"

#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace stack {
namespace {

// Mixes compact names (v, f, t, i, m, k, c, l) with long ones, so that lookups must match either
// form. The body's two lines take 5 and 9 bytes with their line ends, which is the 14 that l
// gives; change the body and that number must change with it.
const char kRegisterOk[] =
    "SIP/2.0 200 OK\r\n"
    "v: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK776;rport=5062;received=192.0.2.1\r\n"
    "f: \"Alice\" <sip:alice@example.com>;tag=a1\r\n"
    "t: <sip:alice@example.com>;tag=b2\r\n"
    "i: 843817637684230@998sdasdh09\r\n"
    "CSeq: 2 REGISTER\r\n"
    "m: <sip:alice@192.0.2.1:5062>;expires=60\r\n"
    "k: path\r\n"
    "X-ID: 0123\r\n"
    "x-tag:  blue \r\n"
    "c: application/sdp\r\n"
    "l: 14\r\n"
    "\r\n"
    "v=0\r\no=- 1 1\r\n";

TEST(SipMessageTest, ReadsHeadersByAnyNameForm) {
  // The array's size counts the terminating NUL, so one is taken off to pass only the message's
  // own bytes.
  auto message = Message::parse(kRegisterOk, sizeof kRegisterOk - 1);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->isResponse());
  EXPECT_EQ(message->status(), 200);
  EXPECT_EQ(message->phrase(), "OK");
  // A status line carries no method; REGISTER appears in this text only in the CSeq value.
  EXPECT_EQ(message->method(), "REGISTER");

  // Each row asks for a header under a name that may differ from the text in case or form:
  // "SUPPORTED" must find the line written as k. The X-Tag row also checks trimming, since the
  // text has two spaces before blue and one after it.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Call-ID", "843817637684230@998sdasdh09"},
      {"call-id", "843817637684230@998sdasdh09"},
      {"i", "843817637684230@998sdasdh09"},
      {"SUPPORTED", "path"},
      {"k", "path"},
      {"x-id", "0123"},
      {"X-Tag", "blue"},
      {"CSeq", "2 REGISTER"},
      {"Content-Type", "application/sdp"},
  };
  for (const Case& c : cases) {
    auto value = message->headerValue(c.name);
    // Stops the test here on a missing header, because the next line dereferences the value.
    ASSERT_TRUE(value) << c.name;
    EXPECT_EQ(*value, c.expected) << c.name;
  }
  EXPECT_FALSE(message->headerValue("X-Missing"));
  // The index counts from 0, so 1 asks for a second Via, and the text has one.
  EXPECT_FALSE(message->headerValue("Via", 1));
  EXPECT_EQ(message->headerParamValue("Via", "received"), "192.0.2.1");
  // Parameters are found by either name form too: m is used as written in the text, while Via and
  // From are asked for by their long names.
  EXPECT_EQ(message->headerParamValue("m", "expires"), "60");
  EXPECT_EQ(message->headerParamValue("From", "tag"), "a1");
  EXPECT_FALSE(message->headerParamValue("From", "missing"));
  EXPECT_TRUE(message->hasSdp());
  EXPECT_EQ(message->body(), "v=0\r\no=- 1 1\r\n");
}

TEST(SipMessageTest, SerialisesWhatItParsed) {
  auto message = Message::parse(kRegisterOk, sizeof kRegisterOk - 1);
  ASSERT_TRUE(message);
  message->addHeader("X-Token", "abc");
  // Taken after addHeader, so the output has to carry the new header as well as what was received;
  // the received bytes alone would fail the X-Token checks.
  std::string text = message->toString();
  auto again = Message::parse(text.data(), text.size());
  ASSERT_TRUE(again) << text;
  EXPECT_EQ(again->headerValue("X-Token"), "abc");
  EXPECT_EQ(again->headerValue("Call-ID"), message->headerValue("Call-ID"));
  EXPECT_EQ(again->body(), message->body());
  // Our own headers keep the spelling we gave them.
  EXPECT_NE(text.find("X-Token: abc\r\n"), std::string::npos) << text;
}

TEST(SipMessageTest, RefusesBrokenMessages) {
  // Every row must be refused. The three OPTIONS rows each spoil one header and keep the others,
  // so that the named flaw is the cause; the bad CSeq has a method but no number. The last row is
  // one byte over the size limit.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"garbage", "hello world\r\n\r\n"},
      {"no Call-ID",
       "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
       "To: <sip:a@b>\r\nCSeq: 1 OPTIONS\r\n\r\n"},
      {"no Via",
       "OPTIONS sip:a@b SIP/2.0\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\n"
       "CSeq: 1 OPTIONS\r\n\r\n"},
      {"bad CSeq",
       "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\nFrom: <sip:a@b>;tag=1\r\n"
       "To: <sip:a@b>\r\nCall-ID: x\r\nCSeq: OPTIONS\r\n\r\n"},
      {"too large", std::string(Message::kMaxMessageSize + 1, 'A')},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a reason left by an earlier row cannot satisfy the check
    // for this one.
    std::string error;
    EXPECT_FALSE(Message::parse(c.text.data(), c.text.size(), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// Where a message breaks several rules, one is named, always the same:
// the start line, then a malformed header line, a repeated single header,
// the first bad value in message order, and the Content-Length against the
// bytes that came last.
TEST(SipMessageTest, NamesTheFirstRuleAMessageBreaks) {
  const std::string via = "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n";
  // Has the required headers except CSeq, which each row adds itself. That lets a row choose the
  // CSeq value and its place among the other headers.
  const std::string base = via + "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\n";
  // A status of 0 marks a message that must parse; otherwise status and reason are what ParseError
  // must hold. Most failing rows break two rules to pin their order. In "duplicate before a bad
  // value", Max-Forwards: 999 stands earlier in the text than the second Call-ID, yet the
  // duplicate is named. In "a bad value before the length check", 50 exceeds the 3 body bytes, yet
  // the CSeq mismatch is named.
  struct Case {
    const char* what;
    std::string text;
    int status;
    const char* reason;
  } cases[] = {
      {"a plain request", "OPTIONS sip:a@b SIP/2.0\r\n" + base + "CSeq: 1 OPTIONS\r\n\r\n", 0, ""},
      {"leading line ends and a folded header",
       "\r\n\r\nOPTIONS sip:a@b SIP/2.0\r\n" + base + "Subject: one\r\n two\r\nCSeq: 1 OPTIONS\r\n\r\n", 0,
       ""},
      {"start line before everything", "OPTIONS sip:a@b SIP/3.0\r\n" + base + "no colon\r\nCSeq: x\r\n\r\n", 505,
       "Version Not Supported"},
      {"header line before a bad value", "OPTIONS sip:a@b SIP/2.0\r\n" + base + "CSeq: x\r\nno colon\r\n\r\n",
       400, "Malformed header line"},
      {"a name that is no token", "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Na(me: 1\r\nCSeq: 1 OPTIONS\r\n\r\n",
       400, "Malformed header line"},
      {"duplicate before a bad value",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Max-Forwards: 999\r\nCSeq: 1 OPTIONS\r\nCall-ID: y\r\n\r\n", 400,
       "Duplicate Call-ID header"},
      {"compact forms count as their names",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "i: y\r\nCSeq: 1 OPTIONS\r\n\r\n", 400, "Duplicate Call-ID header"},
      {"the first bad value in message order",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Max-Forwards: 999\r\nCSeq: 1 INVITE\r\n\r\n", 400,
       "Bad Max-Forwards"},
      {"a bad value before the length check",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Content-Length: 50\r\nCSeq: 1 INVITE\r\n\r\nabc", 400,
       "CSeq method does not match"},
      {"lengths that disagree",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Content-Length: 3\r\nCSeq: 1 OPTIONS\r\nl: 4\r\n\r\nabc", 400,
       "Conflicting Content-Length"},
      {"a length beyond the bytes",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Content-Length: 4\r\nCSeq: 1 OPTIONS\r\n\r\nabc", 400,
       "Content-Length beyond the message"},
      {"a length without the empty line",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "CSeq: 1 OPTIONS\r\nContent-Length: 1\r\n", 400,
       "Content-Length beyond the message"},
      {"an unescaped URI character in a Contact item",
       "OPTIONS sip:a@b SIP/2.0\r\n" + base + "Contact: <sip:c@d>, <sip:e f@g>\r\nCSeq: 1 OPTIONS\r\n\r\n", 400,
       "Unescaped character in Contact URI"},
  };
  for (const Case& c : cases) {
    ParseError error;
    std::unique_ptr<Message> message = Message::parse(c.text.data(), c.text.size(), &error);
    if (c.status == 0) {
      EXPECT_NE(message, nullptr) << c.what << ": " << error.reason;
      continue;
    }
    // Non-fatal checks, so one wrong row still reports its status and reason and the remaining
    // rows still run.
    EXPECT_EQ(message, nullptr) << c.what;
    EXPECT_EQ(error.status, c.status) << c.what;
    EXPECT_EQ(error.reason, c.reason) << c.what;
  }
}

// A dropped message's storage is kept for the next one made on the thread:
// messages made and dropped in any order, and on other threads, stay apart.
TEST(SipMessageTest, MessagesMadeAndDroppedInAnyOrderStayApart) {
  const size_t size = std::strlen(kRegisterOk);
  auto first = stack::Message::parse(kRegisterOk, size);
  ASSERT_NE(first, nullptr);
  // Dropped before the next parse, so that its storage is there to be reused by second.
  first.reset();
  auto second = stack::Message::parse(kRegisterOk, size);
  auto third = stack::Message::parse(kRegisterOk, size);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  // Both are alive at once, so at most one of them can have taken the storage first left behind.
  EXPECT_NE(second.get(), third.get());
  // Different marks on the two live messages, so that shared storage would show up when third is
  // read back below.
  second->setCompartment("second");
  third->setCompartment("third");
  // Makes, drops and makes again on a thread of its own while second and third are still alive
  // here.
  std::thread other([] {
    auto message = stack::Message::parse(kRegisterOk, std::strlen(kRegisterOk));
    ASSERT_NE(message, nullptr);
    message.reset();
    EXPECT_NE(stack::Message::parse(kRegisterOk, std::strlen(kRegisterOk)), nullptr);
  });
  other.join();
  // Leaves storage that last held the mark "second"; third must be unaffected, and fourth, made
  // next, must start with an empty compartment even if it gets that storage.
  second.reset();
  EXPECT_EQ(third->compartment(), "third");
  EXPECT_EQ(third->status(), 200);
  auto fourth = stack::Message::parse(kRegisterOk, size);
  ASSERT_NE(fourth, nullptr);
  EXPECT_TRUE(fourth->compartment().empty());
}

// A thread's own thread_local objects may drop or make messages as the
// thread ends, after the storage it kept for reuse was freed: a message
// dropped then is freed, not kept, and one made then gets storage of its
// own, not the freed block (the sanitizer build sees a leak or a use after
// free).
TEST(SipMessageTest, MessagesDroppedOrMadeAsTheirThreadEndsAreFreed) {
  // Keeps a message alive until the thread's thread_local objects are destroyed, so the drop
  // happens during thread exit.
  struct Holder {
    std::unique_ptr<stack::Message> message;
  };
  struct MakesOneAtItsEnd {
    // Runs at thread exit: parses a message there and drops it again when the destructor returns.
    // The check is non-fatal because ASSERT macros cannot be used in a destructor.
    ~MakesOneAtItsEnd() {
      auto late = stack::Message::parse(kRegisterOk, std::strlen(kRegisterOk));
      EXPECT_NE(late, nullptr);
    }
  };
  std::thread holding([] {
    // Made before the thread's first message, so it ends after what that
    // message's storage set up.
    thread_local Holder holder;
    Holder& kept = holder;
    kept.message = stack::Message::parse(kRegisterOk, std::strlen(kRegisterOk));
    EXPECT_NE(kept.message, nullptr);
  });
  // The thread's thread_local destructors finish before join returns, so the late drop is over
  // before the next case starts.
  holding.join();
  std::thread making([] {
    // Declared before the parse below because thread_local objects are destroyed in reverse order
    // of construction: its destructor then runs after whatever that parse set up for the thread is
    // gone.
    thread_local MakesOneAtItsEnd maker;
    (void)&maker;
    // A message made and dropped, so the thread keeps its storage.
    EXPECT_NE(stack::Message::parse(kRegisterOk, std::strlen(kRegisterOk)), nullptr);
  });
  making.join();
}

TEST(SipMessageTest, BuildsRequestsAndResponses) {
  auto request = Message::newRequest("MESSAGE", "sip:bob@example.com");
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->addHeader("Via", "SIP/2.0/TCP 10.0.0.1:5088;branch=z9hG4bKx;rport"));
  ASSERT_TRUE(request->addHeader("From", "<sip:alice@example.com>;tag=9"));
  ASSERT_TRUE(request->addHeader("To", "<sip:bob@example.com>"));
  ASSERT_TRUE(request->addHeader("Call-ID", "c1"));
  ASSERT_TRUE(request->addHeader("CSeq", "7 MESSAGE"));
  request->setBody("hello", "text/plain");
  request->setCompartment("SIGBBQ");
  // The body is text/plain; the parsed response above, with application/sdp, gives the opposite
  // answer.
  EXPECT_FALSE(request->hasSdp());
  EXPECT_EQ(request->requestUri(), "sip:bob@example.com");

  // The response is given only a status and phrase; its compartment, CSeq and Via must come from
  // the request.
  auto response = Message::newResponse(*request, 202, "Accepted");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->compartment(), "SIGBBQ");
  EXPECT_EQ(response->headerValue("CSeq"), "7 MESSAGE");
  EXPECT_EQ(response->headerValue("Via"), request->headerValue("Via"));
  std::string text = response->toString();
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the status line.
  EXPECT_EQ(text.rfind("SIP/2.0 202 Accepted\r\n", 0), 0u) << text;

  // A URI that does not parse yields no request at all.
  EXPECT_FALSE(Message::newRequest("OPTIONS", "not a uri"));
  request->removeHeaders("Via");
  // Removed by its long name and looked up by the compact one, so both must refer to the same
  // header.
  EXPECT_FALSE(request->headerValue("v"));
}

}  // namespace
}  // namespace stack
