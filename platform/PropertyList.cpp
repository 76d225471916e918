/*
 * Turns property-list bytes into a Value and back, with libplist handling the format and checks
 * placed around it. Reading starts in parse, which applies the size limit and tells binary from
 * XML; a binary list is checked, rewritten as XML and then read like the other form. parseXml
 * validates that text before libplist sees it, and fromNode copies the resulting tree into values.
 * Writing goes the other way: toNode builds a tree, refusing what the XML form cannot hold, and
 * toXml prints it. Failures come back as an empty result plus a message that mostly starts with
 * the place in the list, such as "/files/2".
 */
#include "platform/PropertyList.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <plist/plist.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/Files.h"
#include "platform/PropertyListBinary.h"
#include "platform/PropertyListXml.h"

namespace platform::plist {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01).
constexpr double kPlistEpoch = 978307200.0;
// The outermost value is at depth 0, so 256 levels beneath it pass and the 257th is refused. This
// also bounds the recursion in checkValue and fromNode.
constexpr int kMaxDepth = 256;
// Lists are settings and small records; anything larger is refused unread.
constexpr size_t kMaxBytes = 32 * 1024 * 1024;
// Applied to binary lists, where values refer to one another by number, so a small file can name
// the same one many times over.
constexpr size_t kMaxValues = 100000;
// Values times their nesting, which sets the size of the text libplist
// writes and the reader goes through: 25,000 values ten levels down.
constexpr uint64_t kMaxValueLevels = 250000;

// Returns false so that a check can end in `return setError(...)` or `valid || setError(...)`.
// Functions with another result type ignore it and return their own empty value.
bool setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// plist_free releases a node with everything beneath it, so holding the root is enough to own a
// whole tree.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// ---- Checking the XML form (see PropertyListXml.h)

std::string textOf(xmlNode* node) {
  // One element's text may be split over several nodes by a comment or a CDATA section: 12<!-- x
  // -->34 gives "1234".
  std::string out;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += reinterpret_cast<const char*>(c->content);
    }
  }
  return out;
}

// isspace is undefined for negative values, hence the casts to unsigned char. Text of nothing but
// whitespace gives an empty string.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool isBlank(const std::string& s) { return trim(s).empty(); }

bool hasElementChild(xmlNode* node) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

// Declared ahead because checkValue and checkChildren call each other.
bool checkValue(xmlNode* node, const std::string& where, int depth, std::string* error);

// In a dict, keys and values must take turns, and `expectKey` says whose turn it is. For
// <key>a</key><true/> the key sets `pendingKey` to "a" and clears the flag; <true/> is then
// checked as "/a" and the flag is set again. In an array the flag has no effect.
bool checkChildren(xmlNode* node, const std::string& where, int depth, bool isDict, std::string* error) {
  std::string pendingKey;
  bool expectKey = true;
  size_t index = 0;
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      // Whitespace between elements is mere layout; other text there would belong to no value.
      if (c->content && !isBlank(reinterpret_cast<const char*>(c->content)))
        return setError(error, where + ": stray text inside <" + reinterpret_cast<const char*>(node->name) + ">");
      continue;
    }
    if (c->type != XML_ELEMENT_NODE) continue;  // comments, processing instructions
    std::string name = reinterpret_cast<const char*>(c->name);
    if (isDict && expectKey) {
      if (name != "key") return setError(error, where + ": <" + name + "> where a <key> belongs");
      if (hasElementChild(c)) return setError(error, where + ": <key> holds elements");
      pendingKey = textOf(c);
      expectKey = false;
      continue;
    }
    // `index` counts elements, not the text between them, so the third item of "/files" is
    // "/files/2".
    std::string childWhere = where + "/" + (isDict ? pendingKey : std::to_string(index++));
    if (!checkValue(c, childWhere, depth + 1, error)) return false;
    expectKey = true;
  }
  // The dict ended while a value was still due for its last key.
  if (isDict && !expectKey) return setError(error, where + "/" + pendingKey + ": key without a value");
  return true;
}

bool checkValue(xmlNode* node, const std::string& where, int depth, std::string* error) {
  if (depth > kMaxDepth) return setError(error, where + ": nested too deeply");
  std::string name = reinterpret_cast<const char*>(node->name);
  // `at` is for messages alone. Children get the bare `where`, empty at the root, so that their
  // paths read "/a" and not "//a".
  std::string at = where.empty() ? "/" : where;
  if (name == "dict") return checkChildren(node, where, depth, true, error);
  if (name == "array") return checkChildren(node, where, depth, false, error);
  // The containers have returned by now; what is left are leaves, judged by their text.
  if (hasElementChild(node)) return setError(error, at + ": <" + name + "> holds elements");
  std::string text = textOf(node);
  if (name == "string") return true;
  if (name == "true" || name == "false") {
    return isBlank(text) || setError(error, at + ": <" + name + "> is not empty");
  }
  if (name == "integer") {
    return detail::validInteger(text) || setError(error, at + ": <integer> holds \"" + text + "\"");
  }
  if (name == "real") {
    return detail::validReal(text) || setError(error, at + ": <real> holds \"" + text + "\"");
  }
  if (name == "date") {
    return detail::validDate(text) || setError(error, at + ": <date> holds \"" + text + "\"");
  }
  if (name == "data") {
    return detail::validBase64(text) || setError(error, at + ": <data> is not base64");
  }
  return setError(error, at + ": unknown element <" + name + ">");
}

}  // namespace

