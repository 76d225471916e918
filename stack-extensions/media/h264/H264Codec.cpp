/*
 * Turns pictures into H.264 RTP packets and packets back into upright pictures. Sending runs from
 * encode through the encoder to sendBuffer, which cuts the stream into units and packets.
 * Receiving collects packets in the assembler until the marker, then decodes and rotates; after a
 * loss, keyFrameSeen_ holds back pictures that start with a P slice until a key picture has been
 * decoded. open must come before either direction. The SDP methods match the peer's fmtp line
 * against the profile and write our own.
 */
#include "stack-extensions/media/h264/H264Codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <strings.h>

#include "stack-extensions/media/h264/RotationSei.h"
#include "stack/media/video/VideoConvert.h"
#include "stack/media/video/codecs/I420Rotate.h"
#include "stack/sip/StackLog.h"
#include "platform/LogRateLimit.h"

namespace media {

using h264::AnnexBAssembler;
using h264::Depayloaded;

H264Codec::H264Codec(int profile) : profile_(profile == 77 ? 77 : 66) {}

H264Codec::~H264Codec() { close(); }

// Duration in ticks of the 90 kHz RTP clock: 6006 at 15 pictures a second, 3003 at 30. An fps of
// zero or less takes the value for 15 and avoids the division.
uint32_t H264Codec::pictureDuration(int fps) { return fps > 0 ? static_cast<uint32_t>(90090 / fps) : 6006; }

// Opens the encoder with the current sizes, rates and quality, against which encode later looks
// for changes. The counters restart too: with pictureCount_ at 0 the next picture is due as a key
// frame.
bool H264Codec::openEncoder() {
  h264::H264EncoderSettings s;
  s.width = outWidth();
  s.height = outHeight();
  s.fps = fps();
  s.bitrate = targetBitrate();
  s.profile = profile_;
  s.level = level_;
  s.bandwidthLevel = bandwidthLevel();
  s.sliceMaxSize = static_cast<int>(std::min<size_t>(maxPayload(), 65535));
  encoder_.setGlobalQuality(qpLevel_.load() * 118);
  pictureCount_ = 0;
  lastIdr_ = 0;
  changeMark_.reset();
  debtBits_ = 0;
  ++encoderOpenings_;
  return encoder_.open(s);
}

int H264Codec::open() {
  if (opened_) return 0;
  if (!openEncoder()) return -1;
  if (!decoder_.open(inWidth(), inHeight())) {
    encoder_.close();
    return -1;
  }
  assembler_.clear();
  // Sizes are raised to at least 1 before the multiplication, as a negative int would become a
  // huge size_t. For 176x144 this reserves 2 * 176 * 144 + 16 = 50704 bytes.
  assembler_.reserve(2 * static_cast<size_t>(std::max(inWidth(), 1)) * static_cast<size_t>(std::max(inHeight(), 1)) +
                     16);
  havePrevious_ = false;
  discardTimestamp_.reset();
  lastSeq_ = 0;
  lastTimestamp_ = 0;
  keyFrameSeen_ = false;
  firstPLogged_ = false;
  askAfterLoss_ = false;
  rotationCode_ = 0;
  opened_ = true;
  return 0;
}

int H264Codec::close() {
  opened_ = false;
  encoder_.close();
  decoder_.close();
  assembler_.clear();
  return 0;
}

// Requests to the running encoder. "action" 0 asks for a key frame; 1 and 2 move the quality level
// one step up or down within 1..31, at once and for later openings. "rotation" has no effect here,
// as encode reads rotation() itself.
int H264Codec::set(const std::string& key, int32_t value) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return -1;
  }
  if (key == "action") {
    switch (value) {
      case 0:
        forceIdr_ = true;
        return 0;
      case 1:
      case 2: {
        const int step = value == 1 ? 1 : -1;
        int level = qpLevel_.load();
        level = std::clamp(level + step, 1, 31);
        qpLevel_ = level;
        encoder_.setGlobalQuality(level * 118);
        return 0;
      }
      default:
        return -1;
    }
  }
  if (key == "rotation") return 0;
  return -1;
}

// Counts from the opening of the encoder: at 15 pictures a second, key frames are due at pictures
// 0, 15, 30 and 45 and none from 60 on. With an fps of 0 the comparison fails first, so the modulo
// is not reached.
bool H264Codec::keyFrameDue(uint64_t count, int fps) const {
  const uint64_t f = static_cast<uint64_t>(fps);
  return count == 0 || (count < 4 * f && count % f == 0);
}

