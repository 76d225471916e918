/*
 * Cuts commands into tagged messages and joins such messages back into commands. An encoder puts a
 * 4-byte length before the body, and appendPieces slices the bytes and gives each slice a header
 * and the tag; push undoes this, gathering slices by tag until the length is met. Chunks carry no
 * sequence number, so those of one command must arrive in order, and commands under way together
 * need different tags.
 */
#include "whiteboard/WhiteboardFrames.h"

#include <chrono>
#include <cstdio>

namespace wbframe {

namespace {

std::string lengthPrefix(size_t length) {
  std::string out(4, '\0');
  out[0] = static_cast<char>((length >> 24) & 0xff);
  out[1] = static_cast<char>((length >> 16) & 0xff);
  out[2] = static_cast<char>((length >> 8) & 0xff);
  out[3] = static_cast<char>(length & 0xff);
  return out;
}

void appendPieces(std::vector<std::string>& out, std::string_view bytes, size_t piece, std::string_view tag) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view chunk = bytes.substr(at, piece);
    std::string message = chunkHeader(chunk.size(), tag.size());
    message.append(tag);
    message.append(chunk);
    out.push_back(std::move(message));
  }
}

}  // namespace

std::string makeTag(int64_t millisSince1970) {
  char text[32];
  std::snprintf(text, sizeof text, "KD%.0f", static_cast<double>(millisSince1970));
  return text;
}

std::string currentTag() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return makeTag(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string chunkHeader(size_t length, size_t tagLength) {
  std::string header(3, '\0');
  // The first byte holds the mark bit, four bits of tag length and the top three bits of the chunk
  // length, so a tag can have at most 15 bytes. Length 10240 with tag length 15 gives the bytes F8
  // 28 00.
  header[0] = static_cast<char>(0x80 | ((tagLength & 0x0f) << 3) | ((length >> 16) & 0x07));
  header[1] = static_cast<char>((length >> 8) & 0xff);
  header[2] = static_cast<char>(length & 0xff);
  return header;
}

std::vector<std::string> encodeCommand(std::string_view text, std::string_view tag) {
  // The prefix is part of the stream that is cut: a text of 10240 bytes makes 10244, hence one
  // chunk of 10240 and one of 4.
  std::string stream = lengthPrefix(text.size());
  stream.append(text);
  std::vector<std::string> out;
  appendPieces(out, stream, kChunkBytes, tag);
  return out;
}

std::vector<std::string> encodeData(std::string_view text, std::string_view data, std::string_view tag) {
  std::string head = lengthPrefix(text.size() + data.size());
  head.append(text);
  std::vector<std::string> out;
  appendPieces(out, head, kDataPieceBytes, tag);
  // With 10 bytes of text and 8000 of data, the pieces hold 14, 7168 and 832 bytes.
  appendPieces(out, data, kDataPieceBytes, tag);
  return out;
}

bool awaitsReplies(std::string_view endpoint) {
  // An empty endpoint is treated like one on the default port.
  return endpoint.empty() || endpoint.find(kDefaultPort) != std::string_view::npos;
}

FrameReassembler::Result FrameReassembler::push(std::string_view message) {
  auto refuse = [](std::string reason) {
    Result r;
    r.kind = Result::Kind::kRefused;
    r.reason = std::move(reason);
    return r;
  };
  if (message.size() < kHeaderBytes) return refuse("shorter than a chunk header");
  auto b0 = static_cast<uint8_t>(message[0]);
  if (!(b0 & 0x80)) return refuse("chunk header without its mark bit");
  size_t tagLength = (b0 >> 3) & 0x0f;
  size_t length = (size_t(b0 & 0x07) << 16) | (size_t(static_cast<uint8_t>(message[1])) << 8) |
                  size_t(static_cast<uint8_t>(message[2]));
  if (tagLength == 0) return refuse("chunk without a tag");
  if (message.size() != kHeaderBytes + tagLength + length)
    return refuse("chunk length " + std::to_string(length) + " does not match the message");
  if (length == 0 || length > kChunkBytes) return refuse("chunk length out of range");
  std::string tag(message.substr(kHeaderBytes, tagLength));
  std::string_view chunk = message.substr(kHeaderBytes + tagLength);

  auto it = partial_.find(tag);
  if (it == partial_.end()) {
    if (partial_.size() >= maxPending_) {
      // Drop the oldest unfinished command to stay bounded.
      auto oldest = partial_.begin();
      // The map is sorted by tag, so age has to be read from the order number.
      for (auto p = partial_.begin(); p != partial_.end(); ++p)
        if (p->second.order < oldest->second.order) oldest = p;
      partial_.erase(oldest);
    }
    it = partial_.emplace(tag, Partial{{}, nextOrder_++}).first;
  }
  Partial& p = it->second;
  p.bytes.append(chunk);
  // The length itself may be split over chunks; until its four bytes are in, the default result
  // says incomplete.
  if (p.bytes.size() < 4) return {};
  size_t bodyLength = (size_t(static_cast<uint8_t>(p.bytes[0])) << 24) |
                      (size_t(static_cast<uint8_t>(p.bytes[1])) << 16) |
                      (size_t(static_cast<uint8_t>(p.bytes[2])) << 8) | size_t(static_cast<uint8_t>(p.bytes[3]));
  // Tested as soon as the length is known, so an oversized command is not gathered first.
  if (bodyLength > maxBody_) {
    partial_.erase(it);
    return refuse("command of " + std::to_string(bodyLength) + " bytes is over the limit");
  }
  if (p.bytes.size() - 4 > bodyLength) {
    partial_.erase(it);
    return refuse("chunks run past the command's length");
  }
  // A length of zero passes here at once and completes with an empty body.
  if (p.bytes.size() - 4 < bodyLength) return {};
  Result done;
  done.kind = Result::Kind::kComplete;
  done.body = p.bytes.substr(4);
  partial_.erase(it);
  return done;
}

}  // namespace wbframe
