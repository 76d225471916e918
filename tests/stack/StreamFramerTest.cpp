#include "stack/sip/StreamFramer.h"

#include <gtest/gtest.h>

namespace stack {
namespace {

const std::string kWithBody = "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 5\r\n\r\nhello";
const std::string kCompact = "OPTIONS sip:b@h SIP/2.0\r\nl: 0\r\n\r\n";

TEST(StreamFramerTest, CutsMessagesAtAnySplit) {
  std::string stream = "\r\n\r\n" + kWithBody + kCompact + "\r\n" + kWithBody;
  // Feed the stream in every chunk size from 1 byte to all of it.
  for (size_t chunk = 1; chunk <= stream.size(); chunk += (chunk < 8 ? 1 : 13)) {
    StreamFramer framer;
    std::vector<std::string> messages;
    for (size_t pos = 0; pos < stream.size(); pos += chunk) {
      ASSERT_TRUE(framer.append(stream.data() + pos, std::min(chunk, stream.size() - pos)));
      std::string out;
      while (framer.next(out) == StreamFramer::Result::kMessage) messages.push_back(out);
    }
    ASSERT_EQ(messages.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(messages[0], kWithBody);
    EXPECT_EQ(messages[1], kCompact);
    EXPECT_EQ(messages[2], kWithBody);
    EXPECT_TRUE(framer.buffer().empty());
  }
}

TEST(StreamFramerTest, WaitsForTheBody) {
  StreamFramer framer;
  std::string head = kWithBody.substr(0, kWithBody.size() - 2);
  ASSERT_TRUE(framer.append(head.data(), head.size()));
  std::string out;
  EXPECT_TRUE(framer.hasHeaderBlock());
  EXPECT_EQ(framer.next(out), StreamFramer::Result::kNeedMore);
  ASSERT_TRUE(framer.append("lo", 2));
  EXPECT_EQ(framer.next(out), StreamFramer::Result::kMessage);
  EXPECT_EQ(out, kWithBody);
}

// CRLF between messages are keep-alives: a double one is a ping to answer,
// a single one the pong to ours; either is noted once and never becomes part
// of a message.
TEST(StreamFramerTest, TellsPingsFromPongs) {
  struct Case {
    const char* what;
    std::string stream;
    bool ping;
    bool pong;
  } cases[] = {
      {"ping alone", "\r\n\r\n", true, false},
      {"pong alone", "\r\n", false, true},
      {"ping before a message", "\r\n\r\n" + kCompact, true, false},
      {"pong before a message", "\r\n" + kCompact, false, true},
      {"a message alone", kCompact, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamFramer framer;
    ASSERT_TRUE(framer.append(c.stream.data(), c.stream.size()));
    std::string out;
    while (framer.next(out) == StreamFramer::Result::kMessage) EXPECT_EQ(out, kCompact);
    EXPECT_EQ(framer.takePing(), c.ping);
    EXPECT_EQ(framer.takePong(), c.pong);
    EXPECT_FALSE(framer.takePing());
    EXPECT_FALSE(framer.takePong());
    EXPECT_TRUE(framer.buffer().empty());
  }
}

// What a framer fed `reads` one after the other noted, the connection
// waiting for a pong (or not) at each: pings, pongs and messages.
struct Noted {
  int pings = 0;
  int pongs = 0;
  size_t messages = 0;
};
Noted feed(const std::vector<std::string>& reads, bool pongAwaited) {
  StreamFramer framer;
  Noted noted;
  for (const std::string& read : reads) {
    EXPECT_TRUE(framer.append(read.data(), read.size()));
    std::string out;
    StreamFramer::Result result;
    do {
      framer.setPongAwaited(pongAwaited);
      result = framer.next(out);
      noted.pings += framer.takePing();
      noted.pongs += framer.takePong();
      if (result == StreamFramer::Result::kMessage) {
        EXPECT_EQ(out, kCompact);
        ++noted.messages;
      }
    } while (result == StreamFramer::Result::kMessage);
  }
  EXPECT_TRUE(framer.buffer().empty());
  return noted;
}

// TCP may hand a keep-alive over in pieces. Cut into two reads at every
// offset, a peer's double CRLF is still one ping (to be answered), and a
// lone CRLF is never a ping; the pong to our own ping is a pong however it
// is cut.
TEST(StreamFramerTest, KeepAlivesCutAcrossReads) {
  struct Case {
    const char* what;
    std::string stream;
    bool pongAwaited;
    int pings;
    int pongs;  // -1: not checked (the first half of a ping passes for a pong)
    size_t messages;
  } cases[] = {
      {"ping", "\r\n\r\n", false, 1, -1, 0},
      {"ping before a message", "\r\n\r\n" + kCompact, false, 1, -1, 1},
      {"ping after a message", kCompact + "\r\n\r\n", false, 1, -1, 1},
      {"our pong", "\r\n", true, 0, 1, 0},
      {"our pong before a message", "\r\n" + kCompact, true, 0, 1, 1},
      {"a pong not waited for", "\r\n", false, 0, 1, 0},
      {"pongs around a message", "\r\n" + kCompact + "\r\n", false, 0, 2, 1},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
      Noted noted = feed({c.stream.substr(0, cut), c.stream.substr(cut)}, c.pongAwaited);
      EXPECT_EQ(noted.pings, c.pings);
      if (c.pongs >= 0) {
        EXPECT_EQ(noted.pongs, c.pongs);
      }
      EXPECT_EQ(noted.messages, c.messages);
    }
  }
}

// The pongs to our pings come one a read: each is a pong, never two of
// them a ping (which would leave our ping unanswered and the flow for dead).
TEST(StreamFramerTest, PongsInSuccessiveReadsStayPongs) {
  Noted noted = feed({"\r\n", "\r\n", "\r\n"}, true);
  EXPECT_EQ(noted.pings, 0);
  EXPECT_EQ(noted.pongs, 3);
}

// Both ends ping at about the same time. The connection waits for the pong
// to its ping, and stops waiting once a pong is noted, as it does on the
// wire. The peer's ping must be answered in the read that brought it (the
// peer takes its flow for dead when our answer is late), and its pong
// after it must not make a second ping.
TEST(StreamFramerTest, APingCrossingOursIsAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<int> pingsPerRead;
  } cases[] = {
      {"their ping alone", {"\r\n\r\n"}, {1}},
      {"their ping, then their pong", {"\r\n\r\n", "\r\n"}, {1, 0}},
      {"their pong and ping in one read", {"\r\n\r\n\r\n"}, {1}},
      {"their pong, then their ping", {"\r\n", "\r\n\r\n"}, {0, 1}},
      {"their ping before a message", {"\r\n\r\n" + kCompact}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamFramer framer;
    bool awaited = true;
    int pongs = 0;
    std::vector<int> pings;
    for (const std::string& read : c.reads) {
      ASSERT_TRUE(framer.append(read.data(), read.size()));
      int answered = 0;
      std::string out;
      StreamFramer::Result result;
      do {
        framer.setPongAwaited(awaited);
        result = framer.next(out);
        answered += framer.takePing();
        if (framer.takePong()) {
          ++pongs;
          awaited = false;
        }
      } while (result == StreamFramer::Result::kMessage);
      pings.push_back(answered);
    }
    EXPECT_EQ(pings, c.pingsPerRead);
    EXPECT_GE(pongs, 1) << "our own ping went unanswered";
    EXPECT_TRUE(framer.buffer().empty());
  }
}

// RFC 3261 allows a number any leading zeros, and white space before it
// on the next line (a fold): the framing is read all the same.
TEST(StreamFramerTest, ReadsContentLengthInEveryFormTheGrammarAllows) {
  for (const char* value : {"5", "  5  ", "0000000000000000000005", "\r\n 5", "\r\n\t0005\r\n  "}) {
    const std::string message = std::string("MESSAGE sip:b@h SIP/2.0\r\nContent-Length:") + value + "\r\n\r\nhello";
    StreamFramer framer;
    const std::string stream = message + kCompact;
    ASSERT_TRUE(framer.append(stream.data(), stream.size()));
    std::string out;
    ASSERT_EQ(framer.next(out), StreamFramer::Result::kMessage) << value;
    EXPECT_EQ(out, message);
    ASSERT_EQ(framer.next(out), StreamFramer::Result::kMessage) << value;
    EXPECT_EQ(out, kCompact);
  }
}

TEST(StreamFramerTest, RefusesWhatCannotBeAMessage) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"letters", "A sip:b SIP/2.0\r\nContent-Length: abc\r\n\r\n"},
      {"negative", "A sip:b SIP/2.0\r\nContent-Length: -1\r\n\r\n"},
      {"huge", "A sip:b SIP/2.0\r\nContent-Length: 99999999\r\n\r\n"},
      {"past 2^32", "A sip:b SIP/2.0\r\nContent-Length: 4294967301\r\n\r\n"},
      {"past 2^64", "A sip:b SIP/2.0\r\nContent-Length: 36893488147419103232\r\n\r\n"},
      {"empty, the next line no fold", "A sip:b SIP/2.0\r\nContent-Length:\r\nX: 5\r\n\r\n"},
      {"past the bound", "A sip:b SIP/2.0\r\nContent-Length: 1000\r\n\r\n"},
      {"two that differ", "A sip:b SIP/2.0\r\nContent-Length: 0\r\nl: 4\r\n\r\nabcd"},
  };
  for (const Case& c : cases) {
    StreamFramer framer(512);
    ASSERT_TRUE(framer.append(c.text.data(), c.text.size())) << c.what;
    std::string out;
    EXPECT_EQ(framer.next(out), StreamFramer::Result::kError) << c.what;
  }
  StreamFramer bounded(64);
  std::string big(65, 'x');
  EXPECT_FALSE(bounded.append(big.data(), big.size()));
  EXPECT_TRUE(bounded.buffer().empty());
}

}  // namespace
}  // namespace stack
