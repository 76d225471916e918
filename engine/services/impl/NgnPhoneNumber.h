// One reachable address of a contact: a telephone number (type 1), an e-mail
// address (type 2) or the user id of the service (type 3), with the label
// shown beside it.
//
// Threads: any thread; fields are read and written whole under a lock.
// Ownership: shared; held by its contact's number list and by whoever looked it
// up.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/Object.h"
#include "platform/Value.h"

enum NgnPhoneNumberType {
  NgnPhoneNumberType_Number = 1,
  NgnPhoneNumberType_Email = 2,
  NgnPhoneNumberType_Tulvex = 3,
};

class NgnPhoneNumber : public platform::Object {
 public:
  NgnPhoneNumber(std::string number, std::string description, int type = NgnPhoneNumberType_Number);

  static std::shared_ptr<NgnPhoneNumber> initWithNumber(std::string number, std::string description,
                                                        int type = NgnPhoneNumberType_Number);
  static std::shared_ptr<NgnPhoneNumber> initWithTulvex(std::string id, std::string description);

  std::string number() const;
  void setNumber(std::string number);
  std::string description() const;
  void setDescription(std::string description);
  int type() const;
  void setType(int type);
  std::shared_ptr<platform::Object> opaque() const;
  void setOpaque(std::shared_ptr<platform::Object> opaque);

  bool emailAddress() const { return type() == NgnPhoneNumberType_Email; }
  bool tulvex() const { return type() == NgnPhoneNumberType_Tulvex; }
  // The normalised number, computed on every read.
  std::string real_number() const { return normalizePhoneNumber(); }
  std::string normalizePhoneNumber() const;

  // E-mail addresses and ids unchanged; a telephone number keeps only
  // "+0123456789", turns a leading "00" into "+", loses its leading zeros and,
  // when it has no "+", gets "+" and the calling code of the carrier's (else
  // the locale's) country from the "countrycode" table.
  static std::string normalizePhoneNumber(const std::string& number, int type);

  // The entry as a property-list dictionary: "number", "real_number" (the
  // normalised number now), "description", "opaque" (null), "type",
  // "emailAddress", "tulvex". initWithCoder reads "number", "description"
  // and "type"; null for anything but a dictionary with a text number.
  platform::Value encodeWithCoder() const;
  static std::shared_ptr<NgnPhoneNumber> initWithCoder(const platform::Value& archive);

 private:
  mutable std::mutex mutex_;
  std::string number_;
  std::string description_;
  int type_;
  std::shared_ptr<platform::Object> opaque_;
};
