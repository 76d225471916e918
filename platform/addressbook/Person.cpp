/*
 * Turns vCard text into records and back, and serves one card's fields through Person. parseVCards
 * joins folded lines, lets parseLine take each apart and collects what stands between BEGIN and
 * END; writeVCard is the counterpart. replaceVCard and removeVCard work on offsets into the
 * original text, so everything outside the chosen card is copied as it stands. Cards are known by
 * position, counted from 0 at their END lines, and Person keeps its file and position to read
 * itself again.
 */
#include "platform/addressbook/Person.h"

#include <algorithm>
#include <cctype>

#include "platform/Files.h"
#include "platform/addressbook/AddressBook.h"

namespace platform::addressbook {

namespace {

std::string upper(std::string s) {
  // The cast matters: toupper is undefined for negative values, which bytes of UTF-8 text can be
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at unescaped `sep` and unescapes each part.
std::vector<std::string> splitValue(std::string_view value, char sep) {
  // Starts with one empty part, so the result is never empty and callers may take parts[0] of any
  // value.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // The escaped character is taken here and never compared with `sep`: "a\;b;c" split at ";"
    // gives "a;b" and "c". A backslash at the very end has nothing to escape and is kept.
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == sep) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// Same escapes as splitValue, but without a separator, for values in which a bare ";" or "," is
// ordinary text.
std::string unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      out += (n == 'n' || n == 'N') ? '\n' : n;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Gathers six bits per digit and emits a byte whenever eight are there. "TWE=": T and W give 12
// bits, so "M" goes out and 4 stay; E makes 10, so "a" goes out and the last 2 are dropped.
// Padding and white space are skipped; any other foreign character fails the whole text.
std::optional<std::string> base64Decode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
    int d = digit(c);
    if (d < 0) return std::nullopt;
    // Bits already emitted are not cleared; they shift out at the top, which is well defined for
    // unsigned, and the mask below hides them.
    buffer = (buffer << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// One unfolded line taken apart. The value stays raw because how it is split and unescaped depends
// on the property.
struct ContentLine {
  std::string name;                // upper case, group removed
  std::vector<std::string> types;  // TYPE values, upper case
  std::string encoding;            // ENCODING, upper case
  std::string value;               // raw
};

// "item1.TEL;TYPE=CELL,VOICE:555" gives the name TEL, the types CELL and VOICE and the value
// "555". A line with no colon outside quotes is not a property and gives nothing.
std::optional<ContentLine> parseLine(const std::string& line) {
  // The name and parameters end at the first ':' outside quotes.
  bool quoted = false;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) return std::nullopt;
  ContentLine out;
  out.value = line.substr(colon + 1);
  std::vector<std::string> head;
  std::string part;
  quoted = false;
  for (size_t i = 0; i < colon; ++i) {
    char c = line[i];
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      head.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last piece has no ";" behind it. Pushing it always also means head[0] exists, even for a
  // line starting with a colon.
  head.push_back(part);
  std::string name = upper(trim(head[0]));
  size_t dot = name.rfind('.');
  out.name = dot == std::string::npos ? name : name.substr(dot + 1);
  for (size_t i = 1; i < head.size(); ++i) {
    std::string param = head[i];
    size_t eq = param.find('=');
    std::string key = upper(trim(eq == std::string::npos ? param : param.substr(0, eq)));
    std::string value = eq == std::string::npos ? std::string() : param.substr(eq + 1);
    // Quotes go before the list is split, so TYPE="HOME,WORK" yields two types just as the
    // unquoted form does.
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    if (eq == std::string::npos) {  // vCard 2.1 style bare type
      if (key == "BASE64" || key == "B")
        out.encoding = "B";
      else
        out.types.push_back(key);
    } else if (key == "TYPE") {
      for (const auto& t : splitValue(value, ',')) out.types.push_back(upper(trim(t)));
    } else if (key == "ENCODING") {
      out.encoding = upper(trim(value));
    }
  }
  return out;
}

// The first type that says something: VOICE, CELL gives CELL. With VOICE alone the label is empty,
// which localizedLabel shows as "other".
std::string labelOf(const std::vector<std::string>& types, const std::vector<std::string>& ignore) {
  for (const auto& t : types) {
    if (std::find(ignore.begin(), ignore.end(), t) == ignore.end()) return t;
  }
  return {};
}

}  // namespace

std::vector<PersonRecord> parseVCards(std::string_view text) {
  // Unfold: a line break followed by a blank or a tab continues the line.
  std::vector<std::string> lines;
  std::string current;
  size_t i = 0;
  // The bound includes size(), so text ending in a line break gets one more round with an empty
  // line, which flushes the line before it.
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    std::string_view raw = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Only the first blank belongs to the fold: "FN:Jo" followed by " hn" reads "FN:John".
    if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
      current.append(raw.substr(1));
    } else {
      // A line is complete only when the next one turns out not to continue it, so it is stored
      // one step late.
      if (!current.empty()) lines.push_back(current);
      current = std::string(raw);
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  if (!current.empty()) lines.push_back(current);

  std::vector<PersonRecord> cards;
  std::optional<PersonRecord> card;
  for (const auto& line : lines) {
    auto cl = parseLine(line);
    if (!cl) continue;
    std::string value = trim(cl->value);
    if (cl->name == "BEGIN" && upper(value) == "VCARD") {
      // A BEGIN inside an open card starts over and discards what was gathered; a card that never
      // reaches its END is not returned.
      card = PersonRecord{};
    } else if (!card) {
      continue;
    } else if (cl->name == "END" && upper(value) == "VCARD") {
      cards.push_back(std::move(*card));
      card.reset();
    } else if (cl->name == "N") {
      // Split while still escaped, then trimmed part by part. The order is last name, first name,
      // and parts after these are ignored.
      auto parts = splitValue(cl->value, ';');
      card->lastName = trim(parts[0]);
      card->firstName = parts.size() > 1 ? trim(parts[1]) : std::string();
    } else if (cl->name == "FN") {
      card->formattedName = trim(unescape(cl->value));
    } else if (cl->name == "ORG") {
      // Only the first component is kept: "Bakery;Sales" gives "Bakery".
      card->organization = trim(splitValue(cl->value, ';')[0]);
    } else if (cl->name == "TEL") {
      // VOICE and PREF describe the number rather than name it, so they are passed over for the
      // label.
      if (!value.empty()) card->phones.push_back({labelOf(cl->types, {"VOICE", "PREF"}), unescape(value)});
    } else if (cl->name == "EMAIL") {
      if (!value.empty()) card->emails.push_back({labelOf(cl->types, {"INTERNET", "PREF"}), unescape(value)});
    } else if (cl->name == "PHOTO") {
      // A photo given as a link has no such encoding and is ignored; one that fails to decode
      // leaves the image as it was.
      if (cl->encoding == "B" || cl->encoding == "BASE64") {
        if (auto bytes = base64Decode(cl->value); bytes && !bytes->empty()) card->image = std::move(*bytes);
      }
    }
  }
  return cards;
}

namespace {
// A text value: backslash, comma, semicolon and line feeds escaped, so that
// no typed text can end the card or add a property (a lone CR stays inside
// the line).
std::string escapeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // The two characters that splitValue and unescape turn back into a line feed.
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A TYPE parameter keeps only letters, digits and dashes.
std::string typeParam(const std::string& label) {
  std::string t;
  for (char c : label)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') t += c;
  // "Home Fax!" becomes ";TYPE=HOMEFAX". A label with nothing usable gives no parameter at all
  // rather than an empty one.
  return t.empty() ? std::string() : ";TYPE=" + upper(t);
}

std::string base64Encode(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs of zero or one byte.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  // One byte over fills two digits and two bytes fill three, with "=" up to four: "Ma" gives
  // "TWE=".
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}
}  // namespace

std::string writeVCard(const PersonRecord& r) {
  std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  out += "N:" + escapeText(r.lastName) + ";" + escapeText(r.firstName) + ";;;\r\n";
  // FN is required; when not given it stays empty so that readers compose
  // the name in the address book's own order.
  out += "FN:" + escapeText(r.formattedName) + "\r\n";
  if (!r.organization.empty()) out += "ORG:" + escapeText(r.organization) + "\r\n";
  for (const auto& p : r.phones)
    if (!p.value.empty()) out += "TEL" + typeParam(p.label) + ":" + escapeText(p.value) + "\r\n";
  for (const auto& e : r.emails)
    if (!e.value.empty()) out += "EMAIL" + typeParam(e.label) + ":" + escapeText(e.value) + "\r\n";
  if (r.image && !r.image->empty()) out += "PHOTO;ENCODING=b:" + base64Encode(*r.image) + "\r\n";
  // Must remain the last line, spelled just so: replaceVCard counts back over it to insert the
  // properties it keeps.
  out += "END:VCARD\r\n";
  return out;
}

// Splits the text into physical lines, finds the card numbered `index`, writes it anew from the
// record and puts the properties a record cannot hold back in. An index that matches no complete
// card, a negative one included, gives nothing.
std::optional<std::string> replaceVCard(std::string_view text, int index, const PersonRecord& record) {
  // The properties a record writes; everything else of the card stays.
  static const std::vector<std::string> kWritten{"BEGIN", "END", "VERSION", "N", "FN", "ORG", "TEL", "EMAIL", "PHOTO"};
  struct Line {
    size_t begin, end;  // the physical line, its line break included
    std::string name;   // empty for a continuation line
    std::string value;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find('\n', i);
    // One past the line feed, so the lines join up without gaps and any range of them can be
    // copied by its offsets.
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view raw = text.substr(i, end - i);
    Line line{i, end, {}, {}};
    if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') {
      std::string content(raw);
      while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
      if (auto cl = parseLine(content)) {
        line.name = cl->name;
        line.value = upper(trim(cl->value));
      } else {
        // It has to be non-empty, or the line would pass for a continuation and share the fate of
        // the property above.
        line.name = "?";  // not a property: kept as it is
      }
    }
    lines.push_back(std::move(line));
    i = end;
  }
  constexpr size_t kNone = size_t(-1);
  int count = 0;
  size_t begin = kNone;
  for (size_t l = 0; l < lines.size(); ++l) {
    if (lines[l].name == "BEGIN" && lines[l].value == "VCARD") {
      begin = l;
    } else if (begin != kNone && lines[l].name == "END" && lines[l].value == "VCARD") {
      // Every finished card is counted, wanted or not. For index 1 the first END compares 0 and
      // moves on, the second compares 1 and goes ahead.
      if (count++ != index) {
        begin = kNone;
        continue;
      }
      std::string kept;
      bool keeping = false;
      for (size_t k = begin + 1; k < l; ++k) {
        // Continuation lines have no name and leave the decision alone, so a folded NOTE is kept
        // whole and a folded PHOTO dropped whole.
        if (!lines[k].name.empty())
          keeping = std::find(kWritten.begin(), kWritten.end(), lines[k].name) == kWritten.end();
        if (keeping) {
          std::string_view raw = text.substr(lines[k].begin, lines[k].end - lines[k].begin);
          kept += raw;
          if (raw.empty() || raw.back() != '\n') kept += "\r\n";
        }
      }
      std::string card = writeVCard(record);
      // Kept properties go just before END, inside the card, in their old order.
      card.insert(card.size() - std::string_view("END:VCARD\r\n").size(), kept);
      return std::string(text.substr(0, lines[begin].begin)) + card + std::string(text.substr(lines[l].end));
    }
  }
  return std::nullopt;
}

std::optional<std::string> removeVCard(std::string_view text, int index) {
  // The cards are counted as replaceVCard counts them: a BEGIN:VCARD line,
  // then its END:VCARD line.
  constexpr size_t kNone = size_t(-1);
  int count = 0;
  size_t begin = kNone;
  for (size_t i = 0; i < text.size();) {
    size_t end = text.find('\n', i);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view raw = text.substr(i, end - i);
    // A line starting with a blank continues a property, so folded text that happens to read
    // "END:VCARD" does not close the card.
    if (!raw.empty() && raw[0] != ' ' && raw[0] != '\t') {
      std::string content(raw);
      while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
      if (auto cl = parseLine(content)) {
        std::string value = upper(trim(cl->value));
        if (cl->name == "BEGIN" && value == "VCARD") {
          begin = i;
        } else if (begin != kNone && cl->name == "END" && value == "VCARD") {
          // Cuts from the start of the BEGIN line to just after the END line's break, so the
          // neighbouring cards meet without a gap.
          if (count++ == index) return std::string(text.substr(0, begin)) + std::string(text.substr(end));
          begin = kNone;
        }
      }
    }
    i = end;
  }
  return std::nullopt;
}

Person::Person(std::string file, int index, PersonRecord record)
    : file_(std::move(file)), index_(index), record_(std::move(record)) {}

// Names a place, not a person: the third card of "a.vcf" is "a.vcf#2".
std::string Person::identifier() const { return file_ + "#" + std::to_string(index_); }

std::string Person::firstName() const {
  // reload may replace the record on another thread, so the getters lock and return copies, never
  // references into it.
  std::lock_guard lock(mutex_);
  return record_.firstName;
}

std::string Person::lastName() const {
  std::lock_guard lock(mutex_);
  return record_.lastName;
}

std::string Person::compositeName() const {
  std::lock_guard lock(mutex_);
  // A formatted name wins as written, whatever the name order setting. Otherwise both names are
  // joined in that order, then whichever one exists is used, then the organization.
  if (!record_.formattedName.empty()) return record_.formattedName;
  const std::string& first = record_.firstName;
  const std::string& last = record_.lastName;
  if (!first.empty() && !last.empty()) {
    return AddressBook::compositeNameFormatLastFirst() ? last + " " + first : first + " " + last;
  }
  if (!first.empty()) return first;
  if (!last.empty()) return last;
  return record_.organization;
}

std::vector<LabeledValue> Person::phones() const {
  std::lock_guard lock(mutex_);
  return record_.phones;
}

std::vector<LabeledValue> Person::emails() const {
  std::lock_guard lock(mutex_);
  return record_.emails;
}

std::optional<std::string> Person::imageData() const {
  std::lock_guard lock(mutex_);
  return record_.image;
}

bool Person::hasImage() const {
  std::lock_guard lock(mutex_);
  return record_.image.has_value();
}

PersonRecord Person::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool Person::reload() {
  // Read and parsed before the lock is taken, so the getters wait only for the final move.
  auto text = platform::files::readAll(file_);
  if (!text) return false;
  auto cards = parseVCards(*text);
  // The file may hold fewer cards than before; the old record then stays in place.
  if (index_ < 0 || static_cast<size_t>(index_) >= cards.size()) return false;
  std::lock_guard lock(mutex_);
  record_ = std::move(cards[static_cast<size_t>(index_)]);
  return true;
}

// Case does not matter, and anything unlisted, an empty label included, reads "other".
std::string localizedLabel(const std::string& label) {
  std::string l = upper(label);
  if (l == "CELL") return "mobile";
  if (l == "HOME") return "home";
  if (l == "WORK") return "work";
  if (l == "MAIN" || l == "PREF") return "main";
  if (l == "FAX") return "fax";
  if (l == "IPHONE") return "iPhone";
  if (l == "PHONE") return "Phone";
  if (l == "EMAIL") return "Email";
  if (l == "ADDRESS") return "Address";
  return "other";
}

}  // namespace platform::addressbook
