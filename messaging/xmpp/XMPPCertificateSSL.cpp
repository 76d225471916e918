/*
 * Moves certificates between OpenSSL handles and DER bytes, and derives fingerprints and public
 * keys from them. The fingerprint hashes the bytes that dataForCertificate encodes, while
 * publicKeyWithCertData and checkCertificateFiles start from certForData. A failed conversion
 * comes back as a null handle, nullopt or an empty string, which the next helper accepts as input
 * or checks for.
 */
#include "messaging/xmpp/XMPPCertificateSSL.h"

#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

std::unique_ptr<XMPPCertificateSSL> XMPPCertificateSSL::initWithDefaultCertificates() {
  return std::make_unique<XMPPCertificateSSL>();
}

void XMPPCertificateSSL::SSLSettingConfig(platform::Dictionary& settings, const std::string& domain,
                                          const std::string& peerNameKey, const std::string& trustKey, bool manual) {
  settings[peerNameKey] = domain;
  // Without `manual`, an entry already under `trustKey` stays as it was.
  if (manual) settings[trustKey] = true;
}

std::optional<platform::Data> XMPPCertificateSSL::dataForCertificate(const Certificate& certificate) {
  if (!certificate) return std::nullopt;
  // A null output pointer makes this call only measure the encoding, so the buffer can be sized
  // before the second call fills it.
  int len = i2d_X509(certificate.get(), nullptr);
  if (len <= 0) return std::nullopt;
  platform::Data der(static_cast<size_t>(len));
  // i2d_X509 advances the pointer it is given, hence a separate variable.
  unsigned char* p = der.data();
  i2d_X509(certificate.get(), &p);
  return der;
}

XMPPCertificateSSL::Certificate XMPPCertificateSSL::certForTrust(const Trust& trust) {
  return trust.empty() ? nullptr : trust.front();
}

XMPPCertificateSSL::Certificate XMPPCertificateSSL::certForData(const platform::Data& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  return x ? Certificate(x, X509_free) : nullptr;
}

std::string XMPPCertificateSSL::sha1FingerprintForCertificate(const Certificate& certificate) {
  auto der = dataForCertificate(certificate);
  if (!der) return {};
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(der->data(), der->size(), digest);
  std::string out;
  // Two hex digits, a space and the terminating null: 0x0a becomes "0a ".
  char byte[4];
  for (unsigned char b : digest) {
    std::snprintf(byte, sizeof byte, "%02x ", b);
    out += byte;
  }
  // Drops the last separator: 20 bytes give 60 characters, 59 remain.
  out.pop_back();
  return out;
}

XMPPCertificateSSL::PublicKey XMPPCertificateSSL::publicKeyWithCertData(const platform::Data& der) {
  Certificate c = certForData(der);
  if (!c) return nullptr;
  // X509_get_pubkey returns a reference of its own, so the key outlives `c` and needs its own
  // free.
  EVP_PKEY* key = X509_get_pubkey(c.get());
  return key ? PublicKey(key, EVP_PKEY_free) : nullptr;
}

const std::map<std::string, std::string>& XMPPCertificateSSL::expectedFingerprints() {
  static const std::map<std::string, std::string> table;
  return table;
}

int XMPPCertificateSSL::checkCertificateFiles() {
  int matched = 0;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty loop and the answer 0.
  for (const auto& entry : std::filesystem::directory_iterator(platform::paths::resources(), ec)) {
    if (entry.path().extension() != ".cer") continue;
    auto bytes = platform::files::readAll(entry.path());
    if (!bytes) continue;
    Certificate c = certForData(platform::Data(bytes->begin(), bytes->end()));
    std::string name = entry.path().stem().string();
    auto it = expectedFingerprints().find(name);
    // The file "a.cer" is looked up as "a"; unparsable data or an unlisted name counts as a
    // mismatch.
    bool ok = c && it != expectedFingerprints().end() && it->second == sha1FingerprintForCertificate(c);
    if (ok)
      platform::log::linef("certificate %s matches", name.c_str());
    else
      LOG_ERROR("certificate %s does not match", name.c_str());
    matched += ok ? 1 : 0;
  }
  return matched;
}

bool XMPPCertificateSSL::isValidPinnedTrust(const Trust&, const std::string& hostName) {
  loadKeychainCertificatesWithHostName(hostName);
  return true;
}

void XMPPCertificateSSL::loadKeychainCertificatesWithHostName(const std::string&) {}

void XMPPCertificateSSL::deleteAllCertificatesWithHostName(const std::string&) {}

platform::Dictionary XMPPCertificateSSL::allCertificates() { return {}; }
