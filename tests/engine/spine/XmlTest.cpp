#include <gtest/gtest.h>

#include "engine/services/impl/NgnXMLDocument.h"
#include "engine/services/impl/NgnXMLElement.h"

namespace {

NgnXMLElement::Ptr root(const std::string& xml) { return NgnXMLDocument::initWithXML(xml).rootElement(); }

}  // namespace

TEST(NgnXML, ChildLookupIgnoresCaseAndTakesTheFirst) {
  auto a = root("<a><b>x</b><B>y</B></a>");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->getChildElement("b"));
  EXPECT_EQ(a->getChildElement("b")->value(), "x");
  EXPECT_EQ(a->getChildElement("B")->value(), "x");
  EXPECT_EQ(a->getChildElement("c"), nullptr);
  EXPECT_EQ(a->getChildElement(""), nullptr);
}

TEST(NgnXML, PathsDescendThroughTheFirstMatchOnly) {
  auto a = root("<a><b><d/></b><b><c>z</c></b><e><f><g>deep</g></f></e></a>");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->getChildElement("b/c"), nullptr);  // only the first b is searched
  ASSERT_TRUE(a->getChildElement("E/F/G"));
  EXPECT_EQ(a->getChildElement("E/F/G")->value(), "deep");
  EXPECT_EQ(a->getChildElement("e/x/g"), nullptr);
  EXPECT_EQ(a->getChildElement("e/"), nullptr);
  EXPECT_EQ(a->getChildElement("e/f")->parent(), a->getChildElement("e"));
}

TEST(NgnXML, TreeFromParserEvents) {
  auto doc = NgnXMLDocument::initWithXML(
      "<?xml version=\"1.0\"?>\n<stream:features xmlns:stream=\"urn:x\" id='7'>"
      " <item k=\"1 &amp; 2\">a &lt; b</item><![CDATA[<raw>]]></stream:features>");
  auto r = doc.rootElement();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), "stream:features");  // prefix kept: namespaces are not processed
  EXPECT_EQ(r->getAttribute("id"), "7");
  EXPECT_EQ(r->getAttribute("ID"), std::nullopt);
  EXPECT_EQ(r->value(), " <raw>");  // white space and CDATA are text
  auto item = r->getChildElement("item");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->value(), "a < b");
  EXPECT_EQ(item->getAttribute("k"), "1 & 2");
  EXPECT_EQ(item->parent(), r);
}

TEST(NgnXML, BrokenTextKeepsWhatWasBuilt) {
  auto a = root("<a><b>x</b><c>half");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->getChildElement("b"));
  EXPECT_TRUE(a->getChildElement("c"));

  for (const char* junk : {"", "not xml at all", "{\"json\":1}", "<", "\xff\xfe"}) {
    auto doc = NgnXMLDocument::initWithXML(junk);
    EXPECT_EQ(doc.rootElement(), nullptr) << junk;
    EXPECT_EQ(doc.asString(), "") << junk;
  }
}

TEST(NgnXML, EntitiesNeverLoadOrExpand) {
  // An external entity would read a local file; a nested one would blow up.
  auto xxe = root(
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>[&x;]</a>");
  if (xxe) {
    EXPECT_EQ(xxe->value().find("root:"), std::string::npos);
  }

  std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><a>&l9;</a>";
  auto bomb = root(laughs);
  if (bomb) {
    EXPECT_LT(bomb->value().size(), 1000u);
  }
}

TEST(NgnXML, Serialisation) {
  auto e = NgnXMLElement::initWithName("e", "1");
  EXPECT_EQ(e->asString(), "<e>1</e>");
  EXPECT_EQ(NgnXMLElement::initWithName("e")->asString(), "<e/>");
  EXPECT_EQ(NgnXMLElement::initWithName("")->asString(), "");

  auto k = NgnXMLElement::initWithName("e");
  k->setAttribute("k", "");
  k->setAttribute("a", "v");
  EXPECT_EQ(k->asString(), "<e a=\"v\" k=\"\"/>");  // attributes in name order

  auto parent = NgnXMLElement::initWithName("p", "text");
  parent->addChildElement(NgnXMLElement::initWithName("c"));
  parent->addChildElement(NgnXMLElement::initWithName("d", "x"));
  EXPECT_EQ(parent->asString(), "<p><c/><d>x</d>text</p>");  // children before the text

  NgnXMLDocument doc;
  EXPECT_EQ(doc.asString(), "");
  doc.setRootElement(NgnXMLElement::initWithName("a"));
  doc.setSubElements({NgnXMLElement::initWithName("b"), NgnXMLElement::initWithName("c", "1")});
  EXPECT_EQ(doc.asString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>\r\n<b/>\r\n<c>1</c>");
}

TEST(NgnXML, TextAndAttributesAreEscapedAndRoundTrip) {
  auto e = NgnXMLElement::initWithName("body", "Tom & Jerry <3 \"quotes\"\r\nline");
  e->setAttribute("title", "a\"b&c<d>\te\nf");
  std::string xml = e->asString();
  EXPECT_EQ(xml,
            "<body title=\"a&quot;b&amp;c&lt;d&gt;&#9;e&#10;f\">Tom &amp; Jerry &lt;3 \"quotes\"&#13;\nline</body>");
  auto back = root(xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value(), e->value());
  EXPECT_EQ(back->getAttribute("title"), e->getAttribute("title"));

  auto literal = NgnXMLElement::initWithName("x");
  literal->setAttribute("v", "&#38; &amp; &");
  auto literalBack = root(literal->asString());
  ASSERT_TRUE(literalBack);
  EXPECT_EQ(literalBack->getAttribute("v"), "&#38; &amp; &");

  // Bytes that are not UTF-8 cannot reach the output.
  auto bad = NgnXMLElement::initWithName("t", std::string("ok\xC1\xBB\xFF end é\x01"));
  EXPECT_EQ(bad->asString(), "<t>ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end é</t>");
  ASSERT_TRUE(root(bad->asString()));

  // A value that would inject markup stays text.
  auto inject = NgnXMLElement::initWithName("m", "</m><admin/>");
  auto parsed = root(inject->asString());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->childElements().size(), 0u);
  EXPECT_EQ(parsed->value(), "</m><admin/>");
}
