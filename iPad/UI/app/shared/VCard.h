// Writes one address-book person as a vCard 3.0 text (RFC 2426, with the
// address book's X-ABLabel, X-ABADR and X-PHONETIC-* extensions): the card
// the chat sends as a contact attachment. Lines end with "\n", except the
// last, "END:VCARD". Custom-labelled entries and every address are numbered
// items ("item1.", "item2." ...) across the card, restarting per card.
//
// Values are escaped as RFC 2426 asks (backslash, ";", "," and line breaks
// as "\\", "\;", "\," and "\n") so that a name or street holding them does
// not shift the fields a receiver reads.
//
// Threads: the item counter is shared; write cards from one thread at a
// time (the chat writes them on the main thread).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::addressbook {
class Person;
}

// One value of a multi-value list: a text (e-mail, phone, URL) or a
// dictionary (address: "Street", "City", "State", "ZIP", "Country",
// "CountryCode"; instant message: "service", "username").
struct VCardValue {
  std::string text;
  std::map<std::string, std::string> fields;
  VCardValue() = default;
  VCardValue(std::string t) : text(std::move(t)) {}  // NOLINT: a text value reads naturally
  VCardValue(const char* t) : text(t) {}             // NOLINT
  VCardValue(std::map<std::string, std::string> f) : fields(std::move(f)) {}  // NOLINT
};

// A multi-value list: values with one label each (the address book's label
// tokens such as "_$!<Mobile>!$_", or a custom label as the user typed it).
struct VCardMultiValue {
  std::vector<VCardValue> values;
  std::vector<std::string> labels;
  void add(VCardValue v, std::string label) {
    values.push_back(std::move(v));
    labels.push_back(std::move(label));
  }
};

// What the writer reads of a person.
struct VCardPerson {
  std::optional<std::string> lastName, firstName, middleName, prefix, suffix;
  std::optional<std::string> compositeName;
  std::optional<std::string> nickname, phoneticFirstName, phoneticLastName;
  std::optional<std::string> organization, department, jobTitle;
  VCardMultiValue emails, phones, addresses, urls, instantMessages;
  std::optional<double> birthday;  // seconds since 1970
  std::optional<std::string> imageData;

  // The person as the platform's address book holds it (names, the
  // composite name, organisation, phones, e-mails, picture); the book's
  // TYPE labels become the label tokens.
  static VCardPerson fromPerson(const platform::addressbook::Person& person);
};

class VCard {
 public:
  static std::string generateVCardStringWithRec(const VCardPerson& person);
  static int itemCounter();
  static void setItemCounter(int counter);

  // All entries of one list ("email", "phone", "address", "url", "im"); ""
  // for an empty list or another kind.
  static std::string toVcardField(const std::string& kind, const std::vector<VCardValue>& values,
                                  const std::vector<std::string>& labels);
  static std::string emailToVcardField(const VCardValue& value, const std::string& label);
  static std::string phoneToVcardField(const VCardValue& value, const std::string& label);
  static std::string addressToVcardField(const VCardValue& value, const std::string& label);
  static std::string urlToVcardField(const VCardValue& value, const std::string& label);
  static std::string imToVcardField(const VCardValue& value, const std::string& label);

  // RFC 2426 escaping of one value.
  static std::string escape(const std::string& value);
};
