// Stanzas as libstrophe hands them over, built with its own API, become
// element trees; one nested beyond the limit is refused rather than walked.
#include "messaging/xmpp/XMPPStanzaConversion.h"

#include <gtest/gtest.h>

namespace {

class StanzaConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xmpp_initialize();
    ctx_ = xmpp_ctx_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    if (ctx_) xmpp_ctx_free(ctx_);
  }

  // <message to="a@sip" xmlns="jabber:client"> holding `depth` - 1 nested
  // <x n="i">, the innermost with the text "end".
  xmpp_stanza_t* nested(int depth) {
    xmpp_stanza_t* top = xmpp_stanza_new(ctx_);
    xmpp_stanza_set_name(top, "message");
    xmpp_stanza_set_attribute(top, "to", "a@sip");
    xmpp_stanza_set_ns(top, "jabber:client");
    xmpp_stanza_t* at = top;
    for (int i = 1; i < depth; ++i) {
      xmpp_stanza_t* child = xmpp_stanza_new(ctx_);
      xmpp_stanza_set_name(child, "x");
      xmpp_stanza_set_attribute(child, "n", std::to_string(i).c_str());
      xmpp_stanza_add_child(at, child);
      xmpp_stanza_release(child);  // the parent holds it now
      at = child;
    }
    xmpp_stanza_t* text = xmpp_stanza_new(ctx_);
    xmpp_stanza_set_text(text, "end");
    xmpp_stanza_add_child(at, text);
    xmpp_stanza_release(text);
    return top;
  }

  xmpp_ctx_t* ctx_ = nullptr;
};

TEST_F(StanzaConversionTest, TreesUpToTheLimitConvertDeeperOnesAreRefused) {
  xmpp_stanza_t* ok = nested(XMPPElement::kMaxDepth);
  auto element = XMPPElementFromStanza(ok);
  xmpp_stanza_release(ok);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->attributes().front(), (XMPPElement::Attribute{"xmlns", "jabber:client"}));
  EXPECT_EQ(element->attributeString("to"), "a@sip");
  int depth = 1;
  XMPPElementPtr at = element;
  while (!at->children().empty()) {
    at = at->children().front();
    EXPECT_EQ(at->attributeString("n"), std::to_string(depth));
    ++depth;
  }
  EXPECT_EQ(depth, XMPPElement::kMaxDepth);
  EXPECT_EQ(element->stringValue(), "end");

  for (int tooDeep : {XMPPElement::kMaxDepth + 1, 20000}) {
    xmpp_stanza_t* deep = nested(tooDeep);
    EXPECT_EQ(XMPPElementFromStanza(deep), nullptr) << tooDeep;
    xmpp_stanza_release(deep);
  }
}

}  // namespace
