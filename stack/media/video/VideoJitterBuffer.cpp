#include "stack/media/video/VideoJitterBuffer.h"

namespace media {

namespace {
// A jump this far either way is a new stream, not reordering.
constexpr int64_t kRestartDistance = 3000;
// Released entries kept for reuse (a few pictures' worth).
constexpr size_t kSpareEntries = 256;
constexpr size_t kSpareTimestamps = 16;
}  // namespace

VideoJitterBuffer::VideoJitterBuffer(int64_t maxWaitMs, size_t maxPackets)
    : maxWaitMs_(maxWaitMs), maxPackets_(maxPackets ? maxPackets : 1) {}

void VideoJitterBuffer::reset() {
  packets_.clear();
  timestamps_.clear();
  haveHighest_ = false;
  highest_ = 0;
  next_ = -1;
}

int64_t VideoJitterBuffer::unwrap(uint16_t seq) {
  if (!haveHighest_) return seq + (int64_t{1} << 20);  // room below for late packets
  int16_t delta = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(highest_)));
  return highest_ + delta;
}

std::vector<uint16_t> VideoJitterBuffer::put(RtpPacket packet, int64_t nowMs) {
  std::vector<uint16_t> missing;
  lastPutMayRelease_ = false;
  stats_.packetsIn++;
  int64_t ext = unwrap(packet.header.sequence);
  // Also when the buffer would span more than that: its pictures must stay
  // in order as 16-bit numbers for the decoder.
  bool restart = haveHighest_ && (ext > highest_ + kRestartDistance || (next_ >= 0 && ext < next_ - kRestartDistance));
  restart = restart || (!packets_.empty() && (ext > packets_.begin()->first + kRestartDistance ||
                                              ext < packets_.rbegin()->first - kRestartDistance));
  if (restart) {
    stats_.resets++;
    reset();
    ext = unwrap(packet.header.sequence);
  }
  if (next_ >= 0 && ext < next_) {
    stats_.late++;
    return missing;
  }
  if (packets_.count(ext)) {
    stats_.duplicates++;
    return missing;
  }
  // A picture can leave only when its first or last packet is known, or
  // when a gap closes: a packet in order within a picture changes nothing.
  bool mayRelease = restart || packet.header.marker;
  if (!haveHighest_) {
    haveHighest_ = true;
    highest_ = ext;
  } else if (ext > highest_) {
    if (ext - highest_ - 1 <= kMaxNackRun)
      for (int64_t s = highest_ + 1; s < ext; ++s) missing.push_back(static_cast<uint16_t>(s));
    // The next timestamp ends a picture whose sender left the marker off.
    auto previous = packets_.find(highest_);
    mayRelease = mayRelease || (previous != packets_.end() && !previous->second.packet.header.marker &&
                                previous->second.packet.header.timestamp != packet.header.timestamp);
    highest_ = ext;
  } else {
    mayRelease = true;  // fills a gap
  }
  auto counted = timestamps_.find(packet.header.timestamp);
  if (counted != timestamps_.end()) {
    counted->second++;
  } else if (!spareTimestamps_.nodes.empty()) {
    auto node = std::move(spareTimestamps_.nodes.back());
    spareTimestamps_.nodes.pop_back();
    node.key() = packet.header.timestamp;
    node.mapped() = 1;
    timestamps_.insert(std::move(node));
  } else {
    timestamps_.emplace(packet.header.timestamp, 1);
  }
  if (!spareEntries_.nodes.empty()) {
    auto node = std::move(spareEntries_.nodes.back());
    spareEntries_.nodes.pop_back();
    node.key() = ext;
    node.mapped().packet = std::move(packet);
    node.mapped().arrivalMs = nowMs;
    packets_.insert(std::move(node));
  } else {
    packets_.emplace(ext, Entry{std::move(packet), nowMs});
  }
  lastPutMayRelease_ = mayRelease || packets_.size() > maxPackets_;
  return missing;
}

void VideoJitterBuffer::release(std::map<int64_t, Entry>::iterator first, std::map<int64_t, Entry>::iterator end,
                                bool complete, VideoJitterFrame* out) {
  out->timestamp = first->second.packet.header.timestamp;
  out->complete = complete;
  out->packets.clear();  // the slots stay for the packets moved in below
  for (auto it = first; it != end;) {
    auto ts = timestamps_.find(it->second.packet.header.timestamp);
    if (ts != timestamps_.end() && --ts->second <= 0) {
      auto node = timestamps_.extract(ts);
      if (spareTimestamps_.nodes.size() < kSpareTimestamps) spareTimestamps_.nodes.push_back(std::move(node));
    }
    auto next = std::next(it);
    auto node = packets_.extract(it);
    out->packets.push_back(std::move(node.mapped().packet));
    if (spareEntries_.nodes.size() < kSpareEntries) spareEntries_.nodes.push_back(std::move(node));
    it = next;
  }
  stats_.framesOut++;
  if (!complete) stats_.incompleteFramesOut++;
}

std::optional<VideoJitterFrame> VideoJitterBuffer::pop(int64_t nowMs) {
  VideoJitterFrame frame;
  if (!popInto(nowMs, &frame)) return std::nullopt;
  return frame;
}

bool VideoJitterBuffer::popInto(int64_t nowMs, VideoJitterFrame* out) {
  if (packets_.empty()) return false;
  auto first = packets_.begin();
  const uint32_t ts = first->second.packet.header.timestamp;
  // The start is known once the previous picture ended just before it; the
  // very first picture of a stream starts where the stream starts.
  bool headKnown = next_ < 0 || first->first == next_;
  auto last = first;
  bool tailKnown = false;
  while (true) {
    if (last->second.packet.header.marker) {
      tailKnown = true;
      break;
    }
    auto after = std::next(last);
    if (after == packets_.end() || after->first != last->first + 1) break;
    if (after->second.packet.header.timestamp != ts) {
      tailKnown = true;  // the next picture follows without a gap
      break;
    }
    last = after;
  }
  if (headKnown && tailKnown) {
    next_ = last->first + 1;
    release(first, std::next(last), true, out);
    return true;
  }
  bool overfull = packets_.size() > maxPackets_;
  // The wait counts from the picture's first arrival, past the gap too: the
  // time deadline() tells a reader to come back at.
  if (!overfull && nowMs < *deadline()) return false;
  // Give up on the missing packets: everything of this timestamp before
  // the next picture leaves now.
  auto end = first;
  bool sawMarker = false;
  int64_t lastExt = first->first;
  while (end != packets_.end() && end->second.packet.header.timestamp == ts) {
    sawMarker = sawMarker || end->second.packet.header.marker;
    lastExt = end->first;
    ++end;
  }
  next_ = (sawMarker || end == packets_.end()) ? lastExt + 1 : end->first;
  release(first, end, false, out);
  return true;
}

std::optional<int64_t> VideoJitterBuffer::deadline() const {
  if (packets_.empty()) return std::nullopt;
  int64_t earliest = packets_.begin()->second.arrivalMs;
  const uint32_t ts = packets_.begin()->second.packet.header.timestamp;
  for (auto it = packets_.begin(); it != packets_.end() && it->second.packet.header.timestamp == ts; ++it)
    earliest = std::min(earliest, it->second.arrivalMs);
  return earliest + maxWaitMs_;
}

}  // namespace media
