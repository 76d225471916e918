/*
 * Pins down the chat stanzas the message manager builds and how it reads received ones. The
 * building cases compare the whole XML string, so element order, attribute order and empty
 * elements all count. The reading cases parse short literal stanzas and ask the classifiers and
 * getters about them, including stanzas that lack a field or carry a malformed one. No server or
 * connection is involved, and the cases share no state beyond the parse helper.
 */
#include "messaging/xmpp/XMPPMessageManager.h"

#include <gtest/gtest.h>

namespace {

// A stanza that does not parse is reported with its XML, then replaced by an empty message so that
// callers can dereference the result and the remaining checks still run. EXPECT is used because
// ASSERT cannot return from a function that has a value to return.
XMPPElementPtr parse(const std::string& xml) {
  std::string error;
  auto e = XMPPElement::parse(xml, &error);
  EXPECT_NE(e, nullptr) << error << " in " << xml;
  return e ? e : XMPPElement::make("message");
}

}  // namespace

// The flag after the media arguments picks groupchat over chat. A room message carries no
// jabber:x:event request for receipts, and the closing 0 means no scheduling extension is written.
TEST(XMPPMessageManagerTest, BuildsRoomTextWithoutMediaOrEventRequest) {
  auto m = XMPPMessageManager::packedMessage("hello", "", "", true, "r1@conference.sip", "m1", "", 0);
  EXPECT_EQ(m->XMLString(),
            "<message type=\"groupchat\" to=\"r1@conference.sip\" id=\"m1\"><body>hello</body></message>");
}

TEST(XMPPMessageManagerTest, BuildsMediaLocationAndOneToOneMessages) {
  // An empty text still produces a body element, so a picture goes out with an empty body beside
  // its extension and file elements.
  auto picture =
      XMPPMessageManager::packedMessage("", "http://h/m/1.jpg", "photo", true, "r@conference.sip", "m2", "", 0);
  EXPECT_EQ(picture->XMLString(),
            "<message type=\"groupchat\" to=\"r@conference.sip\" id=\"m2\"><body/>"
            "<extension><type>media</type></extension>"
            "<file><type>photo</type><src>http://h/m/1.jpg</src></file></message>");

  auto location =
      XMPPMessageManager::packedMessage("here", "http://h/map", "location", false, "0912@sip", "m3", "25.03,121.56", 0);
  EXPECT_EQ(location->XMLString(),
            "<message type=\"chat\" to=\"0912@sip\" id=\"m3\"><body>here</body>"
            "<extension><type>media</type></extension>"
            "<file><type>location</type><src>http://h/map</src><location>25.03,121.56</location></file>"
            "<x xmlns=\"jabber:x:event\"><offline/><delivered/></x></message>");
  // Read back as a received message.
  auto loc = XMPPMessageManager::getLocation(*location);
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(loc.has_value());
  EXPECT_DOUBLE_EQ(loc->latitude, 25.03);
  EXPECT_DOUBLE_EQ(loc->longitude, 121.56);
  EXPECT_EQ(XMPPMessageManager::getMediaType(*location), "location");
}

TEST(XMPPMessageManagerTest, ScheduledMessageGoesToTheServiceWithMicroseconds) {
  // A non-zero time, in seconds, redirects the stanza: it is addressed to service.sip and the real
  // recipient moves into the extension's own to element. The time is written in whole
  // microseconds, here 1.5 * 1000000 = 1500000.
  auto m = XMPPMessageManager::packedMessage("later", "", "", true, "r@conference.sip", "m4", "", 1.5);
  EXPECT_EQ(m->XMLString(),
            "<message type=\"groupchat\" to=\"service.sip\" id=\"m4\">"
            "<x xmlns=\"jabber:x:schedule_event\"><action>set</action><timestamp>1500000</timestamp>"
            "<to>r@conference.sip</to></x><body>later</body></message>");
  EXPECT_TRUE(XMPPMessageManager::isResponseMessage(*m));  // the scheduling extension alone suffices
  // A realistic time keeps all its digits.
  auto big = XMPPMessageManager::packedMessage("x", "", "", false, "a@sip", "m5", "", 1765500000.25);
  // These 16 digits are below 2^53 (about 9.007e15), so a double holds the microsecond value
  // exactly; a shorter default number format would round it or use an exponent.
  EXPECT_EQ(big->elementForName("x", "jabber:x:schedule_event")->childText("timestamp"), "1765500000250000");
}

