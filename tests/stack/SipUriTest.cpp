/*
 * Checks which texts Uri accepts and what it reads from them. A table gives each text to both the
 * constructor and the static check, then compares the parts of the valid ones. Separate tests
 * cover control characters, raw or escaped, and the lookup of parameters by name. Each test builds
 * its own Uri objects, so none depends on another having run.
 */
#include "stack/sip/Uri.h"

#include <gtest/gtest.h>

namespace stack {
namespace {

// Port 0 stands for a URI that names no port, and a tel number is read as the user with an empty
// host. An IPv6 host loses its brackets: "[2001:db8::1]:5070" gives "2001:db8::1" and 5070.
// Escapes in the user part come back decoded, so "%C3%B6" is two bytes.
TEST(SipUriTest, ReadsTheParts) {
  struct Case {
    const char* text;
    bool valid;
    const char* scheme;
    const char* user;
    const char* host;
    uint16_t port;
    const char* display;
  } cases[] = {
      {"sip:alice@example.com", true, "sip", "alice", "example.com", 0, ""},
      {"sips:0123@10.1.2.3:5061", true, "sips", "0123", "10.1.2.3", 5061, ""},
      {"\"Alice Smith\" <sip:alice@example.com:5088;transport=tcp>", true, "sip", "alice", "example.com", 5088,
       "Alice Smith"},
      {"Bob <sip:bob@host>", true, "sip", "bob", "host", 0, "Bob"},
      {"sip:example.com", true, "sip", "", "example.com", 0, ""},
      {"tel:+4912345", true, "tel", "+4912345", "", 0, ""},
      // A ';' in the user part, as uri() writes such a URI back.
      {"sip:+4912345;phone-context=example.com@gw.example.com;user=phone", true, "sip",
       "+4912345;phone-context=example.com", "gw.example.com", 0, ""},
      {"<sip:+4912345;phone-context=example.com@gw.example.com:5070>", true, "sip",
       "+4912345;phone-context=example.com", "gw.example.com", 5070, ""},
      {"", false, "", "", "", 0, ""},
      {"alice@example.com", false, "", "", "", 0, ""},
      {"sip:alice@host:99999", false, "", "", "", 0, ""},
      {"http://example.com/", false, "", "", "", 0, ""},
      {"<sip:@bob@host>", false, "", "", "", 0, ""},
      {"sip:bob@host:", false, "", "", "", 0, ""},
      {"tel:+1-201-<sip:bob@host>", false, "", "", "", 0, ""},
      // Alone, a URI keeps odd characters in its user part.
      {"sip:c<d@example.com", true, "sip", "c<d", "example.com", 0, ""},
      {"<sip:bob@host>junk", false, "", "", "", 0, ""},
      {"\"Bob <the builder>\" <sip:bob@host>;tag=1", true, "sip", "bob", "host", 0, "Bob <the builder>"},
      {"<sip:bob%4@host>", false, "", "", "", 0, ""},
      {"<sip:b%C3%B6b@host>", true, "sip",
       "b\xc3\xb6"
       "b",
       "host", 0, ""},
      {"sip:bob@ho st", false, "", "", "", 0, ""},
      {"sip:bob@[2001:db8::1]:5070", true, "sip", "bob", "2001:db8::1", 5070, ""},
  };
  for (const Case& c : cases) {
    Uri uri(c.text);
    EXPECT_EQ(uri.isValid(), c.valid) << c.text;
    EXPECT_EQ(Uri::isValid(c.text), c.valid) << c.text;
    // The empty columns of a refused row are only filler and are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(uri.getScheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.getUserName(), c.user) << c.text;
    EXPECT_EQ(uri.getHost(), c.host) << c.text;
    EXPECT_EQ(uri.getPort(), c.port) << c.text;
    EXPECT_EQ(uri.getDisplayName(), c.display) << c.text;
  }
}

TEST(SipUriTest, ControlCharactersAreRefused) {
  EXPECT_TRUE(Uri("sip:bob@host").isValid());
  // The explicit length of 17 carries the NUL and "evil" into the string; built from the bare
  // literal it would stop after 12 characters and equal the valid URI above.
  EXPECT_FALSE(Uri(std::string("sip:bob@host\0evil", 17)).isValid());
  EXPECT_FALSE(Uri("tel:+1-928-52\n;").isValid());
  EXPECT_FALSE(Uri("tel:+21\t;x=y").isValid());
  EXPECT_FALSE(Uri("sip:bob%00evil@host").isValid());  // escaped, but a NUL all the same
}

TEST(SipUriTest, ParametersIgnoreCase) {
  Uri uri("<sip:alice@example.com;Transport=TCP;lr;SIGBBQ>");
  ASSERT_TRUE(uri.isValid());
  EXPECT_EQ(uri.getParamValue("transport"), "TCP");
  // A parameter without a value reads as an empty string, an absent one such as maddr as no value
  // at all.
  EXPECT_EQ(uri.getParamValue("LR"), "");
  EXPECT_EQ(uri.getParamValue("sigbbq"), "");
  EXPECT_FALSE(uri.getParamValue("maddr"));
  // Lookup ignores case, but writing back keeps the spelling and order given, and drops the angle
  // brackets.
  EXPECT_EQ(uri.uri(), "sip:alice@example.com;Transport=TCP;lr;SIGBBQ");
}

}  // namespace
}  // namespace stack
