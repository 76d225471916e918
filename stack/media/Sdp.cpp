/*
 * Turns SDP text into lists of lines, answers questions about them and writes them back. parse()
 * puts every line before the first m= into the session list and each later one into the newest
 * media block; toString() walks the same lists in order, rebuilding m= lines from their fields.
 * The attribute getters scan the lines on each call and cache nothing, so an edit through
 * addAttribute or removeAttributes shows at once. rtpmap, fmtp, direction and the kdcand functions
 * are built on those getters.
 */
#include "stack/media/Sdp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <charconv>
#include <cstdlib>

#include "stack/sip/StackLog.h"

namespace media {

namespace {

constexpr size_t kMaxSdp = 64 * 1024;

// Views carry no terminator, so the sizes must match first and then bound strncasecmp.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> splitSpaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    // Leading, trailing and doubled spaces give no empty fields: "a  b " yields "a" and "b". A tab
    // does not separate.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// True only when the whole text is one number. For "80x" it returns false although *out already
// holds 80, so a caller that carries on after a failure has to reset the value itself.
bool toInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits "name[:value]" of an a= line.
std::pair<std::string_view, std::optional<std::string_view>> splitAttribute(std::string_view v) {
  size_t colon = v.find(':');
  if (colon == std::string_view::npos) return {v, std::nullopt};
  return {v.substr(0, colon), v.substr(colon + 1)};
}

// "audio 5000/2 RTP/AVP 0 8" gives port 5000, portCount 2, protocol "RTP/AVP" and formats "0" and
// "8". Formats may be missing, the other three fields may not. On false `m` can be partly filled;
// parse() then discards it.
bool parseMediaLine(std::string_view v, SdpMedia* m) {
  auto parts = splitSpaces(v);
  if (parts.size() < 3) return false;
  m->media = std::string(parts[0]);
  std::string_view port = parts[1];
  size_t slash = port.find('/');
  if (slash != std::string_view::npos) {
    if (!toInt(port.substr(slash + 1), &m->portCount) || m->portCount < 0) return false;
    port = port.substr(0, slash);
  }
  if (!toInt(port, &m->port) || m->port < 0 || m->port > 65535) return false;
  m->protocol = std::string(parts[2]);
  for (size_t i = 3; i < parts.size(); ++i) m->formats.emplace_back(parts[i]);
  return true;
}

}  // namespace

int sdpPayloadType(std::string_view format) {
  // Three characters at most keep `pt` at 999 or below, so the sum below cannot overflow before
  // the range check.
  if (format.empty() || format.size() > 3) return -1;
  int pt = 0;
  for (char c : format) {
    if (c < '0' || c > '9') return -1;
    pt = pt * 10 + (c - '0');
  }
  return pt <= 127 ? pt : -1;
}

std::optional<std::string> SdpMedia::attribute(std::string_view name) const {
  for (const auto& l : lines) {
    if (l.type != 'a') continue;
    auto [n, v] = splitAttribute(l.value);
    if (iequals(n, name)) return std::string(v.value_or(""));
  }
  return std::nullopt;
}

std::vector<std::string> SdpMedia::attributes(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.type != 'a') continue;
    auto [n, v] = splitAttribute(l.value);
    if (iequals(n, name)) out.emplace_back(v.value_or(""));
  }
  return out;
}

void SdpMedia::addAttribute(std::string_view name, std::optional<std::string_view> value) {
  std::string text(name);
  // A flag gets no colon, while an empty value still writes "name:"; attribute() reads both back
  // as "".
  if (value) text += ":" + std::string(*value);
  lines.push_back({'a', std::move(text)});
}

