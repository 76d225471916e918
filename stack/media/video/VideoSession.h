// The video session: codec negotiation in its m= block, the sending path
// (producer -> conversion -> encoder -> RTP) and the receiving path (RTP ->
// jitter buffer -> decoder -> conversion -> consumer), with the RTCP
// feedback of a video stream:
//  - every sent RTP packet is kept in a short history, so a generic NACK
//    resends it byte for byte; a NACK for a packet older than the history
//    widens it (20 to 160 packets) and asks our encoder for a key frame;
//  - key-frame requests from the peer ("force_iframe" from a SIP INFO, RTCP
//    FIR, a PLI that follows another within 500 ms, a NACK of a dropped
//    packet) make the encoder produce a key frame, at most once per 500 ms;
//  - when our decoder needs a key frame the peer is asked through the
//    information callback with a media-control body (sent as SIP INFO);
//  - the loss fraction of the peer's reports steps the encoder's quantiser
//    (0 to 8 steps, down at once on worse loss and every third worse report
//    after that, back up after seven reports without worse loss);
//  - a packet that cannot be sent is reported as "transport_error";
//  - gaps in the received sequence are NACKed once.
//
// The raw-packet sending path (sendPayload) is shared by the software
// encoder and a producer that brings ready RTP payloads (hardware encoder);
// it returns 1 when the peer wants a key frame.
//
// Rotation: a codec that signals rotation gets the producer's rotation and
// upright-agnostic pictures; for any other codec the session turns the
// pictures itself.
//
// Threads: negotiation, start and stop on the signalling thread. sendFrame
// on the producer's thread, sendPayload on the encoder's or the producer's
// sender thread. RTP and RTCP arrive on the RTP manager's receive thread,
// which also decodes the pictures (once a picture's last packet is in, or
// at an incomplete picture's deadline) and calls the frame handler and the
// consumer: a picture costs no hand-off to another thread. The clock
// (setClock) must be set before start.
// Ownership: owned (unique_ptr) by the call's MediaSessionMgr, which makes it
// when the call's media includes video and keeps it while it runs, up to the
// call's end; owns its codecs, jitter buffer and proxy plug-ins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "stack/media/MediaSession.h"
#include "stack/media/ProxyPlugins.h"
#include "stack/media/video/RtcpFeedback.h"
#include "stack/media/video/VideoCodec.h"
#include "stack/media/video/VideoJitterBuffer.h"

namespace media {

// The media-control body that asks the peer for a key frame.
extern const char kPictureFastUpdateBody[];

class VideoSession : public MediaSession {
 public:
  using Clock = std::function<int64_t()>;
  using FrameHandler = std::function<void(const VideoFrame& picture)>;
  using PlanesHandler = std::function<void(const VideoPlanes& picture)>;

  VideoSession();
  ~VideoSession() override;

  // "bandwidth-level" and "force_iframe" besides the base keys.
  bool setInt32(const std::string& key, int32_t value) override;
  // "bps" (kbit/s) sets every codec's bit rate; other keys are logged.
  bool producerSetInt32(const std::string& key, int32_t value);
  bool consumerSetInt32(const std::string& key, int32_t value);
  // Passes a parameter to the current encoder under the encoder lock.
  bool codecSetInt32(const std::string& key, int32_t value);

  SdpMedia localMedia() override;
  int setRemote(const SdpMessage& sdp, const SdpMedia& media) override;
  int start() override;
  int stop() override;

  // Encodes one raw picture (any format, read where it lies) taken with
  // the camera turned by `rotation` degrees. 0, or negative when the
  // session cannot encode.
  int sendFrame(const VideoPicture& picture, int rotation = 0);
  // The raw-packet sending path: one RTP payload with its duration and
  // marker. 1 when the peer wants a key frame (the flag is cleared), else 0.
  int sendPayload(const uint8_t* data, size_t size, uint32_t duration, bool marker);

  // Which way the media flows (hold): a session that may not send encodes
  // and sends nothing, one that may not receive decodes nothing of what
  // arrives (the statistics still count it).
  void setDirection(bool send, bool receive);
  bool sending() const { return send_.load(); }
  bool receiving() const { return receive_.load(); }

  // Every decoded picture (I420, upright), before the consumer gets it.
  void setFrameHandler(FrameHandler handler);
  // Every decoded picture as it lies in the decoder, unpacked: called on the
  // receive thread under the decode lock, the planes valid only during the
  // call (the handler must not renegotiate or stop the session). A session
  // whose pictures only go here packs none.
  void setPlanesHandler(PlanesHandler handler);
  // Milliseconds of the session's key-frame and jitter timing (default:
  // monotonicMs). Tests use a virtual clock.
  void setClock(Clock clock);
  // Sends the peer a PLI, a FIR or a NACK (also used by tests).
  int sendPli();
  int sendFir();
  int sendNack(const std::vector<uint16_t>& sequences);

  // The producer and consumer plug-ins (null unless their kinds were
  // registered before the session was made).
  ProxyVideoProducer* producer() { return producer_.get(); }
  ProxyVideoConsumer* consumer() { return consumer_.get(); }