namespace detail {

// Accepts what fits a signed 64-bit integer, in decimal or, after 0x, in hexadecimal, with an
// optional sign.
bool validInteger(std::string_view text) {
  std::string s = trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches empty text, a lone sign and a bare "0x".
  if (i >= s.size()) return false;
  // strtoull would itself take leading blanks and a sign, and stop quietly at the first wrong
  // character. Checking the digits first refuses "+-5" and "12x".
  for (size_t j = i; j < s.size(); ++j) {
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(s[j]))
                     : std::isdigit(static_cast<unsigned char>(s[j]))))
      return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for a new one.
  errno = 0;
  unsigned long long v = std::strtoull(s.c_str() + i, nullptr, base);
  if (errno == ERANGE) return false;
  // The negative range reaches one further: -9223372036854775808 passes, while the same digits
  // without the sign are refused.
  unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  return v <= limit;
}

bool validReal(std::string_view text) {
  std::string s = trim(text);
  if (s == "nan" || s == "inf" || s == "+inf" || s == "-inf" || s == "+infinity" || s == "-infinity" || s == "infinity")
    return true;
  // Needed because strtod consumes nothing of an empty string, and its end pointer would then
  // match the end of the text below.
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  // The whole text must have been consumed: for "1.5x" strtod stops at the x and the text is
  // refused.
  return end == s.c_str() + s.size();
}

bool validDate(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ, optionally with a fraction of a second.
  std::string s = trim(text);
  // Each d stands for a digit; the other characters must match as they are.
  const char* shape = "dddd-dd-ddTdd:dd:dd";
  size_t n = std::strlen(shape);
  // At least the 19 characters of the shape plus the Z, which also keeps the loop below within the
  // text.
  if (s.size() < n + 1 || s.back() != 'Z') return false;
  for (size_t i = 0; i < n; ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  // What lies between the seconds and the Z: ".25" for 2001-01-01T00:00:00.25Z. A lone "." is
  // refused below.
  std::string rest = s.substr(n, s.size() - n - 1);
  if (rest.empty()) return true;
  if (rest[0] != '.' || rest.size() < 2) return false;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  }
  return true;
}

// Looks at the characters alone, not at their number or where the padding stands. Whitespace
// passes because encoded data is often broken over lines.
bool validBase64(std::string_view text) {
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '+' || c == '/' || c == '=' || std::isspace(c)) continue;
    return false;
  }
  return true;
}

// Text the XML form can carry: well-formed UTF-8 of characters XML 1.0
// allows (no control characters but tab, newline and return; no surrogates,
// U+FFFE or U+FFFF). Anything else would give a file nobody can read back.
const char* xmlTextProblem(std::string_view s) {
  // Returns null for good text, else the end of a sentence that toNode puts after "string " or
  // "key ".
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    uint32_t cp;
    int len;
    // The first byte tells the length of the sequence and carries the top bits of the character.
    if (*p < 0x80) {
      cp = *p;
      len = 1;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      len = 2;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      len = 3;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      len = 4;
    } else {
      return "is not valid UTF-8";
    }
    // Must come before the loop, which would otherwise read past the end when the text stops in
    // mid-character.
    if (end - p < len) return "is not valid UTF-8";
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return "is not valid UTF-8";
      // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The smallest character that needs each length, indexed by length. A longer form than needed
    // is refused: C0 80 decodes to 0, below 0x80.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return "is not valid UTF-8";
    if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF)
      return "holds a character XML cannot carry";
    p += len;
  }
  return nullptr;
}