int H264Codec::encode(const VideoPicture& input) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return 0;
  }
  const int fps = this->fps();
  const int width = outWidth(), height = outHeight();
  const auto& opened = encoder_.settings();
  if (width != opened.width || height != opened.height || fps != opened.fps || targetBitrate() != opened.bitrate ||
      !encoder_.isOpen()) {
    // A reopened encoder starts with a key frame, so a change waits for a picture of the new size,
    // a key frame due or asked for, or two seconds of pictures since the last key frame. At 15 a
    // second with that one at picture 45, a new bitrate seen at picture 62 is taken up at 75.
    // Until then the old settings stay in use.
    if (!changeMark_) changeMark_ = lastIdr_;
    const bool sizeChanged = width != opened.width || height != opened.height;
    const bool pictureHasNewSize = input.width == width && input.height == height;
    const uint64_t count = pictureCount_;
    if ((sizeChanged && pictureHasNewSize) || forceIdr_ || keyFrameDue(count, fps) ||
        count - *changeMark_ >= 2 * static_cast<uint64_t>(fps) || !encoder_.isOpen()) {
      encoder_.close();
      if (!openEncoder()) return 0;
    }
  }
  // Read after a possible reopening, since the picture must match the encoder now in force; while
  // a size change waits, that is still the old size.
  const auto& settings = encoder_.settings();
  if (!input.valid()) {
    LOG_RATE_LIMITED(STACK_ERROR("Invalid parameter\n"));
    return 0;
  }
  if (input.width != settings.width || input.height != settings.height) {
    LOG_RATE_LIMITED(STACK_ERROR("Invalid size\n"));
    return 0;
  }
  VideoFrame converted;
  VideoPicture picture = input;
  if (input.format != PixelFormat::kI420) {
    converted = toI420(input);
    if (!converted.valid()) {
      LOG_RATE_LIMITED(STACK_ERROR("Invalid parameter\n"));
      return 0;
    }
    picture = converted;
  }

  // x264 keeps its rate down to its coarsest quantiser; beyond that (a
  // detailed, moving picture at a mobile link's rate) pictures are left out
  // until what was sent above the rate has drained, rather than the link
  // flooded. The RTP clock moves on for them; a key frame due or asked for
  // goes to the next picture encoded.
  const uint32_t duration = pictureDuration(fps);
  const int64_t rate = encoder_.currentRate();
  if (rate > 0) {
    // Each picture drains its share of the rate, 20000 bits at 300000 bit/s and 15 a second. If
    // the previous picture added 5000 bytes, or 40000 bits, to an empty debt, 20000 remain. The
    // floor of zero means that quiet stretches earn no credit.
    debtBits_ = std::max(0.0, debtBits_ - static_cast<double>(rate) / fps);
    if (debtBits_ > kMaxDebtSeconds * static_cast<double>(rate)) {
      encoder_.skipPicture();
      pictureSkipped(duration);
      return 0;
    }
  }

  // The exchange stands first, so a request is used up even when a key frame is due anyway and one
  // picture serves both. Pictures left out above return earlier and keep the request and the
  // count.
  const bool intra = forceIdr_.exchange(false) || keyFrameDue(pictureCount_, fps);
  h264::H264Encoder::Output out;
  if (!encoder_.encode(picture.data, picture.size, intra, &out)) {
    LOG_RATE_LIMITED(STACK_ERROR("Failed to encode picture\n"));
    return 0;
  }
  if (out.data.empty()) return 0;

  // The encoder's own SEI (its version banner on the first picture) is left
  // out: a receiver would take a buffer starting with it for an SEI alone.
  std::vector<uint8_t> picturePayload;
  picturePayload.reserve(out.data.size());
  uint8_t firstType = 0;
  for (const h264::NalView& nal : h264::splitAnnexB(out.data.data(), out.data.size())) {
    const uint8_t type = h264::nalType(nal.data[0]);
    if (type == h264::kNalSei) continue;
    if (!firstType) firstType = type;
    static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
    picturePayload.insert(picturePayload.end(), kStart, kStart + 4);
    picturePayload.insert(picturePayload.end(), nal.data, nal.data + nal.size);
  }
  size_t sentBytes = picturePayload.size();
  if (out.key && firstType == h264::kNalIdr) {
    lastIdr_ = pictureCount_;
    // PPS and rotation carry the marker and a picture's duration, each on a
    // timestamp of its own, as the hardware producer sends them.
    const auto& header = encoder_.globalHeader();
    // The global header goes out first, as the IDR slice cannot be decoded without its parameter
    // sets.
    sendBuffer(header.data(), header.size(), duration);
    const auto sei = h264::rotationSeiWithStartCode(rotation());
    sendBuffer(sei.data(), sei.size(), duration);
    sentBytes += header.size() + sei.size();
  }
  debtBits_ += 8.0 * static_cast<double>(sentBytes);
  ++pictureCount_;
  sendBuffer(picturePayload.data(), picturePayload.size(), duration);
  return 0;
}

