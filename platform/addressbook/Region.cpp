/*
 * Answers two country-code questions from process-wide overrides held under one mutex. Without an
 * override the carrier code is empty and the locale's region comes from the environment; codes are
 * upper-cased on reading, not when set.
 */
#include "platform/addressbook/Region.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform::region {

namespace {
std::mutex gMutex;
std::optional<std::string> gCarrier;
std::optional<std::string> gLocale;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string carrierIsoCountryCode() {
  std::lock_guard lock(gMutex);
  return gCarrier ? upper(*gCarrier) : std::string();
}

std::string localeCountryCode() {
  {
    std::lock_guard lock(gMutex);
    if (gLocale) return upper(*gLocale);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // The first variable that is set and not empty decides alone: with LC_ALL "C" the answer is
    // "", whatever LANG says.
    std::string locale = value;
    size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return {};
    // For "de_AT.UTF-8" the underscore is at 2 and the dot at 5, so two characters from 3 give
    // "AT".
    size_t end = locale.find_first_of(".@", underscore);
    return upper(locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1));
  }
  return {};
}

void setCarrierIsoCountryCode(std::optional<std::string> code) {
  std::lock_guard lock(gMutex);
  gCarrier = std::move(code);
}

void setLocaleCountryCode(std::optional<std::string> code) {
  std::lock_guard lock(gMutex);
  gLocale = std::move(code);
}

}  // namespace platform::region
