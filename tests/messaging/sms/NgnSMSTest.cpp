/*
 * Checks NgnSMS message bodies in both directions: the static builders turn fields into a body
 * string, and initWithString() turns a body back into kind, text, URLs, command fields and
 * description. Many tests feed a builder's fullString() straight back to the parser, so escaping
 * changed on one side shows up as a mismatch on the other. Later tests cover malformed, deep, huge
 * and entity-laden bodies, then the swap of a local URL for the final one, also while a second
 * thread reads. The tests share the constants and tables at the top, and one of them replaces
 * libxml's process-wide entity loader for its duration.
 */
#include "messaging/NgnSMS.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

// Compared byte for byte, CR LF included, both as a prefix and inside the exact bodies below, so
// it has to change together with the prolog NgnSMS writes.
const std::string kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

// One media kind with its builder, so that a single test body runs over pictures, audio, video and
// vCards alike. `name` just labels a failure.
struct MediaBuilder {
  const char* name;
  // Called as build(url, caption). An empty caption gives the self-closing element, any other one
  // an element with the caption between its tags.
  std::function<std::shared_ptr<NgnSMS>(const std::string&, const std::string&)> build;
  NgnSMSKind kind;
  bool urlInImage;  // pictures keep their URL in `image`, the others in `url`
};

const MediaBuilder kMediaBuilders[] = {
    {"image", [](auto& u, auto& c) { return NgnSMS::imageSMS(u, c); }, NgnSMSKindImage, true},
    {"audio", [](auto& u, auto& c) { return NgnSMS::audioSMS(u, c); }, NgnSMSKindAudio, false},
    {"video", [](auto& u, auto& c) { return NgnSMS::videoSMS(u, c); }, NgnSMSKindVideo, false},
    {"vcard", [](auto& u, auto& c) { return NgnSMS::VCardSMS(u, c); }, NgnSMSKindVCard, false},
};

// Captions chosen for the ways escaping can go wrong: a bare ampersand, quotes and angle brackets,
// runs of blanks, text that already looks like entities, and multi-byte UTF-8 next to markup. The
// fifth is the strictest: its typed "&amp;" has to come back as "&amp;", not as "&", so the parser
// may undo exactly one level of escaping.
const std::string kCaptions[] = {
    "hello",
    "a & b",
    "say \"hi\" <now>",
    "  two  blanks  inside ",
    "it's & &amp; &lt;typed&gt; &quot;",
    "\xe4\xbd\xa0\xe5\xa5\xbd & <\xe4\xb8\x96>",
};

TEST(NgnSMSBuild, MediaBodiesRoundTripWithKindUrlAndCaption) {
  // The "&" in the query matters: it has to survive the trip through the src attribute just as the
  // captions survive the element text.
  const std::string url = "http://media.example/m/x.php?f=12&g=a";
  for (const auto& b : kMediaBuilders) {
    SCOPED_TRACE(b.name);
    auto plain = b.build(url, "");
    EXPECT_EQ(plain->smsKind(), b.kind);
    EXPECT_EQ(plain->contentType(), "text/html");
    // Parses the built text instead of reusing the object, so what is compared has really passed
    // through the wire format.
    auto parsedPlain = NgnSMS::initWithString(plain->fullString());
    EXPECT_EQ(parsedPlain->smsKind(), b.kind);
    EXPECT_EQ(b.urlInImage ? parsedPlain->image() : parsedPlain->url(), url);
    // Without a caption the text has to be empty; falling back to the URL or the raw body would
    // show up as a caption nobody typed.
    EXPECT_EQ(parsedPlain->text(), "");

    for (const auto& caption : kCaptions) {
      SCOPED_TRACE(caption);
      auto built = b.build(url, caption);
      EXPECT_EQ(built->smsKind(), b.kind);
      // The builder keeps the caption unescaped in text(), while fullString() carries the escaped
      // form. Both the sender's object and the parsed one therefore show the same words.
      EXPECT_EQ(built->text(), caption);
      EXPECT_EQ(b.urlInImage ? built->image() : built->url(), url);
      // rfind() with position 0 can match at the very start and nowhere else, so this is a prefix
      // test.
      EXPECT_EQ(built->fullString().rfind(kProlog, 0), 0u);
      auto parsed = NgnSMS::initWithString(built->fullString());
      EXPECT_EQ(parsed->smsKind(), b.kind);
      EXPECT_EQ(b.urlInImage ? parsed->image() : parsed->url(), url);
      EXPECT_EQ(parsed->text(), caption);
      EXPECT_EQ(parsed->contentType(), "text/html");
    }
  }
}