// Sends each unit of an Annex B buffer, cut up where it exceeds the payload size. Only the last
// piece of the last unit is flagged for the marker, which decode takes as the end of a picture.
void H264Codec::sendBuffer(const uint8_t* data, size_t size, uint32_t duration) {
  const auto units = h264::splitAnnexB(data, size);
  for (size_t i = 0; i < units.size(); ++i) {
    const bool lastUnit = i + 1 == units.size();
    h264::packetizeNalInPieces(
        units[i].data, units[i].size, maxPayload() - 1, maxPayload(),
        [&](const uint8_t* p, size_t n, bool last) { sendRtp(p, n, duration, lastUnit && last); });
  }
}

// Chooses the result for a picture spoilt by loss. The first one after a key picture gives -1 and
// clears keyFrameSeen_; before any key picture only the first gives -1. Further ones give 0, so
// the caller is not told again for each damaged picture.
int H264Codec::giveUpPicture() {
  if (keyFrameSeen_) {
    keyFrameSeen_ = false;
    return -1;
  }
  if (!firstPLogged_) {
    firstPLogged_ = true;
    return -1;
  }
  return 0;
}

// Keeps the timestamp so that decode drops the remaining packets of this picture; a packet with
// another timestamp ends the dropping.
int H264Codec::discardPicture(uint32_t timestamp, int result) {
  discardTimestamp_ = timestamp;
  return result;
}

