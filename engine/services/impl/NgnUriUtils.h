// SIP URI helpers: the parts of a URI (read with the stack's URI parser),
// display names, and turning a number, identifier or URI into a valid SIP URI.
//
// Threads: any thread. makeValidSipUri without a realm and getDisplayName
// read the settings and the directory through the engine.
// Ownership: not instantiated (class operations).
#pragma once

#include <optional>
#include <string>

// Host name used when neither the caller nor the settings name a realm.
inline constexpr char kNgnDefaultSipDomain[] = "sip.vantrelmore.com";

class NgnUriUtils {
 public:
  // Removes every "(", ")" and " ", then replaces every "#" with "%23".
  static std::string trimInvalidStrings(const std::string& text);
  // A SIP URI for the input: "sip:invalid@<default domain>" for an empty
  // input; a "sip:"/"sips:" URI trimmed; a "tel:" URI as it is; "sip:" before
  // anything with "@"; otherwise "sip:" + trimmed input + "@" + realm, where
  // the realm is the given one, else the setting NETWORK_REALM, else the
  // default domain (only the text after a first ":" of the realm is used).
  static std::string makeValidSipUri(const std::optional<std::string>& input);
  static std::string makeValidSipUri(const std::optional<std::string>& input, const std::optional<std::string>& realm);
  // The user part, host or port of a URI; when the text does not parse: the
  // text itself, the text itself, and 5060. A URI without a port gives 5060.
  static std::string getUserName(const std::string& uri);
  static std::string getHost(const std::string& uri);
  static int getPort(const std::string& uri);
  // True for a "sip:", "sips:" or "tel:" URI with a non-empty host.
  static bool isValidSipUri(const std::string& text);
  // The directory's display name for the URI, else the address-book name of
  // its user part, else the user part, else the text itself.
  static std::string getDisplayName(const std::string& uri);
  // Always nullopt: numbers are never rewritten.
  static std::optional<std::string> getValidPhoneNumber(const std::string& text);
};