int SdpMedia::removeAttributes(std::string_view name) {
  int removed = 0;
  for (auto it = lines.begin(); it != lines.end();) {
    if (it->type == 'a' && iequals(splitAttribute(it->value).first, name)) {
      // erase() returns the element after the removed one, so the iterator advances only in the
      // other branch; otherwise the second of two adjacent matches would be skipped.
      it = lines.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

static std::string addressOfConnection(std::string_view c) {
  auto parts = splitSpaces(c);
  if (parts.size() < 3) return {};
  std::string_view addr = parts[2];
  // Cuts a "/ttl" or "/count" suffix. Without a slash find() gives npos and substr() keeps the
  // whole field.
  return std::string(addr.substr(0, addr.find('/')));
}

std::string SdpMedia::connectionAddress() const {
  for (const auto& l : lines)
    if (l.type == 'c') return addressOfConnection(l.value);
  return {};
}

std::string SdpMedia::direction() const {
  // If a block carries several direction flags, the order of this list decides, not the order of
  // the lines. A direction set at session level is not looked at here.
  for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
    if (attribute(d)) return d;
  return "sendrecv";
}

std::optional<RtpMap> SdpMedia::rtpmap(int payloadType) const {
  for (const auto& v : attributes("rtpmap")) {
    std::string_view s(v);
    size_t sp = s.find(' ');
    int pt;
    // An entry without a space or with a non-numeric type is passed over, so a later valid one for
    // the same payload type is still found.
    if (sp == std::string_view::npos || !toInt(s.substr(0, sp), &pt) || pt != payloadType) continue;
    std::string_view enc = s.substr(sp + 1);
    RtpMap map;
    map.payloadType = pt;
    size_t s1 = enc.find('/');
    map.name = std::string(enc.substr(0, s1));
    if (s1 != std::string_view::npos) {
      // For "96 opus/48000/2" the name is "opus" and `rest` is "48000/2", giving clock rate 48000
      // and 2 channels.
      std::string_view rest = enc.substr(s1 + 1);
      size_t s2 = rest.find('/');
      // The explicit reset matters because toInt may have stored leading digits before failing, as
      // with "8000x".
      if (!toInt(rest.substr(0, s2), &map.clockRate)) map.clockRate = 0;
      if (s2 != std::string_view::npos && !toInt(rest.substr(s2 + 1), &map.channels)) map.channels = 1;
    }
    return map;
  }
  return std::nullopt;
}

std::optional<std::string> SdpMedia::fmtp(int payloadType) const {
  // The trailing space keeps payload type 10 from matching "101 0-16".
  std::string prefix = std::to_string(payloadType) + " ";
  for (const auto& v : attributes("fmtp"))
    if (v.compare(0, prefix.size(), prefix) == 0) return v.substr(prefix.size());
  return std::nullopt;
}

std::optional<SdpMessage> SdpMessage::parse(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<SdpMessage> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxSdp) return fail("SDP too large");
  SdpMessage msg;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // A last line without a newline moves `pos` to the end of the text, which ends the loop after
    // that line is handled.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // An empty value is accepted, so "s=" passes with its two characters.
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
      return fail("malformed SDP line: " + std::string(line.substr(0, 40)));
    SdpLine l{line[0], std::string(line.substr(2))};
    if (first && l.type != 'v') return fail("SDP must start with v=");
    first = false;
    if (l.type == 'm') {
      SdpMedia m;
      if (!parseMediaLine(l.value, &m)) return fail("malformed m= line: " + l.value.substr(0, 40));
      msg.media.push_back(std::move(m));
    } else if (msg.media.empty()) {
      msg.session.push_back(std::move(l));
    } else {
      msg.media.back().lines.push_back(std::move(l));
    }
  }
  if (first) return fail("empty SDP");
  return msg;
}

std::string sdpMediaLine(const SdpMedia& m) {
  std::string s = m.media + " " + std::to_string(m.port);
  if (m.portCount > 0) s += "/" + std::to_string(m.portCount);
  s += " " + m.protocol;
  for (const auto& f : m.formats) s += " " + f;
  return s;
}

std::string SdpMessage::toString() const {
  std::string out;
  for (const auto& l : session) out += std::string(1, l.type) + "=" + l.value + "\r\n";
  for (const auto& m : media) {
    out += "m=" + sdpMediaLine(m) + "\r\n";
    for (const auto& l : m.lines) out += std::string(1, l.type) + "=" + l.value + "\r\n";
  }
  return out;
}

std::string SdpMessage::connectionAddress(const SdpMedia& m) const {
  // A c= line inside the media block takes precedence over the session's, which serves only as the
  // default.
  std::string a = m.connectionAddress();
  if (!a.empty()) return a;
  for (const auto& l : session)
    if (l.type == 'c') return addressOfConnection(l.value);
  return {};
}

std::optional<std::string> SdpMessage::sessionAttribute(std::string_view name) const {
  for (const auto& l : session) {
    if (l.type != 'a') continue;
    auto [n, v] = splitAttribute(l.value);
    if (iequals(n, name)) return std::string(v.value_or(""));
  }
  return std::nullopt;
}

long long SdpMessage::originVersion() const {
  for (const auto& l : session) {
    if (l.type != 'o') continue;
    auto parts = splitSpaces(l.value);
    if (parts.size() < 3) return -1;
    long long v = 0;
    // The version is the third field of o=. Characters after its digits are tolerated, unlike in
    // toInt; no digits or a number too large for long long gives -1.
    auto [p, ec] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), v);
    return ec == std::errc() ? v : -1;
  }
  return -1;
}

bool sdpIsTcpProxy(const SdpMedia& m) { return iequals(m.protocol, kSdpTcpProxy); }

std::string sdpSetKdcand(SdpMessage* sdp, const std::string& localIp) {
  if (!sdp || sdp->media.empty()) return "";
  std::string value = "H 1 UDP 2130706430 " + localIp;
  SdpMedia& first = sdp->media.front();
  // Removing first leaves exactly one kdcand in this block however often the function runs. The
  // new line goes to the end of the block, and other blocks keep theirs.
  first.removeAttributes("kdcand");
  first.addAttribute("kdcand", value);
  STACK_INFO("Send to [%s] \n", value.c_str());
  return value;
}

std::optional<std::string> sdpKdcandRemoteIp(const SdpMessage& sdp) {
  static constexpr std::string_view kMarker = "8888706430 ";
  std::optional<std::string> found;
  for (const auto& m : sdp.media) {
    for (const auto& value : m.attributes("kdcand")) {
      STACK_INFO("kdcand:%s\n", value.c_str());
      // The marker differs from the number sdpSetKdcand writes, so a value in that function's form
      // is not taken as an override.
      size_t at = value.find(kMarker);
      if (at == std::string::npos) continue;
      std::string_view ip = std::string_view(value).substr(at + kMarker.size());
      while (!ip.empty() && (ip.front() == ' ' || ip.front() == '\t')) ip.remove_prefix(1);
      while (!ip.empty() && (ip.back() == ' ' || ip.back() == '\t' || ip.back() == '\r' || ip.back() == '\n'))
        ip.remove_suffix(1);
      std::string text(ip);
      // The 16 bytes of in6_addr hold either family's result. The bytes are not used, only whether
      // the text parses.
      in6_addr probe;
      if (inet_pton(AF_INET, text.c_str(), &probe) != 1 && inet_pton(AF_INET6, text.c_str(), &probe) != 1) {
        STACK_WARN("kdcand address is not an IP literal: %s\n", text.c_str());
        continue;
      }
      // No early return: a later valid literal replaces this one, while a later invalid one leaves
      // it standing.
      found = text;
    }
  }
  return found;
}

}  // namespace media
