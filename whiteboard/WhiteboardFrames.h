// The wire framing of what a whiteboard client sends: a 4-byte big-endian
// length and the body, cut into chunks; each chunk travels as one ZeroMQ
// message of a 3-byte header (1, the tag length, the chunk length), the
// command's 15-byte tag ("KD" and the 13 digits of the millisecond time) and
// the chunk bytes. Also the reassembly of such chunks, for the relay.
//
// Threads: the functions are pure; a FrameReassembler belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wbframe {

inline constexpr size_t kChunkBytes = 10240;     // command chunks
inline constexpr size_t kDataPieceBytes = 7168;  // picture upload pieces
inline constexpr size_t kTagBytes = 15;
inline constexpr size_t kHeaderBytes = 3;
// The server's default port; only there does the client wait for a reply to
// each chunk.
inline constexpr std::string_view kDefaultPort = "53232";

// "KD" followed by the millisecond time printed with no decimals.
std::string makeTag(int64_t millisSince1970);
// The tag of the current time.
std::string currentTag();
// The 3-byte header of a chunk of `length` bytes.
std::string chunkHeader(size_t length, size_t tagLength = kTagBytes);
// The messages of one command text (UTF-8): one per 10240-byte chunk.
std::vector<std::string> encodeCommand(std::string_view text, std::string_view tag);
// The messages of a command with attached bytes: the length counts the text
// and the data; the length-and-text part and the data are cut separately
// into 7168-byte pieces, so no piece mixes them.
std::vector<std::string> encodeData(std::string_view text, std::string_view data, std::string_view tag);
// Whether a client on `endpoint` waits for one reply after each chunk.
bool awaitsReplies(std::string_view endpoint);

// Joins the chunks of framed commands, keyed by tag. A chunk whose header,
// tag or length does not add up is refused, and so is a command longer than
// the limit; a refused chunk drops what was gathered under its tag.
class FrameReassembler {
 public:
  struct Result {
    enum class Kind { kIncomplete, kComplete, kRefused };
    Kind kind = Kind::kIncomplete;
    std::string body;    // kComplete: the command's bytes
    std::string reason;  // kRefused: why
  };

  explicit FrameReassembler(size_t maxBody = 16 * 1024 * 1024, size_t maxPending = 32)
      : maxBody_(maxBody), maxPending_(maxPending) {}

  Result push(std::string_view message);
  size_t pending() const { return partial_.size(); }

 private:
  struct Partial {
    std::string bytes;  // length prefix included
    uint64_t order = 0;
  };
  size_t maxBody_;
  size_t maxPending_;
  uint64_t nextOrder_ = 0;
  std::map<std::string, Partial> partial_;
};

}  // namespace wbframe
