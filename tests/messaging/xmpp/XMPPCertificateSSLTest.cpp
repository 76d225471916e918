/*
 * Checks the certificate helpers against a self-signed certificate that the openssl command line
 * writes to a temporary folder. The same DER bytes go through openssl and the helpers, and both
 * fingerprints must agree. A second case checks which entries the settings helper puts in a
 * dictionary.
 */
#include "messaging/xmpp/XMPPCertificateSSL.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Collects standard output only and drops the exit status, so a failed command shows up just as
// missing text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

}  // namespace

TEST(XMPPCertificateSSLTest, FingerprintDataAndKeyOfACertificate) {
  std::string dir = (std::filesystem::temp_directory_path() / "itulvex-cert-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string der = dir + "/c.der";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=sip -keyout " + dir +
                         "/k.pem -outform DER -out " + der + " >/dev/null 2>&1")
                            .c_str()),
            0);
  // openssl prints "sha1 Fingerprint=AA:BB:..."; ours is "aa bb ...".
  std::string expected = run("openssl x509 -inform DER -in " + der + " -noout -fingerprint -sha1");
  // Without an '=' find gives npos, and npos + 1 wraps to 0: the text stays whole and the
  // comparison below fails, where substr would otherwise throw.
  expected = expected.substr(expected.find('=') + 1);
  while (!expected.empty() && std::isspace(static_cast<unsigned char>(expected.back()))) expected.pop_back();
  for (char& c : expected) c = c == ':' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::ifstream in(der, std::ios::binary);
  platform::Data bytes((std::istreambuf_iterator<char>(in)), {});
  auto cert = XMPPCertificateSSL::certForData(bytes);
  ASSERT_NE(cert, nullptr);
  std::string fingerprint = XMPPCertificateSSL::sha1FingerprintForCertificate(cert);
  // 20 SHA-1 bytes at two hex digits each, with 19 spaces between them: 40 + 19 = 59.
  EXPECT_EQ(fingerprint.size(), 59u);
  EXPECT_EQ(fingerprint, expected);
  EXPECT_EQ(XMPPCertificateSSL::dataForCertificate(cert), bytes);
  EXPECT_EQ(XMPPCertificateSSL::certForTrust({cert, nullptr}), cert);
  EXPECT_NE(XMPPCertificateSSL::publicKeyWithCertData(bytes), nullptr);

  EXPECT_EQ(XMPPCertificateSSL::certForData({}), nullptr);
  EXPECT_EQ(XMPPCertificateSSL::certForData({1, 2, 3}), nullptr);
  EXPECT_EQ(XMPPCertificateSSL::publicKeyWithCertData({1, 2, 3}), nullptr);
  EXPECT_EQ(XMPPCertificateSSL::certForTrust({}), nullptr);
  EXPECT_EQ(XMPPCertificateSSL::sha1FingerprintForCertificate(nullptr), "");
  std::filesystem::remove_all(dir);
}

TEST(XMPPCertificateSSLTest, SettingsNameThePeerAndAskForManualTrust) {
  platform::Dictionary settings;
  XMPPCertificateSSL::SSLSettingConfig(settings, "sip", "peerName", "manualTrust", false);
  // With the flag false only the peer name is stored; the manual-trust key is left out, not set to
  // false.
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings["peerName"].asString(), "sip");
  XMPPCertificateSSL::SSLSettingConfig(settings, "sip", "peerName", "manualTrust", true);
  EXPECT_TRUE(settings["manualTrust"].asBool());
}
