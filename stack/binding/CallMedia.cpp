/*
 * Reads and combines the media directions of session descriptions and makes the media object of
 * each new call. The text helpers look for whole SDP lines, and the direction and media type
 * functions rest on them. New media comes from the installed factory when there is one and it
 * delivers, otherwise from ManagedCallMedia. The factory is shared by the whole process and
 * guarded by a mutex.
 */
#include "stack/binding/CallMedia.h"

#include <atomic>
#include <mutex>

#include "stack/binding/ManagedCallMedia.h"

namespace binding {
namespace {

// Finds `line` only as a complete line: the match must start the text or follow a newline, and
// must end at CR, LF or the end of the text. A longer attribute that merely begins with the same
// characters is passed over.
bool hasLine(const std::string& sdp, const char* line) {
  size_t at = 0;
  size_t len = std::char_traits<char>::length(line);
  while ((at = sdp.find(line, at)) != std::string::npos) {
    bool starts = at == 0 || sdp[at - 1] == '\n';
    bool ends = at + len == sdp.size() || sdp[at + len] == '\r' || sdp[at + len] == '\n';
    if (starts && ends) return true;
    at += len;
  }
  return false;
}

bool hasActiveMedia(const std::string& sdp, const char* kind) {
  std::string prefix = std::string("m=") + kind + " ";
  size_t at = 0;
  while ((at = sdp.find(prefix, at)) != std::string::npos) {
    if (at == 0 || sdp[at - 1] == '\n') {
      // Port 0 marks a refused or removed stream, so "m=video 0 RTP/AVP 96" does not count as
      // video. The search goes on, as a later line of the same kind may be active.
      if (sdp.compare(at + prefix.size(), 2, "0 ") != 0) return true;
    }
    at += prefix.size();
  }
  return false;
}

// Describes the media without sending any: enough for offer/answer and
// hold with any SIP peer, nothing flows.
class FixedMedia : public CallMedia {
 public:
  FixedMedia(int type, std::string ip) : type_(type ? type : 1), ip_(std::move(ip)) {
    static std::atomic<unsigned> next{0};
    // Each object takes four ports, audio on the first and video two above it. The numbers run
    // from 40000 to 47996 and start over after 2000 objects; no socket is opened for them.
    port_ = static_cast<unsigned short>(40000 + 4 * (next++ % 2000));
  }
  std::string localSdp(Direction direction) override {
    std::string dir = std::string("a=") + directionName(direction) + "\r\n";
    // The session version in the o= line grows with each description, which is how a peer
    // recognises a changed offer or answer.
    std::string sdp = "v=0\r\no=- " + std::to_string(port_) + " " + std::to_string(++version_) + " IN IP4 " + ip_ +
                      "\r\ns=-\r\nc=IN IP4 " + ip_ + "\r\nt=0 0\r\n";
    if (type_ & 1) {
      sdp += "m=audio " + std::to_string(port_) +
             " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
             "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n" +
             dir;
    }
    if (type_ & 2) {
      sdp += "m=video " + std::to_string(port_ + 2) + " RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n" + dir;
    }
    return sdp;
  }
  bool setRemoteSdp(const std::string& sdp) override { return sdpMediaType(sdp) != 0; }
  void setCallIdentity(const std::string&, const std::string&, const std::string&) override {}
  bool start() override { return true; }
  void stop() override {}
  bool forceKeyFrame() override { return (type_ & 2) != 0; }
  bool sendDtmf(int) override { return false; }
  int mediaType() const override { return type_; }

 private:
  int type_;
  std::string ip_;
  unsigned short port_;
  unsigned version_ = 0;
};

// Guards `factory`, which is written by setCallMediaFactory and copied by newCallMedia.
std::mutex factoryMutex;
CallMediaFactory factory;

}  // namespace

const char* directionName(Direction d) {
  switch (d) {
    case Direction::kSendOnly:
      return "sendonly";
    case Direction::kRecvOnly:
      return "recvonly";
    case Direction::kInactive:
      return "inactive";
    case Direction::kSendRecv:
      break;
  }
  return "sendrecv";
}

// Looks at the whole text, not at single streams: one a=inactive line anywhere decides before
// a=sendonly, and that before a=recvonly. The zero connection address is tried last, so an
// explicit attribute overrides it.
Direction sdpDirection(const std::string& sdp) {
  if (hasLine(sdp, "a=inactive")) return Direction::kInactive;
  if (hasLine(sdp, "a=sendonly")) return Direction::kSendOnly;
  if (hasLine(sdp, "a=recvonly")) return Direction::kRecvOnly;
  if (sdp.find("c=IN IP4 0.0.0.0") != std::string::npos) return Direction::kSendOnly;  // old-style hold
  return Direction::kSendRecv;
}

int sdpMediaType(const std::string& sdp) {
  return (hasActiveMedia(sdp, "audio") ? 1 : 0) | (hasActiveMedia(sdp, "video") ? 2 : 0);
}

// Media flows one way only if one side sends and the other receives. A peer that holds with
// sendonly while we want sendrecv gets recvonly: we may receive, but it does not listen. Two
// sendonly sides end up inactive.
Direction answerDirection(Direction remote, Direction local) {
  bool weSend = local == Direction::kSendRecv || local == Direction::kSendOnly;
  bool weReceive = local == Direction::kSendRecv || local == Direction::kRecvOnly;
  bool theySend = remote == Direction::kSendRecv || remote == Direction::kSendOnly;
  bool theyReceive = remote == Direction::kSendRecv || remote == Direction::kRecvOnly;
  bool send = weSend && theyReceive;
  bool receive = weReceive && theySend;
  if (send && receive) return Direction::kSendRecv;
  if (send) return Direction::kSendOnly;
  if (receive) return Direction::kRecvOnly;
  return Direction::kInactive;
}

void setCallMediaFactory(CallMediaFactory f) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  factory = std::move(f);
}

std::unique_ptr<CallMedia> newCallMedia(int mediaType, const std::string& localIp) {
  CallMediaFactory f;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    // Copied so that the factory runs without the lock held; a factory that itself calls
    // setCallMediaFactory would otherwise deadlock.
    f = factory;
  }
  if (f) {
    // A factory may decline by returning null; the call then gets the regular media.
    if (auto media = f(mediaType, localIp)) return media;
  }
  return std::make_unique<ManagedCallMedia>(mediaType, localIp);
}

std::unique_ptr<CallMedia> standInCallMedia(int mediaType, const std::string& localIp) {
  return std::make_unique<FixedMedia>(mediaType, localIp);
}

}  // namespace binding
