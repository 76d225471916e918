/*
 * Turns a person into card text by appending lines in a fixed order: names, organisation, the five
 * multi-value lists, birthday, picture. toVcardField picks a writer by kind and runs it once per
 * value. A writer compares the lower-cased label with known tokens; a match becomes a type on the
 * line, while another label goes out as a numbered item with its own X-ABLabel line. The numbers
 * come from one counter shared by the writers, which generateVCardStringWithRec resets first.
 * fromPerson prepares the input by mapping address-book types to those tokens.
 */
#include "iPad/UI/app/shared/VCard.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "engine/services/impl/NgnStringUtils.h"
#include "platform/addressbook/Person.h"

namespace {

// Holds the last number used, not the next one: after setItemCounter(4) the next numbered entry is
// "item5.".
int gItemCounter = 0;

// Kept in lower case because the writers compare them with vcardLower(label); a capital here would
// never match.
constexpr char kHome[] = "_$!<home>!$_";
constexpr char kWork[] = "_$!<work>!$_";

std::string vcardLower(std::string s) {
  // The cast matters: tolower on a negative char, such as a UTF-8 byte where char is signed, is
  // undefined.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A missing key reads as empty, so an address without a "State" still writes its separator and the
// later parts keep their places.
std::string field(const VCardValue& v, const std::string& key) {
  auto it = v.fields.find(key);
  return it == v.fields.end() ? std::string() : it->second;
}

int nextItem() { return ++gItemCounter; }

std::string item(int n) { return "item" + std::to_string(n) + "."; }

// Takes the number of the property line it belongs to, since the shared "itemN." prefix is what
// ties the two together. The label is written in its original case, not the lower-cased copy used
// for matching.
std::string labelLine(int n, const std::string& label) {
  return item(n) + "X-ABLabel;CHARSET=utf-8:" + VCard::escape(label) + "\n";
}

}  // namespace

// Works in one pass over the input, so the backslashes it adds are not escaped again. CR LF counts
// as one break and a lone CR as another: "a;b", CR LF, "c" gives "a\;b\nc".
std::string VCard::escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

int VCard::itemCounter() { return gItemCounter; }
void VCard::setItemCounter(int counter) { gItemCounter = counter; }

// Home and work entries use no number. With the counter at 0, a "School" address gives
// "item1.EMAIL;type=INTERNET:..." followed by "item1.X-ABLabel;CHARSET=utf-8:School".
std::string VCard::emailToVcardField(const VCardValue& value, const std::string& label) {
  std::string l = vcardLower(label), v = escape(value.text);
  if (l == kHome) return "EMAIL;type=INTERNET;type=HOME:" + v + "\n";
  if (l == kWork) return "EMAIL;type=INTERNET;type=WORK:" + v + "\n";
  int n = nextItem();
  return item(n) + "EMAIL;type=INTERNET:" + v + "\n" + labelLine(n, label);
}

std::string VCard::phoneToVcardField(const VCardValue& value, const std::string& label) {
  // Tokens must be lower case to match l. The second string is pasted after "type=", so the fax
  // entries carry a further parameter: home fax gives "TEL;type=HOME;type=FAX:".
  static const std::pair<const char*, const char*> kTypes[] = {
      {"_$!<mobile>!$_", "CELL"}, {"iphone", "IPHONE"},          {kHome, "HOME"},
      {kWork, "WORK"},            {"_$!<main>!$_", "MAIN"},      {"_$!<homefax>!$_", "HOME;type=FAX"},
      {"_$!<workfax>!$_", "WORK;type=FAX"}, {"_$!<pager>!$_", "PAGER"}};
  std::string l = vcardLower(label), v = escape(value.text);
  for (const auto& [token, type] : kTypes)
    if (l == token) return std::string("TEL;type=") + type + ":" + v + "\n";
  int n = nextItem();
  return item(n) + "TEL:" + v + "\n" + labelLine(n, label);
}

// Unlike the other writers, this one numbers every entry, because the X-ABADR country code line
// has to refer to its ADR line. The two empty parts before the street are the post office box and
// the extended address, which the fields do not supply.
std::string VCard::addressToVcardField(const VCardValue& value, const std::string& label) {
  int n = gItemCounter + 1;
  std::string l = vcardLower(label);
  // A custom label is typed HOME and keeps its own text in the label line; an empty label gets
  // HOME and no label line.
  std::string type = l == kWork ? "WORK" : "HOME";
  std::string labelText = (l == kWork || l == kHome || label.empty()) ? "" : labelLine(n, label);
  // escape() turns the street's line breaks into "\n" as the card format asks.
  std::string out = item(n) + "ADR;CHARSET=utf-8;type=" + type + ":;;" + escape(field(value, "Street")) + ";" +
                    escape(field(value, "City")) + ";" + escape(field(value, "State")) + ";" +
                    escape(field(value, "ZIP")) + ";" + escape(field(value, "Country")) + "\n" + labelText + item(n) +
                    "X-ABADR;CHARSET=utf-8:" + escape(field(value, "CountryCode")) + "\n";
  gItemCounter = n;
  return out;
}

std::string VCard::urlToVcardField(const VCardValue& value, const std::string& label) {
  std::string l = vcardLower(label), v = escape(value.text);
  if (l == kHome) return "URL;type=HOME:" + v + "\n";
  if (l == kWork) return "URL;type=WORK:" + v + "\n";
  int n = nextItem();
  return item(n) + "URL:" + v + "\n" + labelLine(n, label);
}

// The service name becomes part of the property name, in upper case: "jabber" with a home label
// gives "X-JABBER;type=HOME:".
std::string VCard::imToVcardField(const VCardValue& value, const std::string& label) {
  std::string l = vcardLower(label);
  std::string service = upper(field(value, "service")), user = escape(field(value, "username"));
  if (l == kHome || l == kWork) return "X-" + service + ";type=" + (l == kHome ? "HOME" : "WORK") + ":" + user + "\n";
  int n = nextItem();
  return item(n) + "X-" + service + ":" + user + "\n" + labelLine(n, label);
}

std::string VCard::toVcardField(const std::string& kind, const std::vector<VCardValue>& values,
                                const std::vector<std::string>& labels) {
  using Writer = std::string (*)(const VCardValue&, const std::string&);
  Writer write = kind == "email"     ? &VCard::emailToVcardField
                 : kind == "phone"   ? &VCard::phoneToVcardField
                 : kind == "address" ? &VCard::addressToVcardField
                 : kind == "url"     ? &VCard::urlToVcardField
                 : kind == "im"      ? &VCard::imToVcardField
                                     : nullptr;
  if (!write) return "";
  std::string out;
  // A value without a matching label is written with an empty one, and surplus labels are ignored.
  for (size_t i = 0; i < values.size(); ++i) out += write(values[i], i < labels.size() ? labels[i] : std::string());
  return out;
}

std::string VCard::generateVCardStringWithRec(const VCardPerson& p) {
  gItemCounter = 0;
  // Absent values become empty text, so N keeps its five parts in order whichever names are known.
  auto val = [](const std::optional<std::string>& s) { return VCard::escape(s.value_or("")); };
  auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
  std::string out = "BEGIN:VCARD\nVERSION:3.0\n";
  out += "N;CHARSET=utf-8:" + val(p.lastName) + ";" + val(p.firstName) + ";" + val(p.middleName) + ";" +
         val(p.prefix) + ";" + val(p.suffix) + "\n";
  out += "FN;CHARSET=utf-8:" + val(p.compositeName) + "\n";
  if (present(p.nickname)) out += "NICKNAME;CHARSET=utf-8:" + val(p.nickname) + "\n";
  if (present(p.phoneticFirstName)) out += "X-PHONETIC-FIRST-NAME;CHARSET=utf-8:" + val(p.phoneticFirstName) + "\n";
  if (present(p.phoneticLastName)) out += "X-PHONETIC-LAST-NAME;CHARSET=utf-8:" + val(p.phoneticLastName) + "\n";
  // Either part is enough; a department alone gives "ORG;CHARSET=utf-8:;Sales", with the
  // organisation's place left empty.
  if (present(p.organization) || present(p.department))
    out += "ORG;CHARSET=utf-8:" + val(p.organization) + ";" + val(p.department) + "\n";
  if (present(p.jobTitle)) out += "TITLE;CHARSET=utf-8:" + val(p.jobTitle) + "\n";
  // The order of these calls decides the item numbers, as the lists draw on the same counter.
  out += toVcardField("email", p.emails.values, p.emails.labels);
  out += toVcardField("phone", p.phones.values, p.phones.labels);
  out += toVcardField("address", p.addresses.values, p.addresses.labels);
  out += toVcardField("url", p.urls.values, p.urls.labels);
  out += toVcardField("im", p.instantMessages.values, p.instantMessages.labels);
  if (p.birthday) {
    std::time_t t = std::time_t(*p.birthday);
    std::tm tm{};
    // Read as UTC, so the date does not depend on the device's time zone; 0 gives 1970-01-01.
    gmtime_r(&t, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    out += std::string("BDAY;value=date:") + day + "\n";
  }
  if (p.imageData && !p.imageData->empty())
    out += "PHOTO;BASE64:" + NgnStringUtils::base64Encoding(std::string_view(*p.imageData)) + "\n";
  out += "END:VCARD";
  return out;
}

VCardPerson VCardPerson::fromPerson(const platform::addressbook::Person& person) {
  // The book keeps vCard TYPEs; the writer speaks the address book's tokens.
  auto token = [](const std::string& type) -> std::string {
    // Types match in any case, but an unknown one is returned as it came, so it appears as a
    // custom label with its own spelling. "cell" becomes the mobile token, which phoneToVcardField
    // turns back into "CELL".
    std::string t = upper(type);
    if (t == "CELL") return "_$!<Mobile>!$_";
    if (t == "HOME") return "_$!<Home>!$_";
    if (t == "WORK") return "_$!<Work>!$_";
    if (t == "MAIN" || t == "PREF") return "_$!<Main>!$_";
    if (t == "PAGER") return "_$!<Pager>!$_";
    if (t == "IPHONE") return "iPhone";
    // No writer knows this token, so phones and e-mails without a type become numbered items
    // labelled with it.
    if (t.empty()) return "_$!<Other>!$_";
    return type;
  };
  VCardPerson p;
  auto opt = [](std::string s) -> std::optional<std::string> {
    if (s.empty()) return std::nullopt;
    return s;
  };
  p.firstName = opt(person.firstName());
  p.lastName = opt(person.lastName());
  p.compositeName = opt(person.compositeName());
  for (const auto& phone : person.phones()) p.phones.add(phone.value, token(phone.label));
  for (const auto& mail : person.emails()) p.emails.add(mail.value, token(mail.label));
  p.imageData = person.imageData();
  return p;
}
