#include "messaging/xmpp/XMPPElement.h"

#include <gtest/gtest.h>

TEST(XMPPElementTest, ParsesNamespacesAttributesAndTextAndWritesThemBack) {
  std::string error;
  auto m = XMPPElement::parse(
      "<message xmlns='jabber:client' to='a@sip' id='m&amp;1'>\n"
      "  <body>5 &lt; 6</body>\n"
      "  <x xmlns='jabber:x:event'><delivered/><id>m1</id></x>\n"
      "</message>",
      &error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->name(), "message");
  EXPECT_EQ(m->xmlns(), "jabber:client");
  EXPECT_EQ(m->attributeString("id"), "m&1");
  EXPECT_EQ(m->childText("body"), "5 < 6");
  // A child without its own namespace is in its parent's.
  EXPECT_NE(m->elementForName("body", "jabber:client"), nullptr);
  EXPECT_EQ(m->elementForName("body", "jabber:x:event"), nullptr);
  auto x = m->elementForName("x", "jabber:x:event");
  ASSERT_NE(x, nullptr);
  EXPECT_NE(x->elementForName("delivered"), nullptr);
  EXPECT_EQ(m->stringValue().find("5 < 6"), 0u);

  auto again = XMPPElement::parse(m->XMLString());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->XMLString(), m->XMLString());
  EXPECT_EQ(m->XMLString(),
            "<message xmlns=\"jabber:client\" to=\"a@sip\" id=\"m&amp;1\"><body>5 &lt; 6</body>"
            "<x xmlns=\"jabber:x:event\"><delivered/><id>m1</id></x></message>");
}

// Values with tabs, line ends and ampersands (a roster name, a body typed
// with CR LF, a namespace) are written so a reader gets them back as they
// were: a raw tab or line end in an attribute would be read as a space, a
// raw CR anywhere as a line feed.
TEST(XMPPElementTest, WrittenValuesReadBackAsTheyWere) {
  struct Case {
    const char* what;
    std::string attribute;
    std::string text;
  };
  const Case cases[] = {
      {"tab and line feed in an attribute", "a\tb\nc", "t"},
      {"CR LF in an attribute and the text", "one\r\ntwo", "line\r\nnext\r"},
      {"a lone CR in the text", "x", "a\rb"},
      {"references spelled out", "&#38; &amp; &#13;", "&#13; <&>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = XMPPElement::makeText("body", c.text);
    m->setAttribute("name", c.attribute);
    auto again = XMPPElement::parse(m->XMLString());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->attributeString("name"), c.attribute);
    EXPECT_EQ(again->stringValue(), c.text);
    EXPECT_EQ(again->XMLString(), m->XMLString());
  }
  // A namespace holding an ampersand reads back as written.
  auto spaced = XMPPElement::make("x", "urn:a&b");
  auto read = XMPPElement::parse(spaced->XMLString());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->xmlns(), "urn:a&b");
}

