// Bodies we build must read back as what was built: the history stores only
// the body's text and parses it again on every later reading, and the peer
// parses the same text. Input: one byte choosing the builder, then its
// fields separated by NUL bytes. Fields that cannot travel in a body at all
// (invalid UTF-8, control characters, which XML refuses or rewrites) are
// left out of the check, and so is what the parser changes on purpose
// (entities inside a link; "<", ">" and quote in an attribute, which go
// percent-encoded; a plain text's outer blanks or markup; a plain text that
// is a link or starts as the server's notices).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/NgnSMS.h"

namespace {

std::vector<std::string> fieldsOf(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  fields.resize(3);
  return fields;
}

// Characters XML carries unchanged: well-formed UTF-8 of allowed code points,
// no control characters.
bool travels(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      n = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
    if (cp >= 0x80 && cp <= 0x9F) return false;
    i += n;
  }
  return true;
}

// An attribute value comes back decoded: a link that already holds an
// entity (or the form libxml2 gives a bare "&") is not kept as written.
bool plainLink(const std::string& s) { return NgnSMS::decodeXMLString(s) == s && s.find("&#") == std::string::npos; }

// Attributes travel with the three characters that would end them
// percent-encoded, the same link for a URL.
std::string sent(const std::string& s) { return NgnSMS::makeValidAttributeUrl(s); }

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

void expect(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t which = data[0] % 8;
  const std::vector<std::string> f = fieldsOf(data + 1, size - 1);
  for (const auto& field : f) {
    if (!travels(field)) return 0;
  }
  auto reread = [](const std::shared_ptr<NgnSMS>& built) {
    return NgnSMS::initWithString(built->fullString(), built->contentType());
  };

  if (which == 0) {
    // A typed text, stored as it is.
    const std::string& text = f[0];
    // A typed "<" may start markup the parser reads as such: the format
    // cannot tell, so such texts are not checked here.
    if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.find('<') != std::string::npos ||
        startsWith(text, "http://") || startsWith(text, "https://") || startsWith(text, "*** User") ||
        startsWith(text, "[Offline message - "))
      return 0;
    auto back = reread(NgnSMS::textSMS(text));
    expect(back->smsKind() == NgnSMSKindText);
    expect(back->text() == text);
    return 0;
  }
  if (which <= 4) {
    const std::string& url = f[0];
    const std::string& caption = f[1];
    if (!plainLink(url)) return 0;
    std::shared_ptr<NgnSMS> built;
    NgnSMSKind kind;
    if (which == 1) {
      built = NgnSMS::imageSMS(url, caption);
      kind = NgnSMSKindImage;
    } else if (which == 2) {
      built = NgnSMS::audioSMS(url, caption);
      kind = NgnSMSKindAudio;
    } else if (which == 3) {
      built = NgnSMS::videoSMS(url, caption);
      kind = NgnSMSKindVideo;
    } else {
      built = NgnSMS::VCardSMS(url, caption);
      kind = NgnSMSKindVCard;
    }
    auto back = reread(built);
    expect(back->smsKind() == kind);
    expect((kind == NgnSMSKindImage ? back->image() : back->url()) == sent(url));
    expect(back->text() == caption);
    return 0;
  }
  if (which == 5) {
    if (!plainLink(f[0]) || !plainLink(f[1])) return 0;
    auto back = reread(NgnSMS::locationSMS(f[0], f[1]));
    expect(back->smsKind() == NgnSMSKindLocation);
    expect(back->location() == sent(f[0]));
    expect(back->image() == sent(f[1]));
    return 0;
  }
  if (which == 6) {
    if (!plainLink(f[0]) || !plainLink(f[1]) || !plainLink(f[2])) return 0;
    auto back = reread(NgnSMS::commandSMS(f[0], f[1], f[2]));
    expect(back->smsKind() == NgnSMSKindCommand);
    expect(back->cmdKey() == sent(f[0]));
    expect(back->cmdValue() == sent(f[1]));
    expect(back->meetingId() == sent(f[2]));
    return 0;
  }
  // A presentation step: the value of a "DL" command is not read back.
  auto back = reread(NgnSMS::presentaionSMS(f[0], f[1], f[2]));
  expect(back->smsKind() == NgnSMSKindPresentation);
  expect(back->cmdKey() == f[0]);
  std::string key = f[0];
  for (auto& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (key != "DL") expect(back->cmdValue() == f[1]);
  expect(back->meetingId() == f[2]);
  return 0;
}
