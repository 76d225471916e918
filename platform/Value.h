// A dynamic value: the shape of property lists, user defaults and the
// user-info of notifications (null, bool, integer, real, string, data, date,
// array, dictionary).
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;
// Seconds since the Unix epoch, as a property-list date.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(long i) : v_(int64_t{i}) {}
  Value(long long i) : v_(int64_t{i}) {}
  Value(unsigned i) : v_(int64_t{i}) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Date d) : v_(d) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Dictionary d) : v_(std::move(d)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const { return isBool() || isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed reads. The `as*` forms convert where the platform's own stores
  // would (numbers between each other, "1"/"YES"/"true" strings to bool,
  // numeric strings to numbers) and return the fallback otherwise.
  bool asBool(bool fallback = false) const;
  int64_t asInteger(int64_t fallback = 0) const;
  double asReal(double fallback = 0) const;
  // Numbers are written in decimal, booleans as "1"/"0".
  std::string asString(const std::string& fallback = {}) const;

  // Exact reads: null when the stored type differs.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Data* data() const { return std::get_if<Data>(&v_); }
  const Array* array() const { return std::get_if<Array>(&v_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&v_); }
  std::optional<Date> date() const;

  // Dictionary member, or a null value when absent or not a dictionary.
  const Value& operator[](const std::string& key) const;
  // Array element, or a null value when out of range or not an array.
  const Value& operator[](size_t index) const;
  bool contains(const std::string& key) const;
  size_t size() const;  // elements of an array or dictionary, else 0

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // A compact JSON-like text for logs and test failure messages.
  std::string debugDescription() const;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

// Lets test frameworks print values (found by argument-dependent lookup).
void PrintTo(const Value& value, std::ostream* os);

}  // namespace platform