// Pins the bytes that go out, which a round trip alone cannot do: builder and parser could change
// together and still agree, while a peer that knows the present format would not. Note the blank
// before ">" and the vCard element, spelled "vcard" when self-closing and "vCard" when it has a
// caption.
TEST(NgnSMSBuild, ExactBodiesOfEachBuilder) {
  struct Case {
    std::shared_ptr<NgnSMS> sms;
    // The full expected text. Numeric coordinates come out with six decimals, so 1.5 and -2.25
    // give "1.500000,-2.250000", while coordinates passed as a string are written unchanged.
    std::string body;
  } cases[] = {
      {NgnSMS::imageSMS("u"), kProlog + "<img src=\"u\" />"},
      {NgnSMS::imageSMS("u", "a b"), kProlog + "<img src=\"u\" >a&nbsp;b</img>"},
      {NgnSMS::audioSMS("u", ""), kProlog + "<audio src=\"u\" />"},
      {NgnSMS::videoSMS("u", "c"), kProlog + "<video src=\"u\" >c</video>"},
      {NgnSMS::VCardSMS("u"), kProlog + "<vcard src=\"u\" />"},
      {NgnSMS::VCardSMS("u", "c"), kProlog + "<vCard src=\"u\" >c</vCard>"},
      {NgnSMS::locationSMS("1.5,2.5", "m"), kProlog + "<location value=\"1.5,2.5\" img=\"m\" />"},
      {NgnSMS::locationSMS(1.5, -2.25, "m"), kProlog + "<location value=\"1.500000,-2.250000\" img=\"m\" />"},
      {NgnSMS::presentaionSMS("GP", "3", "m1"), kProlog + "<DF><CMD>GP</CMD><VALUE>3</VALUE><MID>m1</MID></DF>"},
      {NgnSMS::commandSMS("friend"), kProlog + "<command cmd=\"friend\" value=\"\" mid=\"\" />"},
      {NgnSMS::commandSMS("friend", "invite", "9"), kProlog + "<command cmd=\"friend\" value=\"invite\" mid=\"9\" />"},
      {NgnSMS::textSMS("just text"), "just text"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.sms->fullString(), c.body);
  // Six input characters give six entities. The "&" of an entity just written must not be escaped
  // again: the leading quote yields "&quot;", never "&amp;quot;". A blank becomes "&nbsp;", which
  // is how runs of blanks in a caption survive.
  EXPECT_EQ(NgnSMS::makeValidXMLString("\"&<> '"), "&quot;&amp;&lt;&gt;&nbsp;&apos;");
}

TEST(NgnSMSBuild, LocationPresentationAndCommandRoundTrip) {
  // The numbers come back as the formatted string, so 48.1 reads as "48.100000"; location() does
  // not shorten it to what the caller passed.
  auto loc = NgnSMS::initWithString(NgnSMS::locationSMS(48.1, 11.5, "http://maps/x.png")->fullString());
  EXPECT_EQ(loc->smsKind(), NgnSMSKindLocation);
  EXPECT_EQ(loc->location(), "48.100000,11.500000");
  EXPECT_EQ(loc->image(), "http://maps/x.png");
  EXPECT_EQ(loc->getDescription(), "[Location]");

  // A "GP" (go to page) command keeps its page in VALUE.
  auto gp = NgnSMS::presentaionSMS("GP", "7", "meeting-42");
  EXPECT_EQ(gp->contentType(), "application/presentation+xml");
  // The content type is handed over along with the body here. The "DL" body further down is parsed
  // without one and still yields its command, so the elements alone are enough.
  auto gpParsed = NgnSMS::initWithString(gp->fullString(), gp->contentType());
  EXPECT_EQ(gpParsed->smsKind(), NgnSMSKindPresentation);
  EXPECT_EQ(gpParsed->cmdKey(), "GP");
  EXPECT_EQ(gpParsed->cmdValue(), "7");
  EXPECT_EQ(gpParsed->meetingId(), "meeting-42");

  // A "DL" command takes its value from URL and ignores VALUE.
  auto dl = NgnSMS::initWithString(kProlog +
                                   "<DF><CMD>DL</CMD><URL>http://docs/a.pdf</URL><VALUE>9</VALUE><MID>m</MID></DF>");
  // Both URL and VALUE are present on purpose. Had the parser taken whichever came last,
  // cmdValue() would be "9".
  EXPECT_EQ(dl->cmdKey(), "DL");
  EXPECT_EQ(dl->cmdValue(), "http://docs/a.pdf");
  EXPECT_EQ(dl->meetingId(), "m");

  // An empty meeting id is still written as mid="" and must not disturb the reading of cmd and
  // value.
  auto cmd = NgnSMS::commandSMS("friend", "invite", "");
  EXPECT_EQ(cmd->contentType(), "application/cmd+xml");
  auto cmdParsed = NgnSMS::initWithString(cmd->fullString());
  EXPECT_EQ(cmdParsed->smsKind(), NgnSMSKindCommand);
  EXPECT_EQ(cmdParsed->cmdKey(), "friend");
  EXPECT_EQ(cmdParsed->cmdValue(), "invite");
  // The description depends on command and value together: "friend" with "invite" or "accept" has
  // a sentence of its own, and the unknown command "x" falls back to "[Command]".
  EXPECT_EQ(cmdParsed->getDescription(), " request as your friend. ");
  EXPECT_EQ(NgnSMS::initWithString(NgnSMS::commandSMS("friend", "accept")->fullString())->getDescription(),
            "I've accepted your friend request. Now let's chat!");
  EXPECT_EQ(NgnSMS::initWithString(NgnSMS::commandSMS("x")->fullString())->getDescription(), "[Command]");
}

// Feeds the parser elements written by hand, since several of them have no builder in these tests.
// For the conference and group chat elements, value ends up in text() and id in meetingId().
TEST(NgnSMSParse, ElementsSetKindsAndFields) {
  struct Case {
    // Given without the prolog, which the loop puts in front. For links and parameters the kind
    // follows from the extension of the address, whatever its case: "clip.MOV" is a video and
    // "a.AMR" is audio, but "page.html" stays text.
    std::string body;
    NgnSMSKind kind;
    std::string text, meetingId;
  } cases[] = {
      {"<conference value=\"wb.host,5555,g1,pw,ext\" id=\"77\" />", NgnSMSKindWhiteBoard, "wb.host,5555,g1,pw,ext",
       "77"},
      {"<conference_wb_open value=\"v\" id=\"1\" />", NgnSMSKindWhiteBoardOpen, "v", "1"},
      {"<conference_mo_open value=\"doc\" id=\"2\" />", NgnSMSKindDocumentOpen, "doc", "2"},
      {"<GroupChat value=\"room\" id=\"r1\" />", NgnSMSKindGroupChat, "room", "r1"},
      // A command after a picture needs kind 0 and is ignored.
      {"<x><img src=\"p.png\" /><command cmd=\"c\" value=\"v\" mid=\"m\" /></x>", NgnSMSKindImage, "", ""},
      {"<x><a href=\"http://h/clip.MOV\">link</a></x>", NgnSMSKindVideo, "link", ""},
      {"<x><param NAME=\"src\" value=\"http://h/a.AMR\" /></x>", NgnSMSKindAudio, "", ""},
      {"<x><a href=\"http://h/page.html\" /></x>", NgnSMSKindText, "http://h/page.html", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto sms = NgnSMS::initWithString(kProlog + c.body);
    EXPECT_EQ(sms->smsKind(), c.kind);
    EXPECT_EQ(sms->text(), c.text);
    EXPECT_EQ(sms->meetingId(), c.meetingId);
  }
  // The same kind of element in two guises: an opened document is described by its own text,
  // whereas a whiteboard gets the fixed label "[WhiteBoard]" instead of its value.
  auto doc = NgnSMS::initWithString(kProlog + "<conference_mo_open value=\"doc\" id=\"2\" />");
  EXPECT_EQ(doc->contentType(), "text/plain");
  EXPECT_EQ(doc->getDescription(), "doc");
  EXPECT_EQ(NgnSMS::initWithString(kProlog + "<conference value=\"v\" id=\"1\" />")->getDescription(), "[WhiteBoard]");
}

// A link's query reads the same whether its sender escaped its "&" or not:
// the document named by "filename=" is found either way, and an invitation
// from a sender that escapes its attributes keeps its group and password.
TEST(NgnSMSParse, EscapedAndBareAmpersandsReadAlike) {
  struct Case {
    std::string body;
    // Picks out what a row is about. Rows that check two fields join them with a blank, so one
    // expected string covers both.
    std::function<std::string(const NgnSMS&)> field;
    std::string expected;
  } cases[] = {
      {"<DF><CMD>DL</CMD><URL>http://d/get.php?id=3&amp;filename=deck.pdf</URL><MID>m&amp;n</MID></DF>",
       [](const NgnSMS& s) { return s.cmdValue() + " " + s.meetingId(); },
       "http://d/get.php?id=3&filename=deck.pdf m&n"},
      {"<DF><CMD>DL</CMD><URL>http://d/get.php?id=3&filename=deck.pdf</URL><MID>m&n</MID></DF>",
       [](const NgnSMS& s) { return s.cmdValue() + " " + s.meetingId(); },
       "http://d/get.php?id=3&filename=deck.pdf m&n"},
      // Escaped twice by the sender: one level stays, as the sender meant.
      {"<DF><CMD>GP</CMD><VALUE>a&amp;amp;b</VALUE><MID>m</MID></DF>",
       [](const NgnSMS& s) { return s.cmdValue(); }, "a&amp;b"},
      {"<img src=\"http://d/p.php?id=3&amp;filename=p.jpg\" />", [](const NgnSMS& s) { return s.image(); },
       "http://d/p.php?id=3&filename=p.jpg"},
      {"<video src=\"http://d/v.php?id=3&amp;filename=r.mov\" >see &amp; go</video>",
       [](const NgnSMS& s) { return s.url() + " " + s.text(); }, "http://d/v.php?id=3&filename=r.mov see & go"},
      {"<x><a href=\"http://d/reports/r.mov?id=3&amp;user=7\">report</a></x>",
       [](const NgnSMS& s) { return s.url(); }, "http://d/reports/r.mov?id=3&user=7"},
      {"<x><a href=\"http://d/reports/r.mov?id=3&user=7\">report</a></x>", [](const NgnSMS& s) { return s.url(); },
       "http://d/reports/r.mov?id=3&user=7"},
      // A link the text only names keeps its address as the text.
      {"<x><a href=\"http://d/page.php?id=3&amp;user=7\" /></x>", [](const NgnSMS& s) { return s.text(); },
       "http://d/page.php?id=3&user=7"},
      {"<conference value=\"wb.host,5555,R&amp;D,p&quot;w&amp;1\" id=\"7&amp;8\" />",
       [](const NgnSMS& s) { return s.text() + " " + s.meetingId(); }, "wb.host,5555,R&D,p\"w&1 7&8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto sms = NgnSMS::initWithString(kProlog + c.body);
    // Exactly one level of escaping is undone: "id=3&amp;filename=deck.pdf" and
    // "id=3&filename=deck.pdf" both read as the latter, while "a&amp;amp;b" becomes "a&amp;b".
    // Decoding once more would lose what the sender typed.
    EXPECT_EQ(c.field(*sms), c.expected);
  }
}

// Covers bodies without an XML prolog, where markers and addresses are recognised in the plain
// string, along with the sender and file name that may follow an XML body.
TEST(NgnSMSParse, PlainTextMarkersAndUrls) {
  // Plain text keeps a trailing sender; an XML body loses it.
  EXPECT_EQ(NgnSMS::initWithString("hi there<sender>Ann")->text(), "hi there<sender>Ann");
  // The sender is appended after the closing tag, where it would be stray content for an XML
  // parser. It has to be cut off the stored body too, as the fullString() check below shows.
  auto xmlWithSender = NgnSMS::initWithString(NgnSMS::imageSMS("http://h/p.png", "cap")->fullString() + "<sender>Ann");
  EXPECT_EQ(xmlWithSender->text(), "cap");
  EXPECT_EQ(xmlWithSender->fullString().find("<sender>"), std::string::npos);

  auto offline = NgnSMS::initWithString("[Offline message - 1700000000.5]see you");
  // The notice is taken out of the text and its number goes to contentDate() as a double, keeping
  // the fraction: "1700000000.5" reads as 1700000000.5.
  EXPECT_EQ(offline->text(), "see you");
  // ASSERT rather than EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(offline->contentDate().has_value());
  EXPECT_DOUBLE_EQ(*offline->contentDate(), 1700000000.5);

  // The leading "*** " is dropped, and the two blanks on either side of the number become three.
  // The odd spacing in the expected string is deliberate.
  EXPECT_EQ(NgnSMS::initWithString("*** User  0123  is offline!")->text(), "User   0123   is offline!");

  // Bare addresses as a whole message. The extension decides without regard to case, and a query
  // behind it does not hide it: "x.gif?x=1" is still a picture.
  struct UrlCase {
    std::string url;
    NgnSMSKind kind;
  } urls[] = {
      {"http://h/a/PHOTO.JPG", NgnSMSKindImage}, {"https://h/x.gif?x=1", NgnSMSKindImage},
      {"http://h/v.3gp", NgnSMSKindVideo},       {"http://h/n.mp3", NgnSMSKindAudio},
      {"http://h/c.vcf", NgnSMSKindVCard},       {"http://h/page.html", NgnSMSKindText},
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u.url);
    auto sms = NgnSMS::initWithString(u.url);
    EXPECT_EQ(sms->smsKind(), u.kind);
    // Text is compared just for the address that names no media, since it is shown to the user as
    // typed.
    if (u.kind == NgnSMSKindText) {
      EXPECT_EQ(sms->text(), u.url);
    }
  }

  auto named = NgnSMS::initWithString(kProlog + "<img src=\"u\" /><filename> \"pic.png\" </filename>");
  // Blanks around the name and the quotes enclosing it are both stripped: ` "pic.png" ` gives
  // pic.png.
  EXPECT_EQ(named->suggestionFileName(), "pic.png");

  // The content type alone decides here; the body "anything" holds nothing that would point to
  // this kind.
  EXPECT_EQ(NgnSMS::initWithString("anything", "application/ptt")->smsKind(), NgnSMSKindPTT);
  // The parser folds the CR LF that stands for <br> into one line feed.
  EXPECT_EQ(NgnSMS::initWithString("<html><body>a&nbsp;b<br>c</body></html>")->text(), "a b\nc");
}

TEST(NgnSMSParse, TheFormatsWordsInsideAMessageAreTheSenders) {
  // Plain texts that mention markup or the server's offline notice read back
  // as typed (a body is parsed again each time the history is read).
  const std::string texts[] = {
      "see [Offline message - 5] here",
      "what is <?xml version?",
      "the <html tag",
      "a <?XML b<sender>Ann",
      "x ]? [Offline message - 12]y",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    // A plain text goes out unescaped, so the parser sees these words exactly as typed and has to
    // tell them from real markup by where they stand.
    auto back = NgnSMS::initWithString(NgnSMS::textSMS(text)->fullString());
    EXPECT_EQ(back->smsKind(), NgnSMSKindText);
    EXPECT_EQ(back->text(), text);
    // A date here would mean that the sender's own words had been taken for the server's notice
    // and cut out of the text.
    EXPECT_FALSE(back->contentDate().has_value());
  }
  // In a caption or a link the notice's words keep the picture whole.
  struct Media {
    // The first pair puts the notice's words into the caption, the second into the address.
    // Cutting them out of either would leave a damaged element or a wrong link.
    std::string url, caption;
  } media[] = {
      {"http://h/p.png", "[Offline message - 5] x"},
      {"http://h/[Offline message - 7]/p.png", "cap"},
  };
  for (const auto& m : media) {
    SCOPED_TRACE(m.url + " | " + m.caption);
    auto back = NgnSMS::initWithString(NgnSMS::imageSMS(m.url, m.caption)->fullString());
    EXPECT_EQ(back->smsKind(), NgnSMSKindImage);
    EXPECT_EQ(back->image(), m.url);
    EXPECT_EQ(back->text(), m.caption);
    EXPECT_FALSE(back->contentDate().has_value());
  }
  // The notice in front, after blanks, is still the server's.
  auto offline = NgnSMS::initWithString("  [Offline message - 60]late");
  EXPECT_EQ(offline->text(), "late");
  // Leading blanks do not count as text in front of the notice, so it is recognised, removed and
  // its 60 stored as the date.
  ASSERT_TRUE(offline->contentDate().has_value());
  EXPECT_DOUBLE_EQ(*offline->contentDate(), 60);
}

TEST(NgnSMSBuild, PresentationFieldsWithMarkupCharactersReadBack) {
  struct Case {
    // The "NOTE" row carries tags of the format itself. Written raw, its value would close VALUE
    // early and start a second CMD holding "DL"; escaped, it is ordinary text.
    std::string command, value, meetingId;
  } cases[] = {
      {"GP", "3", "m-1"},
      {"GP", "a<b", "m-2"},
      {"DL", "http://docs/a.pdf?x=1&y=2", "m&3"},
      {"NOTE", "</VALUE><CMD>DL", "<MID>x</MID>"},
      {"GP", "&lt; stays typed", "m>4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " | " + c.value + " | " + c.meetingId);
    auto built = NgnSMS::presentaionSMS(c.command, c.value, c.meetingId);
    auto back = NgnSMS::initWithString(built->fullString(), built->contentType());
    EXPECT_EQ(back->smsKind(), NgnSMSKindPresentation);
    // This comparison catches a value that leaks into the command: the "NOTE" row has to stay
    // "NOTE" even though its value contains a CMD element.
    EXPECT_EQ(back->cmdKey(), c.command);
    if (c.command != "DL") {  // a "DL" takes its value from URL
      EXPECT_EQ(back->cmdValue(), c.value);
    }
    EXPECT_EQ(back->meetingId(), c.meetingId);
  }
  // The usual fields go out exactly as before.
  EXPECT_EQ(NgnSMS::presentaionSMS("GP", "7", "meeting-42")->fullString(),
            kProlog + "<DF><CMD>GP</CMD><VALUE>7</VALUE><MID>meeting-42</MID></DF>");
}

TEST(NgnSMSParse, MalformedXmlKeepsWhatWasCollected) {
  auto sms = NgnSMS::initWithString(kProlog + "<x><img src=\"a.png\" /><video src=\"v\"><broken</x>");
  // Kinds combine as bits. The picture and the video were both seen before the markup broke, and
  // both stay recorded.
  EXPECT_EQ(sms->smsKind(), NgnSMSKindImage | NgnSMSKindVideo);
  EXPECT_EQ(sms->image(), "a.png");
  // Garbage does not crash and gives an empty kind.
  EXPECT_EQ(NgnSMS::initWithString(kProlog + "<<<>>>&&;;")->smsKind(), NgnSMSKindText);
}

TEST(NgnSMSParse, DeepOrHugeBodiesAreKeptAsTextNotHalfRead) {
  // Builds `depth` elements inside one another, so nest(2) is "<b><b></b></b>". The result is well
  // formed, which leaves depth as the sole reason to refuse it.
  auto nest = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<b>";
      close += "</b>";
    }
    return open + close;
  };
  // Under the limit the markup counts; over it, nothing the parser saw
  // before it gave up (the picture) is kept, and the body shows as it came.
  const std::string shallow = kProlog + "<x><img src=\"a.png\" />" + nest(250) + "</x>";
  // Counting the outer <x>, this body is 251 levels deep and has to be read in full; the 300 below
  // has to be refused. The parser's limit must lie between the two.
  auto read = NgnSMS::initWithString(shallow);
  EXPECT_EQ(read->smsKind(), NgnSMSKindImage);
  EXPECT_EQ(read->image(), "a.png");

  // 300 is just past the limit, 18000 far past it. Even the larger body is about 126 kB, well
  // below the huge body further down, so its size is not what gets it refused.
  for (int depth : {300, 18000}) {
    const std::string deep = kProlog + "<x><img src=\"a.png\" />" + nest(depth) + "</x>";
    auto sms = NgnSMS::initWithString(deep);
    EXPECT_EQ(sms->smsKind(), NgnSMSKindText) << depth;
    EXPECT_EQ(sms->image(), "") << depth;
    EXPECT_EQ(sms->text(), deep) << depth;
  }
  // The other limit: nesting is shallow here, but the text run alone is 1 MiB, so the whole body
  // is slightly more than that.
  const std::string huge = kProlog + "<x><img src=\"a.png\" />" + std::string(1024 * 1024, 'x') + "</x>";
  auto big = NgnSMS::initWithString(huge);
  EXPECT_EQ(big->smsKind(), NgnSMSKindText);
  EXPECT_EQ(big->text(), huge);
}

TEST(NgnSMSParse, ManySmallElementsAfterALongTextTakeNoLongerThanTheText) {
  // Each closing element used to copy and decode the whole text again: this
  // body of 180 kB took minutes.
  std::string body = kProlog + "<r>" + std::string(100000, 'a');
  // 20000 elements of 4 bytes after 100000 letters make the 180 kB. One copy of the text per
  // element would move about 2 GB.
  for (int i = 0; i < 20000; ++i) body += "<b/>";
  // An entity at the very end shows that the collected text is still decoded once all the small
  // elements have gone by.
  body += "&amp;</r>";
  const auto start = std::chrono::steady_clock::now();
  auto sms = NgnSMS::initWithString(body);
  // The bound is generous so that a slow machine passes; it is meant to tell seconds from minutes,
  // not to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(sms->text(), std::string(100000, 'a') + "&");
}

TEST(NgnSMSParse, ExternalEntitiesReadNoFile) {
  auto secret = std::filesystem::temp_directory_path() / "ngnsms_secret.txt";
  { std::ofstream(secret) << "TOPSECRET"; }
  // Static because libxml takes a plain function pointer, so the lambda cannot capture anything
  // and has to reach the counter without one.
  static std::atomic<int> loads{0};
  // The loader is global to the process. It is kept here and put back after the loop, or later
  // tests would run with the counting one.
  xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader([](const char*, const char*, xmlParserCtxtPtr) -> xmlParserInputPtr {
    ++loads;
    // Returning null means nothing is opened even when the loader is asked; the request itself
    // still counts as a failure of the test.
    return nullptr;
  });
  const std::string uri = "file://" + secret.string();
  // Four ways to name an outside file: a general entity used in the text, a parameter entity
  // inside the DTD, an external DTD, and an entity in an HTML body.
  const std::string bodies[] = {
      kProlog + "<!DOCTYPE x [<!ENTITY e SYSTEM \"" + uri + "\">]><x><img src=\"a.png\">&e;</img></x>",
      kProlog + "<!DOCTYPE x [<!ENTITY % p SYSTEM \"" + uri + "\"> %p;]><x><img src=\"a.png\" /></x>",
      kProlog + "<!DOCTYPE x SYSTEM \"" + uri + "\"><x><img src=\"a.png\">t</img></x>",
      "<html><!DOCTYPE x [<!ENTITY e SYSTEM \"" + uri + "\">]><body>&e;</body></html>",
  };
  for (const auto& body : bodies) {
    auto sms = NgnSMS::initWithString(body);
    // EXPECT and not ASSERT, so the loop runs on and the previous loader is restored whatever the
    // result.
    EXPECT_EQ(sms->text().find("TOPSECRET"), std::string::npos) << body;
    EXPECT_EQ(sms->image().find("TOPSECRET"), std::string::npos);
  }
  xmlSetExternalEntityLoader(previous);
  EXPECT_EQ(loads.load(), 0);
  std::filesystem::remove(secret);
}

TEST(NgnSMSOps, ResetContentSwapsTheLocalUrl) {
  auto sms = NgnSMS::imageSMS("http://web/m/local.png", "cap");
  // The local URL is the string resetContent() looks for in the body, so it has to match what the
  // builder was given. The caption and the rest of the element stay as they were.
  sms->setUrlLocal("http://web/m/local.png");
  sms->setUrl("http://cdn/final.png");
  sms->resetContent();
  EXPECT_EQ(sms->fullString(), kProlog + "<img src=\"http://cdn/final.png\" >cap</img>");
  // Without a final URL nothing changes.
  auto other = NgnSMS::imageSMS("l");
  other->setUrlLocal("l");
  other->resetContent();
  EXPECT_EQ(other->fullString(), kProlog + "<img src=\"l\" />");
}

TEST(NgnSMSOps, ASharedBodyMayBeReadWhileTheUploaderChangesIt) {
  auto sms = NgnSMS::imageSMS("http://web/m/local.png", "cap");
  sms->setUrlLocal("http://web/m/local.png");
  // Captures the message by reference, which holds because the thread is joined before the message
  // goes out of scope.
  std::thread uploader([&] {
    for (int i = 0; i < 2000; ++i) {
      sms->setUrl("http://cdn/" + std::to_string(i) + ".png");
      sms->resetContent();
    }
  });
  size_t seen = 0;
  // The sizes are added up merely to make use of the strings read. What counts is that three
  // getters run while setUrl() and resetContent() rewrite the same fields.
  for (int i = 0; i < 2000; ++i) seen += sms->fullString().size() + sms->url().size() + sms->getDescription().size();
  uploader.join();
  EXPECT_GT(seen, 0u);
  // Reliable because it comes after join(): the last round has i = 1999, and its URL must be the
  // one that stays.
  EXPECT_EQ(sms->url(), "http://cdn/1999.png");
}

}  // namespace