bool checkXmlStrictly(const std::string& bytes, std::string* error) {
  static const bool initialised = [] {
    xmlInitParser();  // once, before threads race to it
    return true;
  }();
  (void)initialised;
  // xmlReadMemory takes the length as an int. The limit in parse does not cover the text made from
  // a binary list, so the size is tested here too.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return setError(error, "property list too large");
  // The options keep libxml2 off the network and stop it from printing; its message is fetched
  // below instead.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    // libxml2 ends its messages with a line break, which trim takes off.
    const xmlError* e = xmlGetLastError();
    return setError(error, std::string("malformed XML") + (e && e->message ? ": " + trim(e->message) : std::string()));
  }
  // The nodes belong to the document, so `root` and `value` are good only while the guard lives.
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> guard(doc, xmlFreeDoc);
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "plist") != 0)
    return setError(error, "not a property list (no <plist> root)");
  xmlNode* value = nullptr;
  for (xmlNode* c = root->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      if (value) return setError(error, "<plist> holds more than one value");
      value = c;
    } else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content &&
               !isBlank(reinterpret_cast<const char*>(c->content))) {
      return setError(error, "stray text inside <plist>");
    }
  }
  if (!value) return setError(error, "empty property list");
  return checkValue(value, "", 0, error);
}

}  // namespace detail

namespace {

// libxml2 only for what the quick look cannot vouch for.
bool checkXml(const std::string& bytes, std::string* error) {
  // A false from the quick look is no verdict: the strict check then decides and supplies the
  // message.
  return detail::plainXmlIsValid(bytes) || detail::checkXmlStrictly(bytes, error);
}

// ---- libplist nodes to values

std::optional<Value> fromNode(plist_t node, const std::string& where, int depth, std::string* error) {
  // The result is a full copy, so the caller may free the tree afterwards. One value that cannot
  // be converted makes the whole conversion fail.
  std::string at = where.empty() ? "/" : where;
  if (depth > kMaxDepth) {
    setError(error, at + ": nested too deeply");
    return std::nullopt;
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Reads the same 64 bits as signed: 2^64 - 1 becomes -1.
      return Value(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      // Read through the pointer: the copying getter asserts when a binary
      // list carries a NUL inside a string.
      uint64_t length = 0;
      // The pointer belongs to the node and must not be freed. Copying by length keeps a NUL in
      // the string, where the next test can find it.
      const char* s = plist_get_string_ptr(node, &length);
      std::string out = s ? std::string(s, length) : std::string();
      if (out.find('\0') != std::string::npos) {
        setError(error, at + ": string holds a NUL character");
        return std::nullopt;
      }
      return Value(std::move(out));
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &d, &n);
      // libplist hands out its own copy of the bytes, freed below once they are in `out`. A null
      // pointer gives an empty range.
      Data out(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + (d ? n : 0));
      std::free(d);
      return Value(std::move(out));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The stored time counts from 2001: 1 second and 500000 microseconds become 978307201.5.
      return Value(Date{kPlistEpoch + sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
      Array out;
      uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (uint32_t i = 0; i < n; ++i) {
        auto v = fromNode(plist_array_get_item(node, i), where + "/" + std::to_string(i), depth + 1, error);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      Dictionary out;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::optional<Value> failed;
      bool ok = true;
      while (ok) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // A null item marks the end of the dictionary.
        if (!item) {
          std::free(key);
          break;
        }
        std::string k = key ? key : "";
        std::free(key);
        auto v = fromNode(item, where + "/" + k, depth + 1, error);
        if (!v) {
          // Leaves the loop instead of returning, so that the iterator is still freed below.
          ok = false;
          break;
        }
        out[k] = std::move(*v);
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return Value(std::move(out));
    }
    case PLIST_UID:
      setError(error, at + ": keyed-archive references (UID) are not supported");
      return std::nullopt;
    default:
      setError(error, at + ": unsupported property-list type");
      return std::nullopt;
  }
}

// ---- values to libplist nodes

plist_t toNode(const Value& value, const std::string& where, std::string* error) {
  // The node returned belongs to the caller until it is put into a container. Null means that this
  // value, or one inside it, was refused.
  std::string at = where.empty() ? "/" : where;
  switch (value.type()) {
    case Value::Type::Null:
      setError(error, at + ": null has no property-list form");
      return nullptr;
    case Value::Type::Bool:
      return plist_new_bool(value.asBool() ? 1 : 0);
    case Value::Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.asInteger()));
    case Value::Type::Real:
      return plist_new_real(value.asReal());
    case Value::Type::String: {
      const std::string& s = *value.string();
      // plist_new_string below reads up to the first NUL, so the rest of the text would be lost
      // without notice.
      if (s.find('\0') != std::string::npos) {
        setError(error, at + ": string holds a NUL character");
        return nullptr;
      }
      if (const char* problem = detail::xmlTextProblem(s)) {
        setError(error, at + ": string " + problem);
        return nullptr;
      }
      return plist_new_string(s.c_str());
    }
    case Value::Type::Data: {
      const Data& d = *value.data();
      return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
      double rel = value.date()->secondsSince1970 - kPlistEpoch;
      // Rounding down keeps the fraction from being negative before 2001: -0.25 becomes second -1
      // plus 750000 microseconds.
      double sec = std::floor(rel);
      // Written as a negated test so that NaN, which fails every comparison, is refused as well.
      if (!(sec >= std::numeric_limits<int32_t>::min() && sec <= std::numeric_limits<int32_t>::max())) {
        setError(error, at + ": date out of range");
        return nullptr;
      }
      auto usec = static_cast<int32_t>(std::lround((rel - sec) * 1e6));
      // Rounding can reach a full second: a fraction of 0.9999996 gives 1000000, which is held at
      // 999999.
      if (usec >= 1000000) usec = 999999;
      return plist_new_date(static_cast<int32_t>(sec), usec);
    }
    case Value::Type::Array: {
      // Owns the unfinished array, so the items already added are freed if a later one is refused.
      PlistPtr arr(plist_new_array());
      size_t i = 0;
      for (const Value& e : *value.array()) {
        plist_t n = toNode(e, where + "/" + std::to_string(i++), error);
        if (!n) return nullptr;
        // The array takes over the item, which must not be freed separately from here on.
        plist_array_append_item(arr.get(), n);
      }
      return arr.release();
    }
    case Value::Type::Dictionary: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [k, e] : *value.dictionary()) {
        if (k.find('\0') != std::string::npos) {
          setError(error, at + ": key holds a NUL character");
          return nullptr;
        }
        // Keys end up as XML text too and so face the same tests as strings.
        if (const char* problem = detail::xmlTextProblem(k)) {
          setError(error, at + ": key " + problem);
          return nullptr;
        }
        plist_t n = toNode(e, where + "/" + k, error);
        if (!n) return nullptr;
        plist_dict_set_item(dict.get(), k.c_str(), n);
      }
      return dict.release();
    }
  }
  return nullptr;
}

}  // namespace

