// A peer's SDP through the media session manager's offer/answer: whatever
// the peer writes, the answer names only RTP payload types (0..127) and
// parses again; for an audio-only description that was taken, every audio
// codec type answered is one the peer offered. (A session whose m= line
// matched nothing keeps offering its own list.) A second, identical
// description takes the re-offer path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "stack/media/MediaSessionMgr.h"
#include "stack/media/Sdp.h"
#include "stack/media/video/VideoCodec.h"
#include "stack/sip/StackLog.h"
#include "tests/stack/video/TestVideoCodec.h"

namespace {

testcodec::Counters gCounters;

const media::VideoCodecPlugin& testVideo() {
  static const media::VideoCodecPlugin p{
      "Test video", "X-TEST", 99,
      90000,        64,       48,
      30,           0,        [] { return std::make_unique<testcodec::TestVideoCodec>(&gCounters); }};
  return p;
}

bool setUp() {
  stack::setDebugLevel(0);
  media::codec_registry::clear();
  for (const auto* c : {&media::codecs::opus48(), &media::codecs::pcmu(), &media::codecs::pcma(),
                        &media::codecs::g722(), &media::codecs::opus16()})
    media::codec_registry::add(c);
  media::video_codec_registry::add(&testVideo());
  return true;
}

void checkAnswer(const media::SdpMessage& offer, const media::SdpMessage& answer) {
  std::set<int> offeredAudio;
  bool audioOnly = true;
  for (const auto& m : offer.media) {
    audioOnly = audioOnly && m.media == "audio";
    if (m.media == "audio")
      for (const auto& f : m.formats) offeredAudio.insert(media::sdpPayloadType(f));
  }
  for (const auto& m : answer.media) {
    for (const auto& f : m.formats)
      if (media::sdpPayloadType(f) < 0) std::abort();
    // The last audio format is the telephone-event type, ours by default.
    if (m.media != "audio" || !audioOnly) continue;
    for (size_t i = 0; i + 1 < m.formats.size(); ++i)
      if (!offeredAudio.count(media::sdpPayloadType(m.formats[i]))) std::abort();
  }
  if (!media::SdpMessage::parse(answer.toString())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = setUp();
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto offer = media::SdpMessage::parse(text);
  if (!offer) return 0;
  MediaSessionMgr mgr("127.0.0.1", 3);
  for (int round = 0; round < 2; ++round) {
    if (mgr.setRemoteSdp(*offer) != 0) return 0;
    auto answer = mgr.getLocalSdp();
    if (!answer) std::abort();
    checkAnswer(*offer, *answer);
  }
  return 0;
}
