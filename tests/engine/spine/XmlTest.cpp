/*
 * Exercises the XML tree both ways: parsing text into elements, and writing elements back as text.
 * It covers lookup by name and path, broken or oversized input, entities, escaping, and trees far
 * deeper than the parser accepts. Several tests write a tree, parse the result and compare,
 * because what the writer produces must read back as the same content. Refused input must leave an
 * empty document with an error, whereas merely broken input keeps the part already built.
 */
#include <gtest/gtest.h>

#include "engine/services/impl/NgnXMLDocument.h"
#include "engine/services/impl/NgnXMLElement.h"

namespace {

// The document is a temporary; the returned pointer keeps the root alive after it is gone.
NgnXMLElement::Ptr root(const std::string& xml) { return NgnXMLDocument::initWithXML(xml).rootElement(); }

}  // namespace

TEST(NgnXML, ChildLookupIgnoresCaseAndTakesTheFirst) {
  auto a = root("<a><b>x</b><B>y</B></a>");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->getChildElement("b"));
  EXPECT_EQ(a->getChildElement("b")->value(), "x");
  // Document order beats an exact match of case: the second element is spelled B, yet the first
  // one is returned.
  EXPECT_EQ(a->getChildElement("B")->value(), "x");
  EXPECT_EQ(a->getChildElement("c"), nullptr);
  EXPECT_EQ(a->getChildElement(""), nullptr);
}

TEST(NgnXML, PathsDescendThroughTheFirstMatchOnly) {
  auto a = root("<a><b><d/></b><b><c>z</c></b><e><f><g>deep</g></f></e></a>");
  ASSERT_TRUE(a);
  // The first b holds only d, and the search does not go back to try the second b, which does hold
  // c.
  EXPECT_EQ(a->getChildElement("b/c"), nullptr);  // only the first b is searched
  ASSERT_TRUE(a->getChildElement("E/F/G"));
  EXPECT_EQ(a->getChildElement("E/F/G")->value(), "deep");
  EXPECT_EQ(a->getChildElement("e/x/g"), nullptr);
  // A trailing slash asks for a child with an empty name, which matches nothing.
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
  // Attribute names are matched by case, unlike child names.
  EXPECT_EQ(r->getAttribute("ID"), std::nullopt);
  // Text on both sides of a child is joined: the space before item and the CDATA after it form one
  // value.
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
  // An element is attached when it opens, so c is present although its end tag never came.
  EXPECT_TRUE(a->getChildElement("c"));

  for (const char* junk : {"", "not xml at all", "{\"json\":1}", "<", "\xff\xfe"}) {
    auto doc = NgnXMLDocument::initWithXML(junk);
    EXPECT_EQ(doc.rootElement(), nullptr) << junk;
    EXPECT_EQ(doc.asString(), "") << junk;
  }
}

TEST(NgnXML, EntitiesNeverLoadOrExpand) {
  // An external entity would read a local file; a nested one would blow up.
  auto xxe = root("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>[&x;]</a>");
  // Refusing the document and leaving the entity out are both accepted; only a tree that holds the
  // file's text fails.
  if (xxe) {
    EXPECT_EQ(xxe->value().find("root:"), std::string::npos);
  }

  // Each of l1 to l9 names the one before it ten times, so expanding l9 would give 10^9 copies of
  // lol, about 3 GB. The result must stay under 1000 bytes or be no tree at all.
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
  // An element without a name has no valid tag, so it writes nothing.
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
  // Line breaks stand between the parts and not after the last. A document without elements writes
  // no declaration either.
  EXPECT_EQ(doc.asString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>\r\n<b/>\r\n<c>1</c>");
}

TEST(NgnXML, TextAndAttributesAreEscapedAndRoundTrip) {
  auto e = NgnXMLElement::initWithName("body", "Tom & Jerry <3 \"quotes\"\r\nline");
  e->setAttribute("title", "a\"b&c<d>\te\nf");
  std::string xml = e->asString();
  // XML parsers turn CR LF into LF in text, and tabs and line feeds in attributes into spaces, so
  // these are written as character references to survive reading back. Double quotes need escaping
  // only inside the attribute.
  EXPECT_EQ(xml,
            "<body title=\"a&quot;b&amp;c&lt;d&gt;&#9;e&#10;f\">Tom &amp; Jerry &lt;3 \"quotes\"&#13;\nline</body>");
  auto back = root(xml);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value(), e->value());
  EXPECT_EQ(back->getAttribute("title"), e->getAttribute("title"));

  auto literal = NgnXMLElement::initWithName("x");
  // Text that already looks escaped is escaped again: each & becomes &amp;, so the reader gets
  // back exactly these characters and not what they would stand for.
  literal->setAttribute("v", "&#38; &amp; &");
  auto literalBack = root(literal->asString());
  ASSERT_TRUE(literalBack);
  EXPECT_EQ(literalBack->getAttribute("v"), "&#38; &amp; &");

  // Bytes that are not UTF-8 cannot reach the output.
  auto bad = NgnXMLElement::initWithName("t", std::string("ok\xC1\xBB\xFF end é\x01"));
  // The three invalid bytes C1, BB and FF each become one replacement character, EF BF BD. The
  // control character 01 is dropped, as XML 1.0 cannot carry it.
  EXPECT_EQ(bad->asString(), "<t>ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end é</t>");
  ASSERT_TRUE(root(bad->asString()));

  // The apostrophe stays as typed, in an attribute too.
  auto quoted = NgnXMLElement::initWithName("b", "a'\"\t<");
  quoted->setAttribute("v", "a'\"\t<");
  EXPECT_EQ(quoted->asString(), "<b v=\"a'&quot;&#9;&lt;\">a'\"\t&lt;</b>");

  // A value that would inject markup stays text.
  auto inject = NgnXMLElement::initWithName("m", "</m><admin/>");
  auto parsed = root(inject->asString());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->childElements().size(), 0u);
  EXPECT_EQ(parsed->value(), "</m><admin/>");
}

