/*
 * Stores one contact address whose fields may be read and changed from several threads, and
 * derives an international form of it on demand. Each accessor locks for its own field only, so
 * several getters in a row are not one snapshot. The derived number is not cached: it follows the
 * current number, type and device region. encodeWithCoder() writes it beside the raw number, and
 * initWithCoder() rebuilds the entry from the raw one.
 */
#include "engine/services/impl/NgnPhoneNumber.h"

#include "engine/services/impl/NgnStringUtils.h"
#include "platform/Log.h"
#include "platform/addressbook/Region.h"

NgnPhoneNumber::NgnPhoneNumber(std::string number, std::string description, int type)
    : number_(std::move(number)), description_(std::move(description)), type_(type) {}

std::shared_ptr<NgnPhoneNumber> NgnPhoneNumber::initWithNumber(std::string number, std::string description, int type) {
  return std::make_shared<NgnPhoneNumber>(std::move(number), std::move(description), type);
}

std::shared_ptr<NgnPhoneNumber> NgnPhoneNumber::initWithTulvex(std::string id, std::string description) {
  return std::make_shared<NgnPhoneNumber>(std::move(id), std::move(description), NgnPhoneNumberType_Tulvex);
}

std::string NgnPhoneNumber::number() const {
  std::lock_guard lock(mutex_);
  return number_;
}
void NgnPhoneNumber::setNumber(std::string number) {
  std::lock_guard lock(mutex_);
  number_ = std::move(number);
}
std::string NgnPhoneNumber::description() const {
  std::lock_guard lock(mutex_);
  return description_;
}
void NgnPhoneNumber::setDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}
int NgnPhoneNumber::type() const {
  std::lock_guard lock(mutex_);
  return type_;
}
void NgnPhoneNumber::setType(int type) {
  std::lock_guard lock(mutex_);
  type_ = type;
}
std::shared_ptr<platform::Object> NgnPhoneNumber::opaque() const {
  std::lock_guard lock(mutex_);
  return opaque_;
}
void NgnPhoneNumber::setOpaque(std::shared_ptr<platform::Object> opaque) {
  std::lock_guard lock(mutex_);
  opaque_ = std::move(opaque);
}

std::string NgnPhoneNumber::normalizePhoneNumber() const {
  std::string number;
  int type;
  {
    // Number and type are copied under one lock so that they belong together; the lock is released
    // before the region lookups and logging of the static overload.
    std::lock_guard lock(mutex_);
    number = number_;
    type = type_;
  }
  return normalizePhoneNumber(number, type);
}

std::string NgnPhoneNumber::normalizePhoneNumber(const std::string& number, int type) {
  if (type == NgnPhoneNumberType_Email || type == NgnPhoneNumberType_Tulvex) return number;
  std::string out;
  for (char c : number) {
    if (c == '+' || (c >= '0' && c <= '9')) out += c;
  }
  // This has to come before the zero stripping below, which would remove the prefix: "0044 20"
  // becomes "+4420".
  if (out.size() >= 2 && out.compare(0, 2, "00") == 0) out = "+" + out.substr(2);
  // A leading "+" ends the search at once, so only national numbers lose zeros: "030 123" becomes
  // "30123". A lone "0" becomes empty and gets no calling code.
  size_t zeros = out.find_first_not_of('0');
  out = zeros == std::string::npos ? std::string() : out.substr(zeros);
  if (!out.empty() && out[0] != '+') {
    std::string country = platform::region::carrierIsoCountryCode();
    if (!country.empty()) {
      platform::log::linef("Carrier Country Code: %s", country.c_str());
    } else {
      country = platform::region::localeCountryCode();
      platform::log::linef("NSLocale Country Code: %s", country.c_str());
    }
    std::string calling = NgnStringUtils::getTelephoneArea(country);
    // With calling code 49, "30123" becomes "+4930123"; when no code is found the bare digits are
    // returned.
    if (!calling.empty()) out = "+" + calling + out;
  }
  platform::log::linef("Telephone: %s, Real Number: %s", number.c_str(), out.c_str());
  return out;
}

platform::Value NgnPhoneNumber::encodeWithCoder() const {
  platform::Dictionary d;
  // The getters lock one by one and mutex_ is not recursive, so it must not be held here.
  d["number"] = number();
  d["real_number"] = normalizePhoneNumber();
  d["description"] = description();
  d["opaque"] = nullptr;
  d["type"] = type();
  d["emailAddress"] = emailAddress();
  d["tulvex"] = tulvex();
  return platform::Value(std::move(d));
}

std::shared_ptr<NgnPhoneNumber> NgnPhoneNumber::initWithCoder(const platform::Value& archive) {
  const std::string* number = archive["number"].string();
  if (!archive.isDictionary() || number == nullptr) return nullptr;
  // The flags and "real_number" are not read back because they follow from number and type.
  return initWithNumber(*number, archive["description"].asString(),
                        static_cast<int>(archive["type"].asInteger(NgnPhoneNumberType_Number)));
}
