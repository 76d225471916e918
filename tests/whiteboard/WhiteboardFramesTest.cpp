// The chunk framing of outgoing commands and its reassembly.
#include <gtest/gtest.h>

#include <string>

#include "whiteboard/WhiteboardFrames.h"

namespace {

// Pins the byte layout of framed commands and the rules for joining them. A message is a 3-byte
// header, a 15-byte tag and a chunk; a command's first chunk opens with a 4-byte length, high byte
// first. The encoding tests use this fixed tag so that whole messages can be compared byte for
// byte, and the reassembly tests feed encoder output, intact or altered, back through push().
const std::string kTag = wbframe::makeTag(1700000000123);

// Builds strings from numbers because the frames contain zero bytes, which would end a plain C
// string literal early.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Two letters and thirteen digits make the 15 bytes that the frame layout relies on.
TEST(WhiteboardFrames, TheTagIsKDAndTheMillisecondTime) {
  EXPECT_EQ(kTag, "KD1700000000123");
  EXPECT_EQ(kTag.size(), wbframe::kTagBytes);
  EXPECT_EQ(wbframe::currentTag().size(), wbframe::kTagBytes);
}

// The header's length covers the 4 length bytes and the text but not the tag: "KD>" gives 4 + 3 =
// 7, and an empty text still gives 4.
TEST(WhiteboardFrames, ShortCommandsAreOneMessage) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"keep-alive", "KD>", bytes({0xF8, 0x00, 0x07}) + kTag + bytes({0, 0, 0, 3}) + "KD>"},
      {"empty text", "", bytes({0xF8, 0x00, 0x04}) + kTag + bytes({0, 0, 0, 0})},
      // Two characters, four UTF-8 bytes: the length counts bytes.
      {"non-ASCII", "\xC3\xA9\xC3\xA9", bytes({0xF8, 0x00, 0x08}) + kTag + bytes({0, 0, 0, 4}) + "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto messages = wbframe::encodeCommand(c.text, kTag);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.expected);
  }
  // 3 header + 15 tag + 4 length + 3 text bytes.
  EXPECT_EQ(wbframe::encodeCommand("KD>", kTag)[0].size(), 25u);
}

TEST(WhiteboardFrames, LongCommandsAreCutInto10240ByteChunksWithOneTag) {
  struct Case {
    size_t body;
    std::vector<size_t> chunks;
  };
  // The 4 length bytes take room in the first chunk: 10236 + 4 fills one exactly, 10237 spills a
  // single byte, and 25000 + 4 = 25004 leaves 4524 after two full chunks.
  const Case cases[] = {{10236, {10240}}, {10237, {10240, 1}}, {25000, {10240, 10240, 4524}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto messages = wbframe::encodeCommand(std::string(c.body, 'x'), kTag);
    ASSERT_EQ(messages.size(), c.chunks.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      const std::string& m = messages[i];
      EXPECT_EQ(m.size(), 3 + kTag.size() + c.chunks[i]);
      // Each header gives the size of its own chunk, not of the whole command.
      EXPECT_EQ(m.substr(0, 3), wbframe::chunkHeader(c.chunks[i]));
      EXPECT_EQ(m.substr(3, kTag.size()), kTag);
    }
  }
  // 10240 is 0x2800, sent high byte first after the mark byte.
  EXPECT_EQ(wbframe::chunkHeader(10240), bytes({0xF8, 0x28, 0x00}));
}

TEST(WhiteboardFrames, PictureUploadsNeverMixTextAndData) {
  const std::string text = "draw>base>1>img>data>fg>1.0>2.0>3.0>4.0>";
  const std::string data(20000, '\x7f');
  auto pieces = wbframe::encodeData(text, data, kTag);
  // The length and text part is one piece, then 7168 + 7168 + 5664 data.
  ASSERT_EQ(pieces.size(), 4u);
  std::string head = pieces[0].substr(3 + kTag.size());
  EXPECT_EQ(head.size(), 4 + text.size());
  // The two low bytes are enough because the total here is below 65536. The casts to uint8_t keep
  // a byte of 0x80 or more from turning negative before the shift.
  size_t length = (size_t(uint8_t(head[2])) << 8) | uint8_t(head[3]);
  EXPECT_EQ(length, text.size() + data.size());
  EXPECT_EQ(head.substr(4), text);
  std::string joined;
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string piece = pieces[i].substr(3 + kTag.size());
    EXPECT_LE(piece.size(), wbframe::kDataPieceBytes);
    joined += piece;
  }
  EXPECT_EQ(joined, data);
}