namespace {

// Depth 2 gives <a><a></a></a> when closed and <a><a> when not.
std::string nested(int depth, bool closed) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<a>";
  if (closed) {
    for (int i = 0; i < depth; ++i) xml += "</a>";
  }
  return xml;
}

}  // namespace

TEST(NgnXML, InputOverTheLimitsIsRefusedWhole) {
  // Read from the class so that the rows on either side of the limit follow it. In the sibling row
  // the outer r adds one level to a branch already at the limit, and the b after it must not bring
  // back a partial tree.
  const int limit = NgnXMLDocument::kMaxDepth;
  struct Case {
    const char* what;
    std::string xml;
    bool refused;
  } cases[] = {
      {"at the depth limit", nested(limit, true), false},
      {"one level deeper", nested(limit + 1, true), true},
      // The presence attack: ~18,000 unclosed levels, ~54 KB.
      {"18,000 unclosed levels", nested(18000, false), true},
      {"a sibling after a deep branch", "<r>" + nested(limit, true) + "<b/></r>", true},
      {"over the size limit", "<r>" + std::string(NgnXMLDocument::kMaxBytes, 'x') + "</r>", true},
  };
  for (const auto& c : cases) {
    auto doc = NgnXMLDocument::initWithData(c.xml);
    // A refusal must show in every accessor: no root, no further elements, no text, and an error
    // that says so.
    if (c.refused) {
      EXPECT_EQ(doc.rootElement(), nullptr) << c.what;
      EXPECT_TRUE(doc.subElements().empty()) << c.what;
      EXPECT_EQ(doc.asString(), "") << c.what;
      EXPECT_FALSE(doc.error().empty()) << c.what;
    } else {
      ASSERT_TRUE(doc.rootElement()) << c.what;
      EXPECT_EQ(doc.error(), "") << c.what;
      // What was accepted writes back and parses again to the same text.
      std::string written = doc.asString();
      EXPECT_EQ(NgnXMLDocument::initWithXML(written).asString(), written) << c.what;
    }
  }
  // Merely broken text is no refusal: it keeps what was built, without an error.
  auto broken = NgnXMLDocument::initWithXML("<a><b>x</b><c>half");
  EXPECT_TRUE(broken.rootElement());
  EXPECT_EQ(broken.error(), "");
}

TEST(NgnXML, WalkersHandleTreesOfAnyDepth) {
  // Trees built in code are not bounded by the parser's limit: writing,
  // lookup and freeing must not take a stack frame per level.
  const int depth = 200000;
  auto top = NgnXMLElement::initWithName("a");
  auto at = top;
  std::string path;
  // Makes depth - 1 children, the last being the leaf, and builds the matching path alongside. The
  // path starts below `top`, as lookup does.
  for (int i = 1; i < depth; ++i) {
    auto child = NgnXMLElement::initWithName(i + 1 == depth ? "leaf" : "a", i + 1 == depth ? "end" : "");
    at->addChildElement(child);
    at = child;
    path += i + 1 == depth ? "leaf" : "a/";
  }
  std::string xml = top->asString();
  // There are 199,999 pairs of 3-character start tags and 4-character end tags, plus 16 characters
  // for the leaf: 1,400,009 in all.
  EXPECT_EQ(xml.size(), 3u * (depth - 1) + 4u * (depth - 1) + std::string("<leaf>end</leaf>").size());
  EXPECT_EQ(xml.substr(0, 6), "<a><a>");
  EXPECT_NE(xml.find("<leaf>end</leaf></a></a>"), std::string::npos);
  auto leaf = top->getChildElement(path);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->value(), "end");
  EXPECT_EQ(leaf, at);

  // A subtree someone still holds survives its parent being freed.
  auto kept = top->childElements()[0]->childElements()[0];
  at.reset();
  leaf.reset();
  top.reset();
  ASSERT_TRUE(kept);
  // A child does not keep its parent alive, and its link reads null once the parent is gone.
  EXPECT_EQ(kept->parent(), nullptr);
  ASSERT_EQ(kept->childElements().size(), 1u);
  // Frees the remaining 199,998 levels inside the test, so a destructor that recursed per level
  // would run out of stack here.
  kept.reset();
}
