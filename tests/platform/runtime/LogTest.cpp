/*
 * Checks what the platform log writes: the layout of stack reports, the caller named by the error
 * macro, whole reports under threads, and the masking of secrets. The fixture puts a sink in place
 * of the usual output, so a call to the log ends as entries in a vector that the test then
 * compares in order. The masking function is first tested by itself with a table, then again
 * through the writers, to show that they apply it before the sink sees the text.
 */
#include "platform/Log.h"

#include "platform/Redact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

using ::testing::ElementsAre;

// Collects the log in memory. The sink holds a pointer to the fixture, so it must be gone before
// the fixture is.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSink([this](std::string_view l) {
      // The log is also called from several threads at once in one of the tests, and the vector
      // must not grow from two of them together.
      std::lock_guard<std::mutex> lock(mutex);
      // Makes a string of its own from the view, which need not stay valid after the sink returns.
      lines.emplace_back(l);
    });
  }
  // An empty sink drops the lambda; left in place, a later log line would write to a destroyed
  // vector.
  void TearDown() override { setSink({}); }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A report with function, file, line and message reaches the sink as four entries, so these five
// calls give eleven. The line break that ends the linef format must not show up in its entry.
TEST_F(LogTest, StackFormsAndPlainLines) {
  stackInfo("stack started");
  stackError("tsip_transport_send", "tsip_transport.c", 412, "Failed to send");
  stackWarn("tdav_session_av_init", "tdav_session_av.c", 90, "no codec");
  linef("Profile: %s\n", "alice");
  line("plain");
  EXPECT_THAT(lines,
              ElementsAre("*INFO: stack started", "***ERROR: function: tsip_transport_send", "file: tsip_transport.c",
                          "line: 412", "MSG: Failed to send", "**WARN: function: tdav_session_av_init",
                          "file: tdav_session_av.c", "line: 90", "MSG: no codec", "Profile: alice", "plain"));
  // The same four parts as one string, joined by line breaks and with none at the end.
  EXPECT_EQ(formatStackError("f", "x.c", 1, "m"), "***ERROR: function: f\nfile: x.c\nline: 1\nMSG: m");
}

TEST_F(LogTest, ErrorNamesItsCallerAndKeepsTheMessage) {
  // Must stay directly above the macro call: the expected number is this line plus one.
  const int line = __LINE__ + 1;
  LOG_ERROR("cannot open %s (%d)\n", "friends.db", 14);
  EXPECT_THAT(lines, ElementsAre("***ERROR: function: TestBody", std::string("file: ") + __FILE__,
                                 "line: " + std::to_string(line), "MSG: cannot open friends.db (14)"));
}

TEST_F(LogTest, ReportsFromThreadsAreNotInterleaved) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) stackError("fn" + std::to_string(t), "f.c", t, "m");
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 50 reports of 4 lines make 800 entries. The loop below steps by 4 and relies on
  // that count.
  ASSERT_EQ(lines.size(), 4u * 50 * 4);
  for (size_t i = 0; i < lines.size(); i += 4) {
    ASSERT_EQ(lines[i].rfind("***ERROR: function: fn", 0), 0u);
    // The thread number is a single digit, so the last character of "fn3" names the thread. The
    // same number was passed as the line, so the third entry of the block must read "line: 3"; an
    // entry from another thread in between would break the match.
    std::string t = lines[i].substr(lines[i].size() - 1);
    EXPECT_EQ(lines[i + 2], "line: " + t);
  }
}

TEST(RedactTest, SecretsAreMaskedAndTheRestKept) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Pairs of input and expected output: the secret's value becomes three stars whatever its
  // length, and the text around it stays byte for byte, even a closing carriage return.
  const Case cases[] = {
      // The SIP message log: digest answers and the push token header.
      {"Authorization: Digest username=\"alice\",realm=\"r\",nonce=\"n1\",uri=\"sip:r\","
       "response=\"6629fae49393a05397450978507c4ef1\",algorithm=MD5,cnonce=\"c\",qop=auth,nc=00000001",
       "Authorization: Digest username=\"alice\",realm=\"r\",nonce=\"n1\",uri=\"sip:r\","
       "response=\"***\",algorithm=MD5,cnonce=\"c\",qop=auth,nc=00000001"},
      {"Proxy-Authorization: DIGEST response=\"abc\", username=\"bob\"",
       "Proxy-Authorization: DIGEST response=\"***\", username=\"bob\""},
      {"X-Token: token=f00d;type=voip;app-id=com.x.pro;tag=l<en>\r", "X-Token: ***\r"},
      // Web-service forms, replies and dictionaries.
      {"-------post = cmd=140&zEvriId=0042&user_secret=9f8e7d&x=1------",
       "-------post = cmd=140&zEvriId=0042&user_secret=***&x=1------"},
      {"OAuth Return: {\"sip_svr\":\"s\",\"token\":\"tk-123\",\"zevri_id\":\"7\"}",
       "OAuth Return: {\"sip_svr\":\"s\",\"token\":\"***\",\"zevri_id\":\"7\"}"},
      {"{\"access_token\": \"a.b.c\", \"refresh_token\":\"r\\\"q\", \"n\": 1}",
       "{\"access_token\": \"***\", \"refresh_token\":\"***\", \"n\": 1}"},
      {"https://h/x.php?user=alice&password=hunter2 HTTP/1.1", "https://h/x.php?user=alice&password=*** HTTP/1.1"},
      {"<key>IDENTITY_PASSWORD</key><string>hunter2</string>", "<key>IDENTITY_PASSWORD</key><string>***</string>"},
      {"Authorization: Bearer eyJhbGciOi.x-y", "Authorization: Bearer ***"},
      {"password: hunter2", "password: ***"},
      // Nothing to hide: unchanged.
      {"Wrong password for alice", "Wrong password for alice"},
      {"SIP/2.0 200 OK", "SIP/2.0 200 OK"},
      {"response=\"200\" from the server", "response=\"200\" from the server"},
      {"tokens=3&passwordless=1", "tokens=3&passwordless=1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
  // Line by line through a whole message.
  EXPECT_EQ(redactSecrets("REGISTER sip:r SIP/2.0\r\nX-Token: abc\r\nContact: <sip:a@h>\r\n"),
            "REGISTER sip:r SIP/2.0\r\nX-Token: ***\r\nContact: <sip:a@h>\r\n");
}

TEST_F(LogTest, EveryWriterMasksSecrets) {
  line("X-Token: token=secret-push");
  linef("user_secret=%s&a=1", "d1g3st");
  // The secret stands on the second line of one message, so masking must reach past the first line
  // break.
  stackInfo("sip send msg(10):\nAuthorization: Digest response=\"beef\"");
  stackError("f", "x.c", 1, "password=hunter2");
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  for (const char* secret : {"secret-push", "d1g3st", "beef", "hunter2"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
  }
  // Shows that something was logged and masked; with an empty log the searches above would pass
  // too.
  EXPECT_NE(all.find("X-Token: ***"), std::string::npos) << all;
}

}  // namespace
}  // namespace platform::log
