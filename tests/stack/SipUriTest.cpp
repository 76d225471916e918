#include "stack/sip/SipUri.h"

#include <gtest/gtest.h>

namespace stack {
namespace {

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
      {"", false, "", "", "", 0, ""},
      {"alice@example.com", false, "", "", "", 0, ""},
      {"sip:alice@host:99999", false, "", "", "", 0, ""},
      {"http://example.com/", false, "", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SipUri uri(c.text);
    EXPECT_EQ(uri.isValid(), c.valid) << c.text;
    EXPECT_EQ(SipUri::isValid(c.text), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(uri.getScheme(), c.scheme) << c.text;
    EXPECT_EQ(uri.getUserName(), c.user) << c.text;
    EXPECT_EQ(uri.getHost(), c.host) << c.text;
    EXPECT_EQ(uri.getPort(), c.port) << c.text;
    EXPECT_EQ(uri.getDisplayName(), c.display) << c.text;
  }
}

TEST(SipUriTest, ParametersIgnoreCase) {
  SipUri uri("<sip:alice@example.com;Transport=TCP;lr;SIGBBQ>");
  ASSERT_TRUE(uri.isValid());
  EXPECT_EQ(uri.getParamValue("transport"), "TCP");
  EXPECT_EQ(uri.getParamValue("LR"), "");
  EXPECT_EQ(uri.getParamValue("sigbbq"), "");
  EXPECT_FALSE(uri.getParamValue("maddr"));
  EXPECT_EQ(uri.uri(), "sip:alice@example.com;Transport=TCP;lr;SIGBBQ");
}

}  // namespace
}  // namespace stack
