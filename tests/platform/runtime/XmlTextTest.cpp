#include "platform/XmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::xml::Escape;

std::string escaped(const std::string& text, Escape where) {
  std::string out = "[";
  platform::xml::appendEscaped(out, text, where);
  return out + "]";
}

// Each character as the XML writers have always spelled it: peers and
// stored documents compare what they hold with what is written again.
TEST(XmlTextTest, EachCharacterIsWrittenAsBefore) {
  struct Case {
    std::string typed, inText, inAttribute, withApostrophe;
  };
  const Case cases[] = {
      {"&", "&amp;", "&amp;", "&amp;"},
      {"<", "&lt;", "&lt;", "&lt;"},
      {">", "&gt;", "&gt;", "&gt;"},
      {"\"", "\"", "&quot;", "&quot;"},
      {"'", "'", "'", "&apos;"},
      {"\t", "\t", "&#9;", "&#9;"},
      {"\n", "\n", "&#10;", "&#10;"},
      {"\r", "&#13;", "&#13;", "&#13;"},
      {std::string("a\x01\x1f") + '\0' + "b", "ab", "ab", "ab"},             // no control characters in XML 1.0
      {"caf\xE9", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"},  // Latin-1: U+FFFD
      {"\xE4\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80",
       "h\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    EXPECT_EQ(escaped(c.typed, Escape::Text), "[" + c.inText + "]");
    EXPECT_EQ(escaped(c.typed, Escape::Attribute), "[" + c.inAttribute + "]");
    EXPECT_EQ(escaped(c.typed, Escape::AttributeAndApostrophe), "[" + c.withApostrophe + "]");
  }
}

}  // namespace
