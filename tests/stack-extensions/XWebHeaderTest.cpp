/*
 * Checks the X-Web header from both sides: its parser and serialiser called directly on single
 * header lines, and the header as it travels inside a whole SIP message. The direct tests pass a
 * pointer and a length, so the line ending is part of what is judged. The message test first
 * installs the extensions, then reads and prints the header through the general Message interface.
 * The log callback and log level are shared by the whole stack, so the tests that change them set
 * them again once the expected failure has happened.
 */
#include "stack-extensions/XWebHeader.h"

#include <gtest/gtest.h>

#include "stack-extensions/Extensions.h"
#include "stack/sip/Message.h"
#include "stack/sip/StackLog.h"

namespace {

TEST(XWebHeaderTest, Grammar) {
  // A line counts only if it ends in CRLF with nothing after it. Blanks before the value are
  // dropped but those after it are kept, and a header without a value is accepted and yields
  // nullopt, not an empty string.
  struct Case {
    std::string line;
    bool accepted;
    std::optional<std::string> value;
  } cases[] = {
      {"X-Web: http://web.example.com/svc?a=1&b=2\r\n", true, "http://web.example.com/svc?a=1&b=2"},
      {"x-web :http://w/\r\n", true, "http://w/"},
      {"X-WEB:\t \thttp://w:8080/a:b\r\n", true, "http://w:8080/a:b"},
      {"X-Web:\r\n", true, std::nullopt},
      {"X-Web: \t \r\n", true, std::nullopt},
      {"X-Web: http://w/  \t\r\n", true, "http://w/  \t"},
      {"X-wEb: a\nb\r\n", true, "a\nb"},
      {"X-Web: http://w/", false, std::nullopt},
      {"X-Web: http://w/\r", false, std::nullopt},
      {"X-Web: http://w/\r\nX", false, std::nullopt},
      {"X-Web: http://w/\n", false, std::nullopt},
      {"X-Web http://w/\r\n", false, std::nullopt},
      {"X-Webs: http://w/\r\n", false, std::nullopt},
      {"X-We: http://w/\r\n", false, std::nullopt},
      {" X-Web: http://w/\r\n", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto header = tsip_header_X_Web_parse(c.line.data(), c.line.size());
    ASSERT_EQ(header != nullptr, c.accepted) << c.line;
    // A refused line gives a null pointer, so there are no fields left to compare.
    if (!header) continue;
    EXPECT_EQ(header->value, c.value) << c.line;
    EXPECT_EQ(header->type(), tsip_htype_X_Web);
    EXPECT_STREQ(header->name(), "X-Web");
  }
  EXPECT_FALSE(tsip_header_X_Web_parse(nullptr, 0));
}

TEST(XWebHeaderTest, SerialisesTheValueOnly) {
  // The prefix shows that the serialiser appends to the string and leaves the header name to its
  // caller.
  std::string out = "X-Web: ";
  tsip_header_X_Web header("http://w/x");
  EXPECT_EQ(tsip_header_X_Web_tostring(&header, out), 0);
  EXPECT_EQ(out, "X-Web: http://w/x");
  // A header without a value succeeds and appends nothing; -1 is kept for a null header pointer.
  tsip_header_X_Web empty(nullptr);
  std::string none;
  EXPECT_EQ(tsip_header_X_Web_tostring(&empty, none), 0);
  EXPECT_EQ(none, "");
  EXPECT_EQ(tsip_header_X_Web_tostring(nullptr, none), -1);
}

TEST(XWebHeaderTest, ParseFailureIsLogged) {
  std::string logged;
  stack::setDebugCallback([&](stack::LogKind kind, const std::string& text) {
    if (kind == stack::LogKind::kError) logged += text;
  });
  // The length 8 covers just the visible characters, so the missing CRLF makes the parse fail.
  EXPECT_FALSE(tsip_header_X_Web_parse("X-Web: x", 8));
  // The callback refers to the local string above, so it has to go before that string does.
  stack::setDebugCallback(nullptr);
  EXPECT_EQ(logged.rfind("***ERROR: function: ", 0), 0u) << logged;
  EXPECT_NE(logged.find("Failed to parse 'X-Web' header."), std::string::npos) << logged;
}

TEST(XWebHeaderTest, MessagesCarryItByName) {
  tsip_extensions_install();
  const std::string text =
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\r\n"
      "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>;tag=2\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\n"
      "x-web:   http://web.example.com/base/?t=1  \r\n"
      "X-ID: 7\r\n"
      "Content-Length: 0\r\n\r\n";
  auto message = stack::Message::parse(text.data(), text.size());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->headerValue("X-Web"), "http://web.example.com/base/?t=1  ");
  EXPECT_EQ(message->headerValue("X-ID"), "7");
  std::string again = message->toString();
  // The name arrived as x-web and is printed as X-Web, while the two blanks after the value
  // survive the round trip.
  EXPECT_NE(again.find("X-Web: http://web.example.com/base/?t=1  \r\n"), std::string::npos) << again;

  // A folded X-Web line breaks the grammar: that header alone is dropped.
  const std::string folded =
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\r\n"
      "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>;tag=2\r\nCall-ID: x\r\nCSeq: 1 REGISTER\r\n"
      "X-Web: http://w/\r\n  more\r\n"
      "X-ID: 7\r\n"
      "Content-Length: 0\r\n\r\n";
  stack::setDebugLevel(0);
  auto dropped = stack::Message::parse(folded.data(), folded.size());
  stack::setDebugLevel(3);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->headerValue("X-Web"));
  EXPECT_EQ(dropped->headerValue("X-ID"), "7");
}

}  // namespace
