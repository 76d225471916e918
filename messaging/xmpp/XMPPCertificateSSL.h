// Certificate helpers of the chat service's TLS layer: DER data, SHA-1
// fingerprints, public keys, and the settings a stream's TLS layer reads.
// The stream itself verifies the server against its certificate authority;
// none of these helpers loosens that.
//
// Threads: class operations without shared state; any thread.
// Ownership: made by initWithDefaultCertificates and owned (unique_ptr) by the
// caller; certificates and keys are shared handles freed with their last
// holder.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

class XMPPCertificateSSL {
 public:
  using Certificate = std::shared_ptr<X509>;
  using PublicKey = std::shared_ptr<EVP_PKEY>;
  // A server's chain, its own certificate first.
  using Trust = std::vector<Certificate>;

  XMPPCertificateSSL() = default;
  static std::unique_ptr<XMPPCertificateSSL> initWithDefaultCertificates();

  // Stores the domain under `peerNameKey`; with `manual` also true under
  // `trustKey`.
  static void SSLSettingConfig(platform::Dictionary& settings, const std::string& domain,
                               const std::string& peerNameKey, const std::string& trustKey, bool manual);
  static std::optional<platform::Data> dataForCertificate(const Certificate& certificate);
  static Certificate certForTrust(const Trust& trust);
  // Null for empty or malformed DER.
  static Certificate certForData(const platform::Data& der);
  // "aa bb ..." (20 lower-case bytes), or empty for a null certificate.
  static std::string sha1FingerprintForCertificate(const Certificate& certificate);
  static PublicKey publicKeyWithCertData(const platform::Data& der);
  // Expected fingerprints by certificate name (the operator's; none here).
  static const std::map<std::string, std::string>& expectedFingerprints();
  // Compares the fingerprint of every "*.cer" resource with the expected
  // table and logs the outcome; answers how many matched.
  static int checkCertificateFiles();
  static bool isValidPinnedTrust(const Trust& trust, const std::string& hostName);
  static void loadKeychainCertificatesWithHostName(const std::string& hostName);
  static void deleteAllCertificatesWithHostName(const std::string& hostName);
  static platform::Dictionary allCertificates();
};
