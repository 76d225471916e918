/*
 * Turns received SIP and SDP text into values and writes the room's replies as text.
 * SipMessage::parse splits a message once into start line, headers and body; header names stay as
 * received, and each lookup normalises both sides through fullName. buildResponse copies the
 * identifying headers out of the parsed request. On the SDP side, readAudioOffer notes every m=
 * line and which one is the usable audio, and buildAudioAnswer walks that same list so that its
 * answer lines up with the offer.
 */
#include "tools/room-standin/SipText.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace rooms {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The full name of a compact header name, lower-case.
std::string fullName(std::string_view name) {
  // Applied to the wanted name as well as the stored one, so "i", "Call-ID" and "call-id" all meet
  // as "call-id". An unlisted single letter stays as it is.
  std::string n = lower(name);
  if (n.size() != 1) return n;
  switch (n[0]) {
    case 'v': return "via";
    case 'f': return "from";
    case 't': return "to";
    case 'i': return "call-id";
    case 'm': return "contact";
    case 'l': return "content-length";
    case 'c': return "content-type";
    case 's': return "subject";
    case 'k': return "supported";
    default: return n;
  }
}

// The views point into `text`, which must outlive them. A bare LF ends a line as CRLF does, and a
// final line break adds no empty line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

}  // namespace

std::optional<SipMessage> SipMessage::parse(std::string_view text) {
  size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> head = lines(text.substr(0, headEnd));
  if (head.empty()) return std::nullopt;
  SipMessage m;
  std::vector<std::string> start = words(head[0]);
  if (start.size() < 2) return std::nullopt;
  // Only the start is compared, so a request is told from a response by its first word. "SIP/2.0
  // 200 OK" gives status 200; the reason phrase may be missing, and a status that is no number
  // becomes 0 and is refused by the range check.
  if (start[0].rfind("SIP/2.0", 0) == 0) {
    m.status = std::atoi(start[1].c_str());
    if (m.status < 100 || m.status > 699) return std::nullopt;
  } else {
    if (start.size() != 3 || start[2] != "SIP/2.0") return std::nullopt;
    m.isRequest = true;
    m.method = start[0];
    m.uri = start[1];
  }
  for (size_t i = 1; i < head.size(); ++i) {
    std::string_view line = head[i];
    // Tested before the search for a colon, because a continuation line need not have one. It
    // joins the previous header's value with a single space.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !m.headers.empty()) {
      m.headers.back().second += " " + std::string(trim(line));  // a folded line
      continue;
    }
    // The first colon divides name from value, so the colons of a URI stay in the value: "To:
    // sip:a@b" gives "To" and "sip:a@b".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    m.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  m.body = std::string(text.substr(headEnd + 4));
  // With a length of 5, a body of 8 bytes is cut to 5 and one of 3 bytes makes the whole parse
  // fail. Without the header, everything after the blank line is the body.
  std::string length = m.header("content-length");
  if (!length.empty()) {
    size_t n = static_cast<size_t>(std::strtoul(length.c_str(), nullptr, 10));
    if (n > m.body.size()) return std::nullopt;  // cut short
    m.body.resize(n);
  }
  return m;
}

std::string SipMessage::header(std::string_view name) const {
  std::string want = fullName(name);
  for (const auto& [k, v] : headers)
    if (fullName(k) == want) return v;
  return {};
}