// Takes one RTP packet. Returns the byte size of `out` when the packet completed a picture, 0 when
// there is nothing to show, and -1 when a picture was given up. The sequence is checked before
// depayloading, so that bytes from either side of a gap are not joined.
int H264Codec::decode(const uint8_t* payload, size_t size, const RtpHeader& header, VideoFrame* out) {
  if (!opened_) {
    LOG_RATE_LIMITED(STACK_ERROR("Codec not opened\n"));
    return 0;
  }
  if (!payload || size == 0 || !out) {
    LOG_RATE_LIMITED(STACK_ERROR("Invalid parameter\n"));
    return 0;
  }

  // 1. Rotation of the sender's camera.
  if (size > 1 && h264::nalType(payload[0]) == h264::kNalSei && payload[1] == 5) {
    const auto r = h264::parseRotationSei(payload, size);
    switch (r.kind) {
      case h264::SeiRotation::kOtherUuid: {
        const auto& u = r.uuid;
        LOG_RATE_LIMITED(STACK_WARN(
            "Unknown user data uuid %02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x%02x%02x\n", u[0], u[1],
            u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]));
        break;
      }
      case h264::SeiRotation::kRotation:
        if (r.code != rotationCode_) LOG_RATE_LIMITED(STACK_INFO("Rotation changed to %d\n", r.code));
        rotationCode_ = r.code;
        break;
      case h264::SeiRotation::kTruncated:
      case h264::SeiRotation::kBadCode:
        LOG_RATE_LIMITED(STACK_WARN("Malformed rotation message ignored\n"));
        break;
      default:
        break;
    }
  }

  // 2. Sequence.
  if (havePrevious_ && header.sequence != static_cast<uint16_t>(lastSeq_ + 1)) {
    if (header.sequence == lastSeq_) {
      LOG_RATE_LIMITED(STACK_WARN("Packet duplicated, seq_num=%d\n", header.sequence));
      return 0;
    }
    // The signed difference survives the wrap of the 32-bit clock: timestamp 100 after 4294967000
    // gives 396 and counts as newer. An old packet returns before lastSeq_ changes, so it does not
    // move the expected sequence.
    if (static_cast<int32_t>(header.timestamp - lastTimestamp_) < 0) {
      LOG_RATE_LIMITED(STACK_WARN("Old frame, seq_num=%d, old seq_num=%d\n", header.sequence, lastSeq_));
      return 0;
    }
    LOG_RATE_LIMITED(STACK_WARN("Packet lost, seq_num=%d, old seq_num=%d\n", header.sequence, lastSeq_));
    const bool samePicture = header.timestamp == lastTimestamp_;
    lastSeq_ = header.sequence;
    lastTimestamp_ = header.timestamp;
    // The gap hit a buffer with key picture data, so -1 is returned each time, without the limit
    // that giveUpPicture sets.
    if (assembler_.holdsType({h264::kNalIdr, h264::kNalSps, h264::kNalPps})) {
      LOG_RATE_LIMITED(STACK_WARN("throw packet: %d\n", assembler_.firstType()));
      assembler_.clear();
      return discardPicture(header.timestamp, -1);
    }
    // With the same timestamp the hole lies inside the current picture, and its remaining packets
    // are useless. Otherwise only the unfinished older picture is thrown away and this packet goes
    // on to the assembler.
    if (samePicture) {
      assembler_.clear();
      return discardPicture(header.timestamp, giveUpPicture());
    }
    assembler_.clear();
    LOG_RATE_LIMITED(STACK_WARN("New frame\n"));
    // Pictures after the lost one may refer to it: wait for a key frame, and
    // ask for one when the next picture has to be dropped.
    if (keyFrameSeen_) askAfterLoss_ = true;
    keyFrameSeen_ = false;
  }
  havePrevious_ = true;
  lastSeq_ = header.sequence;
  lastTimestamp_ = header.timestamp;
  if (discardTimestamp_) {
    if (*discardTimestamp_ == header.timestamp) return 0;
    discardTimestamp_.reset();
  }

  // 3.-6. Depayload into the picture's buffer.
  const Depayloaded d = h264::depayload(payload, size);
  if (d.forbiddenBit) {
    LOG_RATE_LIMITED(STACK_WARN("F=1\n"));
    assembler_.clear();
    return 0;
  }
  if (d.kind == Depayloaded::kUnsupported || d.kind == Depayloaded::kInvalid) {
    LOG_RATE_LIMITED(STACK_ERROR("%d not supported as valid NAL Unit type\n", d.packetType));
    LOG_RATE_LIMITED(STACK_ERROR("Depayloader failed to get H.264 content\n"));
    return 0;
  }
  switch (assembler_.append(d)) {
    case AnnexBAssembler::kAppended:
      break;
    case AnnexBAssembler::kNoUnitStarted:
      LOG_RATE_LIMITED(STACK_WARN("Buffer not start with start code, lost packet?\n"));
      assembler_.clear();
      return discardPicture(header.timestamp, giveUpPicture());
    case AnnexBAssembler::kTooLarge:
    case AnnexBAssembler::kRejected:
      LOG_RATE_LIMITED(STACK_ERROR("Cannot allocate decoder buffer\n"));
      assembler_.clear();
      return 0;
  }

  // 7. A whole picture is there at the marker.
  if (!header.marker) return 0;
  const uint8_t first = assembler_.firstType();
  if (assembler_.onlyType(h264::kNalSei)) {
    assembler_.clear();
    LOG_RATE_LIMITED(STACK_INFO("SEI header\n"));
    return 0;
  }
  // A P slice cannot be shown without its reference. -1 is returned for the first such picture and
  // once after a loss noted in askAfterLoss_; others are dropped with 0.
  if (first == h264::kNalSlice && !keyFrameSeen_) {
    assembler_.clear();
    if (!firstPLogged_) {
      STACK_WARN("First frame is a P frame without leading I frame\n");
      firstPLogged_ = true;
      return -1;
    }
    if (askAfterLoss_) {
      askAfterLoss_ = false;
      return -1;
    }
    return 0;
  }
  // More than a second of pictures is waiting. Later P pictures may refer to the one dropped here,
  // so they are held back too until a key picture is decoded.
  if (first == h264::kNalSlice && pendingPictures() > static_cast<size_t>(fps())) {
    LOG_RATE_LIMITED(STACK_WARN("Too many frames left in jitter buffer, CPU low?\n"));
    assembler_.clear();
    keyFrameSeen_ = false;
    return 0;
  }

  // 8. Decode and turn upright.
  h264::PlanarPicture picture;
  const auto result = decoder_.decode(assembler_.data(), assembler_.size(), &picture);
  const size_t decodedSize = assembler_.size();
  assembler_.clear();
  if (result == h264::H264Decoder::kError) {
    // No key frame is requested when the buffer began with SEI, SPS or PPS, types 6 to 8.
    if (first < h264::kNalSei || first > h264::kNalPps) {
      LOG_RATE_LIMITED(
          STACK_ERROR("=============Failed to decode the buffer, size = %zu, header = %x\n", decodedSize, first));
      info(kInfoKeyFrameNeeded);
    }
    return 0;
  }
  if (result == h264::H264Decoder::kNoPicture) return 0;
  if (picture.key) {
    keyFrameSeen_ = firstPLogged_ = true;
    askAfterLoss_ = false;
  }
  if (!packRotatedI420(picture.planes, picture.strides, picture.width, picture.height, rotationCode_, out)) return 0;
  out->timestamp = header.timestamp;
  setInSize(out->width, out->height);
  return static_cast<int>(out->data.size());
}