TEST(WhiteboardFrames, OnlyTheDefaultPortWaitsForAReplyPerChunk) {
  const std::pair<const char*, bool> cases[] = {
      {"tcp://wb.example:53232", true}, {"tcp://wb.example:5555", false}, {"", true}, {"tcp://127.0.0.1:41000", false}};
  for (const auto& [endpoint, waits] : cases) EXPECT_EQ(wbframe::awaitsReplies(endpoint), waits) << endpoint;
}

using Kind = wbframe::FrameReassembler::Result::Kind;

// 30000 + 4 bytes make three chunks. The small command arrives whole between the first and second
// of them and must complete at once without disturbing the unfinished one.
TEST(WhiteboardFrameReassembly, ChunksOfInterleavedCommandsJoinByTag) {
  wbframe::FrameReassembler r;
  const std::string big(30000, 'b');
  auto first = wbframe::encodeCommand(big, "KD1000000000001");
  auto second = wbframe::encodeCommand("draw>base>1>control>undo>", "KD1000000000002");
  EXPECT_EQ(r.push(first[0]).kind, Kind::kIncomplete);
  auto small = r.push(second[0]);
  ASSERT_EQ(small.kind, Kind::kComplete);
  EXPECT_EQ(small.body, "draw>base>1>control>undo>");
  EXPECT_EQ(r.push(first[1]).kind, Kind::kIncomplete);
  auto done = r.push(first[2]);
  ASSERT_EQ(done.kind, Kind::kComplete);
  EXPECT_EQ(done.body, big);
  // A completed command must leave no entry behind.
  EXPECT_EQ(r.pending(), 0u);
  EXPECT_EQ(r.push(wbframe::encodeCommand("", kTag)[0]).body, "");
}

TEST(WhiteboardFrameReassembly, RefusesChunksThatDoNotAddUp) {
  const std::string good = wbframe::encodeCommand("KD>", kTag)[0];
  std::string wrongLength = good;
  // The true value is 7, so the header now claims one byte more than the message carries.
  wrongLength[2] = 0x08;
  std::string noMark = good;
  // 0x78 is 0xF8 with its top bit cleared.
  noMark[0] = 0x78;
  // The header is right for its 8 bytes (4 of length, 4 of text), but the command declares just 2
  // bytes of text.
  std::string runsPast = wbframe::chunkHeader(8) + kTag + bytes({0, 0, 0, 2}) + "KD>>";
  // Declares about two billion bytes against the limit of 1024 set below, so it has to be refused
  // on the declared length alone, before any text comes.
  std::string tooBig = wbframe::chunkHeader(4) + kTag + bytes({0x7f, 0, 0, 0});
  const std::pair<const char*, std::string> cases[] = {
      {"shorter than a header", "\xF8"},
      {"length field disagrees", wrongLength},
      {"no mark bit", noMark},
      {"chunk runs past the command", runsPast},
      {"command over the limit", tooBig},
      {"empty chunk", wbframe::chunkHeader(0) + kTag},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // A new reassembler for each case, so one refusal cannot affect the next.
    wbframe::FrameReassembler r(1024);
    EXPECT_EQ(r.push(message).kind, Kind::kRefused);
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_EQ(r.push(good).kind, Kind::kComplete);  // nothing lost for what follows
  }
}

// Each 20000-byte command needs two chunks and gets just its first, so none can finish. Ten
// different tags against a cap of four must leave four pending; which four is not checked.
TEST(WhiteboardFrameReassembly, UnfinishedCommandsStayBounded) {
  wbframe::FrameReassembler r(1 << 20, 4);
  for (int i = 0; i < 10; ++i) {
    std::string tag = wbframe::makeTag(1000000000000 + i);
    r.push(wbframe::encodeCommand(std::string(20000, 'x'), tag)[0]);
  }
  EXPECT_EQ(r.pending(), 4u);
}

}  // namespace
