// Country codes the device knows: the ISO country code of the mobile
// carrier (none on a machine without a SIM) and the region of the current
// locale. Both are upper-case ISO 3166 codes or "".
//
// Threads: any thread.
#pragma once

#include <optional>
#include <string>

namespace platform::region {

// The carrier's code; "" without a carrier (default here).
std::string carrierIsoCountryCode();
// The locale's region from LC_ALL, LC_MESSAGES or LANG ("en_US.UTF-8" ->
// "US"), or "".
std::string localeCountryCode();
// Tests: fix either answer; nullopt goes back to the default.
void setCarrierIsoCountryCode(std::optional<std::string> code);
void setLocaleCountryCode(std::optional<std::string> code);

}  // namespace platform::region