  // Negotiated sending codec and payload type (null / -1 before).
  const VideoCodecPlugin* sendCodec() const;
  int sendPayloadType() const;
  // True once a remote description gave the session a codec.
  bool negotiated() const { return sendCodec() != nullptr; }
  // Observation.
  size_t historyCapacity() const;
  size_t historySize() const;
  int bandwidthStep() const { return bwStep_.load(); }
  uint64_t keyFramesForced() const { return keyFramesForced_.load(); }
  uint64_t keyFramesAsked() const { return keyFramesAsked_.load(); }
  uint64_t packetsResent() const { return packetsResent_.load(); }
  // RTCP feedback packets (NACK, PLI, FIR) received.
  uint64_t feedbackReceived() const { return feedbackReceived_.load(); }
  VideoJitterStats jitterStats() const;

 private:
  struct Negotiated {
    const VideoCodecPlugin* plugin;
    uint8_t payloadType;
    std::string fmtp;  // the peer's, for the codec's match
  };
  struct Sent {
    RtpPacket packet;
  };

  // Queues one payload for sending (sent at once with `now`, else at the
  // picture's marker); the sendPayload result.
  int queuePayload(const uint8_t* data, size_t size, uint32_t duration, bool marker, bool now);
  // Sends what is queued (sendMutex_ held); how many packets failed.
  size_t flushLocked();
  // Sends what the encoder left queued without a marker.
  void flushPayloads();
  void reportSendFailures(size_t failed);
  void keepSentLocked(RtpPacket* packet);  // historyMutex_ held
  const RtpPacket& sentAt(size_t i) const { return history_[(historyHead_ + i) % history_.size()].packet; }
  void onRtp(RtpPacket& packet);  // takes the packet
  void onRtcp(const std::vector<RtcpPacket>& packets);
  void onReport(const RtcpPacket& report);
  void onNack(const std::vector<uint16_t>& sequences);
  // A key-frame request from the peer, acted on at most once per 500 ms.
  void keyFrameRequested(const char* why);
  // Asks the peer for a key frame; `always` ignores the 500 ms spacing.
  void askPeerForKeyFrame(bool always);
  // Decodes the pictures that may leave the jitter buffer; the RTP
  // manager's tick: milliseconds until it must look again, -1 for none.
  int64_t decodeReady();
  void decodeFrame(VideoJitterFrame& frame);
  // True when a frame handler or a started consumer takes packed pictures.
  bool wantsPackedPictures();
  void deliver(const VideoFrame& picture);
  std::shared_ptr<VideoCodec> encoder() const;
  std::shared_ptr<VideoCodec> decoderFor(uint8_t payloadType);
  std::shared_ptr<VideoCodec> makeCodec(const VideoCodecPlugin* plugin);
  void codecAction(int value);
  int64_t now() const;

  std::vector<Negotiated> codecs_;  // offered, or negotiated after setRemote
  // Our own offered payload types of a negotiated codec that the answer left
  // out: some peers answer one type and send another one we offered.
  std::vector<Negotiated> alsoReceived_;
  bool remoteApplied_ = false;

  // Decode lock: the decoders at work (the receive thread). Encoder lock:
  // the encoder. Apart, so a picture is decoded while one is encoded;
  // renegotiation takes both.
  std::mutex decodeMutex_;
  std::mutex encoderMutex_;
  mutable std::mutex codecPtrMutex_;  // the codec pointers below
  std::shared_ptr<VideoCodec> encoder_;
  const VideoCodecPlugin* sendPlugin_ = nullptr;
  int sendPt_ = -1;
  std::map<uint8_t, std::shared_ptr<VideoCodec>> decoders_;
  std::atomic<int> bitrateField_{0};
  std::atomic<int> bandwidthLevel_{0};
  int lastRotation_ = 0;

  // Sending path
  std::mutex sendMutex_;  // timestamp, the packets not yet sent
  uint32_t timestamp_ = 0;
  // The encoder's packets of the picture being encoded, sent together at
  // its marker; the slots (and their payload buffers) are reused.
  std::vector<RtpPacket> outgoing_;
  size_t outgoingCount_ = 0;
  mutable std::mutex historyMutex_;
  // A ring of the last packets sent: a packet leaving it hands its payload
  // buffer back to the sending path, so sending allocates nothing.
  std::vector<Sent> history_;
  size_t historyHead_ = 0, historyCount_ = 0;
  size_t historyCapacity_ = 20;

  // Key frames and bandwidth
  std::atomic<bool> keyFrameRequested_{false};
  std::atomic<int64_t> lastKeyFrameRequest_{0};
  std::atomic<int64_t> lastPli_{0};
  std::atomic<int64_t> lastFastUpdate_{0};
  std::mutex bwMutex_;
  int lossLevel_ = 0;
  std::atomic<int> bwStep_{0};
  int upgradeCountdown_ = 6;
  int downgradeCountdown_ = 0;
  std::atomic<uint64_t> keyFramesForced_{0}, keyFramesAsked_{0}, packetsResent_{0}, feedbackReceived_{0};
  uint8_t firSequence_ = 0;

  // Receiving path
  mutable std::mutex jitterMutex_;
  VideoJitterBuffer jitter_;
  std::vector<VideoFrame> decodedPictures_;  // receive thread only
  VideoJitterFrame popped_;                  // receive thread only
  // Buffers of decoded payloads, handed to the packets received next
  // (receive thread only).
  std::vector<std::vector<uint8_t>> sparePayloads_;
  std::mutex handlerMutex_;
  FrameHandler frameHandler_;
  PlanesHandler planesHandler_;

  std::atomic<bool> send_{true}, receive_{true};
  Clock clock_;
  ProxyPluginMgr::Ptr<ProxyVideoProducer> producer_;
  ProxyPluginMgr::Ptr<ProxyVideoConsumer> consumer_;
};

}  // namespace media