std::vector<std::string> SipMessage::headerValues(std::string_view name) const {
  std::string want = fullName(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (fullName(k) == want) out.push_back(v);
  return out;
}

// The number ends at the space, so "2 INVITE" gives 2; a missing header gives 0.
long SipMessage::cseq() const { return std::strtol(header("cseq").c_str(), nullptr, 10); }

std::string SipMessage::cseqMethod() const {
  std::vector<std::string> w = words(header("cseq"));
  return w.size() == 2 ? w[1] : std::string();
}

// For "Bob <sip:7;x=1@h>" the brackets leave "sip:7;x=1@h", the scheme and host go, and cutting at
// the semicolon leaves "7". An address without a colon or an "@" gives an empty string.
std::string uriUser(std::string_view s) {
  size_t open = s.find('<');
  if (open != std::string_view::npos) {
    size_t close = s.find('>', open);
    s = s.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return {};
  s.remove_prefix(colon + 1);
  size_t at = s.find('@');
  if (at == std::string_view::npos) return {};
  std::string_view user = s.substr(0, at);
  size_t semi = user.find(';');  // user parameters
  return std::string(user.substr(0, semi));
}

std::string uriHostPort(std::string_view uri) {
  // Without an "@" the host starts after the scheme's colon. With no colon either, npos + 1 wraps
  // to 0 and the text is read from its beginning.
  size_t at = uri.find('@');
  std::string_view rest = uri.substr(at == std::string_view::npos ? uri.find(':') + 1 : at + 1);
  return std::string(rest.substr(0, rest.find_first_of(";>?")));
}

std::string headerParam(std::string_view value, std::string_view name) {
  // Skipping to the last ">" keeps a parameter of the URI from being taken for one of the header:
  // "<sip:a@b;tag=x>;Tag=AbC" gives "AbC" for "tag".
  size_t close = value.rfind('>');  // parameters after the address
  size_t pos = close == std::string_view::npos ? 0 : close;
  std::string want = ";" + lower(name) + "=";
  std::string rest = lower(value.substr(pos));
  size_t at = rest.find(want);
  if (at == std::string::npos) return {};
  // The search ran on a lower-case copy of the same length, so its offsets hold in `value`, from
  // which the result is cut with its case kept.
  size_t from = pos + at + want.size();
  size_t end = value.find_first_of(";, ", from);
  return std::string(value.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
}

std::string buildResponse(const SipMessage& request, int status, std::string_view reason, std::string_view toTag,
                          const std::vector<std::string>& extra, std::string_view contentType,
                          std::string_view body) {
  std::string out = "SIP/2.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  // All Via headers go back in their received order, since a response is routed along them.
  for (const auto& via : request.headerValues("via")) out += "Via: " + via + "\r\n";
  out += "From: " + request.header("from") + "\r\n";
  std::string to = request.header("to");
  // A request inside a dialog already carries the tag, which must stay unchanged for the peer to
  // match the dialog.
  if (headerParam(to, "tag").empty() && !toTag.empty()) to += ";tag=" + std::string(toTag);
  out += "To: " + to + "\r\n";
  out += "Call-ID: " + request.header("call-id") + "\r\n";
  out += "CSeq: " + request.header("cseq") + "\r\n";
  for (const auto& line : extra) out += line + "\r\n";
  out += "Server: iTulvex room stand-in\r\n";
  if (!contentType.empty()) out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

std::optional<AudioOffer> readAudioOffer(std::string_view sdp) {
  AudioOffer offer;
  std::string sessionAddress, mediaAddress;
  bool inAudio = false;
  std::string sessionDirection, mediaDirection;
  for (std::string_view line : lines(sdp)) {
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    switch (line[0]) {
      case 'c': {
        std::vector<std::string> w = words(value);  // IN IP4 address
        if (w.size() != 3) break;
        // No m= line seen yet means the session level, whose address is the default; a c= line
        // under a stream other than the chosen audio is ignored.
        if (offer.lines.empty())
          sessionAddress = w[2];
        else if (inAudio)
          mediaAddress = w[2];
        break;
      }
      case 'm': {
        std::vector<std::string> w = words(value);  // media port proto formats...
        if (w.size() < 4) return std::nullopt;
        offer.lines.push_back(w[0] + " " + w[1] + " " + w[2] + " " + w[3]);
        inAudio = false;
        // Only the first audio line with a plain RTP profile is chosen; later ones are still
        // listed, and so get refused in the answer.
        if (w[0] == "audio" && offer.mediaIndex < 0 && (w[2] == "RTP/AVP" || w[2] == "RTP/AVPF")) {
          inAudio = true;
          offer.mediaIndex = static_cast<int>(offer.lines.size()) - 1;
          offer.port = std::atoi(w[1].c_str());
          offer.proto = w[2];
          // The offer's order decides: formats "101 8 0" give 8. With neither present payloadType
          // stays -1 and the offer is still returned, so check it before building an answer.
          for (size_t i = 3; i < w.size() && offer.payloadType < 0; ++i)
            if (w[i] == "0" || w[i] == "8") offer.payloadType = std::atoi(w[i].c_str());
        }
        break;
      }
      case 'a':
        for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
          if (value != d) continue;
          if (offer.lines.empty())
            sessionDirection = d;
          else if (inAudio)
            mediaDirection = d;
        }
        break;
      default:
        break;
    }
  }
  if (offer.mediaIndex < 0) return std::nullopt;
  // The audio line's own address and direction win over the session's; with no direction at either
  // level, "sendrecv" remains.
  offer.address = mediaAddress.empty() ? sessionAddress : mediaAddress;
  if (!mediaDirection.empty())
    offer.direction = mediaDirection;
  else if (!sessionDirection.empty())
    offer.direction = sessionDirection;
  return offer;
}

std::string buildAudioAnswer(const AudioOffer& offer, const std::string& address, int port, long version) {
  // Directions are seen from each side, so a caller that only sends is answered by a room that
  // only receives.
  std::string direction = offer.direction == "sendonly"   ? "recvonly"
                          : offer.direction == "recvonly" ? "sendonly"
                          : offer.direction == "inactive" ? "inactive"
                                                          : "sendrecv";
  std::string v = std::to_string(version);
  std::string out = "v=0\r\no=room 1 " + v + " IN IP4 " + address + "\r\ns=room\r\nc=IN IP4 " + address +
                    "\r\nt=0 0\r\n";
  // SDP pairs answer and offer lines by position, so none may be dropped or moved. An offered
  // "video 4002 RTP/AVP 96" comes back as "m=video 0 RTP/AVP 96", where port 0 refuses it.
  for (size_t i = 0; i < offer.lines.size(); ++i) {
    if (static_cast<int>(i) == offer.mediaIndex) {
      std::string pt = std::to_string(offer.payloadType);
      out += "m=audio " + std::to_string(port) + " " + offer.proto + " " + pt + "\r\n";
      out += "a=rtpmap:" + pt + (offer.payloadType == 0 ? " PCMU/8000" : " PCMA/8000") + "\r\n";
      out += "a=ptime:20\r\na=" + direction + "\r\n";
    } else {
      std::vector<std::string> w = words(offer.lines[i]);
      out += "m=" + w[0] + " 0 " + w[2] + " " + w[3] + "\r\n";
    }
  }
  return out;
}

}  // namespace rooms
