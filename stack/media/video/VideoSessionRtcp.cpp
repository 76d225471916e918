// Key frames and RTCP: asking for and answering key-frame requests, the
// peer's reports adjusting the bandwidth, and retransmitting what a NACK asks.
#include "stack/media/video/VideoSession.h"

#include <strings.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "stack/media/MediaDefaults.h"
#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/VideoSessionLimits.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

using namespace video_session;

const char kPictureFastUpdateBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder><picture_fast_update>"
    "</picture_fast_update></to_encoder></vc_primitive></media_control>";

// --- key frames ---

void VideoSession::codecAction(int value) {
  // Sent without the encoder lock: the codec keeps the flag and the
  // quantiser step in atomics.
  auto enc = encoder();
  if (enc && enc->opened()) enc->set("action", value);
}

void VideoSession::keyFrameRequested(const char* why) {
  int64_t t = now();
  if (t - lastKeyFrameRequest_.load() <= kKeyFrameSpacingMs) return;
  STACK_INFO("Key frame requested (%s)\n", why);
  keyFrameRequested_ = true;
  codecAction(0);
  lastKeyFrameRequest_ = t;
  keyFramesForced_++;
}

void VideoSession::askPeerForKeyFrame(bool always) {
  int64_t t = now();
  if (!always && t - lastFastUpdate_.load() <= kKeyFrameSpacingMs) return;
  // Counted before the INFO leaves: the peer may answer it before this thread runs again.
  lastFastUpdate_ = t;
  keyFramesAsked_++;
  info(kPictureFastUpdateBody, static_cast<int>(sizeof kPictureFastUpdateBody - 1));
  if (always) LOG_RATE_LIMITED(STACK_INFO("Request resend of I frame\n"));
}

int VideoSession::sendPli() { return rtp_.sendRtcp({makePli(rtp_.ssrc(), rtp_.remoteSsrc())}); }

int VideoSession::sendFir() { return rtp_.sendRtcp({makeFir(rtp_.ssrc(), rtp_.remoteSsrc(), firSequence_++)}); }

int VideoSession::sendNack(const std::vector<uint16_t>& sequences) {
  if (sequences.empty()) return 0;
  return rtp_.sendRtcp({makeNack(rtp_.ssrc(), rtp_.remoteSsrc(), sequences)});
}

// --- RTCP ---

void VideoSession::onRtcp(const std::vector<RtcpPacket>& packets) {
  const uint32_t ours = rtp_.ssrc();
  for (const auto& p : packets) {
    if (p.type == kRtcpSR || p.type == kRtcpRR) {
      onReport(p);
      continue;
    }
    auto fb = parseRtcpFeedback(p);
    if (!fb) continue;
    switch (fb->kind) {
      case RtcpFeedback::Kind::kNack:
        if (fb->mediaSsrc == ours || fb->mediaSsrc == 0) onNack(fb->sequences);
        break;
      case RtcpFeedback::Kind::kPli: {
        if (fb->mediaSsrc != ours && fb->mediaSsrc != 0) break;
        // A lone PLI is often a decoder's passing hiccup; a second one
        // within 500 ms means the picture is really lost.
        int64_t t = now();
        int64_t previous = lastPli_.exchange(t);
        if (previous != 0 && t - previous < kKeyFrameSpacingMs) keyFrameRequested("PLI");
        break;
      }
      case RtcpFeedback::Kind::kFir:
        for (const auto& e : fb->firs)
          if (e.ssrc == ours) {
            keyFrameRequested("FIR");
            break;
          }
        break;
    }
    feedbackReceived_++;
  }
}

void VideoSession::onReport(const RtcpPacket& report) {
  const uint32_t ours = rtp_.ssrc();
  auto block = std::find_if(report.reports.begin(), report.reports.end(),
                            [&](const RtcpReportBlock& b) { return b.ssrc == ours; });
  if (block == report.reports.end()) return;
  const int f = block->fractionLost;
  const int level = f >= 64 ? 2 : (f > 22 ? 1 : 0);
  std::lock_guard<std::mutex> lock(bwMutex_);
  const bool worse = f >= 64 || level > lossLevel_;
  if (worse) {
    lossLevel_ = level;
    if (downgradeCountdown_ > 0) {
      --downgradeCountdown_;
      return;
    }
    int old = bwStep_;
    int step = std::min(old + 1, kMaxBandwidthStep);
    if (step < -1) step = 0;
    bwStep_ = step;
    if (step != old) {
      STACK_INFO("Downgrade bandwidth %d->%d\n", old, step);
      codecAction(1);
    }
  } else {
    if (upgradeCountdown_ > 0) {
      --upgradeCountdown_;
      return;
    }
    int old = bwStep_;
    int step = std::clamp(old - 1, 0, kMaxBandwidthStep);
    bwStep_ = step;
    if (step != old) {
      STACK_INFO("Upgrade bandwidth %d->%d\n", old, step);
      codecAction(2);
    }
  }
  lossLevel_ = 0;
  upgradeCountdown_ = 6;
  downgradeCountdown_ = 2;
}

void VideoSession::onNack(const std::vector<uint16_t>& sequences) {
  // Each number is answered once per NACK, however often the NACK lists it:
  // one 1500-byte NACK of repeated items would otherwise make us resend the
  // kept packets thousands of times.
  std::bitset<65536> answered;
  for (uint16_t seq : sequences) {
    if (answered.test(seq)) continue;
    answered.set(seq);
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(historyMutex_);
      if (historyCount_ == 0) {
        LOG_RATE_LIMITED(STACK_INFO("**NACK Not Found=%d\n", seq));
        continue;
      }
      uint16_t oldest = sentAt(0).header.sequence;
      int16_t behind = static_cast<int16_t>(static_cast<uint16_t>(oldest - seq));
      if (behind > 0) {
        // Gone already: keep more next time (the round trip is longer than
        // the history covers) and start the picture over.
        historyCapacity_ = std::clamp<size_t>(historyCapacity_ + static_cast<size_t>(behind), kHistoryMin, kHistoryMax);
        LOG_RATE_LIMITED(STACK_INFO(
            "**NACK requesting dropped frames [requested_frame=%d, len_drop=%d, new_buff_size=%d]. RTT is probably too "
            "high.\n",
            seq, behind, static_cast<int>(historyCapacity_)));
        historyCount_ = 0;
        dropped = true;
      } else {
        bool found = false;
        for (size_t i = 0; i < historyCount_; ++i) {
          const RtpPacket& sent = sentAt(i);
          if (sent.header.sequence != seq) continue;
          rtp_.resendRtp(sent);
          packetsResent_++;
          found = true;
          break;
        }
        if (!found) LOG_RATE_LIMITED(STACK_INFO("**NACK Not Found=%d\n", seq));
      }
    }
    if (dropped) keyFrameRequested("NACK");
  }
}

}  // namespace media