namespace {

std::optional<Value> parseXml(const std::string& bytes, std::string* error) {
  // Must run before libplist gets the bytes: it catches malformed content and names the place
  // where it stands.
  if (!checkXml(bytes, error)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // The sign of failure is a root that is still null.
  if (!root) {
    setError(error, "malformed property list");
    return std::nullopt;
  }
  PlistPtr guard(root);
  return fromNode(root, "", 0, error);
}

}  // namespace

std::optional<Value> parse(const std::string& bytes, std::string* error) {
  if (bytes.empty()) {
    setError(error, "empty input");
    return std::nullopt;
  }
  if (bytes.size() > kMaxBytes) {
    setError(error, "property list of " + std::to_string(bytes.size()) + " bytes is over the limit of " +
                        std::to_string(kMaxBytes));
    return std::nullopt;
  }
  // Six letters and a two-digit version open a binary list. Whatever else comes in is treated as
  // XML, so random bytes are refused with an XML message.
  const bool binary = bytes.size() >= 8 && bytes.compare(0, 6, "bplist") == 0;
  if (!binary) return parseXml(bytes, error);
  // Comes before libplist builds the tree and writes it out as text, so that a small file cannot
  // expand without bound.
  if (!detail::checkBinaryShape(bytes, kMaxDepth, kMaxValues, kMaxValueLevels, error)) return std::nullopt;
  // libplist's accessors assert on some malformed binary content (a NUL
  // inside a key or string), so a binary list is read by libplist, written
  // back as XML, and that XML goes through the strict path.
  plist_t root = nullptr;
  // The cast loses nothing, since kMaxBytes is far below the 32-bit range.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    setError(error, "malformed binary property list");
    return std::nullopt;
  }
  PlistPtr guard(root);
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) {
    setError(error, "malformed binary property list");
    return std::nullopt;
  }
  // Copied so that libplist's buffer can go back to the library at once.
  std::string text(xml, length);
  plist_to_xml_free(xml);
  std::string why;
  auto v = parseXml(text, &why);
  if (!v) setError(error, "binary property list: " + why);
  return v;
}

std::optional<Value> readFile(const std::filesystem::path& path, std::string* error) {
  auto bytes = files::readAll(path, error);
  if (!bytes) return std::nullopt;
  // Gathered apart from `error` so that the file's path can be put in front; an error from readAll
  // is passed on as it is.
  std::string why;
  auto v = parse(*bytes, &why);
  if (!v) setError(error, path.string() + ": " + why);
  return v;
}

std::optional<std::string> toXml(const Value& value, std::string* error) {
  PlistPtr root(toNode(value, "", error));
  if (!root) return std::nullopt;
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) {
    setError(error, "cannot serialise property list");
    return std::nullopt;
  }
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

bool writeFile(const std::filesystem::path& path, const Value& value, std::string* error) {
  auto xml = toXml(value, error);
  if (!xml) return false;
  // The text is complete before the file is touched, so a value that cannot be serialised leaves
  // the old file as it was.
  return files::writeAtomically(path, *xml, error);
}

}  // namespace platform::plist
