/*
 * Brings the realm into its stored form, so that one with a port can later be parsed as a SIP URI.
 */
#include "engine/sip/NgnSipPreferences.h"

void NgnSipPreferences::setRealm(const std::optional<std::string>& realm) {
  if (!realm) {
    realm_.reset();
  } else if (realm->find(':') != std::string::npos) {
    realm_ = "sip:" + *realm;
  } else {
    realm_ = *realm;
  }
}
