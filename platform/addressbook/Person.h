// One person of the address book, read from a vCard 3.0 card: names, the
// composite name, labelled telephone numbers and e-mail addresses, and the
// picture. A person remembers the file it came from and can read it again.
//
// Threads: any thread; every field is read whole under the person's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::addressbook {

// One value of a multi-value property with its label (a vCard TYPE such as
// "CELL", "HOME", "WORK", or "" when the card names none).
struct LabeledValue {
  std::string label;
  std::string value;
  bool operator==(const LabeledValue&) const = default;
};

// What a card gives, without its file.
struct PersonRecord {
  std::string firstName;
  std::string lastName;
  std::string formattedName;  // FN
  std::string organization;   // first component of ORG
  std::vector<LabeledValue> phones;
  std::vector<LabeledValue> emails;
  std::optional<std::string> image;  // PHOTO bytes (base64 decoded)
};

// Parses every card ("BEGIN:VCARD" .. "END:VCARD") of a vCard text. Folded
// lines are unfolded and "\n", "\,", "\;", "\\" unescaped; unknown
// properties are ignored; a card without an END is dropped.
std::vector<PersonRecord> parseVCards(std::string_view text);

// One vCard 3.0 card for the record (N, FN, ORG, TEL, EMAIL, PHOTO), CRLF
// line ends; texts are escaped so that parseVCards gives the record back.
std::string writeVCard(const PersonRecord& record);

// `text` with its card number `index` (counted as parseVCards counts them)
// written anew for `record`; the card's other properties (addresses, notes,
// anything not written from a record) are kept as they were, as are the
// other cards. Nothing when the text has no such card.
std::optional<std::string> replaceVCard(std::string_view text, int index, const PersonRecord& record);
// `text` without its card number `index`; the other cards stay as they
// were. Nothing when the text has no such card.
std::optional<std::string> removeVCard(std::string_view text, int index);

class Person {
 public:
  Person(std::string file, int index, PersonRecord record);

  // "<file>#<index>": stable while the folder does not change.
  std::string identifier() const;
  const std::string& file() const { return file_; }
  int index() const { return index_; }
  std::string firstName() const;
  std::string lastName() const;
  // FN when given; else the names in the composite-name order (see
  // AddressBook::compositeNameFormatLastFirst); else the organization.
  std::string compositeName() const;
  std::vector<LabeledValue> phones() const;
  std::vector<LabeledValue> emails() const;
  std::optional<std::string> imageData() const;
  bool hasImage() const;
  // Everything read from the card.
  PersonRecord record() const;

  // Reads the card again from its file; false (and unchanged) when the file
  // or the card is gone.
  bool reload();

 private:
  const std::string file_;
  const int index_;
  mutable std::mutex mutex_;
  PersonRecord record_;
};

// The platform's localised text for a label ("CELL" -> "mobile", "HOME" ->
// "home", "WORK" -> "work", "MAIN"/"PREF" -> "main", "FAX" -> "fax", ""/other
// -> "other") and for the generic labels "Phone", "Email", "Address".
std::string localizedLabel(const std::string& label);

}  // namespace platform::addressbook
