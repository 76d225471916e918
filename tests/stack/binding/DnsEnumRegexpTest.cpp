/*
 * Applies ENUM regexp fields to one fixed number and compares the resulting URI, where an empty
 * result means that the record was refused or did not apply. Each case is also timed, so a pattern
 * that is costly to compile has to be turned down before it is compiled.
 */
#include "stack/binding/Dns.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

struct EnumCase {
  const char* regexp;
  const char* uri;  // "" when the record does not apply
};

TEST(DnsEnumRegexp, RewritesTheNumberAndRefusesCostlyPatterns) {
  const EnumCase cases[] = {
      {"!^.*$!sip:info@example.com!", "sip:info@example.com"},
      {"!^\\+44(.*)$!sip:\\1@example.com!", "sip:1632960083@example.com"},
      {"!^\\+([0-9]{2})([0-9]{10})$!sip:\\2@\\1.example.com!", "sip:1632960083@44.example.com"},
      {"!^\\+[{]?44(.*)$!sip:\\1@example.com!", "sip:1632960083@example.com"},  // a '{' in brackets is a letter
      {"!^\\+4{1,32}(.*)$!sip:\\1@example.com!", "sip:1632960083@example.com"},
      {"!(.{1,255}){1,255}!sip:x@example.com!", ""},        // seconds in regcomp
      {"!((.{1,255}){1,255}){1,255}!sip:x@example.com!", ""},  // gigabytes in regcomp
      {"!((.{0,33}))!sip:x@example.com!", ""},
      {"!(((.{0,11}){0,11}){0,11})!sip:x@example.com!", ""},
      {"!^\\+44!sip:x@example.com", ""},  // no closing delimiter
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(binding::dnsApplyEnumRegexp(c.regexp, "+441632960083"), c.uri) << c.regexp;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << c.regexp;
  }
}

}  // namespace
