// The video jitter buffer: RTP packets of one stream in, whole pictures out.
// Packets are ordered by their (unwrapped) sequence number and grouped by
// timestamp; a picture is ready when its packets run without a gap from the
// one after the previous picture up to the packet with the marker (or up to
// the first packet of the next timestamp, for senders that leave the marker
// off). A picture with a gap waits `maxWaitMs` for the missing packets (a
// NACK may bring them back) and then leaves incomplete, so the decoder sees
// the loss and can ask for a key frame.
//
// put() reports the sequence numbers a packet shows to be missing, once
// each, so the session can NACK them.
//
// Threads: not locked; the video session guards it with its own lock.
// Ownership: a member of its VideoSession, living with it; frames are values
// handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "stack/media/Rtp.h"

namespace media {

struct VideoJitterFrame {
  uint32_t timestamp = 0;
  bool complete = false;           // no packet of the picture is missing
  std::vector<RtpPacket> packets;  // in sequence order
};

struct VideoJitterStats {
  uint64_t packetsIn = 0;
  uint64_t duplicates = 0;
  uint64_t late = 0;  // arrived after their picture left
  uint64_t framesOut = 0;
  uint64_t incompleteFramesOut = 0;
  uint64_t resets = 0;  // stream restarts (sequence jumps)
};

class VideoJitterBuffer {
 public:
  // `maxWaitMs`: how long an incomplete picture waits; `maxPackets`: above
  // this many buffered packets the oldest picture leaves at once.
  explicit VideoJitterBuffer(int64_t maxWaitMs = 120, size_t maxPackets = 4096);

  // Takes one packet at `nowMs`. Returns the sequence numbers newly known
  // to be missing (none when the gap is wider than kMaxNackRun packets).
  std::vector<uint16_t> put(RtpPacket packet, int64_t nowMs);
  // Whether the last put() may have let a picture leave now (it ended or
  // completed one, or the buffer is overfull). Only then need a waiting
  // reader look again: the other packets of a picture would wake it for
  // nothing. (An incomplete picture leaves at deadline(), which a reader
  // looks at whenever it wakes.)
  bool lastPutMayRelease() const { return lastPutMayRelease_; }
  // The next picture to decode, or nullopt while none may leave yet.
  std::optional<VideoJitterFrame> pop(int64_t nowMs);
  // pop() into `out`, whose packet slots are reused; false while none may
  // leave. With the buffer's own reused entries, a packet through put() and
  // popInto() allocates nothing once warm.
  bool popInto(int64_t nowMs, VideoJitterFrame* out);
  // When the oldest picture will leave even if incomplete (nullopt when the
  // buffer is empty).
  std::optional<int64_t> deadline() const;
  // Pictures (distinct timestamps) buffered.
  size_t pendingFrames() const { return timestamps_.size(); }
  size_t pendingPackets() const { return packets_.size(); }
  void reset();
  const VideoJitterStats& stats() const { return stats_; }

  static constexpr int kMaxNackRun = 64;

 private:
  struct Entry {
    RtpPacket packet;
    int64_t arrivalMs;
  };
  int64_t unwrap(uint16_t seq);
  void release(std::map<int64_t, Entry>::iterator first, std::map<int64_t, Entry>::iterator end, bool complete,
               VideoJitterFrame* out);

  int64_t maxWaitMs_;
  size_t maxPackets_;
  std::map<int64_t, Entry> packets_;              // by extended sequence number
  std::unordered_map<uint32_t, int> timestamps_;  // packets per timestamp
  // Entries of released packets and pictures, reused by the next ones. Only
  // a cache: a copy of the buffer starts without any.
  template <typename Node>
  struct Spares {
    std::vector<Node> nodes;
    Spares() = default;
    Spares(const Spares&) {}
    Spares& operator=(const Spares&) { return *this; }
    Spares(Spares&&) = default;
    Spares& operator=(Spares&&) = default;
  };
  Spares<std::map<int64_t, Entry>::node_type> spareEntries_;
  Spares<std::unordered_map<uint32_t, int>::node_type> spareTimestamps_;
  bool haveHighest_ = false;
  int64_t highest_ = 0;  // highest extended number seen
  int64_t next_ = -1;    // first number of the next picture, -1 unknown
  bool lastPutMayRelease_ = false;
  VideoJitterStats stats_;
};

}  // namespace media
