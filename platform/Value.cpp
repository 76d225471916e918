/*
 * Converts the alternatives of one std::variant into each other and prints them. The as* reads
 * switch on the stored type, convert scalars directly and send strings through the parse helpers,
 * giving the caller's fallback when type or text does not fit. Lookups return references, so a
 * miss hands out one shared null value, which lets subscripts be chained over absent keys.
 * debugDescription starts a recursive walk that appends to a single string.
 */
#include "platform/Value.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

namespace platform {

namespace {

// The static outlives every call, so the reference a failed lookup returns does not dangle as one
// to a temporary would.
const Value& nullValue() {
  static const Value kNull;
  return kNull;
}

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whole-string integer; nullopt when anything but an optionally signed
// decimal number is present.
std::optional<int64_t> parseInteger(const std::string& text) {
  std::string s = trimmed(text);
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  // from_chars accepts a minus sign but no plus, so the plus is stepped over by hand: "+7" gives
  // 7.
  if (*b == '+') ++b;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  // Both tests are needed: "12abc" parses as 12 but stops at the "a", while a number beyond 64
  // bits is consumed whole and reported only in ec.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parseReal(const std::string& text) {
  std::string s = trimmed(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE) return std::nullopt;
  return d;
}

int64_t clampToInteger(double d) {
  // NaN compares false with everything, so it would slip past both range tests into a cast that is
  // undefined for it.
  if (std::isnan(d)) return 0;
  // The largest int64_t has no exact double; the nearest is one above it and already too big to
  // cast, hence >= rather than >.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::string realToString(double d) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 0.1
  // gives "0.1" and 1.0 gives "1".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, p);
}

void appendQuoted(std::string& out, const std::string& s) {
  out += '"';
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not pass for control
  // characters below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void describe(const Value& v, std::string& out);

}  // namespace

bool Value::asBool(bool fallback) const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_);
    case Type::Integer:
      return std::get<int64_t>(v_) != 0;
    case Type::Real:
      return std::get<double>(v_) != 0;
    case Type::String: {
      std::string s = lowered(trimmed(std::get<std::string>(v_)));
      if (s == "yes" || s == "true" || s == "y" || s == "t") return true;
      if (s == "no" || s == "false" || s == "n" || s == "f") return false;
      // Reached only when no word matched. "0.5" is no integer, so the real decides and gives
      // true.
      if (auto i = parseInteger(s)) return *i != 0;
      if (auto d = parseReal(s)) return *d != 0;
      return fallback;
    }
    default:
      return fallback;
  }
}

int64_t Value::asInteger(int64_t fallback) const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return std::get<int64_t>(v_);
    case Type::Real:
      return clampToInteger(std::get<double>(v_));
    case Type::String: {
      const std::string& s = std::get<std::string>(v_);
      // The integer goes first because a double holds 53 bits: "9007199254740993" would lose its
      // last digit. "2.9" falls through to the real and truncates to 2, and text too large for 64
      // bits is clamped there.
      if (auto i = parseInteger(s)) return *i;
      if (auto d = parseReal(s)) return clampToInteger(*d);
      return fallback;
    }
    default:
      return fallback;
  }
}

double Value::asReal(double fallback) const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::Real:
      return std::get<double>(v_);
    case Type::String:
      if (auto d = parseReal(std::get<std::string>(v_))) return *d;
      return fallback;
    default:
      return fallback;
  }
}

std::string Value::asString(const std::string& fallback) const {
  switch (type()) {
    case Type::Bool:
      return std::get<bool>(v_) ? "1" : "0";
    case Type::Integer:
      return std::to_string(std::get<int64_t>(v_));
    case Type::Real:
      return realToString(std::get<double>(v_));
    case Type::String:
      return std::get<std::string>(v_);
    default:
      return fallback;
  }
}

std::optional<Date> Value::date() const {
  if (const Date* d = std::get_if<Date>(&v_)) return *d;
  return std::nullopt;
}

// The reference points into the map, so it lasts only as long as that entry does. A missing key is
// not inserted.
const Value& Value::operator[](const std::string& key) const {
  if (const Dictionary* d = dictionary()) {
    auto it = d->find(key);
    if (it != d->end()) return it->second;
  }
  return nullValue();
}

const Value& Value::operator[](size_t index) const {
  if (const Array* a = array()) {
    if (index < a->size()) return (*a)[index];
  }
  return nullValue();
}

bool Value::contains(const std::string& key) const {
  const Dictionary* d = dictionary();
  return d && d->count(key) > 0;
}

size_t Value::size() const {
  if (const Array* a = array()) return a->size();
  if (const Dictionary* d = dictionary()) return d->size();
  return 0;
}

// Variants compare the held alternative first, so integer 1, real 1.0 and true all differ, though
// their as* reads agree.
bool Value::operator==(const Value& other) const { return v_ == other.v_; }

void PrintTo(const Value& value, std::ostream* os) { *os << value.debugDescription(); }

std::string Value::debugDescription() const {
  std::string out;
  describe(*this, out);
  return out;
}

namespace {

// Each case has established the type, so the pointers dereferenced below are not null.
void describe(const Value& v, std::string& out) {
  switch (v.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Type::Integer:
    case Value::Type::Real:
      out += v.asString();
      break;
    case Value::Type::String:
      appendQuoted(out, *v.string());
      break;
    case Value::Type::Data: {
      const Data& d = *v.data();
      out += "<";
      char buf[4];
      for (size_t i = 0; i < d.size() && i < 32; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        out += buf;
      }
      // 40 bytes print as the first 32 in hex, then "... (40 bytes)>".
      if (d.size() > 32) out += "...";
      out += " (" + std::to_string(d.size()) + " bytes)>";
      break;
    }
    case Value::Type::Date:
      out += "@" + realToString(v.date()->secondsSince1970);
      break;
    case Value::Type::Array: {
      out += "[";
      bool first = true;
      for (const Value& e : *v.array()) {
        if (!first) out += ",";
        first = false;
        describe(e, out);
      }
      out += "]";
      break;
    }
    case Value::Type::Dictionary: {
      out += "{";
      bool first = true;
      // The map iterates in key order, so equal dictionaries print the same text.
      for (const auto& [k, e] : *v.dictionary()) {
        if (!first) out += ",";
        first = false;
        appendQuoted(out, k);
        out += ":";
        describe(e, out);
      }
      out += "}";
      break;
    }
  }
}

}  // namespace

}  // namespace platform