// What is written goes on the stream as it is: a pasted control character or
// a byte that is not UTF-8 must not make it XML the server refuses (it closes
// the stream). Those become U+FFFD or are left out; UTF-8 text stays as typed.
TEST(XMPPElementTest, WrittenStanzasAreXmlWhateverTheTextHolds) {
  auto replaced = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xEF\xBF\xBD";
    return s;
  };
  struct Case {
    const char* what;
    std::string typed;
    std::string sent;
  };
  const Case cases[] = {
      {"UTF-8 text", "h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
       "h\xC3\xA9llo \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"},
      {"control characters",
       std::string("a\x01"
                   "b\x1b[0m\x0b\x0c") +
           std::string(1, '\0') + "c",
       "ab[0mc"},
      {"a Latin-1 byte", "caf\xE9!", "caf" + replaced(1) + "!"},
      {"a cut sequence at the end", "x\xE4\xBD", "x" + replaced(2)},
      {"an encoded surrogate and U+FFFF", "\xED\xA0\x80\xEF\xBF\xBF", replaced(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = XMPPElement::makeText("body", c.typed);
    m->setAttribute("name", c.typed);
    std::string error;
    auto read = XMPPElement::parse(m->XMLString(), &error);
    ASSERT_NE(read, nullptr) << error;
    EXPECT_EQ(read->stringValue(), c.sent);
    EXPECT_EQ(read->attributeString("name"), c.sent);
  }
}

// The stanza writer spells the apostrophe out in attributes (a reader may
// quote them either way) and leaves it as typed in text.
TEST(XMPPElementTest, AnApostropheIsAReferenceInAttributesOnly) {
  auto m = XMPPElement::makeText("b", "a'\"\t<");
  m->setAttribute("v", "a'\"\t<");
  EXPECT_EQ(m->XMLString(), "<b v=\"a&apos;&quot;&#9;&lt;\">a'\"\t&lt;</b>");
}

TEST(XMPPElementTest, RefusesMalformedInputWithAReason) {
  for (const char* bad : {"", "<a>", "<a></b>", "text", "<a x='1' x='2'/>"}) {
    std::string error;
    EXPECT_EQ(XMPPElement::parse(bad, &error), nullptr) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(XMPPElementTest, RefusesInputNestedTooDeeply) {
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<a>";
      close += "</a>";
    }
    return open + "x" + close;
  };
  std::string error;
  auto atLimit = XMPPElement::parse(nested(XMPPElement::kMaxDepth), &error);
  ASSERT_NE(atLimit, nullptr) << error;
  EXPECT_EQ(atLimit->stringValue(), "x");
  for (int depth : {XMPPElement::kMaxDepth + 1, 18000}) {
    error.clear();
    EXPECT_EQ(XMPPElement::parse(nested(depth), &error), nullptr) << depth;
    EXPECT_FALSE(error.empty()) << depth;
  }
}

TEST(XMPPElementTest, WalkersHandleTreesOfAnyDepth) {
  // Writing, copying, text and freeing take no stack frame per level.
  const int depth = 200000;
  auto top = XMPPElement::make("a");
  XMPPElement* at = top.get();
  for (int i = 1; i < depth; ++i) at = at->addChild("a").get();
  at->setStringValue("end");
  std::string xml = top->XMLString();
  EXPECT_EQ(xml.size(), 3u * depth + 3u + 4u * depth);
  EXPECT_EQ(xml.substr(3u * (depth - 1), 14), "<a>end</a></a>");
  auto copy = top->copy();
  EXPECT_EQ(copy->XMLString(), xml);
  EXPECT_EQ(copy->stringValue(), "end");
  top.reset();
  EXPECT_EQ(copy->stringValue(), "end");  // freeing the original leaves the copy whole
  copy.reset();
}

TEST(XMPPElementTest, SetAttributeReplacesInPlaceAndKeepsOrder) {
  auto e = XMPPElement::make("message");
  e->setAttribute("type", "chat");
  e->setAttribute("to", "x");
  e->setAttribute("id", "1");
  e->setAttribute("to", "y");
  ASSERT_EQ(e->attributes().size(), 3u);
  EXPECT_EQ(e->attributes()[1], (XMPPElement::Attribute{"to", "y"}));
  e->removeAttribute("type");
  EXPECT_EQ(e->XMLString(), "<message to=\"y\" id=\"1\"/>");
}

TEST(XMPPJIDTest, ParsesTheSystemsAddresses) {
  struct Case {
    const char* text;
    bool valid;
    const char* user;
    const char* domain;
    const char* resource;
  } cases[] = {
      {"0912@sip", true, "0912", "sip", ""},
      {"0912@sip/phone", true, "0912", "sip", "phone"},
      {"room@conference.sip/0912", true, "room", "conference.sip", "0912"},
      {"service.sip", true, "", "service.sip", ""},
      {"pushtt@ptt", true, "pushtt", "ptt", ""},
      {"@sip", false, "", "", ""},
      {"a@", false, "", "", ""},
      {"a@sip/", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto jid = XMPPJID::parse(c.text);
    ASSERT_EQ(jid.has_value(), c.valid) << c.text;
    if (!jid) continue;
    EXPECT_EQ(jid->user, c.user) << c.text;
    EXPECT_EQ(jid->domain, c.domain) << c.text;
    EXPECT_EQ(jid->resource, c.resource) << c.text;
    EXPECT_EQ(jid->full(), c.text);
  }
}
