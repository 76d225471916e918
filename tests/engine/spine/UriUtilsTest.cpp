/*
 * Checks how loose user input becomes a SIP URI, how a URI is split into user, host and port, and
 * how a name is chosen for display. The first two are tables over pure functions. The display name
 * also depends on the process-wide engine, so that test installs one with a stub contact directory
 * and compares lookups before and after.
 */
#include "engine/services/impl/NgnUriUtils.h"

#include "engine/services/impl/NgnContact.h"
#include "messaging/NgnFriendService.h"
#include "tests/engine/spine/SpineTestEnv.h"

namespace {

class UriUtilsTest : public SpineTest {};

// Knows exactly one URI and returns null for others, so both the found and the not-found path can
// be tested.
class DirectoryWithBob : public NgnFriendService {
 public:
  std::shared_ptr<NgnContact> getContactByUri(const std::string& uri) override {
    if (uri != "sip:0042@r1") return nullptr;
    return NgnContact::initWithZEVRIUser("0042", "bob", "Bob Builder", "", "");
  }
};

}  // namespace

TEST_F(UriUtilsTest, MakeValidSipUri) {
  // Bare numbers lose spaces, brackets and dashes are not tried; a # becomes %23, so (87) 46#9
  // becomes 8746%239. Input holding @ only gains the scheme. A sip: prefix on the realm is
  // removed, and a missing or empty realm gives the default host.
  struct Case {
    std::optional<std::string> input;
    std::optional<std::string> realm;
    const char* expected;
  } cases[] = {
      {"(87) 46#9", "r1", "sip:8746%239@r1"},
      {"alice@r1", std::nullopt, "sip:alice@r1"},
      {"alice (x)@r1", std::nullopt, "sip:alice (x)@r1"},  // not trimmed
      {"tel:+1555", std::nullopt, "tel:+1555"},
      {"sip:bob (x)", std::nullopt, "sip:bobx"},
      {"sips:a#1@h", "r1", "sips:a%231@h"},
      {"", "r1", "sip:invalid@sip.vantrelmore.com"},
      {std::nullopt, std::nullopt, "sip:invalid@sip.vantrelmore.com"},
      {"123", "sip:r1", "sip:123@r1"},
      {"123", "", "sip:123@sip.vantrelmore.com"},
      {"123", std::nullopt, "sip:123@sip.vantrelmore.com"},
      {"SIP:x", "r1", "sip:SIP:x@r1"},  // the scheme test is case-sensitive
      // An IPv6 realm keeps its address whole, with or without the scheme.
      {"bob", "[fd00::1]", "sip:bob@[fd00::1]"},
      {"bob", "sip:[fd00::1]", "sip:bob@[fd00::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NgnUriUtils::makeValidSipUri(c.input, c.realm), c.expected)
        << c.input.value_or("<nil>") << " / " << c.realm.value_or("<nil>");
  }
  EXPECT_EQ(NgnUriUtils::trimInvalidStrings("(1) 2#3#"), "12%233%23");
}

TEST_F(UriUtilsTest, PartsOfUris) {
  // A URI that cannot be parsed comes back whole as both user and host, with port 5060; 99999 is
  // refused because ports end at 65535. The tel: row does parse, but has no host and is not a
  // valid SIP URI.
  struct Case {
    const char* uri;
    const char* user;
    const char* host;
    int port;
    bool valid;
  } cases[] = {
      {"sip:alice@r1:5070;transport=tcp", "alice", "r1", 5070, true},
      {"sips:bob:secret@example.com", "bob", "example.com", 5060, true},
      {"\"Al\" <sip:al@h.example.org>", "al", "h.example.org", 5060, true},
      {"sip:r1", "", "r1", 5060, true},
      {"sip:a@[::1]:5061", "a", "::1", 5061, true},
      {"tel:+1555;phone-context=x", "+1555", "", 5060, false},
      {"garbage", "garbage", "garbage", 5060, false},
      {"http://x.com", "http://x.com", "http://x.com", 5060, false},
      {"sip:", "sip:", "sip:", 5060, false},
      {"sip:a@", "sip:a@", "sip:a@", 5060, false},
      {"sip:a@h:99999", "sip:a@h:99999", "sip:a@h:99999", 5060, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NgnUriUtils::getUserName(c.uri), c.user) << c.uri;
    EXPECT_EQ(NgnUriUtils::getHost(c.uri), c.host) << c.uri;
    EXPECT_EQ(NgnUriUtils::getPort(c.uri), c.port) << c.uri;
    EXPECT_EQ(NgnUriUtils::isValidSipUri(c.uri), c.valid) << c.uri;
  }
  EXPECT_EQ(NgnUriUtils::getValidPhoneNumber("+1555"), std::nullopt);
}

TEST_F(UriUtilsTest, DisplayNames) {
  EXPECT_EQ(NgnUriUtils::getDisplayName(""), "");
  EXPECT_EQ(NgnUriUtils::getDisplayName("not a uri"), "not a uri");
  EXPECT_EQ(NgnUriUtils::getDisplayName("sip:0042@r1"), "0042");

  NgnEngine::Options options;
  options.documents = documents();
  options.friendService = [] { return std::make_unique<DirectoryWithBob>(); };
  // Replaces the process-wide engine, which the fixture destroys afterwards. The same URI that
  // gave 0042 above now finds its contact.
  NgnEngine::resetInstance(std::move(options));
  EXPECT_EQ(NgnUriUtils::getDisplayName("sip:0042@r1"), "Bob Builder");
  // The directory returns null here, so the name falls back to the user part.
  EXPECT_EQ(NgnUriUtils::getDisplayName("sip:0043@r1"), "0043");
}