namespace {
// Value of `key` in an fmtp line ("a=b; c=d"), or nullopt.
std::optional<std::string> fmtpValue(const std::string& fmtp, const std::string& key) {
  std::istringstream in(fmtp);
  std::string item;
  while (std::getline(in, item, ';')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string k = item.substr(0, eq);
    // With an all-blank key the first erase empties the string, and the second then gets npos + 1
    // = 0, which is valid on an empty string.
    k.erase(0, k.find_first_not_of(" \t"));
    k.erase(k.find_last_not_of(" \t") + 1);
    if (strcasecmp(k.c_str(), key.c_str()) != 0) continue;
    std::string v = item.substr(eq + 1);
    v.erase(0, v.find_first_not_of(" \t"));
    v.erase(v.find_last_not_of(" \t") + 1);
    return v;
  }
  return std::nullopt;
}
}  // namespace

// Everything is checked before the mode is stored, so a refused line leaves the earlier one in
// place. The shift keeps the first byte of the id: "42e01f" gives 0x42 = 66 and "4d401f" gives
// 0x4d = 77. Constraint flags and level are not compared.
bool H264Codec::sdpAttMatch(const std::string& name, const std::string& value) {
  if (strcasecmp(name.c_str(), "fmtp") != 0) return true;
  int mode = 0;
  if (const auto m = fmtpValue(value, "packetization-mode")) {
    if (*m != "0" && *m != "1") return false;
    mode = *m == "1" ? 1 : 0;
  }
  // Without profile-level-id the stream is baseline (RFC 6184).
  int profileIdc = 66;
  if (const auto p = fmtpValue(value, "profile-level-id")) {
    if (p->size() != 6) return false;
    char* end = nullptr;
    const unsigned long id = std::strtoul(p->c_str(), &end, 16);
    if (!end || *end) return false;
    profileIdc = static_cast<int>(id >> 16);
  }
  if (profileIdc != profile_) return false;
  packetizationMode_ = mode;
  modeNegotiated_ = true;
  return true;
}

int H264Codec::sdpPreference(const std::string& fmtp) const {
  // Mode 1 first: pictures are cut into FU-A fragments, which mode 0 lacks.
  const auto m = fmtpValue(fmtp, "packetization-mode");
  return m && *m == "1" ? 1 : 0;
}

std::string H264Codec::sdpAttGet(const std::string& name) {
  if (strcasecmp(name.c_str(), "fmtp") != 0) return "";
  char text[160];
  // Constrained baseline (42e0) or main (4d40), level 3.1. An offer says
  // mode 1 because units longer than a payload travel as FU-A; an answer
  // keeps the mode the peer offered, as the two must agree.
  const int mode = modeNegotiated_ ? packetizationMode_ : 1;
  // Macroblocks a second, with partial ones rounded up: 176x144 at 15 pictures gives 11 * 9 * 15 =
  // 1485.
  const int mbps = ((outWidth() + 15) / 16) * ((outHeight() + 15) / 16) * fps();
  if (targetBitrate() > 0) {
    // max-br counts in units of 1000 bit/s, hence the division.
    std::snprintf(text, sizeof text, "profile-level-id=%s%02x; max-br=%d; max-mbps=%d; packetization-mode=%d",
                  profile_ == 77 ? "4d40" : "42e0", level_, targetBitrate() / 1000, mbps, mode);
  } else {
    std::snprintf(text, sizeof text, "profile-level-id=%s%02x; max-mbps=%d; packetization-mode=%d",
                  profile_ == 77 ? "4d40" : "42e0", level_, mbps, mode);
  }
  return text;
}

namespace codecs {
// One shared description whose factory makes a new codec on each call; h264Main differs in name,
// payload type and profile.
const VideoCodecPlugin& h264Base() {
  static const VideoCodecPlugin p{
      "H264 Base Profile", "H264", 104, 90000, 176, 144, 15, 66, [] { return std::make_unique<H264Codec>(66); }};
  return p;
}
const VideoCodecPlugin& h264Main() {
  static const VideoCodecPlugin p{
      "H264 Main Profile", "H264", 105, 90000, 176, 144, 15, 77, [] { return std::make_unique<H264Codec>(77); }};
  return p;
}
}  // namespace codecs

}  // namespace media