TEST(XMPPMessageManagerTest, ClassifiesIncomingStanzas) {
  using MM = XMPPMessageManager;
  // The flags are positional, in the order of the checks in the loop below, so a new classifier
  // needs its column in the same place in each row. Some rows differ in one detail only: an empty
  // body is text in a chat but not in a groupchat, and delivered counts as a response beside an id
  // but not beside offline, which is the form packedMessage writes to request receipts. The ptt
  // row has a body and is still not text.
  struct Case {
    const char* xml;
    bool media, ptt, invite, friendReq, composing, paused, text, response, subject, offline, server;
  } cases[] = {
      {"<message type='groupchat' from='r@conference.sip/a'><body>hi</body></message>", false, false, false, false,
       false, false, true, false, false, false, false},
      {"<message type='groupchat' from='r@conference.sip/a'><body/></message>", false, false, false, false, false,
       false, false, false, false, false, false},
      {"<message type='chat' from='a@sip/x'><body/></message>", false, false, false, false, false, false, true, false,
       false, false, false},
      {"<message from='r@conference.sip'><x xmlns='http://jabber.org/protocol/muc#user'>"
       "<invite from='a@sip'><reason>come</reason></invite></x></message>",
       false, false, true, false, false, false, false, false, false, false, false},
      {"<message from='a@sip'><x xmlns='jabber:x:conference' jid='r@conference.sip'/></message>", false, false, true,
       false, false, false, false, false, false, false, false},
      {"<message type='chat' from='a@sip'><x "
       "xmlns='jabber:x:tulvex:command'><add_contact>-1</add_contact></x></message>",
       false, false, false, true, false, false, false, false, false, false, false},
      {"<message from='a@sip'><composing xmlns='http://jabber.org/protocol/chatstates'/></message>", false, false,
       false, false, true, false, false, false, false, false, false},
      {"<message from='a@sip'><paused xmlns='http://jabber.org/protocol/chatstates'/></message>", false, false, false,
       false, false, true, false, false, false, false, false},
      {"<message from='r@conference.sip/pushtt'><body>INVITE</body><extension><type>ptt</type></extension></message>",
       false, true, false, false, false, false, false, false, false, false, false},
      {"<message from='a@sip' id='m1'><x xmlns='jabber:x:event'><id>m1</id><delivered/></x></message>", false, false,
       false, false, false, false, false, true, false, false, false},
      {"<message from='a@sip' id='m1'><x xmlns='jabber:x:event'><id>m1</id><displayed/></x></message>", false, false,
       false, false, false, false, false, true, false, false, false},
      {"<message from='a@sip' id='m1'><x xmlns='jabber:x:event'><offline/><delivered/></x></message>", false, false,
       false, false, false, false, false, false, false, false, false},
      {"<message id='m1'><x xmlns='jabber:x:sevent'><sent/></x></message>", false, false, false, false, false, false,
       false, true, false, false, false},
      {"<message from='service.sip'><x xmlns='jabber:x:delay'/><timestamp>1700000000000000</timestamp></message>",
       false, false, false, false, false, false, false, false, false, true, true},
      {"<message from='a@sip'><x xmlns='jabber:x:delay'/></message>", false, false, false, false, false, false, false,
       false, false, false, false},
      {"<message type='groupchat' from='r@conference.sip'><subject>s</subject></message>", false, false, false, false,
       false, false, false, false, true, false, false},
      {"<message type='chat' from='a@sip'><body/><file><type>photo</type><src>u</src></file></message>", true, false,
       false, false, false, false, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto m = parse(c.xml);
    // Names the stanza in a failure, since the rows all share the same check lines.
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(MM::isMediaMessage(*m), c.media);
    EXPECT_EQ(MM::isPTTMessage(*m), c.ptt);
    EXPECT_EQ(MM::isInviteMessage(*m), c.invite);
    EXPECT_EQ(MM::isFriendRequestMessage(*m), c.friendReq);
    EXPECT_EQ(MM::isComposingState(*m), c.composing);
    EXPECT_EQ(MM::isPausedState(*m), c.paused);
    EXPECT_EQ(MM::isTextMessage(*m), c.text);
    EXPECT_EQ(MM::isResponseMessage(*m), c.response);
    EXPECT_EQ(MM::isSubjectMessage(*m), c.subject);
    EXPECT_EQ(MM::isOfflineMessage(*m), c.offline);
    EXPECT_EQ(MM::isServerMessage(*m), c.server);
  }
}

TEST(XMPPMessageManagerTest, ReadsSenderRoomMediaAndTimes) {
  using MM = XMPPMessageManager;
  auto room = parse(
      "<message type='groupchat' from='r@conference.sip/0912'><body>x</body>"
      "<file><type>photo</type><src>http:\\/\\/h\\/m\\/1.jpg</src></file></message>");
  // In a room the sender is the resource, the part after the slash; in the direct message below it
  // is the address with its resource removed.
  EXPECT_EQ(MM::getSenderID(*room), "0912");
  EXPECT_EQ(MM::getGroupID(*room), "r@conference.sip");
  // A photo is written as "photo" but read back as "img", and the link's backslash-escaped slashes
  // are turned into plain ones.
  EXPECT_EQ(MM::getMediaType(*room), "img");
  EXPECT_EQ(MM::getMediaLink(*room), "http://h/m/1.jpg");

  auto direct = parse("<message type='chat' from='0912@sip/phone'><body/><file><type>gif</type></file></message>");
  EXPECT_EQ(MM::getSenderID(*direct), "0912@sip");
  // The file names a type but has no src, and then the type reads as empty along with the link.
  EXPECT_EQ(MM::getMediaType(*direct), "");
  EXPECT_EQ(MM::getMediaLink(*direct), "");
  EXPECT_EQ(MM::getSenderID(*parse("<message from='service.sip'/>")), "service.sip");

  // Exact comparison works here because the value is below 2^53; text that is not a number, or no
  // timestamp, gives 0.
  EXPECT_EQ(MM::getOfflineTime(*parse("<message><timestamp>1700000000000001</timestamp></message>")),
            1700000000000001.0);
  EXPECT_EQ(MM::getOfflineTime(*parse("<message><timestamp>soon</timestamp></message>")), 0);
  EXPECT_EQ(MM::getOfflineTime(*parse("<message/>")), 0);
  // A timestamp counts only beside a delay element, and it is returned as the text it was, with no
  // conversion.
  EXPECT_EQ(MM::getMessageTime(*parse("<message><delay xmlns='urn:xmpp:delay'/><timestamp>42</timestamp></message>")),
            "42");
  EXPECT_EQ(MM::getMessageTime(*parse("<message><timestamp>42</timestamp></message>")), "");
  // Without its own timestamp a delayed message (a room's history, one the
  // server kept) keeps the delay's stamp, read in any of its forms.
  const struct {
    // Results are Unix seconds with three decimals. Offsets are taken off to reach UTC:
    // 18:42:05+01:00 and 16:12:05-01:30 are both 17:42:05Z, hence the same 1797356525. A word, a
    // space in place of the T and month 13 each give an empty string.
    const char* stamp;
    const char* time;
  } stamps[] = {
      {"2026-12-15T17:42:05Z", "1797356525.000"},
      {"2026-12-15T17:42:05.25Z", "1797356525.250"},
      {"2026-12-15T18:42:05+01:00", "1797356525.000"},
      {"2026-12-15T16:12:05-01:30", "1797356525.000"},
      {"yesterday", ""},
      {"2026-12-15 17:42:05", ""},
      {"2026-13-15T17:42:05Z", ""},
  };
  for (const auto& c : stamps) {
    EXPECT_EQ(MM::getMessageTime(*parse(std::string("<message><delay xmlns='urn:xmpp:delay' stamp='") + c.stamp +
                                        "'/></message>")),
              c.time)
        << c.stamp;
  }
  EXPECT_EQ(MM::getRoomSubject(*parse("<message><subject>Team</subject></message>")), "Team");
  EXPECT_EQ(MM::getMessageReason(*parse("<message><x xmlns='http://jabber.org/protocol/muc#user'>"
                                        "<invite from='a@sip'><reason>why</reason></invite></x></message>")),
            "why");
  auto item = parse("<item jid='0912@sip' name='A'><group>r1</group></item>");
  // Only the user part is returned, without the domain, unlike the sender of a direct message.
  EXPECT_EQ(MM::getUserFromRosterItem(*item), "0912");
  EXPECT_EQ(MM::getRoomFromRosterItem(*item), "r1");
}

TEST(XMPPMessageManagerTest, LocationWithAMissingOrBadFieldIsRefused) {
  // Both halves must be present and numeric: the texts lack the comma, the longitude, the
  // latitude, any digits, or everything. The check after the loop covers a message with no file
  // element at all.
  for (const char* text : {"25.03", "25.03,", ",121.5", "north,east", ""}) {
    auto m = XMPPElement::make("message");
    m->addChild("file")->addTextChild("location", text);
    EXPECT_FALSE(XMPPMessageManager::getLocation(*m).has_value()) << text;
  }
  EXPECT_FALSE(XMPPMessageManager::getLocation(*XMPPElement::make("message")).has_value());
}
