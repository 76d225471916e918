// SDP as a list of lines (RFC 4566): the session part and one block per m=
// line, each kept in its original order so callers can edit a protocol or
// an attribute and write the text back with nothing else changed.
//
// Threads: plain values; no shared state.
// Ownership: values; copied freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

// One "<type>=<value>" line; `value` is everything after the '='.
struct SdpLine {
  char type = 0;
  std::string value;
};

// A payload format of an m= line as its a=rtpmap describes it.
struct RtpMap {
  int payloadType = -1;
  std::string name;  // as written ("PCMU", "opus")
  int clockRate = 0;
  int channels = 1;
};

// The RTP payload type an m= line's format names: its decimal number when
// that is 0..127, else -1 (a format such as "abc" or "352" names no RTP
// payload and must not be read as type 0 or folded into 7 bits).
int sdpPayloadType(std::string_view format);

class SdpMedia {
 public:
  std::string media;  // "audio", "video", ...
  int port = 0;
  int portCount = 0;     // the "/n" of the port, 0 when absent
  std::string protocol;  // "RTP/AVP", "tcp/proxy", ...
  std::vector<std::string> formats;
  std::vector<SdpLine> lines;  // c=, b=, a= ... of this block

  // First a=name[:value]: the value ("" for a flag), nullopt when absent.
  // Names compare ignoring case.
  std::optional<std::string> attribute(std::string_view name) const;
  std::vector<std::string> attributes(std::string_view name) const;
  void addAttribute(std::string_view name, std::optional<std::string_view> value = std::nullopt);
  // Removes every a=name; returns how many went.
  int removeAttributes(std::string_view name);
  // The c= address of this block, empty when it has none.
  std::string connectionAddress() const;
  // "sendrecv", "sendonly", "recvonly" or "inactive"; "sendrecv" when absent.
  std::string direction() const;
  std::optional<RtpMap> rtpmap(int payloadType) const;
  std::optional<std::string> fmtp(int payloadType) const;
};

class SdpMessage {
 public:
  // Parses an SDP body (CRLF or LF line ends). Nullopt with `error` set for
  // anything that is not "v=" first followed by "x=value" lines, an m= line
  // that does not parse, or a body over 64 KiB.
  static std::optional<SdpMessage> parse(std::string_view text, std::string* error = nullptr);
  // The text with CRLF line ends.
  std::string toString() const;

  std::vector<SdpLine> session;
  std::vector<SdpMedia> media;

  // The media block's c= address, else the session's.
  std::string connectionAddress(const SdpMedia& m) const;
  std::optional<std::string> sessionAttribute(std::string_view name) const;
  // The o= line's session version, -1 when missing.
  long long originVersion() const;
};

// Formats an "m=" value from its parts.
std::string sdpMediaLine(const SdpMedia& m);

// Media over a TCP media proxy is marked by the transport "tcp/proxy"
// (ignoring case) on its m= line.
inline constexpr char kSdpTcpProxy[] = "tcp/proxy";
bool sdpIsTcpProxy(const SdpMedia& m);

// "kdcand": our own address, on the first m= line of every local SDP, and
// an address override a remote SDP may carry.
//
// Replaces any "kdcand" of the first m= line with "H 1 UDP 2130706430 "
// followed by `localIp`; returns that value ("" without m= lines).
std::string sdpSetKdcand(SdpMessage* sdp, const std::string& localIp);
// The remote media address override: in the last "kdcand" of any m= line
// whose value contains "8888706430 ", the text after it, trimmed. Only an
// IPv4 or IPv6 literal is taken; other values are logged and ignored.
std::optional<std::string> sdpKdcandRemoteIp(const SdpMessage& sdp);

}  // namespace media
